// One file through the stream cryptor: sizes around the chunk, what counts as foreign or damaged, what is left
// at the output path, cancellation, and inputs that are not files.
#include "vault/crypto/NVStreamCryptor.h"
#include "DataPathTestSupport.h"
#include "platform/crypto/RNDecryptor.h"
#include "platform/crypto/RNEncryptor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <numeric>
#include <sys/socket.h>
#include <sys/un.h>

using namespace datapath;
using platform::SecureBytes;

namespace {

const SecureBytes kKey(QByteArray(32, '\x5a'));

class NVStreamCryptorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = native(testsupport::testHome()) + "/stream";
        ::mkdir(m_folder.constData(), 0700);
    }
    void TearDown() override
    {
        NVOutputFile::setUsesUnnamedFilesForTesting(true);
        NVOutputFile::setLinksByDescriptorForTesting(true);
    }

    QByteArray path(const char *name) const { return m_folder + '/' + name; }

    // Runs one cryptor; `chunks` gets the progress calls.
    quint64 run(quint64 direction, const QByteArray &in, const QByteArray &out, QList<quint64> *chunks = nullptr,
        const std::optional<SecureBytes> &key = kKey)
    {
        NVStreamCryptor cryptor(fromNative(in), fromNative(out), key, key, direction);
        if (chunks)
            cryptor.setProgressHandler([chunks](quint64 bytes) { chunks->append(bytes); });
        const quint64 state = cryptor.process();
        EXPECT_EQ(cryptor.resultState(), state);
        return state;
    }

    // Names in the folder other than the ones given.
    QStringList strayEntries(const QStringList &expected) const
    {
        QStringList names
            = QDir(fromNative(m_folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : expected)
            names.removeAll(name);
        return names;
    }

    QByteArray m_folder;
};

TEST_F(NVStreamCryptorTest, RoundTripsSizesAroundTheChunk)
{
    const qsizetype chunk = NVStreamCryptor::kChunkSize;
    struct Case
    {
        qsizetype size;
        int chunks; // progress calls of the encryption: one per full chunk, one for the rest with the end
    };
    for (const Case c : { Case { 0, 1 }, Case { 1, 1 }, Case { 15, 1 }, Case { 16, 1 }, Case { chunk - 1, 1 },
             Case { chunk, 2 }, Case { chunk + 1, 2 }, Case { 3 * chunk + 17, 4 } }) {
        SCOPED_TRACE(c.size);
        const QByteArray plain = randomBytes(c.size, quint32(c.size));
        writeBytes(path("in"), plain);
        QList<quint64> chunks;
        ASSERT_EQ(run(0, path("in"), path("enc"), &chunks), NVStreamCryptorResultStateDone);
        const QByteArray encrypted = readBytes(path("enc"));
        // Header (version, options, IV), the padded ciphertext, the HMAC.
        EXPECT_EQ(encrypted.size(), 2 + 16 + (c.size / 16 + 1) * 16 + 32);
        EXPECT_EQ(chunks.size(), c.chunks);
        EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), quint64(0)), quint64(encrypted.size()));
        EXPECT_EQ(RNDecryptor::decryptData(encrypted, kRNCryptorAES256Settings, kKey, kKey), plain);

        QList<quint64> decrypted;
        ASSERT_EQ(run(1, path("enc"), path("out"), &decrypted), NVStreamCryptorResultStateDone);
        EXPECT_EQ(readBytes(path("out")), plain);
        EXPECT_EQ(std::accumulate(decrypted.begin(), decrypted.end(), quint64(0)), quint64(c.size));
    }
}

