#include "NVItemValidator.h"

#include "NVIgnoreList.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVShellServices.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/VolumeService.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the system keeps its programs: an executable file here is an application, not a document.
const QStringList &systemProgramFolders()
{
    static const QStringList folders = {
        QStringLiteral("/usr"),
        QStringLiteral("/bin"),
        QStringLiteral("/sbin"),
        QStringLiteral("/lib"),
        QStringLiteral("/lib64"),
        QStringLiteral("/opt"),
        QStringLiteral("/var/lib/flatpak"),
        QStringLiteral("/snap"),
    };
    return folders;
}

bool lstatPath(const QString &path, struct stat *info)
{
    return ::lstat(platform::fileSystemRepresentation(path).constData(), info) == 0;
}

bool mayWriteAndSearch(const QString &folder, int mode)
{
    return ::faccessat(AT_FDCWD, platform::fileSystemRepresentation(folder).constData(), mode, AT_EACCESS) == 0;
}

QStringList pathsOf(const QList<QUrl> &urls)
{
    QStringList paths;
    paths.reserve(urls.size());
    for (const QUrl &url : urls)
        paths << platform::localFilePath(url);
    return paths;
}

} // namespace

NVItemValidator::NVItemValidator()
    : NVItemValidator([](const QUrl &url, const std::shared_ptr<NVVault> &proposedVault, bool createIfNeeded) {
        return NVVaultManager::sharedInstance().vaultForItemAtURL(url, proposedVault, createIfNeeded);
    })
{ }

NVItemValidator::NVItemValidator(VaultChooser vaultChooser)
    : m_vaultChooser(std::move(vaultChooser))
{ }

NVItemValidator::AcceptedURLs NVItemValidator::validateItemURLs(
    const QList<QUrl> &urls, const std::shared_ptr<NVVault> &proposedVault, bool showAlert) const
{
    QList<QUrl> ignored, links, apps, notPermitted, alreadyExist, superpathHidden, subpathHidden, containsVault;
    QMap<NVAlertCatalogue::NoVaultReason, QList<QUrl>> withoutVault;
    QList<int> declinedVolumes; // mounts whose vault the user declined to make: not asked again in this drop
    AcceptedURLs accepted;
    NVIgnoreList &ignoreList = NVIgnoreList::sharedIgnoreList();
    const platform::VolumeService &volumes = m_volumes ? *m_volumes : platform::VolumeService::sharedInstance();
    const QStringList bundles = vaultBundlesInUse();

    for (const QUrl &given : urls) {
        // Linux names are bytes: the path is taken byte for byte, and the URL passed on is made from it, so that
        // what follows (registration, the stored origin, the hide) names the same file.
        const QString path = platform::localFilePath(given);
        // Only absolute local paths name a file; anything else is never hidden.
        if (!given.isLocalFile() || !QDir::isAbsolutePath(path)) {
            ignored << given;
            continue;
        }
        const QUrl url = QUrl::fromLocalFile(path);
        const QString clean = QDir::cleanPath(path);
        struct stat info = {};
        const bool exists = lstatPath(path, &info);
        // A name that is not UTF-8, decoded by the desktop or a dialog into replacement characters before it
        // came here: the bytes are lost and the name finds no file. Told, never dropped in silence.
        if (!exists && path.contains(QChar::ReplacementCharacter)) {
            notPermitted << url;
            continue;
        }
        // Linux has no alias files; a symbolic link is never hidden in place of what it points to.
        if (exists && S_ISLNK(info.st_mode)) {
            links << url;
            continue;
        }
        if (isApplicationAtPath(path)) {
            apps << url;
            continue;
        }
        // A vault's bundle and everything inside it belong to the vault, whatever the bundle is called.
        if (ignoreList.isSystemFileAtURL(url) || isInsideAny(clean, bundles)) {
            ignored << url;
            continue;
        }
        // A vanished item is left to the caller, who skips it without a message.
        if (exists && isNotPermitted(path)) {
            notPermitted << url;
            continue;
        }
        // A folder holding a vault in use would take the vault with it; asked before any vault is made for it.
        if (containsAny(clean, bundles)) {
            containsVault << url;
            continue;
        }
        const platform::Volume volume = volumes.volumeForPath(clean);
        const bool declined = volume.isValid() && declinedVolumes.contains(volume.mountId);
        const auto vault = !declined && m_vaultChooser ? m_vaultChooser(url, proposedVault, true) : nullptr;
        if (!vault) {
            DDLogError("Cant get vault for item %@ skipping...", path);
            if (declined)
                continue;
            if (const auto reason = noVaultReason(volumes, volume))
                withoutVault[*reason] << url;
            else if (volume.isValid() && volumes.keepsOwnVaults(volume))
                declinedVolumes << volume.mountId; // the user's own answer to the offer of a vault there
            continue;
        }
        // A folder holding the bundle of the vault chosen for it (perhaps just made there) would be hidden into
        // itself.
        if (NVString::isSubpathOf(vault->vaultPath(), clean)) {
            containsVault << url;
            continue;
        }
        switch (vault->validateFilePath(path)) {
        case NVVaultPathConflictFree: {
            auto it = std::find_if(
                accepted.begin(), accepted.end(), [&](const VaultURLs &entry) { return entry.vault == vault; });
            if (it == accepted.end())
                accepted.append({ vault, { url } });
            else
                it->urls << url;
            break;
        }
        case NVVaultPathConflictEqual:
            alreadyExist << url;
            break;
        case NVVaultPathConflictInsideItem:
            superpathHidden << url;
            break;
        case NVVaultPathConflictContainsItem:
            subpathHidden << url;
            break;
        default:
            break;
        }
    }

    if (showAlert) {
        showAlertsWithIgnoredFiles(pathsOf(ignored), pathsOf(apps), pathsOf(notPermitted), pathsOf(alreadyExist),
            pathsOf(superpathHidden), pathsOf(subpathHidden), pathsOf(links));
        const auto alerts = NVShellServices::alerts();
        for (const QUrl &url : std::as_const(containsVault))
            alerts->showContainsVaultAlert(platform::localFilePath(url));
        for (auto it = withoutVault.cbegin(); it != withoutVault.cend(); ++it)
            alerts->showNoVaultForFilesAlert(pathsOf(it.value()), it.key());
    }
    return accepted;
}

