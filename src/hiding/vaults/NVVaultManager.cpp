#include "NVVaultManager.h"

#include "hiding/operations/NVErrorsHandler.h"
#include "NVExternalVaultMonitor.h"
#include "NVVaultDoctorAdapter.h"
#include "foundation/ChangeNotices.h"
#include "foundation/NVFileManager.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVShellServices.h"
#include "hiding/NVTagsCollector.h"
#include "hiding/TreeMoves.h"
#include "notes/NVNotesVault.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/system/AppFolders.h"
#include "platform/system/Bookmark.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/VolumeService.h"
#include "vault/NVCloudVault.h"
#include "vault/NVVault.h"
#include "vault/NVVaultConstants.h"
#include "vault/NVVaultDoctor.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/eraser/NVSecureEraser.h"
#include "vault/items/NVItem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <malloc.h>
#include <sys/stat.h>

namespace {

constexpr char kBookmarkKey[] = "NVDefaultVaultBookmarkKey";
constexpr char kDefaultVaultPathKey[] = "DefaultVaultPath";
constexpr char kFallbackBundle[] = ".depot/default.qvault";

std::mutex sharedMutex;
std::shared_ptr<NVVaultManager> sharedManager;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

bool entryExists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(platform::fileSystemRepresentation(path).constData(), &st) == 0;
}

QString parentPath(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).path();
}

// The held password: the scrambled text's UTF-16 units, in memory that is wiped when it is replaced or freed.
platform::SecureBytes heldForm(const QString &typed)
{
    const QString scrambled = NVPathCryptor::encodeString(typed);
    return platform::SecureBytes(scrambled.constData(), scrambled.size() * qsizetype(sizeof(QChar)));
}

QString scrambledText(const platform::SecureBytes &held)
{
    return QString(reinterpret_cast<const QChar *>(held.constData()), held.size() / qsizetype(sizeof(QChar)));
}

QString describe(const std::shared_ptr<NVVault> &vault)
{
    return vault ? vault->description() : QStringLiteral("(null)");
}

// What a repair run shares between its worker, the window's cancellation block and the ending step.
struct RepairRun
{
    std::unique_ptr<NVRepairProgressWindow> window; // main thread only
    std::atomic<bool> cancelled { false }; // only ever goes from NO to YES
    std::mutex doctorMutex;
    std::shared_ptr<NVVaultDoctorInterface> doctor; // the doctor at work

    void cancel()
    {
        cancelled = true;
        std::shared_ptr<NVVaultDoctorInterface> atWork;
        {
            std::lock_guard lock(doctorMutex);
            atWork = doctor;
        }
        if (atWork)
            atWork->cancelTreating();
    }
};

// Tests only: where a health check may stop, on the check's thread.
std::mutex healthCheckHookMutex;
std::function<void()> healthCheckHook;
std::atomic<bool> healthCheckHookInstalled { false };

void runHealthCheckHook()
{
    if (!healthCheckHookInstalled.load())
        return;
    std::function<void()> hook;
    {
        std::lock_guard lock(healthCheckHookMutex);
        hook = healthCheckHook;
    }
    if (hook)
        hook();
}

} // namespace

bool NVVaultHealthCheck::hasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

void NVVaultHealthCheck::waitUntilEnded() const
{
    std::unique_lock lock(m_mutex);
    (void)platform::waitServingMainLoop(lock, m_endedChanged, [this] { return m_ended; });
}

void NVVaultHealthCheck::markEnded()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_endedChanged.notify_all();
    platform::wakeMainThreadWaiters();
}

struct NVVaultManager::State
{
    explicit State(NVVaultManager &owner)
        : listed(owner, owner, SELECTOR_KEY(NVVaultManager, items), SELECTOR_KEY(NVVaultManager, unhiddenItemsCount))
    { }

    // The manager's lock: the fields below. Never held across notices, listener calls or vault calls.
    mutable std::mutex mutex;
    // One "vaults" change with its notices at a time, so notices follow the changes in order.
    std::recursive_mutex vaultsChange;

    NVListedItems listed; // "items" and "unhiddenItemsCount"
    Vaults vaults;
    std::shared_ptr<NVVault> defaultVault;
    std::shared_ptr<NVNotesVault> notesVault;
    std::shared_ptr<NVTagsCollector> tagsCollector;
    QUrl defaultVaultURL;
    std::optional<platform::SecureBytes> password; // scrambled
    std::shared_ptr<NVExternalVaultMonitorInterface> monitor;
    QList<QUrl> failedExternalVaultsURLs;
    QList<NVVaultManagerListener *> listeners;

    // Installed by the application shell at start-up, with itself as the radar's delegate.
    std::shared_ptr<NVItemsRadarInterface> radar;
    // Radar registration with its list change, one at a time; the radar may call back into the manager.
    std::recursive_mutex radarMutex;
    std::function<std::shared_ptr<NVExternalVaultMonitorInterface>(NVVaultManager &manager)> monitorFactory
        = &NVExternalVaultMonitor::make;
    std::function<std::unique_ptr<NVVaultDoctorInterface>(const std::shared_ptr<NVVault> &vault)> doctorFactory
        = &NVVaultDoctorAdapter::make;

    // Health checks, one at a time; those not yet ended, for the reset of tests.
    platform::SerialQueue healthQueue { QStringLiteral("com.zorvane.Nivello2.vault-health") };
    std::vector<std::weak_ptr<NVVaultHealthCheck>> healthChecks;
};

// ---- listener defaults ----

void NVVaultManagerListener::vaultManagerDidMountVault(NVVaultManager *, const std::shared_ptr<NVVault> &) { }
void NVVaultManagerListener::vaultManagerDidUnmountVault(NVVaultManager *, const std::shared_ptr<NVVault> &) { }
void NVVaultManagerListener::vaultManagerDidMountTagsCollector(
    NVVaultManager *, const std::shared_ptr<NVTagsCollector> &)
{ }
void NVVaultManagerListener::vaultManagerDidUnmountTagsCollector(
    NVVaultManager *, const std::shared_ptr<NVTagsCollector> &)
{ }

// ---- life ----

