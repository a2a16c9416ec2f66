/*
 * Presents groups and their rows as a tree of two levels. An index carries a null internal pointer
 * for a header and the address of its Group for a row, which is how the lookup methods tell the
 * levels apart. Notices of a group's categories reach categoriesDidChange(), and a row's title and
 * count notices become dataChanged. The rows are a copy of the node's list, so each indexed change
 * is checked against that list, and readAgain() rebuilds the copies when they disagree.
 */
#include "NVSourceListModel.h"

#include "NVNewCategoryReflector.h"
#include "NVOverallCategory.h"
#include "NVSourceListRuns.h"
#include "NVTagsReflector.h"
#include "depot/drawn/DrawnArt.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "notes/NVNoteCategory.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVTag.h"

#include <QThread>

using platform::KeyValueChangeKind;

NVSourceListModel::NVSourceListModel(QObject *parent)
    : QAbstractItemModel(parent)
{ }

NVSourceListModel::~NVSourceListModel()
{
    // Observers go before the model stops being one.
    m_groups.clear();
}

// The node must not be null; setGroups() and insertGroup() check that first. The callback carries
// the node's address, not the Group's, and categoriesDidChange() looks the group up when the
// notice is handled, since the group may have been removed by then.
std::unique_ptr<NVSourceListModel::Group> NVSourceListModel::makeGroup(const std::shared_ptr<NVSourceListNode> &node)
{
    auto group = std::make_unique<Group>();
    group->node = node;
    for (const auto &row : node->categories())
        group->rows.push_back(makeRow(row));
    const NVSourceListNode *groupNode = node.get();
    group->categoriesToken = node->addObserver(
        SELECTOR_KEY(NVSourceListNode, categories), [this, groupNode](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(
                this, [this, groupNode, change] { categoriesDidChange(groupNode, change); });
        });
    return group;
}

// A null node still gets a row, without observers, so that row numbers keep matching the positions
// in the group's categories. Such a row answers no data and has no flags.
NVSourceListModel::Row NVSourceListModel::makeRow(const std::shared_ptr<NVSourceListNode> &node)
{
    Row row;
    row.node = node;
    if (!node)
        return row;
    NVSourceListNode *rowNode = node.get();
    const auto observe = [this, rowNode](const QString &key, int role) {
        return rowNode->addObserver(key, [this, rowNode, role](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(this, [this, rowNode, role] { rowValueDidChange(rowNode, role); });
        });
    };
    row.titleToken = observe(SELECTOR_KEY(NVSourceListNode, title), Qt::DisplayRole);
    row.countToken = observe(SELECTOR_KEY(NVSourceListNode, unhiddenItemsCount), UnhiddenItemsCountRole);
    return row;
}

// Null nodes are left out, so positions may differ from those in the list passed in: for A, null,
// B the group B ends up at 1.
void NVSourceListModel::setGroups(const QList<std::shared_ptr<NVSourceListNode>> &groups)
{
    beginResetModel();
    // Existing child indexes hold raw Group addresses, so the old groups are freed only after the
    // reset has been announced.
    m_groups.clear();
    for (const auto &node : groups) {
        if (node)
            m_groups.push_back(makeGroup(node));
    }
    endResetModel();
}

QList<std::shared_ptr<NVSourceListNode>> NVSourceListModel::groups() const
{
    QList<std::shared_ptr<NVSourceListNode>> result;
    for (const auto &group : m_groups)
        result << group->node;
    return result;
}

// An index equal to the number of groups appends. A null group or an index outside that range is
// logged and changes nothing.
void NVSourceListModel::insertGroup(int index, const std::shared_ptr<NVSourceListNode> &group)
{
    if (!group || index < 0 || index > int(m_groups.size())) {
        DDLogError("Source list: no group inserted at index %li of %li groups.", long(index), long(m_groups.size()));
        return;
    }
    beginInsertRows(QModelIndex(), index, index);
    // Each Group is allocated by itself, so shifting the entries here leaves the Group addresses
    // held by existing child indexes valid.
    m_groups.insert(m_groups.begin() + index, makeGroup(group));
    endInsertRows();
}

void NVSourceListModel::removeGroupAt(int index)
{
    if (index < 0 || index >= int(m_groups.size())) {
        DDLogError("Source list: no group removed at index %li of %li groups.", long(index), long(m_groups.size()));
        return;
    }
    beginRemoveRows(QModelIndex(), index, index);
    m_groups.erase(m_groups.begin() + index);
    endRemoveRows();
}

// Only compares addresses and never reads through the pointer, so it can be asked about the Group
// of an old index; -1 means that the group is no longer listed.
int NVSourceListModel::groupPosition(const Group *group) const
{
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].get() == group)
            return int(i);
    }
    return -1;
}

NVSourceListModel::Group *NVSourceListModel::groupOfNode(const NVSourceListNode *node) const
{
    for (const auto &group : m_groups) {
        if (group->node.get() == node)
            return group.get();
    }
    return nullptr;
}

