#pragma once

#include "depot/sourcelist/NVSourceListItemsModel.h"

#include <QAbstractProxyModel>
#include <QString>

#include <memory>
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
// persistent indexes (selection, cell widgets) kept on their rows.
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
    bool accepts(int sourceRow) const;
    // Whether source row `a` is arranged before source row `b`.
    bool before(int a, int b) const;
    // The arranged position where source row `sourceRow` belongs (its key read).
    int placeOf(int sourceRow) const;
    // The source rows the search accepts, in the source's order.
    std::vector<int> acceptedRows() const;
    // The accepted source rows, sorted (keys read). `scratch` is memory to reuse for the sort.
    std::vector<int> arrangedRows(std::vector<int> scratch = {}) const;
    // Arranges every row anew as one layout change, keeping persistent indexes on their source rows.
    void rearrange();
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
