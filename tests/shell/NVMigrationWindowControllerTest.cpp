// The migration window: what its buttons, Escape and the title bar's close button do in each of its states, its
// password sheet, a whole migration of an earlier product's data driven through it from the menu command, and
// the once-only offer after the first unlock, marked only when it was shown. A picture of the window in each
// state is left in screenshots/ beside the test binary.
#include "shell/migration/NVMigrationWindowController.h"
#include "../hiding/EarlierProductData.h"
#include "WindowDriving.h"
#include "delegate/AppDelegateTestSupport.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVShellServices.h"
#include "hiding/migration/NVMigrationWindow.h"
#include "hiding/operations/NVHideManager.h"
#include "shell/delegate/NVAppMenu.h"
#include "shell/vaultwindows/NVShellPanelsController.h"
#include "vault/items/NVItem.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace appdelegatetest;

namespace {

// Events still queued for the widget, such as layout and paint, are handled before the grab, so
// the picture shows the state just set. The folder is made on demand, and a failed save is
// reported without ending the test.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// The shown top-level window named `name`, if any.
QWidget *shownWindow(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // A closed window can stay in the top-level list until it is destroyed, so the name alone
        // is not enough. The first visible match is returned, and null means that no such window
        // is on screen.
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// What the title bar's close button sends.
void closeFromTitleBar(QWidget *window)
{
    QCloseEvent event;
    // sendEvent delivers before it returns and takes no ownership, so the event can live on the
    // stack and callers can check the outcome straight away.
    QCoreApplication::sendEvent(window, &event);
}

// ---- the window on its own ----

class MigrationWindow : public ::testing::Test
{
protected:
    // Objects given to deleteLater during a test are destroyed here, so that their widgets are not
    // found among the top-level windows of the next test.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

public:
    // A button's action that notes its press.
    std::function<void()> note(const QString &what)
    {
        // The text is copied but the fixture is held by pointer, so the returned action must not
        // run after the test has ended. The method is public because the state table below calls
        // it through a MigrationWindow reference, which protected access from a derived test would
        // not allow.
        return [this, what] { pressed << what; };
    }

    // Presses in the order they came. Tests clear it between steps, so each comparison also
    // catches a press too many.
    QStringList pressed;
};

// Each row puts a fresh window into one state, then tries Escape, the close button and Return on
// it. The buttons' actions only note their names, so nothing but the explicit close() at the end
// can hide the window.
TEST_F(MigrationWindow, EveryWayOutPressesTheButtonOfTheStateShownAndOnlyCloseTakesTheWindowAway)
{
    const struct
    {
        const char *state;
        std::function<void(NVMigrationWindowController &, MigrationWindow &)> show;
        const char *escape; // what Escape and the title bar's close press
        QStringList onReturn; // what Return presses: the first button where it works
    } states[] = {
        { "offer",
            [](NVMigrationWindowController &window, MigrationWindow &test) {
                window.showOffer("Bring over the items?", "They are still here.", "Migrate Data", "Cancel",
                    test.note("migrate"), test.note("cancel"));
            },
            "cancel", { "migrate" } },
        { "running",
            [](NVMigrationWindowController &window, MigrationWindow &test) {
                window.showOffer("Bring over the items?", "They are still here.", "Migrate Data", "Cancel",
                    test.note("migrate"), test.note("cancel"));
                // The running state is reached from an offer, as in a real migration. Escape must
                // then give "stop" and no longer "cancel", which shows that the second button's
                // action was replaced.
                window.showProgress(test.note("stop"));
            },
            "stop", {} },
        { "results",
            [](NVMigrationWindowController &window, MigrationWindow &test) {
                window.showResults("Migration finished", "All done.", "OK", test.note("ok"));
            },
            "ok", { "ok" } },
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.state);
        NVMigrationWindowController window;
        s.show(window, *this);
        QDialog *dialog = window.window();
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::NonModal) << "the application goes on while it is up";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

        pressed.clear();
        QTest::keyClick(dialog, Qt::Key_Escape);
        closeFromTitleBar(dialog);
        // One entry for Escape and one for the title bar: in the offer state the list is cancel,
        // cancel. A shorter list means that one way out did nothing, a longer one that it pressed
        // twice.
        EXPECT_EQ(pressed, QStringList({ s.escape, s.escape }));
        EXPECT_TRUE(dialog->isVisible()) << "only the assistant takes the window away";

        pressed.clear();
        QTest::keyClick(dialog, Qt::Key_Return);
        // In the running state the list must be empty: the first button is disabled, and Return
        // must not fall through to the second button and stop the migration.
        EXPECT_EQ(pressed, s.onReturn);

        window.close();
        EXPECT_FALSE(dialog->isVisible());
    }
}

