#include "platform/crypto/CipherPrimitives.h"
#include "platform/crypto/KeyMessageCipher.h"
#include "platform/crypto/MessageDecryptor.h"
#include "platform/crypto/MessageEncryptor.h"
#include "platform/crypto/RNDecryptor.h"
#include "platform/crypto/RNEncryptor.h"

#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using platform::SecureBytes;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text)); // spaces are skipped
}

SecureBytes key(const char *text)
{
    return SecureBytes(hex(text));
}

std::string caseName(const char *title)
{
    std::string name;
    for (const char *c = title; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

// Published test vectors of the data format, version 3.
struct KdfVector
{
    const char *title;
    const char *password;
    const char *salt;
    const char *key;
};

const KdfVector kKdfVectors[] = {
    { "One byte", "a", "0102030405060708", "fc632b0c a6b23eff 9a9dc3e0 e585167f 5a328916 ed19f835 58be3ba9 828797cd" },
    { "Short password", "thepassword", "0203040506070801",
        "0ea84f52 52310dc3 e3a7607c 33bfd1eb 580805fb 68293005 da21037c cf499626" },
    { "Passphrase", "this is a bit longer password", "0304050607080102",
        "71343acb 1e9675b0 16ac65dc fe5ddac2 e57ed9c3 5565fdbb 2dd6d2ce fe263d5b" },
    { "Long passphrase",
        "$$$it was the epoch of belief, it was the epoch of incredulity; it was the season of Light, it was the "
        "season of Darkness; it was the spring of hope, it was the winter of despair; we had everything before us, "
        "we had nothing before us; we were all going directly to Heaven, we were all going the other way.",
        "0405060708010203", "11b52c50 cbf45be6 a636a314 2b8c30b8 5a624481 4a7d43e3 7457f38d e46c6735" },
    { "Multibyte", "中文密码", "0506070801020304",
        "d2fc3237 d4a69668 ca83d969 c2cda1ac 6c368479 2b6644b1 a90b2052 007215dd" },
    { "Mixed language", "中文密码 with a little English, too.", "0607080102030405",
        "46bda5f4 65982a47 40c728bc 14c5de5c c7fc4eea f0aa41bb 9b9e8495 452dafff" },
};

struct KeyVector
{
    const char *title;
    const char *encryptionKey;
    const char *HMACKey;
    const char *iv;
    const char *plaintext;
    const char *message;
};

const KeyVector kKeyVectors[] = {
    { "All fields empty or zero", "0000000000000000000000000000000000000000000000000000000000000000",
        "0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000", "",
        "03000000 00000000 00000000 00000000 00001f78 8fe6d86c 31754969 7fbf0c07 fa436384 ac0ef35b 860b2ddb "
        "2aba2fff 816b1fb3 a9c180f7 b43650ae c0d2b5f8 8e33" },
    { "One byte", "000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f",
        "0102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f00", "02030405060708090a0b0c0d0e0f0001", "01",
        "03000203 04050607 08090a0b 0c0d0e0f 0001981b 22e7a644 8118d695 bd654f72 e9d6ed75 ec14ae2a a067eed2 "
        "a98a56e0 993dfe22 ab5887b3 f6e3cdd4 0767f519 5eb5" },
    { "Exactly one block", "0102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f00",
        "02030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f0001", "030405060708090a0b0c0d0e0f000102",
        "000102030405060708090a0b0c0d0e0f",
        "03000304 05060708 090a0b0c 0d0e0f00 0102d2b1 77d61878 1829f564 53f739a2 d4f729f9 2b1a9c6c 50837864 "
        "74e16a22 c60f92b0 73454f79 76cdda04 3e09b117 66de05ff e05bc1dc a9522ea6 6e64ad25 bbbc" },
    { "More than one block", "02030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f0001",
        "030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f000102", "0405060708090a0b0c0d0e0f00010203",
        "000102030405060708090a0b0c0d0e0f 000102030405060708",
        "03000405 06070809 0a0b0c0d 0e0f0001 02034c9b 98b425f1 d732644c b311278d 858e3d18 2a0789b8 6af7f741 "
        "34b6a27e 9d938617 741c0fb8 aaf094b3 b5b26f50 5da7bf19 13f6c17e 70273977 ae51323b 6f09" },
};

struct PasswordVector
{
    const char *title;
    const char *password;
    const char *encryptionSalt;
    const char *HMACSalt;
    const char *iv;
    const char *plaintext;
    const char *message;
};

const PasswordVector kPasswordVectors[] = {
    { "All fields empty or zero", "a", "0000000000000000", "0000000000000000", "00000000000000000000000000000000", "",
        "03010000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 0000b303 9be31cd7 ece5e754 "
        "f5c8da17 00366631 3ae8a89d dcf8e3cb 41fdc130 b2329dbe 07d6f4d3 2c34e050 c8bd7e93 3b12" },
    { "One byte", "thepassword", "0001020304050607", "0102030405060708", "02030405060708090a0b0c0d0e0f0001", "01",
        "03010001 02030405 06070102 03040506 07080203 04050607 08090a0b 0c0d0e0f 0001a1f8 730e0bf4 80eb7b70 "
        "f690abf2 1e029514 164ad3c4 74a51b30 c7eaa1ca 545b7de3 de5b010a cbad0a9a 13857df6 96a8" },
    { "Exactly one block", "thepassword", "0102030405060700", "0203040506070801", "030405060708090a0b0c0d0e0f000102",
        "0123456789abcdef",
        "03010102 03040506 07000203 04050607 08010304 05060708 090a0b0c 0d0e0f00 01020e43 7fe80930 9c03fd53 "
        "a475131e 9a1978b8 eaef576f 60adb8ce 2320849b a32d7429 00438ba8 97d22210 c76c35c8 49df" },
    { "More than one block", "thepassword", "0203040506070001", "0304050607080102", "0405060708090a0b0c0d0e0f00010203",
        "0123456789abcdef 01234567",
        "03010203 04050607 00010304 05060708 01020405 06070809 0a0b0c0d 0e0f0001 0203e01b bda5df2c a8adace3 "
        "8f6c588d 291e03f9 51b78d34 17bc2816 581dc6b7 67f1a2e5 7597512b 18e1638f 21235fa5 928c" },
    { "Multibyte password", "中文密码", "0304050607000102", "0405060708010203", "05060708090a0b0c0d0e0f0001020304",
        "23456789abcdef 0123456701",
        "03010304 05060700 01020405 06070801 02030506 0708090a 0b0c0d0e 0f000102 03048a9e 08bdec1c 4bfe13e8 "
        "1fb85f00 9ab3ddb9 1387e809 c4ad86d9 e8a60145 57716657 bd317d4b b6a76446 15b3de40 2341" },
};

template <typename V> void printTitle(const V &v, std::ostream *os)
{
    *os << v.title;
}
void PrintTo(const KdfVector &v, std::ostream *os)
{
    printTitle(v, os);
}
void PrintTo(const KeyVector &v, std::ostream *os)
{
    printTitle(v, os);
}
void PrintTo(const PasswordVector &v, std::ostream *os)
{
    printTitle(v, os);
}

} // namespace

// --- Published vectors -----------------------------------------------------------------------------------------

class KeyDerivationVectors : public ::testing::TestWithParam<KdfVector>
{
};

TEST_P(KeyDerivationVectors, DeriveThePublishedKey)
{
    const KdfVector &v = GetParam();
    const SecureBytes derived
        = RNCryptor::keyForPassword(QString::fromUtf8(v.password), hex(v.salt), kRNCryptorAES256Settings.keySettings);
    EXPECT_EQ(derived.toByteArray().toHex(), hex(v.key).toHex());
}

INSTANTIATE_TEST_SUITE_P(Published, KeyDerivationVectors, ::testing::ValuesIn(kKdfVectors),
    [](const auto &info) { return caseName(info.param.title); });

class KeyMessageVectors : public ::testing::TestWithParam<KeyVector>
{
};

TEST_P(KeyMessageVectors, EncryptToThePublishedMessageAndBack)
{
    const KeyVector &v = GetParam();
    platform::MessageEncryptor encryptor(key(v.encryptionKey), key(v.HMACKey), { {}, {}, hex(v.iv) });
    QByteArray message;
    ASSERT_TRUE(encryptor.update(hex(v.plaintext), message));
    ASSERT_TRUE(encryptor.finish(message));
    EXPECT_EQ(message.toHex(), hex(v.message).toHex());

    const auto plaintext
        = RNDecryptor::decryptData(hex(v.message), kRNCryptorAES256Settings, key(v.encryptionKey), key(v.HMACKey));
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(plaintext->toHex(), hex(v.plaintext).toHex());

    // The cipher with reused contexts makes and reads the same bytes, also the second time round.
    const platform::crypto::KeyMessageCipher cipher(key(v.encryptionKey), key(v.HMACKey));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(
            cipher.encrypt(hex(v.plaintext), nullptr, hex(v.iv)).value_or("failed").toHex(), hex(v.message).toHex());
        EXPECT_EQ(cipher.decrypt(hex(v.message)).value_or("failed").toHex(), hex(v.plaintext).toHex());
    }
}

