/*
 * Carries a unit of work from start to finish and passes its end on to its dependants and its
 * queue. State changes are made under m_mutex, after which the queue is asked to look for work it
 * can start. The queue calls isReady() with its own mutex held, so the lock order is queue first,
 * operation second: m_mutex has to be released before a call into the queue. Change notices and
 * the completion block run unlocked too, as they may read the operation's state.
 */
#include "platform/dispatch/Operation.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"

#include <QtGlobal>

namespace platform {

namespace {
const QString IsCancelledKey = QStringLiteral("isCancelled");
const QString IsExecutingKey = QStringLiteral("isExecuting");
const QString IsFinishedKey = QStringLiteral("isFinished");
} // namespace

Operation::Operation() = default;

Operation::~Operation() = default;

void Operation::start()
{
    // A cancelled operation skips main() but still finishes, because finish() is what releases its
    // dependants and its queue slot.
    if (isCancelled()) {
        finish();
        return;
    }
    setExecuting(true);
    main();
    setExecuting(false);
    finish();
}

void Operation::main() { }

void Operation::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelRequested)
            return;
        m_cancelRequested = true;
    }
    // One caller gets this far. m_cancelled changes between the two notices, so an observer of the
    // first still reads the old value.
    willChangeValueForKey(IsCancelledKey);
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        queue = m_queue;
    }
    didChangeValueForKey(IsCancelledKey);
    if (queue)
        queue->startReadyOperations(); // a cancelled operation no longer waits for its dependencies
}

bool Operation::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool Operation::isExecuting() const
{
    std::lock_guard lock(m_mutex);
    return m_executing;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool Operation::isReady() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled || m_unfinishedDependencies == 0;
}

void Operation::addDependency(const std::shared_ptr<Operation> &operation)
{
    const auto self = std::static_pointer_cast<Operation>(weak_from_this().lock());
    if (!operation || operation.get() == this || !self) {
        qWarning("Operation::addDependency: needs two distinct operations held by shared_ptr");
        return;
    }
    // Held across the registration: if the dependency ends on another thread meanwhile,
    // dependencyFinished() waits for this mutex until the increment is done, and the count cannot
    // dip to -1. A dependency that has already finished is listed but not counted.
    std::lock_guard lock(m_mutex);
    m_dependencies.push_back(operation);
    if (operation->addDependant(self))
        ++m_unfinishedDependencies;
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const
{
    std::lock_guard lock(m_mutex);
    return m_dependencies;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_completion = std::move(block);
}

bool Operation::waitUntilFinished(QDeadlineTimer deadline) const
{
    // Asked before locking, since a breach calls the installed handler, which may read this
    // operation.
    const bool mayWait = mayWaitForBackgroundWork("Operation::waitUntilFinished", deadline);
    std::unique_lock lock(m_mutex);
    if (!mayWait)
        return m_settledFlag;
    return waitServingMainLoop(
        lock, m_settled, [this] { return m_settledFlag; }, deadline);
}

void Operation::setExecuting(bool executing)
{
    willChangeValueForKey(IsExecutingKey);
    {
        std::lock_guard lock(m_mutex);
        m_executing = executing;
    }
    didChangeValueForKey(IsExecutingKey);
}

void Operation::finish()
{
    // Whoever holds the last reference (often the queue) may let go below.
    const auto self = weak_from_this().lock();
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing)
            return;
        m_finishing = true;
    }
    willChangeValueForKey(IsFinishedKey);
    std::function<void()> completion;
    std::vector<std::weak_ptr<Operation>> dependants;
    std::shared_ptr<OperationQueue> queue;
    {
        // addDependant() checks m_finished under this same mutex, so a dependant is either in the
        // list taken here or refused and not counted. Swapping out m_queue also ends the cycle in
        // which queue and operation own each other.
        std::lock_guard lock(m_mutex);
        m_finished = true;
        completion.swap(m_completion);
        dependants.swap(m_dependants);
        queue.swap(m_queue);
    }
    didChangeValueForKey(IsFinishedKey);
    if (completion) {
        completion();
        completion = nullptr;
    }
    for (const auto &weak : dependants) {
        if (auto dependant = weak.lock())
            dependant->dependencyFinished();
    }
    if (queue)
        queue->operationFinished(this);
    {
        std::lock_guard lock(m_mutex);
        m_settledFlag = true;
    }
    m_settled.notify_all();
    // A main-thread waiter may sit in the event loop rather than on m_settled, so it needs its own
    // wake-up.
    wakeMainThreadWaiters();
}

bool Operation::releaseQueueSlot()
{
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        queue = m_queue;
    }
    return queue && queue->releaseSlot(this);
}

bool Operation::addDependant(const std::weak_ptr<Operation> &dependant)
{
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    m_dependants.push_back(dependant);
    return true;
}

void Operation::dependencyFinished()
{
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        --m_unfinishedDependencies;
        queue = m_queue;
    }
    if (queue)
        queue->startReadyOperations();
}

bool Operation::attachToQueue(const std::shared_ptr<OperationQueue> &queue)
{
    std::lock_guard lock(m_mutex);
    // m_queue is empty again after the end, so m_finishing is what keeps a finished operation from
    // being queued anew.
    if (m_queue || m_finishing)
        return false;
    m_queue = queue;
    return true;
}

} // namespace platform
