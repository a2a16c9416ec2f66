#include "shell/menuapp/NVMenuAppController.h"

#include "TestSupport.h"
#include "depot/switch/NVSwitchButton.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideManagerDelegate.h"
#include "hiding/operations/NVHideOperation.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/UserDefaults.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/menuapp/NVMenuAppRowView.h"
#include "shell/menuapp/NVMenuAppView.h"
#include "shell/menuapp/NVMenuAppWindow.h"
#include "shell/menuapp/NVMenuControls.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

class AcceptingDelegate : public NVHideManagerDelegate
{
public:
    bool hideManagerAllowItemHide(NVHideManager *, const std::shared_ptr<NVItem> &, bool *) override { return true; }
    bool hideManagerAllowItemUnhide(NVHideManager *, const std::shared_ptr<NVItem> &) override { return true; }
    void hideManagerDidStartHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidRefusedHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFailHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFinishUnhideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
};

// A primary vault on disk and the real managers over it; the panel's controller with its icon in a tray.
class MenuAppControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            NVPreferences registration(platform::UserDefaults::standardUserDefaults());
        }
        NVPreferences::sharedInstance().setSecureEraseEnabled(false);
        const QString bundle = testsupport::testHome() + QStringLiteral("/Vaults/Primary.qvault");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(bundle).path()));
        ASSERT_TRUE(NVVaultManager::sharedInstance().createDefaultVaultAtURL(QUrl::fromLocalFile(bundle), kPassword));
        NVVaultManager::resetSharedInstanceForTesting();
        NVPasswordLockManager::resetSharedInstanceForTesting();
        NVHideManager::sharedInstance().setDelegate(hideDelegate); // held weakly by the manager
        platform::FileManagerReveal::setSharedInstanceForTesting(&reveal);
        NVMenuAppController::setSystemTrayAvailableForTesting(true);
    }

    void TearDown() override
    {
        controller.reset();
        NVMenuAppWindow::setUsesPopupForTesting(std::nullopt);
        NVMenuAppController::setSystemTrayAvailableForTesting(std::nullopt);
        platform::FileManagerReveal::setSharedInstanceForTesting(nullptr);
        NVHideManager::sharedInstance().setDelegate(nullptr);
    }

    void makeController()
    {
        controller = std::make_unique<NVMenuAppController>();
        ASSERT_TRUE(controller->addMenuAppToStatusBar());
    }

    template <typename T> T *part(const char *name) const
    {
        return controller->window()->findChild<T *>(QString::fromLatin1(name));
    }

    // Unlocks and loads the vaults, as the application delegate does at the unlock.
    static void unlock()
    {
        ASSERT_TRUE(NVPasswordLockManager::sharedInstance().unlockWithPassword(kPassword));
        NVVaultManager::sharedInstance().loadAllVaults();
        ASSERT_TRUE(NVVaultManager::sharedInstance().defaultVault());
    }

    // Types `password` in the locked panel and presses Return.
    void typePassword(const QString &password)
    {
        auto *field = part<QLineEdit>("passwordTextField");
        field->setText(password);
        emit field->returnPressed();
    }

    static void pressKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(widget, &press);
    }

    // A visible item of the primary vault, saved, for a file in the test's HOME.
    static std::shared_ptr<NVItem> addVisibleItem(const QString &name, const QByteArray &bytes = "contents")
    {
        const QString path = testsupport::testHome() + QStringLiteral("/Documents/") + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return nullptr;
        file.close();
        const auto items = NVAddRemoveItemsWorker::create()->addFilesURLs(
            { QUrl::fromLocalFile(path) }, NVVaultManager::sharedInstance().defaultVault(), nullptr, nullptr, false);
        if (items.isEmpty())
            return nullptr;
        const auto item = items.first();
        // The set-up marks the item stored a moment before it lets go of the item; a hide asked for in between
        // is refused (the item is locked), so only a stored item that is no longer locked is ready.
        return testsupport::waitFor([&] { return item->isSetted() && !item->locked(); }) ? item : nullptr;
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (NVMenuAppRowView *row : controller->rowViews()) {
            if (row->isVisibleTo(controller->window()) && row->cellView()->objectValue())
                names << QFileInfo(row->cellView()->objectValue()->originPath()).fileName();
        }
        return names;
    }

    platform::FileManagerRevealFake reveal;
    const std::shared_ptr<AcceptingDelegate> hideDelegate = std::make_shared<AcceptingDelegate>();
    std::unique_ptr<NVMenuAppController> controller;
};

