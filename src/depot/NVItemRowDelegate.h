#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

#include <memory>

class NVSwitchButton;

// Paints an item-table row without a widget: the item's name and its hide switch at rest (hidden or visible),
// laid out as NVItemCellView lays them out. The table's rows on screen carry a live NVItemCellView over this
// painting; the rows scrolled out of view carry nothing.
class NVItemRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit NVItemRowDelegate(QObject *parent = nullptr);
    ~NVItemRowDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The picture of a switch at rest.
    QPixmap switchPicture(bool hidden, qreal devicePixelRatio) const;

private:
    std::unique_ptr<NVSwitchButton> m_switch; // never shown: drawn into the pictures
    mutable QPixmap m_pictures[2];
};
