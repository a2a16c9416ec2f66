/*
 * Checks the controller of the two global shortcuts, hide-all and lock, from its stored settings
 * down to the hot-key back-end and back up to the application's actions. A recording back-end
 * takes the platform's place: it logs the controller's calls as text, refuses on request and plays
 * the system's part by emitting presses and losses. The first fixture drives the controller
 * directly and compares that log, the user defaults, the kept refusals and the signals. The second
 * launches the application delegate, so that a press travels through the event loop to the lock
 * manager or the hide manager. Both install the back-end before the shared controller is used,
 * since the controller takes ownership of it.
 */
#include "shell/shortcuts/NVGlobalShortcutController.h"
#include "../delegate/AppDelegateTestSupport.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "foundation/logging/DDAbstractLogger.h"
#include "hiding/NVItemsRadar.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/operations/NVHideManager.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/input/KeyCodes.h"
#include "vault/items/NVItem.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

using appdelegatetest::AppDelegateFixture;
using namespace platform::CocoaModifier;

namespace {

// A back-end that records what the controller asks of it and refuses what it is told to (and, as every real one,
// a combination without a key).
class RecordingHotKeys final : public platform::GlobalHotKeys
{
public:
    Backend backend() const override { return Backend::X11; }
    QString backendName() const override { return QStringLiteral("recording"); }

    // Logs the attempt before judging it, so a refused registration shows in `calls` too. The key
    // is written in decimal and the modifiers in hex: key 4 with Control and Command becomes
    // "register hide-all 4 0x140000".
    std::optional<platform::Error> registerHotKey(
        const QString &id, const QString &description, platform::HotKeyCombo combo) override
    {
        Q_UNUSED(description);
        calls << QStringLiteral("register %1 %2 0x%3").arg(id).arg(combo.keyCode).arg(combo.cocoaFlags, 0, 16);
        // Tested ahead of `refused`, so a combination without a key reports NoKey even when its id
        // is also on the refusal list.
        if (combo.keyCode < 0)
            return platform::Error::make(platform::HotKeyError::NoKey, QStringLiteral("No key is set."));
        if (refused.contains(id))
            return platform::Error::make(platform::HotKeyError::TakenByOtherProgram, QStringLiteral("Held elsewhere."));
        registered.insert(id, combo);
        return std::nullopt;
    }
    void unregisterHotKey(const QString &id) override
    {
        calls << QStringLiteral("unregister %1").arg(id);
        registered.remove(id);
    }
    // The count is inherited, and suspensions nest: each suspend needs its own resume before the
    // count is back at zero.
    void suspend() override { ++m_suspendCount; }
    void resume() override { --m_suspendCount; }
    std::optional<bool> isTakenBySystem(platform::HotKeyCombo) override { return std::nullopt; }

    void press(const QString &id) { emit activated(id); }
    // Plays the system taking a granted shortcut away. The entry goes before the signal is
    // emitted, so a slot that looks at `registered` no longer finds it.
    void lose(const QString &id, const platform::Error &reason)
    {
        registered.remove(id);
        emit lost(id, reason);
    }

    QStringList calls;
    QStringList refused;
    QHash<QString, platform::HotKeyCombo> registered;
};

class RecordingLogger final : public DDAbstractLogger
{
public:
    void logMessage(const DDLogMessage &message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines << message.logMsg();
    }
    QStringList lines() const
    {
        // Messages still under way are delivered before the lines are read. The flush must come
        // before the lock: delivery runs logMessage, which needs the same mutex, and holding it
        // here would deadlock.
        DDLog::flushLog();
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Mutable so that the const lines() can lock it; it guards m_lines against a log call from
    // another thread.
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// The shared controller of every test starts afresh, over the recording back-end.
const testsupport::ResetHook freshController([] { NVGlobalShortcutController::resetSharedInstanceForTesting(); });

class NVGlobalShortcutControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto recording = std::make_unique<RecordingHotKeys>();
        // The raw pointer is taken before the move empties `recording`. From then on the
        // controller owns the back-end, so the pointer is good only until the controller is next
        // reset.
        hotKeys = recording.get();
        NVGlobalShortcutController::resetSharedInstanceForTesting(std::move(recording));
    }

    static NVGlobalShortcutController &controller() { return NVGlobalShortcutController::sharedInstance(); }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }

    RecordingHotKeys *hotKeys = nullptr;
};

// Hide-all comes first, and tests compare the order as well. 0x140000 is Control (0x40000) plus
// Command (0x100000); keys 4 and 37 are H and L.
const QStringList kDefaultRegistration { QStringLiteral("register hide-all 4 0x140000"),
    QStringLiteral("register lock 37 0x140000") };

} // namespace

TEST_F(NVGlobalShortcutControllerTest, AFreshInstallationRegistersSuperCtrlHAndSuperCtrlL)
{
    EXPECT_EQ(controller().hideAllCombo(), (_KeyCombo { Control | Command, 4 }));
    EXPECT_EQ(controller().lockCombo(), (_KeyCombo { Control | Command, 37 }));
    // Registered, not written.
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("GlobalShortcutHideCode")).toLongLong(), 4);
    // 1310720 is 0x140000 in decimal, the same Control and Command pair as in the combination
    // above.
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("GlobalShortcutLockModifier")).toULongLong(), 1310720u);
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("GlobalShortcutLockCode")).toLongLong(), 37);
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("GlobalShortcutHideModifier")).toULongLong(), 1310720u);

    controller().registerGlobalHotKeys();
    EXPECT_EQ(hotKeys->calls, kDefaultRegistration);
    EXPECT_FALSE(controller().lastRefusal(QStringLiteral("hide-all")));
    EXPECT_FALSE(controller().lastRefusal(QStringLiteral("lock")));
}

TEST_F(NVGlobalShortcutControllerTest, ChangingOneShortcutStoresItAndRegistersBothAgain)
{
    controller().registerGlobalHotKeys();
    // Drops the calls of the first registration, leaving those caused by the update to compare.
    hotKeys->calls.clear();

    controller().updateLockCombo({ Shift | Command | CapsLock, 15 });
    // Both shortcuts are released before either is registered again, including the unchanged
    // hide-all. The modifiers add up to 0x130000: Shift 0x20000, Command 0x100000 and CapsLock
    // 0x10000, which is passed on and not stripped.
    EXPECT_EQ(hotKeys->calls,
        QStringList({ QStringLiteral("unregister hide-all"), QStringLiteral("unregister lock"),
            QStringLiteral("register hide-all 4 0x140000"), QStringLiteral("register lock 15 0x130000") }));
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("GlobalShortcutLockCode")), 15);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("GlobalShortcutLockModifier")), 0x130000);

    // Kept for the next start.
    NVGlobalShortcutController::resetSharedInstanceForTesting(std::make_unique<RecordingHotKeys>());
    // The new controller can know this combination only from the stored defaults. `hotKeys` still
    // points to the replaced controller's back-end, so it must not be used from here on.
    EXPECT_EQ(controller().lockCombo(), (_KeyCombo { Shift | Command | CapsLock, 15 }));
    EXPECT_EQ(controller().hideAllCombo(), (_KeyCombo { Control | Command, 4 }));
}

TEST_F(NVGlobalShortcutControllerTest, RestoreDefaultsBringsBothBackAndRegistersThem)
{
    controller().updateHideAllCombo({ Option, 5 });
    controller().updateLockCombo({ Option, 6 });
    hotKeys->calls.clear();

    controller().restoreDefaults();
    EXPECT_EQ(controller().hideAllCombo(), (_KeyCombo { Control | Command, 4 }));
    EXPECT_EQ(controller().lockCombo(), (_KeyCombo { Control | Command, 37 }));
    ASSERT_GE(hotKeys->calls.size(), 2);
    // Restoring may register more than once on the way, so the last two calls alone are compared:
    // they decide what stays in force.
    EXPECT_EQ(hotKeys->calls.mid(hotKeys->calls.size() - 2), kDefaultRegistration);
    // The back-end's combination puts the key first and the modifiers second, the reverse of
    // _KeyCombo.
    EXPECT_EQ(hotKeys->registered.value(QStringLiteral("hide-all")), (platform::HotKeyCombo { 4, Control | Command }));
    EXPECT_EQ(hotKeys->registered.value(QStringLiteral("lock")), (platform::HotKeyCombo { 37, Control | Command }));
}