NVVaultManager::NVVaultManager(Private)
    : d(std::make_unique<State>(*this))
{
    // The primary vault's place: the stored bookmark, else an existing bundle at the fallback place.
    const QVariant stored = defaults().objectForKey(QString::fromLatin1(kBookmarkKey));
    if (stored.isValid()) {
        platform::Error error;
        const QString path
            = platform::Bookmark::resolve(defaults().dataForKey(QString::fromLatin1(kBookmarkKey)), &error);
        if (path.isEmpty()) {
            DDLogError("Error resolving default vault bookmark %@", error);
            return;
        }
        d->defaultVaultURL = QUrl::fromLocalFile(path);
        (void)platform::Bookmark::startAccessingSecurityScopedResource(path); // bookkeeping only
        defaults().setObject(path, QString::fromLatin1(kDefaultVaultPathKey));
        return;
    }
    const QString fallback = platform::AppFolders::libraryFolder() + QLatin1Char('/') + QLatin1String(kFallbackBundle);
    if (entryExists(fallback))
        (void)saveDefaultVaultURLBookmark(QUrl::fromLocalFile(fallback)); // a failure is logged; the place is kept
}

NVVaultManager::~NVVaultManager() = default;

NVVaultManager &NVVaultManager::sharedInstance()
{
    return *sharedPointer();
}

std::shared_ptr<NVVaultManager> NVVaultManager::sharedPointer()
{
    std::lock_guard lock(sharedMutex);
    if (!sharedManager) {
        sharedManager = std::make_shared<NVVaultManager>(Private());
        // The keys master reads the held (scrambled) password when it backs it up to the keychain.
        NVKeysMaster::setMasterPasswordSource([weak = std::weak_ptr<NVVaultManager>(sharedManager)] {
            const auto manager = weak.lock();
            if (!manager)
                return QString();
            std::lock_guard held(manager->d->mutex);
            return manager->d->password ? scrambledText(*manager->d->password) : QString();
        });
    }
    return sharedManager;
}

void NVVaultManager::resetSharedInstanceForTesting()
{
    std::shared_ptr<NVVaultManager> manager;
    {
        std::lock_guard lock(sharedMutex);
        manager = std::move(sharedManager);
    }
    if (!manager)
        return;
    // A check still walking a vault lets go of it before the vault is unloaded.
    std::vector<std::weak_ptr<NVVaultHealthCheck>> checks;
    {
        std::lock_guard lock(manager->d->mutex);
        checks = manager->d->healthChecks;
    }
    for (const auto &weak : checks) {
        if (const auto check = weak.lock()) {
            check->cancel();
            check->waitUntilEnded();
        }
    }
    NVKeysMaster::setMasterPasswordSource(nullptr);
    if (const auto notes = manager->notesVault())
        notes->unload();
    for (const auto &vault : manager->vaults())
        vault->unload();
    NVVault::unloadDefaultVault();
}

// ---- seams ----

void NVVaultManager::setItemsRadar(std::shared_ptr<NVItemsRadarInterface> radar)
{
    // The registered items change radars as they would at registration: the old radar lets go of every visible
    // one, the new one watches the visible ones loaded from a store.
    std::lock_guard change(d->radarMutex);
    const auto previous = itemsRadar();
    if (previous == radar)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->radar = radar;
    }
    const Items registered = items();
    for (const auto &item : registered) {
        if (!item->isHidden() && previous)
            previous->removeItem(item);
    }
    for (const auto &item : registered) {
        if (!item->isHidden() && !item->isFresh() && radar)
            radar->addItem(item, true);
    }
}

void NVVaultManager::setExternalVaultMonitorFactory(
    std::function<std::shared_ptr<NVExternalVaultMonitorInterface>(NVVaultManager &manager)> factory)
{
    std::lock_guard lock(d->mutex);
    d->monitorFactory = std::move(factory);
}

void NVVaultManager::setVaultDoctorFactory(
    std::function<std::unique_ptr<NVVaultDoctorInterface>(const std::shared_ptr<NVVault> &vault)> factory)
{
    std::lock_guard lock(d->mutex);
    d->doctorFactory = std::move(factory);
}

// ---- registry ----

void NVVaultManager::addVaultToStorage(const std::shared_ptr<NVVault> &vault)
{
    addVaultToStorage(vault, true);
}

void NVVaultManager::addVaultToStorage(const std::shared_ptr<NVVault> &vault, bool withItems)
{
    if (!vault)
        return;
    {
        std::lock_guard change(d->vaultsChange);
        int index = 0;
        {
            std::lock_guard lock(d->mutex);
            if (d->vaults.contains(vault))
                return; // listed once: its items would otherwise be registered twice
            index = vault == d->defaultVault ? 0 : static_cast<int>(d->vaults.size());
        }
        willChange(
            platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVVaultManager, vaults));
        {
            std::lock_guard lock(d->mutex);
            d->vaults.insert(index, vault);
        }
        didChange(
            platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVVaultManager, vaults));
    }
    // A vault lists each item once: only the items listed already, other vaults' ones, can be duplicates.
    if (withItems)
        watchListedItems(d->listed.addDistinct(vault->items()));
}

void NVVaultManager::removeVaultFromStorage(const std::shared_ptr<NVVault> &vault)
{
    if (!vault)
        return;
    {
        std::lock_guard change(d->vaultsChange);
        int index = -1;
        {
            std::lock_guard lock(d->mutex);
            index = static_cast<int>(d->vaults.indexOf(vault));
        }
        if (index < 0)
            return;
        willChange(
            platform::KeyValueChangeKind::Removal, platform::IndexSet(index), SELECTOR_KEY(NVVaultManager, vaults));
        {
            std::lock_guard lock(d->mutex);
            d->vaults.removeAt(index);
        }
        didChange(
            platform::KeyValueChangeKind::Removal, platform::IndexSet(index), SELECTOR_KEY(NVVaultManager, vaults));
    }
    removeItemsFromStorage(vault->items());
}

void NVVaultManager::addItemsToStorage(const Items &items)
{
    // Listing registers the manager with each item and counts the visible ones in one step (never twice).
    watchListedItems(d->listed.add(items));
}

void NVVaultManager::watchListedItems(const Items &added)
{
    std::lock_guard lock(d->radarMutex);
    const auto radar = itemsRadar();
    if (!radar)
        return;
    for (const auto &item : added) {
        // Items made in this run are where their origin says; loaded ones are watched.
        if (!item->isHidden() && !item->isFresh())
            radar->addItem(item, true);
    }
}

