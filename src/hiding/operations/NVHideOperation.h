#pragma once

#include "NVHideOperationErrorsHandler.h"
#include "platform/dispatch/Operation.h"
#include "vault/crypto/NVResourceCryptor.h"
#include "vault/items/NVHideOperationState.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class NVHideOperation;
class NVItem;
class NVRecordsReadAhead;
class NVUnhideBatch;
class NVVault;

// Told of each progress step of an operation (above one percent of the item), from the cryptor's workers.
class NVHideOperationProgressDelegate
{
public:
    virtual ~NVHideOperationProgressDelegate() = default;
    virtual void hideOperationDidUpdateProgress(NVHideOperation *operation, double percent, quint64 operationSize) = 0;
};

// One hide or one unhide of one item, run on a worker thread of the hide manager's queue.
//
// Hide: the item is moved (never copied, never replacing anything) into a holding folder that the vault's
// temporary-location function makes, encrypted from there into the vault's data folder, its file records are
// committed to the index on disk, and only then is the holding folder handed to the secure eraser. Unhide:
// the vault copy is decrypted into a holding folder, moved back to the origin (never replacing what is
// there without the user's answer), and the vault copy is removed. A failure or a cancellation at any stage
// rolls the item back; only an item that cannot be moved back stays in its holding folder (see the result
// states). A hide is refused before anything moves when the item holds a mount point, a FIFO, a socket or a
// device.
//
// What the item's observers see is `state()`, an NVHideOperationState whose "isWaiting", "isExecuting",
// "progress" and "resultState" notices reach them on the main thread after the value has changed.
class NVHideOperation final : public platform::Operation
{
    struct Private
    {
    };

public:
    enum Direction : int { Hide = 0, Unhide = 1 };
    // Errors the operation makes itself (application domain): the origin's place is missing; a chosen folder
    // has less free space than the item.
    static constexpr qint64 OriginLocationMissingCode = 4;
    static constexpr qint64 NotEnoughSpaceCode = 640;

    NVHideOperation(
        Private, const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault, Direction direction);
    ~NVHideOperation() override;

    static std::shared_ptr<NVHideOperation> initWithItem(
        const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault, Direction direction);
    static std::shared_ptr<NVHideOperation> initForHideWithItem(
        const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault);
    static std::shared_ptr<NVHideOperation> initForUnhideWithItem(
        const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVVault> &vault);
    // The idle placeholder of items with no queued operation.
    static std::shared_ptr<NVHideOperationState> dummyOperation() { return NVHideOperationState::dummyOperation(); }
    // The operation behind an item's `hideOperation()`; none for the placeholder.
    static std::shared_ptr<NVHideOperation> operationOfState(const std::shared_ptr<NVHideOperationState> &state);

    // What the item holds as its `hideOperation`.
    std::shared_ptr<NVHideOperationState> state() const { return m_state; }

    bool isConcurrent() const { return true; }
    void start() override;
    // Marks the operation cancelled and cancels the running cryptor; a waiting operation stops waiting at
    // once. A second call does nothing.
    void cancel() override;

    bool isWaiting() const { return m_waiting.load(); }
    bool isExecuting() const override { return m_executing.load(); }
    // Percent: the sum of the reported steps.
    double progress() const;
    NVHideOperationResultState resultState() const { return m_resultState.load(); }

    // Not owned; must outlive the operation's run.
    void setProgressDelegate(NVHideOperationProgressDelegate *delegate) { m_progressDelegate.store(delegate); }
    std::shared_ptr<NVHideOperationErrorsHandler> errorsHandler() const;
    void setErrorsHandler(const std::shared_ptr<NVHideOperationErrorsHandler> &handler);
    std::function<void()> startBlock() const;
    void setStartBlock(std::function<void()> block);
    // An unhide's records read with those of the other items of its request (set before the operation is queued).
    void setRecordsReadAhead(const std::shared_ptr<NVRecordsReadAhead> &readAhead);
    // The batch that unhides this operation's small one-file item with others of its request (set before the batch
    // is queued; the operation then goes into the queue only when its item needs more than the batch did).
    void setUnhideBatch(const std::shared_ptr<NVUnhideBatch> &batch);
    std::shared_ptr<NVItem> item() const { return m_item.lock(); }
    std::shared_ptr<NVVault> vault() const { return m_vault.lock(); }
    std::shared_ptr<NVResourceCryptor> resourceCryptor() const;
    Direction direction() const { return m_direction; }

private:
    class StateView;
    friend class NVUnhideBatch;

    void setIsExecuting(bool executing);
    void setIsWaiting(bool waiting);
    void setProgress(double progress);
    void setResultState(NVHideOperationResultState state);
    void finishWithState(NVHideOperationResultState state);

