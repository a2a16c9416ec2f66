/*
 * Presents the items and notes of a source model sorted by one key and narrowed by a search text.
 * Sort keys sit in m_keys, one slot per source row, and are filled only when lessThan first needs
 * them; the source's signals shift, invalidate or drop those slots so that they stay matched to
 * the rows. Changing the sort key or the search text also tells the source which keys to observe,
 * then has the proxy arrange again.
 */
#include "NVContentArrayController.h"

#include "notes/NVNote.h"
#include "vault/NVItem.h"

#include <QTextDocument>

namespace {

// Must agree with keyOfObject: a key named here fills Key::text there, every other one
// Key::number, and lessThan compares only the field chosen here.
bool isTextKey(const QString &key)
{
    return key == QLatin1String("title") || key == QLatin1String("originPath");
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

NVContentArrayController::NVContentArrayController(NVSourceListItemsModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
{
    // The controller owns the source from here on and deletes it with itself.
    source->setParent(this);
    // Connected before the proxy's own handlers, which compare rows: the key cache is in step when they run.
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // An empty cache means not built yet and stays so. Otherwise rows 2 to 4 arriving put
        // three invalid keys at 2, and the old key 2 moves to 5.
        if (!m_keys.empty())
            m_keys.insert(m_keys.begin() + first, size_t(last - first + 1), Key());
    });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        if (!m_keys.empty())
            m_keys.erase(m_keys.begin() + first, m_keys.begin() + last + 1);
    });
    connect(source, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row() && size_t(row) < m_keys.size(); ++row)
                m_keys[size_t(row)].valid = false;
        });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { m_keys.clear(); });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] { m_keys.clear(); });
    setSortRole(NVSourceListItemsModel::SortKeyRole);
    setFilterRole(NVSourceListItemsModel::SortKeyRole);
    setDynamicSortFilter(true);
    // Comes last because this call connects the proxy's own handlers, and Qt runs slots in the
    // order of their connection.
    setSourceModel(source);
}

NVContentArrayController::~NVContentArrayController() = default;

QModelIndex NVContentArrayController::index(int row, int column, const QModelIndex &parent) const
{
    return QSortFilterProxyModel::index(row, column, parent);
}

std::shared_ptr<platform::Observable> NVContentArrayController::objectAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_source->objectAt(mapToSource(index(row, 0)).row());
}

// Walks the source rows, so the cost grows with the list. The answer is a proxy row; -1 stands for
// null, for an object not in the source and for one the filter hides.
int NVContentArrayController::rowOfObject(const platform::Observable *object) const
{
    if (!object)
        return -1;
    for (int row = 0; row < m_source->rowCount(); ++row) {
        if (m_source->objectAt(row).get() == object)
            return mapFromSource(m_source->index(row, 0)).row();
    }
    return -1;
}

void NVContentArrayController::setSorting(const QString &key, bool ascending)
{
    const bool keyChanged = key != m_sortKey;
    m_sortKey = key;
    m_ascending = ascending;
    m_textKey = isTextKey(key);
    // The cached values belong to the old key. A change of direction alone keeps them, since the
    // proxy turns the order round and lessThan stays ascending.
    if (keyChanged)
        m_keys.clear();
    observeKeys();
    if (key.isEmpty()) {
        // Column -1 puts the rows back in the source's order.
        sort(-1);
        return;
    }
    // A new key with the same order still arranges again.
    if (keyChanged && sortColumn() == 0)
        invalidate();
    sort(0, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void NVContentArrayController::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    m_foldedFilter = foldedForSearch(text);
    observeKeys();
    // One re-arrangement of the whole list: far cheaper for a long list than a removal per run of rows.
    invalidate();
}

void NVContentArrayController::observeKeys()
{
    QStringList keys;
    if (!m_sortKey.isEmpty())
        keys << m_sortKey;
    if (!m_filterText.isEmpty())
        keys << QStringLiteral("originPath");
    m_source->setObservedKeys(keys);
}

// Decomposes, drops the combining marks, then folds case: "Café" becomes "cafe" + U+0301 and ends
// as "cafe". ASCII text has nothing to decompose and takes the short way to the same result.
QString NVContentArrayController::foldedForSearch(const QString &text)
{
    if (isAscii(text))
        return text.toCaseFolded();
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        folded += c;
    }
    return folded.toCaseFolded();
}