// ---- the locked panel ----

struct WrongPasswordCase
{
    const char *name;
    bool hintStored;
    bool backupToKeychain;
    bool hintAtThird;
    bool hintAtSixth;
    bool keychainAtSixth;
};

std::ostream &operator<<(std::ostream &os, const WrongPasswordCase &c)
{
    return os << c.name;
}

class WrongPasswordTest : public MenuAppControllerTest, public ::testing::WithParamInterface<WrongPasswordCase>
{
};

TEST_P(WrongPasswordTest, WrongPasswordsCountToTheHintAndTheKeychainPopover)
{
    const WrongPasswordCase &c = GetParam();
    if (c.hintStored)
        platform::UserDefaults::standardUserDefaults().setObject(
            QStringLiteral("the harbour"), QStringLiteral("PasswordHint"));
    NVPreferences::sharedInstance().setShouldBackupToKeychain(c.backupToKeychain);
    makeController();
    controller->showMenu(QPoint(100, 5));
    ASSERT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->height(), NVMenuAppController::kLockedHeight);
    EXPECT_TRUE(part<QWidget>("lockedContent")->isVisible());
    EXPECT_FALSE(part<QWidget>("unlockedContent")->isVisible());

    // Return in the empty field does nothing at all.
    typePassword(QString());
    EXPECT_EQ(controller->numberOfWrongAttempts(), 0u);
    EXPECT_FALSE(controller->stillAnimating());

    for (int attempt = 1; attempt <= 2; ++attempt)
        typePassword(QStringLiteral("wrong %1").arg(attempt));
    EXPECT_EQ(controller->numberOfWrongAttempts(), 2u);
    EXPECT_FALSE(controller->hintPopover()->isVisible());
    EXPECT_TRUE(controller->stillAnimating()) << "the panel shakes";
    EXPECT_EQ(part<QLineEdit>("passwordTextField")->text(), QStringLiteral("wrong 2")) << "the text stays";

    typePassword(QStringLiteral("wrong 3"));
    EXPECT_EQ(controller->hintPopover()->isVisible(), c.hintAtThird);
    if (c.hintAtThird) {
        EXPECT_TRUE(controller->hintPopover()->findChild<QLabel *>()->text().contains(QStringLiteral("the harbour")));
    }

    for (int attempt = 4; attempt <= 6; ++attempt)
        typePassword(QStringLiteral("wrong %1").arg(attempt));
    EXPECT_EQ(controller->hintPopover()->isVisible(), c.hintAtSixth);
    EXPECT_EQ(controller->keychainPopover()->isVisible(), c.keychainAtSixth);
    EXPECT_EQ(controller->numberOfWrongAttempts(), 0u) << "the count starts again";
    EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());

    // The right one unlocks and swaps the panel to the list, in place.
    typePassword(kPassword);
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_FALSE(controller->vaultIsLocked());
    ASSERT_TRUE(controller->window()->isVisible());
    EXPECT_TRUE(part<QWidget>("unlockedContent")->isVisible());
    EXPECT_FALSE(part<QWidget>("lockedContent")->isVisible());
    EXPECT_EQ(controller->window()->height(), NVMenuAppController::kUnlockedHeight);
    EXPECT_FALSE(controller->hintPopover()->isVisible());
    EXPECT_FALSE(controller->keychainPopover()->isVisible());
    EXPECT_TRUE(part<QLabel>("noFilesView")->isVisible()) << "an empty vault";

    // A lock from anywhere shrinks the open panel back to the password field.
    NVPasswordLockManager::sharedInstance().setLocked(true);
    EXPECT_TRUE(part<QWidget>("lockedContent")->isVisible());
    EXPECT_EQ(controller->window()->height(), NVMenuAppController::kLockedHeight);
}

