#pragma once

#include "ExternalVaultIndex.h"
#include "NVVaultManager.h"
#include "NVVaultMonitorDelegate.h"
#include "platform/observation/Observable.h"
#include "platform/system/VolumeService.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {
class UnmountNoticesDBus;
}

// Mount, unmount and the monitor's own work on one volume, one at a time. A notice that arrives while work on
// its volume runs (a password window or an alert of that work serves the event loop) waits and runs right
// after it, in arrival order; work on other volumes is not held up.
class VolumeNoticeQueue
{
public:
    // Marks work on `volume` as running for its lifetime (nested scopes count); the last one to end runs what
    // waited for the volume.
    class Scope
    {
    public:
        Scope(VolumeNoticeQueue &queue, const QString &volume);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        VolumeNoticeQueue &m_queue;
        QString m_volume;
    };

    // Runs `notice` now in a scope of its own, or queues it while work on `volume` runs.
    void perform(const QString &volume, std::function<void()> notice);
    bool isRunning(const QString &volume) const { return m_running.value(volume) > 0; }

private:
    QHash<QString, int> m_running;
    QList<std::pair<QString, std::function<void()>>> m_waiting;
};

// Finds the vaults of the volumes that keep vaults of their own (other drives, and other local file systems
// mounted read-write: `VolumeService::keepsOwnVaults`) and hands each to its delegate (the vault manager) to be
// opened, follows volumes as they are mounted, announced to go, and gone, creates a vault on a
// volume when an item from it is first hidden, and keeps the index of the vaults it created ("external.dat").
//
// A volume is known by its file system's UUID (else by its device and mount ID), so a drive mounted again at
// another place is the same volume, and one file system mounted at two places is opened once. When the
// desktop announces an unmount, the hides and unhides on the volume are cancelled (each rolls back) and, once
// no operation holds an item of them, the volume's vaults are released (unregistered and their stores
// closed); should the unmount then fail, they are mounted again.
// A vault is thus always either registered and open, or neither.
//
// Main thread only; "mountedVaults" changes with will/did notices.
class NVExternalVaultMonitor : public platform::Observable,
                               public NVExternalVaultMonitorInterface,
                               public platform::VolumeListener
{
    struct Private
    {
    };

public:
    using Vaults = QList<std::shared_ptr<NVVault>>;

    NVExternalVaultMonitor(
        Private, NVVaultMonitorDelegate *delegate, platform::VolumeService &volumes, const QString &indexPath);
    ~NVExternalVaultMonitor() override;

    static std::shared_ptr<NVExternalVaultMonitor> create(NVVaultMonitorDelegate *delegate,
        platform::VolumeService &volumes = platform::VolumeService::sharedInstance(),
        const QString &indexPath = ExternalVaultIndex::defaultPath());
    // The vault manager's standard monitor: this monitor over the shared volume service, with the desktop's
    // unmount announcements on the process's buses.
    static std::shared_ptr<NVExternalVaultMonitorInterface> make(NVVaultManager &manager);

    // ---- NVExternalVaultMonitorInterface ----
    void startMonitoring() override;
    bool mountExternalVaultAtURL(const QUrl &bundleURL) override;
    Vaults externalVaultsForVolumeURL(const QUrl &volumeURL, bool createIfNeeded, platform::Error *error) override;
    std::shared_ptr<NVVault> createVaultAtURL(
        const QUrl &bundleURL, const QUrl &volumeURL, platform::Error *error) override;

    // ---- platform::VolumeListener ----
    void volumeDidMount(const platform::Volume &volume) override;
    void volumeDidUnmount(const platform::Volume &volume) override;
    void volumeWillUnmount(const platform::Volume &volume) override;
    void volumeUnmountDidFail(const platform::Volume &volume) override;

    bool isStarted() const { return m_started; }
    Vaults mountedVaults() const;
    // The bundles the index holds for the volume that still exist, in the order they were made.
    QList<QUrl> indexedVaultURLsForVolume(const platform::Volume &volume) const;
    const ExternalVaultIndex &index() const { return m_index; }
    // Keeps `notices` (the desktop's unmount announcements) for the monitor's lifetime.
    void setUnmountNotices(std::unique_ptr<platform::UnmountNoticesDBus> notices);
    QString description() const;

    // Temporary locations of a vault on another volume: ".qvault_temp" inside its bundle `base`.
    static QUrl externalVaultTempPathFunction(
        const QString &base, const QString &fileName, const QString &folderName, platform::Error *error);
    static bool externalVaultTempPathCleaningFunction(const QString &path);

private:
    struct HeldVolume
    {
        QString identity;
        int mountId = -1;
        QString mountPoint;
        Vaults vaults;
    };

    QString identityOf(const platform::Volume &volume) const;
    static QString queueKey(const platform::Volume &volume) { return QString::number(volume.mountId); }
    qsizetype heldIndexForMount(int mountId) const;
    qsizetype heldIndexForIdentity(const QString &identity) const;
    platform::Volume volumeForURL(const QUrl &volumeURL) const;
    // The vault objects of a volume: the indexed bundles, then the ".qvault" names at its root.
    Vaults vaultObjectsAtVolume(const platform::Volume &volume) const;
    // Offers the volume's vaults to the delegate and holds those it opened (none: nothing is held).
    void mountVolume(const platform::Volume &volume, bool onStart);
    // Forgets the volume's vaults: the delegate unregisters them, then their stores close.
    void releaseVolume(qsizetype heldIndex);
    // Releases the volume of the mount once no operation holds an item of its vaults.
    void releaseWhenIdle(int mountId);
    void storeHeld(const HeldVolume &held);
    void removeHeld(qsizetype heldIndex);
    void installTemporaryLocations(const std::shared_ptr<NVVault> &vault) const;
    void indexVault(const QString &bundlePath, const platform::Volume &volume);
    static platform::Error creationError(const QUrl &volumeURL);

    NVVaultMonitorDelegate *m_delegate;
    platform::VolumeService &m_volumes;
    ExternalVaultIndex m_index;
    bool m_started = false;
    QList<HeldVolume> m_held;
    QHash<int, QString> m_releasedEarly; // mount ID → identity of volumes released at an unmount announcement
    VolumeNoticeQueue m_queue;
    std::unique_ptr<platform::UnmountNoticesDBus> m_unmountNotices;
};
