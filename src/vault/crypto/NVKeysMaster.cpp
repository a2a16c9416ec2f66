/*
 * Creates the vault's security key, wraps and unwraps it under a password, and keeps the master
 * password in the platform's secret store. A new key is derived by PBKDF2 from a random string and
 * a random salt; RNEncryptor and RNDecryptor do the wrapping. The store, the password source and
 * the random source are process-wide hooks behind one mutex, shared by all NVKeysMaster objects. A
 * password source must be set before setShouldBackupToKeychain(true) can succeed.
 */
#include "NVKeysMaster.h"

#include "NVPathCryptor.h"

#include "foundation/logging/DDLog.h"
#include "platform/crypto/CipherPrimitives.h"
#include "platform/crypto/RNDecryptor.h"
#include "platform/crypto/RNEncryptor.h"

#include <openssl/evp.h>

#include <mutex>

namespace {

constexpr int kMasterPasswordLength = 32;
constexpr int kFirstCharacter = 46; // '.'
// 46 + 79 = 125, the code of the last character.
constexpr int kCharacterCount = 80; // up to '}'

// Guards the three hooks below. Users copy a hook out under the lock and call the copy after
// releasing it.
std::mutex g_hooksMutex;
std::shared_ptr<platform::SecretStore> g_store;
std::function<QString()> g_passwordSource;
std::function<bool(void *, qsizetype)> g_randomSource;

// The source runs outside the lock, so it may set hooks itself without a deadlock. With no source
// set, the platform's generator is used.
bool drawRandom(void *data, qsizetype size)
{
    std::function<bool(void *, qsizetype)> source;
    {
        std::lock_guard lock(g_hooksMutex);
        source = g_randomSource;
    }
    return source ? source(data, size) : platform::crypto::randomBytes(data, size);
}

// The random string a new key is derived from: 32 characters from U+002E to U+007D, held as their bytes
// (UTF-8 and Latin-1 agree on them) in memory that is wiped when dropped, like the bytes drawn for it.
// Bytes of 240 and above are drawn again, so every character is equally likely (240 = 3 * 80).
std::optional<platform::SecureBytes> masterPasswordBytes()
{
    // 256 % 80 is 16, so the limit is 240. Without it the bytes 240 to 255 would map to the first
    // 16 characters a fourth time and favour them.
    constexpr int kLimit = 256 - 256 % kCharacterCount;
    platform::SecureBytes password(kMasterPasswordLength);
    platform::SecureBytes drawn(kMasterPasswordLength);
    qsizetype filled = 0;
    // Rejected bytes leave gaps, so one draw of 32 is often not enough; another full block is then
    // drawn and its surplus ignored.
    while (filled < kMasterPasswordLength) {
        if (!drawRandom(drawn.data(), drawn.size()))
            return std::nullopt;
        for (qsizetype i = 0; i < drawn.size() && filled < kMasterPasswordLength; ++i) {
            // For example, 200 gives 200 % 80 = 40 and so character 86, 'V', while 250 is passed
            // over and `filled` stays as it was.
            const int value = drawn.data()[i];
            if (value < kLimit)
                password.data()[filled++] = static_cast<unsigned char>(kFirstCharacter + value % kCharacterCount);
        }
    }
    return password;
}

// The caller gets shared ownership, so a store replaced by setSecretStore() during a call lives
// until that call ends.
std::shared_ptr<platform::SecretStore> secretStore()
{
    std::lock_guard lock(g_hooksMutex);
    return g_store ? g_store : platform::SecretStore::systemStore();
}

// The single service and account pair that finding, storing and removing all use; if they
// differed, a stored password could not be found again.
platform::SecretItem keychainItem()
{
    return { QString::fromUtf8(NVKeyChainServiceName), QString::fromUtf8(NVKeyChainAccountName) };
}

// Looks for the item; a failed search (not an absent item) is logged.
[[nodiscard]] platform::SecretStore::Lookup findKeychainItem(platform::Error *error)
{
    // Collected locally so that the code can be logged even when the caller passes no `error`,
    // which is written just for a failed search.
    platform::Error failure;
    const auto result = secretStore()->find(keychainItem(), &failure);
    if (result == platform::SecretStore::Lookup::Failed) {
        DDLogError("Error while looking for password in keychain: %i", failure.code);
        if (error)
            *error = failure;
    }
    return result;
}

// The result is false in every case, so callers can report and return in one statement.
[[nodiscard]] bool refuse(const QString &reason, platform::Error *error)
{
    if (error)
        *error = platform::Error::make(platform::SecretStore::InvalidParameter, reason);
    return false;
}

} // namespace

std::optional<platform::SecureBytes> NVKeysMaster::generateSecurityKey() const
{
    // Neither the string nor the salt is kept, and neither leaves wiped memory.
    const auto password = masterPasswordBytes();
    if (!password) {
        DDLogError("Error creating certificate: master password is nil");
        return std::nullopt;
    }
    // The salt size, rounds and key size come from the same settings that encryptKey() passes to
    // RNEncryptor.
    const RNCryptorKeyDerivationSettings &settings = kRNCryptorAES256Settings.keySettings;
    platform::SecureBytes salt(settings.saltSize);
    if (!drawRandom(salt.data(), salt.size()))
        return std::nullopt;
    // Since the password and salt are dropped on return, the key cannot be derived a second time:
    // the returned bytes are its only copy.
    platform::SecureBytes key = platform::crypto::pbkdf2Sha1(*password, salt.view(), settings.rounds, settings.keySize);
    if (key.size() != kRNCryptorKeySize)
        return std::nullopt;
    return key;
}