    // Takes a report to the errors handler: makes it at once, or keeps it for the operation's own thread.
    using Report = std::function<void(std::function<void()> call)>;

    NVHideOperationResultState hide();
    NVHideOperationResultState unhide();
    // The first steps of an unhide's restore: a new holding folder for the item (the vault's temporary-location
    // function makes it) and the check that its vault copy lies inside the bundle. Answers the path to restore the
    // item to, or an empty one when either failed (told through `report`, the holding folder cleaned).
    QString makeRestorePlace(const Report &report);
    // Its two steps: the holding folder made (the path to restore the item to, or an empty one when that failed),
    // and the check of the vault copy (false when it failed; the caller cleans the holding folder).
    QString makeHoldingFolder(const Report &report);
    bool vaultCopyLiesInBundle(const Report &report);
    // Decrypts the item into the folder holding `temporaryPath`, its records read from the index (with those of its
    // request, when read ahead); a failure is told through `report`, and marks the item's vault copy damaged when
    // it is. `beforeDurableStep` runs once the files are written, before the decryptor's flush. `sharedFolder`:
    // the folder holds other items beside this one (see NVResourceDecryptor::setDestinationShared).
    NVHideOperationResultState restoreItem(const QString &temporaryPath, NVResourceCryptor::Durability durability,
        const std::function<void()> &beforeDurableStep, const Report &report, bool sharedFolder = false);
    // Moves the item from `temporaryPath` back to its origin, asking the errors handler when that fails;
    // true when the item is back.
    bool moveItemFromTempFolderToOriginLocation(const QString &temporaryPath);
    // Removes the vault copy (and its protector folder) in place, waiting for it.
    bool cleanVault();
    // Renames the vault copy (its protector folder, where the key has one) into the bundle's removal folder,
    // whose removal then runs in the background; false when it was not moved.
    bool moveVaultCopyAside();
    // What moveVaultCopyAside() renames: the item's protector folder, or its copy for a key of one component;
    // empty when there is no copy in the bundle to put aside.
    QString vaultCopyToPutAside() const;
    // The end of an unhide whose item was restored into `temporaryPath` and made durable there: the move back
    // (asking when it fails), the mark, and finishUnhide().
    NVHideOperationResultState finishRestoredUnhide(const QString &temporaryPath);
    // Whether this unhide's batch has taken its item (its outcome then stands even after a cancel).
    bool takenByBatch();
    // For NVUnhideBatch: the file helpers of the unhide.
    static bool isPlacePath(const QString &path);
    static bool moveNoReplace(const QString &from, const QString &to, platform::Error *error);
    // fsync of the origin folder `folder` once no hide's move into its holding folder is under way (a flush between
    // such a move and the flush of its holding folder would make the item's departure durable without its
    // arrival); 0 or an errno.
    static int syncOriginFolder(const QString &folder);
    // The last steps of an unhide whose item is back at its origin (and marked so): the vault copy leaves the
    // data folder (its removal goes on in the background) and the records go.
    void finishUnhide();
    std::function<void(quint64 bytes, quint64 total)> progressHandler();
    void setResourceCryptor(const std::shared_ptr<NVResourceCryptor> &cryptor);
    // Runs `cryptor` as this operation's cryptor; each failure it reports goes to `reportFailure` and makes the
    // run failed. Cancelled when the operation was cancelled and nothing failed.
    NVHideOperationResultState runResourceCryptor(const std::shared_ptr<NVResourceCryptor> &cryptor,
        const std::function<void(const platform::Error &failure)> &reportFailure);
    void cleanTemporaryLocation(const QString &path) const;
    // After the item at `path` has moved out of its holding folder: the folder removed when empty, else erased.
    void cleanVacatedTemporaryLocation(const QString &path) const;

    const std::weak_ptr<NVItem> m_item;
    const std::weak_ptr<NVVault> m_vault;
    const Direction m_direction;
    std::shared_ptr<NVHideOperationState> m_state;

    std::atomic<bool> m_waiting { true };
    std::atomic<bool> m_executing { false };
    std::atomic<bool> m_cancelled { false };
    std::atomic<NVHideOperationResultState> m_resultState { NVHideOperationResultStateNotFinished };
    std::atomic<NVHideOperationProgressDelegate *> m_progressDelegate { nullptr };

    mutable std::mutex m_mutex; // the fields below
    double m_progress = 0;
    std::shared_ptr<NVHideOperationErrorsHandler> m_errorsHandler;
    std::function<void()> m_startBlock;
    std::shared_ptr<NVResourceCryptor> m_resourceCryptor;
    std::shared_ptr<NVRecordsReadAhead> m_recordsReadAhead;
    std::shared_ptr<NVUnhideBatch> m_unhideBatch;

    std::mutex m_progressMutex; // the progress blocks' accumulators, the progress sum and the delegate call
};
