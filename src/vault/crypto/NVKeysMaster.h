#pragma once

#include "platform/core/Error.h"
#include "platform/system/SecretStore.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The keychain item that holds a copy of the plain master password.
inline constexpr char NVKeyChainServiceName[] = "Nivello 2";
inline constexpr char NVKeyChainAccountName[] = "Password";

// Makes vault keys and wraps and unwraps them with the master password; keeps the optional copy of the
// plain master password in the user's secret store.
//
// The key operations are stateless and run on the caller's thread. A wrapped key is a password message
// whose plaintext is the 32-byte key; every wrap draws new salts and a new IV.
//
// The secret-store operations are class operations, meant for the main thread (they run the store's
// request in a local event loop there; see SecretStoreQtKeychain). The item is only ever written or
// deleted, never read back.
class NVKeysMaster
{
public:
    // A new 32-byte vault key: PBKDF2 of a random 32-character string and a random 8-byte salt, neither
    // kept and both held only in wiped memory. None when no randomness is to be had.
    [[nodiscard]] std::optional<platform::SecureBytes> generateSecurityKey() const;

    // The 16-byte MD5 digest of `data`.
    [[nodiscard]] QByteArray md5FromData(const QByteArray &data) const;

    // The key wrapped with `password`.
    [[nodiscard]] std::optional<QByteArray> encryptKey(const platform::SecureBytes &key, const QString &password) const;

    // The key unwrapped; none for a wrong password, damaged or empty data, or a message that does not
    // hold a 32-byte key.
    [[nodiscard]] std::optional<platform::SecureBytes> decryptKey(
        const QByteArray &wrappedKey, const QString &password) const;

    // 32 characters drawn uniformly from U+002E to U+007D; empty when no randomness is to be had.
    [[nodiscard]] QString generateMasterPassword() const;

    // The keychain item when it exists. A failed search is logged and answers none.
    [[nodiscard]] static std::optional<platform::SecretItem> keychainPassword();

    // Adds the item with the UTF-8 of `password`, or replaces the secret of the existing item. An empty
    // password is refused. False, with `error` set, when no copy was stored.
    [[nodiscard]] static bool backupPasswordToKeychain(const QString &password, platform::Error *error = nullptr);

    // Deletes the item; nothing to do, and nothing logged, when there is none. A failed deletion is logged.
    [[nodiscard]] static bool removePasswordFromKeychain(platform::Error *error = nullptr);

    // On: stores the master password held by the installed source (kept scrambled, see NVPathCryptor);
    // refused when there is no source or it holds no password. Off: removes the item.
    [[nodiscard]] static bool setShouldBackupToKeychain(bool flag, platform::Error *error = nullptr);

    // The store behind the keychain operations; null restores the session's store.
    static void setSecretStore(std::shared_ptr<platform::SecretStore> store);

    // Where setShouldBackupToKeychain() finds the master password: a function answering the scrambled
    // form the vault manager holds. The vault manager installs it.
    static void setMasterPasswordSource(std::function<QString()> scrambledPassword);

    // Tests only: where the random string and salt of a new key come from; null restores OpenSSL's generator.
    static void setRandomSourceForTesting(std::function<bool(void *data, qsizetype size)> source);
};
