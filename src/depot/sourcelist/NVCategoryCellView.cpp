/*
 * Styles a line edit as a dark in-place title field, closes the edit with a fallback title, and
 * paints a rounded blue outline over the base class's drawing.
 */
#include "NVCategoryCellView.h"

#include "depot/controls/ControlPalette.h"
#include "platform/system/StringTable.h"

#include <QPainter>

using namespace controlpalette;

NVCategoryCellView::NVCategoryCellView(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("groupTitle"));
    setFrame(false);
    setTextMargins(4, 0, 3, 0);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, deviceRGB(0.10, 0.10, 0.12, 1.0));
    colours.setColor(QPalette::Text, deviceWhite(0.92));
    colours.setColor(QPalette::Highlight, deviceRGB(0.10, 0.61, 0.91, 0.6));
    colours.setColor(QPalette::HighlightedText, deviceWhite(1.0));
    setPalette(colours);
}

void NVCategoryCellView::controlTextDidEndEditing()
{
    if (text().isEmpty())
        setText(platform::localizedString(QStringLiteral("New Group")));
    setReadOnly(true);
}

void NVCategoryCellView::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(deviceRGB(0.10, 0.61, 0.91, 1.0), 1.0));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the 1-wide pen so that the stroke stays inside the widget: at width 100 the
    // path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}
