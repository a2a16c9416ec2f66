/*
 * Keeps track of the open vaults on volumes other than the start-up one, and opens, creates and
 * releases them as volumes come and go. Volume notices pass through a queue that holds back a
 * notice while work on the same volume is under way. A mounted volume is searched through the
 * index and its root folder, the delegate accepts or refuses each vault found, and the accepted
 * ones are held in one record per file system. Before an unmount the operations on those vaults
 * are cancelled and the vaults unloaded once idle; a failed unmount brings them back. Notices have
 * no effect until `startMonitoring` has run.
 */
#include "NVExternalVaultMonitor.h"

#include "hiding/NVShellServices.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideOperation.h"
#include "hiding/operations/NVUnhideBatch.h"

#include "foundation/ChangeNotices.h"
#include "foundation/NVFileManager.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/Format.h"
#include "platform/system/Bookmark.h"
#include "platform/system/UnmountNotices.h"
#include "vault/NVVault.h"
#include "vault/eraser/NVSecureEraser.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString kMountedVaultsKey = QStringLiteral("mountedVaults");

// Uses lstat, so a symbolic link counts as an entry even when its target is gone. An empty path
// counts as absent.
bool entryExists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(platform::fileSystemRepresentation(path).constData(), &st) == 0;
}

// The slash is added before comparing so that a sibling with a longer name does not match: with
// the folder "/media/usb", "/media/usb/a" is below it and "/media/usb2/a" is not. The comparison
// is purely textual, so both paths need to be clean already.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

} // namespace

// ---- VolumeNoticeQueue ----

VolumeNoticeQueue::Scope::Scope(VolumeNoticeQueue &queue, const QString &volume)
    : m_queue(queue)
    , m_volume(volume)
{
    // Scopes of one volume may nest, hence a count and not a flag. Opening a scope never waits;
    // only notices given to `perform` do.
    ++m_queue.m_running[m_volume];
}

VolumeNoticeQueue::Scope::~Scope()
{
    if (--m_queue.m_running[m_volume] > 0)
        return;
    m_queue.m_running.remove(m_volume);
    // What waited for the volume runs now, each in a scope of its own, so what arrives meanwhile waits again.
    for (;;) {
        // The search starts afresh in each round because a notice may add or remove entries.
        // Taking the first match keeps the order of arrival within a volume and leaves other
        // volumes' notices where they are.
        const auto waiting = std::find_if(m_queue.m_waiting.begin(), m_queue.m_waiting.end(),
            [&](const auto &entry) { return entry.first == m_volume; });
        if (waiting == m_queue.m_waiting.end())
            return;
        // Moved out and erased before it runs, since the notice may change the waiting list and
        // make the iterator invalid.
        const std::function<void()> notice = std::move(waiting->second);
        m_queue.m_waiting.erase(waiting);
        // This scope's own destructor runs what still waits. With A and B waiting, A runs here, B
        // runs when this scope ends, and the next round of the loop finds nothing.
        Scope scope(m_queue, m_volume);
        notice();
        // A count of 1 is the scope opened just above; anything higher means another one is still
        // open.
        if (m_queue.m_running.value(m_volume) > 1)
            return; // an outer scope of this volume started meanwhile ends later and runs the rest
    }
}

// Runs the notice before returning when the volume is free, and otherwise stores it for later. A
// notice must therefore capture what it needs by value and look up the current state when it runs.
void VolumeNoticeQueue::perform(const QString &volume, std::function<void()> notice)
{
    if (isRunning(volume)) {
        m_waiting.append({ volume, std::move(notice) });
        return;
    }
    Scope scope(*this, volume);
    notice();
}

// ---- life ----

