#include "NVVault.h"

#include "NVErrorPresenter.h"
#include "NVFileMetaData.h"
#include "NVVaultConstants.h"
#include "NVVaultDelegate.h"
#include "NVVaultDoctor.h"
#include "NVVaultModel.h"
#include "NVVaultReflectorDelegate.h"
#include "foundation/ChangeNotices.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/ContainedPath.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/Format.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/system/AppFolders.h"
#include "platform/system/Trash.h"
#include "platform/system/VolumeService.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVCategoryManagedObject.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVHideOperationState.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemManagedObject.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// "one" holds a password message of a 32-byte key, about a hundred bytes; anything much larger is not one.
constexpr qint64 kWrappedKeyFileLimit = 4096;

std::mutex defaultVaultMutex;
std::shared_ptr<NVVault> primaryVault;
std::atomic<const platform::VolumeService *> volumeServiceOverride { nullptr };

QString keyRecordSubpath()
{
    return QString::fromLatin1(kNVVaultIndexFileName);
}

QString joined(const QString &folder, const char *name)
{
    return folder + QLatin1Char('/') + QString::fromLatin1(name);
}

// Whether anything, even a dangling symbolic link, is at `path`.
bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A folder that holds any part of a vault (its key, its index or the index's companions, its data folder,
// its notes, its temporary root) is a vault that creation must not replace, even when parts are missing.
// A part that cannot be looked for counts as present.
bool holdsVaultPart(const QString &path)
{
    static const char *const parts[] = { kNVVaultKeyFileName, kNVVaultIndexFileName, "tabula-journal", "tabula-wal",
        "tabula-shm", kNVNotesDatabaseFileName, kNVVaultDataFolderName, kNVVaultTemporaryFolderName };
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    for (const char *part : parts) {
        if (::lstat((native + '/' + part).constData(), &st) == 0 || errno != ENOENT)
            return true;
    }
    return false;
}

void removeIndexFiles(const QString &indexPath)
{
    QFile::remove(indexPath);
    QFile::remove(indexPath + QStringLiteral("-journal"));
}

// Runs `job` on the main thread; list changes that windows observe happen there.
template <typename Job> bool onMainThread(Job job)
{
    if (platform::isMainThread())
        return false;
    (void)platform::runOnMainQueueSync(job);
    return true;
}

} // namespace

NVVault::NVVault(Private, const QUrl &url)
    : m_listed(*this, *this, SELECTOR_KEY(NVVault, items), SELECTOR_KEY(NVVault, unhiddenItemsCount))
{
    const QString path = QDir::cleanPath(url.toLocalFile());
    m_vaultPath = path;
    m_vaultDataURL = QUrl::fromLocalFile(joined(path, kNVVaultDataFolderName));
    m_vaultIndexURL = QUrl::fromLocalFile(joined(path, kNVVaultIndexFileName));
    const platform::VolumeService *override = volumeServiceOverride.load();
    const platform::VolumeService &volumes = override ? *override : platform::VolumeService::sharedInstance();
    const platform::Volume volume = volumes.volumeForPath(path);
    if (volume.isValid() && volumes.isOtherVolume(volume))
        m_volumePath = volume.mountPoint;
}

NVVault::~NVVault() = default;

std::shared_ptr<NVVault> NVVault::sharedSelf()
{
    return std::static_pointer_cast<NVVault>(shared_from_this());
}

// ---- class operations ----

std::shared_ptr<NVVault> NVVault::createDefaultVaultAtURL(
    const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    if (!defaultVault()) {
        auto made = createVaultAtURL(url, password, delegate, true);
        std::lock_guard lock(defaultVaultMutex);
        if (!primaryVault)
            primaryVault = made;
    }
    return defaultVault();
}

std::shared_ptr<NVVault> NVVault::initDefaultVaultWithURL(const QUrl &url)
{
    if (defaultVault())
        return nullptr;
    auto vault = vaultAtURL(url);
    std::lock_guard lock(defaultVaultMutex);
    if (primaryVault)
        return nullptr;
    primaryVault = vault;
    return vault;
}

std::shared_ptr<NVVault> NVVault::defaultVault()
{
    std::lock_guard lock(defaultVaultMutex);
    return primaryVault;
}

std::shared_ptr<NVVault> NVVault::createVaultAtURL(
    const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    return createVaultAtURL(url, password, delegate, false);
}

