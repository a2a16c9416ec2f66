// The preferences window in the application: the primary menu's "Preferences…" opens it while unlocked, and
// every lock closes and drops it, so the next unlock shows a fresh window.
#include "../delegate/AppDelegateTestSupport.h"
#include "../shortcuts/SRRecorderTestSupport.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"

#include "shell/delegate/NVAppMenu.h"
#include "shell/preferences/NVPreferencesWindowController.h"
#include "shell/shortcuts/NVGlobalShortcutController.h"

#include <QPointer>
#include <QTest>
#include <QWindow>

#include <cstdlib>

namespace {

using appdelegatetest::AppDelegateFixture;

class SilentPresenter final : public NVAlertPresenter
{
public:
    NVAlertResponse runAlert(const NVAlert &alert) override { return { alert.cancelAnswerCode(), false }; }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class PreferencesWindowInTheApplication : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        NVGlobalShortcutController::resetSharedInstanceForTesting(std::make_unique<srtest::FakeHotKeys>());
        setUpDelegate(std::make_shared<SilentPresenter>(), false);
    }
    void TearDown() override
    {
        AppDelegateFixture::TearDown();
        NVGlobalShortcutController::resetSharedInstanceForTesting();
    }
};

TEST_F(PreferencesWindowInTheApplication, TheMenuOpensItAndEveryLockDropsIt)
{
    makePrimaryVault();
    launch();
    QAction *preferences = nullptr;
    for (QAction *action : delegate->appMenu()->actions()) {
        if (action->objectName() == QStringLiteral("showPreferences"))
            preferences = action;
    }
    ASSERT_TRUE(preferences);
    EXPECT_FALSE(delegate->validateMenuItem(preferences)) << "locked: no preferences";

    unlockAndSettle();
    ASSERT_TRUE(delegate->validateMenuItem(preferences));
    preferences->trigger();
    NVPreferencesWindowController *first = delegate->preferencesWindowController();
    ASSERT_TRUE(first);
    QPointer<QWidget> window = first->window();
    EXPECT_TRUE(window->isVisible());
    // Asked again, the same window comes forward.
    preferences->trigger();
    EXPECT_EQ(delegate->preferencesWindowController(), first);

    NVPasswordLockManager::sharedInstance().setLocked(true);
    runQueuedWork();
    EXPECT_FALSE(delegate->preferencesWindowController());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window goes with its controller";
    delegate->showPreferencesWindow();
    EXPECT_FALSE(delegate->preferencesWindowController()) << "nothing while locked";
}

// Opened from the depot, the window is transient for it (the compositor keeps it above the depot, and centres it
// there where the program may not place its windows) and opens centred on it.
TEST_F(PreferencesWindowInTheApplication, OpenedFromTheDepotItIsTransientForItAndCentredOnIt)
{
    makePrimaryVault();
    launch();
    unlockAndSettle();
    QWidget *depot = depotWindow();
    ASSERT_TRUE(depot && depot->isVisible());
    depot->setGeometry(QRect(QPoint(40, 60), depot->minimumSize()));
    depot->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(depot));

    delegate->showPreferencesWindow();
    ASSERT_TRUE(delegate->preferencesWindowController());
    QWidget *preferences = delegate->preferencesWindowController()->window();
    ASSERT_TRUE(preferences->isVisible() && preferences->windowHandle());
    EXPECT_EQ(preferences->windowHandle()->transientParent(), depot->windowHandle());
    const QPoint offset = preferences->geometry().center() - depot->geometry().center();
    EXPECT_LE(std::abs(offset.x()), 1) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 1) << offset.y();
}

} // namespace
