// The application menu: the rules that enable, check, retitle and hide its commands, the depot window's primary
// menu and the depot commands it adds, keys that work without the menu, the help links through the build's base
// address, the password change reached from the menu, and the feedback window. The real engine runs below the
// delegate, as at a start.
#include "shell/delegate/NVAppMenu.h"

#include "AppDelegateTestSupport.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/migration/NVMigrationAssistant.h"
#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNote.h"
#include "platform/devservices/HLFeedbackController.h"
#include "platform/devservices/ReportEndpoint.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/WebLinks.h"
#include "shell/about/QBAboutPanelController.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/feedback/NVFeedbackWindowController.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/gate/NVSpinnerView.h"
#include "shell/menuapp/NVMenuAppController.h"
#include "shell/password/NVPasswordChangeController.h"
#include "shell/preferences/NVPreferencesWindowController.h"
#include "shell/tutorial/QBTutorialWindowController.h"
#include "vault/items/NVItem.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <vector>

using namespace appdelegatetest;

namespace {

// Takes the place of the alert window: each alert is recorded and answered at once, so a question
// asked deep in the engine never blocks the test, and a test can count questions by the size of
// `shown`.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    std::vector<NVAlert> shown;
    // Used up from the front, one per alert. Once the list is empty the alert's own cancel code is
    // returned, so a question no test planned for is declined. With { 1, 1, 1 } the fourth alert
    // would be cancelled.
    QList<int> answers;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown.push_back(alert);
        return { answers.isEmpty() ? alert.cancelAnswerCode() : answers.takeFirst(), false };
    }
    // No folder is ever chosen; a caller sees the same result as from a dismissed folder panel.
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

// Runs the delegate with scripted alerts and with web links caught in `opened`, so no test opens a
// browser or waits for a person.
class NVAppMenuTest : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        // Made before the delegate, which is handed this same object. The fixture keeps its own
        // share so that a test can queue answers and read the alerts while the delegate uses it.
        presenter = std::make_shared<ScriptedPresenter>();
        setUpDelegate(presenter, false);
        // An empty address set on purpose, which the help link test shows to count as unusable.
        // Tests therefore start without help pages, and one that needs them sets an https base
        // itself.
        WebLinks::setBaseURLForTesting(QUrl());
        // The lambda holds `this` to reach `opened`, so it must not outlive the fixture; TearDown
        // takes it out again. Returning true reports the link as opened.
        WebLinks::setOpenerForTesting([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }

    void TearDown() override
    {
        // Goes before the rest of the teardown because the installed opener still points into this
        // fixture.
        WebLinks::setOpenerForTesting(nullptr);
        // Passes an optional without a value, unlike the empty QUrl in SetUp, which is itself a
        // value.
        WebLinks::setBaseURLForTesting(std::nullopt);
        AppDelegateFixture::TearDown();
    }

    // Finds a command by the name it was registered under. The tests dereference the result
    // without a null check, so the name has to be one that the application menu knows.
    QAction *command(const char *name) const { return delegate->appMenu()->action(QString::fromLatin1(name)); }

    // A start with a primary vault, unlocked, to the depot window as the active window.
    void launchToActiveDepot()
    {
        // The vault comes before the launch, and the unlock after it, so the start finds a vault
        // to lock. The assertions below leave only this helper when they fail, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        makePrimaryVault();
        launch();
        unlockAndSettle();
        QWidget *depot = depotWindow();
        ASSERT_TRUE(depot);
        depot->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(depot));
    }
    // Validates the command as its menu would before showing it.
    bool enabled(const char *name) const { return delegate->appMenu()->validate(command(name)); }

    // Puts a new file into the default vault and waits until it is ready for use. Returns null
    // when there is no default vault, when the worker adds nothing, or when the wait runs out, so
    // callers assert on the result.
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

    // Opens `menu` under `button` as a press on the button would, without the button's own blocking loop: the
    // menu validates its commands as it shows.
    static void popUp(QMenu *menu, QWidget *button)
    {
        // The point (0, height) is the button's lower left corner in its own coordinates. popup()
        // returns at once, where exec() would come back only after the menu closed, so the test
        // can look at the open menu.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    }

    // Chooses `item` in the open `menu` with the mouse.
    static void choose(QMenu *menu, QAction *item)
    {
        // Both checks come before the click because actionGeometry() only means something for an
        // item of this menu as it is laid out on screen. The click lands in the middle of the
        // item's rectangle, in the menu's coordinates.
        ASSERT_TRUE(menu->isVisible());
        ASSERT_TRUE(menu->actions().contains(item));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    // The commands of `menu` and its submenus by name, in order.
    static QStringList commandsOf(const QMenu *menu)
    {
        // Walks depth first. A submenu adds the names of its commands at its own place but no name
        // for itself, and separators add nothing: the entries a, Help { b, c }, separator, d give
        // a, b, c, d.
        QStringList names;
        for (QAction *item : menu->actions()) {
            if (item->menu())
                names << commandsOf(item->menu());
            else if (!item->isSeparator())
                names << item->objectName();
        }
        return names;
    }

    // The command `name` among the entries of `menu`.
    static QAction *entry(const QMenu *menu, const char *name)
    {
        // Looks at the top level only, without entering submenus, and returns null when nothing
        // matches. Used for the tray menus, whose entries are checked in the menu itself and not
        // through the application menu.
        for (QAction *item : menu->actions()) {
            if (item->objectName() == QLatin1String(name))
                return item;
        }
        return nullptr;
    }

    // Shared with the delegate; made anew for each test, so recorded alerts and queued answers do
    // not carry over.
    std::shared_ptr<ScriptedPresenter> presenter;
    // Every address handed to the link opener, in the order of the calls.
    QList<QUrl> opened;
};

} // namespace

