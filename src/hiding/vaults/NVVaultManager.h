#pragma once

#include "NVVaultMonitorDelegate.h"
#include "platform/core/Error.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/observation/Observable.h"
#include "vault/NVVaultDelegate.h"
#include "vault/items/NVItemHiddenStateListener.h"
#include "vault/items/NVListedItems.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NVCloudVault;
class NVItem;
class NVNotesVault;
class NVTagsCollector;
class NVVault;
class NVVaultManager;

// Hears the vault manager's vaults and tags collector come and go (the depot window). Calls come on the main
// thread. Every call has an empty default, so a listener implements only what it needs.
class NVVaultManagerListener
{
public:
    virtual ~NVVaultManagerListener() = default;
    // A vault on another volume was mounted after the start-up scan, or created.
    virtual void vaultManagerDidMountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault);
    virtual void vaultManagerDidUnmountVault(NVVaultManager *manager, const std::shared_ptr<NVVault> &vault);
    // The tags collector went from no tag to at least one.
    virtual void vaultManagerDidMountTagsCollector(
        NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &collector);
    // The tags collector lost its last tag.
    virtual void vaultManagerDidUnmountTagsCollector(
        NVVaultManager *manager, const std::shared_ptr<NVTagsCollector> &collector);
};

// What the manager needs of the items radar: watching the origins of visible items that were loaded from a
// store. Until a radar is installed nothing is watched.
class NVItemsRadarInterface
{
public:
    virtual ~NVItemsRadarInterface() = default;
    virtual void addItem(const std::shared_ptr<NVItem> &item, bool integrityCheck) = 0;
    virtual void removeItem(const std::shared_ptr<NVItem> &item) = 0;
};

// What the manager needs of the external-vault monitor: the vaults of volumes other than the start-up volume.
// Until a factory is installed there is no monitor and no vault on another volume is found.
class NVExternalVaultMonitorInterface
{
public:
    virtual ~NVExternalVaultMonitorInterface() = default;
    // Mounts the vaults of the volumes mounted now and follows volumes as they come and go.
    virtual void startMonitoring() = 0;
    virtual bool mountExternalVaultAtURL(const QUrl &bundleURL) = 0;
    // The vaults of the volume at `volumeURL`; with `createIfNeeded` one is created when there is none. Error
    // code -1: the vault could not be created at the volume's root (the caller asks for another place); 0: the
    // user declined the new vault.
    virtual QList<std::shared_ptr<NVVault>> externalVaultsForVolumeURL(
        const QUrl &volumeURL, bool createIfNeeded, platform::Error *error)
        = 0;
    virtual std::shared_ptr<NVVault> createVaultAtURL(
        const QUrl &bundleURL, const QUrl &volumeURL, platform::Error *error)
        = 0;
};

// What the repair needs of the vault doctor: one doctor per damaged vault, run on a worker thread.
class NVVaultDoctorInterface
{
public:
    virtual ~NVVaultDoctorInterface() = default;
    // Progress steps in percent; called on the doctor's thread.
    virtual void setProgressBlock(std::function<void(double step)> block) = 0;
    // Treats the vault; between its steps it calls `serviceWindow` on the main thread, and a false answer
    // cancels the treatment.
    virtual void treatVault(const std::function<bool()> &serviceWindow) = 0;
    // From any thread.
    virtual void cancelTreating() = 0;
};

// A health check of vaults running on a worker thread (NVVaultManager::checkVaultsHealth).
class NVVaultHealthCheck
{
public:
    // Stops the check at its next step (a vault's check stops within an item): the vault being checked keeps its
    // earlier state, and the check's finishing block is not called. Any thread.
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // The worker has let go of the vaults, whether the check ran to its end or stopped. Any thread.
    bool hasEnded() const;
    // Waits for that; on the main thread it serves the event loop meanwhile.
    void waitUntilEnded() const;

private:
    friend class NVVaultManager;
    void markEnded();

    std::atomic<bool> m_cancelled { false };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_endedChanged;
    bool m_ended = false;
};