std::shared_ptr<NVVault> NVVault::createVaultAtURL(
    const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate, bool overwrite)
{
    QString path = QDir::cleanPath(url.toLocalFile());
    if (overwrite) {
        if (entryExists(path)) {
            platform::Error error;
            if (holdsVaultPart(path)) {
                error = platform::Error::make(516, QStringLiteral("A vault exists at this place already."),
                    { { QString::fromLatin1(platform::Error::kFilePathKey), path } });
                DDLogError("Vault Error: cant overwrite old vault %@", error);
                return nullptr;
            }
            // What the user chose to replace stays recoverable; where no trash takes it, it stays in place.
            if (!platform::Trash::moveToTrash(path, &error)) {
                DDLogError("Vault Error: cant overwrite old vault %@", error);
                return nullptr;
            }
        }
    } else {
        for (unsigned long n = 2; QFileInfo::exists(path) && n <= 99; ++n) {
            const QFileInfo info(path);
            const QString name
                = info.completeBaseName() + platform::format("-%lu.", n) + QString::fromLatin1(kNVVaultExtension);
            path = info.path() + QLatin1Char('/') + name;
        }
        if (holdsVaultPart(path)) {
            const platform::Error error
                = platform::Error::make(516, QStringLiteral("A vault exists at this place already."),
                    { { QString::fromLatin1(platform::Error::kFilePathKey), path } });
            DDLogError("Vault: cant create vault %@", error);
            return nullptr;
        }
    }

    if (!platform::AppFolders::ensurePrivateFolder(path)) {
        const platform::Error error = platform::Error::fromErrno(errno ? errno : EACCES, path, true);
        DDLogError("Vault: cant create vault %@", error);
        NVErrorPresenter::current()->presentError(error);
        return nullptr;
    }
    const QString dataFolder = joined(path, kNVVaultDataFolderName);
    if (!platform::AppFolders::ensurePrivateFolder(dataFolder)) {
        const platform::Error error = platform::Error::fromErrno(errno ? errno : EACCES, dataFolder, true);
        DDLogError("Vault: cant create vault %@", error);
        return nullptr;
    }
    auto vault = vaultAtURL(QUrl::fromLocalFile(path));
    if (!vault || !vault->firstLoadWithPassword(password, delegate))
        return nullptr;
    return vault;
}

std::shared_ptr<NVVault> NVVault::vaultAtURL(const QUrl &url)
{
    return makeVault<NVVault>(url);
}

void NVVault::unloadDefaultVault()
{
    std::shared_ptr<NVVault> vault;
    {
        std::lock_guard lock(defaultVaultMutex);
        vault = primaryVault;
    }
    if (vault)
        vault->unload();
    std::lock_guard lock(defaultVaultMutex);
    if (primaryVault == vault)
        primaryVault.reset();
}

void NVVault::resetDefaultVaultForTesting()
{
    std::lock_guard lock(defaultVaultMutex);
    primaryVault.reset();
}

void NVVault::setVolumeService(const platform::VolumeService *service)
{
    volumeServiceOverride.store(service);
}

// ---- bundle ----

std::shared_ptr<platform::ObjectContext> NVVault::makeContext()
{
    auto context = platform::ObjectContext::create(QStringLiteral("Vault"));
    const auto model = NVVaultModel::model();
    if (model)
        context->setPersistentStoreCoordinator(platform::PersistentStoreCoordinator::create(model));
    return context;
}

bool NVVault::firstLoadWithPassword(const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    {
        std::lock_guard lock(m_mutex);
        m_fresh = true;
    }
    if (!openWithPassword(password))
        return false;
    setDelegate(delegate);
    return true;
}

bool NVVault::openWithPassword(const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    return openWithPassword(password) && loadWithDelegate(delegate);
}

platform::Error NVVault::lastOpenError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastOpenError;
}

bool NVVault::attachStore(const QString &indexPath)
{
    try {
        auto context = makeContext();
        const auto coordinator = context->persistentStoreCoordinator();
        if (!coordinator) {
            DDLogError("Vault Error: Cannot create persistent store coordinator");
            return false;
        }
        setContext(context);
        const QVariantMap options { { QString::fromLatin1(platform::kMigratePersistentStoresAutomaticallyOption),
                                        true },
            { QString::fromLatin1(platform::kInferMappingModelAutomaticallyOption), true } };
        platform::Error error;
        if (!coordinator->addPersistentStore(
                QString::fromLatin1(platform::kSQLiteStoreType), QString(), indexPath, options, &error)) {
            DDLogError("Vault Error: Error adding persistent store %@", error);
            setContext(nullptr);
            std::lock_guard lock(m_mutex);
            m_lastOpenError = error;
            return false;
        }
    } catch (const std::exception &exception) {
        DDLogError("Vault Exception: %@", QString::fromLocal8Bit(exception.what()));
        setContext(nullptr);
        return false;
    }
    return true;
}

