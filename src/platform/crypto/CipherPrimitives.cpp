#include "CipherPrimitives.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <climits>

namespace platform::crypto {

namespace {

// Explicit fetches avoid a provider lookup on every message.
struct Algorithms
{
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);

    ~Algorithms()
    {
        EVP_CIPHER_free(aes);
        EVP_MAC_free(hmac);
        EVP_MD_free(sha1);
    }
};

const Algorithms &algorithms()
{
    static const Algorithms instance;
    return instance;
}

} // namespace

Error cryptorError(RNCryptorErrorCode code, const QString &description)
{
    Error error { QString::fromLatin1(kRNCryptorErrorDomain), code, {} };
    error.userInfo.insert(QString::fromLatin1(Error::kDescriptionKey), description);
    return error;
}

CipherContext newAesContext(bool encrypt, const SecureBytes &key, QByteArrayView iv)
{
    const EVP_CIPHER *aes = algorithms().aes;
    if (!aes || key.size() != kRNCryptorKeySize || iv.size() != kRNCryptorIVSize)
        return nullptr;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx
        || EVP_CipherInit_ex2(
               ctx.get(), aes, key.data(), reinterpret_cast<const unsigned char *>(iv.data()), encrypt ? 1 : 0, nullptr)
            != 1)
        return nullptr;
    return ctx;
}

MacContext newHmacContext(const SecureBytes &key)
{
    EVP_MAC *hmac = algorithms().hmac;
    if (!hmac || key.isEmpty())
        return nullptr;
    MacContext ctx(EVP_MAC_CTX_new(hmac));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), std::size_t(key.size()), params) != 1)
        return nullptr;
    return ctx;
}

bool randomBytes(void *data, qsizetype size)
{
    if (size <= 0)
        return size == 0;
    if (size > INT_MAX)
        return false;
    return RAND_bytes(static_cast<unsigned char *>(data), int(size)) == 1;
}

SecureBytes passwordBytes(const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    SecureBytes bytes(utf8);
    secureWipe(utf8.data(), std::size_t(utf8.size()));
    return bytes;
}

SecureBytes pbkdf2Sha1(const SecureBytes &password, QByteArrayView salt, int rounds, int keySize)
{
    const EVP_MD *sha1 = algorithms().sha1;
    if (!sha1 || rounds <= 0 || keySize <= 0 || salt.size() > INT_MAX || password.size() > INT_MAX)
        return {};
    SecureBytes key(keySize);
    // An empty password still gets a valid pointer.
    static const char empty = 0;
    const char *pass = password.isEmpty() ? &empty : password.constData();
    if (PKCS5_PBKDF2_HMAC(pass, int(password.size()), reinterpret_cast<const unsigned char *>(salt.data()),
            int(salt.size()), rounds, sha1, keySize, key.data())
        != 1)
        return {};
    return key;
}

} // namespace platform::crypto
