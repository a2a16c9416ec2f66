#pragma once

#include "depot/sourcelist/NVSourceListItemsModel.h"

#include <QAbstractProxyModel>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Observable;
}

// The arranged rows of the depot window's item table or notes list: the rows of an NVSourceListItemsModel (which
// it owns) sorted by one key of the listed objects and kept to those that match the search text. Every mapping
// between a table row and an object goes through objectAt() and rowOfObject(), in arranged rows.
//
// Sort keys: "title", "originPath" (compared without regard to case), "creationDate", "lastUsedDate", "size",
// "isHidden"; an empty key keeps the list's own order. Equal keys keep the list's order, in either direction. The
// source announces changes of the sort key (and of "originPath" while a search runs), so a changed row moves to its
// place.
//
// The search text is data, never syntax: a row matches when its text contains the search text, ignoring case and
// diacritics; for items the text is the origin path, for notes the title or the plain text.
//
// The arrangement is a plain vector of source rows, sorted by keys read once per row into a vector beside it (one
// pass over the listed objects, never a comparison that reads an object). Source insertions, removals and changes
// are followed row by row; a new sort or search text rearranges the whole list as one layout change, with the
// persistent indexes (selection, cell widgets) kept on their rows. A search text that extends the previous one
// keeps the rows shown in their order, without a sort.
//
// A list of items has its origin paths read ahead for the search, once it has been shown for a second (on a pool
// thread, from a shared copy of the list), into one block beside the rows, and kept in step with the rows and the
// items' paths from then on: a search with an ASCII text then reads that block instead of every item's memory.
// An allocator whose vectors leave numbers they grow by unwritten, for a vector whose every new element is written
// at once by other threads: its pages are first touched where the values are read, in parallel.
template <typename T> struct UninitializedAllocator : std::allocator<T>
{
    template <typename U> struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U> &) noexcept { }
    template <typename U> void construct(U *at) noexcept { ::new (static_cast<void *>(at)) U; }
    template <typename U, typename... Args> void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

class NVContentArrayController : public QAbstractProxyModel
{
    Q_OBJECT

public:
    // Takes `source` over as a child.
    explicit NVContentArrayController(NVSourceListItemsModel *source, QObject *parent = nullptr);
    ~NVContentArrayController() override;

    NVSourceListItemsModel *itemsModel() const { return m_source; }
    std::shared_ptr<platform::Observable> objectAt(int row) const;
    // The arranged row of `object`; -1 when it is not shown.
    int rowOfObject(const platform::Observable *object) const;

    QString sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_ascending; }
    void setSorting(const QString &key, bool ascending);

    QString filterText() const { return m_filterText; }
    // An empty text shows every row.
    void setFilterText(const QString &text);

    // Whether the origin paths have been read ahead for the search.
    bool hasSearchTexts() const { return m_searchTexts != nullptr; }

    // The text folded for matching: case folded, diacritics removed.
    static QString foldedForSearch(const QString &text);
    // Whether `haystack` contains the already folded `needle` (ignoring case and diacritics).
    static bool containsFolded(const QString &haystack, const QString &foldedNeedle);

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

private:
    enum class Key { None, Title, OriginPath, CreationDate, LastUsedDate, Size, IsHidden };

    // Reads the key of source rows [first, last] into the key vectors.
    void readKeys(int first, int last);
    // The same for vectors already long enough; safe on several threads at once for disjoint rows.
    // Answers the rows of elements that are not items where the items model holds items only (it has not looked).
    std::vector<int> readKeyRange(int first, int last);
    // The items' origin paths by source row, for the search: each path's characters as bytes, ASCII ones lowered
    // and others as 0x80, which no ASCII text matches.
    struct SearchTexts
    {
        enum class Kind : quint8 { Ascii, Mixed, NotItem };
        struct Row
        {
            quint32 offset = 0;
            quint32 length = 0;
            Kind kind = Kind::NotItem;
        };
        std::vector<char> characters;
        std::vector<Row> rows;
        // The characters of rows removed or read again, left in the block.
        size_t unused = 0;

        void append(const platform::Observable *object);
    };

    bool accepts(int sourceRow) const;
    // accepts() for an item's row through the paths read ahead, with the ASCII search text.
    bool acceptsByText(int sourceRow) const;
    // Reads the paths ahead on a pool thread, unless they are read or being read.
    void readSearchTexts();
    // Drops the paths read ahead (and any read under way) and reads them again a second later.
    void searchTextsOutOfStep();
    // Reads the paths of source rows [first, last] again, the rows already in the block.
    void rereadSearchTexts(int first, int last);
    // Whether source row `a` is arranged before source row `b`.
    bool before(int a, int b) const;
    // The arranged position where source row `sourceRow` belongs (its key read).
    int placeOf(int sourceRow) const;
    // The source rows the search accepts, in the source's order; or those of `candidates`, in their order.
    std::vector<int> acceptedRows(const std::vector<int> *candidates = nullptr) const;
    // The accepted source rows, sorted (keys read). `scratch` is memory to reuse for the sort.
    std::vector<int> arrangedRows(std::vector<int> scratch = {}) const;
    // Arranges every row anew as one layout change, keeping persistent indexes on their source rows. With
    // `narrowing` (the search only leaves out rows shown), the rows shown are filtered in their order.
    void rearrange(bool narrowing = false);
    void sourceToProxyNeeded() const;
    // Tells the source which keys' changes to announce: the sort key, and the searched one while a search runs.
    void observeKeys();

    void sourceRowsInserted(int first, int last);
    void sourceRowsAboutToBeRemoved(int first, int last);
    void sourceRowsRemoved(int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void sourceReset();
    // Inserts the accepted source rows `rows` (not arranged yet) at their places, one insertion per run.
    void insertArranged(std::vector<int> rows);
    // Removes the arranged rows `proxyRows`, one removal per run.
    void removeArranged(std::vector<int> proxyRows);

    NVSourceListItemsModel *m_source = nullptr;
    QString m_sortKey;
    Key m_key = Key::None;
    bool m_ascending = true;
    QString m_filterText;
    QString m_foldedFilter;
    // The folded search text as bytes when it is ASCII, else empty.
    std::string m_asciiFilter;
    std::unique_ptr<SearchTexts> m_searchTexts;
    QTimer m_searchTextsTimer;
    // Counts the reads of paths started; a read arriving after a later one started, or after the texts went out of
    // step, is dropped.
    quint64 m_searchTextsRead = 0;
    bool m_readingSearchTexts = false;
    // The source row of each arranged row.
    std::vector<int> m_proxyToSource;
    // The arranged row of each source row, -1 for one not shown; made again on demand after a change.
    mutable std::vector<int> m_sourceToProxy;
    mutable bool m_sourceToProxyValid = false;
    // The sort keys by source row, for the current key: numbers (dates, sizes, Booleans), or for titles and paths
    // the case-folded text.
    std::vector<qint64, UninitializedAllocator<qint64>> m_numbers;
    std::vector<QString> m_texts;
};