// The tag a run reports is the one that ends the message; a decryption told to expect a tag takes no other
// message, even a whole one under the same key, and leaves nothing at its output.
TEST_F(NVStreamCryptorTest, AnExpectedTagAdmitsOnlyItsOwnMessage)
{
    const qsizetype chunk = NVStreamCryptor::kChunkSize;
    struct Case
    {
        const char *name;
        qsizetype size;
    };
    for (const Case c : { Case { "empty", 0 }, Case { "small", 100 }, Case { "beyond a chunk", chunk + 5 } }) {
        SCOPED_TRACE(c.name);
        writeBytes(path("in"), randomBytes(c.size, 4));
        NVStreamCryptor first
            = NVStreamCryptor::forEncryption(fromNative(path("in")), fromNative(path("one")), kKey, kKey);
        ASSERT_EQ(first.process(), NVStreamCryptorResultStateDone);
        NVStreamCryptor second
            = NVStreamCryptor::forEncryption(fromNative(path("in")), fromNative(path("two")), kKey, kKey);
        ASSERT_EQ(second.process(), NVStreamCryptorResultStateDone);
        EXPECT_EQ(first.authenticationTag(), readBytes(path("one")).right(32));
        EXPECT_NE(first.authenticationTag(), second.authenticationTag()) << "each message has a tag of its own";

        for (const auto &[input, done] : { std::pair { "one", true }, std::pair { "two", false } }) {
            SCOPED_TRACE(input);
            ::unlink(path("out").constData());
            NVStreamCryptor decryption
                = NVStreamCryptor::forDecryption(fromNative(path(input)), fromNative(path("out")), kKey, kKey);
            decryption.setExpectedTag(first.authenticationTag());
            int chunks = 0;
            decryption.setProgressHandler([&chunks](quint64) { ++chunks; });
            EXPECT_EQ(decryption.process(), done ? NVStreamCryptorResultStateDone : NVStreamCryptorResultStateFailed);
            if (!done) {
                EXPECT_EQ(chunks, 0) << "another message is refused before any of it is decrypted";
            }
            EXPECT_EQ(QFileInfo::exists(fromNative(path("out"))), done);
            EXPECT_EQ(decryption.authenticationTag(), done ? first.authenticationTag() : QByteArray());
        }
    }
    EXPECT_EQ(strayEntries({ "in", "one", "two", "out" }), QStringList());
}

// A decryption told the input's size by a listing reads no status of its own: whatever stands at the path by the
// time it is opened must still be the expected message. Anything else there (another message, one that grew or
// shrank, a FIFO, a folder) fails the run with nothing written; the right file at its listed size decrypts.
TEST_F(NVStreamCryptorTest, AListedSizeAdmitsOnlyTheExpectedMessage)
{
    const qsizetype chunk = NVStreamCryptor::kChunkSize;
    for (const qsizetype size : { qsizetype(100), chunk + 5 }) {
        SCOPED_TRACE(size);
        const QByteArray plain = randomBytes(size, 6);
        writeBytes(path("in"), plain);
        ASSERT_EQ(run(0, path("in"), path("expected")), NVStreamCryptorResultStateDone);
        const QByteArray expected = readBytes(path("expected"));
        ASSERT_EQ(run(0, path("in"), path("other")), NVStreamCryptorResultStateDone);
        const QByteArray other = readBytes(path("other"));
        writeBytes(path("in"), plain + "more");
        ASSERT_EQ(run(0, path("in"), path("longer")), NVStreamCryptorResultStateDone);
        const QByteArray longer = readBytes(path("longer"));

        struct Case
        {
            const char *name;
            std::function<void()> place; // puts something at path("at")
            quint64 state;
        };
        const QByteArray at = path("at");
        const auto file = [&](const QByteArray &bytes) {
            return [&, bytes] {
                ::unlink(at.constData());
                ::rmdir(at.constData());
                writeBytes(at, bytes);
            };
        };
        const Case cases[] = {
            { "the message", file(expected), NVStreamCryptorResultStateDone },
            { "another message of the same size", file(other), NVStreamCryptorResultStateFailed },
            { "the message grown by a byte", file(expected + 'x'), NVStreamCryptorResultStateFailed },
            { "the message cut by a byte", file(expected.chopped(1)), NVStreamCryptorResultStateFailed },
            { "a longer message", file(longer), NVStreamCryptorResultStateFailed },
            { "a FIFO",
                [&] {
                    ::unlink(at.constData());
                    ASSERT_EQ(::mkfifo(at.constData(), 0600), 0);
                },
                NVStreamCryptorResultStateFailed },
            { "a folder",
                [&] {
                    ::unlink(at.constData());
                    ASSERT_EQ(::mkdir(at.constData(), 0700), 0);
                },
                NVStreamCryptorResultStateFailed },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            c.place();
            ::unlink(path("out").constData());
            NVStreamCryptor cryptor = NVStreamCryptor::forDecryptionOfNativePaths(at, path("out"), kKey);
            cryptor.setExpectedTag(expected.right(32));
            cryptor.setListedInputSize(expected.size());
            cryptor.setCreatesOutputAtItsName(true);
            int chunks = 0;
            cryptor.setProgressHandler([&chunks](quint64) { ++chunks; });
            EXPECT_EQ(cryptor.process(), c.state);
            if (c.state == NVStreamCryptorResultStateDone) {
                EXPECT_EQ(readBytes(path("out")), plain);
            } else {
                EXPECT_EQ(chunks, 0) << "nothing of it is decrypted";
                EXPECT_FALSE(QFileInfo::exists(fromNative(path("out"))));
            }
        }
        ::unlink(at.constData());
        ::rmdir(at.constData());
        for (const char *name : { "in", "expected", "other", "longer", "out" })
            ::unlink(path(name).constData());
    }
}

