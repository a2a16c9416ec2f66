/*
 * Builds the stored record of a hidden file from its sub-path and metadata.
 * insertFileRecordWithSubPath() encrypts the parts of a snapshot and passes the results to
 * insertNewFileRecordWithHiddenSubPath(), which stores the bytes as given.
 */
#include "NVFileRecord.h"

#include "NVFileMetaData.h"
#include "NVValueCryptor.h"
#include "platform/objectstore/ObjectContext.h"

std::shared_ptr<NVFileRecord> NVFileRecord::insertNewFileRecordWithHiddenSubPath(const QString &hiddenSubPath,
    const QByteArray &attributes, const QByteArray &finderInfo, const QByteArray &resourceFork,
    const QByteArray &extendedSecurityOptions, platform::ObjectContext &context)
{
    auto record = context.insertNewObject<NVFileRecord>(entityName());
    if (!record)
        return nullptr;
    record->setValue(QStringLiteral("hiddenSubPath"), hiddenSubPath);
    record->setBytes(QStringLiteral("binaryAttributes"), attributes);
    record->setBytes(QStringLiteral("finderInfo"), finderInfo);
    record->setBytes(QStringLiteral("resourceFork"), resourceFork);
    record->setBytes(QStringLiteral("extendedSecurityOptions"), extendedSecurityOptions);
    return record;
}

std::shared_ptr<NVFileRecord> NVFileRecord::insertFileRecordWithSubPath(const QString &hiddenSubPath,
    const NVFileMetaData &metadata, const NVValueCryptor *cryptor, platform::ObjectContext &context)
{
    // A part that fails to encrypt fails the record: nothing is inserted rather than a part stored empty.
    bool sealed = true;
    const auto encrypt = [cryptor, &sealed](const QVariant &value) -> QByteArray {
        // Without a cryptor each part comes out null and `sealed` stays true, so the record is
        // still inserted, holding only its sub-path.
        if (!cryptor)
            return QByteArray();
        const auto bytes = cryptor->encryptObject(value);
        sealed = sealed && bytes.has_value();
        return bytes.value_or(QByteArray());
    };
    // Null bytes mean an absent part and stay null instead of becoming an encrypted null. The
    // attribute dictionary has no such shortcut and is encrypted even when empty.
    const auto encryptBytes
        = [&encrypt](const QByteArray &bytes) { return bytes.isNull() ? QByteArray() : encrypt(QVariant(bytes)); };
    const QByteArray attributes = encrypt(QVariant(metadata.attributes()));
    const QByteArray finderInfo = encryptBytes(metadata.finderInfo());
    const QByteArray resourceFork = encryptBytes(metadata.resourceFork());
    const QByteArray security = encryptBytes(metadata.extendedSecurityOptions());
    // Checked before the context is touched, so a failure leaves no half-filled object to take out
    // again.
    if (!sealed)
        return nullptr;
    return insertNewFileRecordWithHiddenSubPath(hiddenSubPath, attributes, finderInfo, resourceFork, security, context);
}
