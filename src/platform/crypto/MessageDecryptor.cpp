/*
 * Decrypts one message that arrives in pieces of any size, under two given keys or a password.
 * update() first gathers the header, whose completion sets up the cipher and the HMAC, then feeds
 * both with ciphertext while holding back the last 32 bytes seen, since these may be the message's
 * HMAC. finish() compares that tail with the computed HMAC and then releases the last block.
 * Plaintext from update() is thus not yet authenticated, and callers must not rely on it until
 * finish() returns true. The first failure is final: later calls report the same error.
 */
#include "MessageDecryptor.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// EVP_DecryptUpdate() takes an int length; slices of 1 GiB stay well inside it, even with a block
// added.
constexpr qsizetype kSliceSize = qsizetype(1) << 30;
constexpr qsizetype kKeyHeaderSize = 2 + kRNCryptorIVSize;
constexpr qsizetype kPasswordHeaderSize = 2 + 2 * kRNCryptorSaltSize + kRNCryptorIVSize;

Error unknownHeader()
{
    return crypto::cryptorError(kRNCryptorUnknownHeader, QStringLiteral("Unknown header"));
}

Error hmacMismatch()
{
    return crypto::cryptorError(kRNCryptorHMACMismatch, QStringLiteral("HMAC Mismatch"));
}

Error engineFailure(const QString &what)
{
    return crypto::cryptorError(kRNCryptorEngineFailure, what);
}

} // namespace

MessageDecryptor::MessageDecryptor(const SecureBytes &encryptionKey, const SecureBytes &HMACKey)
    : m_usesPassword(false)
    , m_encryptionKey(encryptionKey)
    , m_HMACKey(HMACKey)
{
    // A constructor has no way to return the error, so it is kept and the first update() or
    // finish() reports it through checkUsable().
    if (encryptionKey.size() != kRNCryptorKeySize || HMACKey.size() != kRNCryptorKeySize)
        m_error = crypto::cryptorError(kRNCryptorInvalidKey, QStringLiteral("Keys must be 32 bytes long"));
}

MessageDecryptor::MessageDecryptor(const QString &password)
    : m_usesPassword(true)
    , m_password(crypto::passwordBytes(password))
{ }

bool MessageDecryptor::fail(const Error &failure, Error *error)
{
    // Keeping the error is what makes the failure last. The result is false so that callers can
    // return this call directly.
    m_error = failure;
    m_cipher.reset();
    m_mac.reset();
    if (error)
        *error = failure;
    return false;
}

bool MessageDecryptor::checkUsable(Error *error)
{
    if (!m_error.isNull()) {
        if (error)
            *error = m_error;
        return false;
    }
    // Calling again after a successful finish() is itself recorded as a failure through fail().
    if (m_finished)
        return fail(engineFailure(QStringLiteral("The message is complete")), error);
    return true;
}

// Takes the header's bytes off the front of `input`, over as many calls as needed, and leaves the
// rest there for update().
bool MessageDecryptor::readHeader(QByteArrayView &input, Error *error)
{
    while (!m_headerComplete && !input.isEmpty()) {
        // The size is unknown until the first two bytes are checked. With keys, where the header
        // has 18 bytes, pieces of 1, 10 and 20 bytes give 1, then 1 and 9, then 7, leaving 13 for
        // the body.
        const qsizetype wanted = (m_headerSize ? m_headerSize : 2) - m_header.size();
        const qsizetype taken = std::min(wanted, input.size());
        m_header.append(input.first(taken));
        input = input.sliced(taken);
        if (m_header.size() == 2 && !m_headerSize) {
            const auto version = static_cast<unsigned char>(m_header.at(0));
            const auto options = static_cast<unsigned char>(m_header.at(1));
            // The options byte must match how the object was made: a password message is refused
            // when keys were given, and the reverse.
            const unsigned char expected = m_usesPassword ? kRNCryptorOptionUsesPassword : 0;
            if (version != kRNCryptorFormatVersion || options != expected)
                return fail(unknownHeader(), error);
            m_headerSize = m_usesPassword ? kPasswordHeaderSize : kKeyHeaderSize;
        } else if (m_headerSize && m_header.size() == m_headerSize) {
            if (!startCipher(error))
                return false;
            m_headerComplete = true;
        }
    }
    return true;
}

