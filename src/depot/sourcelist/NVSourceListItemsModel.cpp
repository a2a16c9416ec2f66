/*
 * Mirrors the list answered by m_reader in m_objects and keeps the observers in m_tokens and the
 * address table in m_rowsByObject in step with it. List notices reach listDidChange(), which
 * inserts or removes runs of rows, or falls back to readAgain() when the notice cannot be applied.
 * Element changes come from the shared item channel or from per-row observers; both end in
 * elementDidChange(), which finds the rows by address and emits dataChanged. List notices and
 * per-row notices pass through onModelThread() before they touch the rows.
 */
#include "NVSourceListItemsModel.h"

#include "depot/items/NVParallelRows.h"

#include "NVSourceListRuns.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "notes/NVNote.h"
#include "vault/items/NVItem.h"

#include <QThread>

#include <algorithm>
#include <mutex>
#include <typeinfo>

using platform::KeyValueChangeKind;

NVSourceListItemsModel::NVSourceListItemsModel(
    const std::shared_ptr<NVSourceListNode> &row, QObject *parent, bool observesTitles, Elements elements)
    : NVSourceListItemsModel(
        row, SELECTOR_KEY(NVSourceListNode, items),
        [weak = std::weak_ptr<NVSourceListNode>(row)]() -> QList<std::shared_ptr<platform::Observable>> {
            if (const auto node = weak.lock())
                return node->items();
            return {};
        },
        parent, observesTitles, elements)
{ }

NVSourceListItemsModel::NVSourceListItemsModel(const std::shared_ptr<platform::Observable> &owner, const QString &key,
    Reader reader, QObject *parent, bool observesTitles, Elements elements)
    : QAbstractListModel(parent)
    , m_reader(std::move(reader))
    , m_observesTitles(observesTitles)
    , m_elements(elements)
{
    m_itemChanges
        = NVItemChangeChannel::subscribe([this](const NVItem &item, const QString &key) { itemDidChange(item, key); });
    readRows();
    if (!owner)
        return;
    // A prior notice is sent before the list changes, when the reader would still answer the old
    // elements, so it is dropped.
    m_listToken = owner->addObserver(key, [this](const platform::KeyValueChange &change) {
        if (change.isPrior)
            return;
        // The change is captured by value because the handler may run after this callback has
        // returned.
        NVSourceListNode::onModelThread(this, [this, change] { listDidChange(change); });
    });
}

NVSourceListItemsModel::~NVSourceListItemsModel()
{
    // Observers go before the model stops being one.
    m_itemChanges.reset();
    m_listToken.reset();
    // The observers go before the list, which may hold the last share of the elements they
    // observe.
    m_tokens.clear();
    m_objects.clear();
}

void NVSourceListItemsModel::readRows()
{
    // Observers of the old elements end before m_objects is replaced, since that may release the
    // elements. An empty m_tokens stands for a list in which no row is observed.
    m_tokens.clear();
    m_rowsByObject.clear();
    // clear() keeps the capacity, so without this the table of a long former list would stay
    // allocated.
    m_rowsByObject.shrink_to_fit();
    m_objects = m_reader();
    if (m_elements == Elements::ItemsOnly)
        return;
    // Only elements that are not items are observed one by one. Finding them looks at each element's class: the
    // elements of a long list lie apart in memory, so they are fetched ahead, and chunks are looked at at once.
    std::mutex mutex;
    std::vector<int> others;
    // Both bounds are inclusive. Each chunk gathers its finds on its own and locks once to append
    // them. The observers are made after the call, on one thread, because setTokens() changes
    // m_tokens without a lock; the call must therefore return only when the chunks are done.
    forRowsInParallel(int(m_objects.size()), [this, &mutex, &others](int first, int last) {
        constexpr int ahead = 8;
        std::vector<int> found;
        for (int row = first; row <= last; ++row) {
            // The look-ahead stays inside the chunk: for rows 0 to 99, row 91 fetches row 99 and
            // row 92 fetches nothing.
            if (row + ahead <= last)
                __builtin_prefetch(m_objects.at(row + ahead).get());
            if (!itemOf(m_objects.at(row).get()))
                found.push_back(row);
        }
        const std::lock_guard lock(mutex);
        others.insert(others.end(), found.begin(), found.end());
    });
    // Chunks append in the order they finish, so the rows are sorted back into list order.
    std::sort(others.begin(), others.end());
    for (const int row : others)
        setTokens(row, makeTokens(row));
}

