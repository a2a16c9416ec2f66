#pragma once

#include "NVResourceCryptor.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class NVItem;
class NVRecordsReadAhead;

// Restores one hidden item from its vault's data folder into a destination folder, under the item's plain
// name: walks the item's encrypted tree (the layout of NVResourceEncryptor), unscrambles every name, makes
// the folders, copies the symbolic links, decrypts each file through NVStreamCryptor four at a time, and
// puts back each entry's metadata from the item's file records.
//
// Everything restored is made 0700 (folders) or 0600 (files) and gets its recorded permissions only with its
// metadata: a file right after its contents are written, a folder after every file of the run has been
// written (deepest folders first), so a read-only folder can still be filled. Links get no metadata.
//
// The records are the measure of the vault copy, and every entry of it was written by a hide: an entry
// without a record (other than a companion file of an old layout, whose plain name begins with "._" or "_.",
// which is skipped), an entry of another kind than its record names (a link is restored only where the record
// names a link), a file that is not a whole message under the vault key or whose tag is not the digest its
// record stored, and, once the walk is over, a recorded entry that was not found, each fail the run with an
// error naming the entry. A failed file leaves nothing of itself behind; what the run restored before it
// failed is the caller's to remove. When nothing failed, everything restored is made durable (see
// Durability) before process() returns, so the caller may remove the vault copy afterwards.
//
// The walk, folders and links run on the caller's thread; files on the run's own workers.
class NVResourceDecryptor : public NVResourceCryptor
{
public:
    NVResourceDecryptor(const std::shared_ptr<NVItem> &item, const QUrl &destinationURL);

    void process() override;

    // Checks the item's vault copy against its records the way a restore does, reading no more of a file than
    // its first two bytes and its tag, and writing nothing: the first problem, or nothing when every recorded
    // entry is there with its kind and each file may be the one its record names (its contents are
    // authenticated only by a restore). Reloads the item's records from its context and clears them after.
    static std::optional<platform::Error> verifyVaultCopy(const std::shared_ptr<NVItem> &item);

    // Whether the run reads the item's records from the index itself (their stored values by position, in one
    // read, no record object made or kept in any context) instead of taking those loaded into the item
    // (NVItem::reloadFilesRecordsFromContext). The unhide reads them; the check of a vault copy takes the loaded
    // ones. Either way the records are the item's, with its context's unsaved changes.
    void setReadsRecordsFromIndex(bool reads) { m_readsRecordsFromIndex = reads; }
    // Where a run that reads the records from the index takes them first: the records its request's items read
    // at once (see NVRecordsReadAhead). The run reads its own when the read-ahead does not answer for the item.
    void setRecordsReadAhead(const std::shared_ptr<NVRecordsReadAhead> &readAhead) { m_readAhead = readAhead; }
    // Whether the destination holds other runs' items beside this one's: the item itself (its root) is then made
    // only at a free name, and a root whose name is taken fails the run with EEXIST, leaving what is there alone.
    // Off by default: a run into a folder of its own replaces what is in the way only with a complete file.
    void setDestinationShared(bool shared) { m_destinationShared = shared; }

    std::shared_ptr<NVItem> item() const;
    void setItem(const std::shared_ptr<NVItem> &item);
    QUrl destinationURL() const;
    void setDestinationURL(const QUrl &url);

private:
    mutable std::mutex m_propertiesMutex;
    std::shared_ptr<NVItem> m_item;
    QUrl m_destinationURL;
    bool m_verifyOnly = false;
    bool m_readsRecordsFromIndex = false;
    bool m_destinationShared = false;
    std::shared_ptr<NVRecordsReadAhead> m_readAhead;
};
