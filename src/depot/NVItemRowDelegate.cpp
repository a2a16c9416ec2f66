/*
 * Draws a row as text plus a cached image of a switch. One unseen switch is rendered once per
 * state and pixel ratio, and paint() then copies the picture into each row.
 */
#include "NVItemRowDelegate.h"

#include "NVSourceListItemsModel.h"
#include "NVSwitchButton.h"

#include <QPainter>

namespace {

constexpr int kHorizontalMargin = 8; // as the cell's layout

} // namespace

NVItemRowDelegate::NVItemRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_switch(std::make_unique<NVSwitchButton>())
{
    m_switch->setupLayer();
    m_switch->setFixedSize(m_switch->sizeHint());
}

NVItemRowDelegate::~NVItemRowDelegate() = default;

QPixmap NVItemRowDelegate::switchPicture(bool hidden, qreal devicePixelRatio) const
{
    QPixmap &picture = m_pictures[hidden ? 1 : 0];
    // A picture is made again only when its pixel ratio changes, as on a move to another screen.
    if (picture.isNull() || !qFuzzyCompare(picture.devicePixelRatio(), devicePixelRatio)) {
        m_switch->performBlockDisablingActions([this, hidden] { m_switch->setItemIsHidden(hidden); });
        picture = QPixmap(m_switch->size() * devicePixelRatio);
        picture.setDevicePixelRatio(devicePixelRatio);
        picture.fill(Qt::transparent);
        m_switch->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return picture;
}

void NVItemRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QSize switchSize = m_switch->size();
    QStyleOptionViewItem textOption = option;
    // A 300 wide row with a 40 wide switch leaves 300 - 8 - 56 = 236 for the text.
    textOption.rect.adjust(kHorizontalMargin, 0, -(switchSize.width() + 2 * kHorizontalMargin), 0);
    QStyledItemDelegate::paint(painter, textOption, index);
    const bool hidden = index.data(NVSourceListItemsModel::IsHiddenRole).toBool();
    const QPixmap picture = switchPicture(hidden, painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
    // QRect::right() is left + width - 1, hence the + 1.
    const QPoint origin(option.rect.right() - kHorizontalMargin - switchSize.width() + 1,
        option.rect.top() + (option.rect.height() - switchSize.height()) / 2);
    painter->drawPixmap(origin, picture);
}