TEST_F(NVStreamCryptorTest, OutputsAreOwnerOnlyAndReplaceWhatWasThereOnlyWhenComplete)
{
    writeBytes(path("in"), "secret");
    writeBytes(path("enc"), "older file", 0644);
    ASSERT_EQ(run(0, path("in"), path("enc")), NVStreamCryptorResultStateDone);
    EXPECT_EQ(vaulttest::modeOf(fromNative(path("enc"))), 0600);
    EXPECT_EQ(RNDecryptor::decryptData(readBytes(path("enc")), kRNCryptorAES256Settings, kKey, kKey), "secret");

    // A failed run leaves the file that was there as it was.
    writeBytes(path("bad"), RNEncryptor::encryptData("x", kRNCryptorAES256Settings, kKey, kKey)->chopped(1));
    writeBytes(path("out"), "keep me");
    EXPECT_EQ(run(1, path("bad"), path("out")), NVStreamCryptorResultStateFailed);
    EXPECT_EQ(readBytes(path("out")), "keep me");
    EXPECT_TRUE(strayEntries({ "in", "enc", "bad", "out" }).isEmpty());
}

// Where the file system has no unnamed files, the output is a hidden file renamed into place, and a failed
// run removes it.
TEST_F(NVStreamCryptorTest, FallbackOutputLeavesNothingBehindEither)
{
    NVOutputFile::setUsesUnnamedFilesForTesting(false);
    const QByteArray plain = randomBytes(3 * NVStreamCryptor::kChunkSize / 2, 3);
    writeBytes(path("in"), plain);
    ASSERT_EQ(run(0, path("in"), path("enc")), NVStreamCryptorResultStateDone);
    QByteArray damaged = readBytes(path("enc"));
    damaged[40] = char(damaged[40] ^ 1);
    writeBytes(path("bad"), damaged);
    EXPECT_EQ(run(1, path("bad"), path("out")), NVStreamCryptorResultStateFailed);
    ASSERT_EQ(run(1, path("enc"), path("good")), NVStreamCryptorResultStateDone);
    EXPECT_EQ(readBytes(path("good")), plain);
    EXPECT_EQ(strayEntries({ "in", "enc", "bad", "good" }), QStringList());
}

