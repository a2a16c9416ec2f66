/*
 * Checks key and password generation, password-based key wrapping, MD5 and the copy of the master
 * password in the secret store. The first tests need no set-up and call temporary NVKeysMaster
 * objects, so a wrapped key has to open from its bytes and the password, without the object that
 * made it. The keychain tests go through static functions, which share one installed store and one
 * password source. Their fixture therefore puts a fake store in place before each test and clears
 * both afterwards.
 */
#include "vault/crypto/NVKeysMaster.h"
#include "vault/crypto/NVPathCryptor.h"

#include "platform/crypto/RNEncryptor.h"
#include "platform/system/SecretStoreFake.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using platform::SecureBytes;

namespace {

// --- Keys ----------------------------------------------------------------------------------------------------------

TEST(KeysMaster, GeneratesDistinct32ByteKeys)
{
    const auto first = NVKeysMaster().generateSecurityKey();
    const auto second = NVKeysMaster().generateSecurityKey();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->size(), 32);
    EXPECT_FALSE(*first == *second);
}

// Codes 46 to 125 make an alphabet of 125 - 46 + 1 = 80 characters, the 80 slots counted in the
// next test.
TEST(KeysMaster, MasterPasswordsHave32CharactersFromFullStopToRightBrace)
{
    const QString password = NVKeysMaster().generateMasterPassword();
    ASSERT_EQ(password.size(), 32);
    for (const QChar c : password) {
        EXPECT_GE(c.unicode(), 46);
        EXPECT_LE(c.unicode(), 125);
    }
}

TEST(KeysMaster, MasterPasswordCharactersAreUnbiased)
{
    // 256 is not a multiple of 80: reducing bytes modulo 80 would make the first 16 characters a third more
    // likely than the rest. With 64000 draws the honest ratio stays within a few percent of 1.
    std::array<int, 80> counts {};
    // Each of the 2000 passwords brings 32 characters, 64000 draws in all, so a character is
    // expected about 800 times.
    for (int i = 0; i < 2000; ++i)
        for (const QChar c : NVKeysMaster().generateMasterPassword())
            ++counts[c.unicode() - 46];
    double low = 0, high = 0;
    for (int i = 0; i < 80; ++i) {
        EXPECT_GT(counts[i], 0) << "character " << (i + 46) << " never drawn";
        (i < 16 ? low : high) += counts[i];
    }
    // Averages per character are compared because the groups differ in size: 16 characters expect
    // 12800 draws together, the other 64 expect 51200, and both averages come to 800. Modulo bias
    // would give about 1.33, well above the upper bound.
    const double ratio = (low / 16) / (high / 64);
    EXPECT_LT(ratio, 1.15);
    EXPECT_GT(ratio, 0.87);
}

class KeyWrapping : public ::testing::Test
{
protected:
    // Exactly 32 bytes long, since decryptKey gives no key for a message holding another length.
    const SecureBytes m_key { QByteArray("k3y-material-k3y-material-k3y-m!") };
    const QString m_password = QString::fromUtf8("Pässwörd");
};

TEST_F(KeyWrapping, WrapsDifferentlyEachTimeAndUnwrapsToTheKey)
{
    const auto first = NVKeysMaster().encryptKey(m_key, m_password);
    const auto second = NVKeysMaster().encryptKey(m_key, m_password);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    // In the RNCryptor layout byte 0 is the version and byte 1 the options, which tell a
    // password-based message from one made with raw keys.
    EXPECT_EQ(first->at(1), char(kRNCryptorOptionUsesPassword));
    for (const QByteArray &wrapped : { *first, *second }) {
        const auto key = NVKeysMaster().decryptKey(wrapped, m_password);
        ASSERT_TRUE(key.has_value());
        EXPECT_TRUE(*key == m_key);
    }
}

