#include "hiding/NVPasswordLockManager.h"

#include "hiding/NVPreferences.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/dispatch/QueueTimer.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cmath>
#include <mutex>
#include <utility>

namespace {

// The preferences' interval for "never" (mode 0 and unknown modes). It and anything longer arm no timer: 68
// years is no idle time, and such values overflow a timer's millisecond or nanosecond count.
constexpr double kNeverInterval = 2147483647.0;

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
        m_timer.schedule(interval);
    }

    std::chrono::milliseconds timeInterval() const override { return m_interval; }

private:
    std::chrono::milliseconds m_interval;
    platform::QueueTimer m_timer; // cancelled by its destruction, also from inside its own action
};

std::mutex sharedMutex;
std::unique_ptr<NVPasswordLockManager> &sharedSlot()
{
    static std::unique_ptr<NVPasswordLockManager> slot;
    return slot;
}

} // namespace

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
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
            && QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    dependencies.scheduleTimer = &NVPasswordLockManager::scheduleMainThreadTimer;
    dependencies.preferences = &NVPreferences::sharedInstance();
    return dependencies;
}

NVPasswordLockManager::NVPasswordLockManager(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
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
        m_applicationStateConnection = QObject::connect(application, &QGuiApplication::applicationStateChanged,
            [this](Qt::ApplicationState state) { applicationStateChanged(state == Qt::ApplicationActive); });
    }
}

NVPasswordLockManager::~NVPasswordLockManager()
{
    QObject::disconnect(m_applicationStateConnection);
    m_observations.clear();
    m_autoLockTimer.reset();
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
    const bool wasActive = std::exchange(m_applicationWasActive, active);
    if (active)
        appBecomeKey();
    else if (wasActive)
        appResignKey();
}

void NVPasswordLockManager::appBecomeKey()
{
    if (m_autoLockIsEnabled)
        dropAutoLockTimer();
}

void NVPasswordLockManager::appResignKey()
{
    if (!m_dependencies.applicationIsActive() && m_autoLockIsEnabled)
        setupAutoLockTimer();
}

void NVPasswordLockManager::autoLockModeDidChange()
{
    m_autoLockIsEnabled = m_dependencies.preferences->autoLockMode() != 0;
}

void NVPasswordLockManager::setupAutoLockTimer()
{
    if (m_dependencies.preferences->autoLockMode() == 0)
        return;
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
    if (!locked)
        center.postNotificationName(QString::fromLatin1(NVPassManagerWillUnlock));
    m_locked = locked;
    center.postNotificationName(QString::fromLatin1(locked ? NVPassManagerDidLock : NVPassManagerDidUnlock));
}

void NVPasswordLockManager::dropAutoLockTimer()
{
    m_autoLockTimer.reset();
}