INSTANTIATE_TEST_SUITE_P(Hints, WrongPasswordTest,
    ::testing::Values(WrongPasswordCase { "HintOnly", true, false, true, true, false },
        WrongPasswordCase { "HintAndKeychain", true, true, true, false, true },
        WrongPasswordCase { "KeychainOnly", false, true, false, false, true },
        WrongPasswordCase { "Neither", false, false, false, false, false }),
    [](const ::testing::TestParamInfo<WrongPasswordCase> &info) { return std::string(info.param.name); });

// The tray and the gate say the same things in the same words: the keyring reminder. (The tray's menus show the
// application menu's own Preferences… and About, so those are one text by construction.)
TEST_F(MenuAppControllerTest, TheTrayAndTheGateSayTheSameWords)
{
    makeController();
    NVGateWindowController gate;
    gate.window();
    const auto *gateReminder = gate.keychainView()->findChild<QLabel *>();
    ASSERT_TRUE(gateReminder);
    const auto *trayReminder = controller->keychainPopover()->findChild<QLabel *>();
    ASSERT_TRUE(trayReminder);
    EXPECT_EQ(trayReminder->text(), gateReminder->text());
    // No one desktop's program named: the keyring is found through whichever password manager the desktop has.
    EXPECT_TRUE(trayReminder->text().contains(QStringLiteral("password manager")));
    EXPECT_FALSE(trayReminder->text().contains(QStringLiteral("Passwords and Keys")));
}

// ---- the notices and the auto-lock timer ----

class CountingTimer final : public NVAutoLockTimer
{
public:
    explicit CountingTimer(std::atomic<int> &alive)
        : m_alive(alive)
    {
        ++m_alive;
    }
    ~CountingTimer() override { --m_alive; }
    std::chrono::milliseconds timeInterval() const override { return std::chrono::minutes(5); }

private:
    std::atomic<int> &m_alive;
};

TEST_F(MenuAppControllerTest, ThePanelAndTheMenuStopTheAutoLockTimerWhileTheyAreOpen)
{
    NVPreferences::sharedInstance().setAutoLockMode(2);
    std::atomic<int> armed { 0 };
    int scheduled = 0;
    NVPasswordLockManager::Dependencies dependencies;
    dependencies.validateDefaultPassword = [](const QString &) { return false; };
    dependencies.createDefaultVaultAtURL = [](const QUrl &, const QString &) { return false; };
    dependencies.changePassphraseTo = [](const QString &) { return false; };
    dependencies.applicationIsActive = [] { return false; }; // another application is in front
    dependencies.scheduleTimer = [&](std::chrono::milliseconds, std::function<void()>) {
        ++scheduled;
        return std::make_unique<CountingTimer>(armed);
    };
    dependencies.preferences = &NVPreferences::sharedInstance();
    NVPasswordLockManager lockManager(dependencies);
    lockManager.appResignKey();
    ASSERT_EQ(armed, 1);

    makeController();
    controller->showMenu(QPoint(100, 5));
    EXPECT_EQ(armed, 0) << "the open panel stops the timer";
    // A click elsewhere closes the pop-up (its own grab); Escape with an empty field closes it too.
    pressKey(part<QLineEdit>("passwordTextField"), Qt::Key_Escape);
    ASSERT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(armed, 1) << "closed: the timer runs again";

    controller->closeWindowAndRemoveHighlight(); // already closed: no second notice
    EXPECT_EQ(scheduled, 2);

    emit controller->appMenu()->aboutToShow();
    EXPECT_EQ(armed, 0) << "the icon's menu stops it too";
    EXPECT_TRUE(controller->statusBarItem()->isHighlited());
    emit controller->appMenu()->aboutToHide();
    EXPECT_EQ(armed, 1);
    EXPECT_FALSE(controller->statusBarItem()->isHighlited());
    EXPECT_EQ(scheduled, 3);

    // Opening the menu over the open panel closes the panel: the pair of notices stays balanced.
    controller->showMenu(QPoint(100, 5));
    emit controller->appMenu()->aboutToShow();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(armed, 0);
    emit controller->appMenu()->aboutToHide();
    EXPECT_EQ(armed, 1);
    controller.reset();
    EXPECT_EQ(armed, 1);
}