void NVSourceListModel::categoriesDidChange(const NVSourceListNode *groupNode, const platform::KeyValueChange &change)
{
    Group *group = groupOfNode(groupNode);
    if (!group)
        return; // a notice still on its way from a group that has gone
    const int position = groupPosition(group);
    const QModelIndex parent = index(position, 0);
    // This is the list after the change, while group->rows still shows the state before it. The
    // checks below rely on that difference: shown plus inserted, or shown minus removed, must
    // equal the listed count.
    const QList<std::shared_ptr<NVSourceListNode>> current = group->node->categories();
    const int shown = int(group->rows.size());
    const platform::IndexSet &indexes = change.indexes;

    if (change.kind == KeyValueChangeKind::Insertion && !indexes.isEmpty()) {
        const int newCount = shown + indexes.count();
        if (indexes.first() < 0 || indexes.last() >= newCount || current.size() != newCount) {
            DDLogError("Source list: rows of group %@ out of step (insertion at %li..%li, %li shown, %li listed).",
                group->node->title(), long(indexes.first()), long(indexes.last()), long(shown), long(current.size()));
            readAgain();
            return;
        }
        // Upwards, so that each index is final when its run goes in. For 0, 3 and 4 on 3 rows, row
        // 0 makes 4 rows, and 3..4 then fits between the third and the last. The same index thus
        // serves for the position in group->rows and in current.
        for (const IndexRun &run : ascendingRuns(indexes)) {
            beginInsertRows(parent, run.first, run.last);
            for (int i = run.first; i <= run.last; ++i)
                group->rows.insert(group->rows.begin() + i, makeRow(current.at(i)));
            endInsertRows();
        }
        return;
    }
    if (change.kind == KeyValueChangeKind::Removal && !indexes.isEmpty()) {
        if (indexes.first() < 0 || indexes.last() >= shown || current.size() != shown - indexes.count()) {
            DDLogError("Source list: rows of group %@ out of step (removal at %li..%li, %li shown, %li listed).",
                group->node->title(), long(indexes.first()), long(indexes.last()), long(shown), long(current.size()));
            readAgain();
            return;
        }
        // Downwards, so that a removal does not shift the runs still to come. For 0, 2 and 3 of 5
        // rows, 2..3 goes first and then 0; had 0 gone first, the other two would lie at 1..2.
        for (const IndexRun &run : descendingRuns(indexes)) {
            beginRemoveRows(parent, run.first, run.last);
            group->rows.erase(group->rows.begin() + run.first, group->rows.begin() + run.last + 1);
            endRemoveRows();
        }
        return;
    }
    if (change.kind == KeyValueChangeKind::Insertion || change.kind == KeyValueChangeKind::Removal)
        return; // no indexes: nothing changed
    // A whole-list or replacement notice: read everything again.
    readAgain();
}

// Finds the row by its node's address when the notice is handled, since rows may have moved or
// gone since it was posted. The search does not stop at the first match, so a node listed twice is
// announced at both places.
void NVSourceListModel::rowValueDidChange(const NVSourceListNode *rowNode, int role)
{
    for (const auto &group : m_groups) {
        for (size_t i = 0; i < group->rows.size(); ++i) {
            if (group->rows[i].node.get() != rowNode)
                continue;
            const QModelIndex changed = index(int(i), 0, index(groupPosition(group.get()), 0));
            emit dataChanged(changed, changed, { role });
        }
    }
}

// Rebuilds the rows of all groups, not only of the one that fell out of step. The Group objects
// and their observers of the categories stay; the rows' title and count observers are made anew.
void NVSourceListModel::readAgain()
{
    beginResetModel();
    for (auto &group : m_groups) {
        group->rows.clear();
        for (const auto &row : group->node->categories())
            group->rows.push_back(makeRow(row));
    }
    endResetModel();
}

std::shared_ptr<NVSourceListNode> NVSourceListModel::nodeForIndex(const QModelIndex &index) const
{
    // The internal pointer of another model's index, such as a proxy's, means something else and
    // must not be cast to a Group.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const auto *group = static_cast<const Group *>(index.internalPointer());
    if (!group) {
        if (index.row() < 0 || index.row() >= int(m_groups.size()))
            return nullptr;
        return m_groups[size_t(index.row())]->node;
    }
    // The position test has to come first: an old index may carry the address of a Group that has
    // been freed, and its rows may be read only once the group is known to be listed.
    if (groupPosition(group) < 0 || index.row() < 0 || index.row() >= int(group->rows.size()))
        return nullptr;
    return group->rows[size_t(index.row())].node;
}

// Searches in display order, each header before its rows, and answers the first match. A null or
// unlisted node gives an invalid index.
QModelIndex NVSourceListModel::indexForNode(const NVSourceListNode *node) const
{
    if (!node)
        return {};
    for (size_t g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g]->node.get() == node)
            return index(int(g), 0);
        const auto &rows = m_groups[g]->rows;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].node.get() == node)
                return index(int(i), 0, index(int(g), 0));
        }
    }
    return {};
}

QModelIndex NVSourceListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(m_groups.size()) ? createIndex(row, 0, nullptr) : QModelIndex();
    if (parent.internalPointer() || parent.row() >= int(m_groups.size()))
        return {}; // rows have no children
    Group *group = m_groups[size_t(parent.row())].get();
    return row < int(group->rows.size()) ? createIndex(row, 0, group) : QModelIndex();
}

