/*
 * Delivers named notices to registered handlers on the posting thread and makes removal wait for
 * calls running on other threads. A post copies the matching entries under the State mutex, then
 * calls each handler with no lock held, noting the calling thread in the entry. Removal takes the
 * entry out of the list first and then retires it: it is marked removed, and the remover waits
 * until no other thread is noted. The two mutexes are not held together, so handlers may post, add
 * and remove.
 */
#include "platform/observation/NotificationCenter.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Shared by the list, by tokens and by posts in flight, so an entry taken off the list stays valid
// until the last of them lets go. Name, sender and handler are set before it is listed and not
// changed afterwards, which lets posts read them without the entry's mutex.
struct NotificationCenter::Entry
{
    QString name;
    const void *sender = nullptr;
    Handler handler;

    // An identity for removeObserver() to compare. It stays null for observers held by a token,
    // which that method therefore does not reach.
    const void *owner = nullptr;
    // Needed because locking weakOwner gives null both for an expired owner and for an entry that
    // had none.
    bool tiedToWeakOwner = false;
    std::weak_ptr<void> weakOwner;
    QMetaObject::Connection ownerConnection;

    // Calls in progress, by calling thread; guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    // A thread appears once per call in progress, so twice when a handler's own post reaches it
    // again.
    std::vector<std::thread::id> callers;

    bool matches(const Notification &n) const
    {
        return (name.isEmpty() || name == n.name) && (!sender || sender == n.sender);
    }
};

struct NotificationCenter::State
{
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void add(const std::shared_ptr<Entry> &entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }

    // Takes the entry out of the list; the caller then retires it.
    void unlink(const Entry *entry)
    {
        std::lock_guard lock(mutex);
        // Finding nothing is fine: two removals of the same entry may overlap.
        std::erase_if(entries, [entry](const std::shared_ptr<Entry> &e) { return e.get() == entry; });
    }
};

namespace {

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Marks the entry removed and waits until no other thread is inside its handler.
void retire(NotificationCenter::Entry &entry)
{
    if (entry.ownerConnection)
        QObject::disconnect(entry.ownerConnection);

    // The remover's own calls are not waited for; an observer removing itself would otherwise wait
    // for its own return.
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(entry.mutex);
    // postNotification() tests this flag under the same mutex. A racing post has either noted its
    // thread already, and is waited for, or sees the flag and skips the call.
    entry.removed = true;
    const auto othersDone
        = [&] { return std::all_of(entry.callers.begin(), entry.callers.end(), [&](auto id) { return id == self; }); };
    if (!onMainThread()) {
        entry.idle.wait(lock, othersDone);
        return;
    }
    // The main thread keeps serving posted work while it waits: the running handler may be waiting for it.
    while (!othersDone()) {
        entry.idle.wait_for(lock, std::chrono::milliseconds(5), othersDone);
        if (othersDone())
            break;
        // The lock must be open here: a finishing handler needs it to take its thread off the
        // list, and the events served may post to this same entry.
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        lock.lock();
    }
}

void removeEntry(NotificationCenter::State &state, const std::shared_ptr<NotificationCenter::Entry> &entry)
{
    // Unlinking comes first so that new posts no longer pick the entry up while retire() waits.
    state.unlink(entry.get());
    retire(*entry);
}

} // namespace

NotificationCenter::NotificationCenter()
    : m_state(std::make_shared<State>())
{ }

NotificationCenter::~NotificationCenter()
{
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(m_state->mutex);
        // The list is emptied under the lock but retired outside it, because a handler still
        // running may need that lock to finish.
        entries.swap(m_state->entries);
    }
    for (const auto &entry : entries)
        retire(*entry);
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Left undeleted on purpose, so that code running during static destruction can still use it.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::Observation NotificationCenter::addObserverForName(
    const QString &name, const void *sender, Handler handler)
{
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->sender = sender;
    entry->handler = std::move(handler);
    // The entry must be complete by now: another thread's post can call it as soon as it is
    // listed.
    m_state->add(entry);
    return Observation(m_state, entry);
}

