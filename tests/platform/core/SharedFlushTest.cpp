#include "platform/core/SharedFlush.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::SharedFlush;

namespace {

// A flush that records its calls and can be held until the test lets it go.
struct HeldFlush
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int running = 0;
    std::vector<int> descriptors; // the descriptor of each flush, in order
    std::vector<int> askedBefore; // how many callers had asked when each flush began
    std::atomic<int> asked { 0 };
    int error = 0;

    SharedFlush::Flush flush()
    {
        return [this](int fd) {
            std::unique_lock lock(mutex);
            descriptors.push_back(fd);
            askedBefore.push_back(asked.load());
            ++running;
            changed.notify_all();
            changed.wait(lock, [&] { return !held; });
            --running;
            return error;
        };
    }
    void release()
    {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    bool waitForFlushes(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return descriptors.size() >= count; });
    }
};

} // namespace

// Callers that ask while a flush runs are not served by it (it may have started before they wrote): they share
// the next one, a single flush for all of them.
TEST(SharedFlush, CallersAskingDuringAFlushShareTheNextOne)
{
    HeldFlush held;
    const quint64 key = 1;
    std::thread first([&] {
        ++held.asked;
        EXPECT_EQ(SharedFlush::shared(key, 100, SharedFlush::stamp(), held.flush()), 0);
    });
    ASSERT_TRUE(held.waitForFlushes(1));

    constexpr int kLater = 8;
    std::atomic<int> served { 0 };
    std::vector<std::thread> later;
    for (int i = 0; i < kLater; ++i) {
        later.emplace_back([&, i] {
            ++held.asked;
            EXPECT_EQ(SharedFlush::shared(key, 200 + i, SharedFlush::stamp(), held.flush()), 0);
            ++served;
        });
    }
    // None of them is served while the first flush is held.
    ASSERT_TRUE(testsupport::waitFor([&] { return SharedFlush::waitingFor(key) == kLater; }, std::chrono::seconds(30)));
    EXPECT_EQ(served.load(), 0);
    held.release();
    first.join();
    for (auto &thread : later)
        thread.join();
    EXPECT_EQ(served.load(), kLater);
    std::lock_guard lock(held.mutex);
    ASSERT_EQ(held.descriptors.size(), 2U) << "one flush for the first caller, one shared by the others";
    // Every caller of the second flush had asked before it began.
    EXPECT_EQ(held.askedBefore[1], kLater + 1);
}

// The shared flush runs on the descriptor opened first (it sees every write-back error any member could be told),
// and its error reaches every member.
TEST(SharedFlush, RunsOnTheOldestDescriptorAndTellsEveryMemberItsError)
{
    HeldFlush held;
    held.error = EIO;
    const quint64 key = 2;
    // A first caller holds the flush, so that the others gather for the next one.
    std::thread first([&] { EXPECT_EQ(SharedFlush::shared(key, 1, SharedFlush::stamp(), held.flush()), EIO); });
    ASSERT_TRUE(held.waitForFlushes(1));
    const quint64 oldest = SharedFlush::stamp();
    const quint64 middle = SharedFlush::stamp();
    const quint64 newest = SharedFlush::stamp();
    const struct
    {
        int fd;
        quint64 stamp;
    } members[] = { { 30, newest }, { 10, oldest }, { 20, middle } };
    std::vector<std::thread> threads;
    std::vector<int> results(std::size(members), -1);
    for (size_t i = 0; i < std::size(members); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = SharedFlush::shared(key, members[i].fd, members[i].stamp, held.flush()); });
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return SharedFlush::waitingFor(key) == 3; }, std::chrono::seconds(30)));
    held.release();
    first.join();
    for (auto &thread : threads)
        thread.join();
    for (const int result : results)
        EXPECT_EQ(result, EIO);
    std::lock_guard lock(held.mutex);
    ASSERT_EQ(held.descriptors.size(), 2U);
    EXPECT_EQ(held.descriptors[1], 10);
}

TEST(SharedFlush, FlushesRealDescriptorsAndReportsTheirErrors)
{
    const QByteArray path = (testsupport::testHome() + "/flushed").toLocal8Bit();
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const quint64 opened = SharedFlush::stamp();
    ASSERT_EQ(::write(fd, "bytes", 5), 5);
    EXPECT_EQ(SharedFlush::syncFileSystem(fd, opened), 0);
    EXPECT_EQ(SharedFlush::syncFile(fd, opened), 0);
    ::close(fd);
    EXPECT_EQ(SharedFlush::syncFileSystem(fd, opened), EBADF);
    EXPECT_EQ(SharedFlush::syncFile(fd, opened), EBADF);
}