void NVVaultManager::removeItemsFromStorage(const Items &items)
{
    std::lock_guard lock(d->radarMutex);
    const auto radar = itemsRadar();
    Items watched;
    if (radar) {
        // Registered means listened to by the manager: a look at the item's few listeners, not at every item.
        for (const auto &item : items) {
            if (!item || item->isHidden())
                continue;
            if (isRegistered(*item))
                watched << item;
        }
    }
    d->listed.remove(items);
    for (const auto &item : std::as_const(watched))
        radar->removeItem(item);
}

bool NVVaultManager::isRegistered(const NVItem &item) const
{
    for (const auto &listener : item.listeners()) {
        if (listener.get() == static_cast<const NVItemHiddenStateListener *>(this))
            return true;
    }
    return false;
}

std::shared_ptr<NVItemsRadarInterface> NVVaultManager::itemsRadar() const
{
    std::lock_guard lock(d->mutex);
    return d->radar;
}

bool NVVaultManager::mountVaultAtURL(const QUrl &bundleURL)
{
    using Reason = NVAlertCatalogue::VaultNotOpenedReason;
    const QString bundle = QDir::cleanPath(platform::localFilePath(bundleURL));
    // Every refusal is told; only the user's own answer (a password window cancelled) ends it quietly.
    const auto refuse = [&](Reason reason) {
        DDLogError("Vault Error: %@ is not opened", bundle);
        NVShellServices::alerts()->showCantOpenVaultAlert(bundle, reason);
        return false;
    };
    for (const auto &vault : vaults()) {
        if (parentPath(vault->vaultDataURL().toLocalFile()) == bundle)
            return refuse(Reason::AlreadyOpen);
    }
    if (const auto primary = defaultVault(); primary && QDir::cleanPath(primary->vaultPath()) == bundle)
        return refuse(Reason::AlreadyOpen);
    struct stat key = {};
    const QString keyFile = bundle + QLatin1Char('/') + QLatin1String(kNVVaultKeyFileName);
    if (bundle.isEmpty() || ::lstat(platform::fileSystemRepresentation(keyFile).constData(), &key) != 0)
        return refuse(Reason::NotAVault);
    const platform::VolumeService &volumes = platform::VolumeService::sharedInstance();
    const platform::Volume volume = volumes.volumeForPath(bundle);
    if (!volumes.keepsOwnVaults(volume))
        return refuse(volume.isValid() && volumes.isStartupVolume(volume) ? Reason::OnStartupDrive
                                                                        : Reason::NoVaultsThere);
    const auto watcher = monitor();
    return watcher && watcher->mountExternalVaultAtURL(QUrl::fromLocalFile(bundle));
}

// ---- loading ----

unsigned NVVaultManager::loadDefaultVault()
{
    std::shared_ptr<NVVault> vault;
    {
        std::lock_guard lock(d->mutex);
        if (d->defaultVault)
            return 2;
    }
    vault = NVVault::defaultVault();
    if (!vault)
        return 0;
    {
        std::lock_guard lock(d->mutex);
        d->defaultVault = vault;
    }
    vault->setTempPathFunction(&NVVaultManager::tempURLForFileWithName);
    vault->setTempPathCleaningFunction([](const QString &path) { (void)cleanTempFolderWithPath(path); });
    const std::shared_ptr<NVVaultDelegate> delegate(shared_from_this(), static_cast<NVVaultDelegate *>(this));
    if (!vault->loadWithDelegate(delegate)) {
        // Not registered; the next unlock tries again instead of taking the vault as loaded.
        std::lock_guard lock(d->mutex);
        d->defaultVault.reset();
        return 0;
    }
    addVaultToStorage(vault);
    const auto collector = NVTagsCollector::create();
    {
        std::lock_guard lock(d->mutex);
        d->tagsCollector = collector;
    }
    collector->processLoadedItems(vault->items());
    return 1;
}

unsigned NVVaultManager::loadExternalMountedVaults()
{
    std::function<std::shared_ptr<NVExternalVaultMonitorInterface>(NVVaultManager &)> factory;
    {
        std::lock_guard lock(d->mutex);
        if (d->monitor)
            return 2;
        if (!d->tagsCollector)
            d->tagsCollector = NVTagsCollector::create();
        factory = d->monitorFactory;
    }
    const auto made = factory ? factory(*this) : nullptr;
    if (!made)
        return 0;
    {
        std::lock_guard lock(d->mutex);
        d->monitor = made;
    }
    made->startMonitoring();
    return 1;
}

unsigned NVVaultManager::loadICloudVault()
{
    return 0;
}

unsigned NVVaultManager::loadNotesVault()
{
    std::shared_ptr<NVNotesVault> notes;
    {
        std::lock_guard lock(d->mutex);
        if (!d->notesVault && !d->defaultVaultURL.isEmpty())
            d->notesVault = NVNotesVault::create(d->defaultVaultURL);
        notes = d->notesVault;
    }
    if (!notes)
        return 0;
    if (notes->loadWithPassword(unscrambledPassword()))
        return 1;
    std::lock_guard lock(d->mutex);
    if (d->notesVault == notes)
        d->notesVault.reset();
    return 0;
}

void NVVaultManager::loadAllVaults()
{
    (void)loadDefaultVault(); // each step is on its own; a failed one leaves the others to run
    (void)loadExternalMountedVaults();
    (void)loadICloudVault();
    (void)loadNotesVault();
}

void NVVaultManager::loadFailedVolumes()
{
    QList<QUrl> failed;
    std::shared_ptr<NVExternalVaultMonitorInterface> watcher;
    {
        std::lock_guard lock(d->mutex);
        failed = d->failedExternalVaultsURLs;
        watcher = d->monitor;
    }
    if (failed.isEmpty())
        return;
    for (const QUrl &url : std::as_const(failed)) {
        if (watcher)
            (void)watcher->mountExternalVaultAtURL(url); // a vault that stays shut is the monitor's to report
    }
    std::lock_guard lock(d->mutex);
    for (const QUrl &url : std::as_const(failed))
        d->failedExternalVaultsURLs.removeOne(url);
}

// ---- password ----

