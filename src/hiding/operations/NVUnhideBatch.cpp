#include "NVUnhideBatch.h"

#include "NVHideOperation.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/SharedFlush.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/Predicate.h"
#include "vault/NVSharedSaves.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVRecordsReadAhead.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemManagedObject.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <map>
#include <optional>
#include <tuple>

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
    bool shared = false; // in its vault's shared holding folder
    dev_t device = 0;
    QString asidePath;
    bool vacated = false; // back at its origin: its empty holding folder goes once the outcomes are out
    Outcome outcome;
    bool finished = false;
};

// One holding folder of the temporary root for a vault's items of the run, each under its origin's name: one
// mkdir for them all, where each holding folder of its own costs one in the one temporary root, in turn.
struct NVUnhideBatch::SharedFolder
{
    bool tried = false;
    QString path; // empty when it could not be made: the items get holding folders of their own
    dev_t device = 0;
    // The names taken, case-folded: a file system that ignores case would take two such names for one.
    QSet<QString> names;
    // Through whom the folder goes once the run is over (its vault's cleaning function), and an entry path in it.
    std::shared_ptr<NVHideOperation> owner;
    QString entry;
};

// Where the run restores its members: the shared holding folders, the file systems to flush once, and the devices
// of the origin folders.
struct NVUnhideBatch::Places
{
    std::mutex mutex;
    std::map<dev_t, std::shared_ptr<FlushTarget>> targets;
    QHash<QString, std::optional<dev_t>> devices; // origin folder → its device, nothing when it cannot be read
    std::map<const NVVault *, SharedFolder> shared;

    // The flush target of `device`, opened through `folder` before anything is restored there; under `mutex`.
    void addTarget(dev_t device, const QString &folder)
    {
        auto &flush = targets[device];
        if (flush)
            return;
        flush = std::make_shared<FlushTarget>();
        flush->fd.reset(
            ::open(platform::fileSystemRepresentation(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        flush->opened = platform::SharedFlush::stamp();
    }

    // The device of `folder`, read once for the run: a request's items mostly come from a few folders.
    std::optional<dev_t> deviceOf(const QString &folder)
    {
        {
            std::lock_guard lock(mutex);
            if (const auto known = devices.constFind(folder); known != devices.constEnd())
                return *known;
        }
        struct stat st
        {
        };
        std::optional<dev_t> device;
        if (::stat(platform::fileSystemRepresentation(folder).constData(), &st) == 0)
            device = st.st_dev;
        std::lock_guard lock(mutex);
        devices.insert(folder, device);
        return device;
    }
};

bool NVUnhideBatch::takes(const NVItem &item)
{
    return !item.isFolder() && item.size() <= kLargestItem;
}

NVUnhideBatch::NVUnhideBatch(const std::weak_ptr<platform::OperationQueue> &queue)
    : m_queue(queue)
{ }

NVUnhideBatch::~NVUnhideBatch() = default;

void NVUnhideBatch::add(const std::shared_ptr<NVHideOperation> &operation)
{
    std::lock_guard lock(m_mutex);
    m_operations.push_back(operation);
    m_stages[operation.get()] = Stage::Open;
}

std::vector<std::shared_ptr<NVHideOperation>> NVUnhideBatch::operations() const
{
    std::vector<std::shared_ptr<NVHideOperation>> alive;
    std::lock_guard lock(m_mutex);
    for (const auto &weak : m_operations) {
        if (auto operation = weak.lock())
            alive.push_back(std::move(operation));
    }
    return alive;
}

bool NVUnhideBatch::hasTaken(const NVHideOperation *operation) const
{
    std::lock_guard lock(m_mutex);
    const auto stage = m_stages.find(operation);
    return stage != m_stages.end() && stage->second != Stage::Open;
}

NVUnhideBatch::Outcome NVUnhideBatch::outcome(const NVHideOperation *operation)
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] {
        const auto stage = m_stages.find(operation);
        return stage == m_stages.end() || stage->second != Stage::Taken;
    });
    if (const auto found = m_outcomes.find(operation); found != m_outcomes.end()) {
        Outcome outcome = std::move(found->second);
        m_outcomes.erase(found);
        return outcome;
    }
    const auto stage = m_stages.find(operation);
    if (stage != m_stages.end() && stage->second == Stage::Done) {
        // Finished by the batch already: nothing is left to do.
        Outcome finished;
        finished.next = Outcome::Next::Finished;
        finished.state = operation->resultState();
        return finished;
    }
    // Not taken: the item is its operation's own from now on, and the batch passes over it.
    if (stage != m_stages.end())
        stage->second = Stage::Done;
    return Outcome();
}

void NVUnhideBatch::cancel()
{
    Operation::cancel();
    for (const auto &operation : operations())
        operation->cancel();
}

