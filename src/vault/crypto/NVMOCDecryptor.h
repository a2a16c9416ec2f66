#pragma once

#include "NVResourceCryptor.h"

#include <QString>
#include <QUrl>

#include <memory>

class NVItem;

// A second way to restore a hidden item: through its file records instead of its tree in the data folder.
// The records are taken shortest hidden subpath first (so every folder comes before what it holds) and
// exactly the entries that have a record are restored: folders, links, and files decrypted on eight workers of
// the run's own queue. An entry must be of the kind its record names and a file the one its record's digest
// names, as in NVResourceDecryptor; a recorded entry that is missing fails the run.
//
// As in NVResourceDecryptor, a run reports exactly one failure and stops; a failed file leaves nothing of
// itself behind; folder metadata is applied after every file has been written, deepest folders first; and
// what was restored is made durable before process() returns. Nothing in the system creates one: the hide
// operation uses NVResourceDecryptor.
class NVMOCDecryptor : public NVResourceCryptor
{
public:
    NVMOCDecryptor(const std::shared_ptr<NVItem> &item, const QUrl &destinationURL);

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
