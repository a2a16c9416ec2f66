#pragma once

#include "platform/observation/IndexSet.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace platform {

class Observable;

enum class KeyValueChangeKind {
    Setting = 1,
    Insertion = 2,
    Removal = 3,
    Replacement = 4,
};

// One change notice as an observer receives it.
struct KeyValueChange
{
    const Observable *object = nullptr;
    QString key;
    KeyValueChangeKind kind = KeyValueChangeKind::Setting;
    IndexSet indexes; // the indexed notices' indexes; empty for plain notices
    bool isPrior = false; // true for the will-change notice, false for the did-change notice
};

enum class ObservingOption {
    None,
    Initial, // the observer is also called once at registration, as for a did-change notice
};

namespace detail {
struct ObserverRegistry;
struct ObserverRecord;
} // namespace detail

// Keeps an observer registered; destroying or resetting it removes the observer. When removal returns, the
// observer is not running on another thread and is never called again, even for notices in flight. An
// observer may remove itself from inside its call.
class ObservationToken
{
public:
    ObservationToken() = default;
    ~ObservationToken();
    ObservationToken(ObservationToken &&other) noexcept;
    ObservationToken &operator=(ObservationToken &&other) noexcept;

    void reset();
    bool isActive() const { return m_record != nullptr; }

private:
    friend class Observable;
    Q_DISABLE_COPY(ObservationToken)

    std::weak_ptr<detail::ObserverRegistry> m_registry;
    std::shared_ptr<detail::ObserverRecord> m_record;
};

// Base of the model and engine objects whose changes others observe. Observers register per key (the
// getter's name: "isHidden", "items", "unhiddenItemsCount") and are told before and after each change.
//
// The four notice calls reach the observers at once, on the caller's thread. The main-thread forms carry a
// plain notice to the main thread: delivered at once when posted there, else queued behind earlier main-
// thread work, in posting order, holding the object (when it is owned by a shared_ptr) until delivered, to the
// observers registered by then. Posted from another thread, a key without observers posts nothing; the next
// observer of such a key that registers without the initial call gets one did-change notice on the main thread
// instead.
// Observers therefore read the new value in a did-change notice and rely on no old value anywhere.
//
// Objects are meant to be held by std::shared_ptr; a derived class reaches its own pointer with
// std::static_pointer_cast<Derived>(shared_from_this()). An object that is not (a process-wide instance)
// must outlive the main-thread notices it posts.
class Observable : public std::enable_shared_from_this<Observable>
{
public:
    using Observer = std::function<void(const KeyValueChange &)>;

    Observable();
    virtual ~Observable();

    // Registers `observer` for `key` until the token goes.
    [[nodiscard]] ObservationToken addObserver(
        const QString &key, Observer observer, ObservingOption option = ObservingOption::None);

    // Registers `observer` for as long as `owner` lives; the owner is kept alive during each call.
    void addObserver(const QString &key, std::weak_ptr<const void> owner, Observer observer,
        ObservingOption option = ObservingOption::None);

    // Registers `observer` for as long as `context` lives. It is called on the context's thread: directly for
    // notices made there, queued to that thread for notices made elsewhere.
    void addObserver(
        const QString &key, QObject *context, Observer observer, ObservingOption option = ObservingOption::None);

    void willChangeValueForKey(const QString &key);
    void didChangeValueForKey(const QString &key);
    void willChange(KeyValueChangeKind kind, const IndexSet &indexes, const QString &key);
    void didChange(KeyValueChangeKind kind, const IndexSet &indexes, const QString &key);

    void postWillChangeOnMainThread(const QString &key);
    void postDidChangeOnMainThread(const QString &key);

private:
    Q_DISABLE_COPY_MOVE(Observable)

    void notify(const KeyValueChange &change);
    void postOnMainThread(const QString &key, bool isPrior);
    void postMissedNotice(const QString &key);
    // A main-thread job that delivers a setting notice of `key`, holding this object until it has run.
    std::function<void()> delivery(const QString &key, bool isPrior);

    std::shared_ptr<detail::ObserverRegistry> m_registry;
};

} // namespace platform