std::optional<platform::SecureBytes> NVVault::keyFromKeyFile(const QString &password) const
{
    platform::Error error;
    const auto wrapped
        = platform::readSmallRegularFile(joined(vaultPath(), kNVVaultKeyFileName), kWrappedKeyFileLimit, &error);
    if (!wrapped) {
        DDLogError("Vault Error: cant read key file %@", error);
        return std::nullopt;
    }
    return NVKeysMaster().decryptKey(*wrapped, password);
}

bool NVVault::openWithPassword(const QString &password)
{
    {
        std::lock_guard lock(m_mutex);
        m_lastOpenError = platform::Error();
    }
    const QString indexPath = vaultIndexURL().toLocalFile();
    const QString keyFile = joined(vaultPath(), kNVVaultKeyFileName);
    // A bundle is untrusted until its key opens: an index that is not a regular file (a symbolic link, a FIFO,
    // a device) is never opened, and without an index nothing is created before the key is had.
    struct stat indexStat;
    const bool indexExisted = ::lstat(QFile::encodeName(indexPath).constData(), &indexStat) == 0;
    if (indexExisted && !S_ISREG(indexStat.st_mode)) {
        const platform::Error error = platform::Error::fromErrno(EINVAL, indexPath);
        DDLogError("Vault Error: Error adding persistent store %@", error);
        std::lock_guard lock(m_mutex);
        m_lastOpenError = error;
        return false;
    }

    const NVKeysMaster keys;
    std::shared_ptr<NVFileRecord> keyRecord;
    std::optional<platform::SecureBytes> key;
    if (indexExisted) {
        if (!attachStore(indexPath))
            return false;
        keyRecord = fileRecordWithHiddenSubpath(keyRecordSubpath());
        if (keyRecord) {
            QByteArray wrapped;
            context()->performBlockAndWait([&] { wrapped = keyRecord->resourceFork(); });
            key = keys.decryptKey(wrapped, password);
        }
    }
    if (!keyRecord) {
        if (entryExists(keyFile))
            key = keyFromKeyFile(password);
        else if (fresh())
            key = keys.generateSecurityKey();
    }

    // A key that cannot be had, or a copy of it that cannot be stored, leaves the bundle as it was: the store is
    // detached again, and an index that this attempt created is removed.
    const auto fail = [&] {
        detachStore();
        if (!indexExisted)
            removeIndexFiles(indexPath);
        return false;
    };
    if (!key)
        return fail();
    if (!indexExisted && !attachStore(indexPath))
        return fail();
    if (!keyRecord) {
        const auto wrapped = keys.encryptKey(*key, password);
        if (!wrapped || !saveCryptedKey(*wrapped, nullptr))
            return fail();
    }
    if (!entryExists(keyFile)) {
        const auto wrapped = keys.encryptKey(*key, password);
        platform::Error error = platform::Error::make(512, QStringLiteral("The key could not be wrapped."));
        if (!wrapped || !writeKeyFile(*wrapped, &error)) {
            DDLogError("Vault Error: cant save key file %@", error);
            return fail();
        }
    }

    setKey(key);
    {
        std::lock_guard lock(m_mutex);
        m_valueCryptor = NVValueCryptor::cryptorWithKey(*key, *key);
    }
    return true;
}

