#include "NVContentArrayController.h"

#include "NVParallelRows.h"

#include "notes/NVNote.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/WorkerPool.h"
#include "vault/items/NVItem.h"

#include <QPointer>
#include <QTextDocument>

#include <algorithm>
#include <limits>
#include <mutex>
#include <numeric>
#include <string_view>

namespace {

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

enum class AsciiMatch { Found, Absent, Undecided };

// Looks for a folded ASCII needle among the ASCII characters of a path in one pass, comparing them as the fold
// would (only A-Z change). A match found there is one in the folded path too, as folding leaves ASCII characters
// ASCII and drops only marks; a path with other characters and no such match is undecided, as they may fold into
// ASCII letters ("ﬁ" into "fi", the Kelvin sign into "k").
AsciiMatch asciiContains(QStringView haystack, QStringView foldedNeedle)
{
    const char16_t *text = haystack.utf16();
    const char16_t *needle = foldedNeedle.utf16();
    const qsizetype length = haystack.size();
    const qsizetype needleLength = foldedNeedle.size();
    bool ascii = true;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c >= 0x80) {
            ascii = false;
            continue;
        }
        if (asciiLower(c) != needle[0] || length - i < needleLength)
            continue;
        qsizetype j = 1;
        while (j < needleLength && text[i + j] < 0x80 && asciiLower(text[i + j]) == needle[j])
            ++j;
        if (j == needleLength)
            return AsciiMatch::Found;
    }
    return ascii ? AsciiMatch::Absent : AsciiMatch::Undecided;
}

qint64 dateNumber(const QDateTime &date)
{
    return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// How many rows ahead of the one read its object is fetched into the cache: the objects of a long list lie apart
// in memory, and reading their keys one after another would otherwise wait for each in turn (every getter takes
// the object's lock, which lets no later read start before it). The values read lie in the object's first lines.
constexpr int kFetchAhead = 8;
constexpr int kFetchedBytes = 256;

// How long a list is left alone after it was shown or read again before its paths are read ahead for the search: the
// read waits on every item's memory, which the first paint and the unlock's own work need more.
constexpr int kSearchTextsDelayMsecs = 1000;

void fetchAhead(const void *object)
{
    const char *bytes = static_cast<const char *>(object);
    if (!bytes)
        return;
    for (int offset = 0; offset < kFetchedBytes; offset += 64)
        __builtin_prefetch(bytes + offset);
}

// Sorts rows (in ascending order) by `less`, a total order (equal keys ordered by row), when they fall into few runs
// already in that order or its opposite: a list often comes nearly in the order of its key or against it (items
// listed about as they were added, sorted by the date added). `same` tells rows of equal keys. The runs are found
// and merged, a few passes over the rows instead of a sort. A run against the order may hold equal keys (items added
// within one clock tick): it is turned, and each group of equal keys in it turned back to the rows' order. Answers
// false, the rows untouched but for the runs found turned, when there are many runs.
template <typename Less, typename Same>
bool sortRunsOf(std::vector<int> &rows, std::vector<int> &merged, Less less, Same same)
{
    const size_t count = rows.size();
    const size_t manyRuns = count / 64 + 2;
    std::vector<size_t> bounds { 0 };
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        // A run against the order may begin with equal keys.
        size_t firstUnequal = first + 1;
        while (firstUnequal < count && same(rows[firstUnequal], rows[firstUnequal - 1]))
            ++firstUnequal;
        if (firstUnequal < count && less(rows[firstUnequal], rows[firstUnequal - 1])) {
            end = firstUnequal + 1;
            while (end < count && (less(rows[end], rows[end - 1]) || same(rows[end], rows[end - 1])))
                ++end;
            std::reverse(rows.begin() + qsizetype(first), rows.begin() + qsizetype(end));
            for (size_t group = first; group < end;) {
                size_t groupEnd = group + 1;
                while (groupEnd < end && same(rows[groupEnd], rows[group]))
                    ++groupEnd;
                std::reverse(rows.begin() + qsizetype(group), rows.begin() + qsizetype(groupEnd));
                group = groupEnd;
            }
        } else {
            while (end < count && !less(rows[end], rows[end - 1]))
                ++end;
        }
        bounds.push_back(end);
        if (bounds.size() > manyRuns)
            return false;
        first = end;
    }
    if (bounds.size() > 2)
        merged.resize(count);
    while (bounds.size() > 2) {
        std::vector<size_t> next { 0 };
        for (size_t run = 0; run + 1 < bounds.size(); run += 2) {
            const auto begin = rows.begin() + qsizetype(bounds[run]);
            const auto middle = rows.begin() + qsizetype(bounds[run + 1]);
            const auto end = run + 2 < bounds.size() ? rows.begin() + qsizetype(bounds[run + 2]) : middle;
            // Runs of a near-sorted list overlap in few rows: the rows of either run beyond the other's reach are
            // copied, and only those between merged.
            const auto out = merged.begin() + qsizetype(bounds[run]);
            if (middle == end) {
                std::copy(begin, middle, out);
            } else {
                const auto leftEnd = std::upper_bound(begin, middle, *middle, less);
                const auto rightEnd = std::lower_bound(middle, end, *(middle - 1), less);
                const auto merging = std::copy(begin, leftEnd, out);
                const auto after = std::merge(leftEnd, middle, middle, rightEnd, merging, less);
                std::copy(rightEnd, end, after);
            }
            next.push_back(size_t(end - rows.begin()));
        }
        rows.swap(merged);
        bounds = std::move(next);
    }
    return true;
}

} // namespace