INSTANTIATE_TEST_SUITE_P(Published, KeyMessageVectors, ::testing::ValuesIn(kKeyVectors),
    [](const auto &info) { return caseName(info.param.title); });

class PasswordMessageVectors : public ::testing::TestWithParam<PasswordVector>
{
};

TEST_P(PasswordMessageVectors, EncryptToThePublishedMessageAndBack)
{
    const PasswordVector &v = GetParam();
    const QString password = QString::fromUtf8(v.password);
    platform::MessageEncryptor encryptor(
        password, kRNCryptorAES256Settings, { hex(v.encryptionSalt), hex(v.HMACSalt), hex(v.iv) });
    QByteArray message;
    ASSERT_TRUE(encryptor.update(hex(v.plaintext), message));
    ASSERT_TRUE(encryptor.finish(message));
    EXPECT_EQ(message.toHex(), hex(v.message).toHex());

    const auto plaintext = RNDecryptor::decryptData(hex(v.message), password);
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(plaintext->toHex(), hex(v.plaintext).toHex());
}

INSTANTIATE_TEST_SUITE_P(Published, PasswordMessageVectors, ::testing::ValuesIn(kPasswordVectors),
    [](const auto &info) { return caseName(info.param.title); });

// --- Damage and wrong credentials --------------------------------------------------------------------------------

