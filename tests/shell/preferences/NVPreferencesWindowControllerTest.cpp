// The preferences window over a real primary vault in the test's HOME: each control's stored default and its
// effect, the failures that put a box back, the recorders wired to the shortcut controller (with a hot-key
// back-end that keeps no grabs), and the move of the primary vault. Alerts go to a scripted presenter, the
// keychain is the in-memory secret store.
#include "shell/preferences/NVPreferencesWindowController.h"

#include "../shortcuts/SRRecorderTestSupport.h"
#include "TestSupport.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/system/DesktopIntegration.h"
#include "platform/system/SecretStoreFake.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/VolumeService.h"
#include "shell/NVAlertManager.h"
#include "shell/shortcuts/NVGlobalShortcutController.h"
#include "shell/shortcuts/SRValidator.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/items/NVItem.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace platform;

namespace {

const QString kPassword = QStringLiteral("Prefs-Pass 1");

// The tests read raw keys through this as well as the NVPreferences getters, to see what was
// really stored.
UserDefaults &defaults()
{
    return UserDefaults::standardUserDefaults();
}

// Keeps each alert for the test to inspect and answers at once with the alert's cancel code, so no
// dialog waits for a user and a question counts as declined.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    std::vector<NVAlert> shown;
    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown.push_back(alert);
        return { alert.cancelAnswerCode(), false };
    }
    // No folder is ever picked here; the tests that move the vault install their own chooser on
    // the window instead.
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

// Each test starts with an unlocked primary vault at vaultPath() and no window yet. The presenter,
// secret store, shortcut controller and validator hooks are process-wide, so what SetUp installs
// TearDown has to take out again.
class PreferencesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed layout, so that the key codes used by the recorder tests stand for the same
        // letters on every machine.
        ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("us")));
        // The shared store registered its defaults in an earlier test's user defaults: register them in this one's.
        const NVPreferences registration(defaults());
        NVAlertManager::setPresenter(presenter);
        NVKeysMaster::setSecretStore(store);
        auto fake = std::make_unique<srtest::FakeHotKeys>();
        // The pointer is taken before the move below, which hands the fake to the shortcut
        // controller and leaves `fake` null.
        hotKeys = fake.get();
        NVGlobalShortcutController::resetSharedInstanceForTesting(std::move(fake));
        // No menu actions, so the validator finds none whose shortcut could clash with a recorded
        // one.
        SRValidator::setApplicationActions([] { return QList<QAction *>(); });
        // Makes only the folder around the bundle; the bundle itself comes from setting up the
        // password.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(vaultPath()).path()));
        ASSERT_TRUE(lockManager().setupPassword(kPassword, QUrl::fromLocalFile(vaultPath())));
        ASSERT_TRUE(lockManager().unlockWithPassword(kPassword));
    }
    void TearDown() override
    {
        // The window goes first, while the presenter, the store and the shortcut controller it
        // works with are still in place.
        controller.reset();
        NVAlertManager::setPresenter(nullptr);
        NVKeysMaster::setSecretStore(nullptr);
        SRValidator::setApplicationActions(nullptr);
        SRValidator::setSystemHotKeys(nullptr);
        NVGlobalShortcutController::resetSharedInstanceForTesting();
    }

    static NVPasswordLockManager &lockManager() { return NVPasswordLockManager::sharedInstance(); }
    static QString vaultPath() { return testsupport::testHome() + QStringLiteral("/Vaults/Primary.qvault"); }

    // Whether the bundle at `path` opens with the password, as a new process would see it.
    static bool vaultOpensAt(const QString &path)
    {
        // A vault object of its own, apart from the lock manager's, so the answer depends on what
        // lies at the path and not on the state of the running program.
        const auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path));
        const bool opened = vault && vault->openWithPassword(kPassword);
        // Unloaded after a failed opening too; only a null vault is skipped.
        if (vault)
            vault->unload();
        return opened;
    }

    // Empty when the store holds no copy, which the tests tell apart from a copy with the wrong
    // bytes.
    std::optional<QByteArray> keychainCopy() const
    {
        return store->secret({ QString::fromUtf8(NVKeyChainServiceName), QString::fromUtf8(NVKeyChainAccountName) });
    }

    // Builds the window on first use, so a test can set preferences or the fake's flags
    // beforehand. After controller.reset() the next call builds a new one, which has to read its
    // state afresh; references and widget pointers from the old one are then dead.
    NVPreferencesWindowController &window()
    {
        if (!controller)
            controller = std::make_unique<NVPreferencesWindowController>();
        return *controller;
    }

    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::shared_ptr<SecretStoreFake> store = std::make_shared<SecretStoreFake>();
    // Not owned: the shortcut controller holds the fake, so this is good only until TearDown
    // resets that controller.
    srtest::FakeHotKeys *hotKeys = nullptr;
    std::unique_ptr<NVPreferencesWindowController> controller;
};