void NotificationCenter::addObserver(
    const std::weak_ptr<void> &owner, const QString &name, const void *sender, Handler handler)
{
    // An owner that has already expired registers nothing. The lock also yields the address that
    // removeObserver() compares.
    const std::shared_ptr<void> alive = owner.lock();
    if (!alive)
        return;
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->sender = sender;
    entry->handler = std::move(handler);
    entry->owner = alive.get();
    entry->tiedToWeakOwner = true;
    entry->weakOwner = owner;
    m_state->add(entry);
}

void NotificationCenter::addObserver(QObject *owner, const QString &name, const void *sender, Handler handler)
{
    if (!owner)
        return;
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->sender = sender;
    entry->handler = std::move(handler);
    entry->owner = owner;
    // Weak references let the centre go before the owner, in which case the callback does nothing,
    // and keep the connection from holding the entry alive after removal.
    const std::weak_ptr<State> weakState = m_state;
    const std::weak_ptr<Entry> weakEntry = entry;
    // Direct connection without a context: runs in the destroying thread, before the object is gone.
    entry->ownerConnection = QObject::connect(owner, &QObject::destroyed, [weakState, weakEntry] {
        const auto state = weakState.lock();
        const auto e = weakEntry.lock();
        if (state && e)
            removeEntry(*state, e);
    });
    // Listed after connecting, so that ownerConnection is written before another thread can reach
    // the entry.
    m_state->add(entry);
}

void NotificationCenter::removeObserver(const void *owner)
{
    if (!owner)
        return;
    // Entries are collected under the lock and retired after it is released. A handler being
    // waited for may itself post or add an observer, which needs the State mutex, and would block
    // for ever if it were held here.
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard lock(m_state->mutex);
        auto &entries = m_state->entries;
        for (auto it = entries.begin(); it != entries.end();) {
            if ((*it)->owner == owner) {
                removed.push_back(*it);
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &entry : removed)
        retire(*entry);
}

void NotificationCenter::postNotification(const Notification &notification)
{
    // Handlers work from this copy, so they may change the list while the post goes on.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto &entry : m_state->entries) {
            if (entry->matches(notification))
                matching.push_back(entry);
        }
    }

    const auto self = std::this_thread::get_id();
    for (const auto &entry : matching) {
        std::shared_ptr<void> keepOwner;
        if (entry->tiedToWeakOwner) {
            keepOwner = entry->weakOwner.lock();
            if (!keepOwner) {
                // Expired owners are cleaned up here, when a matching post comes across them, not
                // at the moment they expire.
                removeEntry(*m_state, entry);
                continue;
            }
        }
        {
            std::lock_guard lock(entry->mutex);
            if (entry->removed)
                continue;
            // Noted under the same lock as the test above; a gap between them would let a removal
            // return just before the handler starts.
            entry->callers.push_back(self);
        }
        entry->handler(notification);
        {
            std::lock_guard lock(entry->mutex);
            // Erases one occurrence, so an outer call on this thread stays noted when a nested one
            // ends.
            entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
        }
        // Several threads may be waiting to remove the same entry, so all are woken.
        entry->idle.notify_all();
    }
}

void NotificationCenter::postNotificationName(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    postNotification(Notification { name, sender, userInfo });
}

NotificationCenter::Observation::Observation(std::weak_ptr<State> state, std::shared_ptr<Entry> entry)
    : m_state(std::move(state))
    , m_entry(std::move(entry))
{ }

NotificationCenter::Observation::Observation(Observation &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_entry(std::move(other.m_entry))
{ }

NotificationCenter::Observation &NotificationCenter::Observation::operator=(Observation &&other) noexcept
{
    if (this != &other) {
        // The observer held so far is removed, with any waiting that takes, before the new one
        // moves in.
        reset();
        m_state = std::move(other.m_state);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

NotificationCenter::Observation::~Observation()
{
    reset();
}

void NotificationCenter::Observation::reset()
{
    if (!m_entry)
        return;
    // Emptying m_entry first makes a repeated reset() return at once, even one made from an event
    // served while retire() waits. When the centre is gone there is no list to leave, but retire()
    // still waits for a running call.
    const std::shared_ptr<Entry> entry = std::move(m_entry);
    if (const auto state = m_state.lock())
        state->unlink(entry.get());
    retire(*entry);
    m_state.reset();
}

} // namespace platform
