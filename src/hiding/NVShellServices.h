#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the engine needs of the application shell: its alerts, its vault windows and its folder panels.
// The engine declares them here and the shell implements them; the shell installs its implementation at
// start-up and engine tests install scripted fakes. Until something is installed every call answers as if
// the user had cancelled, without showing anything, so that no engine code ever waits for a dialog that
// cannot appear.
//
// Every call runs modally on the thread that makes it; the engine makes them on the main thread (callers
// on other threads hop there first). Alert answers use the classic codes: default button 1, alternate 0,
// other -1.

// The alert catalogue, as far as the engine raises its alerts.
class NVAlertCatalogue
{
public:
    virtual ~NVAlertCatalogue() = default;

    virtual void showFileIsMissingAlert(const QString &itemTitle) = 0;
    // The default button lets the user choose a folder; its path is answered, none on cancel.
    virtual std::optional<QString> showMissingOriginLocationAlert(const QString &originPath) = 0;
    virtual std::optional<QString> showNoRightsForOriginLocationAlert(const QString &originPath) = 0;
    struct ExistingItemAnswer
    {
        std::optional<QString> newOriginLocation; // a chosen folder
        bool overwrite = false; // the Overwrite button
    };
    virtual ExistingItemAnswer showFileExistAtOriginLocationAlert(const QString &originPath) = 0;
    virtual void showOutOfSpaceToUnhideAlert(const QString &path) = 0;
    virtual void showOutOfSpaceToHideAlert(const QString &path) = 0;
    virtual void showErrorDuringUnhideAlert(const QString &path) = 0;
    virtual void showIgnoredFilesAlert(const QStringList &paths) = 0;
    // Symbolic links: never hidden in place of what they point to.
    virtual void showSymbolicLinksAlert(const QStringList &paths) = 0;
    virtual void showNotPermittedFilesAlert(const QStringList &paths) = 0;
    virtual void showAlreadyExistAlert(const QStringList &paths) = 0;
    virtual void showSuperpathHiddenAlert(const QStringList &paths) = 0;
    virtual void showSubpathHiddenAlert(const QStringList &paths) = 0;
    virtual void showContainsVaultAlert(const QString &path) = 0;
    // Items on a file system that keeps no vault, one alert per reason. Silent unless a catalogue shows it.
    enum class NoVaultReason {
        NetworkShare, // a file system of another machine
        ReadOnlyDrive,
        FileSystemWithoutVaults, // a pseudo or stacked file system (overlay, a user-space file system)
    };
    virtual void showNoVaultForFilesAlert(const QStringList &paths, NoVaultReason reason)
    {
        (void)paths;
        (void)reason;
    }
    // A vault bundle handed over to be opened that is not opened. Silent unless a catalogue shows it.
    enum class VaultNotOpenedReason {
        AlreadyOpen, // the vault is in use: the primary vault, or one of another drive already opened
        OnStartupDrive, // the start-up drive's items belong to the primary vault
        NoVaultsThere, // a network share, a read-only or a pseudo file system
        NotAVault, // no vault bundle at the path
    };
    virtual void showCantOpenVaultAlert(const QString &bundlePath, VaultNotOpenedReason reason)
    {
        (void)bundlePath;
        (void)reason;
    }
    virtual void showApplicationsAlert() = 0;
    // The large-folder warning with its suppression box: 1 abort hiding, 0 hide anyway; `suppress` tells
    // whether the box was ticked.
    virtual int runHugeFolderHideWarning(bool *suppress) = 0;
    virtual bool repairVaultAlert(const QString &vaultName) = 0;
    virtual bool repairVaultsAlert() = 0;
    virtual void repairingCompleteAlert() = 0;
    virtual bool showNewDriveInformationalAlertWithVaultName(const QString &volumeName) = 0;
    virtual void showCantCreateVaultOnExternalDriveAlert(const QString &driveName) = 0;
    // 1 grant access to the drive, 0 grant access to the folder, -1 cancel.
    virtual int askForAccessAtPath(const QString &path) = 0;
    virtual void showItemWasDeletedAlert(const QString &itemTitle) = 0;
    // The item was written to while it was being hidden; the hide was rolled back and the item left in place.
    // Silent unless a catalogue shows it.
    virtual void showItemChangedDuringHideAlert(const QString &itemTitle) { (void)itemTitle; }
    // A modal alert built from an error's description (the platform's standard error alert).
    virtual void presentError(const QString &description) = 0;
};

// The vault password window: asks for the password of a vault on another volume that the master password
// does not open. `runModal` returns when the window is closed through `close()` (from one of the blocks).
class NVVaultPasswordWindow
{
public:
    virtual ~NVVaultPasswordWindow() = default;
    virtual void setVaultName(const QString &name) = 0;
    // The typed password and whether the vault is to take the master password.
    virtual void setConnectionBlock(std::function<void(const QString &password, bool inherit)> block) = 0;
    virtual void setCancellationBlock(std::function<void()> block) = 0;
    // NO shows the wrong-password hint and keeps the window open.
    virtual void vaultConnectionFinishedSuccessfully(bool success) = 0;
    virtual void runModal() = 0;
    virtual void close() = 0;
};

// The repair progress window, shown while vaults are repaired.
class NVRepairProgressWindow
{
public:
    virtual ~NVRepairProgressWindow() = default;
    virtual void setCancellationBlock(std::function<void()> block) = 0;
    // Indeterminate and animating until the first progress step.
    virtual void show() = 0;
    // Leaves the indeterminate mode at the first call and adds `step` percent.
    virtual void updateProgress(double step) = 0;
    // Serves the window's events once (one pass of its modal session).
    virtual void processEvents() = 0;
    virtual void close() = 0;
};

// The panels the engine opens.
class NVShellPanels
{
public:
    virtual ~NVShellPanels() = default;
    // An open panel for one folder (no files), opened at `startPath`; the chosen path, none on cancel.
    virtual std::optional<QString> chooseFolder(const QString &startPath) = 0;
    // The grant panel: one folder, opened at `allowedPath`, where only `allowedPath` itself can be
    // confirmed. An empty prompt keeps the panel's own button title; an empty message shows none.
    virtual std::optional<QString> runGrantPanel(
        const QString &title, const QString &prompt, const QString &message, const QString &allowedPath)
        = 0;
    // The external vault save dialog for the volume at `volumePath`: a path for a new bundle inside the
    // volume, or an existing bundle there; none on cancel.
    virtual std::optional<QString> askExternalVaultPath(const QString &volumePath, const QString &volumeName) = 0;
};

// The installed shell services. Safe to call from any thread.
namespace NVShellServices {

struct Services
{
    std::shared_ptr<NVAlertCatalogue> alerts;
    std::shared_ptr<NVShellPanels> panels;
    std::function<std::unique_ptr<NVVaultPasswordWindow>()> makeVaultPasswordWindow;
    std::function<std::unique_ptr<NVRepairProgressWindow>()> makeRepairProgressWindow;
};

// Installs `services`; members left null keep the silent default. `uninstall()` restores the defaults.
void install(const Services &services);
void uninstall();

std::shared_ptr<NVAlertCatalogue> alerts();
std::shared_ptr<NVShellPanels> panels();
std::unique_ptr<NVVaultPasswordWindow> makeVaultPasswordWindow();
std::unique_ptr<NVRepairProgressWindow> makeRepairProgressWindow();

} // namespace NVShellServices
