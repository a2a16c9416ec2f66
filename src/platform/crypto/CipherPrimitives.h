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

// Fills `data` with bytes of the OpenSSL random generator.
[[nodiscard]] bool randomBytes(void *data, qsizetype size);

// The UTF-8 bytes of a password, in memory that is wiped when dropped.
SecureBytes passwordBytes(const QString &password);

// PBKDF2 with HMAC-SHA1; empty on failure.
SecureBytes pbkdf2Sha1(const SecureBytes &password, QByteArrayView salt, int rounds, int keySize);

} // namespace platform::crypto