// Every way of making the output (an unnamed file linked by its descriptor or through /proc, the hidden file
// renamed, or a small output made at its name once converted), by path or relative to a descriptor of the
// output's folder, which is not the working folder: a new file and a replaced one land complete at their names in
// that folder, both ways through the cipher; a damaged input leaves nothing anywhere. An output told not to replace
// what is in its way fails and leaves that file as it was.
TEST_F(NVStreamCryptorTest, OutputsLandAtTheirNamesInEveryWayOfMakingThem)
{
    struct Way
    {
        const char *name;
        bool unnamed;
        bool linksByDescriptor;
        bool folderDescriptor;
        bool atItsName = false;
    };
    const Way ways[] = {
        { "unnamed, linked by descriptor, by path", true, true, false },
        { "unnamed, linked by descriptor, folder descriptor", true, true, true },
        { "unnamed, linked through /proc, by path", true, false, false },
        { "unnamed, linked through /proc, folder descriptor", true, false, true },
        { "hidden file renamed, by path", false, true, false },
        { "hidden file renamed, folder descriptor", false, true, true },
        { "at its name, by path", true, true, false, true },
        { "at its name, folder descriptor", true, true, true, true },
        { "at its name, hidden file renamed where one is in the way", false, true, true, true },
    };
    const QByteArray plain = randomBytes(5000, 7);
    writeBytes(path("in"), plain);
    ASSERT_EQ(run(0, path("in"), path("enc")), NVStreamCryptorResultStateDone);
    QByteArray damaged = readBytes(path("enc"));
    damaged[40] = char(damaged[40] ^ 1);
    writeBytes(path("bad"), damaged);
    const QByteArray folder = path("sub");
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const platform::FileDescriptor folderFd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folderFd);
    const QDir sub(fromNative(folder));

    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        NVOutputFile::setUsesUnnamedFilesForTesting(way.unnamed);
        NVOutputFile::setLinksByDescriptorForTesting(way.linksByDescriptor);
        writeBytes(folder + "/over", "older file", 0644);
        const auto convert = [&](quint64 direction, const QByteArray &in, const char *name, bool replaces = true) {
            NVStreamCryptor cryptor(fromNative(in), fromNative(folder + '/' + name), kKey, kKey, direction);
            if (way.folderDescriptor)
                cryptor.setOutputFolderDescriptor(folderFd.get());
            cryptor.setCreatesOutputAtItsName(way.atItsName);
            cryptor.setReplacesOutput(replaces);
            return cryptor.process();
        };
        EXPECT_EQ(convert(1, path("enc"), "over", false), NVStreamCryptorResultStateFailed);
        EXPECT_EQ(readBytes(folder + "/over"), "older file");
        EXPECT_EQ(convert(1, path("enc"), "new"), NVStreamCryptorResultStateDone);
        EXPECT_EQ(convert(1, path("enc"), "over"), NVStreamCryptorResultStateDone);
        EXPECT_EQ(convert(1, path("bad"), "none"), NVStreamCryptorResultStateFailed);
        EXPECT_EQ(convert(0, path("in"), "sealed"), NVStreamCryptorResultStateDone);
        EXPECT_EQ(readBytes(folder + "/new"), plain);
        EXPECT_EQ(readBytes(folder + "/over"), plain);
        EXPECT_EQ(vaulttest::modeOf(fromNative(folder + "/over")), 0600);
        EXPECT_EQ(RNDecryptor::decryptData(readBytes(folder + "/sealed"), kRNCryptorAES256Settings, kKey, kKey), plain);
        EXPECT_EQ(sub.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ "new", "over", "sealed" }));
        EXPECT_TRUE(strayEntries({ "in", "enc", "bad", "sub" }).isEmpty());
        EXPECT_TRUE(
            QDir::current().entryList({ "new", "over", "none", "._*" }, QDir::AllEntries | QDir::Hidden).isEmpty());
        for (const char *name : { "/new", "/over", "/sealed" })
            ASSERT_EQ(::unlink((folder + name).constData()), 0);
    }
}

