// Cost of handing small jobs to a queue: 10000 jobs through a concurrent queue on the worker pool, beside the
// same jobs through Qt's global thread pool (the peer), and through a serial queue. And the cost of an operation
// queue's bookkeeping as the queued operations grow (a request of many items queues one operation each): small
// operations through a queue ten wide, 1,000 and 100,000 queued at once, time per operation; the two should match.
#include "platform/dispatch/BlockOperation.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <QRunnable>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

constexpr int kJobs = 10000;

void countJobs(benchmark::State &state)
{
    state.counters["job"] = benchmark::Counter(
        double(state.iterations()) * kJobs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

void BM_ConcurrentQueueJobs(benchmark::State &state)
{
    platform::ConcurrentQueue queue(QStringLiteral("bench"), 4);
    std::atomic<int> sum { 0 };
    for (auto _ : state) {
        for (int i = 0; i < kJobs; ++i)
            queue.async([&sum] { sum.fetch_add(1, std::memory_order_relaxed); });
        queue.waitUntilIdle();
    }
    countJobs(state);
}
BENCHMARK(BM_ConcurrentQueueJobs)->UseRealTime();

void BM_QThreadPoolJobs(benchmark::State &state)
{
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::atomic<int> sum { 0 };
    for (auto _ : state) {
        for (int i = 0; i < kJobs; ++i)
            pool.start([&sum] { sum.fetch_add(1, std::memory_order_relaxed); });
        pool.waitForDone();
    }
    countJobs(state);
}
BENCHMARK(BM_QThreadPoolJobs)->UseRealTime();

void BM_SerialQueueJobs(benchmark::State &state)
{
    platform::SerialQueue queue(QStringLiteral("bench"));
    int sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kJobs; ++i)
            queue.async([&sum] { ++sum; });
        queue.sync([] {});
    }
    benchmark::DoNotOptimize(sum);
    countJobs(state);
}
BENCHMARK(BM_SerialQueueJobs)->UseRealTime();

void BM_OperationQueueOperations(benchmark::State &state)
{
    const auto count = static_cast<int>(state.range(0));
    const auto queue = platform::OperationQueue::create(QStringLiteral("bench"), 10);
    std::atomic<int> sum { 0 };
    for (auto _ : state) {
        // All are queued before the first runs: the first operations wait until the last is in.
        std::mutex mutex;
        std::condition_variable in;
        bool queued = false;
        for (int i = 0; i < count; ++i) {
            queue->addOperation(std::make_shared<platform::BlockOperation>([&] {
                std::unique_lock lock(mutex);
                in.wait(lock, [&] { return queued; });
                lock.unlock();
                sum.fetch_add(1, std::memory_order_relaxed);
            }));
        }
        {
            std::lock_guard lock(mutex);
            queued = true;
        }
        in.notify_all();
        queue->waitUntilAllOperationsAreFinished();
    }
    state.counters["operation"] = benchmark::Counter(
        double(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OperationQueueOperations)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
