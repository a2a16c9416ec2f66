#include "NVHideManager.h"
#include "NVUnhideBatch.h"

#include "NVErrorsHandler.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVDriveAccessController.h"
#include "platform/dispatch/BlockOperation.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueTarget.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVRecordsReadAhead.h"
#include "vault/items/NVItem.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

namespace {

const QString kProgress = QStringLiteral("progress");
const QString kProcessing = QStringLiteral("processing");
const QString kRemainingTime = QStringLiteral("remainingTime");

// The batch completion of a request: cancelling it does nothing, so it still runs once its dependencies have
// finished when every operation of the queue is cancelled.
class NVReliableBlockOperation final : public platform::BlockOperation
{
public:
    using BlockOperation::BlockOperation;
    void cancel() override { }
};

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

NVHideManager::NVHideManager(Private)
    : m_processingQueue(platform::OperationQueue::create(QStringLiteral("NVHideManager"), MaxConcurrentOperations))
{
    m_countToken = m_processingQueue->addObserver(
        QStringLiteral("operationCount"), [this](const platform::KeyValueChange &) { operationCountChanged(); },
        platform::ObservingOption::Initial);
}

NVHideManager::~NVHideManager() = default;

NVHideManager &NVHideManager::sharedInstance()
{
    // Never destroyed: operations and timers may still refer to it while the process ends.
    static const auto *const holder = new std::shared_ptr<NVHideManager>(std::make_shared<NVHideManager>(Private()));
    return **holder;
}

// ---- properties ----

bool NVHideManager::isProcessing() const
{
    std::lock_guard lock(m_mutex);
    return m_processing;
}

double NVHideManager::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

quint64 NVHideManager::remainingTime() const
{
    std::lock_guard lock(m_mutex);
    return m_remainingTime;
}

std::shared_ptr<NVHideManagerDelegate> NVHideManager::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void NVHideManager::setDelegate(const std::shared_ptr<NVHideManagerDelegate> &delegate)
{
    bool replacing = false;
    {
        std::lock_guard lock(m_mutex);
        replacing = m_hasDelegate;
        m_delegate = delegate;
        m_hasDelegate = delegate != nullptr;
    }
    if (replacing)
        DDLogWarn("Warning! Hide Manager delegate reasinging");
}

void NVHideManager::setProgress(double progress)
{
    postWillChangeOnMainThread(kProgress);
    {
        std::lock_guard lock(m_mutex);
        m_progress = progress;
    }
    postDidChangeOnMainThread(kProgress);
}

void NVHideManager::setRemainingTime(quint64 seconds)
{
    postWillChangeOnMainThread(kRemainingTime);
    {
        std::lock_guard lock(m_mutex);
        m_remainingTime = seconds;
    }
    postDidChangeOnMainThread(kRemainingTime);
}

void NVHideManager::setProcessing(bool processing)
{
    postWillChangeOnMainThread(kProcessing);
    {
        std::lock_guard lock(m_mutex);
        m_processing = processing;
    }
    postDidChangeOnMainThread(kProcessing);
}

// ---- entries ----

void NVHideManager::hideItems(const Items &items)
{
    hideItems(items, nullptr, nullptr, nullptr);
}

void NVHideManager::unhideItems(const Items &items)
{
    unhideItems(items, nullptr, nullptr, nullptr);
}

void NVHideManager::hideItem(
    const std::shared_ptr<NVItem> &item, const Sender &sender, CompletionHandler completionHandler)
{
    hideItems({ item }, nullptr, std::move(completionHandler), sender);
}

void NVHideManager::unhideItem(
    const std::shared_ptr<NVItem> &item, const Sender &sender, CompletionHandler completionHandler)
{
    unhideItems({ item }, nullptr, std::move(completionHandler), sender);
}

void NVHideManager::hideItems(const Items &items, CompletionHandler completionHandler)
{
    hideItems(items, nullptr, std::move(completionHandler), nullptr);
}

void NVHideManager::unhideItems(const Items &items, CompletionHandler completionHandler)
{
    unhideItems(items, nullptr, std::move(completionHandler), nullptr);
}

void NVHideManager::hideItems(
    const Items &items, ItemCompletionHandler itemCompletionHandler, CompletionHandler completionHandler)
{
    hideItems(items, std::move(itemCompletionHandler), std::move(completionHandler), nullptr);
}

void NVHideManager::unhideItems(
    const Items &items, ItemCompletionHandler itemCompletionHandler, CompletionHandler completionHandler)
{
    unhideItems(items, std::move(itemCompletionHandler), std::move(completionHandler), nullptr);
}

void NVHideManager::hideItems(const Items &items, ItemCompletionHandler itemCompletionHandler,
    CompletionHandler completionHandler, const Sender &sender)
{
    if (!platform::runOnMainQueueSync([&] { hideRequest(items, itemCompletionHandler, completionHandler, sender); }))
        DDLogWarn("Hide Manager: the main thread is gone, a hide request of %lu items is dropped",
            static_cast<unsigned long>(items.size()));
}

void NVHideManager::unhideItems(const Items &items, ItemCompletionHandler itemCompletionHandler,
    CompletionHandler completionHandler, const Sender &sender)
{
    if (!platform::runOnMainQueueSync([&] { unhideRequest(items, itemCompletionHandler, completionHandler, sender); }))
        DDLogWarn("Hide Manager: the main thread is gone, an unhide request of %lu items is dropped",
            static_cast<unsigned long>(items.size()));
}

// ---- requests ----

bool NVHideManager::isBusy(const std::shared_ptr<NVItem> &item)
{
    const auto state = item->hideOperation();
    if (state && (state->isWaiting() || state->isExecuting()))
        return true;
    return isInRepairedVault(item);
}

bool NVHideManager::isInRepairedVault(const std::shared_ptr<NVItem> &item)
{
    // A repair rewrites the vault's index, data folder and temporary root: its items wait until it is over.
    const auto vault = item->parentVault();
    return vault && vault->isRepairing();
}

void NVHideManager::hideRequest(const Items &items, const ItemCompletionHandler &itemCompletionHandler,
    const CompletionHandler &completionHandler, const Sender &sender)
{
    auto batch = std::make_shared<NVReliableBlockOperation>([completionHandler] {
        if (completionHandler)
            completionHandler();
    });
    offerForHide(items, itemCompletionHandler, batch, sender);
}

void NVHideManager::offerForHide(const Items &items, const ItemCompletionHandler &itemCompletionHandler,
    const std::shared_ptr<platform::Operation> &batch, const Sender &sender)
{
    const auto theDelegate = delegate();
    Items afterRepair;
    for (const auto &item : items) {
        if (!item)
            continue;
        const auto state = item->hideOperation();
        const bool queued = state && (state->isWaiting() || state->isExecuting());
        if (!item->isHidden() && !queued && isInRepairedVault(item)) {
            afterRepair << item;
            continue;
        }
        bool cancel = false;
        bool accepted = false;
        if (!item->isHidden() && !isBusy(item) && !item->locked() && item->isSetted() && !item->isDamaged()) {
            accepted = theDelegate && theDelegate->hideManagerAllowItemHide(this, item, &cancel);
            if (!accepted && theDelegate)
                theDelegate->hideManagerDidRefusedHideItem(this, item);
        }
        if (!accepted) {
            if (sender)
                sender->processingRefused();
            if (cancel)
                break; // the rest is dropped; the batch still completes after the items accepted so far
            continue;
        }
        accept(item, NVHideOperation::Hide, itemCompletionHandler, batch);
    }
    if (afterRepair.isEmpty()) {
        m_processingQueue->addOperation(batch);
        return;
    }
    // Items of a vault under repair are offered again once it is over, and the request completes after them; a
    // repair ends on its own thread without a word, so the main thread looks now and then.
    auto *timer = new QTimer();
    timer->setInterval(kRepairWaitInterval);
    QObject::connect(timer, &QTimer::timeout, [this, timer, afterRepair, itemCompletionHandler, batch, sender] {
        if (std::any_of(afterRepair.begin(), afterRepair.end(), &NVHideManager::isInRepairedVault))
            return;
        timer->stop();
        timer->deleteLater();
        offerForHide(afterRepair, itemCompletionHandler, batch, sender);
    });
    timer->start();
}

void NVHideManager::unhideRequest(const Items &items, const ItemCompletionHandler &itemCompletionHandler,
    const CompletionHandler &completionHandler, const Sender &sender)
{
    Items candidates;
    for (const auto &item : items) {
        // A damaged item's record cannot say where it goes or what it holds: it waits for the doctor.
        if (!item || !item->isHidden() || isBusy(item) || item->locked() || item->isDamaged())
            continue;
        // Without its vault's key nothing of the item can be read: it stays hidden, whole, until the vault is
        // open again, instead of being taken for damaged.
        const auto vault = item->parentVault();
        if (!vault || !vault->key()) {
            if (sender)
                sender->processingRefused();
            continue;
        }
        candidates << item;
    }
    // The folder of an item loaded from the store is granted as it is met: a folder the file system lets this
    // process write is granted without a question; one it refuses gains nothing from a grant, so its item goes
    // on and the failed move offers another folder.
    QSet<QString> checked;
    for (const auto &item : std::as_const(candidates)) {
        if (item->isFresh())
            continue;
        const QString folder = parentFolder(item->originPath());
        if (checked.contains(folder))
            continue;
        checked.insert(folder);
        if (QFileInfo::exists(folder))
            (void)NVDriveAccessController::sharedInstance().hasAccessToURL(folder, true);
    }
    auto batch = std::make_shared<NVReliableBlockOperation>([completionHandler] {
        if (completionHandler)
            completionHandler();
    });
    // The records of the request's one-file items are read for many of them at once, by the first that runs; each
    // vault's from its own index.
    Items oneFileItems;
    QHash<const NVVault *, Items> oneFileItemsOfVault;
    for (const auto &item : std::as_const(candidates)) {
        if (!item->isFolder()) {
            oneFileItems << item;
            oneFileItemsOfVault[item->parentVault().get()] << item;
        }
    }
    QHash<const NVVault *, std::shared_ptr<NVRecordsReadAhead>> readAheads;
    for (auto it = oneFileItemsOfVault.cbegin(); it != oneFileItemsOfVault.cend(); ++it) {
        if (it->size() < 2)
            continue;
        const auto readAhead = std::make_shared<NVRecordsReadAhead>(*it);
        readAheads.insert(it.key(), readAhead);
        // The read begins now, off this thread: the first of the items to run finds their records read, or being
        // read.
        platform::ConcurrentQueue::global().async([readAhead, first = it->first()] { readAhead->prepare(*first); });
    }
    // The small ones are unhidden in batches, one queued operation each, and share their flushes and writes.
    qsizetype batched = 0;
    for (const auto &item : std::as_const(oneFileItems))
        batched += NVUnhideBatch::takes(*item) ? 1 : 0;
    std::shared_ptr<NVUnhideBatch> unhideBatch;
    std::vector<std::shared_ptr<NVUnhideBatch>> unhideBatches;
    qsizetype inBatch = 0;
    const auto theDelegate = delegate();
    for (const auto &item : std::as_const(candidates)) {
        if (theDelegate && !theDelegate->hideManagerAllowItemUnhide(this, item)) {
            if (sender)
                sender->processingRefused();
            continue;
        }
        std::shared_ptr<NVUnhideBatch> itemBatch;
        if (batched > 1 && NVUnhideBatch::takes(*item)) {
            if (!unhideBatch || inBatch == NVUnhideBatch::kItemsPerBatch) {
                unhideBatch = std::make_shared<NVUnhideBatch>(m_processingQueue);
                unhideBatches.push_back(unhideBatch);
                inBatch = 0;
            }
            ++inBatch;
            itemBatch = unhideBatch;
        }
        accept(item, NVHideOperation::Unhide, itemCompletionHandler, batch,
            item->isFolder() ? nullptr : readAheads.value(item->parentVault().get()), itemBatch);
    }
    // The request completes once its items have: a batch removes its items' emptied holding folders after that.
    for (const auto &unhides : unhideBatches)
        m_processingQueue->addOperation(unhides);
    m_processingQueue->addOperation(batch);
}

void NVHideManager::accept(const std::shared_ptr<NVItem> &item, NVHideOperation::Direction direction,
    const ItemCompletionHandler &itemCompletionHandler, const std::shared_ptr<platform::Operation> &batch,
    const std::shared_ptr<NVRecordsReadAhead> &readAhead, const std::shared_ptr<NVUnhideBatch> &unhideBatch)
{
    const qint64 startTime = QDateTime::currentSecsSinceEpoch();
    item->setLocked(true);
    foldProgressForSize(item->size());
    auto operation = NVHideOperation::initWithItem(item, item->parentVault(), direction);
    operation->setProgressDelegate(this);
    operation->setErrorsHandler(std::make_shared<NVErrorsHandler>());
    if (readAhead)
        operation->setRecordsReadAhead(readAhead);
    if (unhideBatch) {
        operation->setUnhideBatch(unhideBatch);
        unhideBatch->add(operation);
    }
    const std::weak_ptr<NVItem> weakItem = item;
    if (direction == NVHideOperation::Hide) {
        operation->setStartBlock([this, weakItem] {
            const auto theItem = weakItem.lock();
            if (const auto theDelegate = delegate(); theDelegate && theItem)
                theDelegate->hideManagerDidStartHideItem(this, theItem);
        });
    }
    item->setHideOperation(operation->state());

    const std::weak_ptr<NVHideOperation> weakOperation = operation;
    auto completion = std::make_shared<platform::BlockOperation>(
        [this, weakItem, weakOperation, direction, itemCompletionHandler, startTime] {
            const auto theItem = weakItem.lock();
            const auto theOperation = weakOperation.lock();
            const NVHideOperationResultState result
                = theOperation ? theOperation->resultState() : NVHideOperationResultStateFailed;
            if (!theItem)
                return;
            const auto theDelegate = delegate();
            if (direction == NVHideOperation::Hide) {
                if (result == NVHideOperationResultStateDone)
                    theItem->setIsHidden(true);
                else if (theDelegate)
                    theDelegate->hideManagerDidFailHideItem(this, theItem);
            } else if (result == NVHideOperationResultStateDone) {
                theItem->setIsHidden(false);
                if (theDelegate)
                    theDelegate->hideManagerDidFinishUnhideItem(this, theItem);
                // Items of one request finishing together share the index's write.
                if (const auto vault = theItem->parentVault())
                    (void)vault->saveSharingWrites();
            }
            if (itemCompletionHandler)
                itemCompletionHandler(theItem, result);
            theItem->setLocked(false);
            const double seconds = double(QDateTime::currentSecsSinceEpoch() - startTime);
            if (direction == NVHideOperation::Hide)
                DDLogInfo("Hide complete %lu. Time %f", static_cast<unsigned long>(result), seconds);
            else
                DDLogInfo("Unhide complete %lu. Time %f", static_cast<unsigned long>(result), seconds);
        });
    // Started right here when the operation finishes, never queued: it takes no slot of the queue.
    operation->setCompletionBlock([completion] { completion->start(); });
    batch->addDependency(operation);
    batch->addDependency(completion);
    // An operation of an unhide batch is run by the batch, and queued by it only when it must go on alone.
    if (!unhideBatch)
        m_processingQueue->addOperation(operation);
}

// ---- progress ----

void NVHideManager::foldProgressForSize(quint64 size)
{
    double progress = 0;
    {
        std::lock_guard lock(m_mutex);
        const quint64 total = m_totalOperationsSize + size;
        // A first item of size 0 would make 0 / 0: the progress stays where it is.
        progress = total == 0 ? m_progress : m_progress * double(m_totalOperationsSize) / double(total);
        m_totalOperationsSize = total;
    }
    setProgress(progress);
}

void NVHideManager::hideOperationDidUpdateProgress(NVHideOperation *, double percent, quint64 operationSize)
{
    std::optional<double> published;
    {
        std::lock_guard lock(m_mutex);
        const double share = m_totalOperationsSize == 0 ? 1.0 : double(operationSize) / double(m_totalOperationsSize);
        m_normalizedDelta += share * percent;
        if (m_normalizedDelta >= 1.0) {
            published = std::min(m_progress + m_normalizedDelta, 100.0);
            m_normalizedDelta = 0;
        }
    }
    if (published)
        setProgress(*published);
}

void NVHideManager::recalculateTime()
{
    double p = 0;
    double measured = 0;
    {
        std::lock_guard lock(m_mutex);
        m_measuredTime += 1;
        p = m_progress;
        measured = m_measuredTime;
    }
    setRemainingTime(p <= 0 ? 0 : static_cast<quint64>((100.0 - p) * (measured / p)));
}

void NVHideManager::operationCountChanged()
{
    const int count = m_processingQueue->operationCount();
    const bool processing = isProcessing();
    if (!processing && count > 0) {
        setProcessing(true);
        {
            std::lock_guard lock(m_mutex);
            m_measuredTime = 0;
        }
        if (!m_timer) {
            // A Qt timer on the main thread also fires inside the nested loops of modal alerts.
            m_timer = new QTimer();
            m_timer->setInterval(1000);
            QObject::connect(m_timer, &QTimer::timeout, [this] { recalculateTime(); });
        }
        m_timer->start();
    } else if (processing && count == 0) {
        setProcessing(false);
        {
            std::lock_guard lock(m_mutex);
            m_totalOperationsSize = 0;
            m_normalizedDelta = 0;
        }
        setProgress(100);
        if (m_timer)
            m_timer->stop();
    }
}

// ---- pending list ----

void NVHideManager::pushToHideQueue(const std::shared_ptr<NVItem> &item)
{
    Items batch;
    {
        std::lock_guard lock(m_mutex);
        m_hideQueue << item;
        if (m_hideQueue.size() >= PendingBatchSize)
            batch.swap(m_hideQueue);
    }
    if (!batch.isEmpty())
        hideItems(batch);
}

void NVHideManager::forceHidePushedItems()
{
    Items batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_hideQueue);
    }
    hideItems(batch);
}

// ---- cancellation ----

void NVHideManager::cancel()
{
    cancelWithCompletionHandler(nullptr);
}

void NVHideManager::cancelWithCompletionHandler(CompletionHandler completionHandler)
{
    m_processingQueue->cancelAllOperations();
    if (!completionHandler)
        return;
    if (platform::isMainThread()) {
        m_processingQueue->whenAllOperationsAreFinished(
            platform::QueueTarget::mainQueue(), std::move(completionHandler));
        return;
    }
    m_processingQueue->waitUntilAllOperationsAreFinished();
    completionHandler();
}
