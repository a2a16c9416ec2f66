#include "NVUnhideBatch.h"

#include "NVHideOperation.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/SharedFlush.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVItem.h"

#include <QUrl>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>

// A file system the run restored into, flushed once for all of them through a descriptor opened before the
// first restore on it wrote anything (so the flush also reports their write-back errors).
struct NVUnhideBatch::FlushTarget
{
    platform::FileDescriptor fd;
    quint64 opened = 0;
};

struct NVUnhideBatch::Member
{
    std::shared_ptr<NVHideOperation> operation;
    std::shared_ptr<NVItem> item;
    std::shared_ptr<NVVault> vault;
    QString temporaryPath;
    dev_t device = 0;
    QString asidePath;
    bool vacated = false; // back at its origin: its empty holding folder goes once the outcomes are out
    Outcome outcome;
    bool finished = false;
};

struct NVUnhideBatch::Flushes
{
    std::mutex mutex;
    std::map<dev_t, std::shared_ptr<FlushTarget>> targets;
};

bool NVUnhideBatch::takes(const NVItem &item)
{
    return !item.isFolder() && item.size() <= kLargestItem;
}

int NVUnhideBatch::runCount()
{
    std::lock_guard lock(m_mutex);
    return m_runs;
}

void NVUnhideBatch::add(const std::shared_ptr<NVHideOperation> &operation)
{
    std::lock_guard lock(m_mutex);
    m_operations.push_back(operation);
    m_stages[operation.get()] = Stage::Open;
}

void NVUnhideBatch::seal()
{
    std::lock_guard lock(m_mutex);
    m_sealed = true;
    m_done.notify_all();
}

bool NVUnhideBatch::hasTaken(const NVHideOperation *operation)
{
    std::lock_guard lock(m_mutex);
    const auto stage = m_stages.find(operation);
    return stage != m_stages.end() && stage->second != Stage::Open;
}

NVUnhideBatch::Outcome NVUnhideBatch::unhide(NVHideOperation *operation)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (const auto found = m_outcomes.find(operation); found != m_outcomes.end()) {
            Outcome outcome = std::move(found->second);
            m_outcomes.erase(found);
            return outcome;
        }
        if (m_sealed && m_stages[operation] == Stage::Open && !m_leading) {
            // Cancelled before any run took its item (a run passes over cancelled items): nothing of it was
            // touched.
            if (operation->m_cancelled.load()) {
                Outcome cancelled;
                cancelled.next = Outcome::Next::Finished;
                cancelled.state = NVHideOperationResultStateCancelled;
                return cancelled;
            }
            // Nobody leads and this item was not taken: this operation runs the batch.
            m_leading = true;
            run(lock);
            m_leading = false;
            m_done.notify_all();
            continue;
        }
        m_done.wait(lock);
    }
}

void NVUnhideBatch::finish(Member &member, NVHideOperationResultState state)
{
    member.outcome.next = Outcome::Next::Finished;
    member.outcome.state = state;
    member.finished = true;
}

