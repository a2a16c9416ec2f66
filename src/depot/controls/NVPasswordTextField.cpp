/*
 * Splits the drawing of a masked field in three: the frame beneath, QLineEdit's text in the middle
 * and a hand-drawn insertion point on top. The base's own insertion point is hidden through a
 * proxy style, and a timer toggles the replacement while the field has the focus. Edits and cursor
 * moves restart the blink, so the point stays visible during typing. The right margin is
 * recomputed from the padding whenever that is set.
 */
#include "NVPasswordTextField.h"

#include "ControlPalette.h"
#include "FieldFrame.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTimerEvent>

using namespace controlpalette;

namespace {

constexpr qreal defaultRightMargin = 20;

// The leading number of `text` as single precision, 0 when it starts with none ("8", " 12.5pt" and "abc" give
// 8, 12.5 and 0).
qreal leadingNumber(const QString &text)
{
    // Anchored at the start and tolerant of a sign, a fraction and an exponent; whatever follows
    // the number is ignored.
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? qreal(match.captured(0).trimmed().toFloat()) : 0;
}

// The line edit's own insertion point, drawn in the text colour, is made zero wide: the field draws its
// insertion point itself, in the accent colour.
class HiddenCaretStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        return metric == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

NVPasswordTextField::NVPasswordTextField(QWidget *parent)
    : QLineEdit(parent)
    , m_fillColor(deviceWhite(1.0, 0.07))
    , m_activeStrokeColor(accentColor())
    , m_wrongStrokeColor(deviceRGB(1.0, 0.45, 0.45, 1.0))
{
    setEchoMode(QLineEdit::Password);
    // This sets all four text margins, the right one to 0, so applyMargin() has to come after it.
    prepareFramedField(*this);
    auto *style = new HiddenCaretStyle;
    // setStyle() does not take ownership, so the field is made the parent and deletes the style
    // with itself.
    style->setParent(this);
    setStyle(style);
    applyMargin();
    connect(this, &QLineEdit::cursorPositionChanged, this, &NVPasswordTextField::restartCaret);
    connect(this, &QLineEdit::textChanged, this, &NVPasswordTextField::restartCaret);
}

void NVPasswordTextField::setPasswordIsWrong(bool wrong)
{
    m_passwordIsWrong = wrong;
    update();
}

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

// The string decides which value counts: while it is null the margin is 20, otherwise the stored
// number applies, so "8" gives 8 and "abc" gives 0.
qreal NVPasswordTextField::rightMargin() const
{
    return m_rightPaddingString.isNull() ? defaultRightMargin : m_rightPadding;
}

void NVPasswordTextField::applyMargin()
{
    // Starts from the current margins so that the left one, which keeps text off the frame,
    // survives.
    QMargins margins = textMargins();
    // Rounded to whole pixels and never negative: 12.5 becomes 13 and -4 becomes 0.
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
    restartCaret();
    update(); // the frame thickens
}

void NVPasswordTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_caretBlink.stop();
    m_caretShown = false;
    update();
}

// Shows the insertion point at once and begins a new blink phase. Without the focus it does
// nothing, so text set from code starts no timer.
void NVPasswordTextField::restartCaret()
{
    if (!hasFocus())
        return;
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers a full on and off cycle, so 1000 ms toggles every 500. At 0 no timer
    // is started here and the point stays lit.
    if (flash > 0)
        m_caretBlink.start(flash / 2, this);
    update();
}

void NVPasswordTextField::timerEvent(QTimerEvent *event)
{
    // QLineEdit runs timers of its own through this handler, and they must still reach it.
    if (event->timerId() != m_caretBlink.timerId()) {
        QLineEdit::timerEvent(event);
        return;
    }
    m_caretShown = !m_caretShown;
    update();
}

void NVPasswordTextField::paintCaret(QPainter &painter)
{
    // Nothing is drawn over a selection or in a read-only field, even while the blink timer runs.
    if (!m_caretShown || !hasFocus() || hasSelectedText() || isReadOnly())
        return;
    const QRect caret = cursorRect();
    painter.fillRect(QRect(caret.center().x(), caret.top(), 1, caret.height()), accentColor());
}

void NVPasswordTextField::paintEvent(QPaintEvent *event)
{
    {
        // Scoped so that the painter is finished before QLineEdit paints on the same widget.
        QPainter painter(this);
        // A wrong password keeps the thick line without the focus, and its colour wins over the
        // active one.
        const qreal lineWidth = (hasFocus() || m_passwordIsWrong) ? 4 : 1;
        paintFieldFrame(painter, QRectF(rect()), m_fillColor,
            m_passwordIsWrong ? m_wrongStrokeColor : m_activeStrokeColor, lineWidth);
    }
    QLineEdit::paintEvent(event);
    // A second painter, opened after the base has painted, puts the insertion point above the
    // text.
    QPainter painter(this);
    paintCaret(painter);
}
