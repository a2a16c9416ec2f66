#include "NVSourceListItemsModel.h"

#include "NVSourceListRuns.h"
#include "foundation/ChangeNotices.h"
#include "foundation/DDLog.h"
#include "notes/NVNote.h"
#include "vault/NVItem.h"

#include <QThread>

#include <algorithm>
#include <typeinfo>

using platform::KeyValueChangeKind;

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
    m_itemChanges
        = NVItemChangeChannel::subscribe([this](const NVItem &item, const QString &key) { itemDidChange(item, key); });
    readRows();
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
    m_itemChanges.reset();
    m_listToken.reset();
    m_rows.clear();
}

void NVSourceListItemsModel::readRows()
{
    m_rows.clear();
    m_rowsByObject.clear();
    m_rowsByObject.shrink_to_fit();
    const auto listed = m_reader();
    m_rows.reserve(size_t(listed.size()));
    for (const auto &object : listed)
        m_rows.push_back(makeRow(object));
}

NVSourceListItemsModel::Row NVSourceListItemsModel::makeRow(std::shared_ptr<platform::Observable> object)
{
    Row row;
    row.object = std::move(object);
    if (!row.object || itemOf(row.object.get()))
        return row;
    row.tokens = std::make_unique<Tokens>();
    platform::Observable *element = row.object.get();
    const auto observe = [this, element](const QString &key, int role) {
        return element->addObserver(key, [this, element, role](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(this, [this, element, role] {
                elementDidChange(element, { role, SortKeyRole });
            });
        });
    };
    row.tokens->hiddenToken = observe(SELECTOR_KEY(NVItem, isHidden), IsHiddenRole);
    if (m_observesTitles)
        row.tokens->titleToken = observe(SELECTOR_KEY(NVItem, title), Qt::DisplayRole);
    observeKeys(row);
    return row;
}

void NVSourceListItemsModel::observeKeys(Row &row)
{
    if (!row.tokens)
        return;
    auto &keyTokens = row.tokens->keyTokens;
    keyTokens.clear();
    if (!row.object || m_observedKeys.isEmpty())
        return;
    const platform::Observable *element = row.object.get();
    keyTokens.reserve(size_t(m_observedKeys.size()));
    for (const QString &key : std::as_const(m_observedKeys)) {
        keyTokens.push_back(row.object->addObserver(key, [this, element](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onModelThread(this, [this, element] { elementDidChange(element, { SortKeyRole }); });
        }));
    }
}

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
        for (const IndexRun &run : ascendingRuns(indexes)) {
            beginInsertRows(QModelIndex(), run.first, run.last);
            m_rowsByObject.clear();
            for (int i = run.first; i <= run.last; ++i)
                m_rows.insert(m_rows.begin() + i, makeRow(current.at(i)));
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
    for (const IndexRun &run : descendingRuns(indexes)) {
        beginRemoveRows(QModelIndex(), run.first, run.last);
        m_rowsByObject.clear();
        m_rows.erase(m_rows.begin() + run.first, m_rows.begin() + run.last + 1);
        endRemoveRows();
    }
}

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
    if (m_rowsByObject.empty() && !m_rows.empty()) {
        m_rowsByObject.reserve(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_rowsByObject.emplace_back(m_rows[i].object.get(), int(i));
        std::sort(m_rowsByObject.begin(), m_rowsByObject.end());
    }
    const auto first = std::lower_bound(m_rowsByObject.begin(), m_rowsByObject.end(), std::pair(object, -1));
    // Rows found first: a slot of dataChanged may change the rows (and drop the table).
    QList<int> rows;
    for (auto it = first; it != m_rowsByObject.end() && it->first == object; ++it)
        rows << it->second;
    for (const int row : std::as_const(rows)) {
        if (row >= int(m_rows.size()) || m_rows[size_t(row)].object.get() != object)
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
    if (itemClass && type == *itemClass)
        return static_cast<const NVItem *>(object);
    const auto *item = dynamic_cast<const NVItem *>(object);
    if (item)
        itemClass = &type;
    return item;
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