NVContentArrayController::NVContentArrayController(NVSourceListItemsModel *source, QObject *parent)
    : QAbstractProxyModel(parent)
    , m_source(source)
{
    source->setParent(this);
    QAbstractProxyModel::setSourceModel(source);
    connect(source, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { sourceRowsInserted(first, last); });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) { sourceRowsAboutToBeRemoved(first, last); });
    connect(source, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { sourceRowsRemoved(first, last); });
    connect(source, &QAbstractItemModel::dataChanged, this, &NVContentArrayController::sourceDataChanged);
    // The items model announces no layout changes or moves of its own; any that came would be taken as a reset.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { sourceReset(); });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] { sourceReset(); });
    connect(source, &QAbstractItemModel::rowsMoved, this, [this] { sourceReset(); });
    m_proxyToSource = arrangedRows();
    m_searchTextsTimer.setSingleShot(true);
    m_searchTextsTimer.setInterval(kSearchTextsDelayMsecs);
    connect(&m_searchTextsTimer, &QTimer::timeout, this, &NVContentArrayController::readSearchTexts);
    if (m_source->holdsItemsOnly()) {
        observeKeys();
        m_searchTextsTimer.start();
    }
}

NVContentArrayController::~NVContentArrayController() = default;

// ---- the proxy's rows ----

QModelIndex NVContentArrayController::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || size_t(row) >= m_proxyToSource.size() || column != 0)
        return {};
    return createIndex(row, column);
}

QModelIndex NVContentArrayController::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex NVContentArrayController::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int NVContentArrayController::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_proxyToSource.size());
}

int NVContentArrayController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

bool NVContentArrayController::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_proxyToSource.empty();
}

QModelIndex NVContentArrayController::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this || size_t(proxyIndex.row()) >= m_proxyToSource.size())
        return {};
    return m_source->index(m_proxyToSource[size_t(proxyIndex.row())], proxyIndex.column());
}

QModelIndex NVContentArrayController::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != m_source)
        return {};
    sourceToProxyNeeded();
    const size_t sourceRow = size_t(sourceIndex.row());
    if (sourceRow >= m_sourceToProxy.size() || m_sourceToProxy[sourceRow] < 0)
        return {};
    return index(m_sourceToProxy[sourceRow], sourceIndex.column());
}