bool NVVault::writeKeyFile(const QByteArray &wrappedKey, platform::Error *error) const
{
    // Written beside "one" and renamed over it, so a reader sees the old or the new copy whole, and a symbolic
    // link planted at "one" is replaced, never written through.
    const QByteArray target = QFile::encodeName(joined(vaultPath(), kNVVaultKeyFileName));
    QByteArray temporary = QFile::encodeName(vaultPath()) + "/.one.XXXXXX";
    platform::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    const auto fail = [&](int err) {
        if (error)
            *error = platform::Error::fromErrno(err, QFile::decodeName(target), true);
        return false;
    };
    if (!fd)
        return fail(errno);
    qsizetype written = 0;
    while (written < wrappedKey.size()) {
        const ssize_t n = ::write(fd.get(), wrappedKey.constData() + written, size_t(wrappedKey.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::unlink(temporary.constData());
            return fail(err);
        }
        written += n;
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return fail(err);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return fail(err);
    }
    return true;
}

bool NVVault::saveCryptedKey(const QByteArray &wrappedKey, const std::shared_ptr<NVFileRecord> &record)
{
    if (!record) {
        const NVFileMetaData metadata(QVariantMap(), QByteArray(), wrappedKey, QByteArray());
        platform::Error error;
        return addFileRecordWithHiddenSubpath(keyRecordSubpath(), metadata, &error);
    }
    const auto ctx = context();
    if (!ctx)
        return false;
    bool saved = false;
    ctx->performBlockAndWait([&] {
        record->setResourceFork(wrappedKey);
        platform::Error error;
        saved = ctx->save(&error);
        if (!saved)
            DDLogError("Error updating record inside db %@", error);
    });
    return saved;
}

bool NVVault::setNewPassword(const QString &password)
{
    const auto currentKey = key();
    const auto ctx = context();
    if (!ctx || !currentKey)
        return false;
    const auto record = fileRecordWithHiddenSubpath(keyRecordSubpath());
    QByteArray previous;
    if (record)
        ctx->performBlockAndWait([&] { previous = record->resourceFork(); });
    const auto wrapped = NVKeysMaster().encryptKey(*currentKey, password);
    if (!wrapped || !saveCryptedKey(*wrapped, record))
        return false;
    platform::Error error;
    if (writeKeyFile(*wrapped, &error))
        return true;
    // Both copies stay under the old password: the key record gets its old wrap back (or goes again when
    // this change made it), so the caller can treat the change as not made.
    DDLogError("Vault Error: cant save key file %@", error);
    if (record) {
        (void)saveCryptedKey(previous, record);
    } else if (const auto made = fileRecordWithHiddenSubpath(keyRecordSubpath())) {
        ctx->performBlockAndWait([&] {
            ctx->deleteObject(made);
            platform::Error saveError;
            if (!ctx->save(&saveError))
                DDLogError("Error updating record inside db %@", saveError);
        });
    }
    return false;
}

bool NVVault::isBusy() const
{
    for (const auto &item : items()) {
        if (item->locked())
            return true;
    }
    return false;
}

void NVVault::detachStore()
{
    const auto ctx = context();
    if (ctx) {
        if (const auto coordinator = ctx->persistentStoreCoordinator()) {
            const auto stores = coordinator->persistentStores();
            if (!stores.isEmpty())
                (void)coordinator->removePersistentStore(stores.first());
        }
    }
    setContext(nullptr);
}

void NVVault::unload()
{
    if (onMainThread([this] { unload(); }))
        return;
    willChangeValueForKey(SELECTOR_KEY(NVVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.clear();
    }
    didChangeValueForKey(SELECTOR_KEY(NVVault, categories));
    setKey(std::nullopt);
    detachStore();
    // Nothing of the vault goes on in its bundle once it is closed (it may be moving, or its drive going);
    // what is left of the copies being removed goes at its next load.
    NVVaultCopyRemover::sharedInstance().stopRemovals(vaultPath());
}

bool NVVault::isDefault() const
{
    return defaultVault().get() == this;
}

QString NVVault::description() const
{
    return platform::format(
        "<Class %@ : %p [%@]> ", QStringLiteral("NVVault"), static_cast<const void *>(this), vaultIndexURL());
}

// ---- contents ----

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
    // A page's encrypted values are views of one buffer of its own (no allocation per value); the buffers of
    // built pages are used again for the pages read after them, so the load keeps reusing the same few.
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
    };
    const auto builds = std::make_shared<Builds>();
    const int maxRunning = std::max(1, QThread::idealThreadCount() - 1);
    const auto buildPage = [ctx, self, prefix, cryptor](PageOfItems &page) {
        const qsizetype count = page.rows.size();
        page.items.reserve(size_t(count));
        page.groups.reserve(size_t(count));
        NVItem::StoredValues values;
        for (qsizetype row = 0; row < count; ++row) {
            NVItem::takeStoredValues(page.rows, row, values);
            const platform::ObjectID &id = page.rows.objectIDs.at(row);
            page.items.push_back(NVItem::itemWithStoredValues(id, values, ctx, self, prefix, cryptor));
            page.groups.push_back(std::move(values.category)); // each row sets its own
        }
        // The page's values are let go as soon as its items are made.
        page.rows = platform::ObjectRows();
    };
    std::vector<std::shared_ptr<PageOfItems>> pages;
    bool itemsFetched = true;
    for (platform::ObjectID after;;) {
        auto page = std::make_shared<PageOfItems>();
        {
            std::lock_guard lock(builds->mutex);
            if (!builds->spareBuffers.empty()) {
                page->bytes = std::move(builds->spareBuffers.back());
                builds->spareBuffers.pop_back();
            }
        }
        ctx->performBlockAndWait([&] {
            platform::Error error;
            platform::FetchRequest request(NVItemManagedObject::entityName());
            request.setFetchLimit(kPage);
            request.setPropertiesToFetch(NVItem::storedValueNames());
            if (!after.isNull())
                request.setPredicate(
                    platform::Predicate::withFormat(QStringLiteral("SELF > %@"), { QVariant::fromValue(after) }));
            auto rows = ctx->fetchRowValues(request, &error, &page->bytes);
            if (!rows) {
                itemsFetched = false;
                return;
            }
            page->rows = std::move(*rows);
        });
        if (page->rows.size() == 0)
            break;
        after = page->rows.objectIDs.last();
        const bool lastPage = page->rows.size() < kPage;
        pages.push_back(page);
        {
            std::unique_lock lock(builds->mutex);
            builds->done.wait(lock, [&] { return builds->running < maxRunning; });
            ++builds->running;
        }
        // Once its items are made (its values let go by buildPage), a page's buffer serves a later page.
        const auto finished = [builds, page] {
            std::lock_guard lock(builds->mutex);
            builds->spareBuffers.push_back(std::move(page->bytes));
            page->bytes = QByteArray();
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
    {
        std::unique_lock lock(builds->mutex);
        builds->done.wait(lock, [&] { return builds->running == 0; });
    }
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
    const auto dummyOperation = NVHideOperationState::dummyOperation();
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
            item->setParentVault(self);
            item->setHideOperation(dummyOperation);
            loadedItems << std::move(item);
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
    m_origins.insert(loadedItems);
    auto doctor = std::make_shared<NVVaultDoctor>(self);
    std::lock_guard lock(m_mutex);
    m_doctor = std::move(doctor); // a vault loaded again gets a new doctor
    m_healthChecked = false;
    m_loaded = true;
    return true;
}

void NVVault::addItemsToStorage(const QList<std::shared_ptr<NVItem>> &items)
{
    if (items.isEmpty() || onMainThread([&] { addItemsToStorage(items); }))
        return;
    m_origins.insert(m_listed.add(items));
}

void NVVault::removeItemsFromStorage(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    if (toRemove.isEmpty() || onMainThread([&] { removeItemsFromStorage(toRemove); }))
        return;
    m_origins.remove(m_listed.remove(toRemove));
}

void NVVault::addCategoryToStorage(const std::shared_ptr<NVCategory> &category)
{
    if (!category || onMainThread([&] { addCategoryToStorage(category); }))
        return;
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        index = static_cast<int>(m_categories.size());
    }
    willChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.append(category);
    }
    didChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
}

