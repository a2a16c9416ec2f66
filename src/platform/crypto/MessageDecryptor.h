#pragma once

#include "platform/core/Error.h"
#include "platform/crypto/CipherPrimitives.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// The synchronous core of decryption from the message format: feed the message in chunks of any size
// with update(), end with finish(). A header split across chunks is collected first; the last 32 bytes
// seen are held back as the possible HMAC, and the cipher holds back the last block, so the padding is
// judged only in finish(), after the HMAC has been compared in constant time.
//
// Plaintext handed out by update() is not yet authenticated: a caller that streams it must discard it
// when finish() fails. Error codes: kRNCryptorUnknownHeader for input that does not start with a header
// of this decryptor's kind, kRNCryptorHMACMismatch for a damaged or truncated message or a wrong key or
// password. Not thread-safe; one instance per message.
class MessageDecryptor
{
public:
    // Key messages; both keys must be 32 bytes.
    MessageDecryptor(const SecureBytes &encryptionKey, const SecureBytes &HMACKey);

    // Password messages; the keys are derived once the salts of the header have arrived.
    explicit MessageDecryptor(const QString &password);

    Q_DISABLE_COPY_MOVE(MessageDecryptor)

    [[nodiscard]] bool update(QByteArrayView input, QByteArray &output, Error *error = nullptr);
    [[nodiscard]] bool finish(QByteArray &output, Error *error = nullptr);

private:
    [[nodiscard]] bool fail(const Error &failure, Error *error);
    [[nodiscard]] bool checkUsable(Error *error);
    [[nodiscard]] bool readHeader(QByteArrayView &input, Error *error);
    [[nodiscard]] bool startCipher(Error *error);
    [[nodiscard]] bool consume(const unsigned char *data, qsizetype size, QByteArray &output, Error *error);

    bool m_usesPassword;
    SecureBytes m_password;
    SecureBytes m_encryptionKey;
    SecureBytes m_HMACKey;

    QByteArray m_header;
    qsizetype m_headerSize = 0; // known once the first two bytes are in
    bool m_headerComplete = false;
    unsigned char m_tail[kRNCryptorHMACSize] = {};
    qsizetype m_tailSize = 0;
    bool m_finished = false;
    Error m_error;
    crypto::CipherContext m_cipher;
    crypto::HmacSha256 m_mac;
};

} // namespace platform
