// Cost of log statements: what an asynchronous information statement costs its caller, and how many lines
// per second the file logger writes when one or 16 threads log at once.
#include "foundation/DDFileLogger.h"
#include "foundation/DDLog.h"
#include "foundation/DDLogFileManagerDefault.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

// One file logger over a temporary logs folder, installed once for every benchmark.
struct InstalledFileLogger
{
    QTemporaryDir folder;
    std::shared_ptr<DDFileLogger> logger;

    InstalledFileLogger()
    {
        auto manager = std::make_shared<DDLogFileManagerDefault>(folder.path());
        logger = std::make_shared<DDFileLogger>(manager);
        logger->setRollingFrequency(604800.0);
        manager->setMaximumNumberOfLogFiles(7);
        DDLog::addLogger(logger);
    }
};

void installFileLogger()
{
    static InstalledFileLogger installed;
}

} // namespace

// Statements in bursts well below the 1000 records in flight, so the caller never waits for a slot: the
// time is formatting, record creation and queueing on the caller's thread.
void BM_AsyncInfoStatementCallerCost(benchmark::State &state)
{
    installFileLogger();
    constexpr int kBurst = 500;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            DDLogInfo("Hide operation finished for %@ after %d ms", QStringLiteral("Documents/Report.pdf"), i);
        state.PauseTiming();
        DDLog::flushLog();
        state.ResumeTiming();
    }
    state.counters["statement"] = benchmark::Counter(
        double(state.iterations()) * kBurst, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AsyncInfoStatementCallerCost)->UseRealTime();

// Lines written per second from 1 and from 16 threads, including rolls at 1 MiB and the final drain.
void BM_FileLoggerLinesPerSecond(benchmark::State &state)
{
    installFileLogger();
    const int kThreads = int(state.range(0));
    constexpr int kLinesPerThread = 4000;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLinesPerThread; ++i)
                    DDLogInfo("Worker %d wrote line %d of %@", t, i, QStringLiteral("Vault/Item.dat"));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        DDLog::flushLog();
    }
    state.counters["lines"]
        = benchmark::Counter(double(state.iterations()) * kThreads * kLinesPerThread, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileLoggerLinesPerSecond)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
