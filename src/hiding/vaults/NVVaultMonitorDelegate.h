#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class NVExternalVaultMonitorInterface;
class NVVault;

// The external-vault monitor's one delegate (the vault manager): it opens the vaults the monitor finds and
// prepares the vaults it creates. Calls come on the main thread.
class NVVaultMonitorDelegate
{
public:
    virtual ~NVVaultMonitorDelegate() = default;
    // A vault found on a volume (not open). True when it was opened and registered; the monitor keeps only those.
    virtual bool vaultMonitorDidMountVault(NVExternalVaultMonitorInterface *monitor,
        const std::shared_ptr<NVVault> &vault, const QUrl &volumeURL, bool onStart)
        = 0;
    // A vault held for a volume that is going or gone.
    virtual void vaultMonitorDidUnmountVault(
        NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault, const QUrl &volumeURL)
        = 0;
    // The password of a new vault on the volume; none when the creation is to be abandoned.
    virtual std::optional<QString> vaultMonitorWillCreateExternalVaultAtVolume(
        NVExternalVaultMonitorInterface *monitor, const QUrl &volumeURL, bool needVolumePermission, bool showAlert)
        = 0;
    // A vault the monitor created (open).
    virtual void vaultMonitorDidCreateVault(
        NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault, const QUrl &volumeURL)
        = 0;
};
