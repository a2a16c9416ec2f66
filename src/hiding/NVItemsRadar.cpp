/*
 * Turns file system events on watched files into changes of the items and their vaults. addItem()
 * stores an item under its origin path, the same string the watcher reports back, and the
 * notification handler looks that path up and removes, follows or refreshes the item. A second map
 * under the same keys holds device and inode, so that a file can still be recognised in a trash
 * once the watcher has lost sight of it. Both maps are guarded by m_mutex, which must be released
 * before a handler runs. Attribute reads go to a queue of their own, so that events do not wait
 * for the disk.
 */
#include "NVItemsRadar.h"

#include "NVShellServices.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/system/Trash.h"
#include "platform/system/VolumeService.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QDir>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConcurrentMetadataReads = 8;

// Device and inode name the object itself, so the pair survives a rename within one file system
// but not a copy to another. lstat() identifies a symbolic link and not its target. No value also
// serves addItem() and updateMetadataForItem() as the test for a missing file.
std::optional<QPair<quint64, quint64>> identityOf(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(platform::fileSystemRepresentation(path).constData(), &st) != 0)
        return std::nullopt;
    return QPair<quint64, quint64>(quint64(st.st_dev), quint64(st.st_ino));
}

// The vault's temporary root, where a running hide puts the files it takes; empty when the vault has none.
QString temporaryRootOf(const std::shared_ptr<NVItem> &item)
{
    const auto vault = item->parentVault();
    const auto function = vault ? vault->tempPathFunction() : NVVault::TempPathFunction();
    if (!function)
        return QString();
    platform::Error error;
    return function(QString(), QString(), &error).toLocalFile();
}

// The entry of a trash's "files" folder that is the object `identity`, when the object was moved there.
QString findInTrashes(const QString &formerPath, const QPair<quint64, quint64> &identity)
{
    const QString uid = QString::number(::getuid());
    QStringList folders;
    const QString home = platform::Trash::homeTrashFolder();
    if (!home.isEmpty())
        folders << home + QStringLiteral("/files");
    const QString top = platform::VolumeService::sharedInstance().volumeForPath(formerPath).mountPoint;
    if (!top.isEmpty()) {
        // The root mount point becomes an empty string so that the paths do not start with "//".
        // With the mount point "/media/usb" and user 1000, the folders are
        // "/media/usb/.Trash-1000/files" and "/media/usb/.Trash/1000/files".
        const QString base = top == QStringLiteral("/") ? QString() : top;
        folders << base + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files")
                << base + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files");
    }
    for (const QString &folder : std::as_const(folders)) {
        const QByteArray native = platform::fileSystemRepresentation(folder);
        DIR *dir = ::opendir(native.constData());
        // A volume without one of these folders is normal; the next candidate is tried.
        if (!dir)
            continue;
        QString found;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QString path = folder + QLatin1Char('/') + platform::stringWithFileSystemRepresentation(name);
            // A trash may rename what it takes, so the names are not compared. Only direct entries
            // are looked at: a file inside a trashed folder is not found here.
            if (identityOf(path) == identity) {
                found = path;
                // Leaves the loop instead of returning, so that the directory is closed first.
                break;
            }
        }
        ::closedir(dir);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

} // namespace

void NVItemsRadarDelegate::radarWillDeleteItem(NVItemsRadar *radar, const std::shared_ptr<NVItem> &item)
{
    Q_UNUSED(radar)
    NVShellServices::alerts()->showItemWasDeletedAlert(item->title());
}

NVItemsRadar &NVItemsRadar::sharedInstance()
{
    return *sharedPointer();
}

// The static is initialised once even when several threads come first. The shared pointer it leads
// to is never deleted, so one reference always remains and the radar is not destroyed at exit.
std::shared_ptr<NVItemsRadar> NVItemsRadar::sharedPointer()
{
    // Lives for the process; the process shutdown ends its watcher's thread.
    static const auto *radar = new std::shared_ptr<NVItemsRadar>(std::make_shared<NVItemsRadar>());
    return *radar;
}