// The needle must have gone through foldedForSearch already; only the haystack is folded here, and
// an ASCII one is searched without a copy.
bool NVContentArrayController::containsFolded(const QString &haystack, const QString &foldedNeedle)
{
    if (foldedNeedle.isEmpty())
        return true;
    if (isAscii(haystack))
        return haystack.contains(foldedNeedle, Qt::CaseInsensitive);
    return foldedForSearch(haystack).contains(foldedNeedle);
}

// Items match by originPath alone, notes by title or content. The title goes first because the
// content has to be turned into plain text for each test. With a filter set, a row of another type
// is left out.
bool NVContentArrayController::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_foldedFilter.isEmpty())
        return true;
    const auto object = m_source->objectAt(sourceRow);
    if (const auto *item = dynamic_cast<const NVItem *>(object.get()))
        return containsFolded(item->originPath(), m_foldedFilter);
    if (const auto *note = dynamic_cast<const NVNote *>(object.get())) {
        if (containsFolded(note->title(), m_foldedFilter))
            return true;
        const auto content = note->content();
        return content && containsFolded(content->toPlainText(), m_foldedFilter);
    }
    return false;
}

NVContentArrayController::Key NVContentArrayController::keyOfObject(const platform::Observable *object) const
{
    Key key;
    // Set before the early return, so an object that is neither item nor note is not looked up
    // again at each comparison.
    key.valid = true;
    const auto *item = dynamic_cast<const NVItem *>(object);
    const auto *note = item ? nullptr : dynamic_cast<const NVNote *>(object);
    if (!item && !note)
        return key;
    // A missing date becomes the smallest number and sorts before every real date when ascending.
    const auto dateNumber = [](const QDateTime &date) {
        return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    // Notes count as size 0 with an empty originPath. An item size beyond the qint64 range is
    // capped at its maximum, as a plain cast would turn it negative.
    if (m_sortKey == QLatin1String("title"))
        key.text = item ? item->title() : note->title();
    else if (m_sortKey == QLatin1String("originPath"))
        key.text = item ? item->originPath() : QString();
    else if (m_sortKey == QLatin1String("creationDate"))
        key.number = dateNumber(item ? item->creationDate() : note->creationDate());
    else if (m_sortKey == QLatin1String("lastUsedDate"))
        key.number = dateNumber(item ? item->lastUsedDate() : note->lastUsedDate());
    else if (m_sortKey == QLatin1String("size"))
        key.number = item ? qint64(std::min<quint64>(item->size(), quint64(std::numeric_limits<qint64>::max()))) : 0;
    else if (m_sortKey == QLatin1String("isHidden"))
        key.number = (item ? item->isHidden() : note->isHidden()) ? 1 : 0;
    return key;
}

// Needs m_keys sized to the source rows, which lessThan sees to. It fills a slot in place and
// never resizes, so the first reference lessThan takes survives the second call.
const NVContentArrayController::Key &NVContentArrayController::keyAt(int sourceRow) const
{
    Key &key = m_keys[size_t(sourceRow)];
    if (!key.valid)
        key = keyOfObject(m_source->objectAt(sourceRow).get());
    return key;
}

bool NVContentArrayController::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const size_t count = size_t(m_source->rowCount());
    // True at the first comparison after the cache was cleared; all slots then start invalid.
    if (m_keys.size() != count)
        m_keys.assign(count, Key());
    const Key &a = keyAt(left.row());
    const Key &b = keyAt(right.row());
    if (m_textKey)
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    return a.number < b.number;
}
