#pragma once

#include <QString>

#include <functional>
#include <memory>

class NVItem;

// Every item's changes of its listed values ("isHidden", "title", "originPath", "lastUsedDate", "size" and the
// other plain properties) on one channel, for a list of many items: one subscription instead of an observer per
// item. Listeners are called on the main thread: at once for a change made there, else queued in order behind
// earlier main-thread work (a change of an item that has gone by then is dropped). Subscribing and unsubscribing happen
// on the main thread; announcing is cheap while nobody listens.
class NVItemChangeChannel
{
public:
    using Listener = std::function<void(const NVItem &item, const QString &key)>;

    // Keeps a listener subscribed; destroying it unsubscribes (also from inside a call of the listener).
    class Subscription
    {
    public:
        ~Subscription();
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

        struct Entry; // the channel's record of the listener

    private:
        friend class NVItemChangeChannel;
        explicit Subscription(std::shared_ptr<Entry> entry);
        std::shared_ptr<Entry> m_entry;
    };

    [[nodiscard]] static std::unique_ptr<Subscription> subscribe(Listener listener);

    // Called by the item after a change of `key`, on any thread.
    static void announce(const NVItem &item, const QString &key);
};
