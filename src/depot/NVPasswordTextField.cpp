/*
 * A password field that paints its own frame behind the text of QLineEdit. Colours, focus and the
 * wrong-password flag only request a repaint, and paintEvent picks the frame's look from them. The
 * right padding, given as text or as a number, goes through applyMargin into the line edit's text
 * margins.
 */
#include "NVPasswordTextField.h"

#include "ControlPalette.h"
#include "FieldFrame.h"

#include <QPainter>
#include <QRegularExpression>

using namespace controlpalette;

namespace {

constexpr qreal defaultRightMargin = 20;

// The leading number of `text` as single precision, 0 when it starts with none ("8", " 12.5pt" and "abc" give
// 8, 12.5 and 0).
qreal leadingNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? qreal(match.captured(0).trimmed().toFloat()) : 0;
}

} // namespace

NVPasswordTextField::NVPasswordTextField(QWidget *parent)
    : QLineEdit(parent)
    , m_fillColor(deviceWhite(1.0, 0.07))
    , m_activeStrokeColor(accentColor())
    , m_wrongStrokeColor(deviceRGB(1.0, 0.45, 0.45, 1.0))
{
    setEchoMode(QLineEdit::Password);
    prepareFramedField(*this);
    applyMargin();
}

void NVPasswordTextField::setPasswordIsWrong(bool wrong)
{
    m_passwordIsWrong = wrong;
    update();
}

// A negative number such as "-3" is stored as it is; applyMargin turns it into 0.
void NVPasswordTextField::setRightPaddingString(const QString &padding)
{
    m_rightPadding = leadingNumber(padding);
    m_rightPaddingString = padding;
    applyMargin();
}

void NVPasswordTextField::setRightPadding(qreal padding)
{
    m_rightPadding = padding;
    applyMargin();
}

// A null padding string selects the default of 20, whatever m_rightPadding holds; an empty string
// that isn't null gives 0.
qreal NVPasswordTextField::rightMargin() const
{
    return m_rightPaddingString.isNull() ? defaultRightMargin : m_rightPadding;
}

void NVPasswordTextField::applyMargin()
{
    // Starts from the current margins so that the other three sides keep theirs.
    QMargins margins = textMargins();
    margins.setRight(qMax(0, qRound(rightMargin())));
    setTextMargins(margins);
}

void NVPasswordTextField::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void NVPasswordTextField::setActiveStrokeColor(const QColor &color)
{
    m_activeStrokeColor = color;
    update();
}

void NVPasswordTextField::setWrongStrokeColor(const QColor &color)
{
    m_wrongStrokeColor = color;
    update();
}

void NVPasswordTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    update(); // the frame thickens
}

void NVPasswordTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    update();
}

void NVPasswordTextField::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before QLineEdit opens its own on the same widget; two
        // at once are not allowed.
        QPainter painter(this);
        // A wrong password thickens the frame even without focus.
        const qreal lineWidth = (hasFocus() || m_passwordIsWrong) ? 4 : 1;
        paintFieldFrame(painter, QRectF(rect()), m_fillColor,
            m_passwordIsWrong ? m_wrongStrokeColor : m_activeStrokeColor, lineWidth);
    }
    QLineEdit::paintEvent(event);
}