void NVContentArrayController::sourceToProxyNeeded() const
{
    if (m_sourceToProxyValid)
        return;
    m_sourceToProxy.assign(size_t(m_source->rowCount()), -1);
    for (size_t row = 0; row < m_proxyToSource.size(); ++row) {
        const size_t sourceRow = size_t(m_proxyToSource[row]);
        if (sourceRow < m_sourceToProxy.size())
            m_sourceToProxy[sourceRow] = int(row);
    }
    m_sourceToProxyValid = true;
}

std::shared_ptr<platform::Observable> NVContentArrayController::objectAt(int row) const
{
    if (row < 0 || size_t(row) >= m_proxyToSource.size())
        return nullptr;
    return m_source->objectAt(m_proxyToSource[size_t(row)]);
}

int NVContentArrayController::rowOfObject(const platform::Observable *object) const
{
    if (!object)
        return -1;
    for (int row = 0; row < m_source->rowCount(); ++row) {
        if (m_source->rawObjectAt(row) == object)
            return mapFromSource(m_source->index(row, 0)).row();
    }
    return -1;
}

// ---- sorting and search ----

void NVContentArrayController::setSorting(const QString &key, bool ascending)
{
    Key wanted = Key::None;
    if (key == QLatin1String("title"))
        wanted = Key::Title;
    else if (key == QLatin1String("originPath"))
        wanted = Key::OriginPath;
    else if (key == QLatin1String("creationDate"))
        wanted = Key::CreationDate;
    else if (key == QLatin1String("lastUsedDate"))
        wanted = Key::LastUsedDate;
    else if (key == QLatin1String("size"))
        wanted = Key::Size;
    else if (key == QLatin1String("isHidden"))
        wanted = Key::IsHidden;
    const bool keyChanged = wanted != m_key;
    const bool changed = keyChanged || ascending != m_ascending;
    m_sortKey = key;
    m_key = wanted;
    m_ascending = ascending;
    observeKeys();
    if (keyChanged) {
        m_numbers = {};
        m_texts = {};
        readKeys(0, m_source->rowCount() - 1);
    }
    // The rows stay sorted while neither changes.
    if (changed)
        rearrange();
}

void NVContentArrayController::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    const QString folded = foldedForSearch(text);
    // Rows containing the new text contain the one they were shown for. (Only items follow every change of what is
    // searched, their paths; a note's text is read again.)
    const bool narrowing = m_source->holdsItemsOnly() && folded.contains(m_foldedFilter);
    m_foldedFilter = folded;
    m_asciiFilter = isAscii(folded) ? folded.toStdString() : std::string();
    observeKeys();
    // One re-arrangement of the whole list: far cheaper for a long list than a removal per run of rows.
    rearrange(narrowing);
}

void NVContentArrayController::observeKeys()
{
    QStringList keys;
    if (!m_sortKey.isEmpty())
        keys << m_sortKey;
    // The paths read ahead follow the items' paths.
    if ((!m_filterText.isEmpty() || m_source->holdsItemsOnly()) && !keys.contains(QStringLiteral("originPath")))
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
    if (isAscii(foldedNeedle)) {
        const AsciiMatch match = asciiContains(haystack, foldedNeedle);
        if (match != AsciiMatch::Undecided)
            return match == AsciiMatch::Found;
    }
    return foldedForSearch(haystack).contains(foldedNeedle);
}

bool NVContentArrayController::accepts(int sourceRow) const
{
    if (m_foldedFilter.isEmpty())
        return true;
    const platform::Observable *object = m_source->rawObjectAt(sourceRow);
    if (const auto *item = NVSourceListItemsModel::itemOf(object))
        return containsFolded(item->originPath(), m_foldedFilter);
    if (const auto *note = dynamic_cast<const NVNote *>(object)) {
        if (containsFolded(note->title(), m_foldedFilter))
            return true;
        const auto content = note->content();
        return content && containsFolded(content->toPlainText(), m_foldedFilter);
    }
    return false;
}

