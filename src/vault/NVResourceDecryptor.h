#pragma once

#include "NVResourceCryptor.h"

#include <QString>
#include <QUrl>

#include <memory>

class NVItem;

// Restores one hidden item from its vault's data folder into a destination folder, under the item's plain
// name: walks the item's encrypted tree (the layout of NVResourceEncryptor), unscrambles every name, makes
// the folders, copies the symbolic links, decrypts each file through NVStreamCryptor four at a time, and
// puts back each entry's metadata from the item's file records.
//
// Everything restored is made 0700 (folders) or 0600 (files) and gets its recorded permissions only with its
// metadata: a file right after its contents are written, a folder after every file of the run has been
// written (deepest folders first), so a read-only folder can still be filled. Links get no metadata.
//
// A vault file that does not begin like the cipher format (a foreign file) is copied out unchanged; the
// vault keeps it until the caller removes the item's vault copy. A damaged file of the format fails the run
// and leaves nothing of itself behind. When nothing failed, everything restored is made durable (see
// Durability) before process() returns, so the caller may remove the vault copy afterwards.
//
// Entries without a record are restored without metadata, except companion files, whose plain names begin
// with "._" or "_.", which are skipped. The walk, folders and links run on the caller's thread; files on the
// run's own workers.
class NVResourceDecryptor : public NVResourceCryptor
{
public:
    NVResourceDecryptor(const std::shared_ptr<NVItem> &item, const QUrl &destinationURL);

    void process() override;

    std::shared_ptr<NVItem> item() const;
    void setItem(const std::shared_ptr<NVItem> &item);
    QUrl destinationURL() const;
    void setDestinationURL(const QUrl &url);

private:
    mutable std::mutex m_propertiesMutex;
    std::shared_ptr<NVItem> m_item;
    QUrl m_destinationURL;
};
