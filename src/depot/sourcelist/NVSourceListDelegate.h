#pragma once

#include <QStyledItemDelegate>

#include <functional>

// Paints the rows of the source list and makes their in-place editors. Row heights: member rows 24, the notes
// header 40, other headers 28. Titles start after a margin that keeps them inside the rows' selection box;
// the add-group row's content is its live cell. Renaming edits a group's title in an NVCategoryCellView that
// ends before the row's counter.
class NVSourceListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kHeaderIndent = 12;
    static constexpr int kMemberIndent = 14;

    explicit NVSourceListDelegate(QObject *parent = nullptr);

    // The width taken by the counter at the end of a row, or 0.
    void setCounterWidth(std::function<int(const QModelIndex &)> counterWidth);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(
        QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int trailingRoom(const QModelIndex &index) const;

    std::function<int(const QModelIndex &)> m_counterWidth;
};
