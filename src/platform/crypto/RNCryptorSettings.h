#pragma once

// How a password becomes a key: PBKDF2 with HMAC-SHA1.
struct RNCryptorKeyDerivationSettings
{
    int keySize = 32;
    int saltSize = 8;
    int rounds = 10000;

    bool operator==(const RNCryptorKeyDerivationSettings &) const = default;
};

// Settings of a message: how the two keys of a password message are derived. The cipher (AES-256-CBC with
// PKCS#7 padding and a 16-byte IV) and the authenticator (HMAC-SHA256 with a 32-byte tag) are fixed by the
// data format. Version 3 fixes the derivation too, so messages are made with kRNCryptorAES256Settings only;
// RNCryptor::keyForPassword() takes any derivation settings.
struct RNCryptorSettings
{
    RNCryptorKeyDerivationSettings keySettings;
    RNCryptorKeyDerivationSettings HMACKeySettings;

    bool operator==(const RNCryptorSettings &) const = default;
};

inline constexpr RNCryptorSettings kRNCryptorAES256Settings {};

// The data format, version 3. A message is, in order: the version byte, the options byte (1 for a
// password message, 0 for a key message), in a password message the 8-byte encryption salt and the
// 8-byte HMAC salt, the 16-byte IV, the AES-256-CBC ciphertext, and the HMAC-SHA256 of everything
// before it.
inline constexpr unsigned char kRNCryptorFormatVersion = 3;
inline constexpr unsigned char kRNCryptorOptionUsesPassword = 1;
inline constexpr int kRNCryptorKeySize = 32;
inline constexpr int kRNCryptorSaltSize = 8;
inline constexpr int kRNCryptorIVSize = 16;
inline constexpr int kRNCryptorBlockSize = 16;
inline constexpr int kRNCryptorHMACSize = 32;

inline constexpr char kRNCryptorErrorDomain[] = "RNCryptorErrorDomain";

enum RNCryptorErrorCode : int {
    kRNCryptorHMACMismatch = 1, // the message is damaged, or the key or password is wrong
    kRNCryptorUnknownHeader = 2, // the input does not start with a header this decryptor reads
    kRNCryptorInvalidKey = 3, // a key of the wrong length, or settings the format cannot carry
    kRNCryptorEngineFailure = 4, // the cipher library failed (also: bad padding under a valid HMAC)
};
