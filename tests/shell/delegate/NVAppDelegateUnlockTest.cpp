// What an unlock starts, from each window that takes the password: the gate, the tray's panel over the gate, and
// the tray's panel of a start at login (the tray-only state). The real engine, windows and alerts run with the event
// loop; the health check of the vaults is held on its worker by a test hook where a test needs it there.
#include "AppDelegateTestSupport.h"

#include "depot/controls/NVPasswordTextField.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/AppFolders.h"
#include "shell/menuapp/NVMenuAppController.h"
#include "shell/menuapp/NVMenuAppWindow.h"
#include "shell/rating/iRate.h"
#include "vault/NVVault.h"
#include "vault/eraser/NVSecureEraser.h"
#include "vault/items/NVItem.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace appdelegatetest;

namespace {

const QString kRepairOffer = QStringLiteral("Your Primary Vault is broken and needs to be repaired.");
const QString kRepairComplete = QStringLiteral("Vault repair complete!");
const QString kOtherCannotBeOpened = QStringLiteral("\"Other\" cannot be opened.");

// Records the message of every alert and answers as its cancel button (the repair offer has only "Repair").
class RecordingPresenter final : public NVAlertPresenter
{
public:
    QStringList messages;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        messages << alert.messageText;
        return { alert.cancelAnswerCode(), false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

// Holds the first step of a health check on its worker until released (or for 30 s, so that a check run on the
// main thread shows as a failure instead of a hang).
class HeldCheck
{
public:
    std::function<void()> hook()
    {
        return [this] {
            std::unique_lock lock(m_mutex);
            m_onMainThread = m_onMainThread || platform::isMainThread();
            if (m_entered)
                return;
            m_entered = true;
            m_changed.notify_all();
            m_timedOut = !m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        };
    }
    bool entered() const
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    bool timedOut() const
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }
    bool onMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_onMainThread;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false, m_released = false, m_timedOut = false, m_onMainThread = false;
};

enum class Window { Gate, TrayPanel, TrayPanelAtLogin };

class UnlockFollowUpTest : public AppDelegateFixture, public ::testing::WithParamInterface<Window>
{
protected:
    void SetUp() override
    {
        presenter = std::make_shared<RecordingPresenter>();
        setUpDelegate(presenter, true);
        makePrimaryVault();
        launch(GetParam() == Window::TrayPanelAtLogin ? QStringList { kLoginURL } : QStringList {});
        ASSERT_TRUE(delegate->isStatusBarIconVisible());
    }

    void TearDown() override
    {
        NVVaultManager::setHealthCheckStepHookForTesting(nullptr);
        AppDelegateFixture::TearDown();
    }

    static QString bundle() { return testsupport::testHome() + QStringLiteral("/Vaults/Primary.qvault"); }
    // A leftover of an earlier run's secure erasing, beside the primary vault's temporary root.
    static QString leftover()
    {
        return QFileInfo(platform::AppFolders::temporaryRoot()).path() + QStringLiteral("/.NSETemp/old/file");
    }

    // An entry of the primary vault's data folder that no item claims: the health check finds the vault damaged.
    static void damagePrimaryVault()
    {
        const QString entry = bundle() + QStringLiteral("/Vorudoru/ABCD/unclaimed");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
        ASSERT_FALSE(makeFileAt(entry).isEmpty());
    }

    static QString makeFileAt(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("left") == 4 ? path : QString();
    }

    // Files handed over while locked bring the gate forward; a start at login goes back to the tray as a quit into
    // the tray would leave it.
    void backToTheTrayIfStartedThere()
    {
        if (GetParam() != Window::TrayPanelAtLogin)
            return;
        delegate->setGateWindowController(nullptr);
        delegate->setMainWindowController(nullptr);
        delegate->setAppRunningState(1);
        runQueuedWork();
    }

    // The password typed where the window under test takes it, and Return.
    void unlockFromWindow()
    {
        QLineEdit *field = nullptr;
        if (GetParam() == Window::Gate) {
            ASSERT_TRUE(delegate->gateWindowController());
            field = delegate->gateWindowController()->enterPasswordTextField();
        } else {
            NVMenuAppController *tray = delegate->menuAppController();
            if (!tray->window()->isVisible())
                tray->showMenu(QPoint(100, 5));
            ASSERT_TRUE(tray->window()->isVisible());
            ASSERT_TRUE(tray->vaultIsLocked());
            field = tray->window()->findChild<QLineEdit *>(QStringLiteral("passwordTextField"));
        }
        ASSERT_TRUE(field);
        field->setText(kPassword);
        QTest::keyClick(field, Qt::Key_Return);
    }

    static int itemsAt(const QString &origin)
    {
        const auto items = NVVaultManager::sharedInstance().items();
        return int(
            std::count_if(items.begin(), items.end(), [&](const auto &item) { return item->originPath() == origin; }));
    }

