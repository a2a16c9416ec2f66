/*
 * Turns a value into bytes, hands them to one cipher built from the two keys, and reverses both
 * steps on the way back. Encryption ends in encryptData() whatever the value was, and decryption
 * starts in decryptData(), after which the bytes are decoded as the called method expects. Strings
 * and raw data carry no mark of their kind, so the caller must pick the matching decrypt method;
 * dates, numbers and dictionaries pass through ValueArchive and have their kind checked.
 */
#include "NVValueCryptor.h"

#include "vault/archive/ValueArchive.h"

#include <QtEndian>

NVValueCryptor::NVValueCryptor(const platform::SecureBytes &key, const platform::SecureBytes &hmacKey)
    : m_key(key)
    , m_hmacKey(hmacKey)
    , m_cipher(std::make_unique<platform::crypto::KeyMessageCipher>(key, hmacKey))
{ }

void NVValueCryptor::setKey(const platform::SecureBytes &key)
{
    m_key = key;
    // The cipher is built from both keys, so a new key takes effect only with a new cipher.
    // Replacing both keys takes two calls, and between them the new key is paired with the old
    // HMAC key.
    m_cipher = std::make_unique<platform::crypto::KeyMessageCipher>(m_key, m_hmacKey);
}

void NVValueCryptor::setHmacKey(const platform::SecureBytes &hmacKey)
{
    m_hmacKey = hmacKey;
    m_cipher = std::make_unique<platform::crypto::KeyMessageCipher>(m_key, m_hmacKey);
}

std::shared_ptr<NVValueCryptor> NVValueCryptor::cryptorWithKey(
    const platform::SecureBytes &key, const platform::SecureBytes &hmacKey)
{
    return std::make_shared<NVValueCryptor>(key, hmacKey);
}

std::optional<QByteArray> NVValueCryptor::encryptData(const QByteArray &data) const
{
    return m_cipher->encrypt(data);
}

std::optional<QByteArray> NVValueCryptor::decryptData(const QByteArray &message) const
{
    return m_cipher->decrypt(message);
}

std::optional<QByteArray> NVValueCryptor::encryptObject(const QVariant &value) const
{
    if (!value.isValid())
        return std::nullopt;
    // An empty string is still a valid variant: it encrypts zero bytes, which decode to an empty
    // string again.
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return encryptString(value.toString());
    case QMetaType::QByteArray:
        return encryptData(value.toByteArray());
    default:
        break;
    }
    const auto archive = ValueArchive::archive(value);
    if (!archive)
        return std::nullopt;
    return encryptData(*archive);
}

std::optional<QByteArray> NVValueCryptor::encryptString(const QString &string) const
{
    return encryptData(utf32Bytes(string));
}

std::optional<QString> NVValueCryptor::decryptStringFromData(const QByteArray &message) const
{
    const auto bytes = decryptData(message);
    if (!bytes)
        return std::nullopt;
    return stringFromUtf32Bytes(*bytes);
}

std::optional<QVariant> NVValueCryptor::decryptArchive(const QByteArray &message) const
{
    const auto bytes = decryptData(message);
    if (!bytes)
        return std::nullopt;
    return ValueArchive::unarchive(*bytes);
}

std::optional<QDateTime> NVValueCryptor::decryptDateFromData(const QByteArray &message) const
{
    const auto value = decryptArchive(message);
    // The kind is checked before converting because QVariant would also turn an ISO date string
    // into a QDateTime.
    if (!value || ValueArchive::kindOf(*value) != ValueArchive::Kind::Date)
        return std::nullopt;
    return value->toDateTime();
}

std::optional<QVariant> NVValueCryptor::decryptNumberFromData(const QByteArray &message) const
{
    const auto value = decryptArchive(message);
    if (!value || ValueArchive::kindOf(*value) != ValueArchive::Kind::Number)
        return std::nullopt;
    return value;
}

std::optional<QVariantMap> NVValueCryptor::decryptDictionaryFromData(const QByteArray &message) const
{
    const auto bytes = decryptData(message);
    if (!bytes)
        return std::nullopt;
    return dictionaryFromArchive(*bytes);
}

std::optional<QVariantMap> NVValueCryptor::dictionaryFromArchive(const QByteArray &archive)
{
    const auto value = ValueArchive::unarchive(archive);
    // toMap() answers an empty map for a value it cannot convert, which would look like a
    // genuinely empty dictionary without this check.
    if (!value || ValueArchive::kindOf(*value) != ValueArchive::Kind::Dictionary)
        return std::nullopt;
    return value->toMap();
}

QByteArray NVValueCryptor::utf32Bytes(const QString &string)
{
    QByteArray bytes;
    // An upper bound, since a surrogate pair takes two UTF-16 units but gives only four bytes.
    bytes.reserve(string.size() * 4);
    const qsizetype n = string.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t unit = string.at(i).unicode();
        // Joins a pair into one code point: D83D DE00 becomes 00 01 F6 00. The bound on i + 1
        // keeps a high surrogate at the end from reading past the string.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && string.at(i + 1).isLowSurrogate()) {
            unit = QChar::surrogateToUcs4(string.at(i), string.at(i + 1));
            ++i;
        }
        char b[4];
        qToBigEndian(quint32(unit), b);
        bytes.append(b, 4);
    }
    return bytes;
}

std::optional<QString> NVValueCryptor::stringFromUtf32Bytes(const QByteArray &bytes)
{
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    // Counted first, so the string is made at its exact size (loaded values are kept) and written in place.
    const qsizetype count = bytes.size() / 4;
    // One UTF-16 unit per code point, plus one for each above U+FFFF: 00 00 00 41 00 01 F6 00 has
    // count 2 and needs 3 units.
    qsizetype units = count;
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 unit = qFromBigEndian<quint32>(bytes.constData() + 4 * i);
        if (unit > 0x10FFFF)
            return std::nullopt;
        units += QChar::requiresSurrogates(unit) ? 1 : 0;
    }
    // The contents start undefined, so the second loop must write exactly this many units; both
    // loops have to split by the same test.
    QString string(units, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(string.data());
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 unit = qFromBigEndian<quint32>(bytes.constData() + 4 * i);
        if (QChar::requiresSurrogates(unit)) {
            *out++ = QChar::highSurrogate(unit);
            *out++ = QChar::lowSurrogate(unit);
        } else {
            *out++ = char16_t(unit);
        }
    }
    return string;
}
