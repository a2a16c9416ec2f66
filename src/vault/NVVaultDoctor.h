#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NVItem;
class NVResourceEncryptor;
class NVVault;

// Finds and repairs what a hide or unhide cut short (a crash, a forced quit, a pulled volume) leaves in a vault:
// an index, a data folder "Vorudoru" and a temporary root that disagree with each other and with the items'
// origins. One doctor per loaded vault; the check runs on a worker after the unlock that loaded the vault, the repair
// on a worker after the user agreed to it.
//
// The check (vaultIsCorrupted) sorts what it finds:
// - inconsistent items: not hidden, yet their vault copy exists;
// - lost items: hidden without a vault copy, or not hidden with nothing at their origin;
// - unfinished unhides: hidden items marked as moved back to their origin by an unhide cut short while it removed
//   the vault copy (NVItem::isMovedBack());
// - items back at their origin: hidden, not marked, and their origin holds them as a move back leaves them (an
//   unhide cut short between its move back and its mark);
// - lost vault files: entries "<protector>/<name>" of the data folder that no item claims and that decrypt whole
//   under the vault key (a folder: each of its files), where no visible item of their name holds the same at its
//   origin. A file cut short while written ("._<hex>.part", or one whose decryption or authentication fails) is
//   none, nor is a leftover its item's origin holds: the repair removes them;
// - temporary entries: "<holding>/<name>" below the temporary root, where a hide or unhide holds an item's
//   plain copy. They alone never make a vault corrupted.
// - damaged items: hidden, with a vault copy that does not hold what their records name (an entry missing, of
//   another kind, unrecorded, or a file that is not the object its record wrote; see
//   NVResourceDecryptor::verifyVaultCopy). The repair cannot mend them and leaves them as they are; their
//   unhide fails naming the damage. They alone never make a vault corrupted.
//
// The repair keeps every user file: a vault copy is deleted only when the origin holds the item (same kind;
// for a file, the size its metadata recorded; for an item still listed hidden, every entry of its restored vault copy
// byte for byte), when an unhide recorded that it had put the item back and the origin holds it, or when a
// whole plain copy in the temporary root replaces it; a plain copy is erased only once it is whole elsewhere: in
// a complete vault copy whose records are in the index on disk, or at the item's origin. What cannot be placed is kept
// as a hidden item (a broken one for unclaimed vault files) that the user can unhide to a place of their choice. While
// the repair runs, the vault refuses hides and unhides.
class NVVaultDoctor
{
public:
    // Progress steps in percent, each above one percent (not a running total).
    using ProgressHandler = std::function<void(double step)>;
    // Lets the repair window process its events, on the main thread; false stops the repair.
    using SessionHandler = std::function<bool()>;
    // Asked at every step of a check; true stops it.
    using StopTest = std::function<bool()>;
    // A re-encryption failed; the item and its plain copy stay as they were.
    using EncryptionFailureHandler
        = std::function<void(const std::shared_ptr<NVItem> &item, const platform::Error &error)>;

    explicit NVVaultDoctor(const std::shared_ptr<NVVault> &vault);
    ~NVVaultDoctor();
    NVVaultDoctor(const NVVaultDoctor &) = delete;
    NVVaultDoctor &operator=(const NVVaultDoctor &) = delete;

    QString description() const;

    // Fills the lists anew; true when an item is inconsistent, lost or moved back, or a vault file is lost. Items
    // with an operation running (NVItem::locked) are passed over: what their hide or unhide has half done is theirs.
    bool vaultIsCorrupted();
    // The same check, stopped at the first step at which `stop` answers true: then nothing (the lists least of all)
    // is changed and the answer is empty. From any thread.
    std::optional<bool> checkVault(const StopTest &stop);
    // Erases (through the vault's temporary-location cleaning, i.e. the secure eraser) every holding folder of the
    // temporary root whose entries all belong to items of this vault and are whole elsewhere: in the vault copy of
    // a hidden item, each entry with its record in the index, or at the origin of a visible item (same kinds and
    // file sizes). A holding folder that may be the only copy of something stays. Nothing is done while an item
    // of the vault has an operation running. The repair ends with it; the start-up sweep runs it for vaults that
    // need no repair.
    void eraseAccountedTemporaryEntries();
    // Repairs the vault, on the calling (worker) thread; `session` runs on the main thread before each dropped item
    // and while the repair waits. The vault may have changed since the check that offered the repair (the check
    // runs beside the depot window, and a declined offer comes again at later unlocks): with new hides and unhides
    // of the vault held back (NVVault::isRepairing), the repair waits for the running ones to end and checks the
    // vault again, then repairs what that check found. A cancelled repair leaves the vault's needTreatment as it
    // was.
    void treatVaultWithSession(const SessionHandler &session);
    // From any thread; final for this doctor.
    void cancelTreating();
    // Folds byte counts of a run of `total` bytes into progress steps.
    std::function<void(quint64 bytes)> localProgressHandler(quint64 total);
    // Turns unclaimed entries of the data folder into broken hidden items.
    void addVaultLostFiles(const QStringList &subpaths);