TEST_F(PreferencesWindow, OpensOnTheFirstTabWithTheStoredModes)
{
    NVPreferencesWindowController &prefs = window();
    prefs.showWindow();
    EXPECT_EQ(prefs.window()->objectName(), QStringLiteral("Preferences"));
    EXPECT_EQ(prefs.currentTabNumber(), 1);
    // isVisibleTo() asks whether the view would show along with its window, so the answer does not
    // hang on the window being mapped on a screen.
    EXPECT_TRUE(prefs.generalView()->isVisibleTo(prefs.window()));
    EXPECT_FALSE(prefs.shortcutsView()->isVisibleTo(prefs.window()));
    // A fresh install: lock after 5 minutes, ask at quit.
    EXPECT_EQ(prefs.autoLockButton()->currentIndex(), 3);
    EXPECT_EQ(prefs.autohideButton()->currentIndex(), 0);
    EXPECT_EQ(prefs.defaultVaultPathView()->text(), vaultPath());
    EXPECT_EQ(prefs.toolBar()->actions().size(), 4);
}

TEST_F(PreferencesWindow, TheWindowHeightFollowsTheTabWithTheTopEdgeFixed)
{
    NVPreferencesWindowController &prefs = window();
    prefs.showWindow();
    QWidget *w = prefs.window();
    const int top = w->geometry().top();
    // The toolbar's share of the window height, added to the tab's own height in each pass below.
    const int toolbar = prefs.toolBar()->sizeHint().height();
    // Tab 1 is showing already, so the round starts at 3: that way each of the four passes really
    // changes the tab. Tabs count from 1 and the toolbar's actions from 0, hence number - 1.
    for (int number : { 3, 4, 1, 2 }) {
        SCOPED_TRACE(number);
        prefs.toolBar()->actions().at(number - 1)->trigger();
        QWidget *tab = number == 1 ? prefs.generalView()
            : number == 2          ? prefs.passwordView()
            : number == 3          ? prefs.shortcutsView()
                                   : prefs.securityView();
        EXPECT_EQ(prefs.currentTabNumber(), number);
        EXPECT_TRUE(prefs.toolBar()->actions().at(number - 1)->isChecked());
        EXPECT_EQ(w->height(), tab->height() + toolbar);
        // A taller or shorter tab may move only the bottom edge; the top was noted before the
        // first change.
        EXPECT_EQ(w->geometry().top(), top);
    }
}

TEST_F(PreferencesWindow, PopUpsStoreTheirChoiceAtOnceAndANewWindowShowsIt)
{
    window().autoLockButton()->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so the
    // test sends it by hand.
    emit window().autoLockButton()->activated(1);
    window().autohideButton()->setCurrentIndex(2);
    emit window().autohideButton()->activated(2);
    EXPECT_EQ(NVPreferences::sharedInstance().autoLockMode(), 1U);
    // The second entry stands for half a minute; the getter gives seconds.
    EXPECT_EQ(NVPreferences::sharedInstance().autoLockTimeInterval(), 30.0);
    EXPECT_EQ(NVPreferences::sharedInstance().autohideMode(), 2U);
    // With the old window gone, the indexes below can come only from the stored preferences.
    controller.reset();
    EXPECT_EQ(window().autoLockButton()->currentIndex(), 1);
    EXPECT_EQ(window().autohideButton()->currentIndex(), 2);

    // The lock manager follows at once: "Never" switches auto-locking off, a time on again.
    emit window().autoLockButton()->activated(0);
    EXPECT_FALSE(lockManager().autoLockIsEnabled());
    // Coming from "Never", this shows that choosing a time also switches locking on again; the
    // fifth entry is 15 minutes, 900 seconds.
    emit window().autoLockButton()->activated(4);
    EXPECT_TRUE(lockManager().autoLockIsEnabled());
    EXPECT_EQ(NVPreferences::sharedInstance().autoLockTimeInterval(), 900.0);
}

