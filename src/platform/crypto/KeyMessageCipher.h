#pragma once

#include "platform/core/Error.h"
#include "platform/crypto/CipherPrimitives.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::crypto {

// Whole key messages of the data format (see RNCryptorSettings.h) under one pair of keys: the bytes and errors of
// RNEncryptor::encryptData and RNDecryptor::decryptData with keys, for many small values. The AES key schedule and
// the keyed HMAC state are made once and kept in pooled contexts, which each message only restarts with its IV, so
// a value costs no context set-up of its own.
//
// Safe from any thread: a call takes a context pair from the pool (or makes one) and gives it back afterwards; a
// pair whose message failed inside OpenSSL is dropped, never reused. The pooled contexts hold key material and are
// freed, wiped, with the cipher.
class KeyMessageCipher
{
public:
    // Both keys must be 32 bytes; otherwise every call fails with kRNCryptorInvalidKey.
    KeyMessageCipher(const SecureBytes &encryptionKey, const SecureBytes &HMACKey);
    ~KeyMessageCipher();
    KeyMessageCipher(const KeyMessageCipher &) = delete;
    KeyMessageCipher &operator=(const KeyMessageCipher &) = delete;

    // A new message with a random IV; `fixedIV` (16 bytes) only reproduces known messages.
    [[nodiscard]] std::optional<QByteArray> encrypt(
        QByteArrayView plaintext, Error *error = nullptr, QByteArrayView fixedIV = {}) const;
    // The plaintext of an authentic message; none, with the error of RNDecryptor, otherwise.
    [[nodiscard]] std::optional<QByteArray> decrypt(QByteArrayView message, Error *error = nullptr) const;

private:
    struct Contexts
    {
        CipherContext cipher;
        MacContext mac;
    };
    using ContextsPointer = std::unique_ptr<Contexts>;

    ContextsPointer take(bool encrypting) const;
    void giveBack(bool encrypting, ContextsPointer contexts) const;

    SecureBytes m_encryptionKey;
    SecureBytes m_HMACKey;
    bool m_keysUsable;
    mutable std::mutex m_mutex;
    mutable std::vector<ContextsPointer> m_pools[2]; // [0] decrypting, [1] encrypting
};

} // namespace platform::crypto