// ---- the unlocked panel: search, rows and switches ----

TEST_F(MenuAppControllerTest, TheSearchFieldFiltersTheRowsAndEscapeEmptiesItBeforeClosing)
{
    makeController();
    unlock();
    for (const char *name : { "Report.pdf", "holiday.jpg", "Crème.txt", "budget.ods", "notes.md", "plans.txt" })
        ASSERT_TRUE(addVisibleItem(QString::fromUtf8(name)));
    controller->showMenu(QPoint(100, 5));
    ASSERT_TRUE(testsupport::waitFor([&] { return rowNames().size() == 5; }));
    EXPECT_EQ(part<QLabel>("tableNameLabel")->text(), QStringLiteral("Recently Used"));

    auto *search = part<QLineEdit>("searchField");
    search->setText(QStringLiteral("CREME"));
    EXPECT_EQ(rowNames(), QStringList { QStringLiteral("Crème.txt") });
    EXPECT_EQ(part<QLabel>("tableNameLabel")->text(), QStringLiteral("Search Results"));
    search->setText(QStringLiteral("*.?d?"));
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("Report.pdf"), QStringLiteral("budget.ods") }));
    search->setText(QStringLiteral("100%"));
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_TRUE(part<QLabel>("noResultsView")->isVisible());
    EXPECT_EQ(part<QPushButton>("showAllInNivelloButton")->text(), QStringLiteral("Show All in Nivello..."));

    // The button under the list carries the search to the depot window.
    search->setText(QStringLiteral("plans"));
    QSignalSpy withSearch(controller.get(), &NVMenuAppController::showDepotWithSearch);
    part<QPushButton>("showAllInNivelloButton")->click();
    ASSERT_EQ(withSearch.size(), 1);
    EXPECT_EQ(withSearch.first().first().toString(), QStringLiteral("plans"));
    EXPECT_FALSE(controller->window()->isVisible());

    controller->showMenu(QPoint(100, 5));
    EXPECT_EQ(search->text(), QStringLiteral("plans")) << "the search survives closing";
    pressKey(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(rowNames().size(), 5);
    pressKey(search, Qt::Key_Escape);
    EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(MenuAppControllerTest, ARowsSwitchHidesItsItemShowsProgressAndCancels)
{
    makeController();
    unlock();
    const auto item = addVisibleItem(QStringLiteral("big.bin"), QByteArray(1 << 20, 'x'));
    ASSERT_TRUE(item);
    const QString origin = item->originPath();

    // The hide waits inside its work until the test lets it go, or until it is cancelled.
    std::atomic<bool> entered { false };
    std::atomic<bool> release { false };
    const auto vault = item->parentVault();
    const NVVault::TempPathFunction original = vault->tempPathFunction();
    const std::weak_ptr<NVItem> weakItem = item;
    vault->setTempPathFunction(
        [&, original, weakItem](const QString &fileName, const QString &folderName, platform::Error *error) {
            const auto held = weakItem.lock();
            if (held && fileName == QFileInfo(held->originPath()).fileName()) {
                entered = true;
                const auto operation = NVHideOperation::operationOfState(held->hideOperation());
                const QDeadlineTimer deadline(std::chrono::seconds(30));
                while (!release && operation && !operation->isCancelled() && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return original(fileName, folderName, error);
        });

    controller->showMenu(QPoint(100, 5));
    ASSERT_EQ(rowNames(), QStringList { QStringLiteral("big.bin") });
    NVSwitchButton *toggle = controller->rowViews().first()->cellView()->processButton();
    EXPECT_FALSE(toggle->itemIsHidden());

    controller->switcherAction(toggle);
    ASSERT_TRUE(testsupport::waitFor([&] { return entered && toggle->isProcessing(); })) << "the row shows progress";
    // A click while it runs cancels it: the file stays.
    controller->switcherAction(toggle);
    ASSERT_TRUE(testsupport::waitFor([&] { return !NVHideManager::sharedInstance().isProcessing(); }));
    EXPECT_FALSE(item->isHidden());
    EXPECT_TRUE(QFileInfo::exists(origin));

    release = true;
    controller->switcherAction(toggle);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return item->isHidden() && !NVHideManager::sharedInstance().isProcessing(); }));
    EXPECT_FALSE(QFileInfo::exists(origin)) << "the file leaves its folder";
    EXPECT_TRUE(testsupport::waitFor([&] { return toggle->itemIsHidden() && !toggle->isProcessing(); }));

    // A click on the hidden row unhides it and shows it in the file manager, whatever the preference.
    controller->processItem(item);
    ASSERT_TRUE(testsupport::waitFor([&] { return !reveal.requests().isEmpty(); }));
    EXPECT_EQ(reveal.requests(), QList<QStringList> { { origin } });
    EXPECT_TRUE(QFileInfo::exists(origin));
    EXPECT_FALSE(controller->window()->isVisible()) << "revealing closes the panel";
}

