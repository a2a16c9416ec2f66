#include "NVVault.h"

#include "NVCategory.h"
#include "NVCategoryManagedObject.h"
#include "NVErrorPresenter.h"
#include "NVFileMetaData.h"
#include "NVFileRecord.h"
#include "NVHideOperationState.h"
#include "NVItem.h"
#include "NVItemManagedObject.h"
#include "NVKeysMaster.h"
#include "NVUnhiddenCount.h"
#include "NVValueCryptor.h"
#include "NVVaultConstants.h"
#include "NVVaultDelegate.h"
#include "NVVaultModel.h"
#include "NVVaultReflectorDelegate.h"
#include "foundation/DDLog.h"
#include "foundation/NVStringAdditions.h"
#include "platform/system/AppFolders.h"
#include "platform/core/Format.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/VolumeService.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>

namespace {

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

// A bundle that holds an index or a wrapped key is a vault that creation must not destroy.
bool holdsVault(const QString &path)
{
    return QFileInfo::exists(joined(path, kNVVaultKeyFileName))
        || QFileInfo::exists(joined(path, kNVVaultIndexFileName));
}

[[nodiscard]] bool removeEntry(const QString &path, platform::Error *error)
{
    const QFileInfo info(path);
    bool removed = false;
    if (info.isDir() && !info.isSymLink())
        removed = QDir(path).removeRecursively();
    else
        removed = QFile::remove(path);
    if (!removed && error)
        *error = platform::Error::fromErrno(errno ? errno : EACCES, path, true);
    return removed;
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

NVVault::~NVVault()
{
    for (const auto &item : std::as_const(m_items))
        item->unregisterHiddenStateListener(this);
}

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
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            platform::Error error;
            if (holdsVault(path)) {
                error = platform::Error::make(516, QStringLiteral("A vault exists at this place already."),
                    { { QString::fromLatin1(platform::Error::kFilePathKey), path } });
                DDLogError("Vault Error: cant overwrite old vault %@", error);
                return nullptr;
            }
            if (!removeEntry(path, &error)) {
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
        if (holdsVault(path)) {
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

bool NVVault::openWithPassword(const QString &password)
{
    const QString indexPath = vaultIndexURL().toLocalFile();
    const bool indexExisted = QFileInfo::exists(indexPath);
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
            return false;
        }
    } catch (const std::exception &exception) {
        DDLogError("Vault Exception: %@", QString::fromLocal8Bit(exception.what()));
        setContext(nullptr);
        return false;
    }

    const NVKeysMaster keys;
    const auto keyRecord = fileRecordWithHiddenSubpath(keyRecordSubpath());
    const QString keyFile = joined(vaultPath(), kNVVaultKeyFileName);
    std::optional<platform::SecureBytes> key;
    if (keyRecord) {
        QByteArray wrapped;
        context()->performBlockAndWait([&] { wrapped = keyRecord->resourceFork(); });
        key = keys.decryptKey(wrapped, password);
    } else if (QFileInfo::exists(keyFile)) {
        QFile file(keyFile);
        if (file.open(QIODevice::ReadOnly))
            key = keys.decryptKey(file.readAll(), password);
    } else if (fresh()) {
        key = keys.generateSecurityKey();
    }

    // A key that cannot be had leaves the bundle as it was: the store is detached again, and an index that
    // this attempt created is removed.
    const auto fail = [&] {
        detachStore();
        if (!indexExisted)
            removeIndexFiles(indexPath);
        return false;
    };
    if (!keyRecord && key) {
        const auto wrapped = keys.encryptKey(*key, password);
        if (!wrapped || !saveCryptedKey(*wrapped, nullptr))
            return fail();
    }
    if (!key)
        return fail();

    setKey(key);
    {
        std::lock_guard lock(m_mutex);
        m_valueCryptor = NVValueCryptor::cryptorWithKey(*key, *key);
    }
    if (!QFileInfo::exists(keyFile)) {
        if (const auto wrapped = keys.encryptKey(*key, password))
            (void)writeKeyFile(*wrapped);
    }
    return true;
}

bool NVVault::writeKeyFile(const QByteArray &wrappedKey) const
{
    QSaveFile file(joined(vaultPath(), kNVVaultKeyFileName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(wrappedKey) != wrappedKey.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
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
    if (!context() || !currentKey)
        return false;
    const auto record = fileRecordWithHiddenSubpath(keyRecordSubpath());
    const auto wrapped = NVKeysMaster().encryptKey(*currentKey, password);
    if (!wrapped)
        return false;
    const bool saved = saveCryptedKey(*wrapped, record);
    if (saved)
        (void)writeKeyFile(*wrapped);
    return saved;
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
    willChangeValueForKey(QStringLiteral("categories"));
    {
        std::lock_guard lock(m_mutex);
        m_categories.clear();
    }
    didChangeValueForKey(QStringLiteral("categories"));
    setKey(std::nullopt);
    detachStore();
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

    QList<platform::ObjectID> ungrouped;
    QList<platform::ObjectID> groupIDs;
    bool itemsFetched = false;
    bool groupsFetched = false;
    ctx->performBlockAndWait([&] {
        platform::Error error;
        if (const auto records
            = ctx->executeFetchRequest(platform::FetchRequest(NVItemManagedObject::entityName()), &error)) {
            itemsFetched = true;
            for (const auto &record : *records) {
                if (!record->value(QStringLiteral("category")).value<platform::ObjectID>().isNull())
                    continue;
                ungrouped << record->objectID();
            }
        }
        if (const auto ids
            = ctx->fetchObjectIDs(platform::FetchRequest(NVCategoryManagedObject::entityName()), &error)) {
            groupsFetched = true;
            groupIDs = *ids;
        }
    });

    if (!itemsFetched)
        DDLogWarn("Warning: load items from db failed.");
    QList<std::shared_ptr<NVItem>> loadedItems;
    quint64 unhidden = 0;
    for (const platform::ObjectID &id : std::as_const(ungrouped)) {
        auto item = NVItem::itemWithManagedObjectID(id, ctx, self, prefix, cryptor);
        if (!item)
            continue;
        item->setParentVault(self);
        if (!item->registerHiddenStateListener(self))
            ++unhidden;
        item->setHideOperation(NVHideOperationState::dummyOperation());
        loadedItems << item;
    }
    changeCount(static_cast<qint64>(unhidden), false);
    addItemsToStorage(loadedItems);

    if (!groupsFetched)
        DDLogWarn("Warning: load categories from db failed.");
    for (const platform::ObjectID &id : std::as_const(groupIDs)) {
        auto group = NVCategory::categoryWithManagedObjectID(id, self, ctx, prefix, cryptor);
        if (!group)
            continue;
        changeCount(static_cast<qint64>(group->unhiddenItemsCount()), false);
        addCategoryToStorage(group);
        addItemsToStorage(group->items());
    }
    std::lock_guard lock(m_mutex);
    m_loaded = true;
    return true;
}

void NVVault::addItemsToStorage(const QList<std::shared_ptr<NVItem>> &items)
{
    if (items.isEmpty() || onMainThread([&] { addItemsToStorage(items); }))
        return;
    int first = 0;
    {
        std::lock_guard lock(m_mutex);
        first = static_cast<int>(m_items.size());
    }
    const auto indexes = platform::IndexSet::fromRange(first, static_cast<int>(items.size()));
    willChange(platform::KeyValueChangeKind::Insertion, indexes, QStringLiteral("items"));
    {
        std::lock_guard lock(m_mutex);
        m_items.append(items);
    }
    didChange(platform::KeyValueChangeKind::Insertion, indexes, QStringLiteral("items"));
}

void NVVault::removeItemsFromStorage(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    if (toRemove.isEmpty() || onMainThread([&] { removeItemsFromStorage(toRemove); }))
        return;
    platform::IndexSet indexes;
    const QList<std::shared_ptr<NVItem>> listed = items();
    for (int i = 0; i < listed.size(); ++i) {
        for (const auto &item : toRemove) {
            if (item && listed.at(i)->isEqual(*item)) {
                indexes.add(i);
                break;
            }
        }
    }
    if (indexes.isEmpty())
        return;
    willChange(platform::KeyValueChangeKind::Removal, indexes, QStringLiteral("items"));
    {
        std::lock_guard lock(m_mutex);
        QList<std::shared_ptr<NVItem>> kept;
        for (int i = 0; i < m_items.size(); ++i) {
            if (!indexes.contains(i))
                kept << m_items.at(i);
        }
        m_items = kept;
    }
    didChange(platform::KeyValueChangeKind::Removal, indexes, QStringLiteral("items"));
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
    willChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), QStringLiteral("categories"));
    {
        std::lock_guard lock(m_mutex);
        m_categories.append(category);
    }
    didChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), QStringLiteral("categories"));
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
    willChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), QStringLiteral("categories"));
    {
        std::lock_guard lock(m_mutex);
        m_categories.removeAt(index);
    }
    didChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), QStringLiteral("categories"));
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

