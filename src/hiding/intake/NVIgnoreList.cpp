#include "NVIgnoreList.h"

#include "foundation/NVFileManager.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/system/AppFolders.h"
#include "platform/system/VolumeService.h"
#include "vault/archive/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Trash folders: the home trash and the per-volume ones (".Trash-1000", ".Trash"), by whole component.
bool isTrashComponent(QStringView component)
{
    return component == u".Trash" || component.startsWith(u".Trash-") || component == u".Trashes";
}

QString cleaned(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// "~" stands for the home folder only as a whole first component, as in a shell: "~" is an ordinary character
// of Linux names ("notes.txt~"), so one elsewhere is left alone.
QString withHomeFolder(const QString &path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return NVFileManager::homeDir() + path.mid(1);
    return path;
}

// The folders drives are mounted in: the folder itself and the per-user folders directly inside it.
bool isVolumesFolder(const QString &path)
{
    static const QStringList folders
        = { QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt") };
    if (folders.contains(path))
        return true;
    const QString parent = QFileInfo(path).path();
    return parent == QLatin1String("/media") || parent == QLatin1String("/run/media");
}

} // namespace

NVIgnoreList &NVIgnoreList::sharedIgnoreList()
{
    static NVIgnoreList list;
    return list;
}

QVariantMap NVIgnoreList::ignoreList()
{
    std::lock_guard lock(m_mutex);
    return ignoreListLocked();
}

QVariantMap NVIgnoreList::ignoreListLocked()
{
    if (!m_ignoreList.isEmpty())
        return m_ignoreList;
    QFile file(m_resourcePath);
    const auto parsed = file.open(QIODevice::ReadOnly) ? PropertyList::read(file.read(1024 * 1024)) : std::nullopt;
    if (!parsed || parsed->value.typeId() != QMetaType::QVariantMap) {
        DDLogError("Failed to load ignore list at path %@:", m_resourcePath);
        return m_ignoreList;
    }
    m_ignoreList = parsed->value.toMap();
    return m_ignoreList;
}

QStringList NVIgnoreList::expanded(const QString &key)
{
    QStringList paths;
    for (const QVariant &entry : ignoreListLocked().value(key).toList()) {
        QString path = entry.toString();
        if (path.isEmpty())
            continue;
        paths.append(cleaned(withHomeFolder(path)));
    }
    return paths;
}

QStringList NVIgnoreList::systemPaths()
{
    std::lock_guard lock(m_mutex);
    if (m_systemPaths.isEmpty())
        m_systemPaths = expanded(QStringLiteral("SystemPath"));
    return m_systemPaths;
}

QStringList NVIgnoreList::systemSubPaths()
{
    std::lock_guard lock(m_mutex);
    if (!m_systemSubPathsBuilt) {
        m_systemSubPaths = expanded(QStringLiteral("SystemSubPath"));
        m_systemSubPathsBuilt = true;
    }
    return m_systemSubPaths;
}

bool NVIgnoreList::isSystemFileAtPath(const QString &path)
{
    if (isListedPath(path))
        return true;
    // The same place reached through a linked folder ("~/etc-link/passwd") is tested where it really lies.
    const QString prepared = cleaned(withHomeFolder(path));
    if (prepared.isEmpty() || prepared == QLatin1String("/"))
        return false;
    const QFileInfo info(prepared);
    const QString realFolder = QFileInfo(info.path()).canonicalFilePath();
    if (realFolder.isEmpty() || realFolder == info.path())
        return false;
    return isListedPath(realFolder == QLatin1String("/") ? QLatin1Char('/') + info.fileName()
                                                         : realFolder + QLatin1Char('/') + info.fileName());
}

bool NVIgnoreList::isListedPath(const QString &path)
{
    if (forceIgnore(path))
        return true;
    const QString prepared = cleaned(withHomeFolder(path));
    if (systemPaths().contains(prepared))
        return true;
    for (const QString &folder : systemSubPaths()) {
        if (NVString::isSubpathOf(prepared, folder))
            return true;
    }
    return false;
}

bool NVIgnoreList::forceIgnore(const QString &path) const
{
    const QString clean = cleaned(path);
    if (clean.isEmpty())
        return false;
    if (isVolumesFolder(clean))
        return true;

    // A drive's root and the folders drives are mounted in.
    const auto &volumes = platform::VolumeService::sharedInstance();
    const auto volume = volumes.volumeForPath(clean);
    if (volumes.isOtherVolume(volume) && volume.mountPoint == clean)
        return true;

    // The application itself and its own folders: data (the Library folder), cache (the temporary root),
    // settings.
    const QStringList own = {
        QCoreApplication::applicationFilePath(),
        platform::AppFolders::libraryFolder(),
        QFileInfo(platform::AppFolders::temporaryRoot()).absolutePath(),
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash"),
    };
    for (const QString &place : own) {
        if (!place.isEmpty() && NVString::isSubpathOf(clean, cleaned(place)))
            return true;
    }
    // A vault bundle and everything inside it: the vault's own files are never items.
    for (const QStringView component : QStringView(clean).split(QLatin1Char('/'))) {
        if (isTrashComponent(component) || component.endsWith(u".qvault"))
            return true;
    }
    return false;
}

void NVIgnoreList::setIgnoreList(const QVariantMap &list)
{
    std::lock_guard lock(m_mutex);
    m_ignoreList = list;
}

void NVIgnoreList::setSystemPaths(const QStringList &paths)
{
    std::lock_guard lock(m_mutex);
    m_systemPaths = paths;
}

void NVIgnoreList::setSystemSubPaths(const QStringList &paths)
{
    std::lock_guard lock(m_mutex);
    m_systemSubPaths = paths;
    m_systemSubPathsBuilt = true;
}