NVItemsRadar::NVItemsRadar()
    : m_queue(VDKQueue::create())
    , m_attributesQueue(
          platform::OperationQueue::create(QStringLiteral("NVItemsRadar attributes"), kConcurrentMetadataReads))
{
    // The queue can be null; addItem() then registers nothing, while attribute reads still work.
    if (m_queue)
        m_queue->setDelegate(this);
}

NVItemsRadar::~NVItemsRadar()
{
    // Ends the watcher while everything its notifications use still exists. Left to the member
    // order, the attributes queue, declared last, would be destroyed before it.
    m_queue.reset();
}

void NVItemsRadar::addItem(const std::shared_ptr<NVItem> &item, bool integrityCheck)
{
    if (!item)
        return;
    if (item->bookmark().isEmpty()) {
        DDLogError("Radar Error: cant monitor item (%@) without bookmark", item);
        return;
    }
    if (integrityCheck) {
        // The bookmark search runs only when nothing exists at the origin path. If it fails too,
        // the item stays in its vault but is not watched.
        if (!identityOf(item->originPath()) && !item->synchronizeOriginLocationAvoidFolderPath(temporaryRootOf(item)))
            return;
        // The delegate is not told here, unlike in deleteItem(): the item leaves its vault without
        // an alert.
        if (isInTrash(item->originPath())) {
            if (const auto vault = item->parentVault())
                vault->removeItem(item);
            return;
        }
    }
    // Read only after the check, because the bookmark search may have given the item another
    // origin path. This value becomes the key in the watcher and in both maps.
    const QString path = item->originPath();
    {
        std::lock_guard lock(m_mutex);
        // The watcher is started under the lock, so an event that arrives at once waits in the
        // handler's lookup until the item is stored. Outside the lock it could find no item and be
        // lost.
        if (!m_queue || !m_queue->addPath(path))
            return;
        m_itemsStorage.insert(path, item);
        if (const auto identity = identityOf(path))
            m_identities.insert(path, *identity);
    }
    updateMetadataForItem(item);
}

void NVItemsRadar::removeItem(const std::shared_ptr<NVItem> &item)
{
    std::lock_guard lock(m_mutex);
    // Searched by pointer because the key can be older than the origin path: an item added as
    // "/a/x" and followed to "/b/x" is still stored under "/a/x".
    for (auto it = m_itemsStorage.cbegin(); it != m_itemsStorage.cend(); ++it) {
        if (it.value() == item) {
            // A copy, since removing the entry destroys the key inside the map. The iterator is
            // invalid after that too, hence the return.
            const QString key = it.key();
            if (m_queue)
                m_queue->removePath(key);
            m_itemsStorage.remove(key);
            m_identities.remove(key);
            return;
        }
    }
}

bool NVItemsRadar::itemsIsMonitored(const std::shared_ptr<NVItem> &item) const
{
    const QString origin = item ? item->originPath() : QString();
    std::lock_guard lock(m_mutex);
    return !origin.isEmpty() && m_itemsStorage.contains(origin);
}

void NVItemsRadar::VDKQueueReceivedNotification(VDKQueue *queue, const QString &notificationName, const QString &path)
{
    if (!queue || queue != m_queue.get())
        return;
    std::shared_ptr<NVItem> item;
    {
        // The lock covers the lookup alone: the handlers lock m_mutex themselves, and a std::mutex
        // must not be locked twice by one thread. The copied pointer keeps the item alive
        // meanwhile.
        std::lock_guard lock(m_mutex);
        item = m_itemsStorage.value(path);
    }
    // An event that was already under way when its item was removed ends here.
    if (!item)
        return;
    if (notificationName == QLatin1String(VDKQueueDeleteNotification))
        deleteItem(item);
    else if (notificationName == QLatin1String(VDKQueueAccessRevocationNotification))
        removeItem(item);
    else if (notificationName == QLatin1String(VDKQueueRenameNotification))
        followMove(path, item);
    else if (notificationName == QLatin1String(VDKQueueAttributeChangeNotification))
        updateMetadataForItem(item);
}