namespace {

const KeyVector &longKeyVector()
{
    return kKeyVectors[3];
}

const PasswordVector &longPasswordVector()
{
    return kPasswordVectors[3];
}

struct DamageCase
{
    const char *name;
    bool passwordMessage;
    std::function<QByteArray(QByteArray)> damage;
    const char *password; // for password messages
    bool wrongKey;
    int expectedCode;
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray flipped(QByteArray bytes, qsizetype index)
{
    bytes[index] = char(bytes[index] ^ 0x01);
    return bytes;
}

} // namespace

class DamagedMessages : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedMessages, GiveNoPlaintext)
{
    const DamageCase &c = GetParam();
    platform::Error error;
    std::optional<QByteArray> plaintext;
    if (c.passwordMessage) {
        const QByteArray message = c.damage(hex(longPasswordVector().message));
        plaintext = RNDecryptor::decryptData(message, QString::fromUtf8(c.password), &error);
    } else {
        const KeyVector &v = longKeyVector();
        const QByteArray message = c.damage(hex(v.message));
        SecureBytes encryptionKey = key(v.encryptionKey);
        SecureBytes HMACKey = key(v.HMACKey);
        if (c.wrongKey) {
            encryptionKey.data()[31] ^= 0x80;
            HMACKey.data()[31] ^= 0x80;
        }
        plaintext = RNDecryptor::decryptData(message, kRNCryptorAES256Settings, encryptionKey, HMACKey, &error);
        // The cipher with reused contexts refuses it the same way, and still reads a sound message afterwards.
        const platform::crypto::KeyMessageCipher cipher(encryptionKey, HMACKey);
        platform::Error cipherError;
        EXPECT_FALSE(cipher.decrypt(message, &cipherError).has_value());
        EXPECT_EQ(cipherError.code, c.expectedCode);
        if (!c.wrongKey) {
            EXPECT_EQ(cipher.decrypt(hex(v.message)).value_or("failed").toHex(), hex(v.plaintext).toHex());
        }
    }
    EXPECT_FALSE(plaintext.has_value());
    EXPECT_EQ(error.domain, QString::fromLatin1(kRNCryptorErrorDomain));
    EXPECT_EQ(error.code, c.expectedCode);
}