TEST_F(MenuAppControllerTest, TheRecentRowsKeepTheirPlacesWhileThePanelIsOpen)
{
    makeController();
    unlock();
    const auto older = addVisibleItem(QStringLiteral("older.txt"));
    const auto newer = addVisibleItem(QStringLiteral("newer.txt"));
    ASSERT_TRUE(older && newer);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    older->setLastUsedDate(now.addDays(-2));
    newer->setLastUsedDate(now.addDays(-1));
    controller->setupContent(); // as at the next unlock, with the dates of earlier uses
    controller->showMenu(QPoint(100, 5));
    ASSERT_EQ(rowNames(), (QStringList { QStringLiteral("newer.txt"), QStringLiteral("older.txt") }));
    const auto settled = [&] {
        return !NVHideManager::sharedInstance().isProcessing() && controller->itemList().holdsEveryDate();
    };

    // The hide's end makes the item the most recently used, but its row stays under the pointer.
    NVSwitchButton *secondRow = controller->rowViews().at(1)->cellView()->processButton();
    controller->switcherAction(secondRow);
    ASSERT_TRUE(testsupport::waitFor([&] { return older->isHidden() && settled(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("newer.txt"), QStringLiteral("older.txt") }));

    // A second click at the same place brings the same file back, and the other stays as it was.
    controller->switcherAction(secondRow);
    ASSERT_TRUE(testsupport::waitFor([&] { return !older->isHidden() && settled(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(newer->isHidden());
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("newer.txt"), QStringLiteral("older.txt") }));

    // Opened again, the panel lists the most recently used first.
    controller->closeWindowAndRemoveHighlight();
    controller->showMenu(QPoint(100, 5));
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("older.txt"), QStringLiteral("newer.txt") }));
}