void NVItemsRadar::deleteItem(const std::shared_ptr<NVItem> &item)
{
    removeItem(item);
    if (const auto listener = delegate())
        listener->radarWillDeleteItem(this, item);
    // The vault is asked for after the delegate has returned, and a null answer leaves just the
    // radar's own removal.
    if (const auto vault = item->parentVault())
        vault->removeItem(item);
}

void NVItemsRadar::followMove(const QString &key, const std::shared_ptr<NVItem> &item)
{
    const QString temporaryRoot = temporaryRootOf(item);
    // A known new place becomes the origin path, except inside the temporary root: there a running
    // hide holds the file, and the item must keep naming its visible place.
    QString now = m_queue->currentPathForPath(key);
    if (now.isEmpty()) {
        // It went to a folder the watcher does not see; a trash is where such a move mostly goes.
        std::optional<QPair<quint64, quint64>> identity;
        {
            // The identity is copied out so that the lock is free again before deleteItem() takes
            // it.
            std::lock_guard lock(m_mutex);
            if (m_identities.contains(key))
                identity = m_identities.value(key);
        }
        if (identity && !findInTrashes(item->originPath(), *identity).isEmpty()) {
            deleteItem(item);
            return;
        }
        (void)item->synchronizeOriginLocationAvoidFolderPath(temporaryRoot); // its answer changes nothing here
    } else if (now != item->originPath() && (temporaryRoot.isEmpty() || !NVString::isSubpathOf(now, temporaryRoot))) {
        item->setOriginPath(now);
        // A bookmark of the new place, so that a later start still finds the file.
        item->removeBookmark();
        (void)item->synchronizeOriginLocationAvoidFolderPath(temporaryRoot);
    }
    // Checks the origin path as it stands after either branch, which catches a move into a trash
    // that the watcher could follow.
    if (isInTrash(item->originPath()))
        deleteItem(item);
}

void NVItemsRadar::updateMetadataForItem(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    // The block holds the item and not the radar, so a waiting read keeps the item alive. The path
    // is read when the block runs, so a move followed in the meantime is respected.
    m_attributesQueue->addOperationWithBlock([item] {
        const QString path = item->originPath();
        // A file that went away keeps its last attributes (its deletion or move is reported on its own).
        if (!identityOf(path))
            return;
        const NVFileMetaData metadata(path);
        item->updateAttributes(metadata.attributes());
    });
}

// The strong pointer is made under the lock and used outside it, so the delegate stays alive
// during its call and may call back into the radar.
std::shared_ptr<NVItemsRadarDelegate> NVItemsRadar::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void NVItemsRadar::setDelegate(const std::weak_ptr<NVItemsRadarDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

// Returns a copy, which callers can walk without the lock while items come and go; the items
// themselves are shared.
QHash<QString, std::shared_ptr<NVItem>> NVItemsRadar::itemsStorage() const
{
    std::lock_guard lock(m_mutex);
    return m_itemsStorage;
}

bool NVItemsRadar::isInTrash(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Resolves ".." first: "/a/.Trash/../b" becomes "/a/b" and is not in a trash.
    const QString clean = QDir::cleanPath(path);
    const QString home = platform::Trash::homeTrashFolder();
    if (!home.isEmpty() && NVString::isSubpathOf(clean, QDir::cleanPath(home)))
        return true;
    const QStringList components = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        if (component == QLatin1String(".Trash") || component == QLatin1String(".Trashes"))
            return true;
        if (component.startsWith(QLatin1String(".Trash-"))) {
            // Skips the seven characters of ".Trash-" and needs a number after them: ".Trash-1000"
            // counts, ".Trash-old" and a bare ".Trash-" do not.
            bool number = false;
            (void)component.mid(7).toUInt(&number);
            if (number)
                return true;
        }
    }
    return false;
}