// A file made at its name that is dropped before it is complete (a failed write, a cancel) is gone, by path and
// relative to its folder; one that finds a file in its way leaves that file as it was until a complete one
// replaces it.
TEST_F(NVStreamCryptorTest, AFileMadeAtItsNameIsGoneWhenDroppedAndReplacesNothingUntilComplete)
{
    const QByteArray folder = path("sub");
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const platform::FileDescriptor folderFd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folderFd);
    for (const int fd : { -1, folderFd.get() }) {
        SCOPED_TRACE(fd < 0 ? "by path" : "folder descriptor");
        {
            platform::Error error;
            auto file = NVOutputFile::create(folder + "/part", &error, fd, NVOutputFile::Placement::AtItsName);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->write("half of it", &error));
            EXPECT_TRUE(QFileInfo::exists(fromNative(folder + "/part")));
        }
        EXPECT_FALSE(QFileInfo::exists(fromNative(folder + "/part")));

        writeBytes(folder + "/kept", "older file", 0644);
        {
            platform::Error error;
            auto file = NVOutputFile::create(folder + "/kept", &error, fd, NVOutputFile::Placement::AtItsName);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->write("newer", &error));
            EXPECT_EQ(readBytes(folder + "/kept"), "older file");
            ASSERT_TRUE(file->commit(false, &error));
        }
        EXPECT_EQ(readBytes(folder + "/kept"), "newer");
        EXPECT_EQ(QDir(fromNative(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ "kept" }));
        ASSERT_EQ(::unlink((folder + "/kept").constData()), 0);
    }
}