NVExternalVaultMonitor::NVExternalVaultMonitor(
    Private, NVVaultMonitorDelegate *delegate, platform::VolumeService &volumes, const QString &indexPath)
    : m_delegate(delegate)
    , m_volumes(volumes)
    , m_index(indexPath)
{
    // Only the index is read here; no volume is touched before `startMonitoring`. After a failed
    // read the monitor goes on with an empty index and still finds bundles in the volumes' root
    // folders.
    platform::Error error;
    QString keptAside;
    if (!m_index.read(&error, &keptAside)) {
        // Never taken for an empty index: the file is kept aside (or, failing that, left untouched).
        if (keptAside.isEmpty())
            DDLogError("Cant read vaults table %@", error);
        else
            DDLogError("Cant read vaults table %@; kept as %@", error, keptAside);
        NVShellServices::alerts()->presentError(
            platform::format("The list of vaults on other drives could not be read. It was kept as \"%@\".",
                keptAside.isEmpty() ? m_index.path() : keptAside));
    }
}

NVExternalVaultMonitor::~NVExternalVaultMonitor()
{
    if (m_started)
        m_volumes.removeListener(this);
}

std::shared_ptr<NVExternalVaultMonitor> NVExternalVaultMonitor::create(
    NVVaultMonitorDelegate *delegate, platform::VolumeService &volumes, const QString &indexPath)
{
    // The monitor has to be owned by a shared pointer, because `releaseWhenIdle` obtains a weak
    // reference to it for its timer.
    return std::make_shared<NVExternalVaultMonitor>(Private(), delegate, volumes, indexPath);
}

std::shared_ptr<NVExternalVaultMonitorInterface> NVExternalVaultMonitor::make(NVVaultManager &manager)
{
    platform::VolumeService &volumes = platform::VolumeService::sharedInstance();
    auto monitor = create(&manager, volumes);
    // Without a session bus address Qt would try to start one; a missing bus simply sends nothing.
    const QDBusConnection session = qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        ? QDBusConnection(QString())
        : QDBusConnection::sessionBus();
    monitor->setUnmountNotices(
        std::make_unique<platform::UnmountNoticesDBus>(volumes, QDBusConnection::systemBus(), session));
    return monitor;
}

void NVExternalVaultMonitor::setUnmountNotices(std::unique_ptr<platform::UnmountNoticesDBus> notices)
{
    m_unmountNotices = std::move(notices);
}

QString NVExternalVaultMonitor::description() const
{
    return platform::format(
        "<Class %@ : %p>", QStringLiteral("NVExternalVaultMonitor"), static_cast<const void *>(this));
}

// ---- identity ----

QString NVExternalVaultMonitor::identityOf(const platform::Volume &volume) const
{
    // A UUID gives every mount of one file system the same identity, so its vaults are held once.
    // Without one the mount id is part of the identity and each mount stands for itself: device
    // 8:17 with mount id 42 gives "dev:8:17@42".
    const QString uuid = m_volumes.volumeUUID(volume);
    if (!uuid.isEmpty())
        return QStringLiteral("uuid:") + uuid;
    return QStringLiteral("dev:%1:%2@%3")
        .arg(major(volume.deviceNumber))
        .arg(minor(volume.deviceNumber))
        .arg(volume.mountId);
}

// A record carries only the mount its vaults were opened through. For a second mount of the same
// file system this gives -1, so unmounting that one leaves the vaults alone.
qsizetype NVExternalVaultMonitor::heldIndexForMount(int mountId) const
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held.at(i).mountId == mountId)
            return i;
    }
    return -1;
}

qsizetype NVExternalVaultMonitor::heldIndexForIdentity(const QString &identity) const
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held.at(i).identity == identity)
            return i;
    }
    return -1;
}

// Accepts a mount point only; a folder further down gives an invalid volume. Cleaning the path
// first lets "/media/usb/" match "/media/usb".
platform::Volume NVExternalVaultMonitor::volumeForURL(const QUrl &volumeURL) const
{
    const QString path = QDir::cleanPath(volumeURL.toLocalFile());
    const platform::Volume volume = m_volumes.volumeForPath(path);
    return volume.isValid() && volume.mountPoint == path ? volume : platform::Volume();
}

