#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class NVFileMetaData;
class NVValueCryptor;

namespace platform {
class ObjectContext;
}

// The key, in a file record's attribute dictionary, of the vault object's digest: the authentication tag that
// ends the object (the HMAC under the vault key of every byte before it), stored when the object was written.
// It binds the record to that one object: a restore refuses any other file in its place. Records of files
// written before it was kept have none and are taken on the other checks.
inline constexpr char kNVObjectDigestAttributeKey[] = "NVObjectDigest";

// One stored file of a hidden item: its path below the vault's data folder in plain text, and its metadata
// parts as value-cryptor output. The key record of a vault is a file record with the subpath "tabula" whose
// resource fork is the wrapped vault key.
class NVFileRecord : public platform::ManagedObject
{
public:
    static QString entityName() { return QStringLiteral("NVFileRecord"); }

    // A new record with the five attributes as given. Call on the context's queue. Nothing when the context
    // reaches no store.
    static std::shared_ptr<NVFileRecord> insertNewFileRecordWithHiddenSubPath(const QString &hiddenSubPath,
        const QByteArray &attributes, const QByteArray &finderInfo, const QByteArray &resourceFork,
        const QByteArray &extendedSecurityOptions, platform::ObjectContext &context);
    // A new record of `metadata`, each part encrypted with `cryptor`; nothing when a part does not encrypt.
    static std::shared_ptr<NVFileRecord> insertFileRecordWithSubPath(const QString &hiddenSubPath,
        const NVFileMetaData &metadata, const NVValueCryptor *cryptor, platform::ObjectContext &context);

    // The metadata parts of a record as stored: value-cryptor output, or nothing for a part that is absent.
    struct SealedParts
    {
        QByteArray attributes;
        QByteArray finderInfo;
        QByteArray resourceFork;
        QByteArray extendedSecurityOptions;
    };
    // Encrypts the parts of `metadata` (any thread, no context needed); nothing when a part does not encrypt.
    static std::optional<SealedParts> sealParts(const NVFileMetaData &metadata, const NVValueCryptor *cryptor);
    // A new record of parts sealed already. Call on the context's queue.
    static std::shared_ptr<NVFileRecord> insertFileRecordWithSealedParts(
        const QString &hiddenSubPath, const SealedParts &parts, platform::ObjectContext &context);

    // The stored parts of this record, as sealParts made them.
    SealedParts sealedParts() const
    {
        return { binaryAttributes(), finderInfo(), resourceFork(), extendedSecurityOptions() };
    }
    QString hiddenSubPath() const { return value(QStringLiteral("hiddenSubPath")).toString(); }
    QByteArray binaryAttributes() const { return value(QStringLiteral("binaryAttributes")).toByteArray(); }
    QByteArray finderInfo() const { return value(QStringLiteral("finderInfo")).toByteArray(); }
    QByteArray resourceFork() const { return value(QStringLiteral("resourceFork")).toByteArray(); }
    QByteArray extendedSecurityOptions() const
    {
        return value(QStringLiteral("extendedSecurityOptions")).toByteArray();
    }
    bool setResourceFork(const QByteArray &bytes) { return setBytes(QStringLiteral("resourceFork"), bytes); }
    bool setBinaryAttributes(const QByteArray &bytes) { return setBytes(QStringLiteral("binaryAttributes"), bytes); }

private:
    bool setBytes(const QString &key, const QByteArray &bytes)
    {
        return setValue(key, bytes.isNull() ? QVariant() : QVariant(bytes));
    }
};
