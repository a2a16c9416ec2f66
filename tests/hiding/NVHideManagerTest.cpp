/*
 * Drives the shared NVHideManager with real files and checks what a request does from the
 * delegate's answer for each item to the completion block. Items reach it by hideItems or by the
 * push queue, the delegate accepts, refuses or stops them, and the tests then wait for the
 * completion or for isProcessing to turn false. Because the manager is one object for the whole
 * process, its progress carries over between tests, so the test of exact progress values runs in a
 * process of its own. Values written by item and completion blocks are atomic or guarded by a
 * mutex.
 */
#include "HidingTestSupport.h"

#include "platform/dispatch/MainQueue.h"

namespace {

using namespace hidingtest;

class HideManager : public HidingFixture
{
protected:
    // `count` files of `size` bytes, each a stored item.
    QList<std::shared_ptr<NVItem>> makeItems(int count, qsizetype size = 1000)
    {
        QList<std::shared_ptr<NVItem>> items;
        for (int i = 0; i < count; ++i) {
            // Names are padded to two digits (file00.bin, file01.bin), and the seed differs with
            // the index, so each file of one call has its own name and its own random seed. A
            // second call in the same test would write over the same paths.
            const QString path = m_area + QStringLiteral("/file%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            datapath::writeBytes(native(path), datapath::randomBytes(size, quint32(i + 100)));
            items << addItem(path);
        }
        return items;
    }

    NVHideManager &manager() { return NVHideManager::sharedInstance(); }
};

} // namespace

TEST_F(HideManager, PushedItemsAreHiddenInRequestsOfTen)
{
    const auto items = makeItems(25);
    // The comma expression pushes first and then reads the count, so entry i is the count after i
    // + 1 pushes: entry 9 is 10, entry 18 is still 10 and entry 19 is 20. The count is read
    // without waiting, so the delegate must be asked inside the push itself. The last five of the
    // 25 items stay queued until the forced hide.
    QList<int> askedAfterPush;
    for (const auto &item : items)
        askedAfterPush << (manager().pushToHideQueue(item), m_delegate->askedCount());
    // The filter runs as each tenth item arrives, and for the rest when forced.
    EXPECT_EQ(askedAfterPush.mid(0, 9), QList<int>(9, 0));
    EXPECT_EQ(askedAfterPush[9], 10);
    EXPECT_EQ(askedAfterPush[18], 10);
    EXPECT_EQ(askedAfterPush[19], 20);
    EXPECT_EQ(askedAfterPush[24], 20);
    manager().forceHidePushedItems();
    EXPECT_EQ(m_delegate->askedCount(), 25);
    manager().forceHidePushedItems(); // nothing left: no request
    EXPECT_EQ(m_delegate->askedCount(), 25);
    EXPECT_TRUE(testsupport::waitFor([&] { return !manager().isProcessing(); }, std::chrono::seconds(60)));
    for (const auto &item : items)
        EXPECT_TRUE(item->isHidden());
}

// A hide asked for while the vault is under repair (an unlock's health check found something to mend) waits for
// the repair and then hides, instead of being dropped without a word.
TEST_F(HideManager, ItemsOfAVaultUnderRepairAreHiddenOnceTheRepairIsOver)
{
    const auto items = makeItems(3);
    m_vault->setRepairing(true);
    std::atomic<bool> done = false;
    std::atomic<int> hidden = 0;
    manager().hideItems(
        items,
        [&](const std::shared_ptr<NVItem> &, NVHideOperationResultState state) {
            hidden += state == NVHideOperationResultStateDone ? 1 : 0;
        },
        [&] { done = true; });
    // Nothing of the vault is touched while the repair runs, and the request is not over.
    testsupport::spinEventLoop(std::chrono::milliseconds(600));
    EXPECT_FALSE(done.load());
    for (const auto &item : items)
        EXPECT_FALSE(item->isHidden());
    // Waiting for the repair must not pass for a refusal, so the delegate has none to report.
    EXPECT_EQ(m_delegate->refused.load(), 0);

    // Clearing the flag is all that the test does to get the waiting request going; hideItems is
    // not called again.
    m_vault->setRepairing(false);
    ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(60)));
    EXPECT_EQ(hidden.load(), 3);
    for (const auto &item : items)
        EXPECT_TRUE(item->isHidden());
}