// Answers the 16 raw digest bytes, not hexadecimal text, or an empty array when OpenSSL reports an
// error.
QByteArray NVKeysMaster::md5FromData(const QByteArray &data) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.constData(), std::size_t(data.size()), digest, &size, EVP_md5(), nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

std::optional<QByteArray> NVKeysMaster::encryptKey(const platform::SecureBytes &key, const QString &password) const
{
    // An ordinary copy outside wiped memory, needed for the encryptor; it is wiped below whether
    // or not the encryption succeeded.
    QByteArray plain = key.toByteArray();
    auto wrapped = RNEncryptor::encryptData(plain, kRNCryptorAES256Settings, password);
    platform::secureWipe(plain.data(), std::size_t(plain.size()));
    return wrapped;
}

std::optional<platform::SecureBytes> NVKeysMaster::decryptKey(
    const QByteArray &wrappedKey, const QString &password) const
{
    auto plain = RNDecryptor::decryptData(wrappedKey, password);
    if (!plain)
        return std::nullopt;
    std::optional<platform::SecureBytes> key;
    // Plaintext of another length is no key and gives none. The key is taken before the wipe,
    // which runs in both cases.
    if (plain->size() == kRNCryptorKeySize)
        key = platform::SecureBytes(*plain);
    platform::secureWipe(plain->data(), std::size_t(plain->size()));
    return key;
}

QString NVKeysMaster::generateMasterPassword() const
{
    const auto password = masterPasswordBytes();
    // Latin-1 maps each byte to the character with the same code. An empty string means that no
    // random bytes could be drawn. Unlike the SecureBytes it came from, the QString is not wiped
    // when dropped.
    return password ? QString::fromLatin1(password->constData(), password->size()) : QString();
}

// Answers which item holds the password, not the password itself. An absent item and a failed
// search both give none; just the failure is logged.
std::optional<platform::SecretItem> NVKeysMaster::keychainPassword()
{
    if (findKeychainItem(nullptr) == platform::SecretStore::Lookup::Found)
        return keychainItem();
    return std::nullopt;
}

bool NVKeysMaster::backupPasswordToKeychain(const QString &password, platform::Error *error)
{
    if (password.isEmpty())
        return refuse(QStringLiteral("There is no password to keep in the keychain"), error);
    // One call adds the item or replaces the secret of the existing one.
    return secretStore()->store(keychainItem(), password, error);
}

bool NVKeysMaster::removePasswordFromKeychain(platform::Error *error)
{
    // Nothing to remove counts as success, so the call can be repeated. A failed search has
    // already been logged and put into `error`.
    switch (findKeychainItem(error)) {
    case platform::SecretStore::Lookup::NotFound:
        return true;
    case platform::SecretStore::Lookup::Failed:
        return false;
    case platform::SecretStore::Lookup::Found:
        break;
    }
    platform::Error failure;
    // The item can disappear between the search and the removal; that is the wanted outcome and
    // not an error.
    if (secretStore()->remove(keychainItem(), &failure) || failure.code == platform::SecretStore::ItemNotFound)
        return true;
    DDLogError("Failed to remove password from keychain: %i", failure.code);
    if (error)
        *error = failure;
    return false;
}

bool NVKeysMaster::setShouldBackupToKeychain(bool flag, platform::Error *error)
{
    if (!flag)
        return removePasswordFromKeychain(error);
    // Copied so that the source is called without the lock held, as in drawRandom().
    std::function<QString()> source;
    {
        std::lock_guard lock(g_hooksMutex);
        source = g_passwordSource;
    }
    if (!source)
        return refuse(QStringLiteral("The master password is not available"), error);
    // The stored text is the result of encodeString(), not the source's own string. If it is
    // empty, backupPasswordToKeychain() refuses it.
    return backupPasswordToKeychain(NVPathCryptor::encodeString(source()), error);
}

// A null store brings back the system store.
void NVKeysMaster::setSecretStore(std::shared_ptr<platform::SecretStore> store)
{
    std::lock_guard lock(g_hooksMutex);
    g_store = std::move(store);
}

// Affects security keys, their salts and master passwords alike, since all are drawn through
// drawRandom(). An empty function brings back the platform's generator.
void NVKeysMaster::setRandomSourceForTesting(std::function<bool(void *data, qsizetype size)> source)
{
    std::lock_guard lock(g_hooksMutex);
    g_randomSource = std::move(source);
}

// The source is not called here but at each setShouldBackupToKeychain(true), so it must remain
// callable until replaced. An empty function makes that call refuse.
void NVKeysMaster::setMasterPasswordSource(std::function<QString()> scrambledPassword)
{
    std::lock_guard lock(g_hooksMutex);
    g_passwordSource = std::move(scrambledPassword);
}