    ProgressHandler progressHandler() const;
    void setProgressHandler(ProgressHandler handler);
    EncryptionFailureHandler encryptionFailureHandler() const;
    void setEncryptionFailureHandler(EncryptionFailureHandler handler);
    QUrl tempURL() const;
    QList<std::shared_ptr<NVItem>> inconsistentItems() const;
    QList<std::shared_ptr<NVItem>> lostItems() const;
    QList<std::shared_ptr<NVItem>> movedBackItems() const;
    // Hidden items whose origin holds them as a move back leaves them (kind, size, modification time): an unhide
    // cut short between its move back and its mark. The repair compares them with their vault copies.
    QList<std::shared_ptr<NVItem>> backUnmarkedItems() const;
    QList<std::shared_ptr<NVItem>> damagedItems() const;
    QStringList lostVaultFiles() const;
    QStringList tempJunkFiles() const;
    // True when the last check found an item marked moved back that its origin does not hold: a copy an unhide
    // put into the removal folder may then be the only one, and the load leaves that folder as it is.
    bool keepsPutAsideCopies() const;

    // True when what is at the item's origin is the item: the same kind as its root and, for a file, the size its
    // metadata recorded. Anything else, and a file whose size was never recorded, leaves the doubt with the
    // vault copy. An item marked moved back whose records are cleared (the unhide's last step) is held by what is
    // at its origin of its kind.
    static bool originHoldsItem(const std::shared_ptr<NVItem> &item);
    // True for the name a file has while it is being written, before it gets its own ("._<hex>.part"): never a
    // whole copy of anything.
    static bool isUnfinishedOutputName(const QString &name);
    bool isCancelled() const { return m_cancelled.load(); }

private:
    struct Reencryption
    {
        std::shared_ptr<NVItem> item;
        QString entry; // below the temporary root
    };

    // The temporary entry that holds the item's plain copy, taken out of `pool`; empty when there is none.
    QString claimTemporaryEntry(
        const std::shared_ptr<NVItem> &item, QStringList &pool, const QSet<QString> &protectors, bool byKeyOnly) const;
    // True when the vault copy of `item` holds every entry of the temporary entry with its kind and each
    // entry's record is in the index: the hide had committed, and the plain copy is only waiting for erasure.
    bool vaultCopyHoldsEntry(const std::shared_ptr<NVItem> &item, const QString &entry) const;
    // True when the origin of `item` holds every entry of the temporary entry with its kind and, for a file, its
    // size: the plain copy is a leftover of a move that had completed.
    bool originHoldsEntry(const std::shared_ptr<NVItem> &item, const QString &entry) const;
    // Waits until no item of `vault` has an operation running, letting `session` serve the repair window meanwhile;
    // false when the repair was cancelled first.
    bool waitForIdleItems(const NVVault &vault, const SessionHandler &session);
    // Removes the vault copy and records of an item an unhide had put back, and marks it visible, once its origin
    // holds it on the disk. Where the origin does not hold it and nothing is there, a plain copy of it in the
    // temporary root (taken out of `pool`) is moved there first; where the origin still does not hold it, the
    // item stays hidden with its vault copy (brought back from the removal folder when an unhide had put it there).
    void finishUnhide(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item, QStringList &pool,
        const QSet<QString> &protectors);
    // Removes the item's vault copy and records and marks it visible: it is at its origin.
    void dropVaultCopy(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item);
    // An item back at its origin and still listed hidden: its vault copy is restored into the temporary root and
    // compared with the origin, entry by entry and byte by byte; only when the origin holds all of it does the
    // unhide finish (the origin's file system flushed first). Otherwise the item stays hidden. The restored copy
    // is erased either way.
    void finishUnmarkedUnhide(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item);
    // Clears the moved-back mark of an item its origin does not hold: it is hidden, with its vault copy.
    void keepHidden(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item);
    void reencrypt(const std::shared_ptr<NVVault> &vault, const Reencryption &job, quint64 total);
    void cleanTemporaryEntry(const std::shared_ptr<NVVault> &vault, const QString &entry) const;
    QByteArray temporaryEntryPath(const QString &entry) const;
    QByteArray dataPath() const;

    const std::weak_ptr<NVVault> m_vault;
    std::atomic<bool> m_cancelled { false };

    mutable std::mutex m_mutex; // the fields below
    ProgressHandler m_progressHandler;
    EncryptionFailureHandler m_failureHandler;
    QUrl m_tempURL;
    QList<std::shared_ptr<NVItem>> m_inconsistentItems;
    QList<std::shared_ptr<NVItem>> m_lostItems;
    QList<std::shared_ptr<NVItem>> m_movedBackItems;
    QList<std::shared_ptr<NVItem>> m_backUnmarkedItems;
    QList<std::shared_ptr<NVItem>> m_damagedItems;
    QStringList m_lostVaultFiles;
    QHash<QString, QByteArray> m_lostVaultFilePaths; // subpath → path as found on disk
    QStringList m_tempJunkFiles;
    QList<QByteArray> m_unfinishedVaultFiles; // "._<hex>.part" in unclaimed protector folders
    QList<QByteArray> m_strayVaultFiles; // unclaimed entries (or files of them) that are no item: removed
    bool m_keepsPutAsideCopies = false;
    std::shared_ptr<NVResourceEncryptor> m_encryptor;

    std::mutex m_progressMutex; // the progress blocks' sums
};
