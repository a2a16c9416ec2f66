/*
 * Holds the application's locked flag and runs two countdowns that can set it. Leaving the active
 * state arms the auto-lock timer and becoming active drops it, while an input idle timer covers
 * the time the application is active and unlocked. Both end in lock(), and changes of the flag
 * pass through setLocked(), which posts the notices and lets updateInputIdleTimer() match the idle
 * timer to the new state. Vault work, preferences, clock and timers are reached through the
 * Dependencies given to the constructor. Timers and observers capture the manager's address, so
 * they must not outlive it.
 */
#include "hiding/NVPasswordLockManager.h"

#include "hiding/NVPreferences.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/dispatch/QueueTimer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

#include <cmath>
#include <mutex>
#include <utility>

namespace {

// The preferences' interval for "never" (mode 0 and unknown modes). It and anything longer arm no timer: 68
// years is no idle time, and such values overflow a timer's millisecond or nanosecond count.
constexpr double kNeverInterval = 2147483647.0;

// Turns seconds into a timer interval, or nothing where no timer may be armed. NaN needs its own
// test because every comparison with it is false, so it would reach llround. 300 gives 300000 ms,
// 0 or a negative value gives 0 ms, and 2147483647 gives nullopt.
std::optional<std::chrono::milliseconds> timerIntervalForSeconds(double seconds)
{
    if (std::isnan(seconds) || seconds >= kNeverInterval)
        return std::nullopt;
    if (seconds <= 0)
        return std::chrono::milliseconds::zero();
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

class MainThreadTimer final : public NVAutoLockTimer
{
public:
    MainThreadTimer(std::chrono::milliseconds interval, std::function<void()> action)
        : m_interval(interval)
        , m_timer(platform::QueueTarget::mainQueue(), std::move(action))
    {
        // Scheduling in the constructor means the timer counts from the moment it exists; its
        // owner only has to keep or destroy it.
        m_timer.schedule(interval);
    }

    std::chrono::milliseconds timeInterval() const override { return m_interval; }

private:
    std::chrono::milliseconds m_interval;
    platform::QueueTimer m_timer; // cancelled by its destruction, also from inside its own action
};

std::mutex sharedMutex;
// Call this with sharedMutex held: the reference leads straight to the pointer, which
// sharedInstance() fills and resetSharedInstanceForTesting() empties.
std::unique_ptr<NVPasswordLockManager> &sharedSlot()
{
    static std::unique_ptr<NVPasswordLockManager> slot;
    return slot;
}

} // namespace

// Notes the time of every key and pointer event the application's objects receive. Each event costs one reading
// of the clock; the idle timer itself is re-armed only when it fires.
class NVPasswordLockManager::InputWatch final : public QObject
{
public:
    explicit InputWatch(std::function<void()> onInput)
        : m_onInput(std::move(onInput))
    {
        // Needs an existing application object, which updateInputIdleTimer() checks first. Qt
        // drops a filter when its QObject is destroyed, so no removal is written out.
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride: // a key a shortcut takes arrives as this alone
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
            m_onInput();
            break;
        default:
            break;
        }
        // False lets the event travel on to its receiver; true would swallow the user's input.
        return false;
    }

private:
    std::function<void()> m_onInput;
};