TEST_F(PreferencesWindow, StartingAtLoginFollowsTheTrayIcon)
{
    const QString entry = NVPreferences::loginItemPath();
    // With the wish true, the entry must vanish with the tray icon and return with it; with false,
    // it must stay away both times. The stored wish itself must not change in either pass.
    for (const bool wish : { true, false }) {
        SCOPED_TRACE(wish);
        defaults().setBool(wish, QStringLiteral("ShouldStartAtLogin"));
        NVPreferences::sharedInstance().setShouldLaunchAtLogin(wish);
        // setChecked() does not emit clicked(); it only makes sure that the click on the next line
        // switches the box off.
        window().statusBarCheckBox()->setChecked(true);
        window().statusBarCheckBox()->click(); // off
        EXPECT_FALSE(QFileInfo::exists(entry));
        EXPECT_FALSE(defaults().boolForKey(QStringLiteral("ShowStatusBarItem")));
        EXPECT_EQ(defaults().boolForKey(QStringLiteral("ShouldStartAtLogin")), wish) << "the wish is kept";
        // Without a tray icon the login box is greyed out, though the wish behind it lives on.
        EXPECT_FALSE(window().launchAtLoginCheckBox()->isEnabled());
        window().statusBarCheckBox()->click(); // on
        EXPECT_EQ(QFileInfo::exists(entry), wish);
        EXPECT_TRUE(window().launchAtLoginCheckBox()->isEnabled());
    }
}

TEST_F(PreferencesWindow, LoginBoxWritesAndRemovesTheAutostartEntry)
{
    const QString entry = NVPreferences::loginItemPath();
    // Has to come before the first window() call: the login box is disabled without the tray icon,
    // and click() on a disabled box does nothing.
    NVPreferences::sharedInstance().setStatusBarIconEnabled(true);
    window().launchAtLoginCheckBox()->click();
    EXPECT_TRUE(window().launchAtLoginCheckBox()->isChecked());
    EXPECT_TRUE(NVPreferences::sharedInstance().shouldLaunchAtLogin());
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("ShouldStartAtLogin")));
    window().launchAtLoginCheckBox()->click();
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("ShouldStartAtLogin")));
    EXPECT_TRUE(presenter->shown.empty());
}

TEST_F(PreferencesWindow, AnAutostartEntryThatCannotBeWrittenIsShownAndUnticked)
{
    // A file where the autostart folder belongs: no entry can be written, even by root.
    const QString folder = QFileInfo(NVPreferences::loginItemPath()).path();
    // Only the parent of the autostart folder is made, leaving the folder's own name free for the
    // file.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    NVPreferences::sharedInstance().setStatusBarIconEnabled(true);
    window().launchAtLoginCheckBox()->click();
    // The click ticked the box; the failed write must untick it, and the wish must not be stored
    // either.
    EXPECT_FALSE(window().launchAtLoginCheckBox()->isChecked());
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("ShouldStartAtLogin")));
    ASSERT_EQ(presenter->shown.size(), 1U);
    EXPECT_FALSE(presenter->shown[0].messageText.isEmpty());
}

TEST_F(PreferencesWindow, KeychainBoxMakesAndRemovesTheCopy)
{
    // The clicks below toggle, so the test holds only if the box starts unticked.
    ASSERT_FALSE(window().keychainCheckBox()->isChecked());
    window().keychainCheckBox()->click();
    // Equal only if there is a copy and its bytes are the password in UTF-8.
    EXPECT_EQ(keychainCopy(), kPassword.toUtf8());
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("BackupToKeychain")));
    window().keychainCheckBox()->click();
    EXPECT_FALSE(keychainCopy().has_value());
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("BackupToKeychain")));
    EXPECT_TRUE(presenter->shown.empty());
}