// The process-wide registry of mounted vaults and of their items. It holds the master password (scrambled), proves
// a typed password on the first unlock by opening the primary vault, loads the primary vault, the vaults of other
// volumes and the notes vault after each unlock, counts the registered items that are not hidden, supplies the
// primary vault's temporary folders and picks the vault that takes a new item. The primary vault's location,
// its creation, the password change, moving the primary vault and the repair of damaged vaults are here too.
//
// Entry points run on the main thread; vault and item hidden-state calls may come from any thread. "vaults" and
// "items" change with indexed notices on the calling thread; "unhiddenItemsCount" reaches observers on the main
// thread.
class NVVaultManager : public platform::Observable,
                       public NVVaultDelegate,
                       public NVItemHiddenStateListener,
                       public NVVaultMonitorDelegate
{
    struct Private
    {
    };

public:
    using Items = QList<std::shared_ptr<NVItem>>;
    using Vaults = QList<std::shared_ptr<NVVault>>;

    explicit NVVaultManager(Private);
    ~NVVaultManager() override;

    // The one manager, made on first use (on the main thread at launch).
    static NVVaultManager &sharedInstance();
    static std::shared_ptr<NVVaultManager> sharedPointer();
    // Tests only: drops the shared manager (its vaults are unloaded) so that the next use makes a fresh one from
    // the user defaults of the moment.
    static void resetSharedInstanceForTesting();

    // ---- seams for the pieces that arrive later (null: none) ----
    // The radar that watches the visible items loaded from a store; the shell installs the process's radar at
    // start-up. Items already registered move over: the old radar stops watching them, the new one starts.
    void setItemsRadar(std::shared_ptr<NVItemsRadarInterface> radar);
    std::shared_ptr<NVItemsRadarInterface> itemsRadar() const;
    void setExternalVaultMonitorFactory(
        std::function<std::shared_ptr<NVExternalVaultMonitorInterface>(NVVaultManager &manager)> factory);
    void setVaultDoctorFactory(
        std::function<std::unique_ptr<NVVaultDoctorInterface>(const std::shared_ptr<NVVault> &vault)> factory);

    // ---- registry ----
    void addVaultToStorage(const std::shared_ptr<NVVault> &vault);
    void addVaultToStorage(const std::shared_ptr<NVVault> &vault, bool withItems);
    void removeVaultFromStorage(const std::shared_ptr<NVVault> &vault);
    void addItemsToStorage(const Items &items);
    void removeItemsFromStorage(const Items &items);
    // Opens the vault bundle handed over (an opened document) through the external-vault monitor. A bundle that
    // is not opened is told with its reason (already open, on the start-up drive, on a file system that keeps
    // no vaults, not a vault); a password window the user cancelled ends it without an alert.
    bool mountVaultAtURL(const QUrl &bundleURL);

    // ---- loading (answers: 0 failed, 1 done, 2 already done) ----
    unsigned loadDefaultVault();
    unsigned loadExternalMountedVaults();
    unsigned loadICloudVault();
    unsigned loadNotesVault();
    void loadAllVaults();
    void loadFailedVolumes();

    // ---- password ----
    bool validateDefaultPassword(const QString &password);
    bool isPasswordHeld() const;
    // The master password as typed; empty when none is held.
    QString unscrambledPassword() const;

    // ---- primary vault location, creation, password change, move, repair ----
    bool defaultVaultExists() const;
    QUrl defaultVaultURL() const;
    QString defaultVaultPath() const;
    bool createDefaultVaultAtURL(const QUrl &url, const QString &password);
    bool initDefaultVaultWithURL(const QUrl &url, const QString &password);
    [[nodiscard]] bool saveDefaultVaultURLBookmark(const QUrl &url);
    [[nodiscard]] bool changePassphraseTo(const QString &password);
    // The repair offer for every mounted vault whose last health check found damage (a vault not checked yet is
    // offered by its own check), then the sweep of leftover temporary folders: repairVaultsIfNeeded.
    void repairBrokenVaults();
    void repairVaultsIfNeeded(const Vaults &vaults);
    // Checks the health of those of `vaults` not checked since they were loaded (each check sets the vault's
    // needTreatment), on a worker thread, one vault after another; then runs `finished` on the main thread unless
    // the check was cancelled first. Checks run one at a time, in the order asked. The unlock's follow-up starts
    // one for the vaults it loaded; a vault mounted while unlocked starts its own. Main thread.
    std::shared_ptr<NVVaultHealthCheck> checkVaultsHealth(const Vaults &vaults, std::function<void()> finished);
    // A health check has not ended yet (also one that was cancelled and is stopping). Any thread.
    bool isCheckingHealth() const;
    // Tests only: called on the check's thread at every step at which a check may stop (a test holds a check
    // there); null removes it.
    static void setHealthCheckStepHookForTesting(std::function<void()> hook);
    [[nodiscard]] bool moveDefaultVaultToURL(const QUrl &destination);

    // ---- choice of vault ----
    std::shared_ptr<NVVault> vaultForItemAtURL(
        const QUrl &itemURL, const std::shared_ptr<NVVault> &proposedVault, bool createIfNeeded);

    // ---- state ----
    Vaults vaults() const;
    Items items() const;
    std::shared_ptr<NVVault> defaultVault() const;
    std::shared_ptr<NVNotesVault> notesVault() const;
    std::shared_ptr<NVTagsCollector> tagsCollector() const;
    std::shared_ptr<NVCloudVault> iCloudVault() const { return nullptr; }
    quint64 unhiddenItemsCount() const;
    void setUnhiddenItemsCount(quint64 count);
    bool someUnhiddenItemsLeft() const;
    bool hasTags() const;
    std::shared_ptr<NVExternalVaultMonitorInterface> monitor() const;
    QList<QUrl> failedExternalVaultsURLs() const;
    void addFailedExternalVaultURL(const QUrl &bundleURL);

    // ---- listeners (not owned; a listener unregisters itself before it goes) ----
    void registerListener(NVVaultManagerListener *listener);
    void unregisterListener(NVVaultManagerListener *listener);

    // ---- NVVaultDelegate ----
    void vaultDidAddItem(NVVault *vault, const std::shared_ptr<NVItem> &item) override;
    void vaultDidAddItemsArray(NVVault *vault, const Items &items) override;
    void vaultDidRemovedItem(NVVault *vault, const std::shared_ptr<NVItem> &item) override;
    void vaultDidRemovedItemsInArray(NVVault *vault, const Items &items) override;

    // ---- NVItemHiddenStateListener ----
    void didHideItem(NVItem *item) override;
    void didUnhideItem(NVItem *item) override;
    void didUpdateAttributes(NVItem *item) override;

    // ---- NVVaultMonitorDelegate (only the manager's own monitor is answered) ----
    // Opens the vault with the master password, else (outside the start-up scan) with its own password from
    // the vault password window; registers it. During the start-up scan a vault that stays shut is remembered
    // in failedExternalVaultsURLs for loadFailedVolumes.
    bool vaultMonitorDidMountVault(NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault,
        const QUrl &volumeURL, bool onStart) override;
    void vaultMonitorDidUnmountVault(NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault,
        const QUrl &volumeURL) override;
    // The informational alert (when `showAlert`), the grant of the volume, then the master password.
    std::optional<QString> vaultMonitorWillCreateExternalVaultAtVolume(NVExternalVaultMonitorInterface *monitor,
        const QUrl &volumeURL, bool needVolumePermission, bool showAlert) override;
    void vaultMonitorDidCreateVault(NVExternalVaultMonitorInterface *monitor, const std::shared_ptr<NVVault> &vault,
        const QUrl &volumeURL) override;

    // ---- the primary vault's temporary locations ----
    // Root: "Temp" inside the application's private temporary folder. Without a file name the root; with one,
    // a location inside the named folder (a new unique folder when that one exists) or a new unique folder.
    static QUrl tempURLForFileWithName(const QString &fileName, const QString &folderName, platform::Error *error);
    // Securely removes the folder that holds `path`; failures are logged.
    static bool cleanTempFolderWithPath(const QString &path);

private:
    // The rest is the implementation's: it may add private members freely.
    // A new tags collector over every registered item; listeners hear when tags came or went with it.
    void rebuildTagsCollector();
    // Calls `call` for each registered listener, skipping one unregistered by an earlier call.
    void performAllListeners(const std::function<void(NVVaultManagerListener &listener)> &call);
    // Whether the manager listens to the item, which it does exactly while the item is registered.
    bool isRegistered(const NVItem &item) const;
    bool isOwnMonitor(const NVExternalVaultMonitorInterface *monitor) const;
    // Hands the newly listed items that are visible and were loaded from a store to the radar.
    void watchListedItems(const Items &added);
    // Registers an opened vault on another volume with its items and tags; listeners hear it unless `onStart`.
    void registerExternalVault(const std::shared_ptr<NVVault> &vault, bool onStart);

    struct State;
    std::unique_ptr<State> d;
};