NVExternalVaultMonitor::Vaults NVExternalVaultMonitor::mountedVaults() const
{
    Vaults all;
    for (const HeldVolume &held : m_held)
        all += held.vaults;
    return all;
}

// Replaces the whole record of that identity, or appends one. Callers that add a vault must start
// from a copy of the present record, or the vaults already in it are lost.
void NVExternalVaultMonitor::storeHeld(const HeldVolume &held)
{
    willChangeValueForKey(kMountedVaultsKey);
    const qsizetype index = heldIndexForIdentity(held.identity);
    if (index >= 0)
        m_held[index] = held;
    else
        m_held.append(held);
    didChangeValueForKey(kMountedVaultsKey);
}

// Later records move down by one, so an index obtained before this call must not be used after it.
void NVExternalVaultMonitor::removeHeld(qsizetype heldIndex)
{
    willChangeValueForKey(kMountedVaultsKey);
    m_held.removeAt(heldIndex);
    didChangeValueForKey(kMountedVaultsKey);
}

// ---- start and volumes ----

void NVExternalVaultMonitor::startMonitoring()
{
    if (m_started)
        return;
    m_started = true;
    // Listening starts before the scan, so a volume mounted in between is not missed. The identity
    // check below keeps one that both ways report from being opened twice.
    m_volumes.addListener(this);
    for (const platform::Volume &volume : m_volumes.mountedLocalVolumes()) {
        if (!m_volumes.keepsOwnVaults(volume))
            continue; // the start-up volume: "/", the home folder's file system, the system mounts
        // Notices about this volume that arrive while its vaults are being opened wait until the
        // scope ends.
        VolumeNoticeQueue::Scope scope(m_queue, queueKey(volume));
        if (heldIndexForIdentity(identityOf(volume)) < 0)
            mountVolume(volume, true);
    }
}

// Indexed bundles come first, in index order, followed by those in the volume's root folder by
// name. The index is what finds bundles in deeper folders; the root scan finds those the index
// does not know.
NVExternalVaultMonitor::Vaults NVExternalVaultMonitor::vaultObjectsAtVolume(const platform::Volume &volume) const
{
    QStringList paths;
    for (const QUrl &url : indexedVaultURLsForVolume(volume))
        paths << url.toLocalFile();
    const QDir root(volume.mountPoint);
    const QStringList names
        = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = root.filePath(name);
        // A bundle that the index already gave is skipped here, so it is not opened a second time.
        if (name.endsWith(QLatin1String("qvault")) && !paths.contains(path))
            paths << path;
    }
    // The primary vault may have been moved to such a volume: it is opened as the primary vault only.
    const auto primary = NVVault::defaultVault();
    if (primary)
        paths.removeAll(primary->vaultPath());
    Vaults vaults;
    for (const QString &path : std::as_const(paths)) {
        (void)platform::Bookmark::startAccessingSecurityScopedResource(path); // bookkeeping only
        if (const auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path))) {
            // Set before the delegate sees the vault, so its first operation already uses the
            // temporary folder inside the bundle.
            installTemporaryLocations(vault);
            vaults << vault;
        }
    }
    return vaults;
}

// Expects a volume that is not held yet and a scope already open for it. A vault the delegate
// refuses, or any vault when there is no delegate, is left out of the record.
void NVExternalVaultMonitor::mountVolume(const platform::Volume &volume, bool onStart)
{
    const Vaults found = vaultObjectsAtVolume(volume);
    if (found.isEmpty())
        return;
    const QUrl volumeURL = QUrl::fromLocalFile(volume.mountPoint);
    HeldVolume held { identityOf(volume), volume.mountId, volume.mountPoint, {} };
    for (const auto &vault : found) {
        if (m_delegate && m_delegate->vaultMonitorDidMountVault(this, vault, volumeURL, onStart))
            held.vaults << vault;
    }
    // A scan at start records nothing when every vault was refused. A later mount keeps an empty
    // record, which stops further mounts of the file system from asking again, while
    // `externalVaultsForVolumeURL` can still create a vault there.
    if (!onStart || !held.vaults.isEmpty())
        storeHeld(held);
}

