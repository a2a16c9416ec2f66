#include "KeyMessageCipher.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstring>

namespace platform::crypto {

namespace {

constexpr qsizetype kHeaderSize = 2 + kRNCryptorIVSize;

// The slot a thread looks at first: threads are numbered as they first ask.
std::size_t firstSlot()
{
    static std::atomic<std::size_t> threads { 0 };
    thread_local const std::size_t mine = threads.fetch_add(1, std::memory_order_relaxed);
    return mine;
}

// The error is made only when asked for: a value that is absent or damaged costs no more than its check.
bool fail(Error *error, RNCryptorErrorCode code, const QString &description)
{
    if (error)
        *error = cryptorError(code, description);
    return false;
}

} // namespace

KeyMessageCipher::KeyMessageCipher(const SecureBytes &encryptionKey, const SecureBytes &HMACKey)
    : m_encryptionKey(encryptionKey)
    , m_keysUsable(encryptionKey.size() == kRNCryptorKeySize && HMACKey.size() == kRNCryptorKeySize)
    , m_mac(HMACKey)
{ }

KeyMessageCipher::~KeyMessageCipher()
{
    for (auto &kept : m_kept) {
        for (auto &slot : kept)
            delete slot.contexts.exchange(nullptr);
    }
}

KeyMessageCipher::ContextsPointer KeyMessageCipher::take(bool encrypting) const
{
    Slot *kept = m_kept[encrypting ? 1 : 0];
    const std::size_t first = firstSlot();
    for (std::size_t i = 0; i < kKeptContexts; ++i) {
        auto &slot = kept[(first + i) % kKeptContexts].contexts;
        if (slot.load(std::memory_order_relaxed)) {
            if (Contexts *contexts = slot.exchange(nullptr, std::memory_order_acquire))
                return ContextsPointer(contexts);
        }
    }
    // Keyed once here; each message then sets only its IV. The IV given now is replaced by every message's own.
    const QByteArray noIV(kRNCryptorIVSize, '\0');
    auto contexts = std::make_unique<Contexts>();
    contexts->cipher = newAesContext(encrypting, m_encryptionKey, noIV);
    // Decrypting contexts never restart: see decrypt().
    if (!contexts->cipher || (!encrypting && EVP_CIPHER_CTX_set_padding(contexts->cipher.get(), 0) != 1))
        return nullptr;
    return contexts;
}

void KeyMessageCipher::giveBack(bool encrypting, ContextsPointer contexts) const
{
    Slot *kept = m_kept[encrypting ? 1 : 0];
    const std::size_t first = firstSlot();
    for (std::size_t i = 0; i < kKeptContexts; ++i) {
        auto &slot = kept[(first + i) % kKeptContexts].contexts;
        Contexts *empty = nullptr;
        if (!slot.load(std::memory_order_relaxed)
            && slot.compare_exchange_strong(empty, contexts.get(), std::memory_order_release)) {
            (void)contexts.release();
            return;
        }
    }
}

std::optional<QByteArray> KeyMessageCipher::encrypt(
    QByteArrayView plaintext, Error *error, QByteArrayView fixedIV) const
{
    if (!m_keysUsable) {
        fail(error, kRNCryptorInvalidKey, QStringLiteral("Keys must be 32 bytes long"));
        return std::nullopt;
    }
    if (plaintext.size() > INT_MAX - 2 * kRNCryptorBlockSize) {
        fail(error, kRNCryptorEngineFailure, QStringLiteral("The value is too large"));
        return std::nullopt;
    }
    QByteArray message(kHeaderSize + plaintext.size() + kRNCryptorBlockSize + kRNCryptorHMACSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(message.data());
    out[0] = kRNCryptorFormatVersion;
    out[1] = 0;
    if (!fixedIV.isEmpty()) {
        if (fixedIV.size() != kRNCryptorIVSize) {
            fail(error, kRNCryptorInvalidKey, QStringLiteral("An IV must be 16 bytes long"));
            return std::nullopt;
        }
        std::memcpy(out + 2, fixedIV.data(), kRNCryptorIVSize);
    } else if (!nonceBytes(out + 2, kRNCryptorIVSize)) {
        fail(error, kRNCryptorEngineFailure, QStringLiteral("Could not make an IV"));
        return std::nullopt;
    }

    ContextsPointer contexts = take(true);
    int written = 0;
    int last = 0;
    unsigned char *ciphertext = out + kHeaderSize;
    if (!contexts || EVP_CipherInit_ex2(contexts->cipher.get(), nullptr, nullptr, out + 2, 1, nullptr) != 1
        || EVP_EncryptUpdate(contexts->cipher.get(), ciphertext, &written,
               reinterpret_cast<const unsigned char *>(plaintext.data()), int(plaintext.size()))
            != 1
        || EVP_EncryptFinal_ex(contexts->cipher.get(), ciphertext + written, &last) != 1
        || !m_mac.tag(out, std::size_t(kHeaderSize + written + last), ciphertext + written + last)) {
        fail(error, kRNCryptorEngineFailure, QStringLiteral("Encryption failed"));
        return std::nullopt;
    }
    giveBack(true, std::move(contexts));
    message.resize(kHeaderSize + written + last + kRNCryptorHMACSize);
    return message;
}

std::optional<QByteArray> KeyMessageCipher::decrypt(QByteArrayView message, Error *error) const
{
    if (!m_keysUsable) {
        fail(error, kRNCryptorInvalidKey, QStringLiteral("Keys must be 32 bytes long"));
        return std::nullopt;
    }
    // The checks of the streaming decryptor, in its order: header, then length, then HMAC, then padding.
    const auto *in = reinterpret_cast<const unsigned char *>(message.data());
    if (message.size() < kHeaderSize || in[0] != kRNCryptorFormatVersion || in[1] != 0) {
        fail(error, kRNCryptorUnknownHeader, QStringLiteral("Unknown header"));
        return std::nullopt;
    }
    if (message.size() < kHeaderSize + kRNCryptorHMACSize || message.size() > INT_MAX) {
        fail(error, kRNCryptorHMACMismatch, QStringLiteral("HMAC Mismatch"));
        return std::nullopt;
    }
    const int authenticated = int(message.size() - kRNCryptorHMACSize);
    const int cipherSize = authenticated - int(kHeaderSize);

    unsigned char tag[KeyedHmacSha256::kTagSize];
    if (!m_mac.tag(in, std::size_t(authenticated), tag)) {
        fail(error, kRNCryptorEngineFailure, QStringLiteral("Decryption failed"));
        return std::nullopt;
    }
    if (CRYPTO_memcmp(tag, in + authenticated, kRNCryptorHMACSize) != 0) {
        fail(error, kRNCryptorHMACMismatch, QStringLiteral("HMAC Mismatch"));
        return std::nullopt;
    }
    auto badMessage = [error] {
        fail(error, kRNCryptorEngineFailure, QStringLiteral("Decryption failed"));
        return std::nullopt;
    };
    if (cipherSize < kRNCryptorBlockSize || cipherSize % kRNCryptorBlockSize != 0)
        return badMessage();
    ContextsPointer contexts = take(false);
    if (!contexts)
        return badMessage();
    // A decrypting context is never restarted with an IV: it runs without padding, so it holds nothing back, and
    // the message's IV, which lies just before the ciphertext, goes in as one more ciphertext block. CBC then
    // chains the first real block from the IV whatever the context last saw; the block the IV itself yields is
    // thrown away.
    QByteArray plaintext(kRNCryptorIVSize + cipherSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plaintext.data());
    int written = 0;
    if (EVP_DecryptUpdate(contexts->cipher.get(), out, &written, in + 2, int(kRNCryptorIVSize) + cipherSize) != 1
        || written != int(kRNCryptorIVSize) + cipherSize) {
        // OpenSSL failing: the context goes with this message.
        secureWipe(plaintext.data(), std::size_t(plaintext.size()));
        return badMessage();
    }
    giveBack(false, std::move(contexts));
    // PKCS#7 padding, checked only once the HMAC has authenticated the message, so how it fails tells nothing.
    const unsigned char padding = out[written - 1];
    bool padded = padding >= 1 && padding <= kRNCryptorBlockSize;
    for (int i = 1; padded && i <= padding; ++i)
        padded = out[written - i] == padding;
    if (!padded) {
        secureWipe(plaintext.data(), std::size_t(plaintext.size()));
        return badMessage();
    }
    const qsizetype plainSize = cipherSize - padding;
    std::memmove(out, out + kRNCryptorIVSize, std::size_t(plainSize));
    secureWipe(out + plainSize, std::size_t(plaintext.size() - plainSize));
    plaintext.resize(plainSize);
    return plaintext;
}

} // namespace platform::crypto