const auto unchanged = [](QByteArray m) { return m; };

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMessages,
    ::testing::Values(DamageCase { "FlippedIVBit", false, [](QByteArray m) { return flipped(m, 5); }, "", false,
                          kRNCryptorHMACMismatch },
        DamageCase { "FlippedCiphertextBit", false, [](QByteArray m) { return flipped(m, 20); }, "", false,
            kRNCryptorHMACMismatch },
        DamageCase { "FlippedLastByte", false, [](QByteArray m) { return flipped(m, m.size() - 1); }, "", false,
            kRNCryptorHMACMismatch },
        DamageCase { "LastBlockRemoved", false, [](QByteArray m) { return m.remove(m.size() - 48, 16); }, "", false,
            kRNCryptorHMACMismatch },
        DamageCase { "TruncatedInsideHMAC", false, [](QByteArray m) { return m.left(m.size() - 10); }, "", false,
            kRNCryptorHMACMismatch },
        DamageCase {
            "TruncatedToHeader", false, [](QByteArray m) { return m.left(18); }, "", false, kRNCryptorHMACMismatch },
        DamageCase { "TruncatedInsideHeader", false, [](QByteArray m) { return m.left(10); }, "", false,
            kRNCryptorUnknownHeader },
        DamageCase { "Empty", false, [](QByteArray) { return QByteArray(); }, "", false, kRNCryptorUnknownHeader },
        DamageCase { "OtherVersion", false, [](QByteArray m) { return m.replace(0, 1, "\x02"); }, "", false,
            kRNCryptorUnknownHeader },
        DamageCase { "PasswordMessageForKeys", false, [](QByteArray) { return hex(longPasswordVector().message); }, "",
            false, kRNCryptorUnknownHeader },
        DamageCase { "WrongKey", false, unchanged, "", true, kRNCryptorHMACMismatch },
        DamageCase { "WrongPassword", true, unchanged, "thepassworD", false, kRNCryptorHMACMismatch },
        DamageCase { "FlippedSaltBit", true, [](QByteArray m) { return flipped(m, 3); }, "thepassword", false,
            kRNCryptorHMACMismatch },
        DamageCase { "EmptyPasswordMessage", true, [](QByteArray) { return QByteArray(); }, "thepassword", false,
            kRNCryptorUnknownHeader },
        DamageCase { "KeyMessageForPassword", true, [](QByteArray) { return hex(longKeyVector().message); },
            "thepassword", false, kRNCryptorUnknownHeader }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MessageKeys, OfTheWrongLengthOrUnreadableSettingsAreRefused)
{
    platform::Error error;
    const SecureBytes shortKey(QByteArray(16, 'k'));
    const SecureBytes goodKey(QByteArray(32, 'k'));
    EXPECT_FALSE(RNEncryptor::encryptData("x", kRNCryptorAES256Settings, shortKey, goodKey, &error).has_value());
    EXPECT_EQ(error.code, kRNCryptorInvalidKey);
    error = {};
    EXPECT_FALSE(
        RNDecryptor::decryptData(hex(longKeyVector().message), kRNCryptorAES256Settings, goodKey, shortKey, &error)
            .has_value());
    EXPECT_EQ(error.code, kRNCryptorInvalidKey);

    const platform::crypto::KeyMessageCipher shortKeys(goodKey, shortKey);
    error = {};
    EXPECT_FALSE(shortKeys.encrypt("x", &error).has_value());
    EXPECT_EQ(error.code, kRNCryptorInvalidKey);
    error = {};
    EXPECT_FALSE(shortKeys.decrypt(hex(longKeyVector().message), &error).has_value());
    EXPECT_EQ(error.code, kRNCryptorInvalidKey);

    // A reader could not derive the keys of a message made with fewer rounds.
    RNCryptorSettings fewerRounds = kRNCryptorAES256Settings;
    fewerRounds.keySettings.rounds = 1000;
    error = {};
    EXPECT_FALSE(RNEncryptor::encryptData("x", fewerRounds, QStringLiteral("pw"), &error).has_value());
    EXPECT_EQ(error.code, kRNCryptorInvalidKey);
}

// The keyed HMAC of key messages against published HMAC-SHA256 answers: keys shorter than, equal to and longer than
// the hash block (a longer key is hashed first, an equal one is not), data within one block and across several. Each
// tag is asked for twice from the same object, so its kept states must come out of a message unchanged.
struct HmacVector
{
    const char *title;
    QByteArray key;
    QByteArray data;
    const char *tag;
};

void PrintTo(const HmacVector &v, std::ostream *os)
{
    *os << v.title;
}

class KeyedHmacVectors : public ::testing::TestWithParam<HmacVector>
{
};

TEST_P(KeyedHmacVectors, GiveThePublishedTag)
{
    const HmacVector &v = GetParam();
    const platform::crypto::KeyedHmacSha256 hmac { SecureBytes(v.key) };
    for (int round = 0; round < 2; ++round) {
        unsigned char tag[platform::crypto::KeyedHmacSha256::kTagSize];
        ASSERT_TRUE(
            hmac.tag(reinterpret_cast<const unsigned char *>(v.data.constData()), std::size_t(v.data.size()), tag));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(tag), sizeof tag).toHex(), QByteArray(v.tag)) << round;
    }
}