TEST_F(KeyWrapping, WrongPasswordOrBadDataGivesNoKey)
{
    const auto wrapped = NVKeysMaster().encryptKey(m_key, m_password);
    ASSERT_TRUE(wrapped.has_value());
    // Differs from the right password in one letter only, a for ä, so a conversion that drops
    // accents would be noticed.
    EXPECT_FALSE(NVKeysMaster().decryptKey(*wrapped, QString::fromUtf8("Passwörd")).has_value());
    EXPECT_FALSE(NVKeysMaster().decryptKey(QByteArray(), m_password).has_value());
    // One byte less cuts into the authentication code at the end of the message.
    EXPECT_FALSE(NVKeysMaster().decryptKey(wrapped->left(wrapped->size() - 1), m_password).has_value());
    // A password message starts with 34 bytes of header, so 40 bytes leave 6, too few even for the
    // 32-byte authentication code.
    EXPECT_FALSE(NVKeysMaster().decryptKey(wrapped->left(40), m_password).has_value());

    // An authentic message that does not hold a 32-byte key is no key either.
    const auto notAKey = RNEncryptor::encryptData(QByteArray(16, 'k'), kRNCryptorAES256Settings, m_password);
    ASSERT_TRUE(notAKey.has_value());
    EXPECT_FALSE(NVKeysMaster().decryptKey(*notAKey, m_password).has_value());
}

struct Md5Case
{
    const char *input;
    // Lower-case hex, as QByteArray::toHex writes it; upper-case digits would not compare equal.
    const char *digest;
};

// GoogleTest finds this overload by its name and argument type and uses it to show the parameter
// in messages.
void PrintTo(const Md5Case &c, std::ostream *os)
{
    *os << '"' << c.input << '"';
}

class Md5 : public ::testing::TestWithParam<Md5Case>
{
};

TEST_P(Md5, MatchesTheReferenceDigest)
{
    EXPECT_EQ(NVKeysMaster().md5FromData(GetParam().input).toHex().toStdString(), GetParam().digest);
}

// The lengths 0, 1, 3 and 14 become the test names, which must be unique: a new case needs an
// input of another length or a different naming rule.
INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5,
    ::testing::Values(Md5Case { "", "d41d8cd98f00b204e9800998ecf8427e" },
        Md5Case { "a", "0cc175b9c0f1b6a831c399e269772661" }, Md5Case { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        Md5Case { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" }),
    [](const auto &info) { return "Length" + std::to_string(std::strlen(info.param.input)); });

// --- Keychain copy, against the fake store ---------------------------------------------------------------------------

class KeychainCopy : public ::testing::Test
{
protected:
    void SetUp() override { NVKeysMaster::setSecretStore(m_store); }
    // The store and the source are static and would otherwise carry over into the next test. A
    // source may also capture a test's local variables by reference, so it must not be called
    // after that test.
    void TearDown() override
    {
        NVKeysMaster::setSecretStore(nullptr);
        NVKeysMaster::setMasterPasswordSource(nullptr);
    }

    // Reads the fake directly under the service and account names, so that a backup is not judged
    // by keychainPassword, the code's own reader.
    std::optional<QByteArray> stored() const
    {
        return m_store->secret({ QString::fromUtf8(NVKeyChainServiceName), QString::fromUtf8(NVKeyChainAccountName) });
    }

    std::shared_ptr<platform::SecretStoreFake> m_store = std::make_shared<platform::SecretStoreFake>();
};

TEST_F(KeychainCopy, BackupStoresTheWholeUtf8AndReplacesAnEarlierCopy)
{
    const QString first = QString::fromUtf8("first-pässword");
    // 19 UTF-16 units but 22 bytes of UTF-8: a length taken from the string instead of its bytes
    // would cut the end off.
    const QString second = QString::fromUtf8("zweites Passwört 🔑");
    ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(first));
    EXPECT_EQ(stored(), std::optional<QByteArray>(first.toUtf8()));
    ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(second));
    EXPECT_EQ(stored(), std::optional<QByteArray>(second.toUtf8()));
    EXPECT_EQ(m_store->itemCount(), 1);
    EXPECT_TRUE(NVKeysMaster::keychainPassword().has_value());
}

