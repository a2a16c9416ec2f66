#pragma once

#include "NVFileRecord.h"
#include "NVHideOperationState.h"
#include "platform/core/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ObjectID.h"
#include "platform/observation/Observable.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NVCategory;
class NVFileMetaData;
class NVFileRecord;
class NVItemHiddenStateListener;
class NVItemManagedObject;
class NVValueCryptor;
class NVVault;

namespace platform {
class ObjectContext;
}

// One file or folder registered in a vault: visible at its origin (unhidden) or encrypted in the vault
// (hidden). The decrypted mirror of one NVItemManagedObject record plus run-time state that is never stored.
//
// Stored properties are written through at once: the value is encrypted with the vault's value cryptor, the
// item's own private-queue child context is saved synchronously, then the vault's context asynchronously. The
// child context and the record object in it are made at the first write, so that a loaded vault holds no
// context per item. Failed writes are logged and never retried; the write-through operations answer whether the
// item's context stored the change. A value that fails to encrypt is never stored (not even empty): the
// operation logs its local-save text and answers false. Once the vault is unloaded (or gone) a write-through
// setter changes memory, logs its local-save text, writes nothing and answers false.
//
// Held by std::shared_ptr; the vault, its groups and tags hold items, an item holds its vault, group, value
// cryptor and listeners without ownership. Notices: "isHidden", "lastUsedDate", "originPath" (with
// "previewLocation", made from it), "tagNames", "tagColorIndexes", and "size"/"quickHide" after a file record is
// set, reach observers on the main thread; other keys are announced on the caller's thread.
class NVItem : public platform::Observable
{
    struct Private
    {
    };

public:
    NVItem(Private);
    ~NVItem() override;

    // A fresh item for `originPath`, not stored until setupAndSaveToParentContext().
    static std::shared_ptr<NVItem> itemWithOriginPath(const QString &originPath, quint64 size, bool isFolder,
        const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVVault> &parentVault,
        const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor);
    // The item of a stored record; nothing (and a log line) when the record cannot be fetched.
    static std::shared_ptr<NVItem> itemWithManagedObjectID(const platform::ObjectID &objectID,
        const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVVault> &parentVault,
        const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor);
    // The same from values already read (a vault reading all its records at once): the record's, and its main
    // file record's (empty when it has none).
    static std::shared_ptr<NVItem> itemWithStoredValues(const platform::ObjectID &objectID, const QVariantMap &values,
        const QVariantMap &mainFileRecord, const std::shared_ptr<platform::ObjectContext> &parentContext,
        const std::shared_ptr<NVVault> &parentVault, const QString &volumePrefix,
        const std::shared_ptr<NVValueCryptor> &valueCryptor);
    // The stored values an item is made from, still encrypted: the record's and its main file record's.
    struct StoredValues
    {
        QByteArray originPath, hiddenState, lastUsedDate, creationDate, isFolder, size, bookmark;
        platform::ObjectID category;
        bool hasMainFileValues = false; // false: no main file record, or one with neither value stored
        QString hiddenSubPath;
        QByteArray binaryAttributes;
    };
    // The record names of StoredValues' members in order, as a positional read of the item's entity names them
    // (the last two through its main file record).
    static const QStringList &storedValueNames();
    // Fills `values` from row `row` of a positional read of storedValueNames(), moving the values out of it.
    static void takeStoredValues(platform::ObjectRows &rows, qsizetype row, StoredValues &values);
    static std::shared_ptr<NVItem> itemWithStoredValues(const platform::ObjectID &objectID, const StoredValues &values,
        const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVVault> &parentVault,
        const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor);

    // Creates the stored record of a fresh item (YES at once for an item that is not fresh); also saves the
    // vault's context, asynchronously, when `saveParent`. Answers whether the local save succeeded.
    bool setupAndSaveToParentContext(bool saveParent);
    // Deletes the item's file records and its record.
    void removeFromContext();
    // quickHide = size below 1000000 bytes on another volume, below 15000000 otherwise.
    void updateQuickHide();
    QString description() const;

    // Write-through setters; true when the change reached the item's context (or there is no record to change
    // yet, or, for the last-used date, the item is removed).
    bool setOriginPath(const QString &originPath);
    bool setIsHidden(bool hidden);
    // Records, in the index on disk before it returns, that an unhide has put the item back at its origin while
    // it is still listed hidden: from here on its vault copy may be partly removed and is never handed out again.
    // Cleared by setIsHidden(). False (and `error`) when the mark did not reach the store.
    [[nodiscard]] bool markMovedBack(platform::Error *error);
    // markMovedBack() in two halves, so that the marks of many items go to the index in one write: the change
    // pushed to the vault's context (false when it was not), then the vault's context saved through it.
    [[nodiscard]] bool stageMovedBack(platform::Error *error);
    [[nodiscard]] bool commitMovedBack(platform::Error *error);
    bool setCategory(const std::shared_ptr<NVCategory> &category);
    bool setLastUsedDate(const QDateTime &date);