// The streaming HMAC of file messages over the same answers, its data fed in pieces of every size from one byte up
// (pieces that straddle the hash block too); once final, it gives nothing more.
TEST_P(KeyedHmacVectors, GiveThePublishedTagStreamedInPieces)
{
    const HmacVector &v = GetParam();
    const auto *data = reinterpret_cast<const unsigned char *>(v.data.constData());
    const auto size = std::size_t(v.data.size());
    for (std::size_t piece = 1; piece <= std::max<std::size_t>(size, 1); ++piece) {
        platform::crypto::HmacSha256 hmac { SecureBytes(v.key) };
        for (std::size_t at = 0; at < size; at += piece)
            ASSERT_TRUE(hmac.update(data + at, std::min(piece, size - at)));
        unsigned char tag[platform::crypto::HmacSha256::kTagSize];
        ASSERT_TRUE(hmac.final(tag));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(tag), sizeof tag).toHex(), QByteArray(v.tag)) << piece;
        EXPECT_FALSE(hmac.update(data, size));
        EXPECT_FALSE(hmac.final(tag));
    }
}

INSTANTIATE_TEST_SUITE_P(Published, KeyedHmacVectors,
    ::testing::Values(HmacVector { "ShortKey", QByteArray(20, '\x0b'), "Hi There",
                          "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        HmacVector { "TextKey", "Jefe", "what do ya want for nothing?",
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        HmacVector { "BlockSizeKeyNoData", QByteArray(64, '\x5c'), QByteArray(),
            "f991cd7d0fc0ee55876f37d4333852553cba7aa18072f9cf648be61fe1a254bd" },
        HmacVector { "LongKey", QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        HmacVector { "LongKeyLongData", QByteArray(131, '\xaa'),
            "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
            "hashed before being used by the HMAC algorithm.",
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" }),
    [](const auto &info) { return std::string(info.param.title); });

TEST(KeyedHmac, WithoutAKeyGivesNoTag)
{
    const platform::crypto::KeyedHmacSha256 hmac { SecureBytes() };
    unsigned char tag[platform::crypto::KeyedHmacSha256::kTagSize];
    EXPECT_FALSE(hmac.tag(reinterpret_cast<const unsigned char *>("x"), 1, tag));
    platform::crypto::HmacSha256 streamed { SecureBytes() };
    EXPECT_FALSE(streamed.update(reinterpret_cast<const unsigned char *>("x"), 1));
    EXPECT_FALSE(streamed.final(tag));
}

// Messages whose HMAC is right but whose ciphertext is not: no whole number of blocks, or padding that is not PKCS#7
// once decrypted. The key-message cipher must answer exactly what the streaming decryptor answers, and read the good
// ones (a whole block of padding, a single byte of it) to the right plaintext.
struct AuthenticCase
{
    const char *name;
    QByteArray lastBlockTail; // the plaintext's last bytes before encryption without padding, completing a block
    int extraCiphertextBytes; // bytes appended to the ciphertext before the HMAC
    bool blockless; // no ciphertext at all
};

void PrintTo(const AuthenticCase &c, std::ostream *os)
{
    *os << c.name;
}

class AuthenticButMalformed : public ::testing::TestWithParam<AuthenticCase>
{
};

TEST_P(AuthenticButMalformed, AnswerAsTheStreamingDecryptor)
{
    const AuthenticCase &c = GetParam();
    const QByteArray encryptionKey(32, 'e');
    const QByteArray HMACKey(32, 'h');
    const QByteArray iv(16, 'i');
    const QByteArray plain = QByteArray(32 - c.lastBlockTail.size(), 'p') + c.lastBlockTail;
    QByteArray ciphertext(plain.size(), '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char *>(encryptionKey.data()),
                  reinterpret_cast<const unsigned char *>(iv.data()), nullptr),
        1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(ciphertext.data()), &written,
                  reinterpret_cast<const unsigned char *>(plain.data()), int(plain.size())),
        1);
    EVP_CIPHER_CTX_free(ctx);
    if (c.blockless)
        ciphertext.clear();
    ciphertext.append(QByteArray(c.extraCiphertextBytes, 'x'));
    QByteArray message = QByteArray("\x03\x00", 2) + iv + ciphertext;
    unsigned char tag[32];
    unsigned int tagSize = 0;
    HMAC(EVP_sha256(), HMACKey.data(), int(HMACKey.size()), reinterpret_cast<const unsigned char *>(message.data()),
        std::size_t(message.size()), tag, &tagSize);
    message.append(reinterpret_cast<const char *>(tag), int(tagSize));

    platform::Error streamError;
    const auto streamed = RNDecryptor::decryptData(
        message, kRNCryptorAES256Settings, SecureBytes(encryptionKey), SecureBytes(HMACKey), &streamError);
    const platform::crypto::KeyMessageCipher cipher { SecureBytes(encryptionKey), SecureBytes(HMACKey) };
    for (int round = 0; round < 2; ++round) {
        platform::Error error;
        const auto decrypted = cipher.decrypt(message, &error);
        EXPECT_EQ(decrypted.has_value(), streamed.has_value()) << round;
        if (streamed && decrypted) {
            EXPECT_EQ(decrypted->toHex(), streamed->toHex()) << round;
        }
        if (!streamed) {
            EXPECT_EQ(error.code, streamError.code) << round;
        }
    }
    const bool wellFormed = c.extraCiphertextBytes == 0 && !c.blockless
        && (c.lastBlockTail == QByteArray(16, '\x10') || c.lastBlockTail == QByteArray("\x01"));
    EXPECT_EQ(streamed.has_value(), wellFormed);
    if (wellFormed && streamed) {
        EXPECT_EQ(*streamed, plain.left(plain.size() - c.lastBlockTail.back()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AuthenticButMalformed,
    ::testing::Values(AuthenticCase { "WholeBlockOfPadding", QByteArray(16, '\x10'), 0, false },
        AuthenticCase { "OneBytePadding", QByteArray("\x01"), 0, false },
        AuthenticCase { "PaddingZero", QByteArray(1, '\0'), 0, false },
        AuthenticCase { "PaddingOverABlock", QByteArray(17, '\x11'), 0, false },
        AuthenticCase { "PaddingBytesDiffer", QByteArray("\x02\x03\x03"), 0, false },
        AuthenticCase { "NotWholeBlocks", QByteArray("\x01"), 5, false },
        AuthenticCase { "NoCiphertext", QByteArray("\x01"), 0, true }),
    [](const auto &info) { return std::string(info.param.name); });

// Many threads share one cipher's pooled contexts: every message it makes is read by the one-shot decryptor, every
// message of the one-shot encryptor is read by it, and damaged messages in between never disturb the next one.
// There are more threads than kept contexts, so some make and free contexts of their own meanwhile.
TEST(KeyMessageCipher, PooledContextsServeManyThreadsAtOnce)
{
    const SecureBytes encryptionKey(QByteArray(32, 'e'));
    const SecureBytes HMACKey(QByteArray(32, 'h'));
    const platform::crypto::KeyMessageCipher cipher(encryptionKey, HMACKey);
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const QByteArray value = QByteArray::number(t) + QByteArray(i % 70, char('a' + t));
                const auto made = cipher.encrypt(value);
                if (!made || RNDecryptor::decryptData(*made, kRNCryptorAES256Settings, encryptionKey, HMACKey) != value)
                    ++failures;
                const auto other = RNEncryptor::encryptData(value, kRNCryptorAES256Settings, encryptionKey, HMACKey);
                if (!other || cipher.decrypt(*other) != value)
                    ++failures;
                if (i % 7 == 0 && other && cipher.decrypt(flipped(*other, other->size() / 2)).has_value())
                    ++failures;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Nonces come from a reserve of each thread: every one handed out is new, on every thread and across the
// reserve's refills (of sizes that leave a remainder short of the next), and a forked child never repeats what
// its parent hands out next from the reserve it copied.
TEST(NonceBytes, AreNeverHandedOutTwice)
{
    std::vector<QByteArray> drawn;
    std::mutex drawnMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::vector<QByteArray> mine;
            for (int i = 0; i < 400; ++i) {
                QByteArray nonce(i % 3 == 0 ? 16 : (i % 3 == 1 ? 8 : 37), '\0');
                if (!platform::crypto::nonceBytes(nonce.data(), nonce.size()))
                    nonce.clear();
                mine.push_back(nonce);
            }
            std::lock_guard lock(drawnMutex);
            drawn.insert(drawn.end(), mine.begin(), mine.end());
        });
    }
    for (auto &thread : threads)
        thread.join();
    std::set<QByteArray> distinct;
    for (const QByteArray &nonce : drawn) {
        ASSERT_FALSE(nonce.isEmpty());
        EXPECT_NE(nonce.count('\0'), nonce.size()) << "a wiped part of the reserve was handed out";
        distinct.insert(nonce);
    }
    EXPECT_EQ(distinct.size(), drawn.size());

    QByteArray first(16, '\0');
    ASSERT_TRUE(platform::crypto::nonceBytes(first.data(), first.size())); // the reserve now holds more
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QByteArray nonce(16, '\0');
        const bool made = platform::crypto::nonceBytes(nonce.data(), nonce.size());
        const ssize_t written = made ? ::write(pipeFds[1], nonce.constData(), size_t(nonce.size())) : -1;
        ::_exit(written == nonce.size() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray parent(16, '\0');
    ASSERT_TRUE(platform::crypto::nonceBytes(parent.data(), parent.size()));
    QByteArray fromChild(16, '\0');
    const ssize_t read = ::read(pipeFds[0], fromChild.data(), size_t(fromChild.size()));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(read, fromChild.size());
    EXPECT_NE(fromChild, parent);
    EXPECT_NE(fromChild, first);
}

// --- Chunking of the synchronous core ------------------------------------------------------------------------------

class ChunkedCore : public ::testing::TestWithParam<int>
{
};

TEST_P(ChunkedCore, GivesTheSameBytesWhateverTheChunkSize)
{
    const int chunk = GetParam();
    const QByteArray plaintext = QByteArray("0123456789abcdef").repeated(7) + "tail";
    const PasswordVector &v = longPasswordVector();
    const QString password = QString::fromUtf8(v.password);
    const platform::MessageNonces nonces { hex(v.encryptionSalt), hex(v.HMACSalt), hex(v.iv) };

    platform::MessageEncryptor whole(password, kRNCryptorAES256Settings, nonces);
    QByteArray expected;
    ASSERT_TRUE(whole.update(plaintext, expected));
    ASSERT_TRUE(whole.finish(expected));

    platform::MessageEncryptor chunked(password, kRNCryptorAES256Settings, nonces);
    QByteArray message;
    for (qsizetype at = 0; at < plaintext.size(); at += chunk)
        ASSERT_TRUE(chunked.update(
            QByteArrayView(plaintext).sliced(at, std::min<qsizetype>(chunk, plaintext.size() - at)), message));
    ASSERT_TRUE(chunked.finish(message));
    EXPECT_EQ(message.toHex(), expected.toHex());

    // The header, the held-back HMAC and the last block all cross chunk borders here.
    platform::MessageDecryptor decryptor(password);
    QByteArray decrypted;
    for (qsizetype at = 0; at < message.size(); at += chunk)
        ASSERT_TRUE(decryptor.update(
            QByteArrayView(message).sliced(at, std::min<qsizetype>(chunk, message.size() - at)), decrypted));
    ASSERT_TRUE(decryptor.finish(decrypted));
    EXPECT_EQ(decrypted, plaintext);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkedCore, ::testing::Values(1, 2, 3, 15, 16, 17, 31, 32, 33, 34, 35, 1000),
    [](const auto &info) { return "Chunk" + std::to_string(info.param); });

TEST(MessageDecryptorCore, AfterAFailureStaysFailed)
{
    const KeyVector &v = longKeyVector();
    platform::MessageDecryptor decryptor(key(v.encryptionKey), key(v.HMACKey));
    QByteArray out;
    ASSERT_FALSE(decryptor.update(QByteArray("\x07\x00", 2), out));
    platform::Error error;
    EXPECT_FALSE(decryptor.update(hex(v.message), out, &error));
    EXPECT_EQ(error.code, kRNCryptorUnknownHeader);
    EXPECT_FALSE(decryptor.finish(out));
    EXPECT_TRUE(out.isEmpty());
}

// --- Streaming interface -------------------------------------------------------------------------------------------

namespace {

thread_local int t_handlerDepth = 0;

struct StreamRecord
{
    QByteArray output;
    int calls = 0;
    int maxDepth = 0;
    bool onCallerThread = false;
    bool finished = false;
    platform::Error error;
};

// Runs a stream that feeds its next chunk from inside the handler, as the file cryptor does.
template <typename Make> StreamRecord runSelfFeedingStream(const QByteArray &input, qsizetype chunk, Make make)
{
    StreamRecord record;
    std::promise<void> done;
    qsizetype offset = 0;
    QThread *caller = QThread::currentThread();
    auto feed = [&](RNCryptor &cryptor) {
        if (offset >= input.size()) {
            cryptor.finish();
            return;
        }
        const QByteArray slice = input.mid(offset, chunk);
        offset += slice.size();
        cryptor.addData(slice);
    };
    auto cryptor = make([&](RNCryptor &c, const QByteArray &data) {
        ++t_handlerDepth;
        record.maxDepth = std::max(record.maxDepth, t_handlerDepth);
        record.onCallerThread = record.onCallerThread || QThread::currentThread() == caller;
        ++record.calls;
        record.output += data;
        if (!c.error().isNull() || c.isFinished()) {
            record.error = c.error();
            record.finished = c.isFinished();
            --t_handlerDepth;
            done.set_value();
            return;
        }
        feed(c);
        --t_handlerDepth;
    });
    feed(*cryptor);
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return record;
}

SecureBytes streamKey()
{
    return SecureBytes(QByteArray("0123456789abcdef0123456789abcdef"));
}

} // namespace

TEST(Stream, EncryptsChunkByChunkOnItsOwnQueueWithoutNestingHandlers)
{
    QByteArray input(5000 * 7 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < input.size(); ++i)
        input[i] = char(i * 7 + 3);
    const StreamRecord record = runSelfFeedingStream(input, 7, [](RNCryptor::Handler handler) {
        return RNEncryptor::create(kRNCryptorAES256Settings, streamKey(), streamKey(), std::move(handler));
    });
    EXPECT_TRUE(record.finished);
    EXPECT_TRUE(record.error.isNull());
    EXPECT_EQ(record.calls, 5000 + 1 + 1); // one per chunk, one for finish
    EXPECT_EQ(record.maxDepth, 1);
    EXPECT_FALSE(record.onCallerThread);

    const auto plaintext = RNDecryptor::decryptData(record.output, kRNCryptorAES256Settings, streamKey(), streamKey());
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(*plaintext, input);
}

TEST(Stream, DecryptsWhatWasEncryptedInOneGo)
{
    const QByteArray input = QByteArray("stream me ").repeated(1000);
    const auto message = RNEncryptor::encryptData(input, kRNCryptorAES256Settings, streamKey(), streamKey());
    ASSERT_TRUE(message.has_value());
    const StreamRecord record = runSelfFeedingStream(*message, 333,
        [](RNCryptor::Handler handler) { return RNDecryptor::create(streamKey(), streamKey(), std::move(handler)); });
    EXPECT_TRUE(record.finished);
    EXPECT_EQ(record.maxDepth, 1);
    EXPECT_EQ(record.output, input);
}

struct StreamFailure
{
    const char *name;
    std::function<QByteArray(QByteArray)> damage;
    int expectedCode;
};

void PrintTo(const StreamFailure &c, std::ostream *os)
{
    *os << c.name;
}

class StreamFailures : public ::testing::TestWithParam<StreamFailure>
{
};

TEST_P(StreamFailures, EndTheStreamWithTheErrorCode)
{
    const auto message
        = RNEncryptor::encryptData(QByteArray(4000, 'p'), kRNCryptorAES256Settings, streamKey(), streamKey());
    ASSERT_TRUE(message.has_value());
    const StreamRecord record = runSelfFeedingStream(GetParam().damage(*message), 1024,
        [](RNCryptor::Handler h) { return RNDecryptor::create(streamKey(), streamKey(), std::move(h)); });
    EXPECT_FALSE(record.finished);
    EXPECT_EQ(record.error.code, GetParam().expectedCode);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFailures,
    ::testing::Values(StreamFailure { "LastByteChanged", [](QByteArray m) { return flipped(m, m.size() - 1); },
                          kRNCryptorHMACMismatch },
        StreamFailure { "PlainText", [](QByteArray) { return QByteArray(3000, 'x'); }, kRNCryptorUnknownHeader },
        StreamFailure { "EmptyInput", [](QByteArray) { return QByteArray(); }, kRNCryptorUnknownHeader }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Stream, IgnoresCallsAfterTheEndAndReleasesItsHandler)
{
    std::promise<void> ended;
    auto handlerState = std::make_shared<int>(0);
    std::weak_ptr<int> watch = handlerState;
    auto cryptor = RNEncryptor::create(kRNCryptorAES256Settings, streamKey(), streamKey(),
        [state = std::move(handlerState), &ended](RNCryptor &c, const QByteArray &) {
            if (++*state == 1 && c.isFinished())
                ended.set_value();
            else
                ADD_FAILURE() << "handler called after the end";
        });
    cryptor->finish();
    cryptor->addData("late");
    cryptor->finish();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The handler, and what it holds, is let go after its last call.
    EXPECT_TRUE(testsupport::waitFor([&] { return watch.expired(); }));
}