bool NVContentArrayController::acceptsByText(int sourceRow) const
{
    const SearchTexts::Row &row = m_searchTexts->rows[size_t(sourceRow)];
    const std::string_view text(m_searchTexts->characters.data() + row.offset, row.length);
    if (text.find(m_asciiFilter) != std::string_view::npos)
        return true;
    // Other characters may fold into ASCII letters: the path is folded whole.
    if (row.kind != SearchTexts::Kind::Mixed)
        return false;
    const NVItem *item = NVSourceListItemsModel::itemOf(m_source->rawObjectAt(sourceRow));
    return item && containsFolded(item->originPath(), m_foldedFilter);
}

void NVContentArrayController::SearchTexts::append(const platform::Observable *object)
{
    Row row;
    row.offset = quint32(characters.size());
    if (const NVItem *item = NVSourceListItemsModel::itemOf(object)) {
        const QString path = item->originPath();
        row.kind = Kind::Ascii;
        for (const QChar c : path) {
            if (c.unicode() >= 0x80) {
                row.kind = Kind::Mixed;
                characters.push_back(char(0x80));
            } else {
                characters.push_back(char(asciiLower(c.unicode())));
            }
        }
        row.length = quint32(path.size());
    }
    rows.push_back(row);
}

void NVContentArrayController::readSearchTexts()
{
    if (m_searchTexts || m_readingSearchTexts || !m_source->holdsItemsOnly())
        return;
    m_readingSearchTexts = true;
    const quint64 read = ++m_searchTextsRead;
    QPointer<NVContentArrayController> guard(this);
    auto objects = std::make_shared<QList<std::shared_ptr<platform::Observable>>>(m_source->objects());
    const bool handed = platform::WorkerPool::run([guard, objects, read] {
        auto texts = std::make_shared<SearchTexts>();
        texts->rows.reserve(size_t(objects->size()));
        texts->characters.reserve(size_t(objects->size()) * 64);
        for (qsizetype i = 0; i < objects->size(); ++i) {
            // Two steps ahead: the object (its lock and the path's address), then the path's characters.
            if (i + 2 * kFetchAhead < objects->size())
                fetchAhead(objects->at(i + 2 * kFetchAhead).get());
            if (i + kFetchAhead < objects->size()) {
                if (const NVItem *ahead = NVSourceListItemsModel::itemOf(objects->at(i + kFetchAhead).get()))
                    ahead->prefetchOriginPath();
            }
            texts->append(objects->at(i).get());
        }
        texts->characters.shrink_to_fit();
        // The list goes back with the texts: the last share of an item is let go on the main thread.
        platform::runOnMainQueueAsync([guard, objects, texts, read] {
            if (!guard || read != guard->m_searchTextsRead)
                return;
            guard->m_readingSearchTexts = false;
            if (texts->rows.size() != size_t(guard->m_source->rowCount()))
                return guard->searchTextsOutOfStep();
            guard->m_searchTexts = std::make_unique<SearchTexts>(std::move(*texts));
        });
    });
    // A pool shut down at quit reads nothing more.
    if (!handed)
        m_readingSearchTexts = false;
}

void NVContentArrayController::searchTextsOutOfStep()
{
    m_searchTexts.reset();
    // A read under way is dropped when it arrives.
    ++m_searchTextsRead;
    m_readingSearchTexts = false;
    if (m_source->holdsItemsOnly())
        m_searchTextsTimer.start();
}

void NVContentArrayController::rereadSearchTexts(int first, int last)
{
    SearchTexts &texts = *m_searchTexts;
    for (int row = first; row <= last; ++row) {
        texts.unused += texts.rows[size_t(row)].length;
        // Appended behind the rows, then put in place (the append may move the rows).
        texts.append(m_source->rawObjectAt(row));
        texts.rows[size_t(row)] = texts.rows.back();
        texts.rows.pop_back();
    }
    // A block mostly of characters no longer used is read again.
    if (texts.unused > texts.characters.size() / 2 + 4096)
        searchTextsOutOfStep();
}