bool NVVaultManager::validateDefaultPassword(const QString &password)
{
    {
        std::lock_guard lock(d->mutex);
        if (d->password)
            return *d->password == heldForm(password);
    }
    auto vault = NVVault::defaultVault();
    if (vault && vault->loaded())
        return false;
    if (!vault) {
        const QUrl url = defaultVaultURL();
        if (url.isEmpty())
            return false;
        (void)NVVault::initDefaultVaultWithURL(url); // answers nothing when another caller made it first
        vault = NVVault::defaultVault();
    }
    if (!vault || !vault->openWithPassword(password))
        return false;
    std::lock_guard lock(d->mutex);
    d->password = heldForm(password);
    return true;
}

bool NVVaultManager::isPasswordHeld() const
{
    std::lock_guard lock(d->mutex);
    return d->password.has_value();
}

QString NVVaultManager::unscrambledPassword() const
{
    std::lock_guard lock(d->mutex);
    return d->password ? NVPathCryptor::encodeString(scrambledText(*d->password)) : QString();
}

// ---- location and creation ----

bool NVVaultManager::defaultVaultExists() const
{
    return !defaultVaultURL().isEmpty();
}

QUrl NVVaultManager::defaultVaultURL() const
{
    std::lock_guard lock(d->mutex);
    return d->defaultVaultURL;
}

QString NVVaultManager::defaultVaultPath() const
{
    return defaultVaultURL().toLocalFile();
}

bool NVVaultManager::createDefaultVaultAtURL(const QUrl &url, const QString &password)
{
    {
        std::lock_guard lock(d->mutex);
        if (d->defaultVault)
            return false;
    }
    if (NVVault::defaultVault() || password.isEmpty() || url.toLocalFile().isEmpty())
        return false;
    // Creation replaces what the user chose to replace, but never a vault (NVVault refuses any vault part there).
    const std::shared_ptr<NVVaultDelegate> delegate(shared_from_this(), static_cast<NVVaultDelegate *>(this));
    const auto vault = NVVault::createDefaultVaultAtURL(url, password, delegate);
    if (!vault)
        return false;
    {
        std::lock_guard lock(d->mutex);
        d->defaultVault = vault;
    }
    if (!saveDefaultVaultURLBookmark(QUrl::fromLocalFile(vault->vaultPath())))
        return false;
    vault->setTempPathFunction(&NVVaultManager::tempURLForFileWithName);
    vault->setTempPathCleaningFunction([](const QString &path) { (void)cleanTempFolderWithPath(path); });
    {
        std::lock_guard lock(d->mutex);
        d->password = heldForm(password);
    }
    addVaultToStorage(vault);
    std::lock_guard lock(d->mutex);
    d->tagsCollector = NVTagsCollector::create();
    return true;
}

bool NVVaultManager::initDefaultVaultWithURL(const QUrl &url, const QString &password)
{
    (void)password; // the object is made, not opened
    {
        std::lock_guard lock(d->mutex);
        if (d->defaultVault)
            return false;
    }
    if (NVVault::defaultVault())
        return false;
    const auto vault = NVVault::initDefaultVaultWithURL(url);
    if (!vault)
        return false;
    bool known = false;
    {
        std::lock_guard lock(d->mutex);
        d->defaultVault = vault;
        known = !d->defaultVaultURL.isEmpty();
    }
    return known && saveDefaultVaultURLBookmark(url);
}

bool NVVaultManager::saveDefaultVaultURLBookmark(const QUrl &url)
{
    const QString path = QDir::cleanPath(url.toLocalFile());
    {
        std::lock_guard lock(d->mutex);
        d->defaultVaultURL = QUrl::fromLocalFile(path);
    }
    platform::Error error;
    const QByteArray bookmark = platform::Bookmark::create(path, &error);
    if (bookmark.isEmpty()) {
        DDLogError("Error creating default vault URL bookmark = %@", error);
        return false;
    }
    defaults().setObject(bookmark, QString::fromLatin1(kBookmarkKey));
    defaults().setObject(path, QString::fromLatin1(kDefaultVaultPathKey));
    if (!defaults().synchronize()) {
        DDLogError("Error creating default vault URL bookmark = %@",
            platform::Error::make(512, QStringLiteral("The user defaults could not be saved.")));
        return false;
    }
    return true;
}

// ---- password change ----

bool NVVaultManager::changePassphraseTo(const QString &password)
{
    const QString old = unscrambledPassword();
    if (password.isEmpty() || old.isEmpty())
        return false;
    Vaults targets = vaults();
    // The primary vault takes the change even when it is not registered yet (unlocked but not loaded).
    if (const auto primary = NVVault::defaultVault(); primary && !targets.contains(primary))
        targets.prepend(primary);

    Vaults changed;
    const auto rollBack = [&] {
        // Every vault opens with the password the manager holds, or the user would lose it to a half change.
        for (auto it = changed.crbegin(); it != changed.crend(); ++it) {
            if (!(*it)->setNewPassword(old))
                DDLogError("Can't restore the old password in Vault %@", describe(*it));
        }
    };
    for (const auto &vault : std::as_const(targets)) {
        if (!vault->setNewPassword(password)) {
            DDLogError("Can't change password in Vault %@", describe(vault));
            rollBack();
            return false;
        }
        changed << vault;
    }

    // The notes database is keyed with the master password itself; when it is not open it is re-keyed from the
    // old one, so it never stays under a password nobody holds.
    std::shared_ptr<NVNotesVault> notes;
    QUrl bundle;
    {
        std::lock_guard lock(d->mutex);
        notes = d->notesVault;
        bundle = d->defaultVaultURL;
    }
    if (!notes && !bundle.isEmpty())
        notes = NVNotesVault::create(bundle);
    if (notes && !notes->setNewPassword(password, old)) {
        DDLogError("Can't change password in Vault %@", notes->indexURL());
        rollBack();
        return false;
    }

    std::lock_guard lock(d->mutex);
    d->password = heldForm(password);
    return true;
}

// ---- move ----

