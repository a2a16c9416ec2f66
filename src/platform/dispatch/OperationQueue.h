#pragma once

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/Operation.h"
#include "platform/dispatch/QueueTarget.h"

#include <QDeadlineTimer>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Runs operations on threads of its own once they are ready, oldest first, at most
// maxConcurrentOperationCount at a time. The limit counts running operations only: an operation holds its
// slot from start() until it has finished or given it back (Operation::releaseQueueSlot(), while it only waits
// for what it shares with others), and waiting or cancelled ones hold none. Cancelled operations are still
// started, so that they finish and release their dependants.
//
// An operation keeps its queue alive until it has finished. Observable key: "operationCount", delivered on the
// main thread (at once when the change is made there, else queued in the order of the changes), so observers
// are never called concurrently and read the count there: the last notice after the queue has emptied
// reads 0.
class OperationQueue : public Observable
{
public:
    static constexpr int DefaultMaxConcurrentOperationCount = -1; // the number of processors, at least 2
    // Operations that gave their slot back and still run: at most this many per slot (each holds a thread).
    static constexpr int ReleasedSlotsPerSlot = 10;

    static std::shared_ptr<OperationQueue> create(
        const QString &name = QString(), int maxConcurrentOperationCount = DefaultMaxConcurrentOperationCount);
    ~OperationQueue() override;

    const QString &name() const { return m_name; }

    // Queues an operation that is in no queue and has not finished yet.
    void addOperation(const std::shared_ptr<Operation> &operation);
    void addOperationWithBlock(std::function<void()> block);

    // Operations added and not finished yet, running or waiting.
    int operationCount() const;
    std::vector<std::shared_ptr<Operation>> operations() const;

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    void cancelAllOperations();

    // Waits until the queue holds no operation or `deadline` passes; answers whether it is empty. On the main
    // thread the wait keeps serving the event loop, so operations that hop to the main thread still finish;
    // inside a job that another thread waits for it does not wait (see MainQueue.h): main-thread code uses
    // whenAllOperationsAreFinished().
    bool waitUntilAllOperationsAreFinished(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // Hands `job` to `target` once the queue holds no operation (operations added meanwhile are waited for
    // too); at once when it holds none now. The continuation form of the wait above, for the main thread.
    void whenAllOperationsAreFinished(const QueueTarget &target, std::function<void()> job);

private:
    friend class Operation;
    OperationQueue(const QString &name, int maxConcurrentOperationCount);
    Q_DISABLE_COPY_MOVE(OperationQueue)

    void startReadyOperations();
    void operationFinished(const Operation *operation);
    bool releaseSlot(const Operation *operation);
    int widthLocked() const;

    struct Entry
    {
        std::shared_ptr<Operation> operation;
        bool started = false;
        bool holdsSlot = false; // started and has not given its slot back
    };

    const QString m_name;
    ConcurrentQueue m_threads;
    mutable std::mutex m_mutex;
    std::condition_variable m_empty;
    // In the order queued. Operations finish near the front (they start in order, and at most the width and the
    // slots given back run at once): a deque takes one out by moving the few before it, where a vector moved every
    // operation behind it, quadratic in a request of many items.
    std::deque<Entry> m_entries;
    std::vector<std::pair<QueueTarget, std::function<void()>>> m_whenFinished;
    int m_running = 0; // operations holding a slot
    int m_released = 0; // started operations that gave their slot back
    int m_maxConcurrent;
};

} // namespace platform
