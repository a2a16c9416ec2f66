#pragma once

#include "platform/crypto/RNCryptor.h"

#include <memory>

namespace platform {
class MessageEncryptor;
}

// Encryption into the message format: one-shot, or as a stream (see RNCryptor).
class RNEncryptor final : public RNCryptor
{
    struct Token
    {
    };

public:
    // A streaming encryptor of key messages; both keys must be 32 bytes (else the first call fails).
    [[nodiscard]] static std::shared_ptr<RNEncryptor> create(const RNCryptorSettings &settings,
        const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, Handler handler);

    // A password message of `data`, with new salts and a new IV on every call.
    [[nodiscard]] static std::optional<QByteArray> encryptData(const QByteArray &data,
        const RNCryptorSettings &settings, const QString &password, platform::Error *error = nullptr);

    // A key message of `data`, with a new IV on every call.
    [[nodiscard]] static std::optional<QByteArray> encryptData(const QByteArray &data,
        const RNCryptorSettings &settings, const platform::SecureBytes &encryptionKey,
        const platform::SecureBytes &HMACKey, platform::Error *error = nullptr);

    RNEncryptor(
        Token, const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, Handler handler);
    ~RNEncryptor() override;

protected:
    [[nodiscard]] bool coreUpdate(QByteArrayView input, QByteArray &output, platform::Error *error) override;
    [[nodiscard]] bool coreFinish(QByteArray &output, platform::Error *error) override;

private:
    std::unique_ptr<platform::MessageEncryptor> m_core;
};