void NVVault::removeCategoryFromStorage(const std::shared_ptr<NVCategory> &category)
{
    if (!category || onMainThread([&] { removeCategoryFromStorage(category); }))
        return;
    int index = -1;
    {
        std::lock_guard lock(m_mutex);
        index = static_cast<int>(m_categories.indexOf(category));
    }
    if (index < 0)
        return;
    willChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.removeAt(index);
    }
    didChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
}

namespace {

NVVaultPathConflict conflictBetween(const QString &path, const QString &origin)
{
    if (origin.isEmpty())
        return NVVaultPathConflictFree;
    if (origin == path)
        return NVVaultPathConflictEqual;
    if (NVString::isSubpathOf(origin, path))
        return NVVaultPathConflictContainsItem;
    if (NVString::isSubpathOf(path, origin))
        return NVVaultPathConflictInsideItem;
    return NVVaultPathConflictFree;
}

} // namespace

NVVaultPathConflict NVVault::conflictInListOrder(const QString &path, const NVItem *except) const
{
    const QList<std::shared_ptr<NVItem>> listed = items();
    for (const auto &other : listed) {
        if (other.get() == except)
            continue;
        const NVVaultPathConflict conflict = conflictBetween(path, QDir::cleanPath(other->originPath()));
        if (conflict != NVVaultPathConflictFree)
            return conflict;
    }
    return NVVaultPathConflictFree;
}

namespace {

// The conflict of a path with the items of the one kind that matched; free when none did.
NVVaultPathConflict onlyConflict(const NVOriginIndex::Matches &matches)
{
    if (matches.equal)
        return NVVaultPathConflictEqual;
    if (matches.containsItem)
        return NVVaultPathConflictContainsItem;
    if (matches.insideItem)
        return NVVaultPathConflictInsideItem;
    return NVVaultPathConflictFree;
}

// The index answers for cleaned absolute paths below the root; the rest (the root lies above every origin, an empty
// or relative path is compared as text) take the pass over the items.
bool indexAnswers(const QString &path)
{
    return path.size() > 1 && path.startsWith(QLatin1Char('/'));
}

} // namespace

