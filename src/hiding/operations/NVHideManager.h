#pragma once

#include "NVHideManagerDelegate.h"
#include "NVHideOperation.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/observation/Observable.h"

#include <QList>

#include <functional>
#include <memory>
#include <mutex>

class QTimer;
class NVUnhideBatch;

// The one scheduler of hiding and unhiding in the process. A request is filtered on the main thread (the
// delegate has the last word on each item), each accepted item is locked and gets one NVHideOperation with
// a fresh NVErrorsHandler, and the operations run on one queue, ten at a time (the small one-file items of an
// unhide request through NVUnhideBatch: one queued operation for up to 100 of them). A per-item completion marks
// the item and unlocks it; a batch completion runs once every item of the request has completed, cancelled
// or not. The manager folds the operations' progress into "progress" (percent), publishes "processing" and,
// once a second while a run lasts, "remainingTime" (seconds); their notices reach observers on the main
// thread.
//
// A request whose delegate answer drops the rest (call 1 with the cancel flag) still gets its batch
// completion, after the items accepted before it have completed: a caller waiting for it never waits for
// ever. Items after the dropping one are not looked at. A request with no items completes too.
class NVHideManager : public platform::Observable, public NVHideOperationProgressDelegate
{
    struct Private
    {
    };

public:
    using ItemCompletionHandler = std::function<void(const std::shared_ptr<NVItem> &item, NVHideOperationResultState)>;
    using CompletionHandler = std::function<void()>;
    using Items = QList<std::shared_ptr<NVItem>>;
    using Sender = std::shared_ptr<NVHideRequestSender>;

    static constexpr int MaxConcurrentOperations = 10;
    static constexpr int PendingBatchSize = 10;

    explicit NVHideManager(Private);
    ~NVHideManager() override;
    // Made on first use; lives as long as the process.
    static NVHideManager &sharedInstance();

    bool isProcessing() const;
    double progress() const;
    quint64 remainingTime() const;
    std::shared_ptr<NVHideManagerDelegate> delegate() const;
    // Not retained. Replacing a delegate logs a warning.
    void setDelegate(const std::shared_ptr<NVHideManagerDelegate> &delegate);
    std::shared_ptr<platform::OperationQueue> processingQueue() const { return m_processingQueue; }

    void hideItems(const Items &items);
    void unhideItems(const Items &items);
    void hideItem(const std::shared_ptr<NVItem> &item, const Sender &sender, CompletionHandler completionHandler);
    void unhideItem(const std::shared_ptr<NVItem> &item, const Sender &sender, CompletionHandler completionHandler);
    void hideItems(const Items &items, CompletionHandler completionHandler);
    void unhideItems(const Items &items, CompletionHandler completionHandler);
    void hideItems(
        const Items &items, ItemCompletionHandler itemCompletionHandler, CompletionHandler completionHandler);
    void unhideItems(
        const Items &items, ItemCompletionHandler itemCompletionHandler, CompletionHandler completionHandler);
    // The main entries: filtered and queued on the main thread; the caller returns once that is done.
    void hideItems(const Items &items, ItemCompletionHandler itemCompletionHandler, CompletionHandler completionHandler,
        const Sender &sender);
    void unhideItems(const Items &items, ItemCompletionHandler itemCompletionHandler,
        CompletionHandler completionHandler, const Sender &sender);

    // The intake's pending list: every ten items pushed become one hide request; the rest on force.
    void pushToHideQueue(const std::shared_ptr<NVItem> &item);
    void forceHidePushedItems();

    void cancel();
    // Cancels every operation; `completionHandler` runs once the queue has finished them all: on the main
    // thread (never blocking it) when called there, else on the calling thread, which waits.
    void cancelWithCompletionHandler(CompletionHandler completionHandler);

    void hideOperationDidUpdateProgress(NVHideOperation *operation, double percent, quint64 operationSize) override;
    // The timer's step: one more second measured, the remaining time estimated from the progress.
    void recalculateTime();

private:
    void setProgress(double progress);
    void setRemainingTime(quint64 seconds);
    void setProcessing(bool processing);
    // Filter bodies, on the main thread.
    void hideRequest(const Items &items, const ItemCompletionHandler &itemCompletionHandler,
        const CompletionHandler &completionHandler, const Sender &sender);
    void unhideRequest(const Items &items, const ItemCompletionHandler &itemCompletionHandler,
        const CompletionHandler &completionHandler, const Sender &sender);
    void accept(const std::shared_ptr<NVItem> &item, NVHideOperation::Direction direction,
        const ItemCompletionHandler &itemCompletionHandler, const std::shared_ptr<platform::Operation> &batch,
        const std::shared_ptr<NVRecordsReadAhead> &readAhead = nullptr,
        const std::shared_ptr<NVUnhideBatch> &unhideBatch = nullptr);
    void foldProgressForSize(quint64 size);
    void operationCountChanged();
    // Offers each item for a hide, and the batch to the queue once every item was offered. An item whose vault is
    // under repair is offered again once the repair is over, instead of being refused.
    void offerForHide(const Items &items, const ItemCompletionHandler &itemCompletionHandler,
        const std::shared_ptr<platform::Operation> &batch, const Sender &sender);
    // Queued or running, or its vault under repair.
    static bool isBusy(const std::shared_ptr<NVItem> &item);
    static bool isInRepairedVault(const std::shared_ptr<NVItem> &item);
    static constexpr int kRepairWaitInterval = 200; // ms

    std::shared_ptr<platform::OperationQueue> m_processingQueue;
    platform::ObservationToken m_countToken;

    mutable std::mutex m_mutex; // the fields below
    bool m_processing = false;
    std::weak_ptr<NVHideManagerDelegate> m_delegate;
    bool m_hasDelegate = false;
    double m_progress = 0;
    quint64 m_remainingTime = 0;
    quint64 m_totalOperationsSize = 0;
    double m_normalizedDelta = 0;
    double m_measuredTime = 0;
    Items m_hideQueue;

    QTimer *m_timer = nullptr; // main thread only
};
