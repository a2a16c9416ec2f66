// KeyedHmacSha256 and HmacSha256 use the low-level SHA-256 state, a plain struct that can be copied by value; its
// functions are marked deprecated in OpenSSL 3 but remain, and run the same code as the EVP digest. Set before any
// OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "CipherPrimitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>

namespace platform::crypto {

namespace {

// Explicit fetches avoid a provider lookup on every message.
struct Algorithms
{
    // Both fetches run when the one instance is made. A fetch that fails leaves a null pointer,
    // which newAesContext() and pbkdf2Sha1() check before use.
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);

    ~Algorithms()
    {
        EVP_CIPHER_free(aes);
        EVP_MD_free(sha1);
    }
};

const Algorithms &algorithms()
{
    // C++ makes a function-local static once, on the first call, and threads arriving meanwhile
    // wait for it. A failed fetch is therefore kept for the life of the process, not retried.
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
    // OpenSSL takes the key and the IV as bare pointers and reads as many bytes as the cipher
    // needs, so their lengths have to be checked here.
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

struct HmacKeyStates
{
    SHA256_CTX inner;
    SHA256_CTX outer;
};

void HmacKeyStatesDeleter::operator()(HmacKeyStates *states) const
{
    // The wipe has to come before the delete, while the memory still belongs to this object.
    OPENSSL_cleanse(states, sizeof *states);
    delete states;
}

namespace {

// The states of `key`; null for an empty key.
HmacKeyStatesPointer keyedStates(const SecureBytes &key)
{
    if (key.isEmpty())
        return nullptr;
    constexpr std::size_t kBlock = SHA256_CBLOCK;
    unsigned char block[kBlock] = {};
    // The key is brought to exactly one 64-byte block: a 32-byte key is followed by 32 zeros,
    // while a 100-byte key is replaced by its 32-byte digest and 32 zeros.
    if (std::size_t(key.size()) > kBlock)
        SHA256(key.data(), std::size_t(key.size()), block);
    else
        std::memcpy(block, key.data(), std::size_t(key.size()));
    HmacKeyStatesPointer states(new HmacKeyStates);
    unsigned char pad[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i)
        pad[i] = block[i] ^ 0x36;
    // A pad fills a whole block, so it is compressed at once and the state is left with no partial
    // data. That is the point from which a message can continue.
    SHA256_Init(&states->inner);
    SHA256_Update(&states->inner, pad, kBlock);
    for (std::size_t i = 0; i < kBlock; ++i)
        pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&states->outer);
    SHA256_Update(&states->outer, pad, kBlock);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(block, sizeof block);
    return states;
}

} // namespace

HmacSha256::HmacSha256(const SecureBytes &key)
    : m_states(keyedStates(key))
{ }

bool HmacSha256::update(const unsigned char *data, std::size_t size)
{
    return m_states && SHA256_Update(&m_states->inner, data, size) == 1;
}

bool HmacSha256::final(unsigned char *tag)
{
    if (!m_states)
        return false;
    unsigned char innerDigest[SHA256_DIGEST_LENGTH];
    // The tag is the outer hash over the digest of the inner one, so the inner state must be
    // finished first.
    const bool ok = SHA256_Final(innerDigest, &m_states->inner) == 1
        && SHA256_Update(&m_states->outer, innerDigest, sizeof innerDigest) == 1
        && SHA256_Final(tag, &m_states->outer) == 1;
    OPENSSL_cleanse(innerDigest, sizeof innerDigest);
    // Dropped on failure too: both states have been advanced by now and could not serve another
    // message.
    reset();
    return ok;
}

KeyedHmacSha256::KeyedHmacSha256(const SecureBytes &key)
    : m_states(keyedStates(key))
{ }

bool KeyedHmacSha256::tag(const unsigned char *data, std::size_t size, unsigned char *tag) const
{
    if (!m_states)
        return false;
    // Working on a copy leaves the keyed state as it was for the next message. The same variable
    // then takes the outer state, overwriting the finished inner one.
    SHA256_CTX ctx = m_states->inner;
    unsigned char innerDigest[SHA256_DIGEST_LENGTH];
    SHA256_Update(&ctx, data, size);
    SHA256_Final(innerDigest, &ctx);
    ctx = m_states->outer;
    SHA256_Update(&ctx, innerDigest, sizeof innerDigest);
    SHA256_Final(tag, &ctx);
    // Nothing keyed is left to wipe: a final clears the state's data block, and the chaining value it leaves is
    // the tag itself.
    return true;
}

bool randomBytes(void *data, qsizetype size)
{
    // Zero bytes is a success that writes nothing; a negative size is a failure.
    if (size <= 0)
        return size == 0;
    // RAND_bytes() takes an int, so a larger size would be cut by the cast.
    if (size > INT_MAX)
        return false;
    return RAND_bytes(static_cast<unsigned char *>(data), int(size)) == 1;
}

namespace {

// Bumped in a forked child, whose copy of the forking thread's reserve must not hand out what the parent will.
std::atomic<unsigned> g_forks { 0 };

// The unused bytes are the last `left` ones of `bytes`. `forks` is the value of g_forks the
// reserve was last matched with.
struct NonceReserve
{
    static constexpr int kSize = 1024;
    unsigned char bytes[kSize];
    int left = 0;
    unsigned forks = 0;

    ~NonceReserve() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

thread_local NonceReserve t_nonces;

} // namespace

bool nonceBytes(void *data, qsizetype size)
{
    static const bool forkWatched = [] {
        // The third argument is the handler run in the child. The static registers it once per
        // process, before a reserve is first filled.
        return ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
    }();
    if (size <= 0)
        return size == 0;
    // Without the fork handler a reserve could repeat in a child, so each request goes to the
    // generator. So do requests above 128 bytes, which would use up the reserve too quickly.
    if (!forkWatched || size > NonceReserve::kSize / 8)
        return randomBytes(data, size);
    NonceReserve &reserve = t_nonces;
    if (const unsigned forks = g_forks.load(std::memory_order_relaxed); reserve.forks != forks) {
        OPENSSL_cleanse(reserve.bytes, sizeof reserve.bytes);
        reserve.left = 0;
        reserve.forks = forks;
    }
    // A remainder too short for the request is overwritten by the refill, not joined with new
    // bytes.
    if (reserve.left < size) {
        if (RAND_bytes(reserve.bytes, NonceReserve::kSize) != 1) {
            // A failed refill may have left the buffer partly written, so nothing in it may be
            // handed out.
            reserve.left = 0;
            return false;
        }
        reserve.left = NonceReserve::kSize;
    }
    // With 1024 bytes left the offset is 0; after a 16-byte IV 1008 are left and the next request
    // starts at offset 16. One fill thus serves 64 IVs.
    unsigned char *next = reserve.bytes + (NonceReserve::kSize - reserve.left);
    std::memcpy(data, next, std::size_t(size));
    OPENSSL_cleanse(next, std::size_t(size));
    reserve.left -= int(size);
    return true;
}

SecureBytes passwordBytes(const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    SecureBytes bytes(utf8);
    // The QByteArray would free its memory without clearing it, so the password is wiped from it
    // once `bytes` has been made.
    secureWipe(utf8.data(), std::size_t(utf8.size()));
    return bytes;
}

SecureBytes pbkdf2Sha1(const SecureBytes &password, QByteArrayView salt, int rounds, int keySize)
{
    const EVP_MD *sha1 = algorithms().sha1;
    // The upper limits matter because both lengths are cast to int for OpenSSL below.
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