void NVExternalVaultMonitor::releaseVolume(qsizetype heldIndex)
{
    // A copy, because the next call destroys the record. Removing the record first means that a
    // delegate asking for the mounted vaults during its callback no longer gets these.
    const HeldVolume held = m_held.at(heldIndex);
    removeHeld(heldIndex);
    const QUrl volumeURL = QUrl::fromLocalFile(held.mountPoint);
    for (const auto &vault : held.vaults) {
        // The delegate is told while the vault is still loaded; `unload` follows.
        if (m_delegate)
            m_delegate->vaultMonitorDidUnmountVault(this, vault, volumeURL);
        vault->unload(); // its store and descriptors close: nothing of the vault stays open on the volume
        platform::Bookmark::stopAccessingSecurityScopedResource(vault->vaultPath());
    }
}

void NVExternalVaultMonitor::volumeDidMount(const platform::Volume &volume)
{
    if (!m_started || !m_volumes.keepsOwnVaults(volume))
        return;
    m_queue.perform(queueKey(volume), [this, volume] {
        // One file system mounted at a second place is already held through the first.
        if (heldIndexForIdentity(identityOf(volume)) < 0)
            mountVolume(volume, false);
    });
}

void NVExternalVaultMonitor::volumeDidUnmount(const platform::Volume &volume)
{
    if (!m_started)
        return;
    m_queue.perform(queueKey(volume), [this, volume] {
        // The unmount is now final, so a late failure notice must not bring the vaults back. If
        // they were released early there is no record left and nothing more happens below.
        m_releasedEarly.remove(volume.mountId);
        const qsizetype index = heldIndexForMount(volume.mountId);
        if (index < 0)
            return;
        // Copied now, since releasing removes the record and the search below still needs the
        // identity.
        const QString identity = m_held.at(index).identity;
        releaseVolume(index);
        // The same file system still mounted elsewhere keeps its vaults, now through that mount.
        for (const platform::Volume &other : m_volumes.mountedLocalVolumes()) {
            // Only a file system with a UUID can match here, as an identity built from a device
            // number contains the mount id, which differs.
            if (other.mountId != volume.mountId && m_volumes.keepsOwnVaults(other) && identityOf(other) == identity) {
                VolumeNoticeQueue::Scope scope(m_queue, queueKey(other));
                mountVolume(other, false);
                // One mount is enough, as there is a single record per file system.
                break;
            }
        }
    });
}

void NVExternalVaultMonitor::volumeWillUnmount(const platform::Volume &volume)
{
    if (!m_started)
        return;
    m_queue.perform(queueKey(volume), [this, volume] {
        const qsizetype index = heldIndexForMount(volume.mountId);
        if (index < 0)
            return;
        // A copy, so the loop does not depend on the record staying in place while operations are
        // cancelled.
        const Vaults vaults = m_held.at(index).vaults;
        // Hides and unhides on the volume stop; each cancelled operation rolls back what it did.
        for (const auto &operation : NVHideManager::sharedInstance().processingQueue()->operations()) {
            std::vector<std::shared_ptr<NVHideOperation>> hides;
            // The queue holds a batch as one operation and its members are not queued themselves,
            // so they have to be taken out of it to be found.
            if (const auto unhides = std::dynamic_pointer_cast<NVUnhideBatch>(operation))
                hides = unhides->operations();
            else if (auto hide = std::dynamic_pointer_cast<NVHideOperation>(operation))
                hides.push_back(std::move(hide));
            for (const auto &hide : hides) {
                // Cancelled one by one because a batch can hold items of several vaults, and those
                // on other volumes should go on.
                if (vaults.contains(hide->vault()))
                    hide->cancel();
            }
        }
        // Cancelling does not wait for the operations to end, so the release goes through a check
        // of the vaults' busy state.
        releaseWhenIdle(volume.mountId);
    });
}