void NVContentArrayController::readKeys(int first, int last)
{
    const bool text = m_key == Key::Title || m_key == Key::OriginPath;
    const size_t count = size_t(std::max(m_source->rowCount(), 0));
    if (m_key == Key::None) {
        m_numbers = {};
        m_texts = {};
        return;
    }
    if (text)
        m_texts.resize(count);
    else
        m_numbers.resize(count);
    if (last < first)
        return;
    // Each row's key is its own element of the vectors: chunks of rows are read at once. A list of items alone is
    // checked for other elements here, in the same look at each element.
    std::mutex mutex;
    std::vector<int> others;
    forRowsInParallel(last - first + 1, [this, first, &mutex, &others](int from, int to) {
        const std::vector<int> found = readKeyRange(first + from, first + to);
        if (found.empty())
            return;
        const std::lock_guard lock(mutex);
        others.insert(others.end(), found.begin(), found.end());
    });
    if (!others.empty())
        m_source->observeNonItemsAt(others);
}

std::vector<int> NVContentArrayController::readKeyRange(int first, int last)
{
    const bool text = m_key == Key::Title || m_key == Key::OriginPath;
    const bool itemsOnly = m_source->holdsItemsOnly();
    std::vector<int> others;
    for (int row = first; row <= last; ++row) {
        if (row + kFetchAhead <= last)
            fetchAhead(m_source->rawObjectAt(row + kFetchAhead));
        const platform::Observable *object = m_source->rawObjectAt(row);
        const auto *item = NVSourceListItemsModel::itemOf(object);
        const auto *note = item || !object ? nullptr : dynamic_cast<const NVNote *>(object);
        if (itemsOnly && !item && object)
            others.push_back(row);
        if (text) {
            QString &key = m_texts[size_t(row)];
            if (m_key == Key::Title)
                key = item ? item->title().toCaseFolded() : note ? note->title().toCaseFolded() : QString();
            else
                key = item ? item->originPath().toCaseFolded() : QString();
            continue;
        }
        qint64 &key = m_numbers[size_t(row)];
        key = 0;
        if (!item && !note)
            continue;
        switch (m_key) {
        case Key::CreationDate:
            key = dateNumber(item ? item->creationDate() : note->creationDate());
            break;
        case Key::LastUsedDate:
            key = dateNumber(item ? item->lastUsedDate() : note->lastUsedDate());
            break;
        case Key::Size:
            key = item ? qint64(std::min<quint64>(item->size(), quint64(std::numeric_limits<qint64>::max()))) : 0;
            break;
        case Key::IsHidden:
            key = (item ? item->isHidden() : note->isHidden()) ? 1 : 0;
            break;
        default:
            break;
        }
    }
    return others;
}

bool NVContentArrayController::before(int a, int b) const
{
    switch (m_key) {
    case Key::None:
        break;
    case Key::Title:
    case Key::OriginPath: {
        const int order = QString::compare(m_texts[size_t(a)], m_texts[size_t(b)], Qt::CaseSensitive);
        if (order != 0)
            return m_ascending ? order < 0 : order > 0;
        break;
    }
    default: {
        const qint64 left = m_numbers[size_t(a)];
        const qint64 right = m_numbers[size_t(b)];
        if (left != right)
            return m_ascending ? left < right : left > right;
        break;
    }
    }
    // Equal keys keep the list's order.
    return a < b;
}

int NVContentArrayController::placeOf(int sourceRow) const
{
    const auto at = std::lower_bound(m_proxyToSource.begin(), m_proxyToSource.end(), sourceRow,
        [this](int arranged, int row) { return before(arranged, row); });
    return int(at - m_proxyToSource.begin());
}