    // File records of the encrypted copy; true when the record was made (and, for the main record, stored).
    bool setRelatedFileRecordWithSubpath(const QString &subpath, const NVFileMetaData &metadata);
    bool addChildFileRecordWithSubpath(const QString &subpath, const NVFileMetaData &metadata);
    // A child record whose parts are encrypted already, for addChildFileRecords.
    struct SealedFileRecord
    {
        QString subpath;
        NVFileRecord::SealedParts parts;
    };
    // Encrypts a child record's parts on the caller's thread, touching no context, so that many threads can at
    // once; nothing (logged) when the vault is not open or a part does not encrypt.
    std::optional<SealedFileRecord> sealChildFileRecordWithSubpath(
        const QString &subpath, const NVFileMetaData &metadata) const;
    // Makes the records in the item's context in one step on its queue; true when every one was made.
    bool addChildFileRecords(const QList<SealedFileRecord> &records);
    void addFileRecord(const std::shared_ptr<NVFileRecord> &record);
    void clearFilesRecords();
    void clearPersistentFileRecords();
    // The same for an item whose records are all in the index (an unhidden item): a folder's child records leave
    // it at once, in one statement, without being read (ObjectContext::deleteMembersInStore, whose transaction the
    // items clearing theirs meanwhile share), so the call waits for a save of the vault in progress; the rest as
    // above. Should that statement fail, they go record by record. A
    // file's go through the context, with the vault's next save (shared by the items finishing together).
    void clearStoredFileRecords();
    void reloadFilesRecordsFromContext();
    void commitFilesRecordsToContext();
    // Saves the item's context and then the vault's, both before it returns, so the records are in the index
    // on disk; false (and `error`) when either save fails. A save of the vault that began after the item's push
    // and succeeded counts, whoever ran it. The hide commits this way before it erases.
    [[nodiscard]] bool commitFilesRecordsToStore(platform::Error *error);
    void commitFilesRecordsToLocalContext();
    // The in-memory file records by hidden subpath; none before the first clear or reload. A reload leaves out
    // (and logs) stored records whose subpath would leave the data folder.
    std::optional<QHash<QString, std::shared_ptr<NVFileRecord>>> childrenFilesRecords() const;
    bool hasChildrenWithKey(const QString &subpath) const;

    // Attributes and tags. The dictionary reaches memory and the listeners in any case; true when it was stored.
    bool updateAttributes(const QVariantMap &attributes);
    void updateTagNames();
    void resetTagColorIndexes();

    // The bookmark of the origin, made (and stored) on first use while the item is visible.
    QByteArray bookmark();
    void removeBookmark();
    // Follows a moved origin through its bookmark; NO when it cannot be resolved or now lies in `folderPath`.
    bool synchronizeOriginLocationAvoidFolderPath(const QString &folderPath);
    bool synchronizeOriginLocation() { return synchronizeOriginLocationAvoidFolderPath(QString()); }

    // Measures a visible item's origin into `size`.
    void calculateSize();

    // Listeners are held weakly; one object is registered once. Safe from any thread. Both answer the hidden
    // state at that moment: a listener that counts by it and then hears every later change stays exact, since
    // a change sets the state and picks its listeners in one step.
    bool registerHiddenStateListener(const std::weak_ptr<NVItemHiddenStateListener> &listener);
    bool unregisterHiddenStateListener(const NVItemHiddenStateListener *listener);
    QList<std::shared_ptr<NVItemHiddenStateListener>> listeners() const;

    // Two items over one stored record are equal; an item without a record equals only itself.
    bool isEqual(const NVItem &other) const;
    bool operator==(const NVItem &other) const { return isEqual(other); }

    QString previewDescription() const;
    QString previewLocation() const;
    // The icon; made once from the item's type when none is set.
    QImage icon();
    void setIcon(const QImage &icon);
    // For lists that keep their own bounded cache of pictures: the icon set or already made (null when none), and
    // the stored picture's data, read from the index (empty when the item shows its type's icon, or its vault is
    // not open). Neither makes or keeps anything.
    QImage madeIcon() const;
    QByteArray storedIconData() const;

