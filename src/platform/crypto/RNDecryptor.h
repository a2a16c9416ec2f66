#pragma once

#include "platform/crypto/RNCryptor.h"

#include <memory>

namespace platform {
class MessageDecryptor;
}

// Decryption from the message format: one-shot, or as a stream (see RNCryptor). The header selects the
// settings. Streamed plaintext is authenticated only when the stream finishes: a caller must discard
// what it received when the handler reports an error.
class RNDecryptor final : public RNCryptor
{
    struct Token
    {
    };

public:
    // A streaming decryptor of key messages; both keys must be 32 bytes (else the first call fails).
    [[nodiscard]] static std::shared_ptr<RNDecryptor> create(
        const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, Handler handler);

    // The plaintext of a password message; none on a wrong password, damage or another format.
    [[nodiscard]] static std::optional<QByteArray> decryptData(
        const QByteArray &data, const QString &password, platform::Error *error = nullptr);

    // The plaintext of a key message; none, with `error` set, on any failure.
    [[nodiscard]] static std::optional<QByteArray> decryptData(const QByteArray &data,
        const RNCryptorSettings &settings, const platform::SecureBytes &encryptionKey,
        const platform::SecureBytes &HMACKey, platform::Error *error = nullptr);

    RNDecryptor(
        Token, const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, Handler handler);
    ~RNDecryptor() override;

protected:
    [[nodiscard]] bool coreUpdate(QByteArrayView input, QByteArray &output, platform::Error *error) override;
    [[nodiscard]] bool coreFinish(QByteArray &output, platform::Error *error) override;

private:
    std::unique_ptr<platform::MessageDecryptor> m_core;
};
