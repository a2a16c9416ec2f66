// A vault's reads of its index: the load of its groups and items, and its file records.
#include "NVVault.h"

#include "NVFileMetaData.h"
#include "NVVaultDelegate.h"
#include "NVVaultDoctor.h"
#include "NVVaultShared.h"
#include "foundation/logging/DDLog.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/Predicate.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVCategoryManagedObject.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVHideOperationState.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemManagedObject.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace nvvaultparts;

namespace {

std::atomic<int> g_loadRuns { 0 }; // 0: the machine's choice
std::atomic<quint64> g_rowsPerRun { 0 };

} // namespace

void NVVault::setLoadRunsForTesting(int runs, quint64 rowsPerRun)
{
    g_loadRuns = runs;
    g_rowsPerRun = rowsPerRun;
}

bool NVVault::loadWithDelegate(const std::shared_ptr<NVVaultDelegate> &delegate)
{
    if (loaded())
        return true;
    const auto ctx = context();
    if (!ctx) {
        DDLogError("Vault Error: cant load vault %@ without context", description());
        return false;
    }
    setDelegate(delegate);
    const auto self = sharedSelf();
    const auto cryptor = valueCryptor();
    const QString prefix = volumePath();

    // The records are read in pages, each by one statement that also reads the main file record's resource key
    // and attributes (prepared once, bound again for every page), and kept in no context. A page's values are
    // read by position and let go once its items are made, so the load holds little beyond the items. Group
    // memberships come from the items' own group references, so no group reads its members again.
    constexpr int kPage = 500;
    // A page's items are made (their values decrypted, their archives packed) on the worker pool while the next
    // page is read; they are taken in page order afterwards, so the result is the one a single thread gives. The
    // jobs never hop to the main thread, so the calling thread may wait for them plainly.
    // A page's encrypted values are views of one buffer of its own (no allocation per value); the buffers and the
    // rows' lists of built pages are used again for the pages read after them, so the load keeps reusing the same
    // few and the reading thread writes into memory it has used already.
    struct PageOfItems
    {
        platform::ObjectRows rows; // NVItem::storedValueNames() of each record
        QByteArray bytes; // what the binary values of `rows` point into
        // What the listing below needs of each record once its item is made: its stored group.
        std::vector<platform::ObjectID> groups;
        std::vector<std::shared_ptr<NVItem>> items;
    };
    struct Builds
    {
        std::mutex mutex;
        std::condition_variable done;
        int running = 0;
        std::vector<QByteArray> spareBuffers;
        std::vector<platform::ObjectRows> spareRows; // emptied, their capacity kept
    };
    const auto builds = std::make_shared<Builds>();
    const int maxRunning = std::max(1, QThread::idealThreadCount() - 1);
    // Made by the page's worker, an item is no one else's yet: it gets its place in the vault there too.
    const auto dummyOperation = NVHideOperationState::dummyOperation();
    const auto buildPage = [ctx, self, prefix, cryptor, dummyOperation](PageOfItems &page) {
        const qsizetype count = page.rows.size();
        page.items.reserve(size_t(count));
        page.groups.reserve(size_t(count));
        NVItem::StoredValues values;
        for (qsizetype row = 0; row < count; ++row) {
            NVItem::takeStoredValues(page.rows, row, values);
            const platform::ObjectID &id = page.rows.objectIDs.at(row);
            auto item = NVItem::itemWithStoredValues(id, values, ctx, self, prefix, cryptor);
            if (item)
                item->setHideOperation(dummyOperation);
            page.items.push_back(std::move(item));
            page.groups.push_back(std::move(values.category)); // each row sets its own
        }
        // The page's values are let go as soon as its items are made; its lists keep their room for a later page.
        page.rows.objectIDs.clear();
        page.rows.values.clear();
    };
    // A large index is read in a few runs of its row numbers at once, each on a connection of its own (see
    // EncryptedStore::RowReader): the calling thread reads the first run, a thread of its own each other one. The
    // pages are taken in run order afterwards, so the items come in the order one read gives. A run whose
    // connection fails (or a context with unsaved changes, which opens none) reads through the context instead.
    struct Run
    {
        platform::ObjectID after; // the run starts after this record (null: at the table's start)
        platform::ObjectID upTo; // and ends with it (null: at the table's end)
        std::unique_ptr<EncryptedStore::RowReader> reader;
        std::vector<std::shared_ptr<PageOfItems>> pages;
        bool fetched = true;
    };
    const QString entityName = NVItemManagedObject::entityName();
    std::vector<Run> runs(1);
    runs[0].reader = ctx->openRowReader();
    // Fewer rows are read faster than a thread starts. A third of the processors read, the others make the items.
    const quint64 rowsPerRun = g_rowsPerRun > 0 ? g_rowsPerRun.load() : quint64(8 * kPage);
    const int wantedRuns = g_loadRuns > 0 ? g_loadRuns.load() : std::clamp((QThread::idealThreadCount() + 1) / 3, 1, 4);
    if (runs[0].reader && wantedRuns > 1) {
        if (const auto range = runs[0].reader->rowRange(entityName)) {
            const quint64 first = range->first.referenceObject();
            const quint64 span = range->second.referenceObject() - first + 1;
            const auto count = int(std::min<quint64>(quint64(wantedRuns), span / rowsPerRun));
            for (int i = 1; i < count; ++i) {
                Run run;
                run.reader = ctx->openRowReader();
                if (!run.reader)
                    break;
                run.after = run.reader->objectID(entityName, first + span * quint64(i) / quint64(count) - 1);
                runs.back().upTo = run.after;
                runs.push_back(std::move(run));
            }
        }
    }
    const auto readPage = [&ctx, &entityName](Run &run, const platform::ObjectID &after, PageOfItems &page,
                              platform::ObjectRows *spare) {
        platform::FetchRequest request(entityName);
        request.setFetchLimit(kPage);
        request.setPropertiesToFetch(NVItem::storedValueNames());
        if (!after.isNull() && !run.upTo.isNull())
            request.setPredicate(platform::Predicate::withFormat(QStringLiteral("SELF > %@ AND SELF <= %@"),
                { QVariant::fromValue(after), QVariant::fromValue(run.upTo) }));
        else if (!after.isNull())
            request.setPredicate(
                platform::Predicate::withFormat(QStringLiteral("SELF > %@"), { QVariant::fromValue(after) }));
        else if (!run.upTo.isNull())
            request.setPredicate(
                platform::Predicate::withFormat(QStringLiteral("SELF <= %@"), { QVariant::fromValue(run.upTo) }));
        platform::Error error;
        if (run.reader) {
            if (auto rows = run.reader->fetchRowValues(request, &error, &page.bytes, spare)) {
                page.rows = std::move(*rows);
                return true;
            }
            DDLogWarn(
                "Warning: a reading connection of the vault failed (%@); reading on through the vault's own", error);
            run.reader.reset();
        }
        bool fetched = false;
        ctx->performBlockAndWait([&] {
            if (auto rows = ctx->fetchRowValues(request, &error, &page.bytes, spare)) {
                page.rows = std::move(*rows);
                fetched = true;
            }
        });
        return fetched;
    };
    const auto readRun = [&](Run &run) {
        qsizetype pageBytes = 0; // the most a page's buffer held so far
        for (platform::ObjectID after = run.after;;) {
            auto page = std::make_shared<PageOfItems>();
            std::optional<platform::ObjectRows> spare;
            {
                std::lock_guard lock(builds->mutex);
                if (!builds->spareBuffers.empty()) {
                    page->bytes = std::move(builds->spareBuffers.back());
                    builds->spareBuffers.pop_back();
                }
                if (!builds->spareRows.empty()) {
                    spare = std::move(builds->spareRows.back());
                    builds->spareRows.pop_back();
                }
            }
            // A new buffer starts at the size pages have needed, rather than growing (and being copied) page by page.
            if (page->bytes.capacity() < pageBytes)
                page->bytes.reserve(pageBytes + pageBytes / 4);
            if (!readPage(run, after, *page, spare ? &*spare : nullptr)) {
                run.fetched = false;
                break;
            }
            if (page->rows.size() == 0)
                break;
            pageBytes = std::max(pageBytes, page->bytes.size());
            after = page->rows.objectIDs.last();
            const bool lastPage = page->rows.size() < kPage;
            run.pages.push_back(page);
            {
                std::unique_lock lock(builds->mutex);
                builds->done.wait(lock, [&] { return builds->running < maxRunning; });
                ++builds->running;
            }
            // Once its items are made (its values let go by buildPage), a page's buffer and lists serve a later page.
            const auto finished = [builds, page] {
                std::lock_guard lock(builds->mutex);
                builds->spareBuffers.push_back(std::move(page->bytes));
                page->bytes = QByteArray();
                builds->spareRows.push_back(std::move(page->rows));
                page->rows = platform::ObjectRows();
                --builds->running;
                builds->done.notify_all();
            };
            if (!platform::WorkerPool::run([page, buildPage, finished] {
                    const platform::MainThreadMayWaitScope mayWait;
                    buildPage(*page);
                    finished();
                })) {
                buildPage(*page); // the pool has shut down: made here
                finished();
            }
            if (lastPage)
                break;
        }
        run.reader.reset(); // its connection is closed as soon as its run is read
    };
    {
        std::vector<std::thread> readers;
        for (size_t i = 1; i < runs.size(); ++i)
            readers.emplace_back([&readRun, &run = runs[i]] { readRun(run); });
        readRun(runs[0]);
        for (std::thread &reader : readers)
            reader.join();
    }
    {
        std::unique_lock lock(builds->mutex);
        builds->done.wait(lock, [&] { return builds->running == 0; });
    }
    std::vector<std::shared_ptr<PageOfItems>> pages;
    bool itemsFetched = true;
    for (Run &run : runs) {
        itemsFetched = itemsFetched && run.fetched;
        for (auto &page : run.pages)
            pages.push_back(std::move(page));
    }
    runs.clear();
    // Each grouped item goes straight into its group's list, in load order, with its place among all grouped items
    // (needed only when its group turns out to be missing): no lookup of items by ID.
    struct Members
    {
        QList<std::shared_ptr<NVItem>> items;
        QList<qsizetype> places;
    };
    qsizetype loadedCount = 0;
    for (const auto &page : pages)
        loadedCount += qsizetype(page->items.size());
    QList<std::shared_ptr<NVItem>> loadedItems;
    loadedItems.reserve(loadedCount);
    QHash<platform::ObjectID, Members> members;
    qsizetype groupedCount = 0;
    for (const auto &page : pages) {
        for (size_t i = 0; i < page->items.size(); ++i) {
            auto &item = page->items[i];
            if (!item)
                continue;
            if (auto &group = page->groups[i]; !group.isNull()) {
                Members &of = members[std::move(group)];
                of.items << std::move(item);
                of.places << groupedCount++;
                continue;
            }
            loadedItems << std::move(item); // made with this vault as its parent and its hide operation set
        }
        page->items.clear();
        page->groups.clear();
    }
    pages.clear();
    if (!itemsFetched)
        DDLogWarn("Warning: load items from db failed.");
    std::optional<QList<platform::ObjectSnapshot>> groupRecords;
    ctx->performBlockAndWait([&] {
        platform::Error error;
        groupRecords = ctx->fetchSnapshots(platform::FetchRequest(NVCategoryManagedObject::entityName()), &error);
    });
    if (!groupRecords)
        DDLogWarn("Warning: load categories from db failed.");
    for (const platform::ObjectSnapshot &record : groupRecords.value_or(QList<platform::ObjectSnapshot>())) {
        Members of;
        if (const auto found = members.find(record.objectID); found != members.end()) {
            of = std::move(*found);
            members.erase(found);
        }
        auto group = NVCategory::categoryWithLoadedItems(record.objectID, record.values, of.items, self, ctx, cryptor);
        if (!group) {
            if (!of.items.isEmpty())
                members.insert(record.objectID, std::move(of));
            continue;
        }
        addCategoryToStorage(group);
        loadedItems << of.items;
    }
    // An item whose stored group is not there (a damaged reference, a group that could not be read) is still
    // the user's item: it is listed without a group rather than lost, in load order.
    if (!members.isEmpty()) {
        std::vector<std::pair<qsizetype, std::shared_ptr<NVItem>>> missing;
        for (Members &of : members) {
            for (qsizetype i = 0; i < of.items.size(); ++i)
                missing.emplace_back(of.places.at(i), std::move(of.items[i]));
        }
        members.clear();
        std::sort(missing.begin(), missing.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &[place, item] : missing) {
            DDLogError("Vault Error: the group of %@ is missing; it is listed without one", item->description());
            item->setParentVault(self);
            item->setHideOperation(dummyOperation);
            loadedItems << std::move(item);
        }
    }
    // Listing registers the vault and counts the visible items: ungrouped items first, then each group's, in one
    // list change. The loaded items are distinct records, none listed yet, so they are listed without looking for
    // duplicates.
    if (!loadedItems.isEmpty() && !onMainThread([&] { m_listed.addLoaded(loadedItems); }))
        m_listed.addLoaded(loadedItems);
    // The path index is first needed by a hide or a move, which waits for it: filed on a worker.
    m_origins.insertOnWorker(loadedItems);
    auto doctor = std::make_shared<NVVaultDoctor>(self);
    std::lock_guard lock(m_mutex);
    m_doctor = std::move(doctor); // a vault loaded again gets a new doctor
    m_healthChecked = false;
    m_loaded = true;
    return true;
}

