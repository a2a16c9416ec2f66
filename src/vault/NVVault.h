#pragma once

#include "NVOriginIndex.h"
#include "platform/core/Error.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/objectstore/ObjectID.h"
#include "platform/observation/Observable.h"
#include "vault/items/NVItemHiddenStateListener.h"
#include "vault/items/NVListedItems.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QUrl>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NVCategory;
class NVFileMetaData;
class NVFileRecord;
class NVItem;
class NVValueCryptor;
class NVVaultDoctor;
class NVVaultDelegate;
class NVVaultReflectorDelegate;

namespace platform {
class ObjectContext;
class VolumeService;
} // namespace platform

// Where a path conflicts with the items of a vault.
enum NVVaultPathConflict : int {
    NVVaultPathConflictFree = 0,
    NVVaultPathConflictEqual = 1, // the path equals an item's origin path
    NVVaultPathConflictInsideItem = 2, // the path lies inside an item
    NVVaultPathConflictContainsItem = 3, // the path contains an item
    NVVaultPathConflictContainsVault = 4, // the vault's bundle lies inside the item (validateUnhiddenItem only)
};

// One vault bundle "V.qvault": the data folder "Vorudoru" with the encrypted copies of hidden items, the index
// "tabula" (an unkeyed store of the object model "Vault" whose values are encrypted with the vault's value
// cryptor) and the vault key wrapped with the master password, stored twice: in the key record (the file record
// "tabula" of the index), which wins, and in the file "one". Folders are 0700, "one" and "tabula" 0600.
//
// States: closed (no context, no key) → open (openWithPassword) → loaded (loadWithDelegate) → unloaded.
// Creation, opening, loading, registering and removing run on the main thread; "items" and "categories" change
// there with indexed notices. The items and their count are an NVListedItems: listing an item listens to it and
// counts it when it is not hidden, unlisting undoes both. Hidden-state reports come from any thread and change the
// count under its lock; "unhiddenItemsCount" reaches observers on the main thread.
//
// Held by std::shared_ptr (items and groups refer back to it weakly).
class NVVault : public platform::Observable, public NVItemHiddenStateListener
{
protected:
    struct Private
    {
    };

public:
    // Answers the vault's temporary root for no file name; with one, a location for that name inside a holding
    // folder below the root (the named folder, or a new unique one). Empty, with the error set, on failure.
    using TempPathFunction
        = std::function<QUrl(const QString &fileName, const QString &folderName, platform::Error *error)>;
    // Securely removes the folder that holds `path`.
    using TempPathCleaningFunction = std::function<void(const QString &path)>;

    NVVault(Private, const QUrl &url);
    ~NVVault() override;

    // ---- class operations ----

    // Creates the primary vault when there is none (overwriting what is at the URL, but never a vault) and
    // answers the primary vault.
    static std::shared_ptr<NVVault> createDefaultVaultAtURL(
        const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate);
    // Makes the primary vault from an existing bundle (not opened) when there is none; nothing otherwise.
    static std::shared_ptr<NVVault> initDefaultVaultWithURL(const QUrl &url);
    static std::shared_ptr<NVVault> defaultVault();
    static std::shared_ptr<NVVault> createVaultAtURL(
        const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate);
    // With `overwrite`, what is at the URL goes to the trash first, unless it holds any part of a vault, which
    // is refused. Without, the name is numbered until it is free: V, V-2, V-2-3, ... Answers the created and
    // opened vault, or nothing.
    static std::shared_ptr<NVVault> createVaultAtURL(
        const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate, bool overwrite);
    // The vault of an existing bundle; nothing when nothing exists at the URL's path.
    static std::shared_ptr<NVVault> vaultAtURL(const QUrl &url);
    static void unloadDefaultVault();
    // Tests only: forgets the primary vault without unloading it.
    static void resetDefaultVaultForTesting();
    // Where volume paths are looked up; null restores the shared service. Tests point it at a fixture.
    static void setVolumeService(const platform::VolumeService *service);

    // ---- bundle ----

    bool saveCryptedKey(const QByteArray &wrappedKey, const std::shared_ptr<NVFileRecord> &record);
    bool firstLoadWithPassword(const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate);
    bool openWithPassword(const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate);
    // Opens the index and the key. Without an index nothing is created unless the key unwraps from "one" (or is
    // made, for a fresh vault); "one" is read only as a small regular file and "tabula" opened only as one. A
    // missing "one" is written again; failing that, the opening fails and leaves the bundle as it was.
    virtual bool openWithPassword(const QString &password);
    // Why the last opening failed when it was not the password: the index's own error (busy while another
    // process holds it, damaged, unreadable). Null after a success and after a wrong password, so that a
    // caller never takes a busy or damaged index for a wrong password.
    platform::Error lastOpenError() const;
    // Wraps the key again under `password` into the key record and "one". Refused while the key is not loaded.
    // False when either copy cannot be written; both copies then stay under the old password.
    [[nodiscard]] bool setNewPassword(const QString &password);
    bool isBusy() const;
    // Closes the store and forgets the key; the removals of unneeded vault copies in the bundle stop.
    void unload();
    bool isDefault() const;
    QString description() const;