void NVExternalVaultMonitor::releaseWhenIdle(int mountId)
{
    // Looked up by mount id in each round, since records may have been added or removed during the
    // wait and an index would be stale.
    const qsizetype index = heldIndexForMount(mountId);
    if (index < 0)
        return; // gone meanwhile: its did-unmount notice released it
    const Vaults vaults = m_held.at(index).vaults;
    // A single busy vault holds back the release of all vaults on the mount.
    const bool busy = std::any_of(vaults.begin(), vaults.end(), [](const auto &vault) { return vault->isBusy(); });
    if (!busy) {
        // Noted before the release, which removes the record holding the identity. The entry tells
        // `volumeUnmountDidFail` that this mount had its vaults taken away.
        m_releasedEarly.insert(mountId, m_held.at(index).identity);
        releaseVolume(index);
        return;
    }
    // Until the operations holding its items have ended the vaults stay whole and loaded (an unmount meanwhile
    // fails as busy); then they are released.
    const std::weak_ptr<platform::Observable> weakSelf = weak_from_this();
    // Tries again every 50 ms for as long as a vault stays busy. The timer holds a weak reference,
    // so it does not keep the monitor alive and does nothing once the monitor is gone.
    QTimer::singleShot(50, [weakSelf, mountId] {
        if (const auto self = std::static_pointer_cast<NVExternalVaultMonitor>(weakSelf.lock()))
            self->releaseWhenIdle(mountId);
    });
}

void NVExternalVaultMonitor::volumeUnmountDidFail(const platform::Volume &volume)
{
    if (!m_started)
        return;
    m_queue.perform(queueKey(volume), [this, volume] {
        // Only a mount noted by `releaseWhenIdle` has vaults to bring back.
        if (!m_releasedEarly.contains(volume.mountId))
            return;
        m_releasedEarly.remove(volume.mountId);
        // Still the same mount: its vaults come back whole (opened and registered again).
        if (m_volumes.mountedVolumes().contains(volume) && heldIndexForIdentity(identityOf(volume)) < 0)
            mountVolume(volume, false);
    });
}

// ---- single bundles ----

bool NVExternalVaultMonitor::mountExternalVaultAtURL(const QUrl &bundleURL)
{
    // Opens an existing bundle anywhere on a volume that keeps its own vaults, without adding it
    // to the index. False means that the volume did not qualify, the bundle did not open or the
    // delegate refused it.
    const QString path = QDir::cleanPath(bundleURL.toLocalFile());
    const platform::Volume volume = m_volumes.volumeForPath(path);
    if (!volume.isValid() || !m_volumes.keepsOwnVaults(volume))
        return false;
    const auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path));
    if (!vault)
        return false;
    installTemporaryLocations(vault);
    VolumeNoticeQueue::Scope scope(m_queue, queueKey(volume));
    if (!m_delegate
        || !m_delegate->vaultMonitorDidMountVault(this, vault, QUrl::fromLocalFile(volume.mountPoint), false))
        return false;
    const QString identity = identityOf(volume);
    // Looked up after the delegate's answer, so the record copied below is the current one and not
    // one from before the callback.
    const qsizetype index = heldIndexForIdentity(identity);
    HeldVolume held = index >= 0 ? m_held.at(index) : HeldVolume { identity, volume.mountId, volume.mountPoint, {} };
    held.vaults << vault;
    storeHeld(held);
    return true;
}

