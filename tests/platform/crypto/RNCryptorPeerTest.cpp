// Messages checked against an independent implementation of the format: Python's cryptography package.
#include "platform/crypto/RNDecryptor.h"
#include "platform/crypto/RNEncryptor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// A message is a header, the AES-CBC ciphertext and a 32-byte HMAC-SHA256 over all that precedes
// it. With keys the header is 03 00 and a 16-byte IV, 18 bytes in all; with a password it is 03
// 01, two 8-byte salts and the IV, 34 bytes. The IV thus ends the header in both, which is why the
// script finds it from the header size. The first salt derives the encryption key, the second the
// HMAC key. A failed assert or tag check raises, and Python then exits with a non-zero code.
const char kPeerScript[] = R"PY(
import os, sys
from cryptography.hazmat.primitives import hashes, hmac, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

def derive(password, salt):
    return PBKDF2HMAC(hashes.SHA1(), 32, salt, 10000).derive(password)

def tag(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h

def decrypt(message, enc_key, hmac_key, header_size):
    body, expected = message[:-32], message[-32:]
    tag(hmac_key, body).verify(expected)
    iv = body[header_size - 16:header_size]
    d = Cipher(algorithms.AES(enc_key), modes.CBC(iv)).decryptor()
    u = padding.PKCS7(128).unpadder()
    return u.update(d.update(body[header_size:]) + d.finalize()) + u.finalize()

def encrypt(plaintext, enc_key, hmac_key, header):
    p = padding.PKCS7(128).padder()
    e = Cipher(algorithms.AES(enc_key), modes.CBC(header[-16:])).encryptor()
    body = header + e.update(p.update(plaintext) + p.finalize()) + e.finalize()
    return body + tag(hmac_key, body).finalize()

mode, secret = sys.argv[1], bytes.fromhex(sys.argv[2])
data = bytes.fromhex(sys.stdin.read())
if mode == "decrypt-key":
    assert data[:2] == b"\x03\x00"
    out = decrypt(data, secret, secret, 18)
elif mode == "decrypt-password":
    assert data[:2] == b"\x03\x01"
    out = decrypt(data, derive(secret, data[2:10]), derive(secret, data[10:18]), 34)
elif mode == "encrypt-key":
    out = encrypt(data, secret, secret, b"\x03\x00" + os.urandom(16))
else:
    salts = os.urandom(16)
    out = encrypt(data, derive(secret, salts[:8]), derive(secret, salts[8:]), b"\x03\x01" + salts + os.urandom(16))
sys.stdout.write(out.hex())
)PY";

class PythonPeer : public ::testing::Test
{
protected:
    // GTEST_SKIP and ASSERT return from here, and GoogleTest then does not run the test body, so
    // the tests can rely on m_python and m_script being set.
    void SetUp() override
    {
        m_python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (m_python.isEmpty())
            GTEST_SKIP() << "python3 is not installed";
        QProcess probe;
        probe.start(m_python, { QStringLiteral("-c"), QStringLiteral("import cryptography") });
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            GTEST_SKIP() << "Python's cryptography package is not installed";
        ASSERT_TRUE(m_dir.isValid());
        m_script = m_dir.filePath(QStringLiteral("peer.py"));
        QFile file(m_script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes may still be buffered here; they reach the disk when file is destroyed at the
        // end of SetUp, before a test starts the script.
        file.write(kPeerScript);
    }

    // The peer's output, or none when it refused the input.
    std::optional<QByteArray> peer(const char *mode, const QByteArray &secret, const QByteArray &data)
    {
        QProcess process;
        // Secret and data travel as hex, so that arbitrary bytes pass unchanged through the
        // argument list and the text streams.
        process.start(m_python, { m_script, QString::fromLatin1(mode), QString::fromLatin1(secret.toHex()) });
        process.write(data.toHex());
        // The script reads its input to the end, so without this it would wait until the timeout
        // below.
        process.closeWriteChannel();
        // A timeout, a crash and a non-zero exit all count as no output. The exit code is looked
        // at last, since it is meaningful only after a normal exit.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return QByteArray::fromHex(process.readAllStandardOutput());
    }

    QString m_python;
    // Each test gets a new fixture, hence its own folder, which is removed together with the
    // script.
    QTemporaryDir m_dir;
    QString m_script;
};

struct PeerCase
{
    const char *name;
    bool passwordMessage;
    qsizetype size;
};

void PrintTo(const PeerCase &c, std::ostream *os)
{
    *os << c.name;
}

// The parameter is added here and not in PythonPeer, so that the plain TEST_F at the end can use
// the same peer without one.
class PeerExchange : public PythonPeer, public ::testing::WithParamInterface<PeerCase>
{
protected:
    QByteArray plaintext() const
    {
        QByteArray bytes(GetParam().size, Qt::Uninitialized);
        // The content depends on the index alone, so failures repeat. The product by itself would
        // repeat every 256 bytes; the shifted index prevents that: byte 0 is 0x00, byte 256 is
        // 0x20.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131) ^ (i >> 3));
        return bytes;
    }

