#include "platform/observation/Observable.h"

#include "platform/dispatch/MainQueue.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace detail {

struct ObserverRecord
{
    QString key;
    Observable::Observer callback;
    std::weak_ptr<const void> owner;
    bool hasOwner = false;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> callers; // threads inside the callback now

    // Answers false when the record's owner has gone.
    bool call(const KeyValueChange &change)
    {
        std::shared_ptr<const void> keepOwner;
        if (hasOwner) {
            keepOwner = owner.lock();
            if (!keepOwner)
                return false;
        }
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (removed)
                return true;
            callers.push_back(self);
        }
        callback(change);
        bool someoneWaits = false;
        {
            std::lock_guard lock(mutex);
            callers.erase(std::find(callers.begin(), callers.end(), self));
            someoneWaits = removed;
        }
        if (someoneWaits) {
            idle.notify_all();
            wakeMainThreadWaiters();
        }
        return true;
    }

    // Marks the record removed and waits until no other thread runs its callback.
    void remove()
    {
        const auto self = std::this_thread::get_id();
        Observable::Observer released;
        {
            std::unique_lock lock(mutex);
            removed = true;
            waitServingMainLoop(lock, idle, [&] {
                return std::all_of(callers.begin(), callers.end(), [&](std::thread::id t) { return t == self; });
            });
            if (callers.empty())
                released = std::move(callback); // not while it runs on this thread (self-removal)
        }
    }
};

struct ObserverRegistry
{
    std::mutex mutex;
    QHash<QString, std::vector<std::shared_ptr<ObserverRecord>>> byKey;
    QSet<QString> unposted; // keys whose main-thread notices were not posted, for want of observers
    std::atomic<bool> objectAlive { true };

    // Answers whether a main-thread notice of the key went unposted since the key last gained an observer.
    bool add(const std::shared_ptr<ObserverRecord> &record)
    {
        std::lock_guard lock(mutex);
        byKey[record->key].push_back(record);
        return unposted.remove(record->key);
    }

    void detach(const std::shared_ptr<ObserverRecord> &record)
    {
        std::lock_guard lock(mutex);
        const auto it = byKey.find(record->key);
        if (it == byKey.end())
            return;
        auto &records = it.value();
        records.erase(std::remove(records.begin(), records.end(), record), records.end());
        if (records.empty())
            byKey.erase(it);
    }

    // Whether the key has observers; if not, the key is remembered as having a notice unposted.
    bool observesOrRemember(const QString &key)
    {
        std::lock_guard lock(mutex);
        if (byKey.contains(key))
            return true;
        unposted.insert(key);
        return false;
    }

    void deliver(const KeyValueChange &change)
    {
        std::vector<std::shared_ptr<ObserverRecord>> records;
        {
            std::lock_guard lock(mutex);
            const auto it = byKey.constFind(change.key);
            if (it == byKey.constEnd())
                return;
            records = it.value();
        }
        for (const auto &record : records) {
            if (!record->call(change)) {
                detach(record);
                record->remove();
            }
        }
    }
};

} // namespace detail

ObservationToken::~ObservationToken()
{
    reset();
}

ObservationToken::ObservationToken(ObservationToken &&other) noexcept
    : m_registry(std::move(other.m_registry))
    , m_record(std::move(other.m_record))
{ }

ObservationToken &ObservationToken::operator=(ObservationToken &&other) noexcept
{
    if (this != &other) {
        reset();
        m_registry = std::move(other.m_registry);
        m_record = std::move(other.m_record);
    }
    return *this;
}

void ObservationToken::reset()
{
    if (!m_record)
        return;
    if (auto registry = m_registry.lock())
        registry->detach(m_record);
    m_record->remove();
    m_record.reset();
    m_registry.reset();
}

Observable::Observable()
    : m_registry(std::make_shared<detail::ObserverRegistry>())
{ }

Observable::~Observable()
{
    m_registry->objectAlive = false;
}

