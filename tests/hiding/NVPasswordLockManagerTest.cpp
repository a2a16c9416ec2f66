// The lock manager with a scripted vault manager, the real preferences store over the test's defaults, the
// application's state changes as Qt reports them, and timers on a clock the test moves by hand (one test runs
// the real main-thread timer).
#include "TestSupport.h"

#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/observation/NotificationCenter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// One-shot timers on a clock that only advance() moves; due timers fire in deadline order.
class ManualTimers
{
public:
    // The timers made here point back to this object's entries and read its clock, so it has to
    // outlive the manager that is given the factory.
    NVAutoLockTimerFactory factory()
    {
        return [this](milliseconds interval, std::function<void()> action) -> std::unique_ptr<NVAutoLockTimer> {
            // The entry is shared by the list and the returned timer. Destroying the timer only
            // disarms the entry, which stays in the list and keeps counting in madeCount().
            auto entry = std::make_shared<Entry>(Entry { m_now + interval, interval, std::move(action) });
            m_entries.push_back(entry);
            return std::make_unique<Timer>(entry);
        };
    }

    // Searches afresh in each round, because an action may arm or cancel timers. A timer armed by
    // an action therefore fires in the same call if it is due by the target time. Among equal
    // deadlines the one made first fires first, as the comparison is strict.
    void advance(milliseconds by)
    {
        const milliseconds target = m_now + by;
        for (;;) {
            // Holds a reference of its own, since the action may add entries and make the vector
            // move its elements.
            std::shared_ptr<Entry> next;
            for (const auto &entry : m_entries) {
                if (entry->armed && entry->deadline <= target && (!next || entry->deadline < next->deadline))
                    next = entry;
            }
            if (!next)
                break;
            // The clock stands at the timer's own deadline while its action runs. A timer re-armed
            // in there counts from that moment and not from the end of the whole step.
            m_now = next->deadline;
            // Disarmed before the action runs: an entry still armed would be picked again in the
            // next round and the loop would not end.
            next->armed = false;
            next->action();
        }
        m_now = target;
    }

    // Timers neither fired nor destroyed.
    int armedCount() const
    {
        return static_cast<int>(
            std::count_if(m_entries.begin(), m_entries.end(), [](const auto &e) { return e->armed; }));
    }
    // Counts timers that have fired or been cancelled too, so a test can compare two readings to
    // see whether anything was armed in between.
    int madeCount() const { return static_cast<int>(m_entries.size()); }
    milliseconds now() const { return m_now; }
    milliseconds lastInterval() const { return m_entries.empty() ? milliseconds(-1) : m_entries.back()->interval; }

private:
    struct Entry
    {
        milliseconds deadline;
        milliseconds interval;
        std::function<void()> action;
        // Cleared by firing or by the timer's destruction and not set again, which makes each
        // entry one-shot.
        bool armed = true;
    };