TEST_F(MenuAppControllerTest, ALockWithThePanelOpenShowsThePasswordInPlaceOrClosesItWhereTheDesktopPlacesIt)
{
    const struct
    {
        const char *name;
        bool placedByUs; // X11: the panel hangs from its icon and takes the keyboard back after the swap
    } cases[] = { { "X11", true }, { "Wayland", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NVMenuAppWindow::setUsesPopupForTesting(c.placedByUs);
        makeController();
        if (NVPasswordLockManager::sharedInstance().isLocked())
            unlock();
        controller->showMenu(QPoint(100, 5));
        ASSERT_TRUE(part<QWidget>("unlockedContent")->isVisible());

        NVPasswordLockManager::sharedInstance().setLocked(true);
        EXPECT_EQ(controller->window()->isVisible(), c.placedByUs);
        EXPECT_EQ(controller->statusBarItem()->isHighlited(), c.placedByUs);
        if (c.placedByUs) {
            EXPECT_TRUE(part<QWidget>("lockedContent")->isVisible());
            EXPECT_EQ(controller->window()->height(), NVMenuAppController::kLockedHeight);
        }
        // A click on the icon opens the panel locked, with its password field.
        controller->closeWindowAndRemoveHighlight();
        controller->showMenu(QPoint(100, 5));
        EXPECT_TRUE(part<QWidget>("lockedContent")->isVisible());
        EXPECT_FALSE(part<QWidget>("unlockedContent")->isVisible());
        EXPECT_EQ(controller->window()->height(), NVMenuAppController::kLockedHeight);
        controller.reset();
    }
}

TEST_F(MenuAppControllerTest, NamesWithLineBreaksShowOnOneLine)
{
    makeController();
    unlock();
    for (const char *name : { "two\nlines.txt", "dos\r\nline.txt", "sep\u2028arated.txt", "in\nfolder/plain.txt" })
        ASSERT_TRUE(addVisibleItem(QString::fromUtf8(name))) << name;
    controller->showMenu(QPoint(100, 5));
    ASSERT_TRUE(testsupport::waitFor([&] { return rowNames().size() == 4; }));
    QStringList names;
    QStringList folders;
    for (NVMenuAppRowView *row : controller->rowViews()) {
        if (row->cellView()->objectValue()) {
            names << row->cellView()->textField()->text();
            folders << row->cellView()->detailField()->text();
        }
    }
    names.sort();
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("dos line.txt"), QStringLiteral("plain.txt"), QStringLiteral("sep arated.txt"),
            QStringLiteral("two lines.txt") }));
    EXPECT_TRUE(folders.contains(QStringLiteral("~/Documents/in folder"))) << folders.join(u'|').toStdString();
}

// ---- drops and the lock button ----

TEST_F(MenuAppControllerTest, TheDropAreaTakesLocalFilesOnlyInTheirOrder)
{
    makeController();
    ASSERT_TRUE(NVPasswordLockManager::sharedInstance().unlockWithPassword(kPassword));
    controller->showMenu(QPoint(100, 5));
    auto *area = part<NVMenuDropArea>("dropArea");
    ASSERT_TRUE(area && area->isVisible());
    QSignalSpy dropped(controller.get(), &NVMenuAppController::filesDropped);

    const auto enter = [&](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
        return event.isAccepted();
    };
    const QUrl first = QUrl::fromLocalFile(QStringLiteral("/home/ana/b.txt"));
    const QUrl second = QUrl::fromLocalFile(QStringLiteral("/home/ana/a.txt"));
    EXPECT_FALSE(enter({ first, QUrl(QStringLiteral("https://example.org/a.txt")) })) << "not every one a file";
    EXPECT_FALSE(enter({})) << "no files at all";
    EXPECT_TRUE(enter({ first, second }));

    QMimeData data;
    data.setUrls({ first, second });
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.first().first().value<QList<QUrl>>(), (QList<QUrl> { first, second }));
}

// The locked panel holds only the password field: the whole panel takes files, the field included (a file is not
// typed into it), to be hidden after the next unlock.
TEST_F(MenuAppControllerTest, TheLockedPanelTakesFilesDroppedOnItsPasswordField)
{
    makeController();
    controller->showMenu(QPoint(100, 5));
    ASSERT_TRUE(controller->vaultIsLocked());
    auto *field = part<QLineEdit>("passwordTextField");
    ASSERT_TRUE(field && field->isVisible());
    QSignalSpy dropped(controller.get(), &NVMenuAppController::filesDropped);

    QMimeData data;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/home/ana/tax return.pdf"));
    data.setUrls({ file });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(controller->window()->isDropTargeted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);

    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.first().first().value<QList<QUrl>>(), QList<QUrl> { file });
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(testsupport::waitFor([&] { return !controller->window()->isVisible(); })) << "the drop closes the panel";
    EXPECT_FALSE(controller->window()->isDropTargeted());
}