TEST_F(PreferencesWindow, AKeychainFailurePutsTheBoxAndThePreferenceBack)
{
    // The failure is expected to be spent on one attempt: the second click, further down, has to
    // succeed without the fake being reset.
    store->failStore(-2);
    window().keychainCheckBox()->click();
    EXPECT_FALSE(window().keychainCheckBox()->isChecked());
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("BackupToKeychain")));
    EXPECT_FALSE(keychainCopy().has_value());
    ASSERT_EQ(presenter->shown.size(), 1U);
    EXPECT_FALSE(presenter->shown[0].messageText.isEmpty());

    // A copy that cannot be removed stays claimed.
    window().keychainCheckBox()->click();
    // The copy must really exist before its removal can fail.
    ASSERT_TRUE(keychainCopy().has_value());
    store->failRemove(-2);
    window().keychainCheckBox()->click();
    EXPECT_TRUE(window().keychainCheckBox()->isChecked());
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("BackupToKeychain")));
    // One alert for the failed store and one for the failed removal; the successful click between
    // them adds none.
    EXPECT_EQ(presenter->shown.size(), 2U);
}

TEST_F(PreferencesWindow, SecureEraseBoxStoresItAndAsksTheQuitQuestionAgain)
{
    // The box shows the stored default; each click, on or off, stores it and clears the question's flag.
    const bool stored = NVPreferences::sharedInstance().isSecureEraseEnabled();
    EXPECT_EQ(window().secureEraseCheckBox()->isChecked(), stored);
    // The first click turns the stored setting round and the second restores it, so both
    // directions are covered whatever the default is.
    for (const bool on : { !stored, stored }) {
        // Set again before each click, since the click before has cleared it.
        defaults().setBool(true, QStringLiteral("DontShowSecureErasingAlert"));
        window().secureEraseCheckBox()->click();
        EXPECT_EQ(window().secureEraseCheckBox()->isChecked(), on);
        EXPECT_EQ(NVPreferences::sharedInstance().isSecureEraseEnabled(), on);
        EXPECT_FALSE(defaults().boolForKey(QStringLiteral("DontShowSecureErasingAlert")));
        // The choice of erase mode is open only while secure erasing is on.
        EXPECT_EQ(window().eraseModeButton()->isEnabled(), on);
    }
    emit window().eraseModeButton()->activated(2);
    EXPECT_EQ(NVPreferences::sharedInstance().secureEraseMode(), 2U);
}

TEST_F(PreferencesWindow, FileManagerBoxSwitchesTheEntry)
{
    // Read first and compared with its opposite later, so the test does not depend on the default.
    const bool before = NVPreferences::sharedInstance().isFinderServiceEnabled();
    EXPECT_EQ(window().finderServiceCheckBox()->isChecked(), before);
    window().finderServiceCheckBox()->click();
    EXPECT_EQ(NVPreferences::sharedInstance().isFinderServiceEnabled(), !before);
}

