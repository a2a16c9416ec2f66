/*
 * Starts queued operations on worker threads, in the order added as far as they are ready, while
 * fewer than the allowed width hold a slot. Changes that may free a slot or make an operation
 * ready lead to startReadyOperations(), which does the starting. An entry stays until its
 * operation finishes; once started it counts in m_running or, after giving its slot back, in
 * m_released. m_mutex guards this state and is let go before operations are started or cancelled
 * and before jobs are posted.
 */
#include "platform/dispatch/OperationQueue.h"

#include "platform/dispatch/BlockOperation.h"
#include "platform/dispatch/MainQueue.h"

#include <QThread>

#include <algorithm>

namespace platform {

namespace {
const QString OperationCountKey = QStringLiteral("operationCount");
// Only an upper bound: the queue never runs more than its width of operations at once.
constexpr int ThreadLimit = 1024;
} // namespace

std::shared_ptr<OperationQueue> OperationQueue::create(const QString &name, int maxConcurrentOperationCount)
{
    return std::shared_ptr<OperationQueue>(new OperationQueue(name, maxConcurrentOperationCount));
}

OperationQueue::OperationQueue(const QString &name, int maxConcurrentOperationCount)
    : m_name(name)
    , m_threads(name, ThreadLimit)
    , m_maxConcurrent(maxConcurrentOperationCount)
{ }

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(const std::shared_ptr<Operation> &operation)
{
    const auto self = std::static_pointer_cast<OperationQueue>(shared_from_this());
    if (!operation || !operation->attachToQueue(self)) {
        qWarning("OperationQueue::addOperation: the operation is queued already or has finished");
        return;
    }
    postWillChangeOnMainThread(OperationCountKey);
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({ operation, false });
    }
    postDidChangeOnMainThread(OperationCountKey);
    startReadyOperations();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block)
{
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Operation>> result;
    result.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        result.push_back(entry.operation);
    return result;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(m_mutex);
        // Lowering the limit stops nothing: with 4 running and a new limit of 2, the next start
        // waits until m_running is down to 1. A limit of 0 starts nothing more.
        m_maxConcurrent = count;
    }
    startReadyOperations();
}

void OperationQueue::cancelAllOperations()
{
    // Walks a copy, because cancel() comes back into startReadyOperations(), which locks m_mutex.
    // Entries stay until the cancelled operations have finished.
    for (const auto &operation : operations())
        operation->cancel();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(QDeadlineTimer deadline)
{
    const bool mayWait = mayWaitForBackgroundWork("OperationQueue::waitUntilAllOperationsAreFinished", deadline);
    std::unique_lock lock(m_mutex);
    if (!mayWait)
        return m_entries.empty();
    return waitServingMainLoop(
        lock, m_empty, [this] { return m_entries.empty(); }, deadline);
}

void OperationQueue::whenAllOperationsAreFinished(const QueueTarget &target, std::function<void()> job)
{
    {
        // operationFinished() takes the list under this same mutex, so a job is either stored in
        // time for the last operation or posted at once.
        std::lock_guard lock(m_mutex);
        if (!m_entries.empty()) {
            m_whenFinished.emplace_back(target, std::move(job));
            return;
        }
    }
    target.post(std::move(job));
}

int OperationQueue::widthLocked() const
{
    // A negative limit follows the machine, but never below 2: an ideal count of 8 gives 8, a
    // count of 1 gives 2.
    if (m_maxConcurrent < 0)
        return std::max(2, QThread::idealThreadCount());
    return m_maxConcurrent;
}

void OperationQueue::startReadyOperations()
{
    std::vector<std::shared_ptr<Operation>> toStart;
    {
        std::lock_guard lock(m_mutex);
        const int width = widthLocked();
        for (Entry &entry : m_entries) {
            if (m_running >= width)
                break;
            // An operation that is not ready is passed over, not waited for: with width 2, A
            // running, B depending on A and C ready, C starts now.
            if (entry.started || !entry.operation->isReady())
                continue;
            // Marked under the lock, so that a concurrent call cannot start the same operation
            // twice.
            entry.started = true;
            entry.holdsSlot = true;
            ++m_running;
            toStart.push_back(entry.operation);
        }
    }
    for (auto &operation : toStart)
        m_threads.async([operation] { operation->start(); });
}

bool OperationQueue::releaseSlot(const Operation *operation)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(
            m_entries.begin(), m_entries.end(), [&](const Entry &entry) { return entry.operation.get() == operation; });
        if (it == m_entries.end() || !it->holdsSlot || m_released >= widthLocked() * ReleasedSlotsPerSlot)
            return false;
        // The entry stays and only its count moves: with width 2 and both slots taken, m_running
        // falls to 1 and the call below can start one more.
        it->holdsSlot = false;
        --m_running;
        ++m_released;
    }
    startReadyOperations();
    return true;
}

void OperationQueue::operationFinished(const Operation *operation)
{
    const auto find = [&] {
        return std::find_if(
            m_entries.begin(), m_entries.end(), [&](const Entry &entry) { return entry.operation.get() == operation; });
    };
    {
        std::lock_guard lock(m_mutex);
        if (find() == m_entries.end())
            return;
    }
    postWillChangeOnMainThread(OperationCountKey);
    std::shared_ptr<Operation> released; // let go outside the lock
    std::vector<std::pair<QueueTarget, std::function<void()>>> whenFinished;
    {
        std::lock_guard lock(m_mutex);
        // Looked up again, as entries may have moved while unlocked. This one is still there:
        // entries are erased only here, and finish() gets past its guard once per operation.
        const auto it = find();
        if (it->holdsSlot)
            --m_running;
        else if (it->started)
            --m_released;
        released = std::move(it->operation);
        m_entries.erase(it);
        if (m_entries.empty())
            whenFinished.swap(m_whenFinished);
    }
    postDidChangeOnMainThread(OperationCountKey);
    m_empty.notify_all();
    wakeMainThreadWaiters();
    for (auto &[target, job] : whenFinished)
        target.post(std::move(job));
    // finish() told the dependants while this operation could still hold its slot; with a width of
    // 1 they found no room then, and this call starts them.
    startReadyOperations();
}

} // namespace platform
