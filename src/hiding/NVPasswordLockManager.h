#pragma once

#include "platform/observation/NotificationCenter.h"

#include <QMetaObject>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class NVPreferences;

// Notices of the lock manager on the default notification centre, sender null, delivered synchronously.
inline constexpr char NVPassManagerWillUnlock[] = "NVPassManagerWillUnlock";
inline constexpr char NVPassManagerDidUnlock[] = "NVPassManagerDidUnlock";
inline constexpr char NVPassManagerDidLock[] = "NVPassManagerDidLock";

// Posted by the menu-bar panel when it opens or its actions menu pops up, and when they close.
inline constexpr char NVMenuAppDidActivate[] = "NVMenuAppDidActivate";
inline constexpr char NVMenuAppDidDeactivate[] = "NVMenuAppDidDeactivate";

// The one-shot timer the lock manager arms. Destroying it invalidates it: its action never runs afterwards.
class NVAutoLockTimer
{
public:
    virtual ~NVAutoLockTimer() = default;
    virtual std::chrono::milliseconds timeInterval() const = 0;
};

// Schedules `action` to run once on the main thread after `interval`.
using NVAutoLockTimerFactory
    = std::function<std::unique_ptr<NVAutoLockTimer>(std::chrono::milliseconds interval, std::function<void()> action)>;

// The one lock state of the application. It starts locked; a password the vault manager accepts unlocks it,
// setLocked(true) locks it again, and so does auto-lock after the preference's interval of inactivity: the
// auto-lock timer, which runs while the application (or the menu-bar panel) is inactive, and the input idle
// timer, which runs while the application is active and unlocked and counts from the last key or pointer event
// in its windows. Locking unloads nothing. Every change is announced on the default notification
// centre with observers running synchronously inside the call that changed it.
//
// Every entry point, the observed notices included, runs on the main thread.
class NVPasswordLockManager
{
public:
    // What the manager forwards to and reads; standard() answers the shared vault manager, the shared
    // preferences, the Qt application's state and a main-thread timer.
    struct Dependencies
    {
        std::function<bool(const QString &password)> validateDefaultPassword;
        std::function<bool(const QUrl &url, const QString &password)> createDefaultVaultAtURL;
        std::function<bool(const QString &password)> changePassphraseTo;
        // True while the application is the active one of the desktop.
        std::function<bool()> applicationIsActive;
        NVAutoLockTimerFactory scheduleTimer;
        // A monotonic clock, for the time since the last input.
        std::function<std::chrono::milliseconds()> now;
        NVPreferences *preferences = nullptr; // not owned; outlives the manager

        static Dependencies standard();
    };

    // Locked, auto-lock enabled unless the preference's mode is 0, no timer; observes the mode, the Qt
    // application's active state and the menu-bar panel.
    explicit NVPasswordLockManager(Dependencies dependencies = Dependencies::standard());
    ~NVPasswordLockManager();
    Q_DISABLE_COPY_MOVE(NVPasswordLockManager)

    // The process's manager, made on first use.
    static NVPasswordLockManager &sharedInstance();
    // Tests only: drops the shared manager; the next use makes a new, locked one.
    static void resetSharedInstanceForTesting();

    // The timer of standard(): a platform::QueueTimer that fires on the main thread.
    static std::unique_ptr<NVAutoLockTimer> scheduleMainThreadTimer(
        std::chrono::milliseconds interval, std::function<void()> action);

    // The application or the menu-bar panel became active: the timer goes (with auto-lock enabled).
    void appBecomeKey();
    // The application or the menu-bar panel resigned: with the application inactive, the timer is armed anew.
    void appResignKey();
    // Reads whether the preference's mode enables auto-lock. A timer already armed stays armed; the input idle
    // time starts anew with the new interval.
    void autoLockModeDidChange();
    // Replaces the timer by one of the preference's interval; mode 0 leaves everything as it is.
    void setupAutoLockTimer();

    [[nodiscard]] bool isPasswordCorrect(const QString &password);
    // Makes the primary vault; the caller unlocks with the same password afterwards.
    [[nodiscard]] bool setupPassword(const QString &password, const QUrl &defaultVaultURL);
    [[nodiscard]] bool changePasswordTo(const QString &password);
    // Unlocks when the vault manager accepts the password (true also when already unlocked, posting
    // nothing); a refused password changes nothing.
    [[nodiscard]] bool unlockWithPassword(const QString &password);

    // The auto-lock timer's action: drops the timer and locks.
    void lock();
    // Locking drops the timer (with auto-lock enabled); a change posts its notices, the current state nothing.
    void setLocked(bool locked);

    bool isLocked() const { return m_locked; }
    bool autoLockIsEnabled() const { return m_autoLockIsEnabled; }
    void setAutoLockIsEnabled(bool enabled);
    const NVAutoLockTimer *autoLockTimer() const { return m_autoLockTimer.get(); }
    // Armed while the application is active, unlocked and auto-lock is enabled with an interval a timer holds.
    const NVAutoLockTimer *inputIdleTimer() const { return m_inputIdleTimer.get(); }

private:
    class InputWatch;

    void applicationStateChanged(bool active);
    void dropAutoLockTimer();
    // Starts or stops the input idle timer to match the state; `anew` restarts a running one.
    void updateInputIdleTimer(bool anew = false);
    void inputIdleTimerFired();

    Dependencies m_dependencies;
    bool m_locked = true;
    bool m_autoLockIsEnabled = false;
    std::unique_ptr<NVAutoLockTimer> m_autoLockTimer;
    std::unique_ptr<NVAutoLockTimer> m_inputIdleTimer;
    std::unique_ptr<InputWatch> m_inputWatch; // installed only while the input idle timer runs
    std::chrono::milliseconds m_inputIdleInterval { 0 };
    std::chrono::milliseconds m_lastInput { 0 };
    bool m_applicationWasActive = false;
    std::vector<platform::NotificationCenter::Observation> m_observations;
    QMetaObject::Connection m_applicationStateConnection;
};
