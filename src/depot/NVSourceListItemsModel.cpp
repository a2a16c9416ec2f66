/*
 * Presents an observed list of items or notes as a flat Qt list model. A reader function fetches
 * the current list, and a change notice from the owner says which positions to insert or remove;
 * when notice and list disagree, the model reads everything again. Each row holds its object
 * together with the observer tokens for it, so dropping a row ends its observation. Changes inside
 * an object become dataChanged for its rows, with SortKeyRole telling those who sort that the
 * order may have changed.
 */
#include "NVSourceListItemsModel.h"

#include "NVSourceListRuns.h"
#include "foundation/ChangeNotices.h"
#include "foundation/DDLog.h"
#include "notes/NVNote.h"
#include "vault/NVItem.h"

#include <QThread>

using platform::KeyValueChangeKind;

// The reader holds the node weakly, so the model doesn't keep it alive; once the node is gone the
// list reads as empty.
NVSourceListItemsModel::NVSourceListItemsModel(
    const std::shared_ptr<NVSourceListNode> &row, QObject *parent, bool observesTitles)
    : NVSourceListItemsModel(
        row, SELECTOR_KEY(NVSourceListNode, items),
        [weak = std::weak_ptr<NVSourceListNode>(row)]() -> QList<std::shared_ptr<platform::Observable>> {
            if (const auto node = weak.lock())
                return node->items();
            return {};
        },
        parent, observesTitles)
{ }

NVSourceListItemsModel::NVSourceListItemsModel(const std::shared_ptr<platform::Observable> &owner, const QString &key,
    Reader reader, QObject *parent, bool observesTitles)
    : QAbstractListModel(parent)
    , m_reader(std::move(reader))
    , m_observesTitles(observesTitles)
{
    const auto listed = m_reader();
    m_rows.reserve(size_t(listed.size()));
    for (const auto &object : listed)
        m_rows.push_back(makeRow(object));
    // Without an owner the model keeps the rows just read and follows no list changes.
    if (!owner)
        return;
    m_listToken = owner->addObserver(key, [this](const platform::KeyValueChange &change) {
        if (change.isPrior)
            return;
        NVSourceListNode::onModelThread(this, [this, change] { listDidChange(change); });
    });
}

NVSourceListItemsModel::~NVSourceListItemsModel()
{
    // Observers go before the model stops being one.
    m_listToken.reset();
    m_rows.clear();
}

// A null object still takes up a row, so row numbers stay in step with the list; it has no
// observers and data returns nothing for it.
NVSourceListItemsModel::Row NVSourceListItemsModel::makeRow(const std::shared_ptr<platform::Observable> &object)
{
    Row row;
    row.object = object;
    if (!object)
        return row;
    // The callbacks carry the bare address just to find the row again and never dereference it. A
    // shared pointer here would let the object's own observers keep it alive.
    const platform::Observable *element = object.get();
    const auto observe = [this, &object, element](const QString &key, int role) {
        return object->addObserver(key, [this, element, role](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(this, [this, element, role] {
                elementDidChange(element, { role, SortKeyRole });
            });
        });
    };
    row.hiddenToken = observe(SELECTOR_KEY(NVItem, isHidden), IsHiddenRole);
    if (m_observesTitles)
        row.titleToken = observe(SELECTOR_KEY(NVItem, title), Qt::DisplayRole);
    observeKeys(row);
    return row;
}

void NVSourceListItemsModel::observeKeys(Row &row)
{
    // Dropping the old tokens first lets this run again on a row whose keys have changed.
    row.keyTokens.clear();
    if (!row.object || m_observedKeys.isEmpty())
        return;
    const platform::Observable *element = row.object.get();
    row.keyTokens.reserve(size_t(m_observedKeys.size()));
    for (const QString &key : std::as_const(m_observedKeys)) {
        row.keyTokens.push_back(row.object->addObserver(key, [this, element](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(this, [this, element] { elementDidChange(element, { SortKeyRole }); });
        }));
    }
}

// Leaves out empty keys, repeats, creationDate and the keys makeRow observes already, which would
// otherwise be announced twice. With titles observed, "title", "isHidden", "kind", "kind" leaves
// just "kind".
void NVSourceListItemsModel::setObservedKeys(const QStringList &keys)
{
    QStringList wanted;
    for (const QString &key : keys) {
        if (key.isEmpty() || key == SELECTOR_KEY(NVItem, isHidden) || key == SELECTOR_KEY(NVItem, creationDate)
            || (m_observesTitles && key == SELECTOR_KEY(NVItem, title)))
            continue;
        if (!wanted.contains(key))
            wanted << key;
    }
    if (wanted == m_observedKeys)
        return;
    m_observedKeys = wanted;
    for (Row &row : m_rows)
        observeKeys(row);
}

