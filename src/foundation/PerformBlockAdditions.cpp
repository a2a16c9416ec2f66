/*
 * Runs callables from a timer, on the main queue or on a pool thread; each way ends in
 * fireBlockAfterDelay, so an empty function does nothing instead of throwing. The timed run shares
 * just a completion flag with its worker and polls it from the calling thread.
 */
#include "PerformBlockAdditions.h"

#include "platform/core/Console.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/WorkerPool.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <execinfo.h>
#include <memory>

void fireBlockAfterDelay(const PerformBlock &block)
{
    if (block)
        block();
}

void performBlockAfterDelay(PerformBlock block, double delay)
{
    // A negative delay becomes 0 and parts of a millisecond are cut off: 0.0015 s waits 1 ms.
    const int ms = static_cast<int>(std::max(0.0, delay) * 1000.0);
    auto fire = [block = std::move(block)] { fireBlockAfterDelay(block); };
    if (QAbstractEventDispatcher::instance()) {
        QTimer::singleShot(ms, Qt::PreciseTimer, std::move(fire));
        return;
    }
    // No event loop on this thread: the main thread's loop runs the block.
    platform::postToMainQueue(
        [ms, fire = std::move(fire)]() mutable { QTimer::singleShot(ms, Qt::PreciseTimer, std::move(fire)); });
}

bool performBlockOnMainThread(PerformBlock block, bool waitUntilDone)
{
    if (waitUntilDone)
        return platform::runOnMainQueueSync([block = std::move(block)] { fireBlockAfterDelay(block); });
    return platform::postToMainQueue([block = std::move(block)] { fireBlockAfterDelay(block); });
}

namespace {
QString callStackSymbols()
{
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    // The array and its strings are one allocation, so a single free releases both. A null result
    // leaves the list empty.
    char **symbols = ::backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 0; symbols && i < count; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    ::free(symbols);
    return platform::describe(lines);
}
} // namespace

bool performBlockWithTimeout(PerformBlock block, double timeout)
{
    // Shared ownership, because the worker may still run and set the flag after a timeout has
    // ended this call.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer started;
    started.start();
    // A pool thread of its own, started at once: blocks that hang elsewhere never delay this one, so a timeout
    // measures the block and not a wait for a free thread.
    platform::WorkerPool::run([block = std::move(block), done] {
        fireBlockAfterDelay(block);
        done->store(true);
    });
    while (!done->load()) {
        // The flag is read before the clock, so a block that ends during the last step still
        // counts as finished.
        if (static_cast<double>(started.elapsed()) / 1000.0 > timeout) {
            platform::consoleLog("Operation timed out %@", callStackSymbols());
            return false;
        }
        // Handlers run inside this wait, so the caller's objects may change before it returns.
        // Without the sleep that follows, an idle event loop would make this a busy loop.
        if (QAbstractEventDispatcher::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

QRect integralRectNearest(const QRectF &frame)
{
    // Edges are rounded, not the size, so neighbouring frames keep meeting. Left 0.4 and width 1.2
    // give edges 0 and 2, hence width 2, where rounding the width would give 1.
    const QRectF r = frame.normalized();
    const int left = static_cast<int>(std::lround(r.left()));
    const int top = static_cast<int>(std::lround(r.top()));
    const int right = static_cast<int>(std::lround(r.left() + r.width()));
    const int bottom = static_cast<int>(std::lround(r.top() + r.height()));
    return QRect(left, top, right - left, bottom - top);
}