bool NVVaultManager::moveDefaultVaultToURL(const QUrl &destination)
{
    const QString source = QDir::cleanPath(defaultVaultPath());
    const QString target = QDir::cleanPath(destination.toLocalFile());
    const auto refuse = [](const platform::Error &error) {
        NVShellServices::alerts()->presentError(error.description());
        DDLogError("Vault Error: error moving vault to destination URL %@", error);
        return false;
    };
    if (source.isEmpty() || target.isEmpty() || source == target)
        return refuse(platform::Error::fromErrno(EINVAL, target, true));
    if (entryExists(target))
        return refuse(platform::Error::fromErrno(EEXIST, target, true));

    std::shared_ptr<NVVault> vault;
    std::shared_ptr<NVNotesVault> notes;
    {
        std::lock_guard lock(d->mutex);
        vault = d->defaultVault;
        notes = d->notesVault;
    }
    const bool registered = vault != nullptr;
    if (!vault)
        vault = NVVault::defaultVault();
    if (vault && vault->isBusy())
        return refuse(platform::Error::fromErrno(EBUSY, source, true));
    const bool notesOpen = notes && notes->context();

    // The stores are drained and closed before the bundle goes: no write may land in a file that is moving.
    if (notes)
        notes->unload();
    if (vault)
        vault->unload();

    platform::Error error;
    platform::Error sourceLeft;
    const bool moved = TreeMoves::moveNoReplace(source, target, &error, &sourceLeft);
    const QString password = unscrambledPassword();
    if (!moved) {
        // Everything as before: the bundle is where it was; it is opened and registered again from there (a
        // fresh object, since the items' contexts belonged to the closed store).
        if (registered) {
            removeVaultFromStorage(vault);
            std::lock_guard lock(d->mutex);
            d->defaultVault.reset();
            d->notesVault.reset();
        }
        NVVault::unloadDefaultVault();
        if (const auto reopened = NVVault::initDefaultVaultWithURL(QUrl::fromLocalFile(source)))
            (void)reopened->openWithPassword(password); // a failure shows at the load below
        if (registered) {
            (void)loadDefaultVault(); // logged by the vault
            if (notesOpen)
                (void)loadNotesVault();
        }
        rebuildTagsCollector();
        return refuse(error);
    }
    if (!sourceLeft.isNull())
        DDLogError("Vault Error: error moving vault to destination URL %@", sourceLeft);

    NVVault::unloadDefaultVault();
    platform::Bookmark::stopAccessingSecurityScopedResource(source);
    // The bookmark follows the vault too, so the next start finds it at its new place.
    if (!saveDefaultVaultURLBookmark(QUrl::fromLocalFile(target)))
        defaults().setObject(target, QString::fromLatin1(kDefaultVaultPathKey));
    (void)platform::Bookmark::startAccessingSecurityScopedResource(target); // bookkeeping only
    if (const auto reopened = NVVault::initDefaultVaultWithURL(QUrl::fromLocalFile(target)))
        (void)reopened->openWithPassword(password); // the next unlock loads it; a failure shows there
    if (registered)
        removeVaultFromStorage(vault);
    {
        std::lock_guard lock(d->mutex);
        d->defaultVault.reset();
        d->notesVault.reset();
    }
    rebuildTagsCollector();
    return true;
}

void NVVaultManager::rebuildTagsCollector()
{
    std::shared_ptr<NVTagsCollector> previous;
    const auto collector = NVTagsCollector::create();
    {
        std::lock_guard lock(d->mutex);
        previous = d->tagsCollector;
        if (!previous)
            return;
    }
    const bool hadTags = previous->tagsCount() > 0;
    collector->processItemsInArray(items(), true);
    {
        std::lock_guard lock(d->mutex);
        d->tagsCollector = collector;
    }
    const bool hasTagsNow = collector->tagsCount() > 0;
    if (hadTags && !hasTagsNow)
        performAllListeners(
            [&](NVVaultManagerListener &listener) { listener.vaultManagerDidUnmountTagsCollector(this, previous); });
    else if (!hadTags && hasTagsNow)
        performAllListeners(
            [&](NVVaultManagerListener &listener) { listener.vaultManagerDidMountTagsCollector(this, collector); });
}

// ---- repair ----

// The health check of a vault is not part of its load: checking every item's origin and vault copy is work the
// unlock need not wait for, and its answer is first needed by the repair question. checkVaultsHealth runs it on a
// worker; this asks about what the checks have found so far.
void NVVaultManager::repairBrokenVaults()
{
    repairVaultsIfNeeded(vaults());
}

std::shared_ptr<NVVaultHealthCheck> NVVaultManager::checkVaultsHealth(
    const Vaults &vaults, std::function<void()> finished)
{
    auto check = std::make_shared<NVVaultHealthCheck>();
    Vaults unchecked;
    for (const auto &vault : vaults) {
        if (vault && !vault->healthChecked())
            unchecked << vault;
    }
    platform::SerialQueue queue;
    {
        std::lock_guard lock(d->mutex);
        std::erase_if(d->healthChecks, [](const auto &weak) { return weak.expired(); });
        d->healthChecks.push_back(check);
        queue = d->healthQueue;
    }
    queue.async([check, unchecked, finished = std::move(finished)] {
        const auto stop = [&check] {
            runHealthCheckHook();
            return check->isCancelled();
        };
        for (const auto &vault : unchecked) {
            if (check->isCancelled())
                break;
            // Checked meanwhile (by hand, or by a repair that ran to its end): that answer stands.
            if (!vault->healthChecked())
                (void)vault->healthCheck(stop); // sets needTreatment, unless stopped
        }
        // The walk's lists of names and keys were many small blocks: their pages go back to the system rather than
        // staying with the process for as long as it runs.
        ::malloc_trim(0);
        const bool cancelled = check->isCancelled();
        check->markEnded();
        if (cancelled)
            return;
        // Dropped at quit, when the main loop takes no more work.
        (void)platform::runOnMainQueueAsync([check, finished] {
            if (!check->isCancelled() && finished)
                finished();
        });
    });
    return check;
}

bool NVVaultManager::isCheckingHealth() const
{
    std::lock_guard lock(d->mutex);
    return std::any_of(d->healthChecks.begin(), d->healthChecks.end(), [](const auto &weak) {
        const auto check = weak.lock();
        return check && !check->hasEnded();
    });
}

void NVVaultManager::setHealthCheckStepHookForTesting(std::function<void()> hook)
{
    std::lock_guard lock(healthCheckHookMutex);
    healthCheckHookInstalled.store(static_cast<bool>(hook));
    healthCheckHook = std::move(hook);
}