TEST_F(NVGlobalShortcutControllerTest, ARefusedShortcutIsLoggedWithItsReasonAndKeptUntilTheNextRegistration)
{
    const auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    QSignalSpy changes(&controller(), &NVGlobalShortcutController::refusalChanged);

    // A cleared recorder stores -1: read back signed, never a huge key code.
    controller().updateHideAllCombo({ Command, -1 });
    EXPECT_EQ(controller().hideAllCombo(), (_KeyCombo { Command, -1 }));
    // The controller hands even a cleared shortcut to the back-end and leaves the refusal to it,
    // which is how NoKey comes to be kept.
    EXPECT_TRUE(hotKeys->calls.contains(QStringLiteral("register hide-all -1 0x100000")));
    // The update above has already registered "lock" successfully, so this refusal takes effect at
    // the next registration.
    hotKeys->refused << QStringLiteral("lock");
    controller().registerGlobalHotKeys();

    const std::optional<platform::Error> cleared = controller().lastRefusal(QStringLiteral("hide-all"));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->code, platform::HotKeyError::NoKey);
    const std::optional<platform::Error> held = controller().lastRefusal(QStringLiteral("lock"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->code, platform::HotKeyError::TakenByOtherProgram);
    // The log line spells the combination out in words, taken from the stored key 37 and 0x140000.
    EXPECT_TRUE(logger->lines().contains(
        QStringLiteral("The global shortcut \"lock\" (Super+Ctrl+L) was refused: Held elsewhere.")))
        << logger->lines().join(QLatin1Char('\n')).toStdString();
    // Hide-all signalled during the update and was refused again for the same reason by
    // registerGlobalHotKeys, without a second signal; lock signalled on its first refusal.
    ASSERT_EQ(changes.size(), 2) << "once for each, not again for the same refusal";
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("hide-all"));
    EXPECT_EQ(changes.at(1).at(0).toString(), QStringLiteral("lock"));

    hotKeys->refused.clear();
    controller().restoreDefaults();
    EXPECT_FALSE(controller().lastRefusal(QStringLiteral("hide-all")));
    EXPECT_FALSE(controller().lastRefusal(QStringLiteral("lock")));
    // Clearing a refusal is a change too: two signals for the refusals and two for their removal
    // make four.
    EXPECT_EQ(changes.size(), 4);
}

TEST_F(NVGlobalShortcutControllerTest, AShortcutTheSystemTookAwayIsLoggedAndKeptAsItsRefusal)
{
    const auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    controller().registerGlobalHotKeys();
    // Attached after the registration, so the one signal counted below can come only from the
    // loss.
    QSignalSpy changes(&controller(), &NVGlobalShortcutController::refusalChanged);

    hotKeys->lose(QStringLiteral("lock"),
        platform::Error::make(platform::HotKeyError::TakenByOtherProgram, QStringLiteral("Taken meanwhile.")));
    const std::optional<platform::Error> refusal = controller().lastRefusal(QStringLiteral("lock"));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, platform::HotKeyError::TakenByOtherProgram);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("lock"));
    EXPECT_TRUE(logger->lines().contains(QStringLiteral("The global shortcut \"lock\" was lost: Taken meanwhile.")))
        << logger->lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(NVGlobalShortcutControllerTest, TheRecordersSuspensionReachesTheBackEnd)
{
    controller().suspend();
    controller().suspend();
    controller().resume();
    // Two suspensions less one resume leave a count of one, so the back-end is still suspended;
    // the second resume ends it.
    EXPECT_TRUE(hotKeys->isSuspended());
    controller().resume();
    EXPECT_FALSE(hotKeys->isSuspended());
}