bool NVVault::addFileRecordWithHiddenSubpath(const QString &subpath, const NVFileMetaData &metadata)
{
    return addFileRecordWithHiddenSubpath(subpath, metadata, nullptr);
}

bool NVVault::addFileRecordWithHiddenSubpath(
    const QString &subpath, const NVFileMetaData &metadata, platform::Error *error)
{
    const auto ctx = context();
    if (!ctx) {
        if (error)
            *error = platform::Error::make(512, QStringLiteral("The vault is not open."));
        return false;
    }
    const auto cryptor = valueCryptor();
    // Without a cryptor (the key record made while opening) the encrypted parts stay empty; with one, a part
    // that fails to encrypt fails the whole record rather than being stored empty.
    bool sealed = true;
    const auto encrypt = [&](const std::optional<QByteArray> &value) {
        sealed = sealed && value.has_value();
        return value.value_or(QByteArray());
    };
    QByteArray attributes, finderInfo, security;
    if (cryptor) {
        attributes = encrypt(cryptor->encryptObject(metadata.attributes()));
        if (!metadata.finderInfo().isNull())
            finderInfo = encrypt(cryptor->encryptObject(metadata.finderInfo()));
        if (!metadata.extendedSecurityOptions().isNull())
            security = encrypt(cryptor->encryptData(metadata.extendedSecurityOptions()));
    }
    if (!sealed) {
        const platform::Error failure
            = platform::Error::make(512, QStringLiteral("The record could not be encrypted."));
        DDLogError("Error saving file record %@ from vault %@", subpath, failure);
        if (error)
            *error = failure;
        return false;
    }
    bool saved = false;
    ctx->performBlockAndWait([&] {
        NVFileRecord::insertNewFileRecordWithHiddenSubPath(
            subpath, attributes, finderInfo, metadata.resourceFork(), security, *ctx);
        platform::Error saveError;
        saved = ctx->save(&saveError);
        if (!saved) {
            DDLogError("Error saving file record %@ from vault %@", subpath, saveError);
            if (error)
                *error = saveError;
        }
    });
    return saved;
}

std::shared_ptr<NVFileRecord> NVVault::fileRecordWithHiddenSubpath(const QString &subpath) const
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    std::shared_ptr<NVFileRecord> found;
    ctx->performBlockAndWait([&] {
        platform::FetchRequest request(NVFileRecord::entityName());
        request.setPredicate(platform::Predicate::withFormat(QStringLiteral("(hiddenSubPath == %@)"), { subpath }));
        const auto records = ctx->executeFetchRequest(request);
        if (records && !records->isEmpty())
            found = std::dynamic_pointer_cast<NVFileRecord>(records->first());
    });
    return found;
}
