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
struct MacContextDeleter
{
    void operator()(EVP_MAC_CTX *ctx) const { EVP_MAC_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextDeleter>;

// An error of the cipher component's domain.
Error cryptorError(RNCryptorErrorCode code, const QString &description);

// AES-256-CBC with PKCS#7 padding, set up for encrypting or decrypting; null when OpenSSL fails.
CipherContext newAesContext(bool encrypt, const SecureBytes &key, QByteArrayView iv);

// HMAC-SHA256 keyed with `key`; null when OpenSSL fails.
MacContext newHmacContext(const SecureBytes &key);

// HMAC-SHA256 under one key for many short messages. The SHA-256 states after the inner and outer padded key
// are computed once; each message copies them by value (a plain struct, no allocation) instead of restarting an
// EVP_MAC context, whose restart and final duplicate digest contexts on the heap. Read-only after construction,
// so any number of threads may use one at once. The keyed states are wiped on destruction.
class KeyedHmacSha256
{
public:
    static constexpr std::size_t kTagSize = 32;

    explicit KeyedHmacSha256(const SecureBytes &key);
    ~KeyedHmacSha256();
    KeyedHmacSha256(const KeyedHmacSha256 &) = delete;
    KeyedHmacSha256 &operator=(const KeyedHmacSha256 &) = delete;

    // The tag of `data` into `tag` (kTagSize bytes); false only when the key was unusable (empty).
    bool tag(const unsigned char *data, std::size_t size, unsigned char *tag) const;

private:
    struct States;
    std::unique_ptr<States> m_states;
};

// Fills `data` with bytes of the OpenSSL random generator.
[[nodiscard]] bool randomBytes(void *data, qsizetype size);

// The UTF-8 bytes of a password, in memory that is wiped when dropped.
SecureBytes passwordBytes(const QString &password);

// PBKDF2 with HMAC-SHA1; empty on failure.
SecureBytes pbkdf2Sha1(const SecureBytes &password, QByteArrayView salt, int rounds, int keySize);

} // namespace platform::crypto