// One window is taken through offer, running and results without being made again, so anything a
// state leaves behind for the next, such as a disabled button or a visible bar, fails here.
TEST_F(MigrationWindow, TheRunningStateDisablesTheFirstButtonAndShowsABusyBarWhileTheWindowKeepsItsPlace)
{
    NVMigrationWindowController window;
    window.showOffer("Bring over the items hidden by Nivello?",
        "Items hidden by Nivello are still on this computer. Nivello can put each one back in its place and hide it "
        "again in your vault.",
        "Migrate Data", "Cancel", note("migrate"), note("cancel"));
    // Plain text keeps Qt from guessing at rich text, so characters that look like markup are
    // shown as they are.
    EXPECT_EQ(window.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window.messageLabel()->font().bold());
    EXPECT_TRUE(window.firstButton()->isDefault());
    EXPECT_FALSE(window.progressIndicator()->isVisible());
    saveScreenshot(window.window(), QStringLiteral("MigrationWindow-offer"));
    // The window is moved off the place it was given, say from (100, 100) to (137, 123), so a
    // later state that placed it again would be noticed. The position is read back instead of
    // computed, because the window system may adjust a move.
    window.window()->move(window.window()->pos() + QPoint(37, 23));
    const QPoint placed = window.window()->pos();

    window.showProgress(note("stop"));
    EXPECT_FALSE(window.firstButton()->isEnabled());
    EXPECT_TRUE(window.secondButton()->isEnabled());
    EXPECT_TRUE(window.progressIndicator()->isVisible());
    // A QProgressBar whose minimum and maximum are both 0 shows a moving busy bar instead of a
    // percentage.
    EXPECT_EQ(window.progressIndicator()->maximum(), 0) << "busy";
    EXPECT_EQ(window.progressIndicator()->size(), QSize(295, 16));
    EXPECT_EQ(window.window()->pos(), placed);
    saveScreenshot(window.window(), QStringLiteral("MigrationWindow-running"));
    QTest::mouseClick(window.secondButton(), Qt::LeftButton);
    // Only the action given to showProgress may run; the offer's "cancel" on the same button would
    // show up in this list.
    EXPECT_EQ(pressed, QStringList { "stop" });

    window.showResults(
        "Migration finished", "The items hidden by Nivello are now hidden in your vault.", "OK", note("ok"));
    EXPECT_EQ(window.window()->pos(), placed);
    // The results state has a single button, so the second one goes and the first, disabled while
    // running, must work again.
    EXPECT_FALSE(window.secondButton()->isVisible());
    EXPECT_FALSE(window.progressIndicator()->isVisible());
    EXPECT_EQ(window.firstButton()->text(), "OK");
    EXPECT_TRUE(window.firstButton()->isEnabled());
    saveScreenshot(window.window(), QStringLiteral("MigrationWindow-results"));
}