std::vector<int> NVContentArrayController::acceptedRows(const std::vector<int> *candidates) const
{
    const int count = candidates ? int(candidates->size()) : std::max(m_source->rowCount(), 0);
    const auto rowAt = [candidates](int at) { return candidates ? (*candidates)[size_t(at)] : at; };
    std::vector<int> rows;
    if (m_foldedFilter.isEmpty()) {
        if (candidates)
            return *candidates;
        rows.resize(size_t(count));
        std::iota(rows.begin(), rows.end(), 0);
        return rows;
    }
    // A search reads the path of every item of the list, objects that lie apart in memory: a long list of items is
    // read in parallel chunks, each object fetched ahead, or its paths read ahead are. Other elements (notes) are
    // judged on this thread.
    if (!m_source->holdsItemsOnly()) {
        for (int at = 0; at < count; ++at) {
            if (accepts(rowAt(at)))
                rows.push_back(rowAt(at));
        }
        return rows;
    }
    const bool byText = m_searchTexts && !m_asciiFilter.empty();
    // Positions among the rows looked at, ascending within each chunk.
    std::mutex mutex;
    std::vector<std::pair<int, std::vector<int>>> chunks;
    std::vector<int> others;
    forRowsInParallel(count, [this, &rowAt, byText, &mutex, &chunks, &others](int first, int last) {
        std::vector<int> found;
        std::vector<int> notItems;
        for (int at = first; at <= last; ++at) {
            const int row = rowAt(at);
            if (byText) {
                if (m_searchTexts->rows[size_t(row)].kind == SearchTexts::Kind::NotItem)
                    notItems.push_back(at);
                else if (acceptsByText(row))
                    found.push_back(at);
                continue;
            }
            if (at + kFetchAhead <= last)
                fetchAhead(m_source->rawObjectAt(rowAt(at + kFetchAhead)));
            const auto *item = NVSourceListItemsModel::itemOf(m_source->rawObjectAt(row));
            if (!item)
                notItems.push_back(at);
            else if (containsFolded(item->originPath(), m_foldedFilter))
                found.push_back(at);
        }
        const std::lock_guard lock(mutex);
        chunks.emplace_back(first, std::move(found));
        others.insert(others.end(), notItems.begin(), notItems.end());
    });
    std::sort(chunks.begin(), chunks.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<int> positions;
    for (const auto &chunk : chunks)
        positions.insert(positions.end(), chunk.second.begin(), chunk.second.end());
    if (!others.empty()) {
        std::sort(others.begin(), others.end());
        const size_t itemsFound = positions.size();
        for (const int at : others) {
            if (accepts(rowAt(at)))
                positions.push_back(at);
        }
        std::inplace_merge(positions.begin(), positions.begin() + qsizetype(itemsFound), positions.end());
    }
    rows.reserve(positions.size());
    for (const int at : positions)
        rows.push_back(rowAt(at));
    return rows;
}

std::vector<int> NVContentArrayController::arrangedRows(std::vector<int> scratch) const
{
    std::vector<int> rows = acceptedRows();
    if (m_key == Key::None)
        return rows;
    if (m_key == Key::Title || m_key == Key::OriginPath) {
        const auto less = [this](int a, int b) { return before(a, b); };
        const QString *texts = m_texts.data();
        const auto same = [texts](int a, int b) { return texts[a] == texts[b]; };
        if (!sortRunsOf(rows, scratch, less, same))
            std::sort(rows.begin(), rows.end(), less);
        return rows;
    }
    // The same order as before(), compared here without a look at the key's kind.
    const qint64 *numbers = m_numbers.data();
    const bool ascending = m_ascending;
    const auto numberLess = [numbers, ascending](int a, int b) {
        const qint64 left = numbers[a];
        const qint64 right = numbers[b];
        if (left != right)
            return ascending ? left < right : left > right;
        return a < b;
    };
    const auto sameNumber = [numbers](int a, int b) { return numbers[a] == numbers[b]; };
    if (sortRunsOf(rows, scratch, numberLess, sameNumber))
        return rows;
    // Numbers are sorted beside their rows, so that no comparison looks elsewhere; descending order is the ascending
    // order of the complements, with equal keys still in the list's order.
    std::vector<std::pair<qint64, int>> keyed;
    keyed.reserve(rows.size());
    for (const int row : rows) {
        const qint64 key = m_numbers[size_t(row)];
        keyed.emplace_back(m_ascending ? key : ~key, row);
    }
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i)
        rows[i] = keyed[i].second;
    return rows;
}