// On X11 the open panel holds no pointer grab, so that a press in a file manager can start a drag towards it; the
// presses and releases in other programs decide when it closes.
TEST_F(MenuAppControllerTest, AClickElsewhereClosesThePanelButADragOfFilesOverItKeepsItOpen)
{
    makeController();
    const QPoint far(5000, 5000);
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(QStringLiteral("/home/ana/a.txt")) });
    const auto send = [&](QEvent::Type type) {
        QWidget *window = controller->window();
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window, &event);
        } else if (type == QEvent::DragLeave) {
            QDragLeaveEvent event;
            QApplication::sendEvent(window, &event);
        } else {
            QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window, &event);
        }
    };
    struct Case
    {
        const char *name;
        std::function<void()> between; // between the press and the release
        bool pressInside; // the press is on the panel itself
        bool openAfterRelease;
    };
    const std::vector<Case> cases {
        { "a plain click elsewhere", [] {}, false, false },
        { "a drag of files over the panel at the release", [&] { send(QEvent::DragEnter); }, false, true },
        { "a drag that came and left again", [&] { send(QEvent::DragEnter); send(QEvent::DragLeave); }, false,
            false },
        { "a press on the panel itself", [] {}, true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->showMenu(QPoint(100, 5));
        ASSERT_TRUE(controller->window()->isVisible());
        controller->pointerPressedElsewhere(c.pressInside ? controller->window()->geometry().center() : far);
        c.between();
        controller->pointerReleasedElsewhere();
        EXPECT_EQ(controller->window()->isVisible(), c.openAfterRelease);
        controller->closeWindowAndRemoveHighlight();
    }

    // The drop of the drag that kept it open hands the files on and closes it.
    QSignalSpy dropped(controller.get(), &NVMenuAppController::filesDropped);
    controller->showMenu(QPoint(100, 5));
    controller->pointerPressedElsewhere(far);
    send(QEvent::DragEnter);
    controller->pointerReleasedElsewhere();
    ASSERT_TRUE(controller->window()->isVisible());
    send(QEvent::Drop);
    EXPECT_EQ(dropped.size(), 1);
    EXPECT_TRUE(testsupport::waitFor([&] { return !controller->window()->isVisible(); }));
}

// The tray reports a click on its icon after the release; when that click has just closed the panel (a click
// elsewhere than the panel), the report does not open it again. A click somewhere else then opens it.
TEST_F(MenuAppControllerTest, TheClickOnTheIconThatClosedThePanelDoesNotOpenItAgain)
{
    makeController();
    const QPoint icon(100, 5);
    controller->showMenu(icon);
    controller->pointerPressedElsewhere(icon + QPoint(5000, 5000));
    controller->pointerReleasedElsewhere();
    ASSERT_FALSE(controller->window()->isVisible());
    controller->showMenu(icon);
    EXPECT_TRUE(controller->window()->isVisible()) << "a report at another place is another click";
    controller->closeWindowAndRemoveHighlight();

    controller->showMenu(icon);
    controller->pointerPressedElsewhere(icon + QPoint(5000, 5000));
    controller->pointerReleasedElsewhere();
    controller->showMenu(icon + QPoint(5000, 5002));
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_FALSE(controller->statusBarItem()->isHighlited());
    // Only that one report: the next click on the icon opens the panel.
    controller->showMenu(icon + QPoint(5000, 5002));
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(MenuAppControllerTest, AltTurnsTheLockButtonIntoHideAllAndLock)
{
    makeController();
    ASSERT_TRUE(NVPasswordLockManager::sharedInstance().unlockWithPassword(kPassword));
    controller->showMenu(QPoint(100, 5));
    auto *button = part<NVLockMenuButton>("lockAppButton");
    QSignalSpy locks(controller.get(), &NVMenuAppController::lockRequested);
    EXPECT_EQ(button->text(), QStringLiteral("Lock"));

    pressKey(button, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(button->text(), QStringLiteral("Hide All and Lock"));
    button->click();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    EXPECT_EQ(button->text(), QStringLiteral("Lock"));
    button->click();
    ASSERT_EQ(locks.size(), 2);
    EXPECT_TRUE(locks.at(0).first().toBool());
    EXPECT_FALSE(locks.at(1).first().toBool());

    // Closing the panel with Alt held leaves the plain title for next time.
    pressKey(button, Qt::Key_Alt, Qt::AltModifier);
    controller->closeWindowAndRemoveHighlight();
    EXPECT_EQ(button->text(), QStringLiteral("Lock"));
}

} // namespace
