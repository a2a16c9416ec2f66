#pragma once

#include "platform/core/Error.h"
#include "platform/dispatch/Operation.h"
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

namespace platform {
class OperationQueue;
}

// The small one-file items of one unhide request, unhidden together by one queued operation.
//
// Each item keeps its own operation: its state in the lists, its cancellation, its questions and its completion.
// Those operations are not queued; the batch is. When it starts it takes every item whose operation was not
// cancelled by then and restores them a few at once into one holding folder of each vault, each item under its
// origin's name (an item whose name is taken there, or whose origin is on another file system than the temporary
// root, gets a holding folder of its own, as alone). One flush of each file system then
// serves them all, they are moved back, their marks go to the index in one write, their vault copies are put aside
// with one flush of the removal folder, and their records are cleared. Each item goes through the same steps in the
// same order as alone, so a kill leaves each as before; only the flushes and writes are shared. The batch then
// finishes the items' operations itself, on its own thread, and their completions' writes go to the index in one
// save (NVSharedSaves).
//
// Whatever needs the item's own thread goes on in the item's operation, queued then: the reports to the errors
// handler, the question when the origin is taken (the item goes on alone from a holding folder of its own, which
// it is moved to), the removal in
// place of a copy that could not be put aside, and the whole unhide of an item whose move back would copy across
// devices or that an earlier unhide had put back already.
class NVUnhideBatch final : public platform::Operation
{
public:
    // A restore of an item larger than this runs alone: a batch restores its items a few at a time.
    static constexpr quint64 kLargestItem = 1024 * 1024;
    // How many items a request puts into one batch.
    static constexpr qsizetype kItemsPerBatch = 100;
    // How many of a run's per-item steps run at once.
    static constexpr int kWorkers = 8;
    // How many threads find the items' places in the holding folders that the workers restore into.
    static constexpr int kPlacers = 2;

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

    // `queue`: where an operation that goes on alone is queued (none: it runs on the batch's thread, after the
    // others are finished).
    explicit NVUnhideBatch(const std::weak_ptr<platform::OperationQueue> &queue = {});
    ~NVUnhideBatch() override;

    // Adds an operation, before the batch is queued; the operation itself is not queued.
    void add(const std::shared_ptr<NVHideOperation> &operation);
    // The operations added, those still alive.
    std::vector<std::shared_ptr<NVHideOperation>> operations() const;

    // Unhides the items and finishes their operations (see above); then the batch finishes.
    void start() override;
    // Cancels every operation of the batch: an item the batch has taken keeps its outcome (it may be back at its
    // origin already), the others finish cancelled.
    void cancel() override;

    // Whether the batch has taken `operation`'s item: its outcome then stands even when the operation was
    // cancelled meanwhile.
    bool hasTaken(const NVHideOperation *operation) const;

    // What became of the item of `operation`, for an operation that goes on alone: waits while the batch works on
    // the item; an item the batch has not taken is its operation's own from then on (RunAlone).
    Outcome outcome(const NVHideOperation *operation);

private:
    struct Member;
    struct FlushTarget;
    struct SharedFolder;
    struct Places;
    enum class Stage { Open, Taken, Done };

    // Takes every open member not cancelled; finishes the cancelled ones.
    void takeMembers(std::deque<Member> &members);
    // Tells the lists that the taken members' operations execute.
    static void markExecuting(const std::deque<Member> &members);
    // Restores, flushes, moves back, marks, puts aside and clears the members; each member's outcome is set.
    void run(std::deque<Member> &members, Places &places);
    // Finds the member's place (in its vault's shared holding folder, or a holding folder of its own) and its file
    // system's flush target; false when the member needs nothing more of the run (its outcome set) or goes alone.
    bool place(Member &member, Places &places);
    // Restores the placed member's item into its holding folder, its flush left to the run.
    void restore(Member &member);
    // What a member that failed left in its holding folder goes: a folder of its own at once, the shared one's
    // entries with that folder once the run is over.
    static void dropPlace(Member &member);
    // Moves a member that goes on alone from the shared holding folder into one of its own; false (the member
    // failed, told through its reports) when that cannot be done.
    bool leaveSharedFolder(Member &member);
    // Reads the members' file records ahead of their restores.
    static void readFileRecords(const std::deque<Member> &members);
    // Reads the records of the restored members' items, for their marks.
    static void readRecords(const std::vector<const Member *> &restored);
    // Finishes the operations whose items need nothing more, and queues the others to go on alone.
    void handOut(std::deque<Member> &members);
    void settle(Member &member, NVHideOperationResultState state);
    void failUnrecorded(Member &member, const platform::Error &markError);

    const std::weak_ptr<platform::OperationQueue> m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::weak_ptr<NVHideOperation>> m_operations; // in request order
    std::unordered_map<const NVHideOperation *, Stage> m_stages;
    std::unordered_map<const NVHideOperation *, Outcome> m_outcomes; // not collected yet
};