// The rules in the three states a user meets: locked, unlocked, and unlocked with a sheet up on the depot window.
TEST_F(NVAppMenuTest, TheMenuRulesFollowTheLockAndASheetOnTheDepotWindow)
{
    // The position in this list ties a command to its expected value: entry 8, userGuideAction, is
    // judged by enabled[8] of each state. A command added or moved here needs the same change in
    // all three lists below.
    const std::vector<const char *> commands { "showPreferences", "changePasswordAction", "lockFromMainMenuAction",
        "showAboutPanel", "showTutorialWindow", "showCounterNearGroup", "showIndicatorNearGroup",
        "provideFeedbackAction", "userGuideAction", "terminate", "rateOnAppStore" };
    struct State
    {
        const char *name;
        // Needs as many values as `commands`, since the check indexes it without a bounds test.
        std::vector<bool> enabled;
    };
    // No web address in these states: the help page stays disabled (and hidden) throughout.
    const State locked { "locked", { false, false, false, true, true, false, false, true, false, true, false } };
    // Only the help page (entry 8) and the rating (entry 10) stay disabled, for reasons that have
    // nothing to do with the lock.
    const State unlocked { "unlocked", { true, true, true, true, true, true, true, true, false, true, false } };
    // A sheet leaves just Preferences (entry 0) and About (entry 3). Even Quit (entry 9), which
    // works while locked, is refused until the sheet is gone.
    const State sheet { "sheet up", { true, false, false, true, false, false, false, false, false, false, false } };

    // Validates the commands in the state the delegate is in at the time of the call, so each call
    // has to follow the step that brings its state about.
    const auto check = [&](const State &state) {
        SCOPED_TRACE(state.name);
        for (size_t index = 0; index < commands.size(); ++index)
            EXPECT_EQ(enabled(commands[index]), state.enabled[index]) << commands[index];
        // Read after the loop because validation decides the visibility, and the loop has just
        // validated this command.
        EXPECT_FALSE(command("rateOnAppStore")->isVisible());
    };

    makePrimaryVault();
    // The command needs an opener to be enabled, as the next test shows by taking it away. One
    // that does nothing will do here, since only the rules are checked.
    delegate->setPreferencesWindowOpener([] {});
    launch();
    check(locked);
    unlockAndSettle();
    check(unlocked);
    // A window-modal dialog with the depot window as parent is what the rules treat as a sheet. As
    // a local it is destroyed when the test body ends, before TearDown, so it is gone before its
    // parent window.
    QDialog dialog(depotWindow());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    check(sheet);
}

TEST_F(NVAppMenuTest, PreferencesIsDisabledWhileLockedAndItsCommandThenDoesNothing)
{
    makePrimaryVault();
    launch();
    int shown = 0;
    // Counts openings in place of showing a window. The lambda refers to the local counter, which
    // is fine because the opener is replaced by null before the test returns.
    delegate->setPreferencesWindowOpener([&shown] { ++shown; });
    EXPECT_FALSE(enabled("showPreferences"));
    // Two ways in are tried while locked: the menu command, and the delegate's method called
    // directly. The second shows that the delegate holds to the lock without help from the menu's
    // rules.
    command("showPreferences")->trigger();
    delegate->showPreferences();
    EXPECT_EQ(shown, 0);

    unlockAndSettle();
    EXPECT_TRUE(enabled("showPreferences"));
    command("showPreferences")->trigger();
    // Exactly one opening: the two attempts made while locked were dropped and not kept for after
    // the unlock.
    EXPECT_EQ(shown, 1);

    // Until the preferences window installs itself, the command stays disabled.
    delegate->setPreferencesWindowOpener(nullptr);
    EXPECT_FALSE(enabled("showPreferences"));
}