bool NVItemValidator::validateUnhiddenItem(const std::shared_ptr<NVItem> &item) const
{
    if (!item)
        return false;
    const QString path = item->originPath();
    const QString clean = QDir::cleanPath(path);
    const auto alerts = NVShellServices::alerts();
    const QStringList bundles = vaultBundlesInUse();
    // An item listed before vault files were refused (the index of a vault, say) is never hidden.
    if (NVIgnoreList::sharedIgnoreList().isSystemFileAtPath(path) || isInsideAny(clean, bundles)) {
        alerts->showIgnoredFilesAlert({ path });
        return false;
    }
    struct stat info = {};
    if (lstatPath(path, &info) && isNotPermitted(path)) {
        alerts->showNotPermittedFilesAlert({ path });
        return false;
    }
    if (containsAny(clean, bundles)) {
        alerts->showContainsVaultAlert(path);
        return false;
    }
    const auto vault = item->parentVault();
    if (!vault)
        return false;
    switch (vault->validateUnhiddenItem(item)) {
    case NVVaultPathConflictFree:
        return true;
    case NVVaultPathConflictEqual:
        alerts->showAlreadyExistAlert({ path });
        return false;
    case NVVaultPathConflictInsideItem:
        alerts->showSuperpathHiddenAlert({ path });
        return false;
    case NVVaultPathConflictContainsItem:
        alerts->showSubpathHiddenAlert({ path });
        return false;
    case NVVaultPathConflictContainsVault:
        alerts->showContainsVaultAlert(path);
        return false;
    }
    return false;
}

