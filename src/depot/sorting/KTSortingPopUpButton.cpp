/*
 * Draws a flat text button by hand and runs its menu straight from the mouse press. The press sets
 * the highlight flag, waits in the menu's own event loop and clears the flag afterwards;
 * paintEvent() picks its colours by that flag. Size hint and drawing use the same font and text,
 * arrow included, so they agree.
 */
#include "KTSortingPopUpButton.h"

#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace {

QFont buttonFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(11);
    return font;
}

constexpr int kPadding = 6;

} // namespace

KTSortingPopUpButton::KTSortingPopUpButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFont(buttonFont(font()));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void KTSortingPopUpButton::setButtonTitle(const QString &title)
{
    setText(title + QStringLiteral(" \u25BE"));
    updateGeometry();
    adjustSize();
    update();
}

QSize KTSortingPopUpButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A text 80 pixels wide in a font 14 pixels high gives 92 by 20.
    return { metrics.horizontalAdvance(text()) + 2 * kPadding, metrics.height() + 6 };
}

void KTSortingPopUpButton::mousePressEvent(QMouseEvent *event)
{
    if (!m_menu) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    if (!isEnabled() || !rect().contains(event->position().toPoint()))
        return;
    m_highlighted = true;
    update();
    // exec() returns only once the menu has closed. The update() before it merely schedules a
    // repaint, which the menu's event loop then carries out.
    m_menu->exec(mapToGlobal(QPoint(0, height() + 4)));
    m_highlighted = false;
    update();
}

void KTSortingPopUpButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    // A soft shadow one pixel below the text, as the title bar's other labels.
    painter.setFont(font());
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.4f));
    painter.drawText(rect().translated(0, 1), Qt::AlignCenter, text());
    painter.setPen(m_highlighted ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}