ObservationToken Observable::addObserver(const QString &key, Observer observer, ObservingOption option)
{
    auto record = std::make_shared<detail::ObserverRecord>();
    record->key = key;
    record->callback = std::move(observer);
    const bool missed = m_registry->add(record);
    if (option == ObservingOption::Initial)
        record->call({ this, key, KeyValueChangeKind::Setting, IndexSet(), false });
    else if (missed)
        postMissedNotice(key);
    ObservationToken token;
    token.m_registry = m_registry;
    token.m_record = std::move(record);
    return token;
}

void Observable::addObserver(
    const QString &key, std::weak_ptr<const void> owner, Observer observer, ObservingOption option)
{
    auto record = std::make_shared<detail::ObserverRecord>();
    record->key = key;
    record->callback = std::move(observer);
    record->owner = std::move(owner);
    record->hasOwner = true;
    const bool missed = m_registry->add(record);
    if (option == ObservingOption::Initial) {
        if (!record->call({ this, key, KeyValueChangeKind::Setting, {}, false })) {
            m_registry->detach(record);
            record->remove();
        }
    } else if (missed) {
        postMissedNotice(key);
    }
}

void Observable::addObserver(const QString &key, QObject *context, Observer observer, ObservingOption option)
{
    if (!context) {
        qWarning("Observable::addObserver: no context object");
        return;
    }
    QPointer<QObject> guard(context);
    QThread *contextThread = context->thread();
    auto shared = std::make_shared<Observer>(std::move(observer));
    // `context` is alive whenever this runs: its destruction removes the observer and waits for calls in flight.
    Observer onContextThread = [guard, contextThread, shared, context](const KeyValueChange &change) {
        if (QThread::currentThread() == contextThread) {
            if (guard)
                (*shared)(change);
            return;
        }
        QMetaObject::invokeMethod(
            context,
            [guard, shared, change] {
                if (guard)
                    (*shared)(change);
            },
            Qt::QueuedConnection);
    };
    auto token = std::make_shared<ObservationToken>(addObserver(key, std::move(onContextThread), option));
    QObject::connect(context, &QObject::destroyed, [token] { token->reset(); });
}

void Observable::willChangeValueForKey(const QString &key)
{
    notify({ this, key, KeyValueChangeKind::Setting, IndexSet(), true });
}

void Observable::didChangeValueForKey(const QString &key)
{
    notify({ this, key, KeyValueChangeKind::Setting, IndexSet(), false });
}

void Observable::willChange(KeyValueChangeKind kind, const IndexSet &indexes, const QString &key)
{
    notify({ this, key, kind, indexes, true });
}

void Observable::didChange(KeyValueChangeKind kind, const IndexSet &indexes, const QString &key)
{
    notify({ this, key, kind, indexes, false });
}

void Observable::postWillChangeOnMainThread(const QString &key)
{
    postOnMainThread(key, true);
}

void Observable::postDidChangeOnMainThread(const QString &key)
{
    postOnMainThread(key, false);
}

void Observable::notify(const KeyValueChange &change)
{
    m_registry->deliver(change);
}

void Observable::postOnMainThread(const QString &key, bool isPrior)
{
    // From another thread, a key nobody observes posts nothing, so the main thread is not woken for each step of
    // work that nobody follows (an operation's states, an item's last use, for every item of a large request). An
    // observer that registers later without the initial call is sent one did-change notice (postMissedNotice()):
    // it may have read the value just before the change, when a posted notice would still have reached it. On the
    // main thread the notice is delivered at once, to whoever observes then, as before.
    if (!isMainThread() && !m_registry->observesOrRemember(key))
        return;
    runOnMainQueueAsync(delivery(key, isPrior));
}

void Observable::postMissedNotice(const QString &key)
{
    // Always queued, never delivered inside addObserver(): behind the main-thread work posted before it.
    postToMainQueue(delivery(key, false));
}

std::function<void()> Observable::delivery(const QString &key, bool isPrior)
{
    return [self = weak_from_this().lock(), registry = m_registry,
               change = KeyValueChange { this, key, KeyValueChangeKind::Setting, IndexSet(), isPrior }] {
        if (registry->objectAlive)
            registry->deliver(change);
    };
}

} // namespace platform