void NVContentArrayController::rearrange(bool narrowing)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::vector<int> sourceRows;
    sourceRows.reserve(size_t(persistent.size()));
    for (const QModelIndex &index : persistent) {
        const size_t row = size_t(index.row());
        sourceRows.push_back(index.isValid() && row < m_proxyToSource.size() ? m_proxyToSource[row] : -1);
    }
    // The rows shown are in order already: those kept stay so. Else the arrangement replaced lends its memory to
    // the sort.
    if (narrowing)
        m_proxyToSource = acceptedRows(&m_proxyToSource);
    else
        m_proxyToSource = arrangedRows(std::move(m_proxyToSource));
    m_sourceToProxyValid = false;
    if (!persistent.isEmpty())
        sourceToProxyNeeded();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (qsizetype i = 0; i < persistent.size(); ++i) {
        const int sourceRow = sourceRows[size_t(i)];
        moved << (sourceRow < 0 ? QModelIndex() : index(m_sourceToProxy[size_t(sourceRow)], persistent[i].column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- following the source ----

void NVContentArrayController::insertArranged(std::vector<int> rows)
{
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end(), [this](int a, int b) { return before(a, b); });
    // The places among the rows arranged so far; rows of one place go in as one run, and runs in ascending order
    // land where their final places are.
    std::vector<int> places;
    places.reserve(rows.size());
    for (const int row : rows)
        places.push_back(placeOf(row));
    size_t first = 0;
    int inserted = 0;
    while (first < rows.size()) {
        size_t last = first;
        while (last + 1 < rows.size() && places[last + 1] == places[first])
            ++last;
        const int at = places[first] + inserted;
        beginInsertRows(QModelIndex(), at, at + int(last - first));
        m_proxyToSource.insert(
            m_proxyToSource.begin() + at, rows.begin() + qsizetype(first), rows.begin() + qsizetype(last) + 1);
        m_sourceToProxyValid = false;
        endInsertRows();
        inserted += int(last - first + 1);
        first = last + 1;
    }
}

void NVContentArrayController::removeArranged(std::vector<int> proxyRows)
{
    std::sort(proxyRows.begin(), proxyRows.end(), std::greater<>());
    size_t first = 0;
    while (first < proxyRows.size()) {
        size_t last = first;
        while (last + 1 < proxyRows.size() && proxyRows[last + 1] == proxyRows[last] - 1)
            ++last;
        const int low = proxyRows[last];
        const int high = proxyRows[first];
        beginRemoveRows(QModelIndex(), low, high);
        m_proxyToSource.erase(m_proxyToSource.begin() + low, m_proxyToSource.begin() + high + 1);
        m_sourceToProxyValid = false;
        endRemoveRows();
        first = last + 1;
    }
}

void NVContentArrayController::sourceRowsInserted(int first, int last)
{
    const int count = last - first + 1;
    for (int &row : m_proxyToSource) {
        if (row >= first)
            row += count;
    }
    m_sourceToProxyValid = false;
    if (m_key == Key::Title || m_key == Key::OriginPath)
        m_texts.insert(m_texts.begin() + first, size_t(count), QString());
    else if (m_key != Key::None)
        m_numbers.insert(m_numbers.begin() + first, size_t(count), 0);
    readKeys(first, last);
    if (m_searchTexts && m_searchTexts->rows.size() + size_t(count) == size_t(m_source->rowCount())) {
        SearchTexts &texts = *m_searchTexts;
        const size_t before = texts.rows.size();
        for (int row = first; row <= last; ++row)
            texts.append(m_source->rawObjectAt(row));
        std::rotate(texts.rows.begin() + first, texts.rows.begin() + qsizetype(before), texts.rows.end());
    } else if (m_searchTexts || m_readingSearchTexts) {
        searchTextsOutOfStep();
    }
    std::vector<int> rows;
    for (int row = first; row <= last; ++row) {
        if (accepts(row))
            rows.push_back(row);
    }
    insertArranged(std::move(rows));
}

void NVContentArrayController::sourceRowsAboutToBeRemoved(int first, int last)
{
    sourceToProxyNeeded();
    std::vector<int> proxyRows;
    for (int row = first; row <= last && size_t(row) < m_sourceToProxy.size(); ++row) {
        if (m_sourceToProxy[size_t(row)] >= 0)
            proxyRows.push_back(m_sourceToProxy[size_t(row)]);
    }
    removeArranged(std::move(proxyRows));
}

void NVContentArrayController::sourceRowsRemoved(int first, int last)
{
    const int count = last - first + 1;
    for (int &row : m_proxyToSource) {
        if (row > last)
            row -= count;
    }
    m_sourceToProxyValid = false;
    const auto erase = [first, last](auto &keys) {
        if (size_t(last) < keys.size())
            keys.erase(keys.begin() + first, keys.begin() + last + 1);
    };
    erase(m_texts);
    erase(m_numbers);
    if (m_searchTexts && size_t(last) < m_searchTexts->rows.size()) {
        auto &rows = m_searchTexts->rows;
        for (int row = first; row <= last; ++row)
            m_searchTexts->unused += rows[size_t(row)].length;
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
    } else if (m_searchTexts || m_readingSearchTexts) {
        searchTextsOutOfStep();
    }
}

void NVContentArrayController::sourceDataChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const int first = topLeft.row();
    const int last = std::min(bottomRight.row(), m_source->rowCount() - 1);
    if (last < first)
        return;
    if (roles.isEmpty() || roles.contains(NVSourceListItemsModel::SortKeyRole)) {
        readKeys(first, last);
        if (m_searchTexts)
            rereadSearchTexts(first, last);
        else if (m_readingSearchTexts)
            searchTextsOutOfStep();
        sourceToProxyNeeded();
        std::vector<int> gone;
        std::vector<int> come;
        for (int row = first; row <= last; ++row) {
            const int shownAt = m_sourceToProxy[size_t(row)];
            const bool accepted = accepts(row);
            if (shownAt >= 0 && !accepted)
                gone.push_back(shownAt);
            else if (shownAt < 0 && accepted)
                come.push_back(row);
        }
        removeArranged(std::move(gone));
        sourceToProxyNeeded();
        // Shown rows out of place leave the arrangement and go in again at their places, as one layout change.
        std::vector<int> moved;
        for (int row = first; row <= last; ++row) {
            const int at = m_sourceToProxy[size_t(row)];
            if (at < 0 || m_key == Key::None)
                continue;
            const size_t place = size_t(at);
            if (first != last || (place > 0 && before(row, m_proxyToSource[place - 1]))
                || (place + 1 < m_proxyToSource.size() && before(m_proxyToSource[place + 1], row)))
                moved.push_back(row);
        }
        if (!moved.empty()) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            const QModelIndexList persistent = persistentIndexList();
            std::vector<int> sourceRows;
            for (const QModelIndex &index : persistent)
                sourceRows.push_back(m_proxyToSource[size_t(index.row())]);
            std::erase_if(m_proxyToSource, [&](int row) { return row >= first && row <= last; });
            // Every changed row shown goes in again, moved or not.
            std::vector<int> shown;
            for (int row = first; row <= last; ++row) {
                if (m_sourceToProxy[size_t(row)] >= 0)
                    shown.push_back(row);
            }
            std::sort(shown.begin(), shown.end(), [this](int a, int b) { return before(a, b); });
            for (const int row : shown)
                m_proxyToSource.insert(m_proxyToSource.begin() + placeOf(row), row);
            m_sourceToProxyValid = false;
            sourceToProxyNeeded();
            QModelIndexList now;
            for (qsizetype i = 0; i < persistent.size(); ++i)
                now << index(m_sourceToProxy[size_t(sourceRows[size_t(i)])], persistent[i].column());
            changePersistentIndexList(persistent, now);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
        insertArranged(std::move(come));
    }
    sourceToProxyNeeded();
    for (int row = first; row <= last; ++row) {
        const int at = m_sourceToProxy[size_t(row)];
        if (at >= 0)
            emit dataChanged(index(at), index(at), roles);
    }
}

void NVContentArrayController::sourceReset()
{
    searchTextsOutOfStep();
    readKeys(0, m_source->rowCount() - 1);
    m_proxyToSource = arrangedRows();
    m_sourceToProxyValid = false;
    endResetModel();
}