TEST_F(NVAppMenuTest, CounterAndIndicatorCarryTheCheckMarkAndPostTheirNoticeAfterStoringTheKey)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    // One boolean key stands behind both commands: YES means the counter, NO means the indicator.
    // That is why the two check marks exclude each other.
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const QString key = QString::fromLatin1(kNVPrefsShowCounterNearGroup);
    QStringList notices;
    auto &centre = platform::NotificationCenter::defaultCenter();
    // Reads the key at the moment the notice arrives, which makes the order of storing and posting
    // visible. Were the counter's notice posted before the key was stored, the entry would read
    // "NVShowCounterNearGroup NO".
    const auto record = [&](const platform::Notification &notice) {
        notices << notice.name + (defaults.boolForKey(key) ? QStringLiteral(" YES") : QStringLiteral(" NO"));
    };
    const auto counterObservation
        = centre.addObserverForName(QString::fromLatin1(NVShowCounterNearGroup), nullptr, record);
    const auto indicatorObservation
        = centre.addObserverForName(QString::fromLatin1(NVShowIndicatorNearGroup), nullptr, record);

    // Validation is what sets the check marks, so both commands are validated before either mark
    // is read. The results of enabled() are dropped because only the marks matter here.
    const auto marks = [&] {
        enabled("showCounterNearGroup");
        enabled("showIndicatorNearGroup");
        return std::pair { command("showCounterNearGroup")->isChecked(),
            command("showIndicatorNearGroup")->isChecked() };
    };
    EXPECT_EQ(marks(), std::pair(false, true)) << "unset means the indicator";

    command("showCounterNearGroup")->trigger();
    EXPECT_EQ(marks(), std::pair(true, false));
    command("showIndicatorNearGroup")->trigger();
    EXPECT_EQ(marks(), std::pair(false, true));
    // Two commands, two notices, in the order they were triggered. The validations between them
    // must post nothing, or the list would be longer.
    EXPECT_EQ(notices, QStringList({ "NVShowCounterNearGroup YES", "NVShowIndicatorNearGroup NO" }));
}

TEST_F(NVAppMenuTest, TheMigrationItemShowsOnlyWithEarlierDataAndNamesEveryProductThatLeftSome)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    // The data file's path tells whether a product left something behind; the cases below make or
    // remove just these two files.
    const QString nivello = NVMigrationAssistant::pathForDataFileForApp(NVMigrationAssistant::nivello1AppName());
    const QString tessaloq = NVMigrationAssistant::pathForDataFileForApp(NVMigrationAssistant::tessaloqAppName());
    struct Case
    {
        bool nivelloData;
        bool tessaloqData;
        bool visible;
        QString title;
    };
    // All four combinations of the two files. With both present the title names Tessaloq first,
    // whatever the order in which the files were made.
    const Case cases[] = {
        { false, false, false, {} },
        { true, false, true, QStringLiteral("Migrate Files from Nivello") },
        { false, true, true, QStringLiteral("Migrate Files from Tessaloq") },
        { true, true, true, QStringLiteral("Migrate Files from Tessaloq and Nivello") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nivelloData << c.tessaloqData);
        for (const auto &[path, present] :
            { std::pair { nivello, c.nivelloData }, std::pair { tessaloq, c.tessaloqData } }) {
            // Removed before it may be made again, so nothing is left from the case before: the
            // second case leaves the Nivello file, and the third must not find it.
            QFile::remove(path);
            if (present) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
                QFile file(path);
                // Opening for writing creates the file, and it stays empty. Its presence alone
                // brings the menu item up, without any content.
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        // Validation has to run before visibility and title are read. It answers true even in the
        // first case, without any data: missing data hides the item but does not disable it.
        EXPECT_TRUE(enabled("migrateFromNivello1"));
        EXPECT_EQ(command("migrateFromNivello1")->isVisible(), c.visible);
        if (c.visible) {
            EXPECT_EQ(command("migrateFromNivello1")->text(), c.title);
        }
    }
    // The last case left both files in place, so what changes here is the lock alone.
    NVPasswordLockManager::sharedInstance().setLocked(true);
    EXPECT_FALSE(enabled("migrateFromNivello1")) << "shown but disabled while locked";
}

TEST_F(NVAppMenuTest, TheTutorialCanBeReopenedOnlyOnceAPrimaryVaultExists)
{
    launch();
    EXPECT_FALSE(enabled("showTutorialWindow"));
    // The vault is made after the launch this time, to show that the rule looks for it at each
    // validation and does not keep what it found at the start.
    makePrimaryVault();
    ASSERT_TRUE(enabled("showTutorialWindow"));
    command("showTutorialWindow")->trigger();
    ASSERT_TRUE(delegate->tutorialWindowController());
    // A reopened tutorial runs in its tutorial-only mode, although it is the same window
    // controller that the delegate holds.
    EXPECT_TRUE(delegate->tutorialWindowController()->isInTutorialOnlyMode());
    EXPECT_TRUE(delegate->tutorialWindowController()->window()->isVisible());
}