// Applies a notice row by row where it can, so that views keep their selection and scroll
// position. Kinds other than insertion and removal reset the model.
void NVSourceListItemsModel::listDidChange(const platform::KeyValueChange &change)
{
    const platform::IndexSet &indexes = change.indexes;
    const bool indexed = change.kind == KeyValueChangeKind::Insertion || change.kind == KeyValueChangeKind::Removal;
    if (indexed && indexes.isEmpty())
        return;
    if (!indexed) {
        readAgain();
        return;
    }
    // The reader gives the list as it is now, which may have moved on since the notice. With 3
    // rows shown and an insertion at 1 and 3, it must hold exactly 5 objects and no index may
    // exceed 4.
    const QList<std::shared_ptr<platform::Observable>> current = m_reader();
    const int shown = int(m_rows.size());
    if (change.kind == KeyValueChangeKind::Insertion) {
        const int newCount = shown + indexes.count();
        if (indexes.first() < 0 || indexes.last() >= newCount || current.size() != newCount) {
            DDLogError("Items list: out of step (insertion at %li..%li, %li shown, %li listed).", long(indexes.first()),
                long(indexes.last()), long(shown), long(current.size()));
            readAgain();
            return;
        }
        // Insertion indexes are positions in the finished list, so the lower runs go in first: row
        // 3 is in its right place only once row 1 has been added.
        for (const IndexRun &run : ascendingRuns(indexes)) {
            beginInsertRows(QModelIndex(), run.first, run.last);
            for (int i = run.first; i <= run.last; ++i)
                m_rows.insert(m_rows.begin() + i, makeRow(current.at(i)));
            endInsertRows();
        }
        return;
    }
    // Removal indexes count in the old list, so they are checked against the rows still shown.
    if (indexes.first() < 0 || indexes.last() >= shown || current.size() != shown - indexes.count()) {
        DDLogError("Items list: out of step (removal at %li..%li, %li shown, %li listed).", long(indexes.first()),
            long(indexes.last()), long(shown), long(current.size()));
        readAgain();
        return;
    }
    // The highest run goes first, so the positions of the lower ones don't shift: to remove 1 and
    // 3, row 3 goes before row 1.
    for (const IndexRun &run : descendingRuns(indexes)) {
        beginRemoveRows(QModelIndex(), run.first, run.last);
        m_rows.erase(m_rows.begin() + run.first, m_rows.begin() + run.last + 1);
        endRemoveRows();
    }
}

void NVSourceListItemsModel::elementDidChange(const platform::Observable *object, QList<int> roles)
{
    // The search goes on after a match, as the same object may be listed twice. An object that has
    // left the list matches no row.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].object.get() != object)
            continue;
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed, roles);
    }
}

void NVSourceListItemsModel::readAgain()
{
    beginResetModel();
    m_rows.clear();
    const auto listed = m_reader();
    m_rows.reserve(size_t(listed.size()));
    for (const auto &object : listed)
        m_rows.push_back(makeRow(object));
    endResetModel();
}

std::shared_ptr<platform::Observable> NVSourceListItemsModel::objectAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return m_rows[size_t(row)].object;
}

int NVSourceListItemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

Qt::ItemFlags NVSourceListItemsModel::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags flags = QAbstractListModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

QVariant NVSourceListItemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    const auto object = objectAt(index.row());
    if (!object)
        return {};
    const auto *item = dynamic_cast<const NVItem *>(object.get());
    const auto *note = item ? nullptr : dynamic_cast<const NVNote *>(object.get());
    switch (role) {
    case Qt::DisplayRole:
        return item ? item->title() : note ? note->title() : QVariant();
    case ObjectRole:
        // The object's address as a number; it doesn't keep the object alive. SortKeyRole has no
        // case here, as it serves only to mark a change.
        return QVariant::fromValue(quintptr(object.get()));
    case IsHiddenRole:
        return item ? item->isHidden() : false;
    default:
        return {};
    }
}

QHash<int, QByteArray> NVSourceListItemsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ObjectRole, "object");
    names.insert(IsHiddenRole, "isHidden");
    return names;
}