void NVVaultManager::repairVaultsIfNeeded(const Vaults &vaults)
{
    std::function<std::unique_ptr<NVVaultDoctorInterface>(const std::shared_ptr<NVVault> &)> factory;
    std::shared_ptr<NVVault> primary;
    {
        std::lock_guard lock(d->mutex);
        factory = d->doctorFactory;
        primary = d->defaultVault;
    }
    Vaults damaged;
    // Without a doctor nothing can be treated, so nothing is offered.
    if (factory) {
        for (const auto &vault : vaults) {
            if (vault && vault->needTreatment())
                damaged << vault;
        }
    }
    bool repair = false;
    if (damaged.size() == 1) {
        const auto &vault = damaged.first();
        const QString name = vault == primary || vault->isDefault()
            ? platform::localizedString(QStringLiteral("Primary Vault"))
            : QFileInfo(vault->vaultPath()).completeBaseName();
        repair = NVShellServices::alerts()->repairVaultAlert(name);
    } else if (damaged.size() > 1) {
        repair = NVShellServices::alerts()->repairVaultsAlert();
    }

    if (repair) {
        const auto run = std::make_shared<RepairRun>();
        run->window = NVShellServices::makeRepairProgressWindow();
        if (run->window) {
            run->window->setCancellationBlock([weak = std::weak_ptr<RepairRun>(run)] {
                if (const auto r = weak.lock())
                    r->cancel();
            });
            run->window->show();
        }
        platform::ConcurrentQueue::global().async([run, damaged, factory] {
            for (const auto &vault : damaged) {
                if (run->cancelled)
                    break;
                std::shared_ptr<NVVaultDoctorInterface> doctor = factory(vault);
                if (!doctor)
                    continue;
                {
                    std::lock_guard lock(run->doctorMutex);
                    run->doctor = doctor;
                }
                if (run->cancelled) // cancelled between the test above and the doctor's start
                    doctor->cancelTreating();
                doctor->setProgressBlock([run](double step) {
                    (void)platform::runOnMainQueueAsync([run, step] {
                        if (run->window)
                            run->window->updateProgress(step);
                    });
                });
                doctor->treatVault([run] {
                    bool goOn = true;
                    (void)platform::runOnMainQueueSync([&] { // refused only at quit: then the answer stops
                        if (run->window)
                            run->window->processEvents();
                        goOn = !run->cancelled;
                    });
                    return goOn && !run->cancelled;
                });
                std::lock_guard lock(run->doctorMutex);
                run->doctor.reset();
            }
            (void)platform::runOnMainQueueSync([run] {
                if (run->window) {
                    run->window->close();
                    run->window.reset();
                }
                if (!run->cancelled)
                    NVShellServices::alerts()->repairingCompleteAlert();
            });
        });
        if (run->window)
            run->window->processEvents();
    }

    // Leftovers of earlier runs in every mounted vault's separator folder go, whatever the answer.
    for (const auto &vault : this->vaults()) {
        const auto temporary = vault->tempPathFunction();
        if (!temporary)
            continue;
        platform::Error error;
        const QUrl root = temporary(QString(), QString(), &error);
        if (!root.isEmpty())
            NVSecureEraser::sharedInstance().cleanupSeparatorAtPath(parentPath(root.toLocalFile()));
        // Plain copies of items whole elsewhere go too; a vault under repair (or whose repair was declined) is
        // left to its repair.
        if (!vault->needTreatment())
            vault->doctor()->eraseAccountedTemporaryEntries();
    }
}

// ---- choice of vault ----

std::shared_ptr<NVVault> NVVaultManager::vaultForItemAtURL(
    const QUrl &itemURL, const std::shared_ptr<NVVault> &proposedVault, bool createIfNeeded)
{
    if (std::dynamic_pointer_cast<NVCloudVault>(proposedVault))
        return proposedVault;
    const platform::VolumeService &volumes = platform::VolumeService::sharedInstance();
    const platform::Volume volume = volumes.volumeForPath(QDir::cleanPath(platform::localFilePath(itemURL)));
    if (!volume.isValid() || volumes.isStartupVolume(volume))
        return defaultVault();
    // The primary vault moved to another local file system keeps that file system's items too.
    if (const auto primary = defaultVault();
        primary && volumes.volumeForPath(primary->vaultPath()).deviceNumber == volume.deviceNumber)
        return primary;
    const auto watcher = monitor();
    if (!watcher)
        return nullptr;
    const QUrl volumeURL = QUrl::fromLocalFile(volume.mountPoint);
    platform::Error error;
    const Vaults found = watcher->externalVaultsForVolumeURL(volumeURL, createIfNeeded, &error);
    if (proposedVault && found.contains(proposedVault))
        return proposedVault;
    if (error.isNull() || error.code != -1)
        return found.isEmpty() ? nullptr : found.first();
    QString volumeName = volumes.volumeLabel(volume);
    if (volumeName.isEmpty())
        volumeName = QFileInfo(volume.mountPoint).fileName();
    for (;;) {
        const auto chosen = NVShellServices::panels()->askExternalVaultPath(volume.mountPoint, volumeName);
        if (!chosen)
            return nullptr;
        if (auto vault = watcher->createVaultAtURL(QUrl::fromLocalFile(*chosen), volumeURL, &error))
            return vault;
        NVShellServices::alerts()->showCantCreateVaultOnExternalDriveAlert(
            error.userInfo.value(QStringLiteral("NVExternalDriveTitleKey")).toString());
    }
}

// ---- state ----

NVVaultManager::Vaults NVVaultManager::vaults() const
{
    std::lock_guard lock(d->mutex);
    return d->vaults;
}

NVVaultManager::Items NVVaultManager::items() const
{
    return d->listed.items();
}

std::shared_ptr<NVVault> NVVaultManager::defaultVault() const
{
    std::lock_guard lock(d->mutex);
    return d->defaultVault;
}

std::shared_ptr<NVNotesVault> NVVaultManager::notesVault() const
{
    std::lock_guard lock(d->mutex);
    return d->notesVault;
}

std::shared_ptr<NVTagsCollector> NVVaultManager::tagsCollector() const
{
    std::lock_guard lock(d->mutex);
    return d->tagsCollector;
}

quint64 NVVaultManager::unhiddenItemsCount() const
{
    return d->listed.unhiddenItemsCount();
}

void NVVaultManager::setUnhiddenItemsCount(quint64 count)
{
    d->listed.setUnhiddenItemsCount(count);
}