TEST_F(NVAppMenuTest, TheDepotWindowsMenuButtonOpensThePrimaryMenuAtTheRightOfItsTopBar)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    QWidget *depot = depotWindow();
    auto *button = delegate->mainWindowController()->primaryMenuButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << "the item table keeps the keyboard";
    EXPECT_FALSE(button->icon().isNull());
    // The button's rectangle in the coordinates of the depot window, so that it can be compared
    // with the window's edges whatever widgets lie between them.
    const QRect place(button->mapTo(depot, QPoint(0, 0)), button->size());
    // QRect::right() is left + width - 1, so the difference is one more than the gap: a button
    // flush with the edge gives 1, and the largest gap that passes is 18 pixels.
    EXPECT_LT(depot->width() - place.right(), 20);
    EXPECT_LT(place.top(), 12);
    EXPECT_GE(delegate->mainWindowController()->categoriesTable()->mapTo(depot, QPoint(0, 0)).y(), place.bottom())
        << "the bar lies above the lists";

    QMenu *menu = button->menu();
    ASSERT_TRUE(menu);
    // Collected by object name, with the commands of a submenu taken in place of the submenu's own
    // entry. The check below asks only that each command is present; the order is left open here.
    QStringList commands;
    for (QAction *item : menu->actions()) {
        if (item->menu()) {
            for (QAction *link : item->menu()->actions())
                commands << link->objectName();
        } else if (!item->isSeparator()) {
            commands << item->objectName();
        }
    }
    for (const char *expected :
        { "hideAllAction", "unhideAllAction", "hideSelectedAction", "unhideSelectedAction", "cancelAllOperations",
            "addFileAction", "addNoteAction", "showInFinderMenuAction", "removeItemAction", "showCounterNearGroup",
            "showIndicatorNearGroup", "changePasswordAction", "showPreferences", "migrateFromNivello1",
            "showTutorialWindow", "userGuideAction", "faqsAction", "contactSupportAction", "suggestFeatureAction",
            "provideFeedbackAction", "rateOnAppStore", "showAboutPanel", "lockFromMainMenuAction", "terminate" })
        EXPECT_TRUE(commands.contains(QString::fromLatin1(expected))) << expected;

    // Opening it validates: the rating stays hidden, Preferences… opens its window while unlocked.
    emit menu->aboutToShow();
    EXPECT_FALSE(command("rateOnAppStore")->isVisible());
    EXPECT_TRUE(command("showPreferences")->isEnabled());
    EXPECT_TRUE(command("lockFromMainMenuAction")->isEnabled());
    emit menu->aboutToHide();
    EXPECT_TRUE(command("showPreferences")->isEnabled()) << "its key is given back once the menu is gone";
}

TEST_F(NVAppMenuTest, DepotCommandsFollowTheItemTablesSelection)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    const auto first = addVisibleItem(QStringLiteral("first.txt"));
    const auto second = addVisibleItem(QStringLiteral("second.txt"));
    ASSERT_TRUE(first && second);
    NVMainWindowController *controller = delegate->mainWindowController();
    // The table takes new items a little after the vault has them, so the test waits for both
    // before it relies on rows.
    ASSERT_TRUE(testsupport::waitFor([&] { return controller->arrangedItems().size() == 2; }));
    QStringList revealed;
    // Records the paths in place of showing them in the system's file manager.
    controller->setRevealFunction([&revealed](const QStringList &paths) { revealed << paths; });
    QWidget *depot = depotWindow();
    depot->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(depot));
    QTableView *table = controller->contentsTable();
    // Focus matters to the rules: removeItemAction acts on the table that has it. Here the title
    // speaks of an item; with the category table focused the same command is called "Delete
    // Group".
    table->setFocus();
    // Whatever adding the items may have selected is dropped, so that the first round really runs
    // without a selection.
    table->clearSelection();

    struct Expectation
    {
        const char *command;
        bool withoutSelection;
        bool withSelection;
    };
    // The first four commands act on selected items and need some; the other five work on the
    // whole list, add something or cancel, and must not depend on the selection.
    const Expectation rules[] = {
        { "hideSelectedAction", false, true },
        { "unhideSelectedAction", false, true },
        { "showInFinderMenuAction", false, true },
        { "removeItemAction", false, true },
        { "hideAllAction", true, true },
        { "unhideAllAction", true, true },
        { "addNoteAction", true, true },
        { "addFileAction", true, true },
        { "cancelAllOperations", true, true },
    };
    for (const auto &rule : rules)
        EXPECT_EQ(enabled(rule.command), rule.withoutSelection) << rule.command << " without a selection";
    // The row is looked up because the table's order need not be the order in which the items were
    // added. The assertion on selectedItems() below confirms that this row really holds `first`.
    const int row = controller->arrangedItems().indexOf(first);
    table->selectRow(row);
    ASSERT_EQ(controller->selectedItems(), QList<std::shared_ptr<NVItem>> { first });
    for (const auto &rule : rules)
        EXPECT_EQ(enabled(rule.command), rule.withSelection) << rule.command << " with one selected item";
    EXPECT_EQ(command("removeItemAction")->text(), QStringLiteral("Unhide Item and Remove from List"));

    command("showInFinderMenuAction")->trigger();
    EXPECT_EQ(revealed, QStringList { first->originPath() });

    // The Delete key asks before the selected item leaves the list; the question declined, it stays.
    const size_t questions = presenter->shown.size();
    // No answer is queued, so the presenter returns the cancel code: one more question is recorded
    // and both items are still listed.
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(presenter->shown.size(), questions + 1);
    EXPECT_EQ(controller->arrangedItems().size(), 2);
}

