// While locked nothing of the vaults comes back: every way into the running program (both tray menus, the tray
// panel's rows and search, the gate's menu and keys, the unhide-all action, a hand-over from another start) leaves
// a hidden file hidden and shows no note, and the same ways unhide and show once unlocked.
#include "AppDelegateTestSupport.h"
#include "depot/notes/NVNotesEditController.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/operations/NVHideManager.h"
#include "notes/NVNotesVault.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/system/FileManagerReveal.h"
#include "shell/menuapp/NVMenuAppRowView.h"
#include "shell/menuapp/NVMenuAppWindow.h"
#include "vault/items/NVItem.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <functional>

using namespace appdelegatetest;

namespace {

// The test hides one real file, then runs a single list of entry points twice: locked, where each
// must leave the file hidden and the gate up, and unlocked, where the ones expected to act must
// act. The second pass gives the first its meaning, since an entry point that did nothing at all
// would pass while locked. This fixture launches the delegate with a tray, a presenter that
// cancels every alert and a recorder of file manager requests, and supplies the menu, window and
// idle helpers that both passes share.
class NVAppDelegateLockedTest : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        presenter = std::make_shared<CancellingPresenter>();
        setUpDelegate(presenter, true);
        platform::FileManagerReveal::setSharedInstanceForTesting(&reveal);
        NVAppDelegate::setItemInUseCheckForTesting([](const QString &) { return QString(); });
    }

    // The base class destroys the delegate first, while the fake reveal is still installed. The
    // shared pointer is cleared afterwards because `reveal` is a member and dies with the fixture.
    void TearDown() override
    {
        AppDelegateFixture::TearDown();
        platform::FileManagerReveal::setSharedInstanceForTesting(nullptr);
    }

    // Opens `menu` as its tray or button does, chooses its entry `name` as a click would (nothing when it is
    // disabled) and closes it.
    static void choose(QMenu *menu, const QString &name)
    {
        // The menu is never popped up, so its two signals are emitted by hand to run whatever is
        // connected to them. An entry that is absent is passed over silently.
        emit menu->aboutToShow();
        for (QAction *action : menu->actions()) {
            if (action->objectName() == name)
                action->trigger();
        }
        emit menu->aboutToHide();
    }

    // The window the program shows: the gate while locked, the depot window while unlocked.
    QWidget *shownWindow() const { return gateWindow() ? gateWindow() : depotWindow(); }

    // Both the queue's count and the manager's own flag must be clear, so a wait on this ends only
    // when neither reports work.
    static bool hideManagerIdle()
    {
        return NVHideManager::sharedInstance().processingQueue()->operationCount() == 0
            && !NVHideManager::sharedInstance().isProcessing();
    }

    std::shared_ptr<CancellingPresenter> presenter;
    platform::FileManagerRevealFake reveal;
};

} // namespace

