#pragma once

#include "NVSourceListNode.h"

#include <QAbstractItemModel>
#include <QList>

#include <memory>
#include <vector>

// The source-list outline as a Qt model: the group nodes at the top level, each group's `categories` as its
// children. Rows follow the groups' indexed "categories" notices (begin/end insert and remove rows); a row's
// "title" and "unhiddenItemsCount" notices become dataChanged. Notices posted on another thread are handled
// on the main thread.
//
// A notice that does not fit what the model shows (indexes out of range, or a row count that differs from the
// group's after the change) is logged at error level and the model reads every group again with a reset.
class NVSourceListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role {
        NodeRole = Qt::UserRole + 1, // the NVSourceListNode as a raw pointer (quintptr)
        UnhiddenItemsCountRole,
        IsNotesVaultRole,
        IsGroupRole,
        // The identifier of the row's cell: "HeaderCell", "TagsHeaderCell", "NotesCell", "DataCell",
        // "TagDataCell", "NoteDataCell" or "NewGroupCell".
        CellIdentifierRole,
    };

    explicit NVSourceListModel(QObject *parent = nullptr);
    ~NVSourceListModel() override;

    // The top-level groups, in display order.
    void setGroups(const QList<std::shared_ptr<NVSourceListNode>> &groups);
    QList<std::shared_ptr<NVSourceListNode>> groups() const;
    // Inserts a group at `index` (0 to the group count); other indexes are logged and ignored.
    void insertGroup(int index, const std::shared_ptr<NVSourceListNode> &group);
    // Removes the group at `index`; an index out of range is logged and ignored.
    void removeGroupAt(int index);

    static QString cellIdentifierOf(const NVSourceListNode &node);

    std::shared_ptr<NVSourceListNode> nodeForIndex(const QModelIndex &index) const;
    // The first index that shows `node`; invalid when none does.
    QModelIndex indexForNode(const NVSourceListNode *node) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // User groups (NVCategory, NVNoteCategory rows) are editable: an edited title renames the group.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    struct Row
    {
        std::shared_ptr<NVSourceListNode> node;
        platform::ObservationToken titleToken;
        platform::ObservationToken countToken;
    };
    struct Group
    {
        std::shared_ptr<NVSourceListNode> node;
        std::vector<Row> rows;
        platform::ObservationToken categoriesToken;
    };

    std::unique_ptr<Group> makeGroup(const std::shared_ptr<NVSourceListNode> &node);
    Row makeRow(const std::shared_ptr<NVSourceListNode> &node);
    int groupPosition(const Group *group) const;
    Group *groupOfNode(const NVSourceListNode *node) const;
    void categoriesDidChange(const NVSourceListNode *groupNode, const platform::KeyValueChange &change);
    void rowValueDidChange(const NVSourceListNode *rowNode, int role);
    void readAgain();

    std::vector<std::unique_ptr<Group>> m_groups;
};