platform::Error NVExternalVaultMonitor::creationError(const QUrl &volumeURL)
{
    // The message is empty; the volume's name travels in the details instead, for example "USB"
    // for "/media/USB".
    return platform::Error::make(-1, QString(),
        { { QStringLiteral("NVExternalDriveTitleKey"), QFileInfo(volumeURL.toLocalFile()).fileName() } });
}

// Gives the volume's held vaults, or creates one when there are none and the caller allows it. An
// empty result with error code 0 means that no password was given, and code -1 that the creation
// failed; the other empty results leave `error` untouched.
NVExternalVaultMonitor::Vaults NVExternalVaultMonitor::externalVaultsForVolumeURL(
    const QUrl &volumeURL, bool createIfNeeded, platform::Error *error)
{
    if (!m_started)
        return {};
    const platform::Volume volume = volumeForURL(volumeURL);
    if (!volume.isValid() || !m_volumes.keepsOwnVaults(volume))
        return {};
    const QString identity = identityOf(volume);
    const qsizetype index = heldIndexForIdentity(identity);
    // A record without vaults does not count as an answer, so the code goes on to the creation.
    if (index >= 0 && !m_held.at(index).vaults.isEmpty())
        return m_held.at(index).vaults;
    if (!createIfNeeded)
        return {};

    VolumeNoticeQueue::Scope scope(m_queue, queueKey(volume));
    const std::optional<QString> password = m_delegate
        ? m_delegate->vaultMonitorWillCreateExternalVaultAtVolume(this, volumeURL, false, true)
        : std::nullopt;
    if (!password || password->isEmpty()) {
        if (error)
            *error = platform::Error::make(0);
        return {};
    }
    // The bundle is named after the mount folder: "/media/USB" gets "/media/USB/USB.qvault". The
    // ending matters, as the root scan recognises bundles by it.
    const QString name = QFileInfo(volume.mountPoint).fileName() + QStringLiteral(".qvault");
    const auto vault = NVVault::createVaultAtURL(
        QUrl::fromLocalFile(volume.mountPoint + QLatin1Char('/') + name), *password, nullptr, false);
    if (!vault) {
        if (error)
            *error = creationError(volumeURL);
        return {};
    }
    installTemporaryLocations(vault);
    indexVault(vault->vaultPath(), volume);
    // Takes the place of an empty record if there is one. It is stored before the delegate is
    // told, so the new vault is already among the mounted ones during that callback.
    storeHeld(HeldVolume { identity, volume.mountId, volume.mountPoint, { vault } });
    m_delegate->vaultMonitorDidCreateVault(this, vault, volumeURL);
    return { vault };
}

// Opens the bundle when something exists at the path and creates it otherwise. `error` is set only
// when no password was given or the creation failed; a null result for another reason leaves it as
// it was.
std::shared_ptr<NVVault> NVExternalVaultMonitor::createVaultAtURL(
    const QUrl &bundleURL, const QUrl &volumeURL, platform::Error *error)
{
    const platform::Volume volume = volumeForURL(volumeURL);
    const QString path = QDir::cleanPath(bundleURL.toLocalFile());
    // The path was cleaned above, so "/media/USB/../x" is compared as "/media/x" and refused as
    // lying outside the volume.
    if (!volume.isValid() || path.isEmpty() || !isAtOrBelow(path, volume.mountPoint) || !m_delegate)
        return nullptr;
    VolumeNoticeQueue::Scope scope(m_queue, queueKey(volume));
    const QString identity = identityOf(volume);
    const qsizetype index = heldIndexForIdentity(identity);
    // A working copy that gains the vault and is stored at the end. The scope above keeps queued
    // notices of this volume from changing the record while the delegate is asked.
    HeldVolume held = index >= 0 ? m_held.at(index) : HeldVolume { identity, volume.mountId, volume.mountPoint, {} };

    std::shared_ptr<NVVault> vault;
    if (entryExists(path)) {
        // A bundle that is already mounted is returned as the same object, without a second
        // opening and without asking the delegate.
        for (const auto &mounted : std::as_const(held.vaults)) {
            if (mounted->vaultPath() == path)
                return mounted;
        }
        vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path));
        if (!vault)
            return nullptr;
        installTemporaryLocations(vault);
        if (!m_delegate->vaultMonitorDidMountVault(this, vault, volumeURL, false))
            return nullptr;
    } else {
        const std::optional<QString> password
            = m_delegate->vaultMonitorWillCreateExternalVaultAtVolume(this, volumeURL, true, false);
        if (!password || password->isEmpty()) {
            if (error)
                *error = platform::Error::make(0);
            return nullptr;
        }
        vault = NVVault::createVaultAtURL(QUrl::fromLocalFile(path), *password, nullptr, false);
        if (!vault) {
            if (error)
                *error = creationError(volumeURL);
            return nullptr;
        }
        // Only a newly created bundle enters the index; one that existed already is just mounted.
        indexVault(vault->vaultPath(), volume);
        installTemporaryLocations(vault);
        m_delegate->vaultMonitorDidCreateVault(this, vault, volumeURL);
    }
    held.vaults << vault;
    storeHeld(held);
    return vault;
}