// A menu that showed a command disabled must not leave its key dead, and a key runs only what validation allows.
TEST(NVAppMenuKeysTest, AKeyRunsItsCommandWhenValidationAllowsWhateverAMenuLeftBehind)
{
    // Captured by reference by the validator below, so the test can switch the rule between key
    // presses.
    bool allowed = false;
    int runs = 0;
    // The menu object works without a delegate: all it needs is a function that says whether a
    // command may run.
    NVAppMenu commands([&allowed](QAction *) { return allowed; });
    QAction *lock = commands.addCommand(
        QStringLiteral("lock"), QStringLiteral("Lock"), [&runs] { ++runs; }, QKeySequence(Qt::CTRL | Qt::Key_L));
    QWidget window;
    // A shortcut fires only for an action that belongs to the active window, so the action is
    // added to the window itself and not just to its menu.
    window.addAction(lock);
    QMenu *menu = commands.makeMenu({ QStringLiteral("lock") }, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The signals are emitted without opening the menu: showing it validates and disables the
    // command, hiding it has to enable it again, because Qt does not deliver the shortcut of a
    // disabled action.
    emit menu->aboutToShow();
    EXPECT_FALSE(lock->isEnabled());
    emit menu->aboutToHide();

    struct Press
    {
        bool allowed;
        int runsAfter;
    };
    // The count goes 1, 1, 2. The first press shows that the menu left the key alive, the second
    // that validation is asked at the press itself, the third that a refused press does not
    // disable the key for good.
    for (const Press press : { Press { true, 1 }, Press { false, 1 }, Press { true, 2 } }) {
        allowed = press.allowed;
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
        EXPECT_EQ(runs, press.runsAfter) << "allowed " << press.allowed;
    }
}

// A primary menu taller than its screen stays one column and scrolls: wrapped into columns it would be wider than
// the window it opens from.
TEST(NVAppMenuColumnsTest, AMenuTallerThanItsScreenStaysOneColumn)
{
    NVAppMenu commands([](QAction *) { return true; });
    QStringList layout;
    // 120 commands with a "-" after every tenth (at = 9, 19, ... 119) give a layout of 132
    // entries, far more than a usual screen can show at once.
    for (int at = 0; at < 120; ++at) {
        const QString name = QStringLiteral("command%1").arg(at);
        commands.addCommand(name, QStringLiteral("Command number %1").arg(at), [] {});
        layout << name;
        if (at % 10 == 9)
            layout << QStringLiteral("-");
    }
    QWidget window;
    QMenu *menu = commands.makeMenu(layout, &window);
    const QRect available = window.screen()->availableGeometry();
    menu->popup(available.topLeft());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_LE(menu->height(), available.height());
    // QMenu moves the entries of a further column to the right, so one left edge shared by all
    // entries means a single column. The height check above means that the rest must be reached by
    // scrolling.
    const int left = menu->actionGeometry(menu->actions().first()).left();
    for (QAction *item : menu->actions())
        EXPECT_EQ(menu->actionGeometry(item).left(), left) << item->text().toStdString();
    menu->hide();
}

// The gate's menu while locked shows each command under its own title, none that the depot gave it for its lists.
TEST_F(NVAppMenuTest, TheGatesMenuShowsNoTitleTheDepotGaveACommand)
{
    ASSERT_NO_FATAL_FAILURE(launchToActiveDepot());
    // With the focus on the categories, the validation on the next line renames the shared command
    // to "Delete Group". That leaves behind the title which the gate's menu must not show.
    delegate->mainWindowController()->categoriesTable()->setFocus();
    (void)enabled("removeItemAction");
    ASSERT_EQ(command("removeItemAction")->text(), QStringLiteral("Delete Group"));

    command("lockFromMainMenuAction")->trigger();
    ASSERT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    // The gate comes up some time after the lock, and its window may not exist yet, hence the null
    // check inside the wait.
    ASSERT_TRUE(testsupport::waitFor([&] { return gateWindow() && gateWindow()->isVisible(); }));
    auto *button = delegate->gateWindowController()->primaryMenuButton();
    // Opening the menu validates its commands, and that puts the command's own title back. Without
    // this step the action would still carry the depot's title, since both windows use the same
    // action.
    popUp(button->menu(), button);
    EXPECT_EQ(command("removeItemAction")->text(), QStringLiteral("Delete"));
    EXPECT_FALSE(command("removeItemAction")->isEnabled());
    button->menu()->hide();
}

// A help page needs the build's https address: without one its item is left out of the menu (and with all four
// gone, the Help submenu too), and nothing asks or opens; with one, each opens its page with the parameters.
TEST_F(NVAppMenuTest, HelpLinksAreLeftOutWithoutAnHttpsBaseAddressAndOpenTheirPagesWithOne)
{
    makePrimaryVault();
    launch();
    auto *button = delegate->gateWindowController()->primaryMenuButton();
    ASSERT_TRUE(button && button->menu());
    QMenu *menu = button->menu();
    // Found by what it contains and not by its title, so a renamed submenu does not break the
    // test.
    QAction *help = nullptr;
    for (QAction *item : menu->actions()) {
        if (item->menu() && item->menu()->actions().contains(command("userGuideAction")))
            help = item;
    }
    ASSERT_TRUE(help);
    // Each command with the value expected for the `action` parameter of its page's address.
    const std::pair<const char *, const char *> links[] = {
        { "userGuideAction", "nivello2userguide" },
        { "faqsAction", "nivello2faqs" },
        { "contactSupportAction", "nivello2support" },
        { "suggestFeatureAction", "nivello2feature" },
    };

    // No address at all, and one with plain http: both have to be treated as if there were no help
    // pages.
    const std::optional<QUrl> unusable[] = { QUrl(), QUrl(QStringLiteral("http://links.example.org")) };
    for (const auto &base : unusable) {
        WebLinks::setBaseURLForTesting(base);
        // The submenu's own visibility is settled as the menu opens, so the menu is really shown
        // and closed for each address.
        popUp(menu, button);
        EXPECT_FALSE(help->isVisible()) << "a Help submenu with nothing in it";
        menu->close();
        for (const auto &[name, action] : links) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(enabled(name));
            EXPECT_FALSE(command(name)->isVisible());
            // Triggered although disabled, to show that the command neither opens a page nor
            // raises an alert. The checks after the loops cover all these attempts together.
            command(name)->trigger();
        }
    }
    EXPECT_TRUE(presenter->shown.empty()) << "no alert about a missing address";
    EXPECT_TRUE(opened.isEmpty());

    // Ends in a slash on purpose: the finished address must still have a single slash before
    // index.php.
    WebLinks::setBaseURLForTesting(QUrl(QStringLiteral("https://links.example.org/")));
    popUp(menu, button);
    EXPECT_TRUE(help->isVisible());
    menu->close();
    for (const auto &[name, action] : links) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(enabled(name));
        EXPECT_TRUE(command(name)->isVisible());
        // Emptied for each link, so that a size of 1 below means one page for this command alone.
        opened.clear();
        command(name)->trigger();
        ASSERT_EQ(opened.size(), 1);
        const QString url = opened.first().toString(QUrl::FullyEncoded);
        EXPECT_TRUE(url.startsWith(
            QStringLiteral("https://links.example.org/index.php?7&action=%1&product=").arg(QLatin1String(action))))
            << url.toStdString();
        EXPECT_TRUE(url.contains(QStringLiteral("&version="))) << url.toStdString();
    }
    EXPECT_TRUE(presenter->shown.empty());
}

