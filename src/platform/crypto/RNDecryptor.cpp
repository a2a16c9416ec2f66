/*
 * Decrypts messages in one call or as a stream, in both cases through a MessageDecryptor. The
 * static decryptData() functions make one on the stack and run it to the end, while a streaming
 * object owns one in m_core and is driven by the base class on its queue.
 */
#include "RNDecryptor.h"

#include "platform/crypto/MessageDecryptor.h"

namespace {

[[nodiscard]] std::optional<QByteArray> decryptWhole(
    platform::MessageDecryptor &core, const QByteArray &data, platform::Error *error)
{
    QByteArray plaintext;
    // The plaintext is handed out only after finish() has accepted the HMAC; update() alone does
    // not prove it genuine.
    if (!core.update(data, plaintext, error) || !core.finish(plaintext, error)) {
        // A successful update() may have left plaintext here before finish() failed, so the bytes
        // are overwritten before the buffer is released.
        platform::secureWipe(plaintext.data(), std::size_t(plaintext.size()));
        return std::nullopt;
    }
    return plaintext;
}

} // namespace

RNDecryptor::RNDecryptor(
    Token, const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, Handler handler)
    : RNCryptor(QStringLiteral("RNDecryptor"), std::move(handler))
    , m_core(std::make_unique<platform::MessageDecryptor>(encryptionKey, HMACKey))
{ }

// Defined here because the unique_ptr needs the complete MessageDecryptor type to delete it.
RNDecryptor::~RNDecryptor() = default;

std::shared_ptr<RNDecryptor> RNDecryptor::create(
    const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, Handler handler)
{
    return std::make_shared<RNDecryptor>(Token {}, encryptionKey, HMACKey, std::move(handler));
}

std::optional<QByteArray> RNDecryptor::decryptData(
    const QByteArray &data, const QString &password, platform::Error *error)
{
    platform::MessageDecryptor core(password);
    return decryptWhole(core, data, error);
}

std::optional<QByteArray> RNDecryptor::decryptData(const QByteArray &data, const RNCryptorSettings &,
    const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, platform::Error *error)
{
    platform::MessageDecryptor core(encryptionKey, HMACKey);
    return decryptWhole(core, data, error);
}

bool RNDecryptor::coreUpdate(QByteArrayView input, QByteArray &output, platform::Error *error)
{
    return m_core->update(input, output, error);
}

bool RNDecryptor::coreFinish(QByteArray &output, platform::Error *error)
{
    return m_core->finish(output, error);
}
