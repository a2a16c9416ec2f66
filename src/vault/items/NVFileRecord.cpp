/*
 * Builds the stored record of one file in two steps that can run apart. sealParts encrypts the
 * metadata without touching a context, and the insert methods then put the finished bytes into a
 * new record on the context's queue. insertFileRecordWithSubPath does both in a row, so a part
 * that does not encrypt ends the call before a record is made.
 */
#include "NVFileRecord.h"

#include "platform/objectstore/ObjectContext.h"
#include "vault/NVFileMetaData.h"
#include "vault/crypto/NVValueCryptor.h"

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

std::optional<NVFileRecord::SealedParts> NVFileRecord::sealParts(
    const NVFileMetaData &metadata, const NVValueCryptor *cryptor)
{
    // A part that fails to encrypt fails the record: nothing is inserted rather than a part stored empty.
    bool sealed = true;
    // The shared flag stays false after one failure, so a later part that encrypts cannot hide it.
    // With no cryptor the part is null and the flag is left as it was.
    const auto encrypt = [cryptor, &sealed](const QVariant &value) -> QByteArray {
        if (!cryptor)
            return QByteArray();
        const auto bytes = cryptor->encryptObject(value);
        sealed = sealed && bytes.has_value();
        return bytes.value_or(QByteArray());
    };
    // Null bytes mean an absent part and stay null, which setBytes stores as no value. Empty bytes
    // that are not null are a present part and are encrypted. The attributes skip this test and
    // are encrypted even as an empty dictionary.
    const auto encryptBytes
        = [&encrypt](const QByteArray &bytes) { return bytes.isNull() ? QByteArray() : encrypt(QVariant(bytes)); };
    SealedParts parts;
    parts.attributes = encrypt(QVariant(metadata.attributes()));
    parts.finderInfo = encryptBytes(metadata.finderInfo());
    parts.resourceFork = encryptBytes(metadata.resourceFork());
    parts.extendedSecurityOptions = encryptBytes(metadata.extendedSecurityOptions());
    if (!sealed)
        return std::nullopt;
    return parts;
}

std::shared_ptr<NVFileRecord> NVFileRecord::insertFileRecordWithSealedParts(
    const QString &hiddenSubPath, const SealedParts &parts, platform::ObjectContext &context)
{
    return insertNewFileRecordWithHiddenSubPath(
        hiddenSubPath, parts.attributes, parts.finderInfo, parts.resourceFork, parts.extendedSecurityOptions, context);
}

std::shared_ptr<NVFileRecord> NVFileRecord::insertFileRecordWithSubPath(const QString &hiddenSubPath,
    const NVFileMetaData &metadata, const NVValueCryptor *cryptor, platform::ObjectContext &context)
{
    const auto parts = sealParts(metadata, cryptor);
    if (!parts)
        return nullptr;
    return insertFileRecordWithSealedParts(hiddenSubPath, *parts, context);
}
