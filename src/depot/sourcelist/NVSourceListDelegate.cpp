/*
 * Lays out a row by its depth in the model: top-level indexes are headers, the others are members.
 * paint() and updateEditorGeometry() both ask trailingRoom() for the space at the right, so a
 * painted title and the field that replaces it during a rename end at the same place. The field is
 * filled from the model's EditRole in setEditorData() and written back under the same role in
 * setModelData().
 */
#include "NVSourceListDelegate.h"

#include "NVCategoryCellView.h"
#include "depot/sourcelist/NVSourceListModel.h"

#include <QAbstractItemView>
#include <QPainter>

namespace {

bool isHeader(const QModelIndex &index)
{
    return !index.parent().isValid();
}

bool isNewGroupRow(const QModelIndex &index)
{
    return index.data(NVSourceListModel::CellIdentifierRole).toString() == QLatin1String("NewGroupCell");
}

} // namespace

NVSourceListDelegate::NVSourceListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

void NVSourceListDelegate::setCounterWidth(std::function<int(const QModelIndex &)> counterWidth)
{
    m_counterWidth = std::move(counterWidth);
}

int NVSourceListDelegate::trailingRoom(const QModelIndex &index) const
{
    const int counter = m_counterWidth ? m_counterWidth(index) : 0;
    // A counter 20 wide reserves 32; a row without a counter, or any row before a width function
    // is set, reserves 8.
    return counter > 0 ? counter + 8 + 4 : 8;
}

QSize NVSourceListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (!isHeader(index))
        size.setHeight(24);
    else if (index.data(NVSourceListModel::IsNotesVaultRole).toBool())
        size.setHeight(40);
    else
        size.setHeight(28);
    return size;
}

void NVSourceListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The add-group row shows its live cell only.
    if (isNewGroupRow(index))
        return;
    QStyleOptionViewItem plain(option);
    // The row view has drawn the selection; the content keeps its own colours.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (isHeader(index)) {
        // Room on the right for the show/hide button.
        plain.rect.adjust(kHeaderIndent, 0, -40, 0);
        // QRect::bottom() is top + height - 1: a header 40 high at top 0 has bottom 39, so its top
        // moves to 11 and a band 29 high remains.
        if (index.data(NVSourceListModel::IsNotesVaultRole).toBool())
            plain.rect.setTop(plain.rect.bottom() - 28); // the notes header's title sits at its foot
    } else {
        plain.rect.adjust(kMemberIndent, 0, -trailingRoom(index), 0);
    }
    QStyledItemDelegate::paint(painter, plain, index);
}

QWidget *NVSourceListDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    return new NVCategoryCellView(parent);
}

void NVSourceListDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *field = qobject_cast<NVCategoryCellView *>(editor))
        field->setText(index.data(Qt::EditRole).toString());
}

void NVSourceListDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *field = qobject_cast<NVCategoryCellView *>(editor);
    if (!field || field->isReadOnly())
        return;
    field->controlTextDidEndEditing();
    model->setData(index, field->text(), Qt::EditRole);
}

void NVSourceListDelegate::updateEditorGeometry(
    QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // Without a view the option's right edge stands in; QRect::right() lies one short of left +
    // width, hence the + 1.
    const int width = view ? view->viewport()->width() : option.rect.right() + 1;
    if (qobject_cast<NVCategoryCellView *>(editor)) {
        const QRect row(0, option.rect.top(), width, option.rect.height());
        // The field starts at 10, which is 4 left of the painted title's rectangle, and is 20 high
        // in a row of 24.
        editor->setGeometry(row.adjusted(kMemberIndent - 4, 2, -trailingRoom(index), -2));
        return;
    }
    // Live cells cover their whole row.
    editor->setGeometry(0, option.rect.top(), width, option.rect.height());
}
