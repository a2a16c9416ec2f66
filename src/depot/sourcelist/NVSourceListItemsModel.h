#pragma once

#include "NVSourceListNode.h"
#include "vault/items/NVItemChangeChannel.h"

#include <QAbstractListModel>
#include <QList>

#include <functional>
#include <memory>
#include <vector>

// A Qt list model over an observable list of files or notes: a source-list row's `items`, or any list whose
// owner announces it with indexed notices (the vault manager's "items"). Indexed insertion and removal notices
// become begin/end insert and remove rows; a plain notice of the list reads it again with a reset; an element's
// "isHidden" and "title" notices, and those of the keys set with setObservedKeys(), become dataChanged of its row
// (the latter with SortKeyRole, so that a sorting or filtering proxy over it re-sorts and re-filters the row). Notices
// posted on another thread are handled on the main thread.
//
// Items (NVItem) are not observed one by one: the model subscribes once to the items' change channel and finds a
// changed item's row through a table of the listed items by address, made when the first change after a change of
// the rows arrives. Other elements (notes) are observed per row.
//
// A notice that does not fit the rows shown (indexes out of range, or a count that differs from the list's after
// the change) is logged at error level and the list is read again with a reset.
class NVItem;

class NVSourceListItemsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using Reader = std::function<QList<std::shared_ptr<platform::Observable>>()>;

    enum Role {
        ObjectRole = Qt::UserRole + 1, // the element as a raw pointer (quintptr)
        IsHiddenRole,
        SortKeyRole, // announced with the change of an observed key; answers nothing
    };

    // What a list holds. A list of items alone is read without a look at each element's class: reading a long list
    // would otherwise wait on every element's memory once more. An element of such a list found not to be an item
    // later (observeNonItemsAt) is observed from then on.
    enum class Elements { Any, ItemsOnly };

    // Over a row node's `items`; the node is held weakly. Without `observesTitles` the elements' "title" is
    // observed only while it is an observed key (a list whose rows show their titles themselves: one observer
    // less per row).
    explicit NVSourceListItemsModel(const std::shared_ptr<NVSourceListNode> &row, QObject *parent = nullptr,
        bool observesTitles = true, Elements elements = Elements::Any);
    // Over the list that `owner` announces under `key` and `reader` answers. The owner is held weakly; the reader
    // must not hold it either and answer an empty list once it has gone.
    NVSourceListItemsModel(const std::shared_ptr<platform::Observable> &owner, const QString &key, Reader reader,
        QObject *parent = nullptr, bool observesTitles = true, Elements elements = Elements::Any);
    ~NVSourceListItemsModel() override;

    std::shared_ptr<platform::Observable> objectAt(int row) const;
    // `object` as an item, or null. Cheaper than a dynamic_cast for a long list of items.
    static const NVItem *itemOf(const platform::Observable *object);
    // The same without taking a share: valid while the row is listed.
    const platform::Observable *rawObjectAt(int row) const
    {
        return row < 0 || row >= m_objects.size() ? nullptr : m_objects.at(row).get();
    }

    // The listed elements, shared: a copy that keeps them alive, for a reader on another thread.
    QList<std::shared_ptr<platform::Observable>> objects() const { return m_objects; }

    // Observes the elements at `rows` one by one where they are not items and not observed yet: for a list of items
    // alone whose reader met an element of another class.
    void observeNonItemsAt(const std::vector<int> &rows);
    bool holdsItemsOnly() const { return m_elements == Elements::ItemsOnly; }

    // Further keys of the elements whose changes are announced (the sort key, the filtered key). "isHidden" (and
    // "title" when titles are observed) are always observed; they are announced with SortKeyRole too.
    // "creationDate" never changes once an element is listed and is not observed.
    void setObservedKeys(const QStringList &keys);
    QStringList observedKeys() const { return m_observedKeys; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Rows can be dragged (the depot's tables write the drag data themselves).
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // The observers of an element that is not an item.
    struct Tokens
    {
        platform::ObservationToken hiddenToken;
        platform::ObservationToken titleToken;
        std::vector<platform::ObservationToken> keyTokens;
    };
    // The observers of the element at `row`, none for an item.
    std::unique_ptr<Tokens> makeTokens(int row);
    void setTokens(int row, std::unique_ptr<Tokens> tokens);
    void readRows();
    void listDidChange(const platform::KeyValueChange &change);
    void itemDidChange(const NVItem &item, const QString &key);
    void elementDidChange(const platform::Observable *object, const QList<int> &roles);
    void observeKeys(Tokens *tokens, platform::Observable *element);
    void readAgain();

    Reader m_reader;
    // The listed elements: the list as read, shared with its owner until either changes it, so that reading a long
    // list takes no share of each element. The observers of each row (none for items) lie beside it; a list of
    // items alone has none.
    QList<std::shared_ptr<platform::Observable>> m_objects;
    std::vector<std::unique_ptr<Tokens>> m_tokens;
    platform::ObservationToken m_listToken;
    QStringList m_observedKeys;
    bool m_observesTitles = true;
    Elements m_elements = Elements::Any;
    std::unique_ptr<NVItemChangeChannel::Subscription> m_itemChanges;
    // The listed elements by address with their rows, sorted by address; made on demand, dropped when rows change.
    std::vector<std::pair<const platform::Observable *, int>> m_rowsByObject;
};
