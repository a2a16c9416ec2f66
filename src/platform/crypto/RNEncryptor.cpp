/*
 * Encrypts data in one call or as a stream, in both cases through a MessageEncryptor. The static
 * encryptData() functions run a local one from update() to finish(); a streaming object keeps its
 * own in m_core, which the base class drives on its queue.
 */
#include "RNEncryptor.h"

#include "platform/crypto/MessageEncryptor.h"

namespace {

[[nodiscard]] std::optional<QByteArray> encryptWhole(
    platform::MessageEncryptor &core, const QByteArray &data, platform::Error *error)
{
    QByteArray message;
    // Room for the largest message, so the buffer need not grow: a password message adds at most 2
    // + 16 + 16 + 16 + 32 = 82 bytes to the data. A key message has no salts and needs 16 fewer.
    message.reserve(
        data.size() + 2 + 2 * kRNCryptorSaltSize + kRNCryptorIVSize + kRNCryptorBlockSize + kRNCryptorHMACSize);
    if (!core.update(data, message, error) || !core.finish(message, error))
        return std::nullopt;
    return message;
}

} // namespace

RNEncryptor::RNEncryptor(
    Token, const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, Handler handler)
    : RNCryptor(QStringLiteral("RNEncryptor"), std::move(handler))
    , m_core(std::make_unique<platform::MessageEncryptor>(encryptionKey, HMACKey))
{ }

RNEncryptor::~RNEncryptor() = default;

std::shared_ptr<RNEncryptor> RNEncryptor::create(const RNCryptorSettings &, const platform::SecureBytes &encryptionKey,
    const platform::SecureBytes &HMACKey, Handler handler)
{
    return std::make_shared<RNEncryptor>(Token {}, encryptionKey, HMACKey, std::move(handler));
}

std::optional<QByteArray> RNEncryptor::encryptData(
    const QByteArray &data, const RNCryptorSettings &settings, const QString &password, platform::Error *error)
{
    platform::MessageEncryptor core(password, settings);
    return encryptWhole(core, data, error);
}

std::optional<QByteArray> RNEncryptor::encryptData(const QByteArray &data, const RNCryptorSettings &,
    const platform::SecureBytes &encryptionKey, const platform::SecureBytes &HMACKey, platform::Error *error)
{
    platform::MessageEncryptor core(encryptionKey, HMACKey);
    return encryptWhole(core, data, error);
}

bool RNEncryptor::coreUpdate(QByteArrayView input, QByteArray &output, platform::Error *error)
{
    // Covers the 18-byte header of a key message, the only kind streamed here, and the spare block
    // that update() asks for while it encrypts.
    output.reserve(input.size() + 2 + kRNCryptorIVSize + kRNCryptorBlockSize);
    return m_core->update(input, output, error);
}

bool RNEncryptor::coreFinish(QByteArray &output, platform::Error *error)
{
    return m_core->finish(output, error);
}
