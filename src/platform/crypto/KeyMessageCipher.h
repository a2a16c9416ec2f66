#pragma once

#include "platform/core/Error.h"
#include "platform/crypto/CipherPrimitives.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace platform::crypto {

// Whole key messages of the data format (see RNCryptorSettings.h) under one pair of keys: the bytes and errors of
// RNEncryptor::encryptData and RNDecryptor::decryptData with keys, for many small values. The AES key schedule is
// made once and kept in pooled contexts, which each message only restarts with its IV; the HMAC key's padded
// states are computed once and copied by value per message (KeyedHmacSha256), so a value costs no context set-up
// or allocation of its own beyond its plaintext.
//
// Safe from any thread: a call takes an AES context from one of a few slots (or makes one) and puts it back
// afterwards, each by one atomic exchange, so threads decrypting at once never wait on a lock; a context whose
// message failed inside OpenSSL is dropped, never reused. The kept contexts and the HMAC states hold key material
// and are freed, wiped, with the cipher.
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
    };
    using ContextsPointer = std::unique_ptr<Contexts>;

    ContextsPointer take(bool encrypting) const;
    void giveBack(bool encrypting, ContextsPointer contexts) const;

    // Contexts kept per direction; more threads than this at once make and free their own.
    static constexpr std::size_t kKeptContexts = 16;

    SecureBytes m_encryptionKey;
    bool m_keysUsable;
    KeyedHmacSha256 m_mac;
    // A slot per cache line, and each thread starts looking at its own slot, so that threads working at once
    // do not pass one line between them.
    struct alignas(64) Slot
    {
        std::atomic<Contexts *> contexts { nullptr }; // owned
    };
    mutable Slot m_kept[2][kKeptContexts]; // [0] decrypting, [1] encrypting
};

} // namespace platform::crypto
