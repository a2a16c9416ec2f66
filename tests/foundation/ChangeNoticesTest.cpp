/*
 * Checks on which thread, at what moment and with what content change notices reach an observer.
 * Folder posts a notice before and after its write, and listen turns each notice into a Heard
 * record that also captures the thread and the folder's state at delivery. The tests then compare
 * whole sequences of records, so a missing, extra or reordered notice fails them.
 */
#include "foundation/ChangeNotices.h"

#include "platform/dispatch/MainQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

class Folder : public Observable
{
public:
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden)
    {
        willChangeValueOnMainThreadForKeySelector(*this, SELECTOR_KEY(Folder, isHidden));
        m_hidden = hidden;
        didChangeValueOnMainThreadForKeySelector(*this, SELECTOR_KEY(Folder, isHidden));
    }
    // The value never matters; the getter exists so that SELECTOR_KEY has a second name to turn
    // into a key.
    int items() const { return 0; }

private:
    // Atomic because a worker thread writes it in one test while observers read it on the thread
    // where they are called.
    std::atomic<bool> m_hidden { false };
};

struct Heard
{
    QString key;
    bool isPrior;
    KeyValueChangeKind kind;
    QList<int> indexes;
    bool onMain;
    // Read inside the observer, not taken from the notice, so it shows whether the write had
    // already happened at delivery.
    bool hiddenThen;

    bool operator==(const Heard &) const = default;
};

class ChangeNotices : public ::testing::Test
{
protected:
    void listen(const QString &key)
    {
        m_tokens.push_back(m_folder->addObserver(key, [this](const KeyValueChange &c) {
            // Observers may run on a worker thread, and heard() reads the same list from the
            // test's thread.
            std::lock_guard lock(m_mutex);
            m_heard.push_back({ c.key, c.isPrior, c.kind, c.indexes.toList(), isMainThread(), m_folder->isHidden() });
        }));
    }
    std::vector<Heard> heard()
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

    std::shared_ptr<Folder> m_folder = std::make_shared<Folder>();
    std::vector<ObservationToken> m_tokens;
    std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

} // namespace

TEST_F(ChangeNotices, TheKeyIsTheGettersName)
{
    EXPECT_EQ(SELECTOR_KEY(Folder, isHidden), "isHidden");
    EXPECT_EQ(SELECTOR_KEY(Folder, items), "items");
}

TEST_F(ChangeNotices, MainThreadNoticesFromAWorkerArriveInOrderAfterTheChange)
{
    listen("isHidden");
    // The main thread is blocked in join until setHidden has returned, so neither notice can be
    // delivered before the write. That is why even the prior notice is expected to see hidden as
    // true.
    std::thread([&] { m_folder->setHidden(true); }).join();
    ASSERT_TRUE(testsupport::waitFor([&] { return heard().size() == 2; }));
    const std::vector<Heard> expected {
        { "isHidden", true, KeyValueChangeKind::Setting, {}, true, true },
        { "isHidden", false, KeyValueChangeKind::Setting, {}, true, true },
    };
    EXPECT_EQ(heard(), expected);
}

TEST_F(ChangeNotices, OnTheMainThreadNoticesArriveBeforeTheCallReturns)
{
    listen("isHidden");
    m_folder->setHidden(true);
    // Posts a prior and a later notice with no write between them, so the last two records both
    // see true; only the first record, made before setHidden's write, sees false.
    fireUpdateOnMainThreadForKeySelector(*m_folder, "isHidden");
    const std::vector<Heard> expected {
        { "isHidden", true, KeyValueChangeKind::Setting, {}, true, false },
        { "isHidden", false, KeyValueChangeKind::Setting, {}, true, true },
        { "isHidden", true, KeyValueChangeKind::Setting, {}, true, true },
        { "isHidden", false, KeyValueChangeKind::Setting, {}, true, true },
    };
    EXPECT_EQ(heard(), expected);
}

TEST_F(ChangeNotices, IndexedNoticesStayOnTheCallersThread)
{
    listen("items");
    std::thread([&] {
        willChange(*m_folder, KeyValueChangeKind::Insertion, 3, SELECTOR_KEY(Folder, items));
        didChange(*m_folder, KeyValueChangeKind::Insertion, 3, SELECTOR_KEY(Folder, items));
        // The indexes are given as 2, 0 but expected as 0, 2: the set hands them out in ascending
        // order.
        didChange(*m_folder, KeyValueChangeKind::Removal, IndexSet { 2, 0 }, "items");
        willChangeValueForKeySelector(*m_folder, "items");
    }).join();
    // No waiting is needed: the observers run on the worker inside the calls, so join returns with
    // the records complete. The last one shows that the plain variant also stays on the calling
    // thread.
    const std::vector<Heard> expected {
        { "items", true, KeyValueChangeKind::Insertion, { 3 }, false, false },
        { "items", false, KeyValueChangeKind::Insertion, { 3 }, false, false },
        { "items", false, KeyValueChangeKind::Removal, { 0, 2 }, false, false },
        { "items", true, KeyValueChangeKind::Setting, {}, false, false },
    };
    EXPECT_EQ(heard(), expected);
}

TEST_F(ChangeNotices, ANullKeyPostsNothing)
{
    // Listening on both a null and an empty key catches a notice posted under either.
    m_tokens.push_back(m_folder->addObserver(QString(), [this](const KeyValueChange &) { m_heard.push_back({}); }));
    m_tokens.push_back(m_folder->addObserver("", [this](const KeyValueChange &) { m_heard.push_back({}); }));
    willChangeValueForKeyOnMainThread(*m_folder, QString());
    didChangeValueOnMainThreadForKeySelector(*m_folder, QString());
    willChange(*m_folder, KeyValueChangeKind::Insertion, 0, QString());
    didChange(*m_folder, KeyValueChangeKind::Removal, IndexSet(1), QString());
    std::thread([&] { didChangeValueForKeyOnMainThread(*m_folder, QString()); }).join();
    // A notice from the worker would reach the main thread only through its event loop, so the
    // loop gets a moment to deliver one before the list is checked.
    testsupport::spinEventLoop(std::chrono::milliseconds(10));
    EXPECT_TRUE(m_heard.empty());
}