// While locked the gate is the window on screen: it carries the depot's primary menu, whose rules leave About,
// the tutorial, feedback and Quit open and everything that needs the vaults closed.
TEST_F(NVAppMenuTest, TheGateCarriesThePrimaryMenuAndItsRulesHoldWhileLocked)
{
    makePrimaryVault();
    launch();
    QWidget *gate = gateWindow();
    ASSERT_TRUE(gate && gate->isVisible());
    auto *button = delegate->gateWindowController()->primaryMenuButton();
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << "the password field keeps the keyboard";
    EXPECT_FALSE(button->icon().isNull());
    const QRect place(button->mapTo(gate, QPoint(0, 0)), button->size());
    EXPECT_LT(gate->width() - place.right(), 20);
    EXPECT_LT(place.top(), 20);
    QWidget *dial = delegate->gateWindowController()->spinnerView();
    // The dial shares the gate's upper area with the button; both rectangles are mapped to the
    // gate's coordinates before they are compared.
    EXPECT_FALSE(place.intersects(QRect(dial->mapTo(gate, QPoint(0, 0)), dial->size())));
    QMenu *menu = button->menu();
    ASSERT_TRUE(menu);
    // Taken while locked and kept for the end of the test, where the depot's menu is compared with
    // it, order included.
    const QStringList gateCommands = commandsOf(menu);

    popUp(menu, button);
    const std::pair<const char *, bool> rules[] = {
        { "showAboutPanel", true },
        { "showTutorialWindow", true },
        { "provideFeedbackAction", true },
        { "terminate", true },
        { "showPreferences", false },
        { "changePasswordAction", false },
        { "lockFromMainMenuAction", false },
        { "showCounterNearGroup", false },
        { "hideAllAction", false },
        { "addFileAction", false },
        { "removeItemAction", false },
    };
    for (const auto &[name, on] : rules) {
        ASSERT_TRUE(gateCommands.contains(QLatin1String(name))) << name;
        // Reads isEnabled() directly, without enabled(), so that it sees what the opened menu
        // itself has set and not the result of a fresh validation.
        EXPECT_EQ(command(name)->isEnabled(), on) << name;
    }
    choose(menu, command("showAboutPanel"));
    ASSERT_TRUE(testsupport::waitFor([&] { return delegate->aboutWindowController()->window()->isVisible(); }));
    delegate->aboutWindowController()->window()->close();
    // Showing About from the gate must not count as an unlock.
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());

    unlockAndSettle();
    EXPECT_EQ(commandsOf(delegate->mainWindowController()->primaryMenuButton()->menu()), gateCommands)
        << "one menu for both windows";
}