void NVUnhideBatch::start()
{
    setExecuting(true);
    std::deque<Member> members;
    Places places;
    {
        // Vault copies put aside (these items', those of the unhides before them) are removed once no unhide runs.
        const NVVaultCopyRemover::Deferral removalsWait(NVVaultCopyRemover::sharedInstance());
        takeMembers(members);
        run(members, places);
        handOut(members);
    }
    // The items are back and their request has completed: their empty holding folders go now, in turn (their
    // removals from one folder do not run in parallel). Every item that goes on has left the shared ones, and what
    // the failed ones left in them goes with them.
    for (Member &m : members) {
        if (m.vacated && !m.shared)
            m.operation->cleanVacatedTemporaryLocation(m.temporaryPath);
    }
    for (const auto &[vault, folder] : places.shared) {
        if (!folder.path.isEmpty())
            folder.owner->cleanVacatedTemporaryLocation(folder.entry);
    }
    setExecuting(false);
    finish();
}

void NVUnhideBatch::takeMembers(std::deque<Member> &members)
{
    // Every open member whose operation lives and was not cancelled; the cancelled ones finish at once.
    std::vector<std::shared_ptr<NVHideOperation>> cancelled;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &weak : m_operations) {
            auto operation = weak.lock();
            if (!operation || m_stages[operation.get()] != Stage::Open)
                continue;
            const bool wasCancelled = operation->m_cancelled.load();
            m_stages[operation.get()] = wasCancelled ? Stage::Done : Stage::Taken;
            if (wasCancelled)
                cancelled.push_back(std::move(operation));
            else
                members.emplace_back().operation = std::move(operation);
        }
    }
    {
        const NVSharedSaves saves;
        for (const auto &operation : cancelled) {
            operation->setIsExecuting(true);
            operation->setIsWaiting(false);
            operation->finishWithState(NVHideOperationResultStateCancelled);
        }
    }
}

void NVUnhideBatch::markExecuting(const std::deque<Member> &members)
{
    // Executing before no longer waiting: the lists never see a taken item as idle.
    for (const Member &m : members) {
        m.operation->setIsExecuting(true);
        m.operation->setIsWaiting(false);
    }
}

void NVUnhideBatch::handOut(std::deque<Member> &members)
{
    // Each operation whose item needs nothing more is finished here, the completions' writes made in one save;
    // the others go on alone.
    std::vector<Member *> finishedHere;
    std::vector<std::shared_ptr<NVHideOperation>> alone;
    {
        std::lock_guard lock(m_mutex);
        for (Member &m : members) {
            m_stages[m.operation.get()] = Stage::Done;
            if (m.outcome.next == Outcome::Next::Finished && m.outcome.reports.isEmpty()) {
                finishedHere.push_back(&m);
            } else {
                m_outcomes[m.operation.get()] = std::move(m.outcome);
                alone.push_back(m.operation);
            }
        }
        m_done.notify_all();
    }
    {
        const NVSharedSaves saves;
        for (Member *m : finishedHere)
            m->operation->finishWithState(m->outcome.state);
    }
    const auto queue = m_queue.lock();
    for (const auto &operation : alone) {
        if (queue)
            queue->addOperation(operation);
        else
            operation->start();
    }
}

void NVUnhideBatch::settle(Member &member, NVHideOperationResultState state)
{
    member.outcome.next = Outcome::Next::Finished;
    member.outcome.state = state;
    member.finished = true;
}

