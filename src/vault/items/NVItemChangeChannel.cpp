/*
 * Brings announced item changes to process-wide listeners, called on the main thread. Each
 * subscription owns one entry in a shared list; announcing checks an atomic count, then calls the
 * listeners at once when already on the main thread, or queues the delivery there. The list has no
 * lock, so subscriptions must be made and destroyed on the main thread.
 */
#include "NVItemChangeChannel.h"

#include "NVItem.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <vector>

struct NVItemChangeChannel::Subscription::Entry
{
    Listener listener;
    // Cleared when the subscription ends, so that a delivery under way, whose snapshot still
    // shares the entry, skips it.
    bool active = true;
};

namespace {

using Entry = NVItemChangeChannel::Subscription::Entry;

struct Channel
{
    // Touched on the main thread only; the count is read from any thread.
    std::vector<std::shared_ptr<Entry>> entries;
    std::atomic<int> count { 0 };
};

// Never destroyed: items may announce while the process ends.
Channel &channel()
{
    static auto *instance = new Channel;
    return *instance;
}

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void deliver(const NVItem &item, const QString &key)
{
    // A listener may unsubscribe itself or others while called: call a snapshot and skip the inactive.
    const std::vector<std::shared_ptr<Entry>> entries = channel().entries;
    for (const auto &entry : entries) {
        if (entry->active)
            entry->listener(item, key);
    }
}

} // namespace

NVItemChangeChannel::Subscription::Subscription(std::shared_ptr<Entry> entry)
    : m_entry(std::move(entry))
{ }

NVItemChangeChannel::Subscription::~Subscription()
{
    m_entry->active = false;
    auto &entries = channel().entries;
    std::erase(entries, m_entry);
    channel().count.store(int(entries.size()));
}

std::unique_ptr<NVItemChangeChannel::Subscription> NVItemChangeChannel::subscribe(Listener listener)
{
    auto entry = std::make_shared<Entry>();
    entry->listener = std::move(listener);
    // A listener added during a delivery is not in its snapshot and first hears the next one.
    channel().entries.push_back(entry);
    channel().count.store(int(channel().entries.size()));
    return std::unique_ptr<Subscription>(new Subscription(std::move(entry)));
}

void NVItemChangeChannel::announce(const NVItem &item, const QString &key)
{
    // Relaxed order is enough: the count only spares work when nobody listens, and guards no other
    // data.
    if (channel().count.load(std::memory_order_relaxed) == 0)
        return;
    if (onMainThread()) {
        deliver(item, key);
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Held weakly while queued: an item destroyed before its turn is dropped unannounced.
    std::weak_ptr<const platform::Observable> weak = item.weak_from_this();
    QMetaObject::invokeMethod(
        app,
        [weak = std::move(weak), key] {
            const auto strong = weak.lock();
            if (strong)
                deliver(static_cast<const NVItem &>(*strong), key);
        },
        Qt::QueuedConnection);
}