// ---- the index ----

QList<QUrl> NVExternalVaultMonitor::indexedVaultURLsForVolume(const platform::Volume &volume) const
{
    const QString uuid = m_volumes.volumeUUID(volume);
    QList<QByteArray> bookmarks;
    for (const ExternalVaultIndex::Volume &entry : m_index.volumes()) {
        // An empty UUID must not match, or all file systems without one would share their entries.
        // Those are told apart by where their volume bookmark leads.
        const bool sameFileSystem = !uuid.isEmpty() && entry.uuid.compare(uuid, Qt::CaseInsensitive) == 0;
        if (sameFileSystem
            || (entry.uuid.isEmpty()
                && platform::Bookmark::resolve(entry.volumeBookmark, m_volumes) == volume.mountPoint))
            bookmarks = entry.vaultBookmarks; // the last match wins
    }
    QList<QUrl> urls;
    for (const QByteArray &bookmark : std::as_const(bookmarks)) {
        platform::Error error;
        const QString path = platform::Bookmark::resolve(bookmark, m_volumes, &error);
        // A bookmark may lead to a bundle that is gone or now lies on another volume, so both are
        // checked before the path is used.
        if (!path.isEmpty() && entryExists(path) && isAtOrBelow(path, volume.mountPoint)) {
            urls << QUrl::fromLocalFile(path);
            continue;
        }
        if (path.isEmpty())
            DDLogError("Error accessing external Vault %@", error);
        else
            DDLogError("Error accessing external Vault %@", QVariant());
    }
    return urls;
}

void NVExternalVaultMonitor::indexVault(const QString &bundlePath, const platform::Volume &volume)
{
    const QString uuid = m_volumes.volumeUUID(volume);
    // Points into the index's list. Appending may move the elements, so after an append the
    // pointer is taken from the list again.
    ExternalVaultIndex::Volume *entry = nullptr;
    for (ExternalVaultIndex::Volume &candidate : m_index.volumes()) {
        const bool sameFileSystem = !uuid.isEmpty() && candidate.uuid.compare(uuid, Qt::CaseInsensitive) == 0;
        // The volume bookmark decides only when neither side has a UUID. A volume with a UUID
        // therefore does not add to an entry without one but gets an entry of its own.
        if (sameFileSystem
            || (uuid.isEmpty() && candidate.uuid.isEmpty()
                && platform::Bookmark::resolve(candidate.volumeBookmark, m_volumes) == volume.mountPoint))
            entry = &candidate;
    }
    if (!entry) {
        // Without a volume bookmark the UUID still finds the entry again.
        platform::Error error;
        const QByteArray volumeBookmark = platform::Bookmark::create(volume.mountPoint, m_volumes, &error);
        m_index.volumes().append(ExternalVaultIndex::Volume { volumeBookmark, uuid, {} });
        entry = &m_index.volumes().last();
    }
    platform::Error error;
    const QByteArray vaultBookmark = platform::Bookmark::create(bundlePath, m_volumes, &error);
    // Without a bookmark the bundle is left out of the index, and only the root scan can find it
    // at a later mount.
    if (!vaultBookmark.isEmpty())
        entry->vaultBookmarks << vaultBookmark;
    platform::Error writeError;
    // A failed write does not undo the creation. The entry stays in memory and is written along
    // with the next vault that is indexed.
    if (!m_index.write(&writeError))
        DDLogError("Cant write vaults table");
}