void NVUnhideBatch::restore(Member &m, Flushes &flushes)
{
    NVHideOperation *const op = m.operation.get();
    m.item = op->item();
    m.vault = op->vault();
    const auto handler = op->errorsHandler();
    const auto report = [&m](std::function<void()> call) { m.outcome.reports << std::move(call); };
    if (op->m_cancelled.load())
        return finish(m, NVHideOperationResultStateCancelled);
    if (!m.item || !m.vault)
        return finish(m, NVHideOperationResultStateFailed);
    if (m.item->isMovedBack()) {
        // An earlier unhide put it back: what is left of its copy is never restored; the operation finishes it.
        m.outcome.next = Outcome::Next::RunAlone;
        m.finished = true;
        return;
    }
    const QStringList keyComponents = m.item->vaultResourceKey().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString folderName = keyComponents.size() >= 2 ? keyComponents.first() : QString();
    platform::Error error;
    const auto tempPath = m.vault->tempPathFunction();
    const QUrl temporary
        = tempPath ? tempPath(NVString::lastPathComponent(m.item->originPath()), folderName, &error) : QUrl();
    if (temporary.isEmpty()) {
        report([op, handler, error] {
            if (handler)
                handler->hideOperationDidFailAccessingTempFolder(op, QString(), error);
        });
        return finish(m, NVHideOperationResultStateFailed);
    }
    const QString holdingRoot = NVString::deletingLastPathComponent(temporary.toLocalFile());
    struct stat holding
    {
    };
    if (!NVHideOperation::sameDevice(holdingRoot, NVString::deletingLastPathComponent(m.item->originPath()))
        || ::stat(platform::fileSystemRepresentation(holdingRoot).constData(), &holding) != 0) {
        // The move back would copy across devices, which is work of its own: the item goes alone.
        op->cleanTemporaryLocation(temporary.toLocalFile());
        m.outcome.next = Outcome::Next::RunAlone;
        m.finished = true;
        return;
    }
    if (m.vault->hiddenResourceURLForItem(m.item).isEmpty()) {
        DDLogError("Hide Operation: Error! The vault copy of %@ is missing or outside the bundle", m.item);
        report([op, handler, item = m.item] {
            if (handler)
                handler->hideOperationDidFailDecryptingItem(op, item, platform::Error());
        });
        op->cleanTemporaryLocation(temporary.toLocalFile());
        return finish(m, NVHideOperationResultStateFailed);
    }
    m.temporaryPath = temporary.toLocalFile();
    m.device = holding.st_dev;
    {
        std::lock_guard lock(flushes.mutex);
        auto &flush = flushes.targets[m.device];
        if (!flush) {
            flush = std::make_shared<FlushTarget>();
            flush->fd.reset(::open(
                platform::fileSystemRepresentation(holdingRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            flush->opened = platform::SharedFlush::stamp();
        }
    }
    m.item->clearFilesRecords();
    auto decryptor = std::make_shared<NVResourceDecryptor>(m.item, QUrl::fromLocalFile(holdingRoot));
    decryptor->setReadsRecordsFromIndex(true);
    {
        std::lock_guard operationLock(op->m_mutex);
        decryptor->setRecordsReadAhead(op->m_recordsReadAhead);
    }
    decryptor->setProgressHandler(op->progressHandler());
    decryptor->setDurability(NVResourceCryptor::Durability::ByCaller);
    const std::weak_ptr<NVItem> weakItem = m.item;
    const NVHideOperationResultState state = op->runResourceCryptor(decryptor, [&](const platform::Error &failure) {
        const auto item = weakItem.lock();
        if (item && NVResourceCryptor::isVaultDamage(failure))
            item->setVaultCopyFoundDamaged(true);
        report([op, handler, item, failure] {
            if (handler)
                handler->hideOperationDidFailDecryptingItem(op, item, failure);
        });
    });
    if (state != NVHideOperationResultStateDone) {
        op->cleanTemporaryLocation(m.temporaryPath);
        finish(m, state);
    }
}

void NVUnhideBatch::failUnrecorded(Member &m, const platform::Error &markError)
{
    DDLogError("Hide Operation: Error! Cant record that %@ is back, its vault copy stays %@", m.item->description(),
        markError);
    const auto handler = m.operation->errorsHandler();
    m.outcome.reports << [op = m.operation.get(), handler, item = m.item, markError] {
        if (handler)
            handler->hideOperationDidFailRemoveItemFromVault(op, item, markError);
    };
    finish(m, NVHideOperationResultStateFailed);
}

void NVUnhideBatch::run(std::unique_lock<std::mutex> &lock)
{
    ++m_runs;
    // Every open member whose operation lives and was not cancelled; the cancelled ones finish on their own.
    std::deque<Member> members;
    for (const auto &weak : m_operations) {
        auto operation = weak.lock();
        if (!operation || m_stages[operation.get()] != Stage::Open || operation->m_cancelled.load())
            continue;
        m_stages[operation.get()] = Stage::Taken;
        members.emplace_back().operation = std::move(operation);
    }
    lock.unlock();

    // The per-item steps that wait for the file system (folders made, files written, renames) run a few at once;
    // each member is touched by one job at a time.
    const platform::ConcurrentQueue workers(QStringLiteral("NVUnhideBatch"), kWorkers);
    const auto eachUnfinished = [&](const std::function<void(Member &)> &step) {
        for (Member &m : members) {
            if (!m.finished)
                workers.async([&step, &m] { step(m); });
        }
        workers.waitUntilIdle();
    };

    // ---- each item restored into its holding folder ----
    Flushes flushes;
    for (Member &m : members)
        workers.async([this, &m, &flushes] { restore(m, flushes); });
    workers.waitUntilIdle();

    // ---- one flush of each file system for every restore on it ----
    for (auto it = flushes.targets.cbegin(); it != flushes.targets.cend(); ++it) {
        const FlushTarget &target = *it->second;
        const int err = target.fd ? platform::SharedFlush::syncFileSystem(target.fd.get(), target.opened) : EBADF;
        if (err == 0)
            continue;
        const platform::Error error = platform::Error::fromErrno(err, QString(), true);
        for (Member &m : members) {
            if (m.finished || m.device != it->first)
                continue;
            const auto handler = m.operation->errorsHandler();
            m.outcome.reports << [op = m.operation.get(), handler, item = m.item, error] {
                if (handler)
                    handler->hideOperationDidFailDecryptingItem(op, item, error);
            };
            m.operation->cleanTemporaryLocation(m.temporaryPath);
            finish(m, NVHideOperationResultStateFailed);
        }
    }

    // ---- each item back at its origin (one that cannot go there at once asks on its own thread), and its
    // mark pushed to its vault's context ----
    eachUnfinished([this](Member &m) {
        const QString origin = m.item->originPath();
        platform::Error moveError;
        if (!NVHideOperation::isPlacePath(origin)
            || !NVHideOperation::moveNoReplace(m.temporaryPath, origin, &moveError)) {
            m.outcome.next = Outcome::Next::MoveBack;
            m.outcome.temporaryPath = m.temporaryPath;
            m.finished = true;
            return;
        }
        m.vacated = true;
        platform::Error markError;
        if (!m.item->stageMovedBack(&markError))
            failUnrecorded(m, markError);
    });
    // ---- the marks on disk, in one write of each vault's index: the first commit writes them all, the others
    // find theirs written ----
    for (Member &m : members) {
        platform::Error markError;
        if (!m.finished && !m.item->commitMovedBack(&markError))
            failUnrecorded(m, markError);
    }

    // ---- the vault copies out of the data folders, with one flush of each removal folder; then the records ----
    std::map<QString, std::vector<Member *>> byBundle;
    for (Member &m : members) {
        if (m.finished)
            continue;
        m.asidePath = m.operation->vaultCopyToPutAside();
        if (m.asidePath.isEmpty()) {
            m.outcome.next = Outcome::Next::RemoveCopy;
            m.finished = true;
            continue;
        }
        byBundle[m.vault->vaultPath()].push_back(&m);
    }
    for (const auto &[bundle, bundleMembers] : byBundle) {
        QStringList paths;
        for (const Member *m : bundleMembers)
            paths << m->asidePath;
        const QList<int> errors = NVVaultCopyRemover::sharedInstance().moveAsideForRemoval(bundle, paths);
        for (size_t i = 0; i < bundleMembers.size(); ++i) {
            Member &m = *bundleMembers[i];
            const int err = errors.value(qsizetype(i), EINVAL);
            if (err == 0)
                continue;
            if (err != ENOENT)
                DDLogInfo("Hide Operation: the vault copy of %@ is removed in place %@", m.item->description(),
                    platform::Error::fromErrno(err, m.asidePath, true));
            m.outcome.next = Outcome::Next::RemoveCopy;
            m.finished = true;
        }
    }
    eachUnfinished([this](Member &m) {
        m.item->clearStoredFileRecords();
        finish(m, NVHideOperationResultStateDone);
    });

    lock.lock();
    for (Member &m : members) {
        m_stages[m.operation.get()] = Stage::Done;
        m_outcomes[m.operation.get()] = std::move(m.outcome);
    }
    m_done.notify_all();
    lock.unlock();
    // The items are back; their empty holding folders go now, while the operations report.
    for (Member &m : members) {
        if (m.vacated)
            workers.async([&m] { m.operation->cleanVacatedTemporaryLocation(m.temporaryPath); });
    }
    workers.waitUntilIdle();
    lock.lock();
}
