/*
 * Keeps live widgets on the few outline rows that need them and passes their clicks on as signals
 * that carry the row's index. Changes in the model lead to one queued pass over the groups and
 * their members, which fills in missing cells and leaves existing ones alone. Expanding or
 * collapsing a group only refreshes its button's text, without a pass.
 */
#include "NVSourceListRowCells.h"

#include "NVAddButtonCellView.h"
#include "NVSourceListDelegate.h"
#include "NVVaultCellView.h"
#include "depot/sourcelist/NVShowHideButton.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "platform/system/StringTable.h"

#include <QLayout>
#include <QTreeView>

NVSourceListRowCells::NVSourceListRowCells(QTreeView *outline)
    : QObject(outline)
    , m_outline(outline)
{
    // The outline must already have its model here, since these connections are made once, to that
    // model.
    QAbstractItemModel *model = outline->model();
    connect(model, &QAbstractItemModel::modelReset, this, &NVSourceListRowCells::schedule);
    connect(model, &QAbstractItemModel::layoutChanged, this, &NVSourceListRowCells::schedule);
    connect(model, &QAbstractItemModel::rowsInserted, this, &NVSourceListRowCells::schedule);
    connect(model, &QAbstractItemModel::rowsMoved, this, &NVSourceListRowCells::schedule);
    connect(outline, &QTreeView::expanded, this, &NVSourceListRowCells::updateTitle);
    connect(outline, &QTreeView::collapsed, this, &NVSourceListRowCells::updateTitle);
    update();
}

NVVaultCellView *NVSourceListRowCells::vaultCellAt(const QModelIndex &header) const
{
    return qobject_cast<NVVaultCellView *>(m_outline->indexWidget(header));
}

NVAddButtonCellView *NVSourceListRowCells::addCellAt(const QModelIndex &row) const
{
    return qobject_cast<NVAddButtonCellView *>(m_outline->indexWidget(row));
}

void NVSourceListRowCells::schedule()
{
    if (m_scheduled)
        return;
    // Several model signals in a row cost a single pass: three insertions before the event loop
    // runs again queue one update().
    m_scheduled = true;
    // Queued so that the view finishes its own handling of the signal first. A reset makes the
    // view drop its index widgets, so a cell set before that would be lost.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the pass, so that a signal raised during it can queue another.
            m_scheduled = false;
            update();
        },
        Qt::QueuedConnection);
}

void NVSourceListRowCells::update()
{
    QAbstractItemModel *model = m_outline->model();
    for (int group = 0; group < model->rowCount(); ++group) {
        // A persistent index follows its row when others are inserted or removed above it, so the
        // click handler reports the header's present place, and it turns invalid once the row is
        // gone.
        const QPersistentModelIndex header = model->index(group, 0);
        if (!m_outline->indexWidget(header)) {
            auto *cell = new NVVaultCellView;
            // The notes header (40 high) has its title in its lower 28; the button sits beside it.
            if (header.data(NVSourceListModel::IsNotesVaultRole).toBool())
                cell->layout()->setContentsMargins(0, 12, 6, 0);
            connect(cell, &NVVaultCellView::showHideClicked, this, [this, header] {
                if (header.isValid())
                    emit showHideClicked(header);
            });
            // The view takes ownership of the cell, which is why it is created without a parent.
            m_outline->setIndexWidget(header, cell);
        }
        // Done for existing cells too, as a group's expansion may differ from what the button last
        // showed.
        updateTitle(header);
        for (int member = 0; member < model->rowCount(header); ++member) {
            const QPersistentModelIndex row = model->index(member, 0, header);
            if (m_outline->indexWidget(row)
                || row.data(NVSourceListModel::CellIdentifierRole).toString() != QLatin1String("NewGroupCell"))
                continue;
            auto *cell = new NVAddButtonCellView;
            cell->setButtonIndent(NVSourceListDelegate::kMemberIndent);
            connect(cell, &NVAddButtonCellView::addClicked, this, [this, row] {
                if (row.isValid())
                    emit addClicked(row);
            });
            m_outline->setIndexWidget(row, cell);
        }
    }
}

void NVSourceListRowCells::updateTitle(const QModelIndex &header)
{
    // A header can expand before the queued pass has given it a cell; that pass then sets the
    // text.
    if (NVVaultCellView *cell = vaultCellAt(header)) {
        cell->showHideButton()->setTitle(
            platform::localizedString(m_outline->isExpanded(header) ? QStringLiteral("Hide") : QStringLiteral("Show")));
    }
}
