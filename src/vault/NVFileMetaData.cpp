/*
 * Takes snapshots of an entry's metadata from disk, writes them back, and converts them to and
 * from a CBOR archive. The path constructors fill the parts that encodeWithCoder() stores and
 * createWithCoder() reads back. A restore goes either by path through applyToFileAtPath() or, for
 * a newly made file, through its descriptor with applyToNewFile(); appliesToNewFile() decides
 * whether the second route is open. The tag functions work on a plain attribute dictionary and
 * return a changed copy, so they need no snapshot.
 */
#include "NVFileMetaData.h"

#include "vault/crypto/NVValueCryptor.h"

#include "FileAttributes.h"
#include "foundation/NVExtendedSecurity.h"
#include "foundation/NVFileManager.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/FileSystemRepresentation.h"
#include "vault/archive/PropertyList.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QSet>

#include <optional>

namespace {

// The archive: a CBOR map holding the format version, then the four parts under their keys in this order.
// An absent part is left out. The version changes whenever the layout does.
constexpr char kArchiveVersionKey[] = "version";
constexpr qint64 kArchiveVersion = 1;
constexpr char kAttributesKey[] = "attributes";
constexpr char kResourceForkKey[] = "resourceFork";
constexpr char kFinderInfoKey[] = "finderInfo";
constexpr char kExtendedSecurityOptionsKey[] = "extendedSecurityOptions";

// The attribute holding an archived snapshot in `createWithFilePath`.
constexpr char kCryptedAttributesKey[] = "SUGS";

// A missing entry or one of another type gives an empty map, so callers can look up keys in the
// result without checking first.
QVariantMap extendedAttributesOf(const QVariantMap &attributes)
{
    const QVariant extended = attributes.value(FileAttributes::NSFileExtendedAttributes);
    if (extended.typeId() == QMetaType::QVariantMap || extended.typeId() == QMetaType::QVariantHash)
        return extended.toMap();
    return {};
}

// The parsed tag list of a dictionary, as the property-list root and its format.
std::optional<PropertyList::Parsed> parsedTagList(const QVariantMap &attributes)
{
    const QVariant data = extendedAttributesOf(attributes).value(kNVUserTagsAttributeKey);
    if (data.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    auto parsed = PropertyList::read(data.toByteArray());
    // A root that is not an array counts as a parse failure. tagNames() then reports none, and
    // removeTag() starts a new list in place of the old data.
    if (!parsed || parsed->value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return parsed;
}

// Keeps the order and drops members that are not strings: ("Work", 5, "Home") becomes ("Work",
// "Home"). removeTag() rewrites the list from this result, so an edit also drops such members from
// the stored list.
QStringList stringsOf(const QVariantList &list)
{
    QStringList strings;
    for (const QVariant &member : list) {
        if (member.typeId() == QMetaType::QString)
            strings.append(member.toString());
    }
    return strings;
}

// The bytes under `key`: none when the key is missing, the archive invalid when it holds something else.
bool readBytes(const QCborMap &map, const char *key, QByteArray *out)
{
    const QCborValue value = map.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    if (!value.isByteArray())
        return false;
    *out = value.toByteArray();
    // Null means an absent part, so a byte string that is present but empty must come out
    // non-null. Otherwise the next encodeWithCoder() would leave it out, and the null test on the
    // security block would skip it.
    if (out->isNull())
        *out = QByteArray("");
    return true;
}

} // namespace

NVFileMetaData::NVFileMetaData(const QString &path)
    : NVFileMetaData(path, -1)
{ }

NVFileMetaData::NVFileMetaData(const QString &path, int fd)
{
    // Most files have none of the attributes read below: what the listing does not name is not read. A listing
    // that fails reads them all.
    std::optional<QList<QByteArray>> names;
    m_attributes = FileAttributes::attributesOfOpenItem(fd, path, nullptr, &names);
    const auto mayHave = [&names](const QByteArray &name) { return !names || names->contains(name); };
    if (mayHave(NVFileManager::extendedAttributeName(kNVFinderInfoAttributeKey)))
        m_finderInfo = NVFileManager::externalAttributeValueforItemAtPath(path, kNVFinderInfoAttributeKey);
    if (mayHave(NVFileManager::extendedAttributeName(kNVResourceForkAttributeKey)))
        m_resourceFork = NVFileManager::externalAttributeValueforItemAtPath(path, kNVResourceForkAttributeKey);
    // An access-control list beyond the mode bits is stored as these attributes. Only a block that restores
    // something is kept: a record holding a block of zeros would store four kilobytes that applying it ignores.
    if (mayHave(QByteArrayLiteral("system.posix_acl_access"))
        || mayHave(QByteArrayLiteral("system.posix_acl_default"))) {
        const QByteArray security = NVFileManager::getExtendedSecurityOptionsForPath(path);
        if (NVFileManager::extendedSecurityBlockHoldsACL(security))
            m_extendedSecurityOptions = security;
    }
}

NVFileMetaData::NVFileMetaData(const QVariantMap &attributes, const QByteArray &finderInfo,
    const QByteArray &resourceFork, const QByteArray &extendedSecurityOptions)
    : m_attributes(attributes)
    , m_finderInfo(finderInfo)
    , m_resourceFork(resourceFork)
    , m_extendedSecurityOptions(extendedSecurityOptions)
{ }

std::optional<NVFileMetaData> NVFileMetaData::createWithFilePath(
    const QString &path, const NVValueCryptor &valueCryptor)
{
    return createWithFilePath(path, [&](const QByteArray &message) { return valueCryptor.decryptData(message); });
}

std::optional<NVFileMetaData> NVFileMetaData::createWithFilePath(const QString &path, const Decryptor &decrypt)
{
    platform::Error error;
    const QVariantMap attributes = FileAttributes::attributesOfItemAtPath(path, &error);
    // An empty dictionary is the sign of failure here; `error` is only used for the log line.
    if (attributes.isEmpty()) {
        DDLogError("Getting attributes failed %@", error);
        return std::nullopt;
    }
    const QVariantMap extended = extendedAttributesOf(attributes);
    if (extended.isEmpty()) {
        DDLogError("Getting extended attributes failed.");
        return std::nullopt;
    }
    const QVariant crypted = extended.value(kCryptedAttributesKey);
    if (crypted.typeId() != QMetaType::QByteArray) {
        DDLogError("Getting crypted attributes failed.");
        return std::nullopt;
    }
    // A missing decryptor ends like a failed decryption, in an empty snapshot. Bytes that decrypt
    // but are no archive give none instead, so callers can tell the two apart.
    const std::optional<QByteArray> plain = decrypt ? decrypt(crypted.toByteArray()) : std::nullopt;
    if (!plain || plain->isEmpty())
        return NVFileMetaData();
    const auto archived = createWithCoder(*plain);
    if (!archived)
        return std::nullopt;
    return NVFileMetaData(
        archived->attributes(), archived->finderInfo(), archived->resourceFork(), archived->extendedSecurityOptions());
}

QByteArray NVFileMetaData::encodeWithCoder() const
{
    QCborMap map;
    map.insert(QLatin1String(kArchiveVersionKey), kArchiveVersion);
    map.insert(QLatin1String(kAttributesKey), QCborValue::fromVariant(m_attributes));
    // Tests for null, not for empty: a part of zero bytes is still written, and readBytes() brings
    // it back as present.
    const auto insertBytes = [&map](const char *key, const QByteArray &bytes) {
        if (!bytes.isNull())
            map.insert(QLatin1String(key), QCborValue(bytes));
    };
    insertBytes(kResourceForkKey, m_resourceFork);
    insertBytes(kFinderInfoKey, m_finderInfo);
    insertBytes(kExtendedSecurityOptionsKey, m_extendedSecurityOptions);
    return map.toCborValue().toCbor();
}

std::optional<NVFileMetaData> NVFileMetaData::createWithCoder(const QByteArray &archive)
{
    QCborStreamReader reader(archive);
    const QCborValue root = QCborValue::fromCbor(reader);
    // The root must parse without error, be a map and use up the whole input. For a 40-byte map
    // followed by one stray byte the offset is 40 and the size 41, so the archive is refused.
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != archive.size() || !root.isMap())
        return std::nullopt;
    const QCborMap map = root.toMap();
    // A missing version yields an undefined value, which differs from the expected integer, so an
    // archive without one is refused too.
    if (map.value(QLatin1String(kArchiveVersionKey)) != QCborValue(kArchiveVersion))
        return std::nullopt;

    NVFileMetaData metaData;
    const QCborValue attributes = map.value(QLatin1String(kAttributesKey));
    // An absent dictionary leaves the default empty one; a value of any other type makes the whole
    // archive invalid.
    if (attributes.isMap())
        metaData.m_attributes = attributes.toMap().toVariantMap();
    else if (!attributes.isUndefined())
        return std::nullopt;
    if (!readBytes(map, kFinderInfoKey, &metaData.m_finderInfo)
        || !readBytes(map, kResourceForkKey, &metaData.m_resourceFork)
        || !readBytes(map, kExtendedSecurityOptionsKey, &metaData.m_extendedSecurityOptions))
        return std::nullopt;
    return metaData;
}

void NVFileMetaData::applyToFileAtPath(const QString &path) const
{
    // Handed to setAttributesOfItemAtPath() as a callback, so that these writes happen before the
    // steps that must come last, such as an immutable flag that would block them.
    const auto applyParts = [this, &path] {
        if (!m_finderInfo.isEmpty())
            NVFileManager::setExternalAttributeValueforItemAtPath(path, kNVFinderInfoAttributeKey, m_finderInfo);
        if (!m_resourceFork.isEmpty())
            NVFileManager::setExternalAttributeValueforItemAtPath(path, kNVResourceForkAttributeKey, m_resourceFork);
        // Unlike the two parts above, this one is tested for null only, so a block that is empty
        // but not null still reaches the setter.
        if (!m_extendedSecurityOptions.isNull())
            NVFileManager::setExtendedSecurityOptions(m_extendedSecurityOptions, path);
    };
    // Without a dictionary there is nothing to order the parts against, so they are written
    // directly.
    if (m_attributes.isEmpty())
        applyParts();
    else
        FileAttributes::setAttributesOfItemAtPath(m_attributes, path, applyParts);
}

// The common condition of applyToNewFile() and newFileMode(). Both must use it, so that a file is
// made with its final mode only when the rest can be set through the descriptor.
bool NVFileMetaData::appliesToNewFile() const
{
    if (!m_finderInfo.isEmpty() || !m_resourceFork.isEmpty() || !m_extendedSecurityOptions.isNull())
        return false;
    // A flag recorded as false counts as not set and does not rule out the descriptor route.
    const auto set = [this](const char *key) {
        const QVariant value = m_attributes.value(QLatin1String(key));
        return value.isValid() && value.toBool();
    };
    if (set(FileAttributes::NSFileImmutable) || set(FileAttributes::NSFileAppendOnly))
        return false;
    // The presence of the key is enough to refuse, even if the map under it is empty.
    return !m_attributes.contains(QLatin1String(FileAttributes::NSFileExtendedAttributes));
}

bool NVFileMetaData::applyToNewFile(int fd, const struct stat *status) const
{
    if (fd < 0 || !appliesToNewFile())
        return false;
    FileAttributes::setAttributesOfNewFile(m_attributes, fd, status);
    return true;
}

std::optional<mode_t> NVFileMetaData::newFileMode() const
{
    if (!appliesToNewFile())
        return std::nullopt;
    // Drops the set-user-ID, set-group-ID and sticky bits: recorded permissions of 04755 give
    // 0755.
    if (const auto permissions = FileAttributes::permissions(m_attributes))
        return *permissions & 0777;
    return std::nullopt;
}

void NVFileMetaData::applyToFileAtPath(const QString &, const NVValueCryptor &) const { }

void NVFileMetaData::updateAttributes(const QVariantMap &attributes)
{
    if (!attributes.isEmpty())
        m_attributes = attributes;
}

std::optional<QStringList> NVFileMetaData::tagNames() const
{
    return tagNamesFromAttributes(m_attributes);
}

std::optional<QStringList> NVFileMetaData::tagNamesFromAttributes(const QVariantMap &attributes)
{
    const auto parsed = parsedTagList(attributes);
    if (!parsed)
        return std::nullopt;
    return stringsOf(parsed->value.toList());
}

QVariantMap NVFileMetaData::removeTag(
    const QString &tagToRemove, const QString &tagToAdd, const QVariantMap &attributes)
{
    QVariantMap result = attributes;
    QVariantMap extended = extendedAttributesOf(attributes);

    QStringList tags;
    // Stays binary unless an existing list parses and supplies its own format.
    PropertyList::Format format = PropertyList::Format::Binary;
    if (const auto parsed = parsedTagList(attributes)) {
        format = parsed->format;
        // Keeps the first of equal tags: (A, B, A) becomes (A, B). The set answers the membership
        // test without searching the list for each tag.
        QSet<QString> seen;
        for (const QString &tag : stringsOf(parsed->value.toList())) {
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags.append(tag);
            }
        }
    }
    // A null string means no tag to remove, while an empty string that is not null is treated as a
    // real tag. Removal comes before adding, so naming the same tag for both moves it to the end:
    // (A, B) with A removed and added gives (B, A).
    if (!tagToRemove.isNull())
        tags.removeAll(tagToRemove);
    if (!tagToAdd.isNull() && !tags.contains(tagToAdd))
        tags.append(tagToAdd);

    QByteArray data = PropertyList::writeStringArray(tags, format);
    // Empty output means the list could not be written in its old format. An empty list still has
    // bytes of its own as a property list, so it is not mistaken for this case.
    if (data.isEmpty())
        data = PropertyList::writeStringArray(tags, PropertyList::Format::Binary);
    extended.insert(kNVUserTagsAttributeKey, data);
    // Both maps are copies, so the changed inner map has to be put back into the outer one; the
    // caller's dictionary stays as it was.
    result.insert(FileAttributes::NSFileExtendedAttributes, extended);
    return result;
}

QVariantMap NVFileMetaData::addTag(const QString &tag, const QVariantMap &toAttributes)
{
    // The null first argument selects adding only; a tag that is already listed keeps its place.
    return removeTag(QString(), tag, toAttributes);
}

QVariantMap NVFileMetaData::removeTag(const QString &tag, const QVariantMap &fromAttributes)
{
    return removeTag(tag, QString(), fromAttributes);
}