    std::shared_ptr<RecordingPresenter> presenter;
};

} // namespace

// Whichever window took the password, the unlock hides the files handed over while locked, tries the bundles
// opened while locked and the vaults that failed to open, sweeps the leftovers of earlier erasing, sets up the
// rating prompt and offers the repair of a damaged vault: once for each unlock.
TEST_P(UnlockFollowUpTest, EveryUnlockStartsTheSameWorkOnce)
{
    for (int unlock = 1; unlock <= 2; ++unlock) {
        SCOPED_TRACE(testing::Message() << "unlock " << unlock);
        const QString file = makeFile(QStringLiteral("handed-%1.txt").arg(unlock));
        delegate->hideFilesAfterUnlock({ QUrl::fromLocalFile(file) });
        delegate->mountVaultAfterUnlock(QUrl::fromLocalFile(testsupport::testHome() + QStringLiteral("/Other.qvault")));
        NVVaultManager::sharedInstance().addFailedExternalVaultURL(
            QUrl::fromLocalFile(testsupport::testHome() + QStringLiteral("/Gone/Lost.qvault")));
        ASSERT_FALSE(makeFileAt(leftover()).isEmpty());
        if (unlock == 1)
            damagePrimaryVault();
        else // a repair cancelled in its window leaves the vault marked for the next unlock
            NVVaultManager::sharedInstance().defaultVault()->setNeedTreatment(true);
        backToTheTrayIfStartedThere();
        presenter->messages.clear();

        unlockFromWindow();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return presenter->messages.contains(kRepairComplete); }, std::chrono::seconds(60)))
            << presenter->messages.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(testsupport::waitFor([&] { return !delegate->unlockFollowUpPending(); }));
        ASSERT_TRUE(testsupport::waitFor([&] { return !QFileInfo::exists(file); }, std::chrono::seconds(60)));
        ASSERT_TRUE(testsupport::waitFor([] { return !NVSecureEraser::sharedInstance().removeInProgress(); }));
        runQueuedWork();

        // The bundle handed over while locked is not there: the unlock names it, then offers the repair.
        EXPECT_EQ(presenter->messages, (QStringList { kOtherCannotBeOpened, kRepairOffer, kRepairComplete }));
        EXPECT_EQ(itemsAt(file), 1);
        EXPECT_TRUE(delegate->filesToHideOnUnlock().isEmpty());
        EXPECT_TRUE(delegate->volumesToMountOnUnlock().isEmpty());
        EXPECT_TRUE(NVVaultManager::sharedInstance().failedExternalVaultsURLs().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(leftover()));
        EXPECT_EQ(iRate::sharedInstance().delegate(), delegate.get());
        // The files were handed to the depot window, which comes forward for them in the tray-only state.
        ASSERT_TRUE(depotWindow());
        EXPECT_TRUE(depotWindow()->isVisible());
        EXPECT_EQ(delegate->appRunningState(), 0u);

        NVPasswordLockManager::sharedInstance().setLocked(true);
        runQueuedWork();
    }
}

// Without anything handed over, an unlock in the tray-only state stays there: no window, yet the health check
// and the repair offer come all the same.
TEST_P(UnlockFollowUpTest, AnUnlockWithNothingHandedOverOffersTheRepairAndShowsNoOtherWindow)
{
    damagePrimaryVault();
    unlockFromWindow();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return presenter->messages.contains(kRepairComplete); }, std::chrono::seconds(60)));
    ASSERT_TRUE(testsupport::waitFor([&] { return !delegate->unlockFollowUpPending(); }));
    EXPECT_EQ(presenter->messages, (QStringList { kRepairOffer, kRepairComplete }));
    if (GetParam() == Window::TrayPanelAtLogin) {
        EXPECT_EQ(delegate->appRunningState(), 1u);
        EXPECT_FALSE(delegate->mainWindowController());
    } else {
        EXPECT_TRUE(depotWindow() && depotWindow()->isVisible());
    }
}

// The unlock answers while the health check still walks the vault on its worker; a lock during the check stops
// it there: no offer comes after the lock, and the next unlock checks again and offers the repair once.
TEST_P(UnlockFollowUpTest, TheUnlockAnswersBeforeTheCheckEndsAndALockDuringTheCheckStopsIt)
{
    damagePrimaryVault();
    HeldCheck held;
    NVVaultManager::setHealthCheckStepHookForTesting(held.hook());
    const auto release = qScopeGuard([&] { held.release(); });

    unlockFromWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return held.entered(); }));
    runQueuedWork();
    // The check is held, and the windows have answered the unlock meanwhile.
    EXPECT_FALSE(held.timedOut());
    EXPECT_FALSE(held.onMainThread());
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    if (GetParam() == Window::TrayPanelAtLogin)
        EXPECT_FALSE(delegate->menuAppController()->vaultIsLocked());
    else
        EXPECT_TRUE(depotWindow() && depotWindow()->isVisible());
    EXPECT_TRUE(delegate->unlockFollowUpPending()) << "the repair offer waits for the check";
    EXPECT_TRUE(presenter->messages.isEmpty());

    NVPasswordLockManager::sharedInstance().setLocked(true);
    EXPECT_FALSE(delegate->unlockFollowUpPending());
    held.release();
    ASSERT_TRUE(testsupport::waitFor([] { return !NVVaultManager::sharedInstance().isCheckingHealth(); }));
    runQueuedWork();
    const auto vault = NVVaultManager::sharedInstance().defaultVault();
    ASSERT_TRUE(vault);
    EXPECT_FALSE(vault->healthChecked()) << "the check stopped where the lock found it";
    EXPECT_TRUE(presenter->messages.isEmpty());

    NVVaultManager::setHealthCheckStepHookForTesting(nullptr);
    unlockFromWindow();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return presenter->messages.contains(kRepairComplete); }, std::chrono::seconds(60)));
    ASSERT_TRUE(testsupport::waitFor([&] { return !delegate->unlockFollowUpPending(); }));
    runQueuedWork();
    EXPECT_EQ(presenter->messages, (QStringList { kRepairOffer, kRepairComplete }));
}

INSTANTIATE_TEST_SUITE_P(Windows, UnlockFollowUpTest,
    ::testing::Values(Window::Gate, Window::TrayPanel, Window::TrayPanelAtLogin),
    [](const ::testing::TestParamInfo<Window> &info) {
        switch (info.param) {
        case Window::Gate:
            return std::string("Gate");
        case Window::TrayPanel:
            return std::string("TrayPanel");
        case Window::TrayPanelAtLogin:
            return std::string("TrayPanelAtLogin");
        }
        return std::string();
    });
