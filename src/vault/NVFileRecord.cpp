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
    const auto encrypt = [cryptor](const QVariant &value) -> QByteArray {
        if (!cryptor)
            return QByteArray();
        return cryptor->encryptObject(value).value_or(QByteArray());
    };
    const auto encryptBytes
        = [&encrypt](const QByteArray &bytes) { return bytes.isNull() ? QByteArray() : encrypt(QVariant(bytes)); };
    return insertNewFileRecordWithHiddenSubPath(hiddenSubPath, encrypt(QVariant(metadata.attributes())),
        encryptBytes(metadata.finderInfo()), encryptBytes(metadata.resourceFork()),
        encryptBytes(metadata.extendedSecurityOptions()), context);
}