TEST_F(KeychainCopy, AFailedBackupIsReportedToTheCaller)
{
    m_store->failStore(platform::SecretStore::AuthorizationFailed);
    platform::Error error;
    EXPECT_FALSE(NVKeysMaster::backupPasswordToKeychain(QStringLiteral("pw"), &error));
    EXPECT_EQ(error.code, platform::SecretStore::AuthorizationFailed);
    EXPECT_FALSE(stored().has_value());
}

TEST_F(KeychainCopy, AnEmptyOrMissingPasswordIsNeverBackedUp)
{
    platform::Error error;
    EXPECT_FALSE(NVKeysMaster::backupPasswordToKeychain(QString(), &error));
    EXPECT_EQ(error.code, platform::SecretStore::InvalidParameter);

    // Cleared because the same code is expected again; the old value would let the next check pass
    // unearned.
    error = {};
    EXPECT_FALSE(NVKeysMaster::setShouldBackupToKeychain(true, &error)); // no source installed
    EXPECT_EQ(error.code, platform::SecretStore::InvalidParameter);

    NVKeysMaster::setMasterPasswordSource([] { return QString(); });
    EXPECT_FALSE(NVKeysMaster::setShouldBackupToKeychain(true));
    EXPECT_EQ(m_store->itemCount(), 0);
}

TEST_F(KeychainCopy, SwitchingOnStoresThePlainMasterPasswordAndOffRemovesIt)
{
    const QString plain = QString::fromUtf8("odd-length pässwörd");
    // The source hands the password over scrambled, while the store must receive it plain.
    // Swapping pairs undoes itself, and the 19 units here leave a last one without a partner.
    NVKeysMaster::setMasterPasswordSource([&] { return NVPathCryptor::encodeString(plain); });
    ASSERT_TRUE(NVKeysMaster::setShouldBackupToKeychain(true));
    EXPECT_EQ(stored(), std::optional<QByteArray>(plain.toUtf8()));

    ASSERT_TRUE(NVKeysMaster::setShouldBackupToKeychain(false));
    EXPECT_EQ(m_store->itemCount(), 0);
    EXPECT_FALSE(NVKeysMaster::keychainPassword().has_value());
}

TEST_F(KeychainCopy, RemovingWhenThereIsNoItemSucceedsQuietly)
{
    platform::Error error;
    EXPECT_TRUE(NVKeysMaster::removePasswordFromKeychain(&error));
    EXPECT_TRUE(error.isNull());
}

TEST_F(KeychainCopy, FailuresToFindOrRemoveAreReported)
{
    ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(QStringLiteral("pw")));

    // Removal looks the item up first, so an error in finding it must come back instead of passing
    // for an item that is not there.
    m_store->failFind(platform::SecretStore::UserCanceled);
    platform::Error error;
    EXPECT_FALSE(NVKeysMaster::removePasswordFromKeychain(&error));
    EXPECT_EQ(error.code, platform::SecretStore::UserCanceled);

    // The find error set above no longer applies, so this removal gets as far as the remove step
    // and fails there.
    m_store->failRemove(platform::SecretStore::InternalFailure);
    error = {};
    EXPECT_FALSE(NVKeysMaster::removePasswordFromKeychain(&error));
    EXPECT_EQ(error.code, platform::SecretStore::InternalFailure);
    EXPECT_EQ(m_store->itemCount(), 1);

    // keychainPassword is called without an error argument here: a failed lookup reads just like a
    // missing password.
    m_store->failFind(platform::SecretStore::UserCanceled);
    EXPECT_FALSE(NVKeysMaster::keychainPassword().has_value());
}

} // namespace
