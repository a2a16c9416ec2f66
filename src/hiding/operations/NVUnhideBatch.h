#pragma once

#include "platform/core/Error.h"
#include "vault/items/NVHideOperationState.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class NVHideOperation;
class NVItem;
class NVVault;

// The small one-file items of one unhide request, restored together by whichever of their operations starts first.
//
// Each item keeps its own operation (its state in the lists, its cancellation, its questions, its completion), but
// the first operation of the batch to start leads it: it takes every item of the batch not cancelled by then and
// restores them a few at once into their holding folders. One flush of each file system then serves them all, they
// are moved back, their marks go to the index in one write, their vault copies are put aside with one flush of the
// removal folder, and their records are cleared. Each item goes through the same steps in the same order as alone,
// so a kill leaves each as before; only the flushes and writes are shared. The other operations, when they start,
// take what became of their item (at once, or once the run is over). An operation the leader did not take (added
// after the run began) leads the next run itself.
//
// Whatever needs the item's own thread goes back to it: the reports to the errors handler, the question when the
// origin is taken (the item then goes on alone from its holding folder), the removal in place of a copy that could
// not be put aside, and the whole unhide of an item whose move back would copy across devices or that an earlier
// unhide had put back already.
class NVUnhideBatch
{
public:
    // A restore of an item larger than this runs alone: a batch restores its items a few at a time.
    static constexpr quint64 kLargestItem = 1024 * 1024;
    // How many items a request puts into one batch.
    static constexpr qsizetype kItemsPerBatch = 100;
    // How many of a run's per-item steps run at once.
    static constexpr int kWorkers = 4;

    // What became of an item of the batch.
    struct Outcome
    {
        enum class Next {
            Finished, // `state` is the unhide's result
            MoveBack, // restored and flushed into `temporaryPath`; the move back failed once: the operation asks
            RemoveCopy, // back and marked; the vault copy could not be put aside: the operation removes it in place
            RunAlone, // nothing done: the operation unhides the item on its own
        };
        Next next = Next::RunAlone;
        NVHideOperationResultState state = NVHideOperationResultStateFailed;
        QString temporaryPath;
        // Reports to the errors handler, made on the operation's own thread.
        QList<std::function<void()>> reports;
    };

    // Whether a request's item may go into a batch.
    static bool takes(const NVItem &item);

    // Adds an operation, before it is queued (on the thread that makes the request).
    void add(const std::shared_ptr<NVHideOperation> &operation);
    // Says that every operation of the batch is added: a run begins only then, so that it takes them all.
    void seal();

    // Whether a run has taken `operation`'s item: its outcome then stands even when the operation was cancelled
    // meanwhile.
    bool hasTaken(const NVHideOperation *operation);

    // What became of the item of `operation` (which has given its queue slot back): at once when a run has
    // finished with it, else once it has, leading a run while no other operation does. On the operation's thread.
    Outcome unhide(NVHideOperation *operation);

    // How many runs the batch made (tests).
    int runCount();

private:
    struct Member;
    struct FlushTarget;
    struct Flushes;
    enum class Stage { Open, Taken, Done };

    // Restores, flushes, moves back, marks, puts aside and clears every open member not cancelled. Called with
    // `lock` held; releases it while it works.
    void run(std::unique_lock<std::mutex> &lock);
    // Restores the member's item into a new holding folder, its flush left to the run.
    void restore(Member &member, Flushes &flushes);
    void finish(Member &member, NVHideOperationResultState state);
    void failUnrecorded(Member &member, const platform::Error &markError);

    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_leading = false;
    bool m_sealed = false;
    std::vector<std::weak_ptr<NVHideOperation>> m_operations; // in request order
    std::unordered_map<const NVHideOperation *, Stage> m_stages;
    std::unordered_map<const NVHideOperation *, Outcome> m_outcomes; // not collected yet
    int m_runs = 0;
};