    // ---- contents ----

    bool loadWithDelegate(const std::shared_ptr<NVVaultDelegate> &delegate);
    // Tests only: later loads read a large index in `runs` runs at once, each of at least `rowsPerRun` rows (0 and
    // 0: as many as the machine's processors suit, of 4,000 rows at least).
    static void setLoadRunsForTesting(int runs, quint64 rowsPerRun);
    // Lists the items not listed yet, listens to them and counts those not hidden.
    void addItemsToStorage(const QList<std::shared_ptr<NVItem>> &items);
    // Unlists the items, stops listening to them and uncounts those not hidden.
    void removeItemsFromStorage(const QList<std::shared_ptr<NVItem>> &items);
    void addCategoryToStorage(const std::shared_ptr<NVCategory> &category);
    void removeCategoryFromStorage(const std::shared_ptr<NVCategory> &category);
    // The first listed item, in list order, whose origin equals, lies below or lies above the path decides. An
    // index of the origins answers without a pass over the items unless items of two kinds match.
    NVVaultPathConflict validateFilePath(const QString &path) const;
    NVVaultPathConflict validateUnhiddenItem(const std::shared_ptr<NVItem> &item) const;
    // Told by a listed item after its origin path changed, so that the path tests see the new one.
    void itemOriginDidChange(const NVItem &item);
    std::shared_ptr<NVItem> itemWithObjectID(const QUrl &uri) const;
    std::shared_ptr<NVItem> addItemWithOriginURL(
        const QUrl &url, const std::shared_ptr<NVCategory> &category, quint64 size, bool isFolder);
    std::shared_ptr<NVItem> addBrokenHiddenItemWithTitle(const QString &title, bool isFolder);
    void removeItem(const std::shared_ptr<NVItem> &item);
    void removeItemSilent(const std::shared_ptr<NVItem> &item);
    void removeItemsInArraySilent(const QList<std::shared_ptr<NVItem>> &items);
    void removeItemsInArray(const QList<std::shared_ptr<NVItem>> &items);
    // vaultDataURL joined with the item's vault resource key; empty when it has none, or when the path would
    // leave the bundle on disk (see containedDataPath).
    QUrl hiddenResourceURLForItem(const std::shared_ptr<NVItem> &item) const;
    // Whether `data` is a bundle's data folder in fact: a folder itself (not a link to one) on the device of the
    // folder that holds it. A data folder that is anything else is never walked, written or cleaned.
    [[nodiscard]] static bool isContainedDataFolder(const QByteArray &data);
    // `subpath` (relative, as stored) joined onto the data folder `data`, only while the path stays in the
    // bundle on disk: the data folder and every folder on the way down are folders themselves on the bundle's
    // device. The last component is not looked through (a vault copy may be a link itself).
    [[nodiscard]] static std::optional<QByteArray> containedDataPath(const QByteArray &data, const QByteArray &subpath);
    // Whether `path` is a folder itself on `device`: not a link, not a mount point (a bind mount of the same
    // device included).
    [[nodiscard]] static bool isPlainFolderOn(const QByteArray &path, dev_t device);
    std::shared_ptr<NVCategory> addCategoryWithTitle(const QString &title);
    void removeCategory(const std::shared_ptr<NVCategory> &category);
    bool hasUnhiddenItems() const;
    void moveItem(const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVCategory> &category);
    void save();
    // The same for callers finishing together (the items of one request): a save of the context that began
    // after this call's changes has written them, and the callers waiting meanwhile share the next one. Answers
    // whether the changes are on disk; inside an NVSharedSaves scope the save is left to the scope's end.
    bool saveSharingWrites();
    void didHideItem(NVItem *item) override;
    void didUnhideItem(NVItem *item) override;
    void setUnhiddenItemsCount(quint64 count);

    // ---- file records ----

    bool addFileRecordWithHiddenSubpath(const QString &subpath, const NVFileMetaData &metadata);
    [[nodiscard]] bool addFileRecordWithHiddenSubpath(
        const QString &subpath, const NVFileMetaData &metadata, platform::Error *error);
    std::shared_ptr<NVFileRecord> fileRecordWithHiddenSubpath(const QString &subpath) const;