NVVaultPathConflict NVVault::validateFilePath(const QString &path) const
{
    const QString cleaned = QDir::cleanPath(path);
    if (!indexAnswers(cleaned))
        return conflictInListOrder(cleaned, nullptr);
    // Items of one kind answer alike whichever comes first; only two kinds need the list order.
    const NVOriginIndex::Matches matches = m_origins.matches(cleaned, nullptr);
    return matches.kinds() > 1 ? conflictInListOrder(cleaned, nullptr) : onlyConflict(matches);
}

NVVaultPathConflict NVVault::validateUnhiddenItem(const std::shared_ptr<NVItem> &item) const
{
    if (!item)
        return NVVaultPathConflictFree;
    const QString origin = QDir::cleanPath(item->originPath());
    if (!item->originPath().isEmpty() && NVString::isSubpathOf(vaultPath(), origin))
        return NVVaultPathConflictContainsVault;
    if (!indexAnswers(origin))
        return conflictInListOrder(origin, item.get());
    const NVOriginIndex::Matches matches = m_origins.matches(origin, item.get());
    return matches.kinds() > 1 ? conflictInListOrder(origin, item.get()) : onlyConflict(matches);
}

void NVVault::itemOriginDidChange(const NVItem &item)
{
    m_origins.update(item);
}

std::shared_ptr<NVItem> NVVault::itemWithObjectID(const QUrl &uri) const
{
    for (const auto &item : items()) {
        const platform::ObjectID id = item->managedObjectID();
        if (!id.isNull() && id.URIRepresentation() == uri)
            return item;
    }
    return nullptr;
}

void NVVault::adoptItem(const std::shared_ptr<NVItem> &item)
{
    item->setHideOperation(NVHideOperationState::dummyOperation());
}

std::shared_ptr<NVItem> NVVault::addItemWithOriginURL(
    const QUrl &url, const std::shared_ptr<NVCategory> &category, quint64 size, bool isFolder)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    auto item = NVItem::itemWithOriginPath(
        QDir::cleanPath(url.toLocalFile()), size, isFolder, ctx, sharedSelf(), volumePath(), valueCryptor());
    adoptItem(item);
    if (category && categories().contains(category))
        category->addItem(item);
    addItemsToStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidAddItem(this, item);
    return item;
}

std::shared_ptr<NVItem> NVVault::addBrokenHiddenItemWithTitle(const QString &title, bool isFolder)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    auto item = NVItem::itemWithOriginPath(title, 0, isFolder, ctx, sharedSelf(), volumePath(), valueCryptor());
    item->setIsHidden(true);
    adoptItem(item);
    addItemsToStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidAddItem(this, item);
    item->setupAndSaveToParentContext(true);
    return item;
}

void NVVault::removeItem(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    if (const auto group = item->category())
        group->removeItem(item);
    item->removeFromContext();
    save();
    removeItemsFromStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidRemovedItem(this, item);
}

void NVVault::removeItemSilent(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    if (const auto group = item->category())
        group->removeItem(item);
    item->removeFromContext();
    removeItemsFromStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidRemovedItem(this, item);
}

void NVVault::removeItemsInArraySilent(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    QList<std::pair<std::shared_ptr<NVCategory>, QList<std::shared_ptr<NVItem>>>> byGroup;
    for (const auto &item : toRemove) {
        if (!item)
            continue;
        const auto group = item->category();
        if (!group)
            continue;
        auto it = std::find_if(byGroup.begin(), byGroup.end(), [&](const auto &entry) { return entry.first == group; });
        if (it == byGroup.end())
            byGroup.append({ group, { item } });
        else
            it->second << item;
    }
    for (const auto &[group, members] : std::as_const(byGroup))
        group->removeItems(members);
    removeItemsFromStorage(toRemove);
    for (const auto &item : toRemove) {
        if (item)
            item->removeFromContext();
    }
    if (const auto owner = delegate())
        owner->vaultDidRemovedItemsInArray(this, toRemove);
}

void NVVault::removeItemsInArray(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    for (const auto &item : toRemove)
        removeItem(item);
}

