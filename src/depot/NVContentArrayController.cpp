#include "NVContentArrayController.h"

#include "notes/NVNote.h"
#include "vault/NVItem.h"

#include <QTextDocument>

namespace {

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
    source->setParent(this);
    // Connected before the proxy's own handlers, which compare rows: the key cache is in step when they run.
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        if (m_keyValid.empty())
            return;
        const size_t count = size_t(last - first + 1);
        m_keyValid.insert(m_keyValid.begin() + first, count, false);
        m_numbers.insert(m_numbers.begin() + first, count, 0);
        if (m_textKey)
            m_texts.insert(m_texts.begin() + first, count, QString());
        m_keysRead = false;
    });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        if (m_keyValid.empty())
            return;
        m_keyValid.erase(m_keyValid.begin() + first, m_keyValid.begin() + last + 1);
        m_numbers.erase(m_numbers.begin() + first, m_numbers.begin() + last + 1);
        if (m_textKey)
            m_texts.erase(m_texts.begin() + first, m_texts.begin() + last + 1);
    });
    connect(source, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row() && size_t(row) < m_keyValid.size(); ++row) {
                m_keyValid[size_t(row)] = false;
                m_keysRead = false;
            }
        });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { dropKeys(); });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] { dropKeys(); });
    setSortRole(NVSourceListItemsModel::SortKeyRole);
    setFilterRole(NVSourceListItemsModel::SortKeyRole);
    setDynamicSortFilter(true);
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
    if (keyChanged)
        dropKeys();
    m_textKey = isTextKey(key);
    observeKeys();
    if (key.isEmpty()) {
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

bool NVContentArrayController::containsFolded(const QString &haystack, const QString &foldedNeedle)
{
    if (foldedNeedle.isEmpty())
        return true;
    if (isAscii(haystack))
        return haystack.contains(foldedNeedle, Qt::CaseInsensitive);
    return foldedForSearch(haystack).contains(foldedNeedle);
}

bool NVContentArrayController::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_foldedFilter.isEmpty())
        return true;
    const auto object = m_source->objectAt(sourceRow);
    if (const auto *item = NVSourceListItemsModel::itemOf(object.get()))
        return containsFolded(item->originPath(), m_foldedFilter);
    if (const auto *note = dynamic_cast<const NVNote *>(object.get())) {
        if (containsFolded(note->title(), m_foldedFilter))
            return true;
        const auto content = note->content();
        return content && containsFolded(content->toPlainText(), m_foldedFilter);
    }
    return false;
}

void NVContentArrayController::dropKeys()
{
    m_numbers = {};
    m_texts = {};
    m_keyValid = {};
    m_keysRead = false;
}

void NVContentArrayController::readKey(size_t sourceRow) const
{
    m_keyValid[sourceRow] = true;
    m_numbers[sourceRow] = 0;
    if (m_textKey)
        m_texts[sourceRow] = QString();
    const platform::Observable *object = m_source->rawObjectAt(int(sourceRow));
    const auto *item = NVSourceListItemsModel::itemOf(object);
    const auto *note = item ? nullptr : dynamic_cast<const NVNote *>(object);
    if (!item && !note)
        return;
    const auto dateNumber = [](const QDateTime &date) {
        return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    qint64 &number = m_numbers[sourceRow];
    if (m_sortKey == QLatin1String("title"))
        m_texts[sourceRow] = (item ? item->title() : note->title()).toCaseFolded();
    else if (m_sortKey == QLatin1String("originPath"))
        m_texts[sourceRow] = item ? item->originPath().toCaseFolded() : QString();
    else if (m_sortKey == QLatin1String("creationDate"))
        number = dateNumber(item ? item->creationDate() : note->creationDate());
    else if (m_sortKey == QLatin1String("lastUsedDate"))
        number = dateNumber(item ? item->lastUsedDate() : note->lastUsedDate());
    else if (m_sortKey == QLatin1String("size"))
        number = item ? qint64(std::min<quint64>(item->size(), quint64(std::numeric_limits<qint64>::max()))) : 0;
    else if (m_sortKey == QLatin1String("isHidden"))
        number = (item ? item->isHidden() : note->isHidden()) ? 1 : 0;
}

void NVContentArrayController::readKeys() const
{
    const size_t count = size_t(m_source->rowCount());
    if (m_keyValid.size() != count) {
        m_keyValid.assign(count, false);
        m_numbers.assign(count, 0);
        m_texts.clear();
        if (m_textKey)
            m_texts.resize(count);
    }
    for (size_t row = 0; row < count; ++row) {
        if (!m_keyValid[row])
            readKey(row);
    }
    m_keysRead = true;
}

bool NVContentArrayController::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!m_keysRead)
        readKeys();
    const size_t a = size_t(left.row());
    const size_t b = size_t(right.row());
    if (m_textKey)
        return m_texts[a] < m_texts[b];
    return m_numbers[a] < m_numbers[b];
}
