// Cost of log statements: what an asynchronous information statement costs its caller, and how many lines
// per second the file logger writes when one or 16 threads log at once.
//
// Compare builds by running them in turn on the same machine and reading the ratios of the counters:
// "lines" (lines per second into the log files), "caller_ns" (time a statement keeps its caller, averaged
// over the threads, waits for a free slot included), "statement" and "statement_cpu_ns" (wall and processor
// time of a statement that never waits) and the percentiles of single statements.
#include "foundation/logging/DDFileLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogFileManagerDefault.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

double nanoseconds(Clock::duration duration)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

// Processor time of the calling thread: unlike the wall clock, it leaves out the time the thread waited for
// a processor on a busy machine.
double threadCpuNanoseconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

} // namespace

// Statements in bursts well below the 1000 records in flight, so the caller never waits for a slot: the
// time is formatting, record creation and queueing on the caller's thread.
void BM_AsyncInfoStatementCallerCost(benchmark::State &state)
{
    installFileLogger();
    constexpr int kBurst = 500;
    double cpu = 0;
    for (auto _ : state) {
        const double start = threadCpuNanoseconds();
        for (int i = 0; i < kBurst; ++i)
            DDLogInfo("Hide operation finished for %@ after %d ms", QStringLiteral("Documents/Report.pdf"), i);
        cpu += threadCpuNanoseconds() - start;
        state.PauseTiming();
        DDLog::flushLog();
        state.ResumeTiming();
    }
    const double statements = double(state.iterations()) * kBurst;
    state.counters["statement"]
        = benchmark::Counter(statements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["statement_cpu_ns"] = cpu / statements;
}
BENCHMARK(BM_AsyncInfoStatementCallerCost)->UseRealTime();

// The same bursts, each statement timed on its own: the median and the slow tail a caller sees.
void BM_AsyncInfoStatementCallerLatency(benchmark::State &state)
{
    installFileLogger();
    constexpr int kBurst = 500;
    std::vector<double> samples;
    samples.reserve(size_t(kBurst) * 2000);
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            const Clock::time_point start = Clock::now();
            DDLogInfo("Hide operation finished for %@ after %d ms", QStringLiteral("Documents/Report.pdf"), i);
            samples.push_back(nanoseconds(Clock::now() - start));
        }
        state.PauseTiming();
        DDLog::flushLog();
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    const auto percentile = [&samples](double p) { return samples[size_t(p * double(samples.size() - 1))]; };
    state.counters["p50_ns"] = percentile(0.50);
    state.counters["p90_ns"] = percentile(0.90);
    state.counters["p99_ns"] = percentile(0.99);
}
BENCHMARK(BM_AsyncInfoStatementCallerLatency)->Iterations(400)->UseRealTime();

// Lines written per second from 1 and from 16 threads, including rolls at 1 MiB and the final drain, and the
// mean time one statement keeps its thread (slot waits included, the drain not).
void BM_FileLoggerLinesPerSecond(benchmark::State &state)
{
    installFileLogger();
    const int kThreads = int(state.range(0));
    constexpr int kLinesPerThread = 4000;
    std::atomic<qint64> callerNanoseconds { 0 };
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &callerNanoseconds] {
                const Clock::time_point start = Clock::now();
                for (int i = 0; i < kLinesPerThread; ++i)
                    DDLogInfo("Worker %d wrote line %d of %@", t, i, QStringLiteral("Vault/Item.dat"));
                callerNanoseconds += qint64(nanoseconds(Clock::now() - start));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        DDLog::flushLog();
    }
    const double statements = double(state.iterations()) * kThreads * kLinesPerThread;
    state.counters["lines"] = benchmark::Counter(statements, benchmark::Counter::kIsRate);
    state.counters["caller_ns"] = double(callerNanoseconds.load()) / statements;
}
BENCHMARK(BM_FileLoggerLinesPerSecond)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