// ---- temporary locations ----

void NVExternalVaultMonitor::installTemporaryLocations(const std::shared_ptr<NVVault> &vault) const
{
    // The function stored in the vault captures only this path. Capturing the shared pointer would
    // make the vault own itself and never be freed.
    const QString base = vault->vaultPath();
    vault->setTempPathFunction([base](const QString &fileName, const QString &folderName, platform::Error *error) {
        return externalVaultTempPathFunction(base, fileName, folderName, error);
    });
    vault->setTempPathCleaningFunction([](const QString &path) { (void)externalVaultTempPathCleaningFunction(path); });
}

QUrl NVExternalVaultMonitor::externalVaultTempPathFunction(
    const QString &base, const QString &fileName, const QString &folderName, platform::Error *error)
{
    const QString root = base + QStringLiteral("/.qvault_temp");
    // Has to be checked before `mkpath`, which also succeeds for a folder that was there already.
    // Only a new folder needs the flush below.
    const bool made = !entryExists(root);
    if (!QDir().mkpath(root)) {
        if (error)
            *error = platform::Error::fromErrno(errno ? errno : EACCES, root, true);
    } else if (made) {
        // On the disk before anything is moved into it.
        if (const int err = platform::syncFolderOf(root))
            DDLogError("Vault Error: cant flush the folder holding %@ %@", root, platform::Error::fromErrno(err, root, true));
    }
    (void)::chmod(platform::fileSystemRepresentation(root).constData(), 0700); // a failure shows at the mkdir below
    // Without a file name the caller gets the temporary root itself and no holding folder is made.
    if (fileName.isEmpty())
        return QUrl::fromLocalFile(root);
    QString folder;
    if (!folderName.isEmpty()) {
        const QString named = root + QLatin1Char('/') + folderName;
        // A folder still queued at the eraser counts as taken: a new one of that name would be dropped with it.
        if (entryExists(named) || NVSecureEraser::sharedInstance().queuedPaths().contains(named)) {
            // The folder then has a different name from the one asked for, so callers must use the
            // returned URL and not build the path themselves.
            folder = NVFileManager::createUniqueDirectoryAtPath(root);
        } else if (::mkdir(platform::fileSystemRepresentation(named).constData(), 0700) == 0) {
            folder = named;
        } else {
            if (error)
                *error = platform::Error::fromErrno(errno, named, true);
            return QUrl();
        }
    } else {
        folder = NVFileManager::createUniqueDirectoryAtPath(root);
    }
    if (folder.isEmpty())
        return QUrl();
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + fileName);
}

// Takes the path of a file and hands its parent to the eraser: "<root>/a/file" removes "<root>/a".
// The path must therefore lie in a holding folder of its own, because for an entry directly in the
// temporary root the whole root would go.
bool NVExternalVaultMonitor::externalVaultTempPathCleaningFunction(const QString &path)
{
    const QString holding = QFileInfo(QDir::cleanPath(path)).path();
    // A holding folder that is already gone is no failure; the result is true either way.
    if (entryExists(holding))
        NVSecureEraser::sharedInstance().securelyRemoveFileAtPath(holding, nullptr);
    return true;
}
