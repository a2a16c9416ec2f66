/*
 * Keeps the process's one set of shell services behind a mutex and hands out its members, filling
 * each one left null with a silent default that answers as a cancelled dialog would. The accessors
 * go through current(), which copies the set under the lock and completes the copy; the stored set
 * stays as installed. Alerts and panels are shared objects, while windows come from factories
 * called anew for each window.
 */
#include "NVShellServices.h"

#include <mutex>

namespace {

// Answers every alert and panel as a cancelled one, shows nothing.
class SilentAlerts final : public NVAlertCatalogue
{
public:
    void showFileIsMissingAlert(const QString &) override { }
    std::optional<QString> showMissingOriginLocationAlert(const QString &) override { return std::nullopt; }
    std::optional<QString> showNoRightsForOriginLocationAlert(const QString &) override { return std::nullopt; }
    // The empty answer carries neither a folder nor the overwrite flag, so it gives no leave to
    // replace the existing item.
    ExistingItemAnswer showFileExistAtOriginLocationAlert(const QString &) override { return {}; }
    void showOutOfSpaceToUnhideAlert(const QString &) override { }
    void showOutOfSpaceToHideAlert(const QString &) override { }
    void showErrorDuringUnhideAlert(const QString &) override { }
    void showIgnoredFilesAlert(const QStringList &) override { }
    void showSymbolicLinksAlert(const QStringList &) override { }
    void showNotPermittedFilesAlert(const QStringList &) override { }
    void showAlreadyExistAlert(const QStringList &) override { }
    void showSuperpathHiddenAlert(const QStringList &) override { }
    void showSubpathHiddenAlert(const QStringList &) override { }
    void showContainsVaultAlert(const QString &) override { }
    void showApplicationsAlert() override { }
    // Answers 1, abort hiding, and clears the flag so that the caller does not take the warning as
    // switched off. `suppress` may be null.
    int runHugeFolderHideWarning(bool *suppress) override
    {
        if (suppress)
            *suppress = false;
        return 1;
    }
    bool repairVaultAlert(const QString &) override { return false; }
    bool repairVaultsAlert() override { return false; }
    void repairingCompleteAlert() override { }
    bool showNewDriveInformationalAlertWithVaultName(const QString &) override { return false; }
    void showCantCreateVaultOnExternalDriveAlert(const QString &) override { }
    // Has to be -1: here 0 is no refusal but grants access to the folder.
    int askForAccessAtPath(const QString &) override { return -1; }
    void showItemWasDeletedAlert(const QString &) override { }
    void presentError(const QString &) override { }
};

class SilentPanels final : public NVShellPanels
{
public:
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
    std::optional<QString> runGrantPanel(const QString &, const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> askExternalVaultPath(const QString &, const QString &) override { return std::nullopt; }
};

// A password window that is cancelled as soon as it runs.
class CancelledPasswordWindow final : public NVVaultPasswordWindow
{
public:
    void setVaultName(const QString &) override { }
    void setConnectionBlock(std::function<void(const QString &, bool)>) override { }
    void setCancellationBlock(std::function<void()> block) override { m_cancel = std::move(block); }
    void vaultConnectionFinishedSuccessfully(bool) override { }
    // Calls the cancellation block before returning, so the block must be set beforehand; without
    // one the call just returns. Nothing waits for close(), which can therefore be empty.
    void runModal() override
    {
        if (m_cancel)
            m_cancel();
    }
    void close() override { }

private:
    std::function<void()> m_cancel;
};

class InvisibleRepairWindow final : public NVRepairProgressWindow
{
public:
    // The block is dropped, so this window never cancels a repair.
    void setCancellationBlock(std::function<void()>) override { }
    void show() override { }
    void updateProgress(double) override { }
    void processEvents() override { }
    void close() override { }
};

std::mutex servicesMutex;

// A function-local static, made at the first call. The caller must hold servicesMutex while it
// uses the reference.
NVShellServices::Services &installed()
{
    static NVShellServices::Services services;
    return services;
}

NVShellServices::Services defaults()
{
    NVShellServices::Services s;
    s.alerts = std::make_shared<SilentAlerts>();
    s.panels = std::make_shared<SilentPanels>();
    s.makeVaultPasswordWindow = [] { return std::make_unique<CancelledPasswordWindow>(); };
    s.makeRepairProgressWindow = [] { return std::make_unique<InvisibleRepairWindow>(); };
    return s;
}

NVShellServices::Services current()
{
    std::lock_guard lock(servicesMutex);
    NVShellServices::Services s = installed();
    if (!s.alerts || !s.panels || !s.makeVaultPasswordWindow || !s.makeRepairProgressWindow) {
        // Built once, the first time a member is missing, so later calls share the same silent
        // alerts and panels. With only alerts installed, the other three members come from here.
        static const NVShellServices::Services d = defaults();
        if (!s.alerts)
            s.alerts = d.alerts;
        if (!s.panels)
            s.panels = d.panels;
        if (!s.makeVaultPasswordWindow)
            s.makeVaultPasswordWindow = d.makeVaultPasswordWindow;
        if (!s.makeRepairProgressWindow)
            s.makeRepairProgressWindow = d.makeRepairProgressWindow;
    }
    return s;
}

} // namespace

namespace NVShellServices {

void install(const Services &services)
{
    // Replaces the whole set instead of merging: installing only panels after alerts makes the
    // alerts silent again. Replaced objects may be destroyed under the lock, so their destructors
    // must not call back into this namespace.
    std::lock_guard lock(servicesMutex);
    installed() = services;
}

void uninstall()
{
    install({});
}

std::shared_ptr<NVAlertCatalogue> alerts()
{
    return current().alerts;
}

std::shared_ptr<NVShellPanels> panels()
{
    return current().panels;
}

std::unique_ptr<NVVaultPasswordWindow> makeVaultPasswordWindow()
{
    // The lock is already released when the factory runs, so the factory may itself ask for
    // services.
    return current().makeVaultPasswordWindow();
}

std::unique_ptr<NVRepairProgressWindow> makeRepairProgressWindow()
{
    return current().makeRepairProgressWindow();
}

} // namespace NVShellServices