void NVItemValidator::showAlertsWithIgnoredFiles(const QStringList &ignoredFiles, const QStringList &appsFiles,
    const QStringList &notPermittedFiles, const QStringList &alreadyExistFiles, const QStringList &superpathHiddenFiles,
    const QStringList &subpathHiddenFiles, const QStringList &symbolicLinks) const
{
    const auto alerts = NVShellServices::alerts();
    if (!appsFiles.isEmpty())
        alerts->showApplicationsAlert();
    if (!ignoredFiles.isEmpty())
        alerts->showIgnoredFilesAlert(ignoredFiles);
    if (!notPermittedFiles.isEmpty())
        alerts->showNotPermittedFilesAlert(notPermittedFiles);
    if (!alreadyExistFiles.isEmpty())
        alerts->showAlreadyExistAlert(alreadyExistFiles);
    if (!superpathHiddenFiles.isEmpty())
        alerts->showSuperpathHiddenAlert(superpathHiddenFiles);
    if (!subpathHiddenFiles.isEmpty())
        alerts->showSubpathHiddenAlert(subpathHiddenFiles);
    if (!symbolicLinks.isEmpty())
        alerts->showSymbolicLinksAlert(symbolicLinks);
}

bool NVItemValidator::isDeletableFileAtPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    struct stat item = {};
    if (clean == QStringLiteral("/") || !lstatPath(clean, &item))
        return false;
    const QString folder = QFileInfo(clean).path();
    struct stat parent = {};
    if (::stat(platform::fileSystemRepresentation(folder).constData(), &parent) != 0)
        return false;
    if (!mayWriteAndSearch(folder, W_OK | X_OK))
        return false;
    // In a sticky folder (/tmp, a shared drop folder) only the owner of the item or of the folder may remove it.
    const uid_t user = ::geteuid();
    if ((parent.st_mode & S_ISVTX) && user != 0 && item.st_uid != user && parent.st_uid != user)
        return false;
    // Moving a folder to another parent rewrites its "..", which needs write permission on the folder itself.
    if (S_ISDIR(item.st_mode) && !mayWriteAndSearch(clean, W_OK))
        return false;
    return true;
}

bool NVItemValidator::isApplicationAtPath(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    if (extension.compare(QLatin1String("app"), Qt::CaseInsensitive) == 0)
        return true;
    if (extension == QLatin1String("desktop"))
        return true;
    struct stat info = {};
    if (!lstatPath(path, &info) || !S_ISREG(info.st_mode) || !(info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return false;
    const QString clean = QDir::cleanPath(path);
    return std::any_of(systemProgramFolders().cbegin(), systemProgramFolders().cend(),
        [&](const QString &folder) { return NVString::isSubpathOf(clean, folder); });
}

QStringList NVItemValidator::vaultBundlesInUse()
{
    QStringList bundles;
    const auto add = [&](const std::shared_ptr<NVVault> &vault) {
        if (vault && !vault->vaultPath().isEmpty() && !bundles.contains(vault->vaultPath()))
            bundles << QDir::cleanPath(vault->vaultPath());
    };
    add(NVVault::defaultVault());
    for (const auto &vault : NVVaultManager::sharedInstance().vaults())
        add(vault);
    return bundles;
}

bool NVItemValidator::isInsideAny(const QString &path, const QStringList &bundles)
{
    return std::any_of(
        bundles.cbegin(), bundles.cend(), [&](const QString &bundle) { return NVString::isSubpathOf(path, bundle); });
}

bool NVItemValidator::containsAny(const QString &path, const QStringList &bundles)
{
    return std::any_of(
        bundles.cbegin(), bundles.cend(), [&](const QString &bundle) { return NVString::isSubpathOf(bundle, path); });
}

std::optional<NVAlertCatalogue::NoVaultReason> NVItemValidator::noVaultReason(
    const platform::VolumeService &volumes, const platform::Volume &volume)
{
    // The start-up volume's items go to the primary vault; a volume that keeps vaults was offered one.
    if (!volume.isValid() || volumes.isStartupVolume(volume) || volumes.keepsOwnVaults(volume))
        return std::nullopt;
    if (volume.isNetworkShare())
        return NVAlertCatalogue::NoVaultReason::NetworkShare;
    if (volume.isReadOnly())
        return NVAlertCatalogue::NoVaultReason::ReadOnlyDrive;
    return NVAlertCatalogue::NoVaultReason::FileSystemWithoutVaults;
}

bool NVItemValidator::isNotPermitted(const QString &path)
{
    if (isDeletableFileAtPath(path))
        return false;
    // Without access to the folder the hide operation asks for it when it moves the item.
    return NVDriveAccessController::sharedInstance().hasAccessToURL(QFileInfo(QDir::cleanPath(path)).path(), false);
}