// The box over the real actions in the test's data folder, across starts (each start writes the desktop files as
// the program's own start does).
TEST_F(PreferencesWindow, FileManagerBoxShowsTheActionsAndWritesOrRemovesThemForGood)
{
    NVPreferences &preferences = NVPreferences::sharedInstance();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString program = QCoreApplication::applicationFilePath();
    // The program's own desktop entry, which must stay in place when the file manager actions are
    // removed.
    const QString entry = data + QStringLiteral("/applications/com.zorvane.Nivello2.desktop");
    const QStringList actions = { data + QStringLiteral("/nautilus/scripts/Hide with Nivello"),
        data + QStringLiteral("/kio/servicemenus/com.zorvane.Nivello2.hide.desktop") };
    // Counts the actions present as regular files: 2 when both are offered, 0 when neither is, 1
    // when only one could be written.
    const auto actionsExist = [&] {
        return std::count_if(
            actions.begin(), actions.end(), [](const QString &path) { return QFileInfo(path).isFile(); });
    };
    // Returns the box of a new window, so its tick shows what was read on opening and not what the
    // last click left. The pointer lasts until the next reset.
    const auto reopen = [&]() -> QCheckBox * {
        controller.reset();
        return window().finderServiceCheckBox();
    };

    // A first start offers them, and the box says so.
    preferences.installDesktopFiles(program);
    EXPECT_EQ(actionsExist(), 2);
    EXPECT_TRUE(reopen()->isChecked());

    // Unticked: both go at once, and no later start brings them back.
    window().finderServiceCheckBox()->click();
    EXPECT_EQ(actionsExist(), 0);
    // Two starts, so that the choice is seen to last beyond the first one after the click.
    for (int start = 0; start < 2; ++start) {
        preferences.installDesktopFiles(program);
        EXPECT_EQ(actionsExist(), 0);
        EXPECT_TRUE(QFileInfo(entry).isFile());
        EXPECT_FALSE(reopen()->isChecked());
    }

    // Ticked again: written at once, starting this program, and kept by the next start.
    window().finderServiceCheckBox()->click();
    EXPECT_EQ(actionsExist(), 2);
    QFile script(actions.first());
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_EQ(script.readAll(), platform::DesktopIntegration::nautilusScript(program));
    // Leaves one action of two; with the box ticked, the next start has to write the lost one
    // again.
    QFile::remove(actions.last()); // removed by hand
    preferences.installDesktopFiles(program);
    EXPECT_EQ(actionsExist(), 2);
    EXPECT_TRUE(reopen()->isChecked());
    EXPECT_TRUE(presenter->shown.empty());

    // A data folder where the service menu cannot go: the user hears so, and the box shows what is offered.
    window().finderServiceCheckBox()->click();
    ASSERT_EQ(actionsExist(), 0);
    // The folder must go before a plain file can take its name; after that no servicemenus folder
    // can be made below it.
    ASSERT_TRUE(QDir(data + QStringLiteral("/kio")).removeRecursively());
    QFile blocker(data + QStringLiteral("/kio"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Ticks the box again: the Nautilus script can still be written but the service menu cannot,
    // so one action remains and one alert is shown.
    window().finderServiceCheckBox()->click();
    ASSERT_EQ(presenter->shown.size(), 1U);
    EXPECT_EQ(presenter->shown.front().messageText,
        QStringLiteral("\"Hide with Nivello\" could not be added to the file manager."));
    EXPECT_EQ(actionsExist(), 1);
    // Compared with the preference instead of a fixed value: what matters after a partial failure
    // is that the two agree.
    EXPECT_EQ(window().finderServiceCheckBox()->isChecked(), preferences.isFinderServiceEnabled());
}

TEST_F(PreferencesWindow, RecordersShowStoreAndRegisterTheShortcuts)
{
    NVPreferencesWindowController &prefs = window();
    // Shown on opening: Super+Ctrl+H and Super+Ctrl+L, registered anew.
    EXPECT_EQ(prefs.hideAllShortcutControl()->keyCombo(), (_KeyCombo { 0x140000, 4 }));
    EXPECT_EQ(prefs.lockShortcutControl()->keyCombo(), (_KeyCombo { 0x140000, 37 }));
    // HotKeyCombo has the order reversed, key code first.
    EXPECT_EQ(hotKeys->registered.value(QStringLiteral("lock")), (HotKeyCombo { 37, 0x140000 }));

    // Recording Ctrl+Shift+K in the lock recorder stores and registers it.
    SRRecorderCell &cell = prefs.lockShortcutControl()->cell();
    // Space, key code 49, starts recording from the keyboard as a click would.
    ASSERT_TRUE(cell.performKeyEquivalent({ 49, 0, QStringLiteral(" "), QStringLiteral(" ") }));
    // Recording begins only when the transition has run. The test drives the ticks itself instead
    // of waiting for a timer, and the limit keeps a transition that never ends from hanging it;
    // the assertion after the loop catches that case.
    for (int tick = 0; tick < 11 && !cell.isRecording(); ++tick)
        cell._transitionTick();
    ASSERT_TRUE(cell.isRecording());
    EXPECT_EQ(hotKeys->suspendCount(), 1) << "our hot keys are off while recording";
    // Command is the Ctrl key here, so this is Ctrl+Shift.
    const quint64 flags = CocoaModifier::Command | CocoaModifier::Shift;
    ASSERT_TRUE(cell.performKeyEquivalent({ 40, flags, QStringLiteral("K"), QStringLiteral("k") }));
    EXPECT_EQ(NVGlobalShortcutController::sharedInstance().lockCombo(), (_KeyCombo { flags, 40 }));
    EXPECT_EQ(hotKeys->registered.value(QStringLiteral("lock")), (HotKeyCombo { 40, flags }));
    // The hot keys are checked again only after the animation back has run, when nothing may hold
    // them suspended any more.
    for (int tick = 0; tick < 11 && cell.isAnimatingNow(); ++tick)
        cell._transitionTick();
    EXPECT_EQ(hotKeys->suspendCount(), 0);

    // Restore Defaults: the recorders show the defaults again.
    prefs.restoreDefaultsButton()->click();
    EXPECT_EQ(prefs.lockShortcutControl()->keyCombo(), (_KeyCombo { 0x140000, 37 }));
    // The controller must have the default too; a recorder that merely displays it would not be
    // enough.
    EXPECT_EQ(NVGlobalShortcutController::sharedInstance().lockCombo(), (_KeyCombo { 0x140000, 37 }));
}

TEST_F(PreferencesWindow, ACombinationAnotherProgramHoldsIsShownOnItsRecorder)
{
    const quint64 flags = CocoaModifier::Command | CocoaModifier::Option;
    // The fake turns down exactly this pair, key code first; the same key with other modifiers
    // stays free.
    hotKeys->refused.insert({ 4, flags });
    NVPreferencesWindowController &prefs = window();
    EXPECT_TRUE(prefs.hideAllShortcutControl()->refusal().isEmpty());
    prefs.hideAllShortcutControl()->setKeyCombo({ flags, 4 });
    EXPECT_FALSE(prefs.hideAllShortcutControl()->refusal().isEmpty());
    // The window was never shown, so isVisible() would be false in any case; isHidden() tells
    // whether the label itself was hidden.
    EXPECT_FALSE(prefs.hideAllRefusalLabel()->isHidden());
    EXPECT_TRUE(prefs.lockShortcutControl()->refusal().isEmpty());
    // A free combination clears it.
    prefs.hideAllShortcutControl()->setKeyCombo({ flags | CocoaModifier::Shift, 4 });
    EXPECT_TRUE(prefs.hideAllShortcutControl()->refusal().isEmpty());
    EXPECT_TRUE(prefs.hideAllRefusalLabel()->isHidden());
}

TEST_F(PreferencesWindow, TheNoteUnderTheShortcutsSaysWhereTheyWorkOnThisDesktop)
{
    const struct
    {
        // The first two values set up the fake back-end; `everywhere` is the answer expected from
        // the note.
        bool windowsOnly;
        bool hasList;
        bool everywhere;
    } cases[] = {
        { false, true, true }, // X11 grabs
        { false, false, true }, // the desktop's shortcuts service
        { true, false, false }, // neither: only while one of the program's windows is active
    };
    for (const auto &c : cases) {
        // The old window goes before the flags change, so the note is composed anew for each case.
        controller.reset();
        hotKeys->windowsOnly = c.windowsOnly;
        hotKeys->hasList = c.hasList;
        const QString note = window().shortcutsNoteLabel()->text();
        SCOPED_TRACE(note.toStdString());
        EXPECT_EQ(note.contains(QStringLiteral("These shortcuts work in every application.")), c.everywhere);
        // Just one of the two sentences may appear: the expectation is the reverse of the one
        // above.
        EXPECT_EQ(note.contains(QStringLiteral("only while a Nivello window is in front")), !c.everywhere);
        EXPECT_TRUE(note.contains(QStringLiteral("Click a shortcut to record a new one.")));
    }
}

TEST_F(PreferencesWindow, MovingThePrimaryVaultAwayAndBack)
{
    const QString elsewhere = testsupport::testHome() + QStringLiteral("/Elsewhere/Moved.qvault");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    // The second pass brings the vault back to its first place, so it also moves one that has been
    // moved before.
    for (const QString &target : { elsewhere, vaultPath() }) {
        SCOPED_TRACE(target.toStdString());
        // The first pass ends locked, and moving needs an unlocked vault.
        if (lockManager().isLocked()) {
            ASSERT_TRUE(lockManager().unlockWithPassword(kPassword));
        }
        QString offered;
        // Set in each pass because the window is new each time. The lambda refers to locals of
        // this pass, which is enough since the click below runs it.
        window().setVaultLocationChooserForTesting([&](QWidget *, const QString &current) {
            offered = current;
            return std::optional<QString>(target);
        });
        const QString before = NVVaultManager::sharedInstance().defaultVaultPath();
        window().changeVaultLocationButton()->click();
        EXPECT_EQ(offered, before);
        EXPECT_EQ(NVVaultManager::sharedInstance().defaultVaultPath(), target);
        // A move, not a copy: nothing may remain at the old path.
        EXPECT_FALSE(QFileInfo::exists(before));
        EXPECT_TRUE(vaultOpensAt(target));
        EXPECT_TRUE(lockManager().isLocked()) << "a successful move locks";
        ASSERT_FALSE(presenter->shown.empty());
        controller.reset(); // the lock drops the window
    }
}

TEST_F(PreferencesWindow, APlaceOnAnotherVolumeIsRefusedAndNothingMoves)
{
    const QString table = testsupport::testHome() + QStringLiteral("/mountinfo");
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two mounts in the kernel's mountinfo format: the root on device 254:0 and a stick on 8:17.
    // The chosen path lies below the stick's mount point, so it belongs to another device than the
    // home folder.
    file.write("27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
               "40 27 8:17 / /media/user/Stick rw,nosuid - vfat /dev/sdb1 rw\n");
    file.close();
    VolumeService volumes(VolumeSources { table, testsupport::testHome() + "/disk", testsupport::testHome() });
    window().setVolumeService(&volumes);
    window().setVaultLocationChooserForTesting([](QWidget *, const QString &) {
        return std::optional<QString>(QStringLiteral("/media/user/Stick/V.qvault"));
    });
    window().changeDefaultVaultLocation();
    EXPECT_EQ(NVVaultManager::sharedInstance().defaultVaultPath(), vaultPath());
    EXPECT_TRUE(vaultOpensAt(vaultPath()));
    // The refusal comes before anything is closed, so the user stays unlocked.
    EXPECT_FALSE(lockManager().isLocked());
    ASSERT_EQ(presenter->shown.size(), 1U);
    EXPECT_EQ(presenter->shown[0].messageText, QStringLiteral("Primary vault can only be created on your local disk."));
}

TEST_F(PreferencesWindow, AFailedMoveLeavesTheVaultWholeWhereItWas)
{
    // The chosen folder is a file: the move fails after the stores were closed.
    const QString blocker = testsupport::testHome() + QStringLiteral("/NotAFolder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A path below a regular file, where no bundle can be created.
    window().setVaultLocationChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(blocker + QStringLiteral("/V.qvault")); });
    window().changeDefaultVaultLocation();
    EXPECT_EQ(NVVaultManager::sharedInstance().defaultVaultPath(), vaultPath());
    // Unlike a successful move, a failed one must leave the user unlocked, with the vault in use
    // at its old path.
    EXPECT_FALSE(lockManager().isLocked());
    EXPECT_TRUE(vaultOpensAt(vaultPath()));
    // The vault manager reports the error itself (through the shell's services); no success alert.
    EXPECT_TRUE(presenter->shown.empty());
    EXPECT_EQ(window().defaultVaultPathView()->text(), vaultPath());
}

TEST_F(PreferencesWindow, ABusyVaultIsNotMovedAndNoPlaceIsAsked)
{
    const auto vault = NVVaultManager::sharedInstance().defaultVault();
    ASSERT_TRUE(vault);
    const auto item = vault->addItemWithOriginURL(
        QUrl::fromLocalFile(testsupport::testHome() + QStringLiteral("/Busy.txt")), nullptr, 10, false);
    ASSERT_TRUE(item);
    // Saved first, so that the item belongs to the vault's stored contents when it is marked as
    // held.
    item->setupAndSaveToParentContext(true);
    // Held by a running hide operation.
    item->setLocked(true);
    // Makes sure that the held item counts as busy; otherwise the refusal below would prove
    // nothing.
    ASSERT_TRUE(vault->isBusy());
    bool asked = false;
    window().setVaultLocationChooserForTesting([&](QWidget *, const QString &) {
        asked = true;
        return std::optional<QString>();
    });
    window().changeDefaultVaultLocation();
    // The busy check has to come before the chooser, or the user would pick a place in vain.
    EXPECT_FALSE(asked);
    ASSERT_EQ(presenter->shown.size(), 1U);
    EXPECT_EQ(presenter->shown[0].messageText, QStringLiteral("Cannot change Nivello 2 primary vault location."));
    EXPECT_TRUE(QFileInfo::exists(vaultPath()));
    // Released so that the vault is no longer busy when the fixture is torn down.
    item->setLocked(false);
}

} // namespace
