/*
 * Builds one message from plaintext: header, ciphertext, then an HMAC over both. The constructors
 * check or derive the keys, fill m_header and call start(), which sets up the cipher and feeds the
 * header to the HMAC; a problem there only lands in m_error. After that, update() and finish() go
 * through checkUsable() and writeHeader() before they encrypt into the caller's buffer and
 * authenticate what was written. The first failure stays in m_error and is returned by every later
 * call.
 */
#include "MessageEncryptor.h"

#include <algorithm>
#include <climits>

namespace platform {

namespace {

// EVP calls take int lengths; large inputs go through in slices.
constexpr qsizetype kSliceSize = qsizetype(1) << 30;

// Sets `ok` to false when a fixed value is not exactly `size` bytes long or the generator fails;
// the returned bytes may be used only when `ok` is true.
QByteArray nonceOrRandom(const QByteArray &fixed, qsizetype size, bool *ok)
{
    if (!fixed.isEmpty()) {
        *ok = fixed.size() == size;
        return fixed;
    }
    QByteArray bytes(size, Qt::Uninitialized);
    *ok = crypto::nonceBytes(bytes.data(), size);
    return bytes;
}

} // namespace

MessageEncryptor::MessageEncryptor(
    const SecureBytes &encryptionKey, const SecureBytes &HMACKey, const MessageNonces &nonces)
{
    if (encryptionKey.size() != kRNCryptorKeySize || HMACKey.size() != kRNCryptorKeySize) {
        m_error = crypto::cryptorError(kRNCryptorInvalidKey, QStringLiteral("Keys must be 32 bytes long"));
        return;
    }
    bool ok = false;
    const QByteArray iv = nonceOrRandom(nonces.iv, kRNCryptorIVSize, &ok);
    if (!ok) {
        m_error = crypto::cryptorError(kRNCryptorEngineFailure, QStringLiteral("Could not make an IV"));
        return;
    }
    // The header of a key message takes 18 bytes: version, options and the 16-byte IV. It must be
    // complete before start(), which authenticates it.
    m_header.append(char(kRNCryptorFormatVersion));
    m_header.append(char(0));
    m_header.append(iv);
    start(encryptionKey, HMACKey, iv);
}

MessageEncryptor::MessageEncryptor(
    const QString &password, const RNCryptorSettings &settings, const MessageNonces &nonces)
{
    // A reader derives the keys of a version-3 message with the format's own settings only.
    if (settings != kRNCryptorAES256Settings) {
        m_error
            = crypto::cryptorError(kRNCryptorInvalidKey, QStringLiteral("The settings do not fit the message format"));
        return;
    }
    // One flag for each value: with a shared one, a later success would hide an earlier failure.
    bool okEnc = false, okHmac = false, okIv = false;
    const QByteArray encryptionSalt = nonceOrRandom(nonces.encryptionSalt, kRNCryptorSaltSize, &okEnc);
    const QByteArray HMACSalt = nonceOrRandom(nonces.HMACSalt, kRNCryptorSaltSize, &okHmac);
    const QByteArray iv = nonceOrRandom(nonces.iv, kRNCryptorIVSize, &okIv);
    if (!okEnc || !okHmac || !okIv) {
        m_error = crypto::cryptorError(kRNCryptorEngineFailure, QStringLiteral("Could not make salts and IV"));
        return;
    }
    const SecureBytes passwordBytes = crypto::passwordBytes(password);
    const SecureBytes encryptionKey
        = crypto::pbkdf2Sha1(passwordBytes, encryptionSalt, settings.keySettings.rounds, settings.keySettings.keySize);
    const SecureBytes HMACKey = crypto::pbkdf2Sha1(
        passwordBytes, HMACSalt, settings.HMACKeySettings.rounds, settings.HMACKeySettings.keySize);
    if (encryptionKey.isEmpty() || HMACKey.isEmpty()) {
        m_error = crypto::cryptorError(kRNCryptorEngineFailure, QStringLiteral("Could not derive the keys"));
        return;
    }
    // The header takes 34 bytes here: 2 + 8 + 8 + 16. Both salts travel in it because a reader
    // needs them to derive the same keys.
    m_header.append(char(kRNCryptorFormatVersion));
    m_header.append(char(kRNCryptorOptionUsesPassword));
    m_header.append(encryptionSalt);
    m_header.append(HMACSalt);
    m_header.append(iv);
    start(encryptionKey, HMACKey, iv);
}

void MessageEncryptor::start(const SecureBytes &encryptionKey, const SecureBytes &HMACKey, QByteArrayView iv)
{
    m_cipher = crypto::newAesContext(true, encryptionKey, iv);
    // The HMAC takes the header first and then the ciphertext in the order it is produced, so a
    // changed option, salt or IV is detected too.
    m_mac = crypto::HmacSha256(HMACKey);
    if (!m_cipher
        || !m_mac.update(reinterpret_cast<const unsigned char *>(m_header.constData()), std::size_t(m_header.size())))
        m_error = crypto::cryptorError(kRNCryptorEngineFailure, QStringLiteral("Could not set up the cipher"));
}

bool MessageEncryptor::fail(const Error &failure, Error *error)
{
    // Storing the failure makes it final: checkUsable() stops later calls before they reach the
    // contexts released here.
    m_error = failure;
    m_cipher.reset();
    m_mac.reset();
    if (error)
        *error = failure;
    return false;
}

bool MessageEncryptor::checkUsable(Error *error)
{
    if (!m_error.isNull()) {
        if (error)
            *error = m_error;
        return false;
    }
    if (m_finished)
        return fail(crypto::cryptorError(kRNCryptorEngineFailure, QStringLiteral("The message is complete")), error);
    return true;
}

void MessageEncryptor::writeHeader(QByteArray &output)
{
    if (m_headerWritten)
        return;
    output.append(m_header);
    m_headerWritten = true;
}

bool MessageEncryptor::update(QByteArrayView plaintext, QByteArray &output, Error *error)
{
    if (!checkUsable(error))
        return false;
    writeHeader(output);
    while (!plaintext.isEmpty()) {
        const qsizetype slice = std::min(plaintext.size(), kSliceSize);
        const qsizetype start = output.size();
        // The cipher can complete a block held over from an earlier call, so it gets one block
        // more than the slice; the surplus is cut off below. A first input of 20 bytes writes 16
        // and leaves 4 in the cipher. Resizing may move the buffer, so `plaintext` must not point
        // into `output`.
        output.resize(start + slice + kRNCryptorBlockSize);
        auto *out = reinterpret_cast<unsigned char *>(output.data()) + start;
        int written = 0;
        if (EVP_EncryptUpdate(
                m_cipher.get(), out, &written, reinterpret_cast<const unsigned char *>(plaintext.data()), int(slice))
                != 1
            || !m_mac.update(out, std::size_t(written))) {
            // Takes back this slice only; the header and earlier slices stay in `output`.
            output.resize(start);
            return fail(crypto::cryptorError(kRNCryptorEngineFailure, QStringLiteral("Encryption failed")), error);
        }
        output.resize(start + written);
        plaintext = plaintext.sliced(slice);
    }
    return true;
}

bool MessageEncryptor::finish(QByteArray &output, Error *error)
{
    if (!checkUsable(error))
        return false;
    writeHeader(output);
    const qsizetype start = output.size();
    // Padding adds 1 to 16 bytes, so one block is enough: 4 bytes left in the cipher become 16,
    // and plaintext that ended on a block boundary gets a whole block of padding.
    output.resize(start + kRNCryptorBlockSize + kRNCryptorHMACSize);
    auto *out = reinterpret_cast<unsigned char *>(output.data()) + start;
    int written = 0;
    static_assert(crypto::HmacSha256::kTagSize == kRNCryptorHMACSize);
    // The last block must enter the HMAC before final() writes the tag directly behind it.
    if (EVP_EncryptFinal_ex(m_cipher.get(), out, &written) != 1 || !m_mac.update(out, std::size_t(written))
        || !m_mac.final(out + written)) {
        output.resize(start);
        return fail(crypto::cryptorError(kRNCryptorEngineFailure, QStringLiteral("Encryption failed")), error);
    }
    output.resize(start + written + kRNCryptorHMACSize);
    m_finished = true;
    m_cipher.reset();
    m_mac.reset();
    return true;
}

} // namespace platform