NVPasswordLockManager::Dependencies NVPasswordLockManager::Dependencies::standard()
{
    Dependencies dependencies;
    dependencies.validateDefaultPassword
        = [](const QString &password) { return NVVaultManager::sharedInstance().validateDefaultPassword(password); };
    dependencies.createDefaultVaultAtURL = [](const QUrl &url, const QString &password) {
        return NVVaultManager::sharedInstance().createDefaultVaultAtURL(url, password);
    };
    dependencies.changePassphraseTo
        = [](const QString &password) { return NVVaultManager::sharedInstance().changePassphraseTo(password); };
    dependencies.applicationIsActive = [] {
        // The cast yields null without an application or with a plain QCoreApplication, and then
        // the answer is inactive instead of a query of GUI state.
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
            && QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    dependencies.scheduleTimer = &NVPasswordLockManager::scheduleMainThreadTimer;
    dependencies.now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    dependencies.preferences = &NVPreferences::sharedInstance();
    return dependencies;
}

NVPasswordLockManager::NVPasswordLockManager(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
    // No timer is armed during construction: the manager starts locked, and the auto-lock timer
    // waits for the application to resign.
    m_autoLockIsEnabled = m_dependencies.preferences->autoLockMode() != 0;
    m_applicationWasActive = m_dependencies.applicationIsActive();

    auto &center = platform::NotificationCenter::defaultCenter();
    const auto observe = [&](const char *name, void (NVPasswordLockManager::*handler)()) {
        m_observations.push_back(center.addObserverForName(QString::fromLatin1(name), nullptr,
            [this, handler](const platform::Notification &) { (this->*handler)(); }));
    };
    observe(kNVPrefsAutoLockModeDidChange, &NVPasswordLockManager::autoLockModeDidChange);
    observe(NVMenuAppDidActivate, &NVPasswordLockManager::appBecomeKey);
    observe(NVMenuAppDidDeactivate, &NVPasswordLockManager::appResignKey);

    // Qt reports every change of state (active, inactive, hidden, suspended); the application resigned once,
    // when it left the active state.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The lambda has no receiver object whose end would break the connection, so the handle is
        // kept for the destructor to disconnect.
        m_applicationStateConnection = QObject::connect(application, &QGuiApplication::applicationStateChanged,
            [this](Qt::ApplicationState state) { applicationStateChanged(state == Qt::ApplicationActive); });
    }
}

NVPasswordLockManager::~NVPasswordLockManager()
{
    QObject::disconnect(m_applicationStateConnection);
    m_observations.clear();
    m_autoLockTimer.reset();
    m_inputIdleTimer.reset();
    m_inputWatch.reset();
}

NVPasswordLockManager &NVPasswordLockManager::sharedInstance()
{
    std::lock_guard lock(sharedMutex);
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<NVPasswordLockManager>();
    return *slot;
}

void NVPasswordLockManager::resetSharedInstanceForTesting()
{
    // Declared outside the locked block so that the old manager is destroyed after the mutex is
    // released. The mutex is not recursive, and a destruction that came back to sharedInstance()
    // would otherwise deadlock.
    std::unique_ptr<NVPasswordLockManager> previous;
    {
        std::lock_guard lock(sharedMutex);
        previous = std::move(sharedSlot());
    }
}

std::unique_ptr<NVAutoLockTimer> NVPasswordLockManager::scheduleMainThreadTimer(
    std::chrono::milliseconds interval, std::function<void()> action)
{
    return std::make_unique<MainThreadTimer>(interval, std::move(action));
}

void NVPasswordLockManager::applicationStateChanged(bool active)
{
    // Going from active to inactive to hidden calls appResignKey() once, at the first step.
    // Without the remembered state the second step would restart the countdown.
    const bool wasActive = std::exchange(m_applicationWasActive, active);
    if (active)
        appBecomeKey();
    else if (wasActive)
        appResignKey();
    updateInputIdleTimer();
}

void NVPasswordLockManager::appBecomeKey()
{
    if (m_autoLockIsEnabled)
        dropAutoLockTimer();
}

void NVPasswordLockManager::appResignKey()
{
    // The panel can close while the application itself is still active; no auto-lock timer is
    // armed then.
    if (!m_dependencies.applicationIsActive() && m_autoLockIsEnabled)
        setupAutoLockTimer();
}

void NVPasswordLockManager::autoLockModeDidChange()
{
    m_autoLockIsEnabled = m_dependencies.preferences->autoLockMode() != 0;
    // A restart is requested because a running idle timer would otherwise keep the interval of the
    // former mode.
    updateInputIdleTimer(true);
}

void NVPasswordLockManager::setAutoLockIsEnabled(bool enabled)
{
    // This sets the flag here without writing the preference; the next mode notice replaces it
    // with what the preference says.
    m_autoLockIsEnabled = enabled;
    updateInputIdleTimer();
}

