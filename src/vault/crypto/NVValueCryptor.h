#pragma once

#include "platform/crypto/KeyMessageCipher.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// Encrypts and decrypts single stored values as key messages under the vault key. A value becomes bytes
// by its kind: a string as UTF-32 (big-endian, no byte-order mark), data unchanged, anything else as a
// ValueArchive that records its kind. Every failure answers no value, never partial data; a decrypted
// value of another kind than asked for is no value either.
//
// After construction a cryptor is read-only and serves any number of threads at once; its cipher keeps
// keyed contexts for reuse (see KeyMessageCipher). The setters exist for completeness and must not race
// with other calls.
class NVValueCryptor
{
public:
    NVValueCryptor(const platform::SecureBytes &key, const platform::SecureBytes &hmacKey);

    static std::shared_ptr<NVValueCryptor> cryptorWithKey(
        const platform::SecureBytes &key, const platform::SecureBytes &hmacKey);

    [[nodiscard]] std::optional<QByteArray> encryptData(const QByteArray &data) const;
    [[nodiscard]] std::optional<QByteArray> decryptData(const QByteArray &message) const;

    // An invalid value answers none; a string goes to encryptString(), data is encrypted unchanged and
    // anything else archived (none when the archive has no kind for it).
    [[nodiscard]] std::optional<QByteArray> encryptObject(const QVariant &value) const;
    [[nodiscard]] std::optional<QByteArray> encryptString(const QString &string) const;

    [[nodiscard]] std::optional<QString> decryptStringFromData(const QByteArray &message) const;
    [[nodiscard]] std::optional<QDateTime> decryptDateFromData(const QByteArray &message) const;
    // A Boolean, qlonglong, qulonglong or double.
    [[nodiscard]] std::optional<QVariant> decryptNumberFromData(const QByteArray &message) const;
    [[nodiscard]] std::optional<QVariantMap> decryptDictionaryFromData(const QByteArray &message) const;
    // The dictionary of a decrypted archive (decryptData() of a dictionary's message); none for anything else.
    [[nodiscard]] static std::optional<QVariantMap> dictionaryFromArchive(const QByteArray &archive);

    const platform::SecureBytes &key() const { return m_key; }
    void setKey(const platform::SecureBytes &key);
    const platform::SecureBytes &hmacKey() const { return m_hmacKey; }
    void setHmacKey(const platform::SecureBytes &hmacKey);

    // The UTF-32 form of strings used here. Lone surrogates travel as their own code values, so every
    // string comes back exactly; bytes that are not whole units of at most U+10FFFF decode to none.
    static QByteArray utf32Bytes(const QString &string);
    static std::optional<QString> stringFromUtf32Bytes(const QByteArray &bytes);

private:
    std::optional<QVariant> decryptArchive(const QByteArray &message) const;

    platform::SecureBytes m_key;
    platform::SecureBytes m_hmacKey;
    std::unique_ptr<platform::crypto::KeyMessageCipher> m_cipher;
};
