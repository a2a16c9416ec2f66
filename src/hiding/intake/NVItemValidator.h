#pragma once

#include "hiding/NVShellServices.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class NVItem;
class NVVault;

namespace platform {
struct Volume;
class VolumeService;
} // namespace platform

// Decides what may be hidden. `validateItemURLs` sorts dropped or chosen URLs into those that may be added,
// grouped by the vault that takes each, and the refused ones, grouped by reason, with one alert per reason;
// `validateUnhiddenItem` answers whether a listed, visible item may be hidden again. Each refusal names its own
// reason: a symbolic link is refused as a link, not as a protected item. Nothing is dropped in silence:
// - Names are bytes: a path is taken byte for byte from its URL (a name that is not UTF-8 is hidden and
//   restored under its own bytes); a name whose bytes were lost before it came (decoded into replacement
//   characters) finds no file and is refused as not permitted.
// - A vault bundle in use, and anything inside one, is refused as protected; a folder holding one is refused
//   with the contains-vault alert (it would take the vault with it), before a vault is chosen for it, and so is a
//   folder holding the bundle of the vault chosen for it.
// - An item on a file system that keeps no vault (a network share, a read-only or a pseudo file system) is
//   named in an alert with the reason. Where the user declines the vault offered for a volume, the drop's other
//   items of that volume are not offered one again.
//
// Runs on the caller's thread (the main thread): the alerts are modal there, and so are the vault manager's
// questions when it creates a vault for another volume. Callers make a new validator for each use.
class NVItemValidator
{
public:
    // Picks the vault that takes the item at `url` (the vault manager's choice by default).
    using VaultChooser = std::function<std::shared_ptr<NVVault>(
        const QUrl &url, const std::shared_ptr<NVVault> &proposedVault, bool createIfNeeded)>;

    // One vault and its accepted URLs, in the order met.
    struct VaultURLs
    {
        std::shared_ptr<NVVault> vault;
        QList<QUrl> urls;
    };
    // Vaults in the order their first URL was accepted.
    using AcceptedURLs = QList<VaultURLs>;

    NVItemValidator();
    explicit NVItemValidator(VaultChooser vaultChooser);

    // Where volumes are looked up (the process's mount table by default); tests give a fixture table.
    void setVolumeService(const platform::VolumeService *volumes) { m_volumes = volumes; }

    [[nodiscard]] AcceptedURLs validateItemURLs(
        const QList<QUrl> &urls, const std::shared_ptr<NVVault> &proposedVault, bool showAlert) const;
    // YES when the visible item may be hidden again; shows the one alert that explains a NO.
    [[nodiscard]] bool validateUnhiddenItem(const std::shared_ptr<NVItem> &item) const;
    // One alert per non-empty list: applications first, then the others in the order of the arguments.
    void showAlertsWithIgnoredFiles(const QStringList &ignoredFiles, const QStringList &appsFiles,
        const QStringList &notPermittedFiles, const QStringList &alreadyExistFiles,
        const QStringList &superpathHiddenFiles, const QStringList &subpathHiddenFiles,
        const QStringList &symbolicLinks) const;

    // Whether the running user may take the existing item at `path` out of its folder: write and search
    // permission on the folder, the sticky-bit owner rule, and for a folder write permission on itself (a moved
    // folder's ".." changes). Symbolic links are not followed for the item itself.
    static bool isDeletableFileAtPath(const QString &path);
    // A program rather than a document: an "app" bundle (any case), a desktop entry, or an executable regular
    // file where the system keeps its programs.
    static bool isApplicationAtPath(const QString &path);

private:
    // Not deletable although the application has access to the item's folder.
    static bool isNotPermitted(const QString &path);
    // The bundles of the vaults in use: the primary vault and every mounted vault.
    static QStringList vaultBundlesInUse();
    static bool isInsideAny(const QString &path, const QStringList &bundles);
    static bool containsAny(const QString &path, const QStringList &bundles);
    // Why no vault can be kept where `volume` is; none where one can (the start-up volume's primary vault, or a
    // vault of the volume's own, offered by the vault manager).
    static std::optional<NVAlertCatalogue::NoVaultReason> noVaultReason(
        const platform::VolumeService &volumes, const platform::Volume &volume);

    VaultChooser m_vaultChooser;
    const platform::VolumeService *m_volumes = nullptr;
};
