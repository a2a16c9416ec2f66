#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace platform {

// One posted notice: a name, the object that sent it (an identity only, never dereferenced) and user info.
struct Notification
{
    QString name;
    const void *sender = nullptr;
    QVariantMap userInfo;
};

// Named notices delivered synchronously, on the posting thread, to every observer whose filter matches.
// An observer filters by name (empty: every name) and by sender (null: every sender). Observers are called
// in the order they were added; one added during a post is first called by the next post.
//
// Removal is final: once a removal returns, the observer is not running on another thread and is never
// called again, also when a post is in flight. A removal made on the main thread while another thread runs
// the observer serves the main thread's events until that call ends, so an observer that hops to the main
// thread cannot deadlock with it. An observer may remove itself (or others) from inside its own call.
// Every member is thread-safe.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;

    class Observation;

    NotificationCenter();
    ~NotificationCenter();
    Q_DISABLE_COPY_MOVE(NotificationCenter)

    // The process-wide centre. Never destroyed.
    static NotificationCenter &defaultCenter();

    // Adds an observer that stays registered while the returned token lives.
    [[nodiscard]] Observation addObserverForName(const QString &name, const void *sender, Handler handler);

    // Adds an observer tied to `owner`: it is dropped once the owner has expired, and the owner is kept alive
    // for the length of each call, so an owner observed from other threads never dies under its handler.
    void addObserver(const std::weak_ptr<void> &owner, const QString &name, const void *sender, Handler handler);

    // Adds an observer tied to a QObject: removed when the object is destroyed.
    void addObserver(QObject *owner, const QString &name, const void *sender, Handler handler);

    // Removes every observer tied to `owner` (a weak_ptr's object or a QObject).
    void removeObserver(const void *owner);

    void postNotification(const Notification &notification);
    void postNotificationName(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});

    struct Entry;
    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Keeps one observer registered; destroying or resetting it removes the observer. Move-only.
class NotificationCenter::Observation
{
public:
    Observation() = default;
    Observation(Observation &&other) noexcept;
    Observation &operator=(Observation &&other) noexcept;
    ~Observation();
    Q_DISABLE_COPY(Observation)

    void reset();
    bool isActive() const { return static_cast<bool>(m_entry); }

private:
    friend class NotificationCenter;
    Observation(std::weak_ptr<State> state, std::shared_ptr<Entry> entry);

    std::weak_ptr<State> m_state;
    std::shared_ptr<Entry> m_entry;
};

} // namespace platform
