// The running program follows a visible item that an earlier run listed: renamed while the program runs (the radar
// installed at start-up watches it from the unlock's load on), renamed while it does not run (found again as the
// load lists it), and hidden and unhidden afterwards byte for byte at its new name.
#include "AppDelegateTestSupport.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVItemsRadar.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "hiding/operations/NVHideManager.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/system/Bookmark.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QFile>

#include <cstdio>

#include <gtest/gtest.h>

using namespace appdelegatetest;

namespace {

class AppDelegateRadar : public AppDelegateFixture
{
protected:
    void SetUp() override
    {
        // The whole disk was granted in an earlier run: the unhides below ask nothing.
        platform::UserDefaults::standardUserDefaults().setObject(
            platform::Bookmark::create(QStringLiteral("/")), QStringLiteral("NVDriveBookmarkData"));
        NVDriveAccessController::resetSharedInstanceForTesting();
        NVAppDelegate::setItemInUseCheckForTesting([](const QString &) { return QString(); });
        setUpDelegate(presenter, false);
    }

    // The program ends: its vaults are saved as a quit leaves them and every shared object of the engine goes.
    void quit()
    {
        for (const auto &vault : NVVaultManager::sharedInstance().vaults()) {
            vault->save();
            vault->context()->performBlockAndWait([] {});
        }
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NVVaultManager::resetSharedInstanceForTesting();
        NVPasswordLockManager::resetSharedInstanceForTesting();
        NVDriveAccessController::resetSharedInstanceForTesting();
        DDLog::removeAllLoggers();
    }

    // A new start of the program, unlocked, with the flip to the depot window finished.
    void startAndUnlock()
    {
        delegate = std::make_unique<NVAppDelegate>();
        launch();
        unlockAndSettle();
    }

    static std::shared_ptr<NVItem> itemAt(const QString &path)
    {
        for (const auto &item : NVVaultManager::sharedInstance().items()) {
            if (item->originPath() == path)
                return item;
        }
        return nullptr;
    }

    static bool watchedUnder(const QString &path, const std::shared_ptr<NVItem> &item)
    {
        return NVItemsRadar::sharedInstance().itemsStorage().value(path) == item;
    }

    // Hides the item, whose file is at `path`, then unhides it there; the file comes back with `bytes`.
    void hideAndUnhide(const std::shared_ptr<NVItem> &item, const QString &path, const QByteArray &bytes)
    {
        NVHideManager &manager = NVHideManager::sharedInstance();
        const auto hidden = std::make_shared<bool>(false);
        manager.hideItems({ item }, [hidden] { *hidden = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return *hidden && !item->locked(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(item->isHidden()) << presenter->shown.join('|').toStdString();
        ASSERT_FALSE(QFile::exists(path));

        const auto unhidden = std::make_shared<bool>(false);
        manager.unhideItems({ item }, [unhidden] { *unhidden = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return *unhidden && !item->locked(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(item->isHidden()) << presenter->shown.join('|').toStdString();
        EXPECT_EQ(item->originPath(), path);
        EXPECT_EQ(contentsOf(path), bytes);
        EXPECT_TRUE(presenter->shown.isEmpty()) << presenter->shown.join('|').toStdString();
    }

    std::shared_ptr<CancellingPresenter> presenter = std::make_shared<CancellingPresenter>();
};

} // namespace

TEST_F(AppDelegateRadar, AVisibleFileRenamedWhileTheProgramRunsAndWhileItDoesNotIsFollowedAndHidesByteForByte)
{
    // An earlier run listed the file and left it visible.
    makePrimaryVault();
    launch();
    unlockAndSettle();
    const QByteArray bytes = patternedBytes(70000);
    const QString first = makeFile(QStringLiteral("report.bin"), bytes);
    const QString folder = QFileInfo(first).absolutePath();
    {
        const auto items = NVAddRemoveItemsWorker::create()->addFilesURLs(
            { QUrl::fromLocalFile(first) }, NVVaultManager::sharedInstance().defaultVault(), nullptr, nullptr, false);
        ASSERT_EQ(items.size(), 1);
        const auto item = items.first();
        ASSERT_TRUE(testsupport::waitFor([&] { return item->isSetted() && !item->locked(); }));
        ASSERT_FALSE(item->isHidden());
    }
    quit();

    // The next run watches it from the unlock on and follows a rename made meanwhile.
    startAndUnlock();
    auto item = itemAt(first);
    ASSERT_TRUE(item);
    ASSERT_FALSE(item->isFresh());
    ASSERT_FALSE(item->isHidden());
    EXPECT_TRUE(watchedUnder(first, item));
    const QString second = folder + QStringLiteral("/report, renamed.bin");
    ASSERT_EQ(std::rename(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return item->originPath() == second; })) << item->originPath().toStdString();
    hideAndUnhide(item, second, bytes);
    quit();

    // Renamed while the program does not run: the unlock's load finds it under its new name and watches it there.
    const QString third = folder + QStringLiteral("/report, final.bin");
    ASSERT_EQ(std::rename(QFile::encodeName(second).constData(), QFile::encodeName(third).constData()), 0);
    startAndUnlock();
    item = itemAt(third);
    ASSERT_TRUE(item);
    EXPECT_TRUE(watchedUnder(third, item));
    EXPECT_TRUE(presenter->shown.isEmpty()) << presenter->shown.join('|').toStdString();
    hideAndUnhide(item, third, bytes);
    EXPECT_EQ(NVVaultManager::sharedInstance().items().size(), 1);
}