QUrl NVVault::hiddenResourceURLForItem(const std::shared_ptr<NVItem> &item) const
{
    const QString key = item ? item->vaultResourceKey() : QString();
    if (key.isEmpty())
        return QUrl();
    // The key is stored in plain text, so nothing vouches for it: one that leaves the data folder marks a
    // damaged record, which is never followed.
    const auto path = platform::containedPath(vaultDataURL().toLocalFile(), key);
    if (!path) {
        DDLogError("Vault Error: damaged hidden subpath %@ of %@", key, item->description());
        return QUrl();
    }
    if (!containedDataPath(
            platform::fileSystemRepresentation(vaultDataURL().toLocalFile()), platform::wtf8FromString(key))) {
        DDLogError("Vault Error: the vault copy %@ of %@ lies outside the bundle", key, item->description());
        return QUrl();
    }
    return QUrl::fromLocalFile(*path);
}

bool NVVault::isContainedDataFolder(const QByteArray &data)
{
    if (data.isEmpty() || !data.startsWith('/'))
        return false;
    QByteArray folder = data;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    const qsizetype slash = folder.lastIndexOf('/');
    const QByteArray bundle = slash > 0 ? folder.left(slash) : QByteArray("/");
    struct stat bundleStat
    {
    };
    return ::lstat(bundle.constData(), &bundleStat) == 0 && isPlainFolderOn(folder, bundleStat.st_dev);
}

bool NVVault::isPlainFolderOn(const QByteArray &path, dev_t device)
{
    struct statx stx
    {
    };
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0 || !S_ISDIR(stx.stx_mode)
        || makedev(stx.stx_dev_major, stx.stx_dev_minor) != device)
        return false;
    return !((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT));
}

std::optional<QByteArray> NVVault::containedDataPath(const QByteArray &data, const QByteArray &subpath)
{
    const auto path = platform::containedPath(data, subpath);
    if (!path || !isContainedDataFolder(data))
        return std::nullopt;
    struct stat dataStat
    {
    };
    if (::lstat(data.constData(), &dataStat) != 0)
        return std::nullopt;
    // Each folder on the way is looked at through folders already known to be plain ones.
    const QList<QByteArray> components = subpath.split('/');
    QByteArray folder = data;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        if (components[i].isEmpty())
            continue;
        folder += '/' + components[i];
        struct stat st
        {
        };
        if (::lstat(folder.constData(), &st) != 0) {
            if (errno == ENOENT)
                break; // nothing below exists either: the path names no entry, and none outside
            return std::nullopt;
        }
        if (!S_ISDIR(st.st_mode) || !isPlainFolderOn(folder, dataStat.st_dev))
            return std::nullopt;
    }
    return path;
}

std::shared_ptr<NVCategory> NVVault::addCategoryWithTitle(const QString &title)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    auto group = NVCategory::categoryWithTitle(title, sharedSelf(), ctx, valueCryptor());
    addCategoryToStorage(group);
    if (const auto node = reflector())
        node->vaultDidAddCategory(this, group);
    return group;
}

void NVVault::removeCategory(const std::shared_ptr<NVCategory> &category)
{
    if (!category)
        return;
    category->removeFromContext();
    removeCategoryFromStorage(category);
    if (const auto node = reflector())
        node->vaultDidRemoveCategory(this, category);
}

bool NVVault::hasUnhiddenItems() const
{
    for (const auto &item : items()) {
        if (!item->isHidden())
            return true;
    }
    return false;
}

void NVVault::moveItem(const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVCategory> &category)
{
    if (!item)
        return;
    if (const auto old = item->category())
        old->removeItem(item);
    if (category)
        category->addItem(item);
    save();
}

void NVVault::save()
{
    const auto ctx = context();
    if (!ctx)
        return;
    ctx->performBlockAndWait([&] {
        platform::Error error;
        if (!ctx->save(&error))
            DDLogWarn("Failed to save DB %@ error: %@", vaultIndexURL(), error);
    });
}

bool NVVault::saveSharingWrites()
{
    const auto ctx = context();
    if (!ctx)
        return false;
    platform::Error error;
    if (ctx->saveChangesThrough(ctx->changeCount(), &error))
        return true;
    DDLogWarn("Failed to save DB %@ error: %@", vaultIndexURL(), error);
    return false;
}

void NVVault::didHideItem(NVItem *item)
{
    if (!m_listed.itemDidHide(item))
        DDLogError("Error in unhidden items count, unhidden items count less than zero!");
}

void NVVault::didUnhideItem(NVItem *item)
{
    m_listed.itemDidUnhide(item);
}