bool MessageDecryptor::startCipher(Error *error)
{
    const QByteArrayView header(m_header);
    if (m_usesPassword) {
        const auto &kdf = kRNCryptorAES256Settings.keySettings;
        const auto &hmacKdf = kRNCryptorAES256Settings.HMACKeySettings;
        // The first salt belongs to the encryption key, the second to the HMAC key. The IV comes
        // last in the header.
        m_encryptionKey = crypto::pbkdf2Sha1(m_password, header.sliced(2, kRNCryptorSaltSize), kdf.rounds, kdf.keySize);
        m_HMACKey = crypto::pbkdf2Sha1(
            m_password, header.sliced(2 + kRNCryptorSaltSize, kRNCryptorSaltSize), hmacKdf.rounds, hmacKdf.keySize);
        m_password.clear();
        if (m_encryptionKey.isEmpty() || m_HMACKey.isEmpty())
            return fail(engineFailure(QStringLiteral("Could not derive the keys")), error);
    }
    m_cipher = crypto::newAesContext(false, m_encryptionKey, header.last(kRNCryptorIVSize));
    m_mac = crypto::HmacSha256(m_HMACKey);
    // The cipher and the HMAC state are keyed by now, so the keys themselves are no longer needed.
    m_encryptionKey.clear();
    m_HMACKey.clear();
    // The HMAC covers the header as well, so it goes in before any ciphertext; a changed salt or
    // IV then fails in finish().
    if (!m_cipher || !m_mac.update(reinterpret_cast<const unsigned char *>(header.data()), std::size_t(header.size())))
        return fail(engineFailure(QStringLiteral("Could not set up the cipher")), error);
    return true;
}

bool MessageDecryptor::consume(const unsigned char *data, qsizetype size, QByteArray &output, Error *error)
{
    while (size > 0) {
        const qsizetype slice = std::min(size, kSliceSize);
        const qsizetype start = output.size();
        // Decryption may write up to one block more than it was given, from bytes kept by an
        // earlier call. It may also write less: 32 bytes given first yield 16, as the last block
        // is held for the padding check.
        output.resize(start + slice + kRNCryptorBlockSize);
        int written = 0;
        if (!m_mac.update(data, std::size_t(slice))
            || EVP_DecryptUpdate(
                   m_cipher.get(), reinterpret_cast<unsigned char *>(output.data()) + start, &written, data, int(slice))
                != 1) {
            // Removes the room made for this slice; output of earlier slices stays.
            output.resize(start);
            return fail(engineFailure(QStringLiteral("Decryption failed")), error);
        }
        output.resize(start + written);
        data += slice;
        size -= slice;
    }
    return true;
}

bool MessageDecryptor::update(QByteArrayView input, QByteArray &output, Error *error)
{
    if (!checkUsable(error))
        return false;
    if (!readHeader(input, error))
        return false;
    if (input.isEmpty())
        return true;

    // Everything but the last 32 bytes seen so far is ciphertext: first the held-back tail, then the input.
    const qsizetype total = m_tailSize + input.size();
    if (total <= kRNCryptorHMACSize) {
        std::memcpy(m_tail + m_tailSize, input.data(), std::size_t(input.size()));
        m_tailSize = total;
        return true;
    }
    // With 20 bytes held and 20 arriving, the total is 40, so 8 are released, all from the tail.
    // The other 12 move to the front and the 20 new ones complete the 32.
    const qsizetype release = total - kRNCryptorHMACSize;
    output.reserve(output.size() + release + kRNCryptorBlockSize);
    const qsizetype fromTail = std::min(m_tailSize, release);
    if (!consume(m_tail, fromTail, output, error))
        return false;
    const qsizetype fromInput = release - fromTail;
    if (!consume(reinterpret_cast<const unsigned char *>(input.data()), fromInput, output, error))
        return false;

    // The new tail: what the tail kept, then the end of the input.
    const qsizetype keptTail = m_tailSize - fromTail;
    // Source and destination can overlap, as in moving 12 bytes down by 8, hence memmove.
    std::memmove(m_tail, m_tail + fromTail, std::size_t(keptTail));
    std::memcpy(m_tail + keptTail, input.data() + fromInput, std::size_t(input.size() - fromInput));
    m_tailSize = kRNCryptorHMACSize;
    return true;
}

bool MessageDecryptor::finish(QByteArray &output, Error *error)
{
    if (!checkUsable(error))
        return false;
    if (!m_headerComplete)
        return fail(unknownHeader(), error);
    // The body was shorter than an HMAC, so there is nothing to compare.
    if (m_tailSize < kRNCryptorHMACSize)
        return fail(hmacMismatch(), error);

    static_assert(crypto::HmacSha256::kTagSize == kRNCryptorHMACSize);
    unsigned char computed[crypto::HmacSha256::kTagSize];
    if (!m_mac.final(computed))
        return fail(engineFailure(QStringLiteral("Decryption failed")), error);
    // The HMAC decides before the padding is looked at, so a padding error never tells anything.
    if (CRYPTO_memcmp(computed, m_tail, kRNCryptorHMACSize) != 0)
        return fail(hmacMismatch(), error);

    const qsizetype start = output.size();
    output.resize(start + kRNCryptorBlockSize);
    int written = 0;
    // Checks and strips the padding, leaving 0 to 15 bytes of the last block. It also fails when
    // the ciphertext was empty or not a whole number of blocks.
    if (EVP_DecryptFinal_ex(m_cipher.get(), reinterpret_cast<unsigned char *>(output.data()) + start, &written) != 1) {
        output.resize(start);
        return fail(engineFailure(QStringLiteral("Decryption failed")), error);
    }
    output.resize(start + written);
    m_finished = true;
    m_cipher.reset();
    m_mac.reset();
    return true;
}

} // namespace platform
