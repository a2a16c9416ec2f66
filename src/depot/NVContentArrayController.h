#pragma once

#include "NVSourceListItemsModel.h"

#include <QSortFilterProxyModel>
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
// "isHidden"; an empty key keeps the list's own order. Equal keys keep the list's order. The source announces
// changes of the sort key (and of "originPath" while a search runs), so a changed row moves to its place.
//
// The search text is data, never syntax: a row matches when its text contains the search text, ignoring case and
// diacritics; for items the text is the origin path, for notes the title or the plain text.
class NVContentArrayController : public QSortFilterProxyModel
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

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    struct Key
    {
        qint64 number = 0;
        QString text;
        bool valid = false;
    };

    Key keyOfObject(const platform::Observable *object) const;
    const Key &keyAt(int sourceRow) const;
    void observeKeys();

    NVSourceListItemsModel *m_source = nullptr;
    QString m_sortKey;
    bool m_ascending = true;
    bool m_textKey = false;
    QString m_filterText;
    QString m_foldedFilter;
    // The sort keys by source row, made on first use and kept in step with the source's changes.
    mutable std::vector<Key> m_keys;
};