void NVPasswordLockManager::setupAutoLockTimer()
{
    if (m_dependencies.preferences->autoLockMode() == 0)
        return;
    // Dropped before the interval is known, so an unknown mode such as 7, whose interval means
    // never, leaves no timer behind.
    dropAutoLockTimer();
    const std::optional<std::chrono::milliseconds> interval
        = timerIntervalForSeconds(m_dependencies.preferences->autoLockTimeInterval());
    if (!interval)
        return;
    m_autoLockTimer = m_dependencies.scheduleTimer(*interval, [this] { lock(); });
}

bool NVPasswordLockManager::isPasswordCorrect(const QString &password)
{
    return m_dependencies.validateDefaultPassword(password);
}

bool NVPasswordLockManager::setupPassword(const QString &password, const QUrl &defaultVaultURL)
{
    return m_dependencies.createDefaultVaultAtURL(defaultVaultURL, password);
}

bool NVPasswordLockManager::changePasswordTo(const QString &password)
{
    return m_dependencies.changePassphraseTo(password);
}

bool NVPasswordLockManager::unlockWithPassword(const QString &password)
{
    if (!m_dependencies.validateDefaultPassword(password))
        return false;
    setLocked(false);
    return true;
}

void NVPasswordLockManager::lock()
{
    // Unconditional, unlike the drop in setLocked(), so a timer that has fired is removed even if
    // auto-lock was disabled meanwhile.
    dropAutoLockTimer();
    setLocked(true);
}

void NVPasswordLockManager::setLocked(bool locked)
{
    if (locked && m_autoLockIsEnabled)
        dropAutoLockTimer();
    if (locked == m_locked)
        return;
    auto &center = platform::NotificationCenter::defaultCenter();
    // Posted before the flag changes: observers of this notice still see isLocked() as true.
    if (!locked)
        center.postNotificationName(QString::fromLatin1(NVPassManagerWillUnlock));
    m_locked = locked;
    // The flag and the idle timer are settled before the closing notice, so its synchronous
    // observers meet the new state.
    updateInputIdleTimer();
    center.postNotificationName(QString::fromLatin1(locked ? NVPassManagerDidLock : NVPassManagerDidUnlock));
}

void NVPasswordLockManager::dropAutoLockTimer()
{
    m_autoLockTimer.reset();
}

void NVPasswordLockManager::updateInputIdleTimer(bool anew)
{
    // The mode is tested beside the flag because setAutoLockTimeInterval() can leave a finite
    // interval in place while the mode is 0.
    const std::optional<std::chrono::milliseconds> interval
        = m_autoLockIsEnabled && m_dependencies.preferences->autoLockMode() != 0
        ? timerIntervalForSeconds(m_dependencies.preferences->autoLockTimeInterval())
        : std::nullopt;
    if (!interval || m_locked || !m_dependencies.applicationIsActive()) {
        m_inputIdleTimer.reset();
        m_inputWatch.reset();
        return;
    }
    // A running countdown survives calls that change nothing relevant.
    if (m_inputIdleTimer && !anew)
        return;
    m_inputIdleInterval = *interval;
    // Arming counts as input, so the first interval is a full one even if no event has been seen
    // yet.
    m_lastInput = m_dependencies.now();
    if (!m_inputWatch && QCoreApplication::instance())
        m_inputWatch = std::make_unique<InputWatch>([this] { m_lastInput = m_dependencies.now(); });
    m_inputIdleTimer = m_dependencies.scheduleTimer(m_inputIdleInterval, [this] { inputIdleTimerFired(); });
}

// Input only moves m_lastInput, so a firing may come too early and then waits for the remainder.
// With 300000 ms and the last input 200000 ms after arming, idle is 100000 at the first firing;
// the timer is armed for another 200000 and locks 300000 ms after that input.
void NVPasswordLockManager::inputIdleTimerFired()
{
    const std::chrono::milliseconds idle = m_dependencies.now() - m_lastInput;
    if (idle >= m_inputIdleInterval) {
        // Locking destroys the idle timer whose action is running, so nothing may follow but the
        // return.
        lock();
        return;
    }
    // Input came meanwhile: the rest of the interval from the last one.
    m_inputIdleTimer = m_dependencies.scheduleTimer(m_inputIdleInterval - idle, [this] { inputIdleTimerFired(); });
}
