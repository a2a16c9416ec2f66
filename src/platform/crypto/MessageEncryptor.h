#pragma once

#include "platform/core/Error.h"
#include "platform/crypto/CipherPrimitives.h"
#include "platform/crypto/RNCryptorSettings.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// The values of a message that are normally drawn at random. Fixed values serve only to reproduce known
// messages; an empty field is drawn at random.
struct MessageNonces
{
    QByteArray encryptionSalt;
    QByteArray HMACSalt;
    QByteArray iv;
};

// The synchronous core of encryption into the message format: feed plaintext with update(), end with
// finish(). Output is appended to the caller's buffer; the header comes with the first output. A
// problem found at construction (bad key, no randomness) is reported by the first call. Not thread-safe;
// one instance per message.
class MessageEncryptor
{
public:
    // A key message; both keys must be 32 bytes.
    MessageEncryptor(const SecureBytes &encryptionKey, const SecureBytes &HMACKey, const MessageNonces &nonces = {});

    // A password message; both keys are derived from the UTF-8 of `password` by `settings`, which must be
    // kRNCryptorAES256Settings.
    MessageEncryptor(const QString &password, const RNCryptorSettings &settings, const MessageNonces &nonces = {});

    Q_DISABLE_COPY_MOVE(MessageEncryptor)

    [[nodiscard]] bool update(QByteArrayView plaintext, QByteArray &output, Error *error = nullptr);

    // Writes the last block and the HMAC. Nothing may follow.
    [[nodiscard]] bool finish(QByteArray &output, Error *error = nullptr);

private:
    void start(const SecureBytes &encryptionKey, const SecureBytes &HMACKey, QByteArrayView iv);
    [[nodiscard]] bool fail(const Error &failure, Error *error);
    [[nodiscard]] bool checkUsable(Error *error);
    void writeHeader(QByteArray &output);

    QByteArray m_header;
    bool m_headerWritten = false;
    bool m_finished = false;
    Error m_error;
    crypto::CipherContext m_cipher;
    crypto::HmacSha256 m_mac;
};

} // namespace platform