// Rows out of range are skipped, and a row that is already observed keeps its observers, so
// repeating a call adds none.
void NVSourceListItemsModel::observeNonItemsAt(const std::vector<int> &rows)
{
    for (const int row : rows) {
        if (row < 0 || row >= m_objects.size())
            continue;
        if (size_t(row) < m_tokens.size() && m_tokens[size_t(row)])
            continue;
        setTokens(row, makeTokens(row));
    }
}

// Allocates on demand: a null for a list without observers leaves m_tokens empty, and the first
// real observer gives it one slot per row. From then on it must stay as long as m_objects, so code
// that inserts or removes rows has to change both.
void NVSourceListItemsModel::setTokens(int row, std::unique_ptr<Tokens> tokens)
{
    if (!tokens && m_tokens.empty())
        return;
    if (m_tokens.empty())
        m_tokens.resize(size_t(m_objects.size()));
    m_tokens[size_t(row)] = std::move(tokens);
}

// Answers null for an item or a null element. The callbacks carry the element's raw address, which
// elementDidChange() only compares and does not dereference, so a notice handled late does not
// need the element to be alive.
std::unique_ptr<NVSourceListItemsModel::Tokens> NVSourceListItemsModel::makeTokens(int row)
{
    platform::Observable *element = m_objects.at(row).get();
    if (!element || itemOf(element))
        return nullptr;
    auto tokens = std::make_unique<Tokens>();
    const auto observe = [this, element](const QString &key, int role) {
        return element->addObserver(key, [this, element, role](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(this, [this, element, role] {
                elementDidChange(element, { role, SortKeyRole });
            });
        });
    };
    tokens->hiddenToken = observe(SELECTOR_KEY(NVItem, isHidden), IsHiddenRole);
    if (m_observesTitles)
        tokens->titleToken = observe(SELECTOR_KEY(NVItem, title), Qt::DisplayRole);
    observeKeys(tokens.get(), element);
    return tokens;
}

// Replaces the observers of the extra keys and leaves those of the hidden state and the title
// alone. Null tokens belong to a row that is not observed by itself, such as an item's, and are
// ignored.
void NVSourceListItemsModel::observeKeys(Tokens *tokens, platform::Observable *element)
{
    if (!tokens)
        return;
    auto &keyTokens = tokens->keyTokens;
    keyTokens.clear();
    if (!element || m_observedKeys.isEmpty())
        return;
    keyTokens.reserve(size_t(m_observedKeys.size()));
    for (const QString &key : std::as_const(m_observedKeys)) {
        keyTokens.push_back(element->addObserver(key, [this, element](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(this, [this, element] { elementDidChange(element, { SortKeyRole }); });
        }));
    }
}

// Leaves out empty keys, duplicates and keys that need no further observer: with titles observed,
// title, size, size becomes size. The order of the keys counts in the comparison, so the same keys
// in another order make the observers again.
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
    // Only rows with observers of their own need work here; for items, itemDidChange() looks into
    // m_observedKeys at each change.
    for (size_t row = 0; row < m_tokens.size(); ++row)
        observeKeys(m_tokens[row].get(), m_objects.at(qsizetype(row)).get());
}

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
    // The reader answers the list after the change. Insertion indexes are therefore positions in
    // this list, while removal indexes are positions in the rows still shown.
    const QList<std::shared_ptr<platform::Observable>> current = m_reader();
    const int shown = int(m_objects.size());
    if (change.kind == KeyValueChangeKind::Insertion) {
        const int newCount = shown + indexes.count();
        // With 5 rows shown, an insertion at 2 and 6 needs 7 listed elements and allows 6 as the
        // last index. If two single insertions are both made before the first is handled, that one
        // finds 7 listed instead of 6 and the list is read again.
        if (indexes.first() < 0 || indexes.last() >= newCount || current.size() != newCount) {
            DDLogError("Items list: out of step (insertion at %li..%li, %li shown, %li listed).", long(indexes.first()),
                long(indexes.last()), long(shown), long(current.size()));
            readAgain();
            return;
        }
        // Going upwards, each run finds the rows before it already in place, so its indexes are
        // final: for 2, 3 and 6 on 5 rows, 2..3 goes in first and 6 then lands at the end of 7
        // rows.
        for (const IndexRun &run : ascendingRuns(indexes)) {
            beginInsertRows(QModelIndex(), run.first, run.last);
            m_rowsByObject.clear();
            for (int i = run.first; i <= run.last; ++i) {
                m_objects.insert(i, current.at(i));
                // The empty slot keeps the observers of later rows beside their elements. While
                // m_tokens is empty there is nothing to shift, and setTokens() sizes it if the new
                // row needs observers.
                if (!m_tokens.empty())
                    m_tokens.insert(m_tokens.begin() + i, nullptr);
                setTokens(i, makeTokens(i));
            }
            endInsertRows();
        }
        return;
    }
    if (indexes.first() < 0 || indexes.last() >= shown || current.size() != shown - indexes.count()) {
        DDLogError("Items list: out of step (removal at %li..%li, %li shown, %li listed).", long(indexes.first()),
            long(indexes.last()), long(shown), long(current.size()));
        readAgain();
        return;
    }
    // Going downwards keeps the remaining indexes valid: removing 6 before 2 leaves row 2 where it
    // was, while removing 2 first would move the old row 6 to 5.
    for (const IndexRun &run : descendingRuns(indexes)) {
        beginRemoveRows(QModelIndex(), run.first, run.last);
        m_rowsByObject.clear();
        // The observers are erased before their elements are released; the end of the range is one
        // past the run, hence the + 1.
        if (!m_tokens.empty())
            m_tokens.erase(m_tokens.begin() + run.first, m_tokens.begin() + run.last + 1);
        m_objects.remove(run.first, run.last - run.first + 1);
        endRemoveRows();
    }
}