bool NVUnhideBatch::place(Member &m, Places &places)
{
    NVHideOperation *const op = m.operation.get();
    m.item = op->item();
    m.vault = op->vault();
    const auto report = [&m](std::function<void()> call) { m.outcome.reports << std::move(call); };
    if (op->m_cancelled.load()) {
        settle(m, NVHideOperationResultStateCancelled);
        return false;
    }
    if (!m.item || !m.vault) {
        settle(m, NVHideOperationResultStateFailed);
        return false;
    }
    if (m.item->isMovedBack()) {
        // An earlier unhide put it back: what is left of its copy is never restored; the operation finishes it.
        m.outcome.next = Outcome::Next::RunAlone;
        m.finished = true;
        return false;
    }
    const QString origin = m.item->originPath();
    const QString name = NVString::lastPathComponent(origin);
    const std::optional<dev_t> originDevice = places.deviceOf(NVString::deletingLastPathComponent(origin));
    if (originDevice && !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")) {
        std::lock_guard lock(places.mutex);
        SharedFolder &folder = places.shared[m.vault.get()];
        if (!folder.tried) {
            // Made by the vault's temporary-location function as a fresh folder, named after no protector.
            folder.tried = true;
            const auto tempPath = m.vault->tempPathFunction();
            const QString entry = tempPath ? tempPath(name, QString(), nullptr).toLocalFile() : QString();
            const QString path = NVString::deletingLastPathComponent(entry);
            struct stat made
            {
            };
            if (!entry.isEmpty() && ::stat(platform::fileSystemRepresentation(path).constData(), &made) == 0) {
                folder.path = path;
                folder.device = made.st_dev;
                folder.owner = m.operation;
                folder.entry = entry;
                places.addTarget(made.st_dev, path);
            } else if (!entry.isEmpty()) {
                std::ignore = ::rmdir(platform::fileSystemRepresentation(path).constData());
            }
        }
        // An item whose move back would copy across devices, or whose name is taken there, is placed below.
        if (!folder.path.isEmpty() && folder.device == *originDevice) {
            const QString key = name.toCaseFolded();
            if (!folder.names.contains(key)) {
                folder.names.insert(key);
                m.temporaryPath = folder.path + QLatin1Char('/') + name;
                m.shared = true;
                m.device = folder.device;
                return true;
            }
        }
    }
    // A holding folder of the item's own, as alone; the check of the vault copy waits for the restore.
    const QString temporaryPath = op->makeHoldingFolder(report);
    if (temporaryPath.isEmpty()) {
        settle(m, NVHideOperationResultStateFailed);
        return false;
    }
    const QString holdingRoot = NVString::deletingLastPathComponent(temporaryPath);
    struct stat holding
    {
    };
    if (::stat(platform::fileSystemRepresentation(holdingRoot).constData(), &holding) != 0 || !originDevice
        || *originDevice != holding.st_dev) {
        // The move back would copy across devices, which is work of its own: the item goes alone.
        op->cleanTemporaryLocation(temporaryPath);
        m.outcome.next = Outcome::Next::RunAlone;
        m.finished = true;
        return false;
    }
    m.temporaryPath = temporaryPath;
    m.device = holding.st_dev;
    std::lock_guard lock(places.mutex);
    places.addTarget(m.device, holdingRoot);
    return true;
}

void NVUnhideBatch::dropPlace(Member &m)
{
    if (!m.shared)
        m.operation->cleanTemporaryLocation(m.temporaryPath);
}

bool NVUnhideBatch::leaveSharedFolder(Member &m)
{
    NVHideOperation *const op = m.operation.get();
    const auto report = [&m](std::function<void()> call) { m.outcome.reports << std::move(call); };
    const QString own = op->makeHoldingFolder(report);
    if (own.isEmpty()) {
        settle(m, NVHideOperationResultStateFailed);
        return false;
    }
    platform::Error error;
    if (!NVHideOperation::moveNoReplace(m.temporaryPath, own, &error)) {
        DDLogError(
            "Hide Operation: Error! Cant move %@ to a holding folder of its own %@", m.item->description(), error);
        report([op, handler = op->errorsHandler(), error] {
            if (handler)
                handler->hideOperationDidFailAccessingTempFolder(op, QString(), error);
        });
        op->cleanTemporaryLocation(own);
        settle(m, NVHideOperationResultStateFailed);
        return false;
    }
    m.temporaryPath = own;
    m.shared = false;
    return true;
}

void NVUnhideBatch::restore(Member &m)
{
    NVHideOperation *const op = m.operation.get();
    const auto report = [&m](std::function<void()> call) { m.outcome.reports << std::move(call); };
    if (!op->vaultCopyLiesInBundle(report)) {
        dropPlace(m);
        return settle(m, NVHideOperationResultStateFailed);
    }
    const NVHideOperationResultState state
        = op->restoreItem(m.temporaryPath, NVResourceCryptor::Durability::ByCaller, nullptr, report, m.shared);
    if (state != NVHideOperationResultStateDone) {
        dropPlace(m);
        settle(m, state);
    }
}

void NVUnhideBatch::readFileRecords(const std::deque<Member> &members)
{
    // The first restores then find their records read; one read answers a whole batch.
    for (const Member &m : members) {
        const auto item = m.operation->item();
        std::shared_ptr<NVRecordsReadAhead> readAhead;
        {
            std::lock_guard lock(m.operation->m_mutex);
            readAhead = m.operation->m_recordsReadAhead;
        }
        if (item && readAhead)
            readAhead->prepare(*item);
    }
}

