// Cost of handing small jobs to a queue: 10000 jobs through a concurrent queue on the worker pool, beside the
// same jobs through Qt's global thread pool (the peer), and through a serial queue.
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <QRunnable>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>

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

BENCHMARK_MAIN();