TEST_F(HideManager, ARequestTheDelegateStopsStillCompletesAfterTheItemsItTook)
{
    const auto items = makeItems(6);
    // The delegate stops at the third item it is asked about. The two before it are hidden and
    // give the two Done results, the third counts as the one refusal, and the last three are not
    // asked about.
    m_delegate->stopAt = 3;
    const auto results = runRequest(items, true);
    EXPECT_EQ(results, QList<NVHideOperationResultState>(2, NVHideOperationResultStateDone));
    EXPECT_EQ(m_delegate->askedCount(), 3) << "items after the stopping one are not looked at";
    EXPECT_EQ(m_delegate->refused.load(), 1);
    EXPECT_TRUE(items[0]->isHidden());
    EXPECT_TRUE(items[1]->isHidden());
    for (int i = 2; i < items.size(); ++i) {
        EXPECT_FALSE(items[i]->isHidden());
        EXPECT_TRUE(QFileInfo::exists(items[i]->originPath()));
    }
}

TEST_F(HideManager, ARequestWithNoItemsStillCompletes)
{
    for (const bool hide : { true, false }) {
        SCOPED_TRACE(hide ? "hide" : "unhide");
        EXPECT_EQ(runRequest({}, hide), QList<NVHideOperationResultState>());
    }
}

TEST_F(HideManager, ProgressEndsAtOneHundredAndProcessingReturnsToNo)
{
    // Four files of 3,000,000 bytes give the run enough work to publish more than one progress
    // value per item, which the size check below relies on.
    const auto items = makeItems(4, 3000000);
    QList<double> progress;
    QList<bool> processing;
    auto progressToken = manager().addObserver(QStringLiteral("progress"), [&](const platform::KeyValueChange &change) {
        EXPECT_TRUE(platform::isMainThread());
        // Notices sent ahead of a change are skipped, so the list holds values read after it. The
        // tokens are declared after the lists their blocks append to and are therefore destroyed
        // before them.
        if (!change.isPrior)
            progress << manager().progress();
    });
    auto processingToken
        = manager().addObserver(QStringLiteral("processing"), [&](const platform::KeyValueChange &change) {
              if (!change.isPrior)
                  processing << manager().isProcessing();
          });
    EXPECT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(4, NVHideOperationResultStateDone));
    // The last change of processing may be delivered after the request has returned, so it is
    // waited for instead of read at once.
    EXPECT_TRUE(testsupport::waitFor([&] { return !processing.isEmpty() && !processing.last(); }));
    EXPECT_TRUE(processing.contains(true));
    EXPECT_FALSE(manager().isProcessing());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100.0);
    EXPECT_GT(progress.size(), 4) << "steps were published while the items ran";
    for (double value : std::as_const(progress)) {
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 100.0);
    }
}

TEST_F(HideManager, CancelWithCompletionOnTheMainThreadPutsEveryItemBackWithoutBlockingIt)
{
    // Fourteen files of 2,000,000 bytes keep the run busy long enough for the cancel to find
    // unfinished items; the check for at least one Cancelled result depends on that.
    const auto items = makeItems(14, 2000000);
    QList<QStringList> before;
    for (const auto &item : items)
        before << describe(item->originPath());
    std::atomic<int> perItem = 0;
    std::atomic<bool> batchDone = false;
    std::mutex mutex;
    QList<NVHideOperationResultState> results;
    manager().hideItems(
        items,
        [&](const std::shared_ptr<NVItem> &, NVHideOperationResultState state) {
            std::lock_guard lock(mutex);
            results << state;
            ++perItem;
        },
        [&] { batchDone = true; });
    // A plain bool is enough here: the completion is expected on the main thread, which is also
    // the one that reads it. The batch flag and the item count are atomic because their blocks may
    // run elsewhere.
    bool cancelled = false;
    manager().cancelWithCompletionHandler([&] {
        EXPECT_TRUE(platform::isMainThread());
        cancelled = true;
    });
    EXPECT_FALSE(cancelled) << "the completion is a continuation, not a wait";
    ASSERT_TRUE(testsupport::waitFor([&] { return cancelled; }, std::chrono::seconds(60)));
    // Read without a further wait: by the time the cancel's completion runs, the request's own
    // completion and all 14 item blocks must already have run.
    EXPECT_TRUE(batchDone.load());
    EXPECT_EQ(perItem.load(), items.size());
    EXPECT_TRUE(testsupport::waitFor([&] { return !manager().isProcessing(); }));
    EXPECT_EQ(manager().progress(), 100.0);
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_FALSE(items[i]->locked());
        // An item may have finished before the cancel came; every other one is back, unchanged.
        if (!items[i]->isHidden()) {
            EXPECT_EQ(describe(items[i]->originPath()), before[i]);
        }
    }
    std::lock_guard lock(mutex);
    EXPECT_GT(results.count(NVHideOperationResultStateCancelled), 0);
    for (const auto state : std::as_const(results))
        EXPECT_TRUE(state == NVHideOperationResultStateCancelled || state == NVHideOperationResultStateDone) << state;
}