QModelIndex NVSourceListModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const auto *group = static_cast<const Group *>(child.internalPointer());
    if (!group)
        return {};
    // The position is looked up at each call and not kept in the index, because inserting or
    // removing another group shifts it. A group that has gone gives an invalid parent.
    const int position = groupPosition(group);
    return position < 0 ? QModelIndex() : createIndex(position, 0, nullptr);
}

int NVSourceListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_groups.size());
    // Only headers in column 0 have children; an internal pointer marks the parent as a row.
    if (parent.column() != 0 || parent.internalPointer() || parent.row() >= int(m_groups.size()))
        return 0;
    return int(m_groups[size_t(parent.row())]->rows.size());
}

int NVSourceListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// Groups are told apart first, then the overall rows by their own class, and the remaining rows by
// the object they represent. What matches nothing gets NewGroupCell, and NVSourceListDelegate
// paints no content for that identifier, so a new kind of row needs its own branch here for its
// title to be painted.
QString NVSourceListModel::cellIdentifierOf(const NVSourceListNode &node)
{
    if (node.isGroup()) {
        if (dynamic_cast<const NVTagsReflector *>(&node))
            return QStringLiteral("TagsHeaderCell");
        return node.isNotesVault() ? QStringLiteral("NotesCell") : QStringLiteral("HeaderCell");
    }
    if (dynamic_cast<const NVOverallCategory *>(&node))
        return node.isNotesVault() ? QStringLiteral("NoteDataCell") : QStringLiteral("DataCell");
    const auto object = node.representedObject();
    if (std::dynamic_pointer_cast<NVCategory>(object))
        return QStringLiteral("DataCell");
    if (std::dynamic_pointer_cast<NVNoteCategory>(object))
        return QStringLiteral("NoteDataCell");
    if (std::dynamic_pointer_cast<NVTag>(object))
        return QStringLiteral("TagDataCell");
    return QStringLiteral("NewGroupCell");
}

QVariant NVSourceListModel::data(const QModelIndex &index, int role) const
{
    const auto node = nodeForIndex(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // A tag's stored string carries its colour index on a second line; the row shows the name alone.
        if (std::dynamic_pointer_cast<NVTag>(node->representedObject()))
            return node->title().section(QLatin1Char('\n'), 0, 0);
        return node->title();
    // The whole stored title: a tag stored as Work, a line break and 3 displays Work but answers
    // both lines here.
    case Qt::EditRole:
        return node->title();
    case Qt::DecorationRole: {
        // The group headers' pictures are drawn at the size and scale the view paints them at.
        if (node->isGroup()) {
            const QIcon drawn = drawnart::groupIcon(node->iconName());
            if (!drawn.isNull())
                return drawn;
        }
        // Reached by rows and by a group without a drawn picture. A null image becomes an invalid
        // value, for which the standard delegate keeps no space beside the title.
        const QImage icon = node->icon();
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case NodeRole:
        return QVariant::fromValue(quintptr(node.get()));
    case UnhiddenItemsCountRole:
        // A header answers an invalid value, which stays distinct from a row whose count is 0.
        return node->isGroup() ? QVariant() : QVariant::fromValue(node->unhiddenItemsCount());
    case IsNotesVaultRole:
        return node->isNotesVault();
    case IsGroupRole:
        return node->isGroup();
    case CellIdentifierRole:
        return cellIdentifierOf(*node);
    default:
        return {};
    }
}

// setData() asks here for the editable flag, so this decides which rows can be renamed from code
// as well as in the view.
Qt::ItemFlags NVSourceListModel::flags(const QModelIndex &index) const
{
    const auto node = nodeForIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    // Headers and the new-group row are not selectable.
    if (node->isGroup() || dynamic_cast<const NVNewCategoryReflector *>(node.get()))
        return Qt::ItemIsEnabled;
    const auto object = node->representedObject();
    // User groups are renamed in place; the overall rows and tags are not.
    const bool renamable
        = std::dynamic_pointer_cast<NVCategory>(object) || std::dynamic_pointer_cast<NVNoteCategory>(object);
    // Agrees with index() and rowCount(), which give rows no children, and lets a tree view skip
    // asking for them.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
        | (renamable ? Qt::ItemIsEditable : Qt::NoItemFlags);
}

bool NVSourceListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // The node is not null here: without one, flags() answers no flags and the test above has
    // already returned.
    const auto object = nodeForIndex(index)->representedObject();
    // The group stores an empty title as "New Group"; its title notice refreshes the row.
    if (const auto category = std::dynamic_pointer_cast<NVCategory>(object))
        return category->setTitle(value.toString());
    // For a note category, true means only that the title was handed over; for an NVCategory the
    // setter's own answer is returned.
    if (const auto category = std::dynamic_pointer_cast<NVNoteCategory>(object)) {
        category->setTitle(value.toString());
        return true;
    }
    // Not reached while flags() marks only these two classes as editable; a further editable class
    // needs its own branch above.
    return false;
}