// The subscription names no list, so items that are not shown here may be passed on too;
// elementDidChange() finds no row for them.
void NVSourceListItemsModel::itemDidChange(const NVItem &item, const QString &key)
{
    if (key == SELECTOR_KEY(NVItem, isHidden))
        elementDidChange(&item, { IsHiddenRole, SortKeyRole });
    else if (key == SELECTOR_KEY(NVItem, title) && m_observesTitles)
        elementDidChange(&item, { Qt::DisplayRole, SortKeyRole });
    else if (m_observedKeys.contains(key))
        elementDidChange(&item, { SortKeyRole });
}

void NVSourceListItemsModel::elementDidChange(const platform::Observable *object, const QList<int> &roles)
{
    if (m_rowsByObject.empty() && !m_objects.isEmpty()) {
        m_rowsByObject.reserve(size_t(m_objects.size()));
        for (int i = 0; i < m_objects.size(); ++i)
            m_rowsByObject.emplace_back(m_objects.at(i).get(), i);
        std::sort(m_rowsByObject.begin(), m_rowsByObject.end());
    }
    // -1 sorts before any real row, so the search lands on the first entry for the address. An
    // element listed at rows 3 and 8 gives both.
    const auto first = std::lower_bound(m_rowsByObject.begin(), m_rowsByObject.end(), std::pair(object, -1));
    // Rows found first: a slot of dataChanged may change the rows (and drop the table).
    QList<int> rows;
    for (auto it = first; it != m_rowsByObject.end() && it->first == object; ++it)
        rows << it->second;
    for (const int row : std::as_const(rows)) {
        // Checked anew for each row: if a slot called for row 3 has shortened the list to 6 rows,
        // row 8 is skipped.
        if (row >= m_objects.size() || m_objects.at(row).get() != object)
            continue;
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed, roles);
    }
}

void NVSourceListItemsModel::readAgain()
{
    beginResetModel();
    readRows();
    endResetModel();
}

const NVItem *NVSourceListItemsModel::itemOf(const platform::Observable *object)
{
    if (!object)
        return nullptr;
    // A dynamic_cast walks the class tree for every element; the class last found to be an item is checked first.
    thread_local const std::type_info *itemClass = nullptr;
    const std::type_info &type = typeid(*object);
    // The remembered class was confirmed by a dynamic_cast, and typeid compares the exact class,
    // so the static_cast is valid. A different item class, even a subclass, takes the slow path
    // once and is then remembered instead. The slot is per thread because readRows() calls this
    // from parallel chunks.
    if (itemClass && type == *itemClass)
        return static_cast<const NVItem *>(object);
    const auto *item = dynamic_cast<const NVItem *>(object);
    if (item)
        itemClass = &type;
    return item;
}

std::shared_ptr<platform::Observable> NVSourceListItemsModel::objectAt(int row) const
{
    if (row < 0 || row >= m_objects.size())
        return nullptr;
    return m_objects.at(row);
}

int NVSourceListItemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_objects.size());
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
    // The cheap item test comes first and the note cast runs only for the rest. An element that is
    // neither has no title, and one that is not an item answers false for the hidden role.
    const auto *item = itemOf(object.get());
    const auto *note = item ? nullptr : dynamic_cast<const NVNote *>(object.get());
    switch (role) {
    case Qt::DisplayRole:
        return item ? item->title() : note ? note->title() : QVariant();
    case ObjectRole:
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