    QString originPath() const;
    // Starts bringing the origin path's characters into the cache, for a reader about to go over the paths of many
    // items that lie apart in memory: issued a few items ahead, their waits overlap instead of adding up.
    void prefetchOriginPath() const;
    bool isHidden() const;
    // A hidden item whose unhide had put it back at its origin and did not finish (see markMovedBack()).
    bool isMovedBack() const;
    std::shared_ptr<NVCategory> category() const;
    QDateTime lastUsedDate() const;
    QDateTime creationDate() const;
    bool quickHide() const;
    void setQuickHide(bool quickHide);
    QString title() const;
    void setTitle(const QString &title);
    quint64 size() const;
    void setSize(quint64 size);
    QVariantMap attributes() const;
    void setAttributes(const QVariantMap &attributes);
    bool isFresh() const;
    bool isSetted() const;
    // A value of the loaded record (origin, hidden state, kind, size, attributes, hidden subpath) could not be
    // read: the item is listed, but neither hidden nor unhidden until the vault doctor has looked at it.
    bool isDamaged() const { return m_damaged; }
    // An unhide refused because the vault copy does not hold what the records name; the doctor's next check
    // confirms and lists it. Kept in memory only: checking every vault copy at each unlock would read every object.
    bool vaultCopyFoundDamaged() const { return m_vaultCopyFoundDamaged.load(); }
    void setVaultCopyFoundDamaged(bool damaged) { m_vaultCopyFoundDamaged.store(damaged); }
    std::shared_ptr<NVHideOperationState> hideOperation() const;
    void setHideOperation(const std::shared_ptr<NVHideOperationState> &operation);
    std::shared_ptr<NVVault> parentVault() const;
    void setParentVault(const std::shared_ptr<NVVault> &vault);
    QStringList tagNames() const;
    void setTagNames(const QStringList &tagNames);
    QList<quint64> tagColorIndexes() const;
    void setTagColorIndexes(const QList<quint64> &indexes);
    QString externalTagBuffer() const;
    void setExternalTagBuffer(const QString &tag);
    QString vaultResourceKey() const;
    void setVaultResourceKey(const QString &key);
    void setBookmark(const QByteArray &bookmark);
    bool locked() const;
    void setLocked(bool locked);
    std::shared_ptr<NVValueCryptor> valueCryptor() const;
    void setValueCryptor(const std::shared_ptr<NVValueCryptor> &cryptor);
    bool isFolder() const;
    void setIsFolder(bool isFolder);
    bool removed() const;
    platform::ObjectID managedObjectID() const;
    // The stored record in the item's own context, and that context; both made on first use.
    std::shared_ptr<NVItemManagedObject> managedObject() const;
    std::shared_ptr<platform::ObjectContext> context() const;
    QString volumePrefix() const;
    QString accessOriginURL() const;

private:
    // What a write-through change did to the stored record.
    enum class RecordChange {
        Changed, // save the item's context, then the vault's
        LocalOnly, // save the item's context only
        Unsealed, // a value failed to encrypt: nothing was set, nothing is saved
    };
    // Runs `change` on the stored record in the item's context and saves it, then the vault's context
    // asynchronously, as `change` answers. True when the item's context saved.
    bool writeThrough(const char *localText, const char *mainText,
        const std::function<RecordChange(NVItemManagedObject &record, const NVValueCryptor &cryptor)> &change);
    // Sets the attribute to an encrypted value; Unsealed, setting nothing, when there is none.
    static RecordChange setSealed(
        NVItemManagedObject &record, const QString &key, const std::optional<QByteArray> &value);
    // The error of a write that cannot reach the store, or a null error.
    platform::Error closedVaultError() const;
    void clearFileRecords(bool inOneStatement);
    void saveParentContextAsync(const char *mainText);
    void notifyAttributesUpdated();
    QString storedOriginPath(const QString &originPath) const;
    bool loadFromRecord(const StoredValues &record, const QString &volumePrefix);
    bool writeCategoryRelation(NVItemManagedObject &record, const std::shared_ptr<NVCategory> &category);
    static QString displayName(const QString &path);