    class Timer final : public NVAutoLockTimer
    {
    public:
        explicit Timer(std::shared_ptr<Entry> entry)
            : m_entry(std::move(entry))
        { }
        // Destroying the timer is how it is cancelled, so a manager that lets go of its pointer
        // stops the countdown.
        ~Timer() override { m_entry->armed = false; }
        milliseconds timeInterval() const override { return m_entry->interval; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    milliseconds m_now { 0 };
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// A posted notification with the lock state seen from inside the observer, so the tests can tell
// whether the state changed before or after the posting.
struct Notice
{
    QString name;
    bool lockedWhilePosted;
    bool operator==(const Notice &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print notices when a
// comparison fails.
void PrintTo(const Notice &notice, std::ostream *os)
{
    *os << notice.name.toStdString() << (notice.lockedWhilePosted ? " (locked)" : " (unlocked)");
}

const QString rightPassword = QStringLiteral("correct horse");

class NVPasswordLockManagerTest : public ::testing::Test
{
protected:
    NVPasswordLockManagerTest()
    {
        auto &center = platform::NotificationCenter::defaultCenter();
        for (const char *name : { NVPassManagerWillUnlock, NVPassManagerDidUnlock, NVPassManagerDidLock }) {
            m_observations.push_back(center.addObserverForName(
                QString::fromLatin1(name), nullptr, [this](const platform::Notification &notice) {
                    // The manager may be null, before make() or after a test has destroyed it; the
                    // notice then counts as unlocked.
                    notices.push_back({ notice.name, manager && manager->isLocked() });
                    // Stays false once a single notification has arrived on another thread.
                    onMainThread = onMainThread && platform::isMainThread();
                }));
        }
    }

    // The callbacks look at the fixture's members when they are called, so a test can change an
    // answer or the active state after the manager has been made.
    NVPasswordLockManager::Dependencies dependencies()
    {
        NVPasswordLockManager::Dependencies d;
        d.validateDefaultPassword = [this](const QString &password) {
            // The password is recorded before it is judged, so wrong attempts show up in the calls
            // as well.
            calls << QStringLiteral("validate ") + password;
            return password == rightPassword;
        };
        d.createDefaultVaultAtURL = [this](const QUrl &url, const QString &password) {
            calls << QStringLiteral("create %1 %2").arg(url.toString(), password);
            return answer;
        };
        d.changePassphraseTo = [this](const QString &password) {
            calls << QStringLiteral("change ") + password;
            return answer;
        };
        d.applicationIsActive = [this] { return applicationActive; };
        d.scheduleTimer = timers.factory();
        // The same clock that fires the timers. With a separate one, the time since the last input
        // would not fit the deadlines.
        d.now = [this] { return timers.now(); };
        d.preferences = &preferences;
        return d;
    }

    NVPasswordLockManager &make() { return make(dependencies()); }
    NVPasswordLockManager &make(NVPasswordLockManager::Dependencies d)
    {
        // The new manager is built before the old one is destroyed, and references to the old one
        // end here.
        manager = std::make_unique<NVPasswordLockManager>(std::move(d));
        return *manager;
    }

    // Clears what the unlocking itself left behind, so a test sees only its own notices and calls.
    // With auto-lock on and the application active, the input idle timer is already running on
    // return.
    NVPasswordLockManager &unlocked()
    {
        NVPasswordLockManager &m = make();
        EXPECT_TRUE(m.unlockWithPassword(rightPassword));
        notices.clear();
        calls.clear();
        return m;
    }

    // The application's state as Qt reports it.
    void setApplicationState(Qt::ApplicationState state)
    {
        // Set before the signal, because a listener may ask whether the application is active
        // while it handles the change.
        applicationActive = state == Qt::ApplicationActive;
        Q_EMIT qGuiApp->applicationStateChanged(state);
    }
    void deactivate() { setApplicationState(Qt::ApplicationInactive); }
    void activate() { setApplicationState(Qt::ApplicationActive); }

    static void post(const char *name)
    {
        platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name));
    }
    static void menuOpened() { post(NVMenuAppDidActivate); }
    static void menuClosed() { post(NVMenuAppDidDeactivate); }

    // The lock is already closed when this notification is posted, hence the true.
    static Notice didLock() { return { QString::fromLatin1(NVPassManagerDidLock), true }; }

    // An event of the type, as one of the application's windows receives it.
    static void sendInput(QEvent::Type type)
    {
        // A bare object is enough as receiver: sendEvent() passes an event through the filters
        // installed on the application whatever object it is meant for.
        QObject window;
        std::unique_ptr<QEvent> event;
        const QPointF at(10, 10);
        // Key, mouse and wheel events are built as their real classes, because code that sees such
        // a type may cast the event to the matching class.
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            event = std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            break;
        case QEvent::MouseButtonPress:
            event = std::make_unique<QMouseEvent>(type, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            break;
        case QEvent::MouseMove:
            event = std::make_unique<QMouseEvent>(type, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            break;
        case QEvent::Wheel:
            event = std::make_unique<QWheelEvent>(
                at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            break;
        default:
            event = std::make_unique<QEvent>(type);
            break;
        }
        // sendEvent() does not take ownership, so the event is freed here on return.
        QCoreApplication::sendEvent(&window, event.get());
    }

    // The order of the members matters. Preferences, timers and the recording members come before
    // the manager and so outlive it, and the observations come last, so no observer is called once
    // the other members start to go.
    NVPreferences preferences;
    ManualTimers timers;
    bool applicationActive = true;
    // What making a vault and changing the passphrase report back; checking a password does not
    // use it.
    bool answer = true;
    bool onMainThread = true;
    QStringList calls;
    std::vector<Notice> notices;
    std::unique_ptr<NVPasswordLockManager> manager;

private:
    std::vector<platform::NotificationCenter::Observation> m_observations;
};

} // namespace

TEST_F(NVPasswordLockManagerTest, AFreshManagerIsLockedWithoutATimer)
{
    const NVPasswordLockManager &m = make();
    EXPECT_TRUE(m.isLocked());
    EXPECT_TRUE(m.autoLockIsEnabled()); // the registered mode 3
    EXPECT_EQ(m.autoLockTimer(), nullptr);
    EXPECT_TRUE(notices.empty());
}

TEST_F(NVPasswordLockManagerTest, TheSharedManagerOfAFreshProcessIsLocked)
{
    // The shared manager reads the shared preferences, which are made once per process.
    if (!testsupport::runsInFreshProcess())
        return;
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    // Unlocking first shows that the reset makes a new manager: the next one starts locked and
    // does not take over the state of the old one.
    NVPasswordLockManager::sharedInstance().setLocked(false);
    NVPasswordLockManager::resetSharedInstanceForTesting();
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
}

TEST_F(NVPasswordLockManagerTest, TheRightPasswordUnlocksWithWillThenDidOnce)
{
    NVPasswordLockManager &m = make();
    EXPECT_TRUE(m.unlockWithPassword(rightPassword));
    EXPECT_FALSE(m.isLocked());
    // "Will" is posted while still locked and "did" once unlocked, so an observer of either can
    // rely on the state it reads.
    const std::vector<Notice> expected { { QString::fromLatin1(NVPassManagerWillUnlock), true },
        { QString::fromLatin1(NVPassManagerDidUnlock), false } };
    EXPECT_EQ(notices, expected);

    notices.clear();
    // The password is checked a second time although nothing is locked, as the two "validate"
    // entries show, but no notification follows.
    EXPECT_TRUE(m.unlockWithPassword(rightPassword)); // already unlocked
    EXPECT_FALSE(m.isLocked());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(calls, QStringList({ "validate correct horse", "validate correct horse" }));
}

TEST_F(NVPasswordLockManagerTest, AWrongPasswordChangesNothing)
{
    NVPasswordLockManager &m = make();
    // Sets the flag and calls the manager directly, without the application's signal. The manager
    // arms its timer here even though it is still locked.
    applicationActive = false;
    m.appResignKey();
    const NVAutoLockTimer *armed = m.autoLockTimer();
    ASSERT_NE(armed, nullptr);

    EXPECT_FALSE(m.unlockWithPassword(QStringLiteral("wrong")));
    EXPECT_TRUE(m.isLocked());
    EXPECT_TRUE(notices.empty());
    // The same timer object as before: a failed attempt neither cancels the countdown nor starts
    // it afresh.
    EXPECT_EQ(m.autoLockTimer(), armed);
    EXPECT_EQ(timers.armedCount(), 1);
}

TEST_F(NVPasswordLockManagerTest, LockingTwicePostsDidLockOnceAndUnlockingWhileUnlockedNothing)
{
    NVPasswordLockManager &m = unlocked();
    m.setLocked(false);
    EXPECT_TRUE(notices.empty());
    m.setLocked(true);
    m.setLocked(true);
    EXPECT_TRUE(m.isLocked());
    EXPECT_EQ(notices, std::vector<Notice> { didLock() });
}

TEST_F(NVPasswordLockManagerTest, PasswordOperationsGoToTheirVaultManagerCalls)
{
    NVPasswordLockManager &m = make();
    EXPECT_TRUE(m.isPasswordCorrect(rightPassword));
    EXPECT_FALSE(m.isPasswordCorrect(QStringLiteral("other")));
    // The vault manager's refusal has to come back to the caller unchanged, and the calls are
    // recorded for either answer.
    answer = false;
    EXPECT_FALSE(m.setupPassword(QStringLiteral("new"), QUrl::fromLocalFile(QStringLiteral("/v/Vault"))));
    EXPECT_FALSE(m.changePasswordTo(QStringLiteral("newer")));
    answer = true;
    EXPECT_TRUE(m.setupPassword(QStringLiteral("new"), QUrl::fromLocalFile(QStringLiteral("/v/Vault"))));
    EXPECT_TRUE(m.changePasswordTo(QStringLiteral("newer")));
    EXPECT_EQ(calls,
        QStringList({ "validate correct horse", "validate other", "create file:///v/Vault new", "change newer",
            "create file:///v/Vault new", "change newer" }));
    EXPECT_TRUE(m.isLocked()); // making the vault does not unlock: the caller does
    EXPECT_TRUE(notices.empty());
}

TEST_F(NVPasswordLockManagerTest, ModeZeroArmsNoTimer)
{
    preferences.setAutoLockMode(0);
    NVPasswordLockManager &m = unlocked();
    EXPECT_FALSE(m.autoLockIsEnabled());
    deactivate();
    menuOpened();
    menuClosed();
    EXPECT_EQ(m.autoLockTimer(), nullptr);
    // Counts the input idle timer as well: with mode 0, unlocking while active arms nothing
    // either.
    EXPECT_EQ(timers.madeCount(), 0);
    timers.advance(24h);
    EXPECT_FALSE(m.isLocked());
}

TEST_F(NVPasswordLockManagerTest, MenuPanelWhileInactiveLeavesOneTimerThatReactivationCancels)
{
    NVPasswordLockManager &m = unlocked();
    deactivate();
    EXPECT_EQ(timers.armedCount(), 1);
    // An open menu panel counts as use, so the countdown stops. Closing it while the application
    // is inactive starts a new one.
    menuOpened();
    EXPECT_EQ(timers.armedCount(), 0);
    menuClosed();
    EXPECT_EQ(timers.armedCount(), 1);
    const int made = timers.madeCount();
    setApplicationState(Qt::ApplicationHidden); // still not active: the countdown goes on, not restarted
    EXPECT_EQ(timers.madeCount(), made);
    EXPECT_NE(m.autoLockTimer(), nullptr);

    // The countdown began at 0 s and would end at 300 s. Reactivation at 200 s cancels it and
    // starts the idle timer, which ends at 500 s, so at 499.999 s the manager is still unlocked.
    timers.advance(200s);
    activate();
    EXPECT_EQ(m.autoLockTimer(), nullptr);
    // What runs from now on is the active application's input idle timer, counting from the reactivation.
    EXPECT_EQ(timers.armedCount(), 1);
    timers.advance(300s - 1ms); // well past the cancelled timer's end
    EXPECT_FALSE(m.isLocked());
    EXPECT_TRUE(notices.empty());
}

TEST_F(NVPasswordLockManagerTest, TheMenuPanelClosingWhileTheApplicationIsActiveArmsNothing)
{
    NVPasswordLockManager &m = unlocked();
    const int made = timers.madeCount(); // the active application's input idle timer
    menuOpened();
    menuClosed();
    EXPECT_EQ(m.autoLockTimer(), nullptr);
    EXPECT_EQ(timers.madeCount(), made);
}

TEST_F(NVPasswordLockManagerTest, LockingByCommandCancelsTheTimer)
{
    NVPasswordLockManager &m = unlocked();
    deactivate();
    ASSERT_EQ(timers.armedCount(), 1);
    // Locks while the countdown runs. The timer has to go with the session it belongs to, or it
    // would lock the next one.
    m.setLocked(true);
    EXPECT_EQ(timers.armedCount(), 0);
    EXPECT_EQ(m.autoLockTimer(), nullptr);

    EXPECT_TRUE(m.unlockWithPassword(rightPassword));
    notices.clear();
    timers.advance(24h);
    EXPECT_FALSE(m.isLocked()); // the cancelled timer does not lock the new session
    EXPECT_TRUE(notices.empty());
}

TEST_F(NVPasswordLockManagerTest, EachModeArmsItsIntervalAtTheNextDeactivation)
{
    const struct
    {
        quint64 mode;
        milliseconds interval;
    } cases[] = { { 1, 30s }, { 2, 60s }, { 3, 300s }, { 4, 900s } };
    NVPasswordLockManager &m = unlocked();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // The change takes effect on the auto-lock timer at the deactivation that follows, where
        // the interval is read.
        preferences.setAutoLockMode(c.mode); // while active: nothing armed yet
        EXPECT_EQ(m.autoLockTimer(), nullptr);
        deactivate();
        ASSERT_NE(m.autoLockTimer(), nullptr);
        EXPECT_EQ(m.autoLockTimer()->timeInterval(), c.interval);
        // A single armed timer means that the input idle timer was stopped when the auto-lock
        // timer took over.
        EXPECT_EQ(timers.armedCount(), 1);
        activate();
    }
}

TEST_F(NVPasswordLockManagerTest, AutoLockTurnedOnWhileActiveArmsAtTheNextDeactivation)
{
    // Set before the manager is made, so this one starts with auto-lock off and has to pick up the
    // later change.
    preferences.setAutoLockMode(0);
    NVPasswordLockManager &m = unlocked();
    preferences.setAutoLockMode(1);
    EXPECT_TRUE(m.autoLockIsEnabled());
    deactivate();
    ASSERT_NE(m.autoLockTimer(), nullptr);
    EXPECT_EQ(m.autoLockTimer()->timeInterval(), 30s);
}

TEST_F(NVPasswordLockManagerTest, IdleTimeLocksOnceWhenTheTimerFires)
{
    NVPasswordLockManager &m = unlocked();
    deactivate();
    // Brackets the deadline: 1 ms before 300 s the manager is open, at 300 s exactly it is locked.
    timers.advance(300s - 1ms);
    EXPECT_FALSE(m.isLocked());
    timers.advance(1ms);
    EXPECT_TRUE(m.isLocked());
    EXPECT_EQ(m.autoLockTimer(), nullptr);
    // After the lock nothing is armed, so a whole day adds no second notification.
    timers.advance(24h);
    EXPECT_EQ(notices, std::vector<Notice> { didLock() });
}

TEST_F(NVPasswordLockManagerTest, ATimerFiringWhileLockedChangesNothing)
{
    NVPasswordLockManager &m = make();
    applicationActive = false;
    // The timer is armed in the locked state. When it ends it is merely dropped, without posting
    // that the manager was locked.
    m.appResignKey();
    timers.advance(300s);
    EXPECT_TRUE(m.isLocked());
    EXPECT_EQ(m.autoLockTimer(), nullptr);
    EXPECT_TRUE(notices.empty());
}

TEST_F(NVPasswordLockManagerTest, IntervalsNoTimerCanHoldMeanNever)
{
    const struct
    {
        const char *what;
        double seconds;
    } cases[] = {
        { "an unknown mode's interval", NVPreferences::timeIntervalFromMode(7) }, // 2147483647 s
        { "beyond it", 1e300 },
        { "infinite", std::numeric_limits<double>::infinity() },
        { "not a number", std::numeric_limits<double>::quiet_NaN() },
    };
    NVPasswordLockManager &m = unlocked();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        preferences.setAutoLockMode(1);
        deactivate(); // a 30 s timer is armed
        // Comes after the 30 s timer was armed, so the step below has to cancel a running timer as
        // well as decline to make a new one.
        preferences.setAutoLockTimeInterval(c.seconds);
        menuClosed(); // arms anew
        EXPECT_EQ(m.autoLockTimer(), nullptr);
        EXPECT_EQ(timers.armedCount(), 0); // the earlier timer went too
        // Four times the largest 32-bit count, 8,589,934,588 ms or about 99 days. An interval cut
        // down to such a count would end well within that time.
        timers.advance(milliseconds(std::numeric_limits<qint32>::max()) * 4);
        EXPECT_FALSE(m.isLocked());
        activate();
    }
    EXPECT_TRUE(notices.empty());
}

TEST_F(NVPasswordLockManagerTest, AnIntervalBeyondAnIntMillisecondCountKeepsItsLength)
{
    NVPasswordLockManager &m = unlocked();
    // 30 days are 2,592,000,000 ms, while a 32-bit int ends at 2,147,483,647. The length has to be
    // kept in a wider type on its way to the timer.
    preferences.setAutoLockTimeInterval(30 * 24 * 3600.0); // 30 days: more milliseconds than an int holds
    deactivate();
    ASSERT_NE(m.autoLockTimer(), nullptr);
    EXPECT_EQ(m.autoLockTimer()->timeInterval(), 30 * 24h);
    timers.advance(30 * 24h - 1s);
    EXPECT_FALSE(m.isLocked());
    timers.advance(1s);
    EXPECT_TRUE(m.isLocked());
}

TEST_F(NVPasswordLockManagerTest, TheMainThreadTimerLocksOnTheMainThread)
{
    auto d = dependencies();
    // Replaces only the timers, so the fixture's clock stands still in this test while the timer
    // runs in real time.
    d.scheduleTimer = &NVPasswordLockManager::scheduleMainThreadTimer;
    // One millisecond, which keeps the real wait short.
    preferences.setAutoLockTimeInterval(0.001);
    NVPasswordLockManager &m = make(std::move(d));
    EXPECT_TRUE(m.unlockWithPassword(rightPassword));
    notices.clear();

    deactivate();
    EXPECT_FALSE(m.isLocked()); // fires from the event loop, never inside the call that armed it
    ASSERT_TRUE(testsupport::waitFor([&] { return m.isLocked(); }));
    EXPECT_EQ(m.autoLockTimer(), nullptr);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(notices, std::vector<Notice> { didLock() });
}

TEST_F(NVPasswordLockManagerTest, AManagerThatWentHearsNothingAndItsTimerIsGone)
{
    unlocked();
    deactivate();
    ASSERT_EQ(timers.armedCount(), 1);
    const int made = timers.madeCount();
    // Destroying the manager has to cancel its timer and end its subscriptions. The steps below
    // then raise each kind of event it listened to, and nothing may be armed or posted.
    manager.reset();
    EXPECT_EQ(timers.armedCount(), 0);

    preferences.setAutoLockMode(2);
    activate();
    sendInput(QEvent::KeyPress);
    deactivate();
    menuOpened();
    menuClosed();
    timers.advance(24h);
    EXPECT_EQ(timers.madeCount(), made);
    EXPECT_TRUE(notices.empty());
}

// The person at an open depot: while the application is active and unlocked, the chosen time without a key or
// pointer event in its windows locks; every such event puts the lock off to the chosen time after it.
TEST_F(NVPasswordLockManagerTest, WhileActiveTheChosenTimeWithoutInputLocksAndInputPutsItOff)
{
    const struct
    {
        const char *what;
        QEvent::Type type;
        bool isInput;
    } cases[] = {
        { "a key", QEvent::KeyPress, true },
        { "a key a shortcut takes", QEvent::ShortcutOverride, true },
        { "a click", QEvent::MouseButtonPress, true },
        { "a pointer move", QEvent::MouseMove, true },
        { "the wheel", QEvent::Wheel, true },
        { "a key's release alone", QEvent::KeyRelease, false },
        { "a repaint", QEvent::UpdateRequest, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new manager and counts from its unlocking, as the clock itself runs on
        // from row to row.
        NVPasswordLockManager &m = unlocked(); // active, 300 s
        timers.advance(200s);
        sendInput(c.type);
        timers.advance(100s - 1ms);
        EXPECT_FALSE(m.isLocked());
        timers.advance(1ms);
        // At 300 s without input the lock closes. For a row that counts as input, the event at 200
        // s has moved the end to 500 s, which the next two steps bracket in the same way.
        EXPECT_EQ(m.isLocked(), !c.isInput);
        timers.advance(200s - 1ms);
        EXPECT_EQ(m.isLocked(), !c.isInput);
        timers.advance(1ms);
        EXPECT_TRUE(m.isLocked());
        // Holds for both kinds of row: those locked at 300 s get no second notification in the 200
        // s that follow.
        EXPECT_EQ(notices, std::vector<Notice> { didLock() });
        EXPECT_EQ(m.inputIdleTimer(), nullptr);
        notices.clear();
    }
}

TEST_F(NVPasswordLockManagerTest, TheInputIdleTimerRunsOnlyWhileActiveUnlockedAndEnabled)
{
    NVPasswordLockManager &m = make(); // locked, active
    EXPECT_EQ(m.inputIdleTimer(), nullptr);
    EXPECT_TRUE(m.unlockWithPassword(rightPassword));
    notices.clear();
    ASSERT_NE(m.inputIdleTimer(), nullptr);
    EXPECT_EQ(m.inputIdleTimer()->timeInterval(), 300s);

    timers.advance(20s);
    // A changed interval takes effect at once on the idle timer, unlike the auto-lock timer, which
    // waits for the next deactivation.
    preferences.setAutoLockMode(1); // anew, with the new interval
    ASSERT_NE(m.inputIdleTimer(), nullptr);
    EXPECT_EQ(m.inputIdleTimer()->timeInterval(), 30s);

    deactivate(); // the auto-lock timer's turn
    EXPECT_EQ(m.inputIdleTimer(), nullptr);
    // The two timers take turns and do not run side by side: one while the application is active,
    // the other while it is inactive.
    EXPECT_EQ(timers.armedCount(), 1);
    activate();
    EXPECT_NE(m.inputIdleTimer(), nullptr);

    preferences.setAutoLockMode(0);
    EXPECT_EQ(m.inputIdleTimer(), nullptr);
    EXPECT_EQ(timers.armedCount(), 0);
    timers.advance(24h);
    EXPECT_FALSE(m.isLocked());

    // Turning auto-lock on again in an active, unlocked session starts the idle timer without
    // waiting for a deactivation.
    preferences.setAutoLockMode(1);
    EXPECT_NE(m.inputIdleTimer(), nullptr);
    m.setLocked(true);
    EXPECT_EQ(m.inputIdleTimer(), nullptr);
    EXPECT_EQ(timers.armedCount(), 0);
    EXPECT_EQ(notices, std::vector<Notice> { didLock() });
}

// Input re-arms nothing by itself: the timer is armed again only when it ends, for what is left of the interval.
TEST_F(NVPasswordLockManagerTest, SteadyPointerMovementKeepsItUnlockedWithATimerArmedOnlyAsEachEnds)
{
    NVPasswordLockManager &m = unlocked();
    const int made = timers.madeCount();
    // The first timer ends at 300 s, when the last move was at 299.9 s, so the next is armed for
    // the remaining 299.9 s. That one ends at 599.9 s after a move at 599.8 s, and the third is
    // armed for 299.9 s.
    for (int step = 0; step < 6000; ++step) { // ten minutes, a move every 100 ms
        sendInput(QEvent::MouseMove);
        timers.advance(100ms);
    }
    EXPECT_FALSE(m.isLocked());
    EXPECT_EQ(timers.madeCount() - made, 2); // as each ended: twice in ten minutes
    // The last move was at 599.9 s, so the lock is due at 899.9 s. The running timer ends at 899.8
    // s and is armed once more for 100 ms, and all of this falls within the 300 s.
    timers.advance(300s);
    EXPECT_TRUE(m.isLocked());
}
