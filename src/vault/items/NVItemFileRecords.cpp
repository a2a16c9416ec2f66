// An item's file records: the main record of its vault copy and those of the entries below it, kept in memory
// while a hide writes them and committed to the index together.
#include "NVItem.h"

#include "NVFileRecord.h"
#include "NVItemManagedObject.h"
#include "NVItemShared.h"
#include "foundation/logging/DDLog.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/Predicate.h"
#include "vault/NVFileMetaData.h"
#include "vault/crypto/NVValueCryptor.h"

#include <QHash>

#include <mutex>
#include <tuple>
#include <utility>

using namespace nvitemparts;

// Sets the subpath and attributes in memory first, then stores the main record and the sealed size
// in one write-through. The result is true only when a record was made and the write was saved.
bool NVItem::setRelatedFileRecordWithSubpath(const QString &subpath, const NVFileMetaData &metadata)
{
    setVaultResourceKey(subpath);
    setAttributes(metadata.attributes());
    // Tag names follow from the attributes, so they are brought up to date before listeners hear
    // of the change.
    updateTagNames();
    notifyAttributesUpdated();

    // Measured once, so the size shown in memory and the size sealed into the index come from the
    // same figure.
    const quint64 measured = metadata.calculatedSize();
    // The queued block holds the item weakly: an item gone by then is skipped instead of being
    // kept alive for a size update.
    const std::weak_ptr<NVItem> weakSelf = std::static_pointer_cast<NVItem>(shared_from_this());
    platform::runOnMainQueueAsync([weakSelf, measured] {
        if (const auto self = weakSelf.lock()) {
            self->setSize(measured);
            self->updateQuickHide();
        }
    });

    // Declared outside the callback because the record is filed in memory only after the
    // write-through has returned.
    std::shared_ptr<NVFileRecord> made;
    const bool saved = writeThrough("Error saving related record of %@ to local context %@",
        "Error saving related record of %@ to main context %@",
        [&](NVItemManagedObject &record, const NVValueCryptor &cryptor) {
            // The size is sealed before the record is inserted, so a failure here leaves no new
            // record behind in the context.
            const auto size = cryptor.encryptObject(QVariant::fromValue<qulonglong>(measured));
            if (!size)
                return RecordChange::Unsealed;
            made = NVFileRecord::insertFileRecordWithSubPath(subpath, metadata, &cryptor, *context());
            if (!made)
                return RecordChange::Unsealed;
            record.setRepresentedFileRecord(made);
            record.setBytes(kSize, *size);
            made->setRelatedObject(QStringLiteral("parent"), record.shared_from_this());
            return RecordChange::Changed;
        });
    if (made)
        addFileRecord(made);
    return saved && made;
}

// The single-record form of sealing and adding; a metadata that cannot be sealed inserts nothing.
bool NVItem::addChildFileRecordWithSubpath(const QString &subpath, const NVFileMetaData &metadata)
{
    const auto sealed = sealChildFileRecordWithSubpath(subpath, metadata);
    return sealed && addChildFileRecords({ *sealed });
}

// Does the encrypting apart from the inserting: the sealed parts can be gathered for many entries
// and handed to addChildFileRecords in one list. Nothing is inserted or filed here, and nullopt
// means a closed vault or a failed encryption.
std::optional<NVItem::SealedFileRecord> NVItem::sealChildFileRecordWithSubpath(
    const QString &subpath, const NVFileMetaData &metadata) const
{
    const platform::Error closed = closedVaultError();
    if (!closed.isNull()) {
        DDLogError("Error saving children records of %@ to local context %@", description(), closed);
        return std::nullopt;
    }
    auto parts = NVFileRecord::sealParts(metadata, valueCryptor().get());
    if (!parts) {
        DDLogError("Error saving children records of %@ to local context %@", description(), unsealedError());
        return std::nullopt;
    }
    return SealedFileRecord { subpath, std::move(*parts) };
}