TEST_F(NVAppDelegateLockedTest, NoWayInRevealsAHiddenFileOrShowsANoteWhileLocked)
{
    // The vault has to exist before the launch: makePrimaryVault ends by dropping the shared vault
    // and password lock managers, which would pull them from under a running program.
    makePrimaryVault();
    launch();
    NVMenuAppController *tray = delegate->menuAppController();
    ASSERT_TRUE(tray);
    unlockAndSettle();
    const QString origin = makeFile(QStringLiteral("secret.txt"), patternedBytes(5000));
    const auto added = NVAddRemoveItemsWorker::create()->addFilesURLs(
        { QUrl::fromLocalFile(origin) }, NVVaultManager::sharedInstance().defaultVault(), nullptr, nullptr, false);
    ASSERT_EQ(added.size(), 1);
    const std::shared_ptr<NVItem> item = added.first();
    // The add call returns before the item is necessarily ready, so the test waits until it is set
    // and unlocked.
    ASSERT_TRUE(testsupport::waitFor([&] { return item->isSetted() && !item->locked(); }));
    // Gives every unlocked way the same starting point, and returns false on a timeout so that the
    // caller can assert. The item's state, the file's absence on disk and an idle manager are all
    // required, because any one alone could be seen halfway through an operation.
    const auto hideAgain = [&] {
        // An item is taken again only once its last operation has let it go.
        if (!testsupport::waitFor([&] { return hideManagerIdle() && !item->locked(); }))
            return false;
        NVHideManager::sharedInstance().hideItems({ item });
        return testsupport::waitFor([&] { return item->isHidden() && !QFileInfo::exists(origin) && hideManagerIdle(); });
    };
    ASSERT_TRUE(hideAgain());
    ASSERT_TRUE(NVVaultManager::sharedInstance().notesVault()->addNoteWithTitle(QStringLiteral("Diary"), nullptr));

    // Read only in the unlocked pass; while locked, the expectations are the same for every way.
    enum class Unlocked { UnhidesTheFile, ShowsANote, Nothing };
    struct Way
    {
        const char *name;
        std::function<void()> act;
        Unlocked unlocked; // what the same way does while unlocked
    };
    // The lambdas look up windows and menus when they run, not here, because shownWindow() gives
    // the gate in the first pass and the depot window in the second. An ASSERT inside a lambda
    // leaves only that lambda: the failure is recorded and the loop goes on.
    const QList<Way> ways {
        { "the tray icon's menu: Unhide All",
            [&] { choose(tray->appMenu(), QStringLiteral("unhideAllFromMenuAction")); }, Unlocked::UnhidesTheFile },
        { "the tray panel's command menu: Unhide All",
            [&] { choose(tray->actionsMenu(), QStringLiteral("unhideAllFromMenuAction")); },
            Unlocked::UnhidesTheFile },
        { "the tray's Unhide All command itself", [&] { tray->unhideAllFromMenuAction(); }, Unlocked::UnhidesTheFile },
        { "the unhide-all action of the shortcuts", [&] { delegate->gotUnhideGlobalShortcut(); },
            Unlocked::UnhidesTheFile },
        { "the tray panel: a search and the switch of the row found",
            [&] {
                tray->showMenu(QPoint(100, 5));
                auto *search = tray->window()->findChild<QLineEdit *>(QStringLiteral("searchField"));
                ASSERT_TRUE(search);
                search->setText(QStringLiteral("secret"));
                // If the search finds no row for the item, nothing is switched. That satisfies the
                // locked pass, but the unlocked pass then fails waiting for the file.
                for (NVMenuAppRowView *row : tray->rowViews()) {
                    if (row->cellView()->objectValue() == item)
                        tray->switcherAction(row->cellView()->processButton());
                }
                search->clear();
                tray->closeWindowAndRemoveHighlight();
            },
            Unlocked::UnhidesTheFile },
        { "the tray panel: a click on the item's row", [&] { tray->processItem(item); }, Unlocked::UnhidesTheFile },
        { "the tray icon's menu: Secure Notes",
            [&] { choose(tray->appMenu(), QStringLiteral("showSecureNotes")); }, Unlocked::Nothing },
        { "the tray icon's menu: Show Nivello",
            [&] { choose(tray->appMenu(), QStringLiteral("showNivelloAction")); }, Unlocked::Nothing },
        { "the window's menu: Unhide All",
            [&] {
                QMenu *primary = shownWindow()->findChild<QMenu *>(QStringLiteral("primaryMenu"));
                ASSERT_TRUE(primary);
                choose(primary, QStringLiteral("unhideAllAction"));
            },
            Unlocked::UnhidesTheFile },
        { "the window's menu: Unhide Selected and Show in Finder",
            [&] {
                QMenu *primary = shownWindow()->findChild<QMenu *>(QStringLiteral("primaryMenu"));
                ASSERT_TRUE(primary);
                choose(primary, QStringLiteral("unhideSelectedAction"));
                choose(primary, QStringLiteral("showInFinderMenuAction"));
            },
            Unlocked::Nothing },
        { "the window's menu: New Note",
            [&] {
                QMenu *primary = shownWindow()->findChild<QMenu *>(QStringLiteral("primaryMenu"));
                ASSERT_TRUE(primary);
                choose(primary, QStringLiteral("addNoteAction"));
            },
            Unlocked::ShowsANote },
        { "the window's keys: Ctrl+N",
            [&] {
                QWidget *window = shownWindow();
                window->activateWindow();
                QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
            },
            Unlocked::Nothing },
        { "a hand-over from another start (the file manager's Hide with Nivello)",
            [&] { delegate->handleArgumentsFromAnotherStart({ origin }); }, Unlocked::Nothing },
    };

    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    ASSERT_TRUE(gateWindow());
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        way.act();
        runQueuedWork();
        // The checks below are mostly that something did not happen, so any operation a way
        // started must finish first, or a late unhide would go unseen.
        ASSERT_TRUE(testsupport::waitFor(hideManagerIdle));
        EXPECT_TRUE(item->isHidden());
        EXPECT_FALSE(QFileInfo::exists(origin)) << "the file is back while locked";
        EXPECT_FALSE(delegate->mainWindowController()) << "the depot window, and with it a note, while locked";
        EXPECT_TRUE(gateWindow() && gateWindow()->isVisible());
    }
    // Hiding stays at hand while locked; unhiding does not.
    for (QMenu *menu : { tray->appMenu(), tray->actionsMenu() }) {
        // Emitted before the states are read, so that they are those of a menu being opened.
        emit menu->aboutToShow();
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String("hideAllFromMenuAction")) {
                EXPECT_TRUE(action->isEnabled()) << menu->objectName().toStdString();
            } else if (action->objectName() == QLatin1String("unhideAllFromMenuAction")) {
                EXPECT_FALSE(action->isEnabled()) << menu->objectName().toStdString();
            }
        }
        emit menu->aboutToHide();
    }
    // One check for the whole locked pass: none of the ways asked the file manager to show
    // anything.
    EXPECT_TRUE(reveal.requests().isEmpty());
    EXPECT_EQ(delegate->filesToHideOnUnlock(), QList<QUrl> { QUrl::fromLocalFile(origin) })
        << "a hand-over only waits to hide";

    unlockAndSettle();
    // The unlock may set off the hide that the hand-over left waiting for the same file. It has to
    // settle, with the item still hidden, before the second pass starts.
    ASSERT_TRUE(testsupport::waitFor(hideManagerIdle));
    ASSERT_TRUE(item->isHidden());
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        if (way.unlocked == Unlocked::Nothing)
            continue;
        way.act();
        if (way.unlocked == Unlocked::UnhidesTheFile) {
            EXPECT_TRUE(testsupport::waitFor([&] { return !item->isHidden() && QFileInfo::exists(origin); }));
            EXPECT_EQ(contentsOf(origin), patternedBytes(5000));
            // The next way needs a hidden file to bring back, so a failure here ends the test.
            ASSERT_TRUE(hideAgain());
        } else {
            // The depot window, its note editor and the shown note may appear one after another,
            // so the chain is tested afresh on each poll and stops at the first null.
            EXPECT_TRUE(testsupport::waitFor([&] {
                return delegate->mainWindowController() && delegate->mainWindowController()->notesEditController()
                    && delegate->mainWindowController()->notesEditController()->shownNote();
            }));
        }
    }
}