void NVUnhideBatch::readRecords(const std::vector<const Member *> &restored)
{
    // An item loaded from the index reads its own record at its first write: one read for each vault's items
    // here, while the files go back, instead of one by one behind the index's writes when the marks are staged.
    std::map<NVVault *, std::pair<std::shared_ptr<NVVault>, QVariantList>> byVault;
    for (const Member *m : restored) {
        const platform::ObjectID id = m->item->managedObjectID();
        if (id.isNull())
            continue;
        auto &[vault, ids] = byVault[m->vault.get()];
        vault = m->vault;
        ids << QVariant::fromValue(id);
    }
    for (const auto &[key, entry] : byVault) {
        const auto ctx = entry.first->context();
        if (!ctx)
            continue;
        platform::FetchRequest request(NVItemManagedObject::entityName());
        request.setPredicate(platform::Predicate::withFormat(QStringLiteral("SELF IN %@"), { QVariant(entry.second) }));
        platform::Error error;
        if (!ctx->executeFetchRequest(request, &error))
            DDLogError("Hide Operation: Error reading the records of %lu items %@",
                static_cast<unsigned long>(entry.second.size()), error);
    }
    for (const Member *m : restored)
        (void)m->item->managedObject();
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
    settle(m, NVHideOperationResultStateFailed);
}

void NVUnhideBatch::run(std::deque<Member> &members, Places &places)
{
    // The per-item steps that wait for the file system or the index (files written, marks staged, records cleared)
    // run a few at once; each member is touched by one job at a time.
    const platform::ConcurrentQueue workers(QStringLiteral("NVUnhideBatch"), kWorkers);
    const auto eachUnfinished = [&](const std::function<void(Member &)> &step) {
        for (Member &m : members) {
            if (!m.finished)
                workers.async([&step, &m] { step(m); });
        }
        workers.waitUntilIdle();
    };

    // ---- each item restored into its holding folder ----
    // Two threads find the items' places (a holding folder of an item's own is a mkdir in the one temporary root,
    // which waits for that folder's lock) and hand each item to the workers as soon as its place is there. One
    // thread reads the records: first the files' (the restores need them), then the items' own (the marks need
    // them).
    const platform::ConcurrentQueue reader(QStringLiteral("NVUnhideBatch.records"), 1);
    reader.async([&members] { readFileRecords(members); });
    const platform::ConcurrentQueue placers(QStringLiteral("NVUnhideBatch.places"), kPlacers);
    for (int first = 0; first < kPlacers; ++first) {
        placers.async([this, first, &members, &places, &workers] {
            for (size_t k = size_t(first); k < members.size(); k += size_t(kPlacers)) {
                Member &m = members[k];
                if (place(m, places))
                    workers.async([this, &m] { restore(m); });
            }
        });
    }
    // The lists learn of the run meanwhile: four posts to the main thread for each item, which would otherwise
    // hold up the first read and the first restore.
    markExecuting(members);
    placers.waitUntilIdle();
    workers.waitUntilIdle();
    // (The members' items and vaults stay as placed; the reader reads nothing else of them.)
    std::vector<const Member *> restored;
    for (const Member &m : members) {
        if (!m.finished)
            restored.push_back(&m);
    }
    reader.async([restored] { readRecords(restored); });

    // ---- one flush of each file system for every restore on it ----
    for (auto it = places.targets.cbegin(); it != places.targets.cend(); ++it) {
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
            dropPlace(m);
            settle(m, NVHideOperationResultStateFailed);
        }
    }

    // ---- each item back at its origin (one that cannot go there at once asks on its own thread, from a holding
    // folder of its own); the marks wait for the renames, so that no file's return waits for a record. The renames
    // run in turn: each one from a holding folder to another folder takes the file system's rename lock, and more
    // threads only spin on it (100 renames took 2–3 ms on eight workers, 1 ms on one) ----
    const auto moveBack = [this](Member &m) {
        const QString origin = m.item->originPath();
        platform::Error moveError;
        if (!NVHideOperation::isPlacePath(origin)
            || !NVHideOperation::moveNoReplace(m.temporaryPath, origin, &moveError)) {
            if (m.shared && !leaveSharedFolder(m))
                return;
            m.outcome.next = Outcome::Next::MoveBack;
            m.outcome.temporaryPath = m.temporaryPath;
            m.finished = true;
            return;
        }
        m.vacated = true;
    };
    for (Member &m : members) {
        if (!m.finished)
            moveBack(m);
    }
    // ---- each origin's folder flushed once, so that no mark says an item is back that a power cut could take
    // from its origin; an item whose folder cannot be flushed stays hidden with its vault copy ----
    std::map<QString, std::vector<Member *>> byOriginFolder;
    for (Member &m : members) {
        if (!m.finished)
            byOriginFolder[NVString::deletingLastPathComponent(m.item->originPath())].push_back(&m);
    }
    for (const auto &[folder, folderMembers] : byOriginFolder) {
        const int err = NVHideOperation::syncOriginFolder(folder);
        if (err == 0)
            continue;
        const platform::Error error = platform::Error::fromErrno(err, folder, true);
        for (Member *m : folderMembers)
            failUnrecorded(*m, error);
    }
    // ---- each mark pushed to its vault's context ----
    reader.waitUntilIdle();
    eachUnfinished([this](Member &m) {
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
        settle(m, NVHideOperationResultStateDone);
    });
}
