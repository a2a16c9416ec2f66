#include "NVAddGroupCell.h"

#include "depot/controls/ControlPalette.h"
#include "platform/system/StringTable.h"

#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

NVAddGroupCell::NVAddGroupCell(QWidget *parent)
    : QAbstractButton(parent)
{
    setText(platform::localizedString(QStringLiteral("Add Group")));
    setFocusPolicy(Qt::NoFocus);
    // The size of the list's row titles.
    setFont(systemFont(12));
}

QFont NVAddGroupCell::titleFont() const
{
    QFont bold = systemFont(pointSizeOf(font()));
    bold.setBold(true);
    return bold;
}

QSize NVAddGroupCell::sizeHint() const
{
    return QSize(kPlusWidth + QFontMetrics(titleFont()).horizontalAdvance(text()) + 2, kHeight);
}

void NVAddGroupCell::paintPlusImage(QPainter &painter, const QRectF &rect)
{
    // Two bars 2 wide and 8 long crossing at the centre, filled as one shape so that the crossing is no
    // brighter than the arms; whole pixels at scale 1.
    const QPointF centre = rect.center();
    QPainterPath plus;
    plus.setFillRule(Qt::WindingFill);
    plus.addRect(QRectF(centre.x() - 4, centre.y() - 1, 8, 2));
    plus.addRect(QRectF(centre.x() - 1, centre.y() - 4, 2, 8));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(deviceWhite(1.0, 0.3));
    painter.drawPath(plus);
    painter.restore();
}

void NVAddGroupCell::paintEvent(QPaintEvent *)
{
    const bool pressed = isDown();
    QPainter painter(this);
    // At fixed places in the button, whatever its width: the width only clips the title.
    painter.setOpacity(pressed ? 0.7 : 1.0);
    paintPlusImage(painter, QRectF(0, 0, kPlusWidth, kHeight));
    painter.setOpacity(1.0);
    painter.setFont(titleFont());
    painter.setPen(deviceWhite(1.0, pressed ? 0.2 : 0.3));
    painter.drawText(QRectF(kPlusWidth, 0, QFontMetricsF(titleFont()).horizontalAdvance(text()) + 2, kHeight),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}
