#pragma once

#include <QObject>
#include <QPersistentModelIndex>

class NVAddButtonCellView;
class NVVaultCellView;
class QTreeView;

// Gives the header rows of a source list their NVVaultCellView and the add-group rows their
// NVAddButtonCellView, as the list's index widgets: only those few rows carry live widgets. The header cells'
// show/hide buttons read "Hide" while their group is expanded and "Show" while it is collapsed.
class NVSourceListRowCells : public QObject
{
    Q_OBJECT

public:
    explicit NVSourceListRowCells(QTreeView *outline);

    NVVaultCellView *vaultCellAt(const QModelIndex &header) const;
    NVAddButtonCellView *addCellAt(const QModelIndex &row) const;

signals:
    void showHideClicked(const QModelIndex &header);
    void addClicked(const QModelIndex &row);

private:
    void schedule();
    void update();
    void updateTitle(const QModelIndex &header);

    QTreeView *const m_outline;
    bool m_scheduled = false;
};
