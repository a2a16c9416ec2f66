#pragma once

#include "platform/observation/Observable.h"

#include <QDeadlineTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class OperationQueue;

// A unit of work with a cancelled flag, a finished flag, dependencies and a completion block. Operations are
// held by std::shared_ptr.
//
// The default start() runs main() unless the operation was cancelled, then finishes it. An operation that
// manages its own run overrides start() and calls finish() once its work is over, from whatever thread.
// Finishing runs, on the finishing thread and in this order: the did-change notice "isFinished", the
// completion block, the release of dependants (also when this operation was cancelled), and the release of
// its slot in its queue.
//
// Observable keys: "isCancelled", "isExecuting" (of the default start), "isFinished", notified on the thread
// that changes them.
class Operation : public Observable
{
public:
    Operation();
    ~Operation() override;

    virtual void start();
    virtual void main();

    // Marks the operation cancelled; the work is expected to look at isCancelled() and stop early. A queued
    // operation that is cancelled is still started, so that it finishes, and no longer waits for its
    // dependencies.
    virtual void cancel();

    bool isCancelled() const;
    virtual bool isExecuting() const;
    bool isFinished() const;

    // Ready to start: every dependency has finished, or the operation is cancelled.
    bool isReady() const;

    // Makes this operation wait until `operation` has finished. Add dependencies before queueing.
    void addDependency(const std::shared_ptr<Operation> &operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, after the operation has finished, on the finishing thread.
    void setCompletionBlock(std::function<void()> block);

    // Waits until the operation has finished and its completion block has run, or `deadline` passes; answers
    // whether it has. On the main thread the wait keeps serving the event loop; inside a job that another
    // thread waits for it does not wait (see MainQueue.h).
    bool waitUntilFinished(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) const;

protected:
    void setExecuting(bool executing);

    // Marks the operation finished and runs what follows from it (see above). Later calls do nothing.
    void finish();

    // For a running operation whose own work is done and which only waits for what it shares with others of
    // its queue (a flush, an index write): gives its slot back, so that the queue starts the next ready
    // operation, and the waiting ones then share the same flush. The operation runs on until it finishes. False
    // (the slot kept) outside a queue, when given back already, or when the queue runs as many operations
    // without a slot as it may (OperationQueue::ReleasedSlotsPerSlot).
    bool releaseQueueSlot();

private:
    friend class OperationQueue;
    Q_DISABLE_COPY_MOVE(Operation)

    // Registers `dependant` to hear of this operation's end; false when it has ended already.
    bool addDependant(const std::weak_ptr<Operation> &dependant);
    void dependencyFinished();
    // The queue that runs this operation; held until the operation has finished.
    bool attachToQueue(const std::shared_ptr<OperationQueue> &queue);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_settled;
    bool m_cancelRequested = false;
    bool m_cancelled = false;
    bool m_executing = false;
    bool m_finishing = false;
    bool m_finished = false;
    bool m_settledFlag = false; // finished, completion run, dependants and queue told
    int m_unfinishedDependencies = 0;
    std::vector<std::shared_ptr<Operation>> m_dependencies;
    std::vector<std::weak_ptr<Operation>> m_dependants;
    std::function<void()> m_completion;
    std::shared_ptr<OperationQueue> m_queue;
};

} // namespace platform