// Inserts all records in a single block on the context and files them in memory, but does not
// save; one of the commit methods has to follow. An empty list succeeds even when the vault is
// closed.
bool NVItem::addChildFileRecords(const QList<SealedFileRecord> &records)
{
    if (records.isEmpty())
        return true;
    const platform::Error closed = closedVaultError();
    if (!closed.isNull()) {
        DDLogError("Error saving children records of %@ to local context %@", description(), closed);
        return false;
    }
    const auto ctx = context();
    QList<std::shared_ptr<NVFileRecord>> made;
    made.reserve(records.size());
    ctx->performBlockAndWait([&] {
        const auto record = managedObject();
        for (const SealedFileRecord &sealed : records) {
            auto child = NVFileRecord::insertFileRecordWithSealedParts(sealed.subpath, sealed.parts, *ctx);
            if (!child)
                break; // the context reaches no store: neither will the records after it
            // Without a stored record of the item the child stays unlinked here;
            // commitFilesRecordsToLocalContext later sets the whole relation from the records in
            // memory.
            if (record)
                child->setRelatedObject(QStringLiteral("parent"), record);
            made << child;
        }
    });
    // Records made before a failed insert are filed too: if the third of five fails, two are in
    // memory and the size check below returns false.
    for (const auto &child : std::as_const(made))
        addFileRecord(child);
    if (made.size() != records.size()) {
        DDLogError("Error saving children records of %@ to local context %@", description(), unsealedError());
        return false;
    }
    return true;
}

// Files a record under its hidden subpath, replacing an earlier one with the same subpath. While
// there is no table the record is not filed, so clearFilesRecords or reloadFilesRecordsFromContext
// has to run first.
void NVItem::addFileRecord(const std::shared_ptr<NVFileRecord> &record)
{
    if (!record)
        return;
    const QString subpath = record->hiddenSubPath();
    std::lock_guard lock(m_recordsMutex);
    if (!subpath.isEmpty() && m_childrenFilesRecords)
        m_childrenFilesRecords->insert(subpath, record);
}

// Leaves an empty table, not nullopt: from here on addFileRecord has somewhere to file records.
void NVItem::clearFilesRecords()
{
    std::lock_guard lock(m_recordsMutex);
    m_childrenFilesRecords = QHash<QString, std::shared_ptr<NVFileRecord>>();
}

// Deletes the stored records one by one in the context, whatever the item is.
void NVItem::clearPersistentFileRecords()
{
    clearFileRecords(false);
}

void NVItem::clearStoredFileRecords()
{
    // A folder's records (any number of them) go in one store statement, in a write of the index that the folders
    // clearing theirs meanwhile share. A file's are deleted in the context and go with the vault's next save, which
    // the items of a request finishing together share. (Counting the records first would read them all whenever a
    // change is pending.)
    clearFileRecords(isFolder());
}

// Empties the memory table first, even when the vault is closed, then deletes the children and the
// main record and saves the item's context.
void NVItem::clearFileRecords(bool inOneStatement)
{
    clearFilesRecords();
    const platform::Error closed = closedVaultError();
    if (!closed.isNull()) {
        DDLogError("Error saving children records of %@ to local context %@", description(), closed);
        return;
    }
    const auto ctx = context();
    ctx->performBlockAndWait([&] {
        if (const auto record = managedObject()) {
            platform::Error bulkError;
            // When the store statement is not wanted or fails, the children are deleted one by
            // one, so a failed statement costs time but does not leave them in place.
            if (!inOneStatement || !ctx->deleteMembersInStore(record, QStringLiteral("childrenRecords"), &bulkError)) {
                if (inOneStatement)
                    DDLogError("Error clearing children records of %@ %@", description(), bulkError);
                // childrenRecords() builds a list of its own, so deleting does not disturb the
                // loop.
                for (const auto &child : record->childrenRecords())
                    ctx->deleteObject(child);
            }
            if (const auto main = record->representedFileRecord()) {
                // The relation has no inverse: left set, it would name whatever record later takes the row.
                record->setRepresentedFileRecord(nullptr);
                ctx->deleteObject(main);
            }
        }
        platform::Error error;
        if (!ctx->save(&error))
            DDLogError("Error saving children records of %@ to local context %@", description(), error);
    });
}