namespace {

// The shortcuts' actions through the application delegate over the real engine.
class GlobalShortcutActionsTest : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        auto recording = std::make_unique<RecordingHotKeys>();
        hotKeys = recording.get();
        NVGlobalShortcutController::resetSharedInstanceForTesting(std::move(recording));
        // A stub that gives the same answer for every path stands in for the real check, so the
        // tests do not depend on what the machine is running.
        NVAppDelegate::setItemInUseCheckForTesting([](const QString &) { return QString(); });
        setUpDelegate(std::make_shared<tutorialtest::ScriptedAlerts>(), false);
    }

    void TearDown() override
    {
        // Hiding is cancelled and its queue drained before the radar's items and the delegate are
        // taken down, so no operation is still working on them. The wait is limited to 30 seconds.
        NVHideManager::sharedInstance().cancel();
        ASSERT_TRUE(NVHideManager::sharedInstance().processingQueue()->waitUntilAllOperationsAreFinished(
            QDeadlineTimer(std::chrono::seconds(30))));
        NVItemsRadar &radar = NVItemsRadar::sharedInstance();
        for (const auto &item : radar.itemsStorage())
            radar.removeItem(item);
        AppDelegateFixture::TearDown();
    }

    // A visible, saved item of the primary vault.
    static std::shared_ptr<NVItem> addVisibleItem(const QString &name)
    {
        const auto vault = NVVaultManager::sharedInstance().defaultVault();
        if (!vault)
            return nullptr;
        const auto items = NVAddRemoveItemsWorker::create()->addFilesURLs(
            { QUrl::fromLocalFile(makeFile(name)) }, vault, nullptr, nullptr, false);
        if (items.isEmpty())
            return nullptr;
        const auto item = items.first();
        // The set-up marks the item stored a moment before it lets go of the item; a hide asked for in between
        // is refused (the item is locked), so only a stored item that is no longer locked is ready.
        return testsupport::waitFor([&] { return item->isSetted() && !item->locked(); }) ? item : nullptr;
    }

    // A press of a registered shortcut, with the turn of the event loop on which the back-ends deliver it.
    void press(const QString &id)
    {
        // The back-end's press() would emit for any id, so this makes sure the shortcut really was
        // granted first.
        ASSERT_TRUE(hotKeys->registered.contains(id)) << id.toStdString();
        hotKeys->press(id);
        runQueuedWork();
    }

    RecordingHotKeys *hotKeys = nullptr;
};

} // namespace

TEST_F(GlobalShortcutActionsTest, TheLaunchRegistersBothAndTheLockShortcutLocksOnlyWhenUnlocked)
{
    makePrimaryVault();
    launch();
    // The whole log is compared: the launch registers each shortcut once and releases none.
    EXPECT_EQ(hotKeys->calls, kDefaultRegistration);
    NVPasswordLockManager &lockManager = NVPasswordLockManager::sharedInstance();
    ASSERT_TRUE(lockManager.isLocked());
    int lockNotices = 0;
    QObject observer;
    // `observer` is the handle by which the registration is removed at the end; the callback
    // writes to a local counter, so it must not outlive the test.
    platform::NotificationCenter::defaultCenter().addObserver(&observer, QString::fromLatin1(NVPassManagerDidLock),
        nullptr, [&](const platform::Notification &) { ++lockNotices; });

    press(QStringLiteral("lock"));
    EXPECT_EQ(lockNotices, 0) << "already locked: nothing";

    unlockAndSettle();
    ASSERT_TRUE(depotWindow());
    press(QStringLiteral("lock"));
    EXPECT_TRUE(lockManager.isLocked());
    EXPECT_EQ(lockNotices, 1);
    // The gate window is looked for after a further turn of the event loop, as the lock's
    // follow-up work may still be queued.
    runQueuedWork();
    EXPECT_TRUE(gateWindow() && gateWindow()->isVisible());
    platform::NotificationCenter::defaultCenter().removeObserver(&observer);
}

TEST_F(GlobalShortcutActionsTest, HideAllFindsNothingBeforeTheFirstUnlockAndHidesTheLoadedVaultsAfterALock)
{
    makePrimaryVault();
    launch();
    press(QStringLiteral("hide-all"));
    EXPECT_TRUE(NVVaultManager::sharedInstance().items().isEmpty());
    // The press did reach the application, but with no vault loaded there is nothing to hide and
    // no operation starts.
    EXPECT_FALSE(NVHideManager::sharedInstance().isProcessing());

    unlockAndSettle();
    const auto item = addVisibleItem(QStringLiteral("diary.txt"));
    ASSERT_TRUE(item);
    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();

    press(QStringLiteral("hide-all"));
    // Locking leaves the loaded items in place, so the shortcut still works on them. Hiding runs
    // in the background: the wait covers both the item's state and the end of processing, so the
    // file check below does not come too early.
    EXPECT_TRUE(
        testsupport::waitFor([&] { return item->isHidden() && !NVHideManager::sharedInstance().isProcessing(); }));
    EXPECT_FALSE(QFileInfo::exists(item->originPath()));
}