    // What few items ever hold, kept apart so that the others carry one pointer for it; under m_mutex.
    struct Extras
    {
        QImage icon;
        QStringList tagNames;
        QList<quint64> tagColorIndexes;
        QString externalTagBuffer;
        QString accessOriginURL;
        QString title; // a title set apart from the origin's name (m_ownTitle)
        std::shared_ptr<NVHideOperationState> hideOperation; // an operation other than the idle placeholder
        platform::ObjectID recordID; // a loaded record's ID that VaultTies cannot give back (a temporary one)
        platform::ObjectID loadedCategoryID; // the same for the stored group as loaded
    };
    // What the items of one vault have in common, held once by all of them: a loaded vault makes its items by the
    // thousand with the same values. Never changed once made; an item changing one of them takes another.
    struct VaultTies
    {
        std::weak_ptr<NVVault> vault;
        std::weak_ptr<NVValueCryptor> valueCryptor;
        std::shared_ptr<platform::ObjectContext> parentContext;
        QString volumePrefix;
        // With an item's row number, its record's ID and its stored group's (see recordID()).
        std::shared_ptr<const platform::EntityDescription> recordEntity;
        QString recordStore;
    };
    // Ties equal to `ties`: `current` or the last ties made on this thread when either is equal, else new ones.
    static std::shared_ptr<const VaultTies> sharedTies(
        VaultTies ties, const std::shared_ptr<const VaultTies> &current = nullptr);
    // Replaces the ties by ones changed by `change`; under m_mutex. Answers the ties let go, to be released once
    // m_mutex is (they may hold the last share of a context).
    std::shared_ptr<const VaultTies> changeTies(const std::function<void(VaultTies &ties)> &change);
    // The loaded record's ID, null for a fresh item; under m_mutex.
    platform::ObjectID recordID() const;
    bool hasRecordID() const { return m_hasRecordRow || (m_extras && !m_extras->recordID.isNull()); }
    // Sets the loaded IDs: as row numbers where the ties give the rest (made with the record's table and store),
    // else kept among the extras.
    void setLoadedIDs(const platform::ObjectID &record, const platform::ObjectID &category);
    // Whether `category` is the stored group as loaded; under m_mutex.
    bool isLoadedCategory(const platform::ObjectID &category) const;
    // The extras, made if absent; under m_mutex.
    Extras &extras();
    // Sets an extra to `value`, making the extras only for a value that is not empty; under m_mutex.
    template <typename T> void setExtra(T Extras::*member, const T &value)
    {
        if (m_extras || !value.isEmpty())
            extras().*member = value;
    }

    struct ListenerEntry
    {
        const NVItemHiddenStateListener *key;
        std::weak_ptr<NVItemHiddenStateListener> listener;
    };

    // Qt's locks, of a word or so each where a standard mutex takes forty bytes: an item is made for every listed
    // file. They are used as standard mutexes are, through the standard lock guards.
    mutable QMutex m_mutex; // the fields below
    QString m_originPath;
    std::weak_ptr<NVCategory> m_category;
    QDateTime m_lastUsedDate;
    QDateTime m_creationDate;
    quint64 m_size = 0;
    QVariantMap m_attributes;
    QByteArray m_attributesArchive; // a loaded item's attributes, as archived and packed; decoded when asked for
    // The flags side by side: an item is made for every listed file, so each gap counts.
    bool m_isHidden = false;
    bool m_movedBack = false;
    bool m_quickHide = false;
    bool m_fresh = false;
    bool m_setted = false;
    bool m_damaged = false; // set once, while loading
    bool m_locked = false;
    bool m_isFolder = false;
    bool m_removed = false;
    bool m_ownTitle = false; // the title is Extras::title, not the origin's name
    bool m_idleOperation = false; // no operation in charge but the idle placeholder
    bool m_hasRecordRow = false; // m_recordRow and the ties give the loaded record's ID
    bool m_hasLoadedCategoryRow = false; // m_loadedCategoryRow and the ties give the stored group's ID as loaded
    std::atomic<bool> m_vaultCopyFoundDamaged { false };
    QString m_vaultResourceKey;
    QByteArray m_bookmark;
    std::shared_ptr<const VaultTies> m_ties;
    mutable std::shared_ptr<NVItemManagedObject> m_managedObject; // made on first use
    mutable std::shared_ptr<platform::ObjectContext> m_context; // made on first use
    // The row numbers of a loaded item's record (before its record object is made) and of its stored group as
    // loaded (while the item has no context).
    quint64 m_recordRow = 0;
    quint64 m_loadedCategoryRow = 0;
    std::unique_ptr<Extras> m_extras; // made on first use

    mutable QMutex m_recordsMutex; // the item's own lock: the in-memory file records
    std::optional<QHash<QString, std::shared_ptr<NVFileRecord>>> m_childrenFilesRecords;

    // `listeners`, or an equal list made before, shared with the items that hold it.
    static QList<ListenerEntry> sharedListeners(QList<ListenerEntry> listeners);

    mutable QMutex m_listenersMutex; // taken before m_mutex where both are held
    QList<ListenerEntry> m_listeners; // shared with the items heard by the same listeners (sharedListeners())
    // One hidden-state change and its listener calls at a time, so listeners hear the changes in the order they
    // were made; taken before m_listenersMutex. Listeners must not wait for another thread that sets this state.
    QRecursiveMutex m_hiddenStateMutex;
};