// Rebuilds the memory table from the stored children, leaving out those with an empty or unusable
// subpath. A missing context or a closed vault gives an empty table, not nullopt.
void NVItem::reloadFilesRecordsFromContext()
{
    QHash<QString, std::shared_ptr<NVFileRecord>> records;
    if (const auto ctx = context(); ctx && closedVaultError().isNull()) {
        ctx->performBlockAndWait([&] {
            if (const auto record = managedObject()) {
                // The records' values in one read, instead of one query per record as each is first read below.
                platform::FetchRequest request(NVFileRecord::entityName());
                request.setPredicate(platform::Predicate::withFormat(
                    QStringLiteral("parent == %@"), { QVariant::fromValue(record->objectID()) }));
                std::ignore = ctx->executeFetchRequest(request);
                for (const auto &child : record->childrenRecords()) {
                    const QString subpath = child->hiddenSubPath();
                    if (isUsableHiddenSubpath(subpath))
                        records.insert(subpath, child);
                    else if (!subpath.isEmpty())
                        DDLogError("Item Error: damaged hidden subpath %@ of %@", subpath, description());
                }
            }
        });
    }
    // The mutex is taken only to swap the finished table in, so readers do not wait while the
    // context reads.
    std::lock_guard lock(m_recordsMutex);
    m_childrenFilesRecords = records;
}

// The callback alters no value; it reports Changed so that the write-through treats the item's
// record as altered.
void NVItem::commitFilesRecordsToContext()
{
    (void)writeThrough("Error saving children records of %@ to local context %@",
        "Error saving children records of %@ to main context %@",
        [](NVItemManagedObject &, const NVValueCryptor &) { return RecordChange::Changed; });
}

// Saves in two steps: the item's context into its parent, then the parent up to that point. A
// closed vault skips both and leaves through the common failure exit; `error` is written only on
// failure.
bool NVItem::commitFilesRecordsToStore(platform::Error *error)
{
    platform::Error failure = closedVaultError();
    if (failure.isNull()) {
        const auto ctx = context();
        bool saved = false;
        ctx->performBlockAndWait([&] { saved = ctx->save(&failure); });
        if (saved) {
            if (const auto parent = ctx->parentContext()) {
                // Items finishing at about the same time share the vault's write: a save of the vault that began
                // after this item's push (a write-through, another item's commit) has written it already.
                const quint64 pushed = parent->changeCount();
                // The count was read after the local save and so covers this item's own changes;
                // read earlier, a save lacking them could pass as sufficient.
                saved = parent->saveChangesThrough(pushed, &failure);
            }
        }
        if (saved)
            return true;
    }
    DDLogError("Error saving children records of %@ to main context %@", description(), failure);
    if (error)
        *error = failure;
    return false;
}

// Makes the stored children match the memory table. With a, b, c stored and a, c, d in memory, b
// is deleted and the relation becomes a, c, d; with no table or an empty one, every stored child
// is deleted. Only the item's own context is saved.
void NVItem::commitFilesRecordsToLocalContext()
{
    const platform::Error closed = closedVaultError();
    if (!closed.isNull()) {
        DDLogError("Error saving children records of %@ to local context %@", description(), closed);
        return;
    }
    QList<std::shared_ptr<platform::ManagedObject>> kept;
    {
        // Copied under the mutex, which is released before waiting for the context, so the two are
        // not held together.
        std::lock_guard lock(m_recordsMutex);
        if (m_childrenFilesRecords) {
            for (const auto &record : std::as_const(*m_childrenFilesRecords))
                kept << record;
        }
    }
    // Raw pointers serve as keys for a quick lookup; `kept` owns the records, so the pointers stay
    // valid throughout.
    QSet<const platform::ManagedObject *> keptSet;
    for (const auto &record : std::as_const(kept))
        keptSet.insert(record.get());
    const auto ctx = context();
    ctx->performBlockAndWait([&] {
        if (const auto record = managedObject()) {
            for (const auto &child : record->childrenRecords()) {
                if (!keptSet.contains(child.get()))
                    ctx->deleteObject(child);
            }
            record->setRelatedObjects(QStringLiteral("childrenRecords"), kept);
        }
        platform::Error error;
        if (!ctx->save(&error))
            DDLogError("Error saving children records of %@ to local context %@", description(), error);
    });
}

// Hands out a copy that later changes to the table do not affect. Nullopt means that no table has
// been set up, which differs from an empty one.
std::optional<QHash<QString, std::shared_ptr<NVFileRecord>>> NVItem::childrenFilesRecords() const
{
    std::lock_guard lock(m_recordsMutex);
    return m_childrenFilesRecords;
}

bool NVItem::hasChildrenWithKey(const QString &subpath) const
{
    std::lock_guard lock(m_recordsMutex);
    return m_childrenFilesRecords && m_childrenFilesRecords->contains(subpath);
}