bool NVVaultManager::someUnhiddenItemsLeft() const
{
    for (const auto &vault : vaults()) {
        if (vault->hasUnhiddenItems())
            return true;
    }
    return false;
}

bool NVVaultManager::hasTags() const
{
    const auto collector = tagsCollector();
    return collector && collector->tagsCount() > 0;
}

std::shared_ptr<NVExternalVaultMonitorInterface> NVVaultManager::monitor() const
{
    std::lock_guard lock(d->mutex);
    return d->monitor;
}

QList<QUrl> NVVaultManager::failedExternalVaultsURLs() const
{
    std::lock_guard lock(d->mutex);
    return d->failedExternalVaultsURLs;
}

void NVVaultManager::addFailedExternalVaultURL(const QUrl &bundleURL)
{
    std::lock_guard lock(d->mutex);
    if (!d->failedExternalVaultsURLs.contains(bundleURL))
        d->failedExternalVaultsURLs << bundleURL;
}

// ---- listeners ----

void NVVaultManager::registerListener(NVVaultManagerListener *listener)
{
    if (!listener)
        return;
    std::lock_guard lock(d->mutex);
    if (!d->listeners.contains(listener))
        d->listeners << listener;
}

void NVVaultManager::unregisterListener(NVVaultManagerListener *listener)
{
    std::lock_guard lock(d->mutex);
    d->listeners.removeAll(listener);
}

void NVVaultManager::performAllListeners(const std::function<void(NVVaultManagerListener &listener)> &call)
{
    // A listener that unregisters another one from inside a call is not called afterwards.
    QList<NVVaultManagerListener *> listeners;
    {
        std::lock_guard lock(d->mutex);
        listeners = d->listeners;
    }
    for (NVVaultManagerListener *listener : std::as_const(listeners)) {
        bool stillRegistered = false;
        {
            std::lock_guard lock(d->mutex);
            stillRegistered = d->listeners.contains(listener);
        }
        if (stillRegistered)
            call(*listener);
    }
}

// ---- NVVaultDelegate ----

void NVVaultManager::vaultDidAddItem(NVVault *, const std::shared_ptr<NVItem> &item)
{
    addItemsToStorage(Items { item });
}

void NVVaultManager::vaultDidAddItemsArray(NVVault *, const Items &items)
{
    addItemsToStorage(items);
}

void NVVaultManager::vaultDidRemovedItem(NVVault *vault, const std::shared_ptr<NVItem> &item)
{
    vaultDidRemovedItemsInArray(vault, Items { item });
}

void NVVaultManager::vaultDidRemovedItemsInArray(NVVault *, const Items &items)
{
    const bool hadTags = hasTags();
    const auto collector = tagsCollector();
    if (collector)
        collector->removeItemsInArray(items);
    removeItemsFromStorage(items);
    if (collector && hadTags != hasTags())
        performAllListeners(
            [&](NVVaultManagerListener &listener) { listener.vaultManagerDidUnmountTagsCollector(this, collector); });
}

// ---- NVItemHiddenStateListener ----

void NVVaultManager::didHideItem(NVItem *item)
{
    (void)d->listed.itemDidHide(item); // at zero already (after setUnhiddenItemsCount) it stays zero
}

void NVVaultManager::didUnhideItem(NVItem *item)
{
    d->listed.itemDidUnhide(item);
}

void NVVaultManager::didUpdateAttributes(NVItem *item)
{
    if (!item)
        return;
    const auto held = std::dynamic_pointer_cast<NVItem>(item->weak_from_this().lock());
    if (!held)
        return;
    const std::weak_ptr<platform::Observable> weakSelf = weak_from_this();
    (void)platform::postToMainQueue([weakSelf, held] {
        const auto self = std::static_pointer_cast<NVVaultManager>(weakSelf.lock());
        if (!self)
            return;
        const auto collector = self->tagsCollector();
        // An item that left the registry meanwhile must not come back into the tags.
        if (!collector || !self->isRegistered(*held))
            return;
        const bool hadTags = collector->tagsCount() > 0;
        collector->processItem(held);
        const bool hasTagsNow = collector->tagsCount() > 0;
        if (hadTags == hasTagsNow)
            return;
        self->performAllListeners([&](NVVaultManagerListener &listener) {
            if (hasTagsNow)
                listener.vaultManagerDidMountTagsCollector(self.get(), collector);
            else
                listener.vaultManagerDidUnmountTagsCollector(self.get(), collector);
        });
    });
}

// ---- NVVaultMonitorDelegate ----

bool NVVaultManager::isOwnMonitor(const NVExternalVaultMonitorInterface *monitor) const
{
    std::lock_guard lock(d->mutex);
    return monitor && d->monitor.get() == monitor;
}

bool NVVaultManager::vaultMonitorDidMountVault(
    NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault, const QUrl &, bool onStart)
{
    if (!vault || !isOwnMonitor(monitor))
        return false;
    const std::shared_ptr<NVVaultDelegate> delegate(shared_from_this(), static_cast<NVVaultDelegate *>(this));
    bool opened = vault->openWithPassword(unscrambledPassword(), delegate);
    const QString bundle = parentPath(vault->vaultDataURL().toLocalFile());
    if (!opened && onStart) {
        addFailedExternalVaultURL(QUrl::fromLocalFile(bundle));
        return false;
    }
    if (!opened) {
        std::unique_ptr<NVVaultPasswordWindow> window = NVShellServices::makeVaultPasswordWindow();
        if (!window)
            return false;
        NVVaultPasswordWindow *shown = window.get();
        shown->setVaultName(QFileInfo(bundle).completeBaseName());
        shown->setConnectionBlock([this, vault, delegate, shown, &opened](const QString &password, bool inherit) {
            // An empty password is tried like any other, so that the window shows its hint.
            if (!vault->openWithPassword(password, delegate)) {
                shown->vaultConnectionFinishedSuccessfully(false);
                return;
            }
            opened = true;
            // From now on the master password opens it.
            if (inherit && !vault->setNewPassword(unscrambledPassword()))
                DDLogError("Vault Error: cant set the master password for %@", vault);
            shown->close();
        });
        shown->setCancellationBlock([shown] { shown->close(); });
        shown->runModal();
        if (!opened)
            return false;
    }
    registerExternalVault(vault, onStart);
    return true;
}