// The tray icon's menu, and the panel's command menu, lead to About at any time and to Preferences… while unlocked:
// the application menu's own commands, by its rules.
TEST_F(NVAppMenuTest, TheTrayMenusLeadToAboutAlwaysAndToPreferencesWhileUnlocked)
{
    // Set before the launch, so that the start takes the tray as available even where the test
    // machine has none.
    NVMenuAppController::setSystemTrayAvailableForTesting(true);
    makePrimaryVault();
    launch();
    ASSERT_TRUE(delegate->isStatusBarIconVisible());
    NVMenuAppController *tray = delegate->menuAppController();
    QWidget anchor; // where the tray would open the menus
    // Never shown; it only supplies a position for popUp().
    anchor.resize(20, 20);

    QMenu *iconMenu = tray->appMenu();
    popUp(iconMenu, &anchor);
    QAction *about = entry(iconMenu, "showAboutPanel");
    QAction *preferences = entry(iconMenu, "showPreferences");
    ASSERT_TRUE(about && preferences);
    EXPECT_TRUE(about->isEnabled());
    EXPECT_FALSE(preferences->isEnabled()) << "the preferences need the vaults";
    EXPECT_TRUE(iconMenu->actions().indexOf(about) < iconMenu->actions().indexOf(entry(iconMenu, "quitAction")));
    choose(iconMenu, about);
    QWidget *aboutWindow = delegate->aboutWindowController()->window();
    ASSERT_TRUE(testsupport::waitFor([&] { return aboutWindow->isVisible(); }));
    aboutWindow->close();

    unlockAndSettle();
    // Both menus get the same check: the one of the icon and the command menu of the panel. Each
    // has to lead to the same preferences window.
    for (QMenu *menu : { tray->appMenu(), tray->actionsMenu() }) {
        SCOPED_TRACE(menu->objectName().toStdString());
        popUp(menu, &anchor);
        QAction *shown = entry(menu, "showPreferences");
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isEnabled());
        choose(menu, shown);
        ASSERT_TRUE(delegate->preferencesWindowController());
        QWidget *window = delegate->preferencesWindowController()->window();
        ASSERT_TRUE(testsupport::waitFor([&] { return window->isVisible(); }));
        // Closed after each round, or the second menu would find the window already visible and
        // its check would prove nothing.
        window->close();
    }
}

TEST_F(NVAppMenuTest, ChangePasswordFromTheMenuTakesTheNewPasswordForTheNextUnlock)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    command("changePasswordAction")->trigger();
    NVPasswordChangeController *change = delegate->passwordChangeController();
    ASSERT_TRUE(change);
    ASSERT_TRUE(change->window()->isVisible());
    // A second call while the window is open has to keep the controller, or what the user has
    // typed so far would be lost with it.
    command("changePasswordAction")->trigger();
    EXPECT_EQ(delegate->passwordChangeController(), change) << "a visible window is brought up, not replaced";

    const QString newPassword = QStringLiteral("Fresh-Pass 7");
    QTest::keyClicks(change->oldPasswordTextField(), kPassword);
    QTest::keyClicks(change->passwordTextField(), newPassword);
    QTest::keyClicks(change->verifyPasswordTextField(), newPassword);
    // Accepts up to three alerts during the change. Without queued answers the presenter would
    // cancel each of them.
    presenter->answers = { 1, 1, 1 };
    change->changePassword();
    EXPECT_FALSE(change->window()->isVisible());

    command("lockFromMainMenuAction")->trigger();
    ASSERT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    // The old password is tried first, while the lock is still on; after a successful unlock a
    // refusal would say little.
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().unlockWithPassword(kPassword));
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().unlockWithPassword(newPassword));
}

TEST_F(NVAppMenuTest, TheFeedbackWindowListsTheLogFilesAndOpensTheirFolder)
{
    // Launched without a vault: feedback is open to a user who has not set one up yet.
    launch();
    const QString folder = testsupport::testHome() + QStringLiteral("/Logs");
    // Only the folder is made. The log files themselves do not exist, so the list must take its
    // names from the addresses alone.
    QDir().mkpath(folder);
    HLFeedbackController::sharedInstance().setLogURLs({ QUrl::fromLocalFile(folder + QStringLiteral("/log-2.txt")),
        QUrl::fromLocalFile(folder + QStringLiteral("/log-1.txt")) });
    command("provideFeedbackAction")->trigger();
    NVFeedbackWindowController *feedback = delegate->feedbackWindowController();
    ASSERT_TRUE(feedback->window()->isVisible());
    QStringList names;
    for (int row = 0; row < feedback->logFilesList()->count(); ++row)
        names << feedback->logFilesList()->item(row)->text();
    // The order is the one given to setLogURLs(), not sorted by name: log-2 stays before log-1.
    EXPECT_EQ(names, QStringList({ "log-2.txt", "log-1.txt" }));
    EXPECT_TRUE(feedback->sendButton()->isHidden()) << "nothing is sent without a report address";

    feedback->openLogFolderButton()->click();
    // The folder goes through the same opener as web links, so it lands in `opened`, and it is the
    // folder that holds the logs, not a single file.
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(folder) });
}

