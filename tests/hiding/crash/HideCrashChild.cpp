// A process that hides (or unhides) every item of a vault through the hide manager, to be killed at a random
// moment by the crash test. Usage: hide_crash_child hide|unhide <bundle> <password> <folder of
// the items>; the user grants access to that folder when asked. Prints "go" just before
// the request and "done" once it has completed; the environment (HOME, XDG folders) is the test's.
#include "../FakeShellServices.h"
#include "../TemporaryLocations.h"
#include "hiding/NVHideManager.h"
#include "platform/core/AppIdentity.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "vault/NVItem.h"
#include "vault/NVVault.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

class AcceptEverything : public NVHideManagerDelegate
{
public:
    bool hideManagerAllowItemHide(NVHideManager *, const std::shared_ptr<NVItem> &, bool *) override { return true; }
    bool hideManagerAllowItemUnhide(NVHideManager *, const std::shared_ptr<NVItem> &) override { return true; }
    void hideManagerDidStartHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidRefusedHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFailHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFinishUnhideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::applyApplicationIdentity(); // the same folders as the application (and the test)
    if (argc != 5)
        return 2;
    FakeShellServices shell;
    shell.accessAnswers = { 0 };
    shell.folderAnswers = { QString::fromLocal8Bit(argv[4]) };
    const bool hide = qstrcmp(argv[1], "hide") == 0;
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    if (!vault || !vault->openWithPassword(QString::fromLocal8Bit(argv[3]), nullptr)
        || !vault->loadWithDelegate(nullptr))
        return 3;
    hidingtest::installTemporaryLocations(*vault);
    const auto delegate = std::make_shared<AcceptEverything>();
    NVHideManager::sharedInstance().setDelegate(delegate);
    int failures = 0;
    QTimer::singleShot(0, [&] {
        std::printf("go\n");
        std::fflush(stdout);
        const auto items = vault->items();
        auto counted = [&](const std::shared_ptr<NVItem> &, NVHideOperationResultState state) {
            if (state != NVHideOperationResultStateDone)
                platform::runOnMainQueueAsync([&] { ++failures; });
        };
        auto finished = [&] {
            platform::runOnMainQueueAsync([&] {
                std::printf("done %d\n", failures);
                std::fflush(stdout);
                QCoreApplication::exit(failures == 0 ? 0 : 1);
            });
        };
        if (hide)
            NVHideManager::sharedInstance().hideItems(items, counted, finished);
        else
            NVHideManager::sharedInstance().unhideItems(items, counted, finished);
    });
    return platform::shutdownProcess(app.exec());
}
