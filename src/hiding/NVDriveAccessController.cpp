#include "NVDriveAccessController.h"

#include "NVShellServices.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/FileDescriptor.h"
#include "platform/system/AppFolders.h"
#include "platform/system/Bookmark.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "vault/archive/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kDriveBookmarkKey = QStringLiteral("NVDriveBookmarkData");
// A bookmark is a few hundred bytes; this leaves room for thousands of grants.
constexpr qint64 kMaxGrantsFileSize = 8 * 1024 * 1024;

QString grantsFilePath()
{
    return platform::AppFolders::libraryFolder() + QStringLiteral("/Preferences/marks.plist");
}

} // namespace

namespace {

std::mutex sharedMutex;
std::unique_ptr<NVDriveAccessController> &sharedSlot()
{
    static std::unique_ptr<NVDriveAccessController> slot;
    return slot;
}

} // namespace

NVDriveAccessController &NVDriveAccessController::sharedInstance()
{
    std::lock_guard lock(sharedMutex);
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<NVDriveAccessController>();
    return *slot;
}

void NVDriveAccessController::resetSharedInstanceForTesting()
{
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

NVDriveAccessController::NVDriveAccessController()
{
    m_rootBookmark = platform::UserDefaults::standardUserDefaults().dataForKey(kDriveBookmarkKey);
    if (m_rootBookmark.isEmpty())
        m_bookmarksStorageURL = grantsFilePath();
}

NVDriveAccessController::~NVDriveAccessController()
{
    stopAccess();
}

void NVDriveAccessController::startAccess()
{
    if (m_accessing)
        return;
    if (rootAccess()) {
        platform::Error error;
        const QString root = platform::Bookmark::resolve(m_rootBookmark, &error);
        if (root.isEmpty()) {
            DDLogError("Access Controller: Error resolving root bookmark %@", error);
            return;
        }
        m_rootURL = root;
        if (platform::Bookmark::startAccessingSecurityScopedResource(m_rootURL))
            m_accessing = true;
        else
            DDLogError("Access Controller: Cant start accessing root bookmark");
        return;
    }
    if (m_bookmarksStorageURL.isEmpty())
        return;
    m_bookmarksStorage = QMap<QString, QByteArray>();
    const auto data = platform::readSmallRegularFile(m_bookmarksStorageURL, kMaxGrantsFileSize);
    const auto parsed = data ? PropertyList::read(*data) : std::nullopt;
    if (!parsed || parsed->value.typeId() != QMetaType::QVariantList)
        return;
    for (const QVariant &element : parsed->value.toList()) {
        const QByteArray bookmark = element.toByteArray();
        platform::Error error;
        const QString path
            = element.typeId() == QMetaType::QByteArray ? platform::Bookmark::resolve(bookmark, &error) : QString();
        if (path.isEmpty()) {
            DDLogError("Access Controller: Error resolving bookmark %@", error);
            continue;
        }
        if (platform::Bookmark::startAccessingSecurityScopedResource(path))
            m_bookmarksStorage->insert(path, bookmark);
        else
            DDLogError("Access Controller: Cant start accessing URL %@", path);
    }
    m_accessing = true;
}

void NVDriveAccessController::stopAccess()
{
    if (rootAccess()) {
        if (!m_rootURL.isEmpty())
            platform::Bookmark::stopAccessingSecurityScopedResource(m_rootURL);
    } else if (m_bookmarksStorage) {
        for (auto it = m_bookmarksStorage->cbegin(); it != m_bookmarksStorage->cend(); ++it)
            platform::Bookmark::stopAccessingSecurityScopedResource(it.key());
    }
    m_accessing = false;
}

bool NVDriveAccessController::askRootAccess()
{
    if (rootAccess())
        return true;
    return hasAccessToURL(QStringLiteral("/"), true, false,
        platform::localizedString(QStringLiteral("Grant Access to Your Drive")), QString());
}

bool NVDriveAccessController::askDriveAccess(const QString &volumePath)
{
    if (rootAccess())
        return true;
    return hasAccessToURL(volumePath, true, true, platform::localizedString(QStringLiteral("Grant Access")),
        platform::localizedString(QStringLiteral("Please grant access to the volume to create vault.")));
}

bool NVDriveAccessController::hasAccessToURL(const QString &path, bool ask)
{
    return hasAccessToURL(path, ask, false, platform::localizedString(QStringLiteral("Grant Access")), QString());
}

bool NVDriveAccessController::isGranted(const QString &path) const
{
    if (!m_bookmarksStorage)
        return false;
    for (auto it = m_bookmarksStorage->cbegin(); it != m_bookmarksStorage->cend(); ++it) {
        // Whole components: a grant of /a/b covers /a/b/c, never the sibling /a/bc.
        if (NVString::isSubpathOf(path, it.key()))
            return true;
    }
    return false;
}

bool NVDriveAccessController::hasAccessToURL(
    const QString &path, bool ask, bool /*external*/, const QString &prompt, const QString &message)
{
    const QString place = QDir::cleanPath(path);
    if (place.isEmpty())
        return false;
    const bool wholeDiskAsked = place == QStringLiteral("/");
    // No grant can open what the file system refuses; the whole disk is probed folder by folder later.
    if (!wholeDiskAsked && !fileSystemAllowsWriting(place))
        return false;
    if (rootAccess() || isGranted(place))
        return true;
    if (!ask)
        return false;
    // A place the file system lets this process write needs no question, be it a folder or a volume for a new
    // vault: the grant is implied and recorded as a confirmed one would be. Only the whole disk is still asked for.
    if (!wholeDiskAsked) {
        m_currentAllowedURL = place;
        record(place, false);
        return true;
    }

    m_currentAllowedURL = place;
    const QString title = platform::localizedString(QStringLiteral("Grant Access to Location"));
    const auto chosen = NVShellServices::panels()->runGrantPanel(title, prompt, message, m_currentAllowedURL);
    if (!chosen || !panelShouldEnableURL(QDir::cleanPath(*chosen)))
        return false;
    record(m_currentAllowedURL, wholeDiskAsked);
    // The panel itself gave access for the rest of the run, even when no bookmark could be stored.
    return true;
}

void NVDriveAccessController::record(const QString &place, bool wholeDisk)
{
    platform::Error error;
    const QByteArray bookmark = platform::Bookmark::create(place, &error);
    if (bookmark.isEmpty()) {
        DDLogError("Access Controller: Error creating bookmark %@", error);
    } else if (wholeDisk) {
        m_rootURL = place;
        m_rootBookmark = bookmark;
    } else {
        if (!m_bookmarksStorage)
            m_bookmarksStorage = QMap<QString, QByteArray>();
        m_bookmarksStorage->insert(place, bookmark);
    }
    m_accessing = true;
    save();
}

void NVDriveAccessController::save()
{
    if (rootAccess()) {
        platform::UserDefaults::standardUserDefaults().setObject(m_rootBookmark, kDriveBookmarkKey);
        if (m_bookmarksStorage && !m_bookmarksStorageURL.isEmpty() && QFileInfo::exists(m_bookmarksStorageURL)) {
            QFile file(m_bookmarksStorageURL);
            if (!file.remove())
                DDLogError("Access Controller: Error deleting bookmark storage file %@", file.errorString());
        }
        return;
    }
    if (m_bookmarksStorageURL.isEmpty())
        return;
    const QList<QByteArray> bookmarks = m_bookmarksStorage ? m_bookmarksStorage->values() : QList<QByteArray>();
    platform::Error error;
    if (!platform::AppFolders::ensurePrivateFolder(QFileInfo(m_bookmarksStorageURL).absolutePath())
        || !platform::writeFileAtomically(
            m_bookmarksStorageURL, PropertyList::writeXmlDataArray(bookmarks), 0600, &error))
        DDLogError("Access Controller: Error saving to bookmark storage file %@", m_bookmarksStorageURL);
}

bool NVDriveAccessController::fileSystemAllowsWriting(const QString &path)
{
    QString folder = QDir::cleanPath(path);
    QFileInfo info(folder);
    // The nearest existing folder at or above the place: what creating or moving there needs.
    while (!info.exists() && folder != QStringLiteral("/")) {
        folder = info.absolutePath();
        info = QFileInfo(folder);
    }
    if (!info.isDir()) {
        folder = info.absolutePath();
    }
    const QByteArray native = folder.toLocal8Bit();
    return ::faccessat(AT_FDCWD, native.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}