TEST_F(HideManager, AHideWithoutDelegateRefusesEveryItemAndTellsTheSender)
{
    struct Sender : NVHideRequestSender
    {
        void processingRefused() override { ++refused; }
        int refused = 0;
    };
    const auto items = makeItems(3);
    // With no delegate there is nobody to accept an item, so the sender hears one refusal for each
    // of the three. The count is read right after hideItems returns, which means the refusals are
    // told during the call; the completion still arrives and is waited for.
    manager().setDelegate(nullptr);
    auto sender = std::make_shared<Sender>();
    std::atomic<bool> done = false;
    manager().hideItems(
        items, nullptr, [&] { done = true; }, sender);
    EXPECT_EQ(sender->refused, 3);
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    for (const auto &item : items)
        EXPECT_FALSE(item->isHidden());
}

TEST_F(HideManager, ProgressStepsCountByTheItemsShareOfTheRun)
{
    // The arithmetic starts from a manager that has never run: the shared one of a process of its own.
    if (!testsupport::runsInFreshProcess())
        return;
    // The operations wait at their start until released, so only the steps given here move the progress.
    struct HoldingDelegate : AcceptingDelegate
    {
        void hideManagerDidStartHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override
        {
            // The wait has a limit, so a test that fails before the release does not hold the
            // operations for good.
            testsupport::waitFor([this] { return release.load(); }, std::chrono::seconds(60));
        }
        std::atomic<bool> release { false };
    };
    auto holding = std::make_shared<HoldingDelegate>();
    manager().setDelegate(holding);
    const auto items = makeItems(2, 10);
    // The sizes are set by hand and differ from the 10 bytes on disk, to give the shares round
    // numbers: 300 and 100 of a run of 400.
    items[0]->setSize(300);
    items[1]->setSize(100);
    std::atomic<int> done = 0;
    manager().hideItems({ items[0] }, [&] { ++done; });
    // The first item is the whole run so far, so each of the 80 steps of 1 percent counts in full
    // and the progress reaches 80.
    for (int i = 0; i < 80; ++i)
        manager().hideOperationDidUpdateProgress(nullptr, 1.0, 300);
    EXPECT_DOUBLE_EQ(manager().progress(), 80.0);
    // A new item of 100 bytes joins a run of 300 bytes at 80 percent: 80 × 300 / 400.
    manager().hideItems({ items[1] }, [&] { ++done; });
    EXPECT_DOUBLE_EQ(manager().progress(), 60.0);
    // A step of 4 percent of the 100-byte item is one percent of the run; smaller shares gather first.
    manager().hideOperationDidUpdateProgress(nullptr, 4.0, 100);
    EXPECT_DOUBLE_EQ(manager().progress(), 61.0);
    // 2 percent of 100 bytes in a run of 400 is half a percent. It is kept back and the progress
    // stays at 61 until the next half makes a whole one, giving 62.
    manager().hideOperationDidUpdateProgress(nullptr, 2.0, 100);
    EXPECT_DOUBLE_EQ(manager().progress(), 61.0);
    manager().hideOperationDidUpdateProgress(nullptr, 2.0, 100);
    EXPECT_DOUBLE_EQ(manager().progress(), 62.0);
    // Each call counts as one unit of elapsed time, hence the factor 2 in the estimate: 38 × 2 /
    // 62 is about 1.2, which becomes 1.
    manager().recalculateTime();
    manager().recalculateTime();
    // (100 − 62) × 2 / 62, truncated.
    EXPECT_EQ(manager().remainingTime(), 1u);
    // Both operations are still held at their start; letting them go brings the two completions
    // and takes the progress from 62 to 100.
    holding->release = true;
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load() == 2 && !manager().isProcessing(); }));
    EXPECT_EQ(manager().progress(), 100.0);
}