void NVVault::setUnhiddenItemsCount(quint64 count)
{
    m_listed.setUnhiddenItemsCount(count);
}

// ---- file records ----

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

// ---- properties ----

QUrl NVVault::vaultDataURL() const
{
    std::lock_guard lock(m_mutex);
    return m_vaultDataURL;
}

QUrl NVVault::vaultIndexURL() const
{
    std::lock_guard lock(m_mutex);
    return m_vaultIndexURL;
}

QString NVVault::vaultPath() const
{
    std::lock_guard lock(m_mutex);
    return m_vaultPath;
}

std::optional<platform::SecureBytes> NVVault::key() const
{
    std::lock_guard lock(m_mutex);
    return m_key;
}

void NVVault::setKey(const std::optional<platform::SecureBytes> &key)
{
    std::lock_guard lock(m_mutex);
    m_key = key;
}

QString NVVault::volumePath() const
{
    std::lock_guard lock(m_mutex);
    return m_volumePath;
}

std::shared_ptr<NVVaultDelegate> NVVault::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void NVVault::setDelegate(const std::shared_ptr<NVVaultDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

std::shared_ptr<NVVaultReflectorDelegate> NVVault::reflector() const
{
    std::lock_guard lock(m_mutex);
    return m_reflector.lock();
}

void NVVault::setReflector(const std::shared_ptr<NVVaultReflectorDelegate> &reflector)
{
    std::lock_guard lock(m_mutex);
    m_reflector = reflector;
}

std::shared_ptr<platform::ObjectContext> NVVault::context() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

void NVVault::setContext(const std::shared_ptr<platform::ObjectContext> &context)
{
    std::lock_guard lock(m_mutex);
    m_context = context;
}

QList<std::shared_ptr<NVItem>> NVVault::items() const
{
    return m_listed.items();
}

QList<std::shared_ptr<NVCategory>> NVVault::categories() const
{
    std::lock_guard lock(m_mutex);
    return m_categories;
}

quint64 NVVault::unhiddenItemsCount() const
{
    return m_listed.unhiddenItemsCount();
}

bool NVVault::loaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

bool NVVault::needTreatment() const
{
    std::lock_guard lock(m_mutex);
    return m_needTreatment;
}

void NVVault::setNeedTreatment(bool needTreatment)
{
    willChangeValueForKey(SELECTOR_KEY(NVVault, needTreatment));
    {
        std::lock_guard lock(m_mutex);
        m_needTreatment = needTreatment;
        m_healthChecked = true;
    }
    didChangeValueForKey(SELECTOR_KEY(NVVault, needTreatment));
}

bool NVVault::healthChecked() const
{
    std::lock_guard lock(m_mutex);
    return m_healthChecked;
}

std::shared_ptr<NVVaultDoctor> NVVault::doctor()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_doctor)
            return m_doctor;
    }
    auto made = std::make_shared<NVVaultDoctor>(sharedSelf()); // reads the vault: made outside its lock
    std::lock_guard lock(m_mutex);
    if (!m_doctor)
        m_doctor = std::move(made);
    return m_doctor;
}

bool NVVault::healthCheck()
{
    return healthCheck({}).value_or(false);
}

std::optional<bool> NVVault::healthCheck(const std::function<bool()> &stop)
{
    const std::optional<bool> corrupted = doctor()->checkVault(stop);
    if (!corrupted)
        return std::nullopt;
    setNeedTreatment(*corrupted);
    // Vault copies whose removal an earlier run left unfinished; nothing the check looks at.
    NVVaultCopyRemover::sharedInstance().removeLeftovers(vaultPath());
    return corrupted;
}

std::shared_ptr<NVValueCryptor> NVVault::valueCryptor() const
{
    std::lock_guard lock(m_mutex);
    return m_valueCryptor;
}

NVVault::TempPathFunction NVVault::tempPathFunction() const
{
    std::lock_guard lock(m_mutex);
    return m_tempPathFunction;
}

void NVVault::setTempPathFunction(TempPathFunction function)
{
    std::lock_guard lock(m_mutex);
    m_tempPathFunction = std::move(function);
}

NVVault::TempPathCleaningFunction NVVault::tempPathCleaningFunction() const
{
    std::lock_guard lock(m_mutex);
    return m_tempPathCleaningFunction;
}

void NVVault::setTempPathCleaningFunction(TempPathCleaningFunction function)
{
    std::lock_guard lock(m_mutex);
    m_tempPathCleaningFunction = std::move(function);
}

bool NVVault::fresh() const
{
    std::lock_guard lock(m_mutex);
    return m_fresh;
}