NVVaultPathConflict NVVault::validateFilePath(const QString &path) const
{
    const QString cleaned = QDir::cleanPath(path);
    for (const auto &item : items()) {
        const NVVaultPathConflict conflict = conflictBetween(cleaned, QDir::cleanPath(item->originPath()));
        if (conflict != NVVaultPathConflictFree)
            return conflict;
    }
    return NVVaultPathConflictFree;
}

NVVaultPathConflict NVVault::validateUnhiddenItem(const std::shared_ptr<NVItem> &item) const
{
    if (!item)
        return NVVaultPathConflictFree;
    const QString origin = QDir::cleanPath(item->originPath());
    if (!item->originPath().isEmpty() && NVString::isSubpathOf(vaultPath(), origin))
        return NVVaultPathConflictContainsVault;
    for (const auto &other : items()) {
        if (other.get() == item.get())
            continue;
        const NVVaultPathConflict conflict = conflictBetween(origin, QDir::cleanPath(other->originPath()));
        if (conflict != NVVaultPathConflictFree)
            return conflict;
    }
    return NVVaultPathConflictFree;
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
    if (!item->registerHiddenStateListener(sharedSelf()))
        changeCount(1, false);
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
    const bool listed = items().contains(item);
    if (!item->unregisterHiddenStateListener(this) && listed)
        changeCount(-1, false);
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
    const bool listed = items().contains(item);
    if (!item->unregisterHiddenStateListener(this) && listed)
        changeCount(-1, false);
    removeItemsFromStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidRemovedItem(this, item);
}