// askPassword returns only when the sheet has been answered, so each row's answer is set up before
// the call and runs while the call is waiting. The text is typed in every row; the rows that
// refuse must still give nullopt, not the typed text.
TEST_F(MigrationWindow, ThePasswordSheetAnswersTheTypedTextOnlyForContinue)
{
    const struct
    {
        const char *name;
        // The window is passed along with the sheet because the last row closes the window and
        // leaves the sheet itself unanswered.
        std::function<void(QDialog *, NVMigrationWindowController &)> answer;
        std::optional<QString> typed;
    } cases[] = {
        { "Continue",
            [](QDialog *sheet, NVMigrationWindowController &) {
                QTest::mouseClick(sheet->findChild<QPushButton *>("continueButton"), Qt::LeftButton);
            },
            QString("old secret") },
        { "Return", [](QDialog *sheet, NVMigrationWindowController &) { QTest::keyClick(sheet, Qt::Key_Return); },
            QString("old secret") },
        { "Cancel",
            [](QDialog *sheet, NVMigrationWindowController &) {
                QTest::mouseClick(sheet->findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
            },
            std::nullopt },
        { "Escape", [](QDialog *sheet, NVMigrationWindowController &) { QTest::keyClick(sheet, Qt::Key_Escape); },
            std::nullopt },
        { "the window closed", [](QDialog *, NVMigrationWindowController &window) { window.close(); }, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NVMigrationWindowController window;
        window.showOffer("Bring over?", "", "Migrate Data", "Cancel", note("migrate"), note("cancel"));
        // The sheet is asked for while the window is in its running state, so a key that slipped
        // through to the window could be noted as "stop".
        window.showProgress(note("stop"));
        // Without this flag the rows that expect nullopt could pass although no sheet ever
        // appeared.
        bool seen = false;
        shelltest::whenUp<QDialog>(
            NVMigrationWindowController::sheetNibName(),
            [&](QDialog *sheet) {
                EXPECT_EQ(sheet->parentWidget(), window.window());
                EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
                auto *field = sheet->findChild<QLineEdit *>("passwordField");
                ASSERT_TRUE(field);
                EXPECT_EQ(field->echoMode(), QLineEdit::Password);
                EXPECT_EQ(sheet->focusWidget(), field);
                EXPECT_EQ(
                    sheet->findChild<QLabel *>("messageLabel")->text(), "Please enter Nivello password to continue.");
                QTest::keyClicks(field, "old secret");
                // One picture is enough, so only the first row takes it, after the text is typed
                // and before the answer closes the sheet.
                if (QString(c.name) == "Continue")
                    saveScreenshot(sheet, QStringLiteral("MigrationPasswordSheet"));
                c.answer(sheet, window);
            },
            &seen);
        const auto typed = window.askPassword("Please enter Nivello password to continue.",
            "Before Nivello 2 can start importing items, you should provide access to them by entering your Nivello "
            "password:",
            "Continue", "Cancel");
        EXPECT_TRUE(seen);
        EXPECT_EQ(typed, c.typed);
        // The sheet must be forgotten after every kind of answer, also when it went away because
        // its window was closed.
        EXPECT_EQ(window.passwordSheet(), nullptr);
        // Keys and clicks meant for the sheet must not reach the buttons of the window behind it.
        EXPECT_TRUE(pressed.isEmpty()) << pressed.join(',').toStdString();
    }
}

// ---- the window in the program ----

class MigrationInTheProgram : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the delegate is not set up and the test body does not
        // run; TearDown still does.
        if (!pythonplist::available())
            GTEST_SKIP() << "python3 is not available";
        setUpDelegate(presenter, false);
    }
    void TearDown() override
    {
        // The fixture is taken down first, then the installed services and window factory are
        // removed. Both are held statically, so they would otherwise carry over into the next
        // test.
        AppDelegateFixture::TearDown();
        NVShellServices::uninstall();
        NVMigrationWindows::uninstall();
    }

    QAction *command(const char *name) const { return delegate->appMenu()->action(QString::fromLatin1(name)); }

    static bool migrationAlreadyShown()
    {
        return platform::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("MigrationAlreadyShown"));
    }

    // The first start: the tutorial's set-up makes the primary vault and unlocks.
    void firstRunSetUp()
    {
        // No vault is made before the launch, which is what makes the program report a fresh one.
        launch();
        ASSERT_TRUE(delegate->isVaultFresh());
        const QString bundle = testsupport::testHome() + QStringLiteral("/Documents/MyVault.qvault");
        // Only the parent folder is made here; the bundle itself is left to
        // createDefaultVaultAtURL.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(bundle).path()));
        ASSERT_TRUE(NVVaultManager::sharedInstance().createDefaultVaultAtURL(QUrl::fromLocalFile(bundle), kPassword));
        unlockAndSettle();
    }

    void lockAndUnlock()
    {
        // Work queued by locking is run before the unlock, so the program sees two separate
        // changes and reacts to the unlock as a new one.
        NVPasswordLockManager::sharedInstance().setLocked(true);
        runQueuedWork();
        unlockAndSettle();
    }

    static std::shared_ptr<NVItem> itemAt(const QString &origin)
    {
        // Items are matched by the exact text of their origin path, which stays the same whether
        // the file is hidden or visible. Null means that the vault has no such item.
        for (const auto &item : NVVaultManager::sharedInstance().items()) {
            if (item->originPath() == origin)
                return item;
        }
        return nullptr;
    }

    // Shared with the delegate, so the test can read which alerts the program raised.
    std::shared_ptr<CancellingPresenter> presenter = std::make_shared<CancellingPresenter>();
};

} // namespace