    // Non-ASCII on purpose: both sides must derive their keys from the same UTF-8 bytes.
    const QString m_password = QStringLiteral("pässwörd 中文 🔑");
    // 32 bytes, the key size of AES-256. It serves for encryption and HMAC alike, because the
    // script takes a single secret and uses it for both.
    const platform::SecureBytes m_key { QByteArray("an example vault key of 32 bytes") };
};

TEST_P(PeerExchange, PeerAuthenticatesAndDecryptsOurMessage)
{
    const QByteArray input = plaintext();
    std::optional<QByteArray> message;
    std::optional<QByteArray> decrypted;
    if (GetParam().passwordMessage) {
        message = RNEncryptor::encryptData(input, kRNCryptorAES256Settings, m_password);
        ASSERT_TRUE(message.has_value());
        decrypted = peer("decrypt-password", m_password.toUtf8(), *message);
    } else {
        message = RNEncryptor::encryptData(input, kRNCryptorAES256Settings, m_key, m_key);
        ASSERT_TRUE(message.has_value());
        decrypted = peer("decrypt-key", m_key.toByteArray(), *message);
    }
    ASSERT_TRUE(decrypted.has_value()) << "the peer refused our message";
    EXPECT_EQ(*decrypted, input);
}

// The peer draws its salts and IV at random, so its message differs from run to run and only the
// decrypted text can be compared.
TEST_P(PeerExchange, WeDecryptThePeersMessage)
{
    const QByteArray input = plaintext();
    std::optional<QByteArray> decrypted;
    if (GetParam().passwordMessage) {
        const auto message = peer("encrypt-password", m_password.toUtf8(), input);
        ASSERT_TRUE(message.has_value());
        decrypted = RNDecryptor::decryptData(*message, m_password);
    } else {
        const auto message = peer("encrypt-key", m_key.toByteArray(), input);
        ASSERT_TRUE(message.has_value());
        decrypted = RNDecryptor::decryptData(*message, kRNCryptorAES256Settings, m_key, m_key);
    }
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(*decrypted, input);
}

// Empty input still makes one whole block of padding, so a key message is 18 + 16 + 32 = 66 bytes.
// 100005 bytes are 6250 blocks and 5 bytes more, so the last block gets 11 bytes of padding.
INSTANTIATE_TEST_SUITE_P(Messages, PeerExchange,
    ::testing::Values(PeerCase { "KeyEmpty", false, 0 }, PeerCase { "KeyManyBlocks", false, 100005 },
        PeerCase { "PasswordEmpty", true, 0 }, PeerCase { "PasswordManyBlocks", true, 100005 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PythonPeer, RefusesOurMessageWithOneBitChanged)
{
    // Guards the peer itself: a check that accepted anything would make the exchange above worthless.
    const platform::SecureBytes key(QByteArray("an example vault key of 32 bytes"));
    // The header takes 18 bytes, so byte 20, changed below, lies in the ciphertext. The HMAC
    // covers it, and the script checks the tag before it decrypts.
    auto message = RNEncryptor::encryptData("contents", kRNCryptorAES256Settings, key, key);
    ASSERT_TRUE(message.has_value());
    (*message)[20] = char((*message)[20] ^ 0x04);
    EXPECT_FALSE(peer("decrypt-key", key.toByteArray(), *message).has_value());
}

} // namespace