void NVVault::removeItemsInArraySilent(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    const QList<std::shared_ptr<NVItem>> listed = items();
    QList<std::pair<std::shared_ptr<NVCategory>, QList<std::shared_ptr<NVItem>>>> byGroup;
    qint64 unhidden = 0;
    for (const auto &item : toRemove) {
        if (!item)
            continue;
        if (!item->unregisterHiddenStateListener(this) && listed.contains(item))
            ++unhidden;
        const auto group = item->category();
        if (!group)
            continue;
        auto it = std::find_if(byGroup.begin(), byGroup.end(), [&](const auto &entry) { return entry.first == group; });
        if (it == byGroup.end())
            byGroup.append({ group, { item } });
        else
            it->second << item;
    }
    changeCount(-unhidden, false);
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
    return QUrl::fromLocalFile(vaultDataURL().toLocalFile() + QLatin1Char('/') + key);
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

void NVVault::changeCount(qint64 delta, bool logUnderflow)
{
    if (delta == 0)
        return;
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    bool underflow = false;
    {
        std::lock_guard lock(m_countMutex);
        underflow = !addToUnhiddenCount(m_unhiddenItemsCount, delta);
    }
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    if (underflow && logUnderflow)
        DDLogError("Error in unhidden items count, unhidden items count less than zero!");
}

void NVVault::didHideItem(NVItem *)
{
    changeCount(-1, true);
}

void NVVault::didUnhideItem(NVItem *)
{
    changeCount(1, true);
}

void NVVault::setUnhiddenItemsCount(quint64 count)
{
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    {
        std::lock_guard lock(m_countMutex);
        m_unhiddenItemsCount = count;
    }
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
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
    bool saved = false;
    ctx->performBlockAndWait([&] {
        const auto encrypt = [&cryptor](const QVariant &value) {
            return cryptor ? cryptor->encryptObject(value).value_or(QByteArray()) : QByteArray();
        };
        const QByteArray security = cryptor && !metadata.extendedSecurityOptions().isNull()
            ? cryptor->encryptData(metadata.extendedSecurityOptions()).value_or(QByteArray())
            : QByteArray();
        const QByteArray finderInfo = metadata.finderInfo().isNull() ? QByteArray() : encrypt(metadata.finderInfo());
        NVFileRecord::insertNewFileRecordWithHiddenSubPath(
            subpath, encrypt(metadata.attributes()), finderInfo, metadata.resourceFork(), security, *ctx);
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
    std::lock_guard lock(m_mutex);
    return m_items;
}

QList<std::shared_ptr<NVCategory>> NVVault::categories() const
{
    std::lock_guard lock(m_mutex);
    return m_categories;
}

quint64 NVVault::unhiddenItemsCount() const
{
    std::lock_guard lock(m_countMutex);
    return m_unhiddenItemsCount;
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
    willChangeValueForKey(QStringLiteral("needTreatment"));
    {
        std::lock_guard lock(m_mutex);
        m_needTreatment = needTreatment;
    }
    didChangeValueForKey(QStringLiteral("needTreatment"));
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