// Only input that does not begin like the format passes through (0); a file of the format that is damaged
// anywhere, even cut inside its header, fails (3), and nothing is left at the output path either way.
TEST_F(NVStreamCryptorTest, ForeignInputPassesDamagedInputFails)
{
    const QByteArray plain = randomBytes(2 * NVStreamCryptor::kChunkSize + 5, 9);
    const QByteArray good = *RNEncryptor::encryptData(plain, kRNCryptorAES256Settings, kKey, kKey);
    const auto flipped = [&](qsizetype at) {
        QByteArray bytes = good;
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Case
    {
        const char *name;
        QByteArray input;
        quint64 state;
    };
    const Case cases[] = {
        { "plain text", "Just some notes.\n", NVStreamCryptorResultStateNotEncrypted },
        { "empty", QByteArray(), NVStreamCryptorResultStateNotEncrypted },
        { "one foreign byte", "\x05", NVStreamCryptorResultStateNotEncrypted },
        { "password message", *RNEncryptor::encryptData("x", kRNCryptorAES256Settings, QStringLiteral("pw")),
            NVStreamCryptorResultStateNotEncrypted },
        { "last byte changed", flipped(good.size() - 1), NVStreamCryptorResultStateFailed },
        { "first chunk changed", flipped(100), NVStreamCryptorResultStateFailed },
        { "IV changed", flipped(5), NVStreamCryptorResultStateFailed },
        { "one byte cut", good.chopped(1), NVStreamCryptorResultStateFailed },
        { "cut at a chunk", good.left(NVStreamCryptor::kChunkSize), NVStreamCryptorResultStateFailed },
        { "cut after the header", good.left(40), NVStreamCryptorResultStateFailed },
        { "cut inside the header", good.left(10), NVStreamCryptorResultStateFailed },
        { "only the version byte", good.left(1), NVStreamCryptorResultStateFailed },
        { "other key",
            *RNEncryptor::encryptData(
                plain, kRNCryptorAES256Settings, SecureBytes(QByteArray(32, 'o')), SecureBytes(QByteArray(32, 'o'))),
            NVStreamCryptorResultStateFailed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("in"), c.input);
        NVStreamCryptor cryptor(fromNative(path("in")), fromNative(path("out")), kKey, kKey, 1);
        EXPECT_EQ(cryptor.process(), c.state);
        EXPECT_FALSE(cryptor.streamError().has_value());
        EXPECT_EQ(strayEntries({ "in" }), QStringList());
    }
}

// Encryption never answers "not encrypted": an engine error while encrypting is a failure.
TEST_F(NVStreamCryptorTest, EncryptionEngineErrorsFail)
{
    writeBytes(path("in"), "data");
    const SecureBytes shortKey(QByteArray(16, 'k'));
    EXPECT_EQ(run(0, path("in"), path("out"), nullptr, shortKey), NVStreamCryptorResultStateFailed);
    EXPECT_EQ(strayEntries({ "in" }), QStringList());
}

TEST_F(NVStreamCryptorTest, FileErrorsFailWithTheirError)
{
    writeBytes(path("in"), "data");
    struct Case
    {
        const char *name;
        QByteArray in;
        QByteArray out;
        qint64 code;
    };
    for (const Case &c :
        { Case { "missing input", path("nothing"), path("out"), platform::FileErrorCode::ReadNoSuchFile },
            Case { "missing output folder", path("in"), path("no/out"), platform::FileErrorCode::NoSuchFile },
            Case { "input is a folder", m_folder, path("out"), platform::FileErrorCode::ReadUnknown } }) {
        SCOPED_TRACE(c.name);
        NVStreamCryptor cryptor = NVStreamCryptor::forEncryption(fromNative(c.in), fromNative(c.out), kKey, kKey);
        EXPECT_EQ(cryptor.process(), NVStreamCryptorResultStateFailed);
        ASSERT_TRUE(cryptor.streamError().has_value());
        EXPECT_EQ(cryptor.streamError()->code, c.code);
    }
}

TEST_F(NVStreamCryptorTest, WithoutAKeyNothingIsOpened)
{
    writeBytes(path("in"), "data");
    NVStreamCryptor cryptor
        = NVStreamCryptor::forEncryption(fromNative(path("in")), fromNative(path("out")), std::nullopt, kKey);
    bool asked = false;
    cryptor.setCancellationHandler([&] { return asked = true; });
    EXPECT_EQ(cryptor.process(), NVStreamCryptorResultStateFailed);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(cryptor.streamError().has_value());
    EXPECT_EQ(strayEntries({ "in" }), QStringList());
}

TEST_F(NVStreamCryptorTest, CancellationStopsWithinOneChunkAndLeavesNothing)
{
    const qsizetype size = 8 * NVStreamCryptor::kChunkSize;
    writeBytes(path("in"), randomBytes(size, 1));
    for (const quint64 direction : { 0u, 1u }) {
        SCOPED_TRACE(direction);
        const QByteArray input = direction == 0 ? path("in") : path("enc");
        if (direction == 1) {
            ASSERT_EQ(run(0, path("in"), path("enc")), NVStreamCryptorResultStateDone);
        }

        // Cancelled before the start: nothing read, nothing written.
        NVStreamCryptor early(fromNative(input), fromNative(path("out")), kKey, kKey, direction);
        early.setCancellationHandler([] { return true; });
        int calls = 0;
        early.setProgressHandler([&](quint64) { ++calls; });
        EXPECT_EQ(early.process(), NVStreamCryptorResultStateCancelled);
        EXPECT_EQ(calls, 0);

        // Cancelled while the first chunk is on its way: it is the last one.
        std::atomic<bool> cancelled { false };
        NVStreamCryptor cryptor(fromNative(input), fromNative(path("out")), kKey, kKey, direction);
        cryptor.setCancellationHandler([&] { return cancelled.load(); });
        cryptor.setProgressHandler([&](quint64) {
            ++calls;
            cancelled = true;
        });
        EXPECT_EQ(cryptor.process(), NVStreamCryptorResultStateCancelled);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(strayEntries({ "in", "enc" }), QStringList());
    }
}

// A FIFO or a socket is refused at once instead of blocking the worker that opens it.
TEST_F(NVStreamCryptorTest, SpecialFilesFailWithoutBlocking)
{
    ASSERT_EQ(::mkfifo(path("fifo").constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path("sock").constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    for (const char *name : { "fifo", "sock" }) {
        SCOPED_TRACE(name);
        auto state = std::async(std::launch::async, [&] { return run(0, path(name), path("out")); });
        ASSERT_EQ(state.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(state.get(), NVStreamCryptorResultStateFailed);
    }
    ::close(sock);
    EXPECT_EQ(strayEntries({ "fifo", "sock" }), QStringList());
}

} // namespace