// The grant panel and the password sheets come up while the test's own click is being handled, so
// their answers are set up beforehand. The rest of the migration goes on in the background and is
// followed through the window's message label.
TEST_F(MigrationInTheProgram, TheMenuCommandRunsAMigrationThroughTheWindowFromOfferToResults)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    QWidget *depot = depotWindow();
    ASSERT_TRUE(depot && depot->isVisible());

    // An earlier "Nivello" with a password, one file it hid and one it listed visible.
    const QByteArray bytes = patternedBytes(90000);
    const QString old = testsupport::testHome() + QStringLiteral("/Old");
    const earlierdata::Record letter = earlierdata::hideTheEarlierWay(old + "/letter.bin", bytes);
    ASSERT_FALSE(letter.path.isEmpty());
    ASSERT_TRUE(earlierdata::writeFile(old + "/plain.txt", "visible"));
    // The visible file's record names the same path twice, as it was never moved away from its
    // place.
    ASSERT_TRUE(earlierdata::writeDataFile("Nivello", { letter, { old + "/plain.txt", old + "/plain.txt", 0, true } }));
    ASSERT_TRUE(earlierdata::requirePassword("Nivello", "old secret"));

    QAction *migrate = command("migrateFromNivello1");
    ASSERT_TRUE(migrate);
    ASSERT_TRUE(delegate->appMenu()->validate(migrate));
    EXPECT_EQ(migrate->text(), "Migrate Files from Nivello");
    migrate->trigger();

    auto *window = qobject_cast<QDialog *>(shownWindow(NVMigrationWindowController::windowNibName()));
    ASSERT_TRUE(window) << "the offer is shown";
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    // Both helpers look the child up at each call, so they read the current state of the one
    // window that serves the whole migration.
    const auto label = [window](const char *name) { return window->findChild<QLabel *>(name)->text(); };
    const auto button = [window](const char *name) { return window->findChild<QPushButton *>(name); };
    EXPECT_EQ(label("messageLabel"), "Bring over the items hidden by Nivello?");
    EXPECT_EQ(label("informativeLabel"),
        "Items hidden by Nivello are still on this computer. Nivello can put each one back in its place and hide it "
        "again in your vault.");
    EXPECT_EQ(button("firstButton")->text(), "Migrate Data");
    EXPECT_EQ(button("secondButton")->text(), "Cancel");
    // Centred on the depot window.
    EXPECT_LE((window->frameGeometry().center() - depot->frameGeometry().center()).manhattanLength(), 2)
        << QDebug::toString(window->frameGeometry()).toStdString() << " on "
        << QDebug::toString(depot->frameGeometry()).toStdString();

    // The menu command again brings the same window forward.
    migrate->trigger();
    EXPECT_EQ(shownWindow(NVMigrationWindowController::windowNibName()), window);

    // "Migrate Data": the whole disk is asked for (the answer is not used), then the old password, a wrong one
    // first.
    QString grantAsked;
    // The folder is noted before the panel is refused. The migration has to go on after the
    // refusal.
    shelltest::whenUp<NVGrantPanel>(QStringLiteral("GrantPanel"), [&](NVGrantPanel *panel) {
        grantAsked = panel->directory().absolutePath();
        panel->reject();
    });
    QStringList sheets;
    const auto answerSheet = [&sheets](const QString &password) {
        // The password is captured by value because the returned callback runs after answerSheet
        // has returned; the list is captured by reference and outlives both sheets.
        return [&sheets, password](QDialog *sheet) {
            sheets << sheet->findChild<QLabel *>("messageLabel")->text();
            QTest::keyClicks(sheet->findChild<QLineEdit *>("passwordField"), password);
            QTest::mouseClick(sheet->findChild<QPushButton *>("continueButton"), Qt::LeftButton);
        };
    };
    shelltest::whenUp<QDialog>(NVMigrationWindowController::sheetNibName(), [&](QDialog *sheet) {
        answerSheet("wrong")(sheet);
        // The second answer is set up only once the first sheet has been dealt with. Both wait for
        // the same object name, so if they were set up together, both could take the first sheet.
        shelltest::whenUp<QDialog>(NVMigrationWindowController::sheetNibName(), answerSheet("old secret"));
    });
    QTest::mouseClick(button("firstButton"), Qt::LeftButton);
    EXPECT_EQ(grantAsked, "/");
    EXPECT_FALSE(button("firstButton")->isEnabled());
    EXPECT_TRUE(window->findChild<QProgressBar *>("progressIndicator")->isVisible());
    const QPoint placed = window->pos();

    ASSERT_TRUE(
        testsupport::waitFor([&] { return label("messageLabel") == "Migration finished"; }, std::chrono::seconds(120)))
        << label("messageLabel").toStdString() << " | " << presenter->shown.join('|').toStdString();
    // Two equal entries: the wrong password brings the same question up again, and the right one
    // ends the asking.
    EXPECT_EQ(sheets, QStringList(2, "Please enter Nivello password to continue."));
    EXPECT_EQ(label("informativeLabel"), "The items hidden by Nivello are now hidden in your vault.");
    EXPECT_EQ(window->pos(), placed);
    EXPECT_EQ(button("firstButton")->text(), "OK");
    EXPECT_FALSE(button("secondButton")->isVisible());
    EXPECT_TRUE(presenter->shown.isEmpty()) << presenter->shown.join('|').toStdString();

    // The hidden file is in the vault, listed in the depot window, and gone from its earlier place; the data file
    // has gone with it.
    const auto item = itemAt(letter.originalPath);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isHidden());
    EXPECT_TRUE(delegate->mainWindowController()->arrangedItems().contains(item));
    EXPECT_FALSE(QFile::exists(letter.path));
    EXPECT_FALSE(QFile::exists(letter.originalPath));
    EXPECT_FALSE(QFile::exists(earlierdata::dataFile("Nivello")));
    // The file that was only listed is taken over as an item too, but stays visible.
    ASSERT_TRUE(itemAt(old + "/plain.txt"));
    EXPECT_FALSE(itemAt(old + "/plain.txt")->isHidden());

    QTest::mouseClick(button("firstButton"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    (void)delegate->appMenu()->validate(migrate);
    // The validate() call is made for its effect on the action, which is brought up to date there,
    // so its answer is dropped.
    EXPECT_FALSE(migrate->isVisible()) << "no earlier data is left to offer";

    // Unhidden, it is the file the earlier product hid, byte for byte.
    bool done = false;
    NVHideManager::sharedInstance().unhideItems({ item }, [&] { done = true; });
    ASSERT_TRUE(testsupport::waitFor([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_FALSE(item->isHidden());
    // The 90000 bytes have by now been hidden the earlier way, brought back, hidden in the vault
    // and unhidden, so a loss at any step shows here.
    EXPECT_EQ(contentsOf(letter.originalPath), bytes);
}

// The offer after the first unlock comes once it can be seen: neither an unlock without earlier data nor one
// without a window to show it uses it up.
TEST_F(MigrationInTheProgram, TheOfferAfterTheFirstUnlockIsMarkedShownOnlyOnceItWasShown)
{
    const auto offerShown = [] { return shownWindow(NVMigrationWindowController::windowNibName()) != nullptr; };
    firstRunSetUp();
    EXPECT_FALSE(offerShown());
    EXPECT_FALSE(migrationAlreadyShown()) << "no earlier data: nothing was offered";

    // The data file lists no items; its presence alone is enough for the offer.
    ASSERT_TRUE(earlierdata::writeDataFile("Tessaloq", {}));
    // With the factory gone no window can be made, so this unlock has something to offer but no
    // means of showing it. The mark must stay unset, or the user would never see the offer.
    NVMigrationWindows::uninstall();
    lockAndUnlock();
    EXPECT_FALSE(offerShown());
    EXPECT_FALSE(migrationAlreadyShown()) << "no window showed the offer";

    // The data file is unchanged since the last unlock, so the window factory is all that makes
    // the difference now.
    NVMigrationWindows::install([] { return std::make_shared<NVMigrationWindowController>(); });
    lockAndUnlock();
    QWidget *offer = shownWindow(NVMigrationWindowController::windowNibName());
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->findChild<QLabel *>("messageLabel")->text(), "Bring over the items hidden by Tessaloq?");
    EXPECT_TRUE(migrationAlreadyShown());

    QTest::keyClick(offer, Qt::Key_Escape);
    EXPECT_FALSE(offerShown());
    lockAndUnlock();
    EXPECT_FALSE(offerShown()) << "once shown, the offer does not come again";
    // The earlier data is still there, so it was the mark that held the offer back, not a lack of
    // anything to migrate.
    EXPECT_TRUE(QFile::exists(earlierdata::dataFile("Tessaloq")));
}