    // ---- properties ----

    QUrl vaultDataURL() const;
    QUrl vaultIndexURL() const;
    QString vaultPath() const;
    // The unwrapped vault key; none while the vault is not open.
    std::optional<platform::SecureBytes> key() const;
    // The mount point of the other volume that holds the bundle; empty on the start-up volume.
    QString volumePath() const;
    std::shared_ptr<NVVaultDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<NVVaultDelegate> &delegate);
    std::shared_ptr<NVVaultReflectorDelegate> reflector() const;
    void setReflector(const std::shared_ptr<NVVaultReflectorDelegate> &reflector);
    // The private-queue context over "tabula"; null while the vault is not open.
    std::shared_ptr<platform::ObjectContext> context() const;
    QList<std::shared_ptr<NVItem>> items() const;
    QList<std::shared_ptr<NVCategory>> categories() const;
    quint64 unhiddenItemsCount() const;
    bool loaded() const;
    bool needTreatment() const;
    // Also marks the vault as checked since its load.
    void setNeedTreatment(bool needTreatment);
    // Whether needTreatment has been decided (by the health check or by hand) since the vault was loaded.
    bool healthChecked() const;
    // The vault's doctor, made at load; the health check sets needTreatment to its answer, then queues the removal
    // of vault copies an earlier run left in the bundle's removal folder (NVVaultCopyRemover).
    std::shared_ptr<NVVaultDoctor> doctor();
    bool healthCheck();
    // The same, stopped at the first step at which `stop` answers true: then nothing changes and the answer is
    // empty. From any thread (the vault manager runs it on a worker after an unlock).
    std::optional<bool> healthCheck(const std::function<bool()> &stop);
    // True while the doctor repairs the vault; the hide manager refuses the vault's items meanwhile.
    bool isRepairing() const { return m_repairing.load(); }
    void setRepairing(bool repairing) { m_repairing.store(repairing); }
    std::shared_ptr<NVValueCryptor> valueCryptor() const;
    TempPathFunction tempPathFunction() const;
    void setTempPathFunction(TempPathFunction function);
    TempPathCleaningFunction tempPathCleaningFunction() const;
    void setTempPathCleaningFunction(TempPathCleaningFunction function);
    bool fresh() const;

protected:
    // Makes the vault object of an existing bundle with `make`; nothing when nothing exists there.
    template <typename T> static std::shared_ptr<T> makeVault(const QUrl &url);
    void setContext(const std::shared_ptr<platform::ObjectContext> &context);
    void setKey(const std::optional<platform::SecureBytes> &key);
    // A context over a coordinator of the "Vault" model; the store at the index is added by the caller.
    static std::shared_ptr<platform::ObjectContext> makeContext();

private:
    std::shared_ptr<NVVault> sharedSelf();
    // Adds the index at `indexPath` (made when missing) to a new context; false, logged, on failure.
    bool attachStore(const QString &indexPath);
    void detachStore();
    // The key unwrapped from "one", read only as a small regular file; none (logged when unreadable).
    std::optional<platform::SecureBytes> keyFromKeyFile(const QString &password) const;
    bool writeKeyFile(const QByteArray &wrappedKey, platform::Error *error) const;
    void adoptItem(const std::shared_ptr<NVItem> &item);
    // The answer of the path tests for `path` (cleaned) against every listed item but `except`, in list order.
    NVVaultPathConflict conflictInListOrder(const QString &path, const NVItem *except) const;

    mutable std::mutex m_mutex;
    QUrl m_vaultDataURL;
    QUrl m_vaultIndexURL;
    QString m_vaultPath;
    QString m_volumePath;
    std::optional<platform::SecureBytes> m_key;
    std::weak_ptr<NVVaultDelegate> m_delegate;
    std::weak_ptr<NVVaultReflectorDelegate> m_reflector;
    std::shared_ptr<platform::ObjectContext> m_context;
    QList<std::shared_ptr<NVCategory>> m_categories;
    bool m_loaded = false;
    platform::Error m_lastOpenError;
    bool m_needTreatment = false;
    bool m_healthChecked = false;
    std::shared_ptr<NVValueCryptor> m_valueCryptor;
    TempPathFunction m_tempPathFunction;
    TempPathCleaningFunction m_tempPathCleaningFunction;
    bool m_fresh = false;
    std::shared_ptr<NVVaultDoctor> m_doctor;
    std::atomic<bool> m_repairing { false };

    NVListedItems m_listed;
    NVOriginIndex m_origins; // the listed items by origin, in step with m_listed
};

template <typename T> std::shared_ptr<T> NVVault::makeVault(const QUrl &url)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    return std::make_shared<T>(Private(), url);
}