// The Delete key is the depot's delete command only where no text is edited: in a note's title or text it deletes
// a character, never the note.
TEST_F(NVAppMenuTest, TheDeleteKeyEditsTextInTheNoteEditorInsteadOfDeletingTheNote)
{
    ASSERT_NO_FATAL_FAILURE(launchToActiveDepot());
    QWidget *depot = depotWindow();
    command("addNoteAction")->trigger();
    NVMainWindowController *controller = delegate->mainWindowController();
    // Adding a note also selects it, and the selection is what the Delete key would act on if it
    // reached the depot command.
    ASSERT_EQ(controller->selectedNotes().size(), 1);
    const auto note = controller->selectedNotes().first();
    const size_t questions = presenter->shown.size();

    auto *title = depot->findChild<QLineEdit *>(QStringLiteral("noteTitleField"));
    auto *text = depot->findChild<QTextEdit *>(QStringLiteral("noteTextView"));
    ASSERT_TRUE(title && text);
    // In each field "abc" is typed, Home puts the caret at the start and Delete takes the
    // character after it. The text view goes from "abc" to "bc"; the title is checked only at its
    // end, which allows for text it already had.
    for (QWidget *field : std::initializer_list<QWidget *> { title, text }) {
        SCOPED_TRACE(field->objectName().toStdString());
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("abc"));
        QTest::keyClick(field, Qt::Key_Home);
        QTest::keyClick(field, Qt::Key_Delete);
    }
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("bc"))) << title->text().toStdString();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("bc"));
    // The same count as before the typing: had the key reached the delete command, the presenter
    // would have recorded a question.
    EXPECT_EQ(presenter->shown.size(), questions) << "no deleting question";
    EXPECT_EQ(controller->selectedNotes(), QList<std::shared_ptr<NVNote>> { note });
}

namespace {

// Answers every POST with `status` and keeps the bodies.
class FeedbackServer
{
public:
    // Starts listening at once, so url() is usable as soon as the object exists.
    explicit FeedbackServer(int status)
        : m_status(status)
    {
        // No port is named, so the system picks a free one; url() reads it back from the server.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/reports").arg(m_server.serverPort())); }
    QList<QPair<QByteArray, QByteArray>> requests; // target, body

private:
    void serve(QTcpSocket *socket)
    {
        // One buffer per connection, kept alive by the lambda that shares it. A request may arrive
        // in several pieces, and each readyRead adds to what came before.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // An empty line ends the headers. Until it has arrived the length of the body is
            // unknown, so the handler waits for more data.
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            qsizetype length = 0;
            for (const QByteArray &line : lines) {
                // Compared in lower case because header names ignore case; 15 is the length of
                // "content-length:". The carriage return left by splitting at the line feed is
                // removed by trimmed(). Without the header the length stays 0.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 bytes are the two line ends after the headers. With headers of 120 bytes and a
            // length of 30 the request is complete at 154 bytes.
            if (buffer->size() < headEnd + 4 + length)
                return;
            // The first line has the form "POST /reports/feedback HTTP/1.1", so its second word is
            // the target. A malformed line gives an empty target, as value() does not fail on a
            // missing index.
            requests << qMakePair(lines.first().split(' ').value(1), buffer->mid(headEnd + 4, length));
            socket->write(
                "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Closes only after the pending answer has been written, so the client gets all of it.
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    int m_status;
};

} // namespace

// With a report address the message and the log files are posted; only a 2xx answer counts as sent.
TEST_F(NVAppMenuTest, FeedbackIsSentOnlyWithAReportAddressAndOnlyA2xxAnswerCountsAsSent)
{
    const QString folder = testsupport::testHome() + QStringLiteral("/Logs");
    QDir().mkpath(folder);
    QList<QUrl> logs;
    for (const char *name : { "log-2.txt", "log-1.txt" }) {
        // Real files this time, since their content is sent. Each file closes at the end of its
        // round, which writes the content out before the feedback window reads it.
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("line of ") + name);
        logs << QUrl::fromLocalFile(file.fileName());
    }
    HLFeedbackController::sharedInstance().setLogURLs(logs);

    const std::pair<int, const char *> answers[]
        = { { 200, "Thank you: your feedback was sent." }, { 500, "The feedback could not be sent." } };
    for (const auto &[status, outcome] : answers) {
        SCOPED_TRACE(status);
        // A new server for each status, so the request count starts at zero. It has to be
        // listening before its address is read on the next line.
        FeedbackServer server(status);
        platform::ReportEndpoint::setBaseURLForTesting(server.url());
        // Built directly, without a launch, and only after the report address is set, because the
        // send button is hidden when there is none.
        NVFeedbackWindowController feedback;
        feedback.showWindow();
        ASSERT_FALSE(feedback.sendButton()->isHidden());
        feedback.messageField()->setPlainText(QStringLiteral("The menu is lovely."));
        feedback.sendButton()->click();
        // The button is enabled again once the answer has been handled, so this wait marks the end
        // of the sending; requests and status text are read only after it.
        ASSERT_TRUE(testsupport::waitFor([&] { return feedback.sendButton()->isEnabled(); }));
        ASSERT_EQ(server.requests.size(), 1);
        // The server's address ends in /reports and the sender adds /feedback.
        EXPECT_EQ(server.requests.first().first, QByteArray("/reports/feedback"));
        const QByteArray body = server.requests.first().second;
        for (const char *part : { "The menu is lovely.", "line of log-2.txt", "line of log-1.txt" })
            EXPECT_TRUE(body.contains(part)) << part;
        // The server takes the whole message in both rounds; only the status it answers with
        // decides between thanks and failure.
        EXPECT_EQ(feedback.statusLabel()->text(), QString::fromUtf8(outcome));
    }
    // The last server is gone by now, so its address is replaced by an empty one before other
    // tests run.
    platform::ReportEndpoint::setBaseURLForTesting(QUrl());
}
