#pragma once

#include "NVResourceCryptor.h"

#include "platform/crypto/SecureBytes.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class NVFileMetaData;
class NVValueCryptor;

// Writes one file or folder tree, encrypted, into a vault's data folder and reports each entry written.
//
// Layout (paths relative to the data folder): P, the protector folder (when a protector is set); P/S(name),
// the item's root; P/S(name)/S(child)/..., everything below it, each name scrambled on its own by
// NVPathCryptor and written as WTF-8 (a scrambled name may split a surrogate pair). Files hold the cipher
// component's key message of their contents (NVStreamCryptor); folders are folders (0700); symbolic links
// are links with their target text unchanged. No metadata is written into the data folder: each entry's
// NVFileMetaData goes to the completion handler with its hidden subpath (the path relative to the data
// folder), which is also the key the entry's file record is stored under.
//
// process() walks the source on the caller's thread (folders and links are made there), encrypts files on
// four workers of the run's own queue while the walk goes on, waits for them, and, when nothing failed,
// makes everything written durable (see Durability) before it returns, so a caller may commit the records
// and erase the plaintext once process() has returned without a failure.
//
// Failures end the run with exactly one report (see NVResourceCryptor): an entry that cannot be read or
// written, a file the cipher fails on, a name too long for the data folder once scrambled, a special file
// (FIFO, socket, device) and a mount point inside the item, which would otherwise be hidden as an empty
// folder. Whatever was already written stays; removing it is the caller's work.
class NVResourceEncryptor : public NVResourceCryptor
{
public:
    // (hidden subpath, snapshot of the source entry, isRoot). A root folder or link is reported first, before
    // anything of it is written; other folders and links right after they are made, in walk order; files
    // (a root file among them) when their encryption has finished, from any of the workers, with the
    // object's digest under kNVObjectDigestAttributeKey in their attributes. Must be safe to call from several
    // threads at once.
    using CompletionHandler
        = std::function<void(const QString &hiddenSubpath, const NVFileMetaData &metadata, bool isRoot)>;

    // The source is the item (inside its temporary folder), the destination the vault's data folder.
    NVResourceEncryptor(
        const QUrl &sourceURL, const QUrl &destinationURL, const std::optional<platform::SecureBytes> &key);

    // size = the measured size of the source.
    void calculateSize();
    void process() override;

    CompletionHandler completionHandler() const;
    void setCompletionHandler(CompletionHandler handler);
    // Total size for progress; measured by process() when 0.
    quint64 size() const { return m_size.load(); }
    void setSize(quint64 size) { m_size.store(size); }
    // First component under the destination of everything written; none when empty.
    QString protector() const;
    void setProtector(const QString &protector);
    // Handed to each snapshot's applyToFileAtPath(path, valueCryptor), which does nothing.
    std::shared_ptr<NVValueCryptor> valueCryptor() const;
    void setValueCryptor(const std::shared_ptr<NVValueCryptor> &cryptor);
    QUrl sourceURL() const;
    void setSourceURL(const QUrl &url);
    QUrl destinationURL() const;
    void setDestinationURL(const QUrl &url);
    std::optional<platform::SecureBytes> key() const;
    void setKey(const std::optional<platform::SecureBytes> &key);

private:
    mutable std::mutex m_propertiesMutex;
    CompletionHandler m_completionHandler;
    std::atomic<quint64> m_size { 0 };
    QString m_protector;
    std::shared_ptr<NVValueCryptor> m_valueCryptor;
    QUrl m_sourceURL;
    QUrl m_destinationURL;
    std::optional<platform::SecureBytes> m_key;
};