void NVVaultManager::registerExternalVault(const std::shared_ptr<NVVault> &vault, bool onStart)
{
    addVaultToStorage(vault);
    const bool hadTags = hasTags();
    if (const auto collector = tagsCollector())
        collector->processItemsInArray(vault->items(), onStart);
    // Its health check runs on a worker: the unlock's follow-up checks the vaults the start-up scan mounted, and
    // one mounted while locked waits for the next unlock.
    if (onStart)
        return;
    performAllListeners([&](NVVaultManagerListener &listener) { listener.vaultManagerDidMountVault(this, vault); });
    if (!hadTags && hasTags()) {
        const auto collector = tagsCollector();
        performAllListeners(
            [&](NVVaultManagerListener &listener) { listener.vaultManagerDidMountTagsCollector(this, collector); });
    }
    if (NVPasswordLockManager::sharedInstance().isLocked())
        return;
    const std::weak_ptr<NVVaultManager> weakSelf = std::static_pointer_cast<NVVaultManager>(shared_from_this());
    const std::weak_ptr<NVVault> weakVault = vault;
    (void)checkVaultsHealth({ vault }, [weakSelf, weakVault] {
        const auto self = weakSelf.lock();
        const auto mounted = weakVault.lock();
        // Still mounted, and no lock came meanwhile: the next unlock asks about it otherwise.
        if (self && mounted && self->vaults().contains(mounted) && !NVPasswordLockManager::sharedInstance().isLocked())
            self->repairVaultsIfNeeded(Vaults { mounted });
    });
}

void NVVaultManager::vaultMonitorDidUnmountVault(
    NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault, const QUrl &)
{
    if (!vault || !isOwnMonitor(monitor))
        return;
    const bool hadTags = hasTags();
    removeVaultFromStorage(vault);
    const auto collector = tagsCollector();
    if (collector)
        collector->removeItemsInArray(vault->items());
    performAllListeners([&](NVVaultManagerListener &listener) { listener.vaultManagerDidUnmountVault(this, vault); });
    if (collector && hadTags && !hasTags())
        performAllListeners(
            [&](NVVaultManagerListener &listener) { listener.vaultManagerDidUnmountTagsCollector(this, collector); });
}

std::optional<QString> NVVaultManager::vaultMonitorWillCreateExternalVaultAtVolume(
    NVExternalVaultMonitorInterface *monitor, const QUrl &volumeURL, bool, bool showAlert)
{
    if (!isOwnMonitor(monitor))
        return std::nullopt;
    const QString volumePath = QDir::cleanPath(volumeURL.toLocalFile());
    if (showAlert
        && !NVShellServices::alerts()->showNewDriveInformationalAlertWithVaultName(QFileInfo(volumePath).fileName()))
        return std::nullopt;
    NVDriveAccessController &access = NVDriveAccessController::sharedInstance();
    if (!access.rootAccess() && !access.askDriveAccess(volumePath))
        return std::nullopt;
    const QString password = unscrambledPassword();
    if (password.isEmpty())
        return std::nullopt;
    return password;
}

void NVVaultManager::vaultMonitorDidCreateVault(
    NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault, const QUrl &)
{
    if (!vault || !isOwnMonitor(monitor))
        return;
    vault->setDelegate(std::shared_ptr<NVVaultDelegate>(shared_from_this(), static_cast<NVVaultDelegate *>(this)));
    const std::weak_ptr<platform::Observable> weakSelf = weak_from_this();
    (void)platform::postToMainQueue([weakSelf, vault] {
        const auto self = std::static_pointer_cast<NVVaultManager>(weakSelf.lock());
        if (!self)
            return;
        self->addVaultToStorage(vault, false);
        self->performAllListeners(
            [&](NVVaultManagerListener &listener) { listener.vaultManagerDidMountVault(self.get(), vault); });
        const bool hadTags = self->hasTags();
        if (const auto collector = self->tagsCollector())
            collector->processItemsInArray(vault->items());
        if (!hadTags && self->hasTags()) {
            const auto collector = self->tagsCollector();
            self->performAllListeners([&](NVVaultManagerListener &listener) {
                listener.vaultManagerDidMountTagsCollector(self.get(), collector);
            });
        }
    });
}

// ---- temporary locations ----

QUrl NVVaultManager::tempURLForFileWithName(const QString &fileName, const QString &folderName, platform::Error *error)
{
    const QString root = platform::AppFolders::temporaryRoot(); // ".../Temp", private to the user
    if (fileName.isEmpty())
        return QUrl::fromLocalFile(root);
    if (!platform::AppFolders::ensurePrivateFolder(root)) {
        if (error)
            *error = platform::Error::fromErrno(errno ? errno : EACCES, root, true);
        return QUrl();
    }
    QString folder;
    if (!folderName.isEmpty()) {
        const QString named = root + QLatin1Char('/') + folderName;
        // A folder still queued at the eraser counts as taken: a new one of that name would be dropped with it.
        // Anything already at the name (a folder, a file, a dangling link) makes mkdir answer EEXIST.
        const bool queued = NVSecureEraser::sharedInstance().queuedPaths().contains(named);
        const int made
            = queued ? EEXIST : (::mkdir(platform::fileSystemRepresentation(named).constData(), 0700) == 0 ? 0 : errno);
        if (made == 0) {
            folder = named;
        } else if (made == EEXIST) {
            folder = NVFileManager::createUniqueDirectoryAtPath(root);
        } else {
            if (error)
                *error = platform::Error::fromErrno(made, named, true);
            return QUrl();
        }
    } else {
        folder = NVFileManager::createUniqueDirectoryAtPath(root);
    }
    if (folder.isEmpty()) {
        if (error)
            *error = platform::Error::fromErrno(EACCES, root, true);
        return QUrl();
    }
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + fileName);
}

bool NVVaultManager::cleanTempFolderWithPath(const QString &path)
{
    const QString holding = parentPath(path);
    if (!entryExists(holding))
        return true;
    NVSecureEraser::sharedInstance().securelyRemoveFileAtPath(holding, [holding](const platform::Error &error) {
        NVErrorsHandler().hideOperationDidFailRemoveItemFromTempFolder(nullptr, nullptr, holding, error);
    });
    return true;
}
