#pragma once

#include "platform/core/Error.h"
#include "platform/crypto/RNCryptorSettings.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

#include <openssl/evp.h>

// Thin RAII layer over the OpenSSL calls the message format needs. Algorithms are fetched once per
// process; contexts are per message.
namespace platform::crypto {

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// An error of the cipher component's domain.
Error cryptorError(RNCryptorErrorCode code, const QString &description);

// AES-256-CBC with PKCS#7 padding, set up for encrypting or decrypting; null when OpenSSL fails.
CipherContext newAesContext(bool encrypt, const SecureBytes &key, QByteArrayView iv);

// The SHA-256 states after the inner and the outer padded key of an HMAC-SHA256 key; wiped when dropped.
struct HmacKeyStates;
struct HmacKeyStatesDeleter
{
    void operator()(HmacKeyStates *states) const;
};
using HmacKeyStatesPointer = std::unique_ptr<HmacKeyStates, HmacKeyStatesDeleter>;

// HMAC-SHA256 of one message fed in pieces, on the low-level SHA-256 state: keying it costs two compressions and
// one small allocation, where an EVP_MAC context allocates several and fetches its digest (under the provider
// store's lock) on every key.
// Unusable (every call fails) when default-made, keyed with an empty key, or after final(); wiped on destruction.
class HmacSha256
{
public:
    static constexpr std::size_t kTagSize = 32;

    HmacSha256() = default;
    explicit HmacSha256(const SecureBytes &key);

    bool update(const unsigned char *data, std::size_t size);
    // The tag into `tag` (kTagSize bytes); the object is unusable afterwards.
    bool final(unsigned char *tag);
    // Wipes the keyed states; the object is unusable afterwards.
    void reset() { m_states.reset(); }

private:
    HmacKeyStatesPointer m_states; // the inner state runs with the message
};

// HMAC-SHA256 under one key for many short messages. The SHA-256 states after the inner and outer padded key
// are computed once; each message copies them by value (a plain struct, no allocation) instead of restarting an
// EVP_MAC context, whose restart and final duplicate digest contexts on the heap. Read-only after construction,
// so any number of threads may use one at once. The keyed states are wiped on destruction.
class KeyedHmacSha256
{
public:
    static constexpr std::size_t kTagSize = 32;

    explicit KeyedHmacSha256(const SecureBytes &key);
    KeyedHmacSha256(const KeyedHmacSha256 &) = delete;
    KeyedHmacSha256 &operator=(const KeyedHmacSha256 &) = delete;

    // The tag of `data` into `tag` (kTagSize bytes); false only when the key was unusable (empty).
    bool tag(const unsigned char *data, std::size_t size, unsigned char *tag) const;

private:
    HmacKeyStatesPointer m_states;
};

// Fills `data` with bytes of the OpenSSL random generator.
[[nodiscard]] bool randomBytes(void *data, qsizetype size);

// Fills `data` with random bytes for a nonce: an IV or a salt, written in the clear beside what it serves. They
// come from the same generator, drawn a kilobyte at a time into a reserve of the calling thread, so a message
// costs no call of the generator (with its locks and fork check) of its own. Each byte is handed out once and
// wiped from the reserve; a forked child starts with an empty reserve. Never for keys: those take randomBytes.
[[nodiscard]] bool nonceBytes(void *data, qsizetype size);

// The UTF-8 bytes of a password, in memory that is wiped when dropped.
SecureBytes passwordBytes(const QString &password);

// PBKDF2 with HMAC-SHA1; empty on failure.
SecureBytes pbkdf2Sha1(const SecureBytes &password, QByteArrayView salt, int rounds, int keySize);

} // namespace platform::crypto
