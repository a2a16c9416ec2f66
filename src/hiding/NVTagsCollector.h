#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/observation/Observable.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class NVItem;
class NVTag;
class NVTagsCollector;

// Hears tags come into the collector's index and leave it (the source list's tags group). Calls come on the
// main thread.
class NVTagsCollectorDelegate
{
public:
    virtual ~NVTagsCollectorDelegate() = default;
    virtual void tagsCollectorDidAddTag(NVTagsCollector *collector, const std::shared_ptr<NVTag> &tag) = 0;
    virtual void tagsCollectorDidRemoveTag(NVTagsCollector *collector, const std::shared_ptr<NVTag> &tag) = 0;
};

// The run-time index of Finder tags over the registered items: one NVTag per tag string (a name, and a line
// feed and colour digit when it has a colour) that any item carries, in the order the tags came in. Nothing of
// it is stored; the vault manager rebuilds it whenever vaults are loaded.
//
// "tags" changes with indexed notices (insertion 2, removal 3) on the main thread; every tag in the index
// holds at least one item when a call returns. Index work runs one batch at a time on the queue "Tags" and
// always on the main thread: a call from another thread hops there first, so the queue is never held while
// waiting for the main thread.
class NVTagsCollector : public platform::Observable
{
    struct Private
    {
    };

public:
    using Items = QList<std::shared_ptr<NVItem>>;
    using Tags = QList<std::shared_ptr<NVTag>>;
    using TagsStorage = QHash<QString, std::shared_ptr<NVTag>>;

    explicit NVTagsCollector(Private);
    ~NVTagsCollector() override;

    static std::shared_ptr<NVTagsCollector> create();

    void processItem(const std::shared_ptr<NVItem> &item);
    void processItemsInArray(const Items &items);
    // Re-reads each item's tags (items marked removed are skipped), moves it into the tags it now carries and
    // out of those it no longer carries; with `silently` the delegate hears nothing.
    void processItemsInArray(const Items &items, bool silently);
    // The same for items just loaded from their vault, silently: their tags were read from the stored attributes
    // while they were made, so they are taken as they are instead of being read again.
    void processLoadedItems(const Items &items);
    void removeItem(const std::shared_ptr<NVItem> &item);
    // Takes the items out of the tags they carried when last read; the delegate always hears of a dropped tag.
    void removeItemsInArray(const Items &items);
    // Gives the item the tag in its stored attributes and in the tag; a visible item's file gets the new tag
    // list too (a failure there is ignored: the next metadata refresh brings the file in again).
    void addTag(const std::shared_ptr<NVTag> &tag, const std::shared_ptr<NVItem> &toItem);

    Tags tags() const;
    qsizetype tagsCount() const;

    std::shared_ptr<NVTagsCollectorDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<NVTagsCollectorDelegate> &delegate);
    TagsStorage tagsStorage() const;
    void setTagsStorage(const TagsStorage &storage);
    platform::SerialQueue tagsQueue() const;
    void setTagsQueue(const platform::SerialQueue &queue);

private:
    Q_DISABLE_COPY_MOVE(NVTagsCollector)

    void process(const Items &items, bool silently, bool readTags);
    void appendTag(const std::shared_ptr<NVTag> &tag, bool silently);
    // The tag strings an item was put in at its last processing.
    QStringList membershipOf(const NVItem *item) const;
    void setMembership(const std::shared_ptr<NVItem> &item, const QStringList &keys);
    void dropTags(const Tags &dropped, bool silently);

    mutable std::mutex m_mutex; // the fields below; never held across notices or delegate calls
    Tags m_tags;
    TagsStorage m_tagsStorage;
    struct Membership
    {
        std::shared_ptr<NVItem> item; // keeps the key of the table valid
        QStringList keys;
    };
    QHash<const NVItem *, Membership> m_memberships;
    std::weak_ptr<NVTagsCollectorDelegate> m_delegate;
    platform::SerialQueue m_tagsQueue;
};
