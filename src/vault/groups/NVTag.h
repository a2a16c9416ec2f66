#pragma once

#include "platform/observation/Observable.h"
#include "vault/items/NVItemHiddenStateListener.h"
#include "vault/items/NVListedItems.h"

#include <QImage>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class NVItem;

// The items of all mounted vaults that carry one Finder tag; nothing of it is stored. The tag string (a name,
// optionally a line feed and a colour digit) is the tag's identity and title.
//
// Observable keys: "items" (indexed notices on the caller's thread) and "unhiddenItemsCount" (on the main
// thread). The list and the count are an NVListedItems: an item is listed once however many threads add it,
// and the count stays exact whatever thread changes an item's hidden state.
class NVTag : public platform::Observable, public NVItemHiddenStateListener
{
    struct Private
    {
    };

public:
    NVTag(Private, const QString &name);
    ~NVTag() override;

    static std::shared_ptr<NVTag> tagWithName(const QString &name);

    // The colour index of a tag string: the integer after its first line feed (leading white space and a
    // sign allowed, 0 without digits), 0 when it has no line feed.
    static qint64 colorIndexFromTagString(const QString &tag);

    QString description() const;

    // Lists `item` once and listens to it; an item already listed is ignored.
    void addItem(const std::shared_ptr<NVItem> &item);
    // Drops a listed item and stops listening to it; an item not listed changes nothing.
    void removeItem(const std::shared_ptr<NVItem> &item);
    // The same for many items in one list change (one notice, one pass over the list).
    void addItems(const QList<std::shared_ptr<NVItem>> &items);
    void removeItems(const QList<std::shared_ptr<NVItem>> &items);

    // "Tag" followed by the colour's name ("TagRed"), "TagEmpty" for no or an unknown colour.
    QString iconName() const;
    // The picture of that name from the application's images, drawn at its own size (32 × 32).
    QImage icon() const;

    void setUnhiddenItemsCount(quint64 count);
    void didHideItem(NVItem *item) override;
    void didUnhideItem(NVItem *item) override;

    // A tag has no sub-groups.
    QList<std::shared_ptr<NVTag>> categories() const { return {}; }

    QString title() const;
    void setTitle(const QString &title);
    QList<std::shared_ptr<NVItem>> items() const;
    quint64 unhiddenItemsCount() const;
    qint64 colorIndex() const;
    void setColorIndex(qint64 colorIndex);

private:
    mutable std::mutex m_mutex;
    QString m_title;
    qint64 m_colorIndex = 0;
    NVListedItems m_listed;
};
