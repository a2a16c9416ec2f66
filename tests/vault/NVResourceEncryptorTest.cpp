// Hiding into a real vault's data folder: the layout and the reports, what an independent reader makes of a
// vault file, the first-failure rule, cancellation, and entries that cannot be hidden.
#include "DataPathTestSupport.h"
#include "platform/crypto/RNDecryptor.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/crypto/NVStreamCryptor.h"
#include "vault/items/NVFileRecord.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/un.h>

using namespace datapath;

namespace {

// readlink writes no terminating zero, so the returned count alone bounds the bytes. A failure
// gives an empty array, which no expected target matches.
QByteArray linkText(const QString &path)
{
    char target[4096];
    const ssize_t n = ::readlink(native(path).constData(), target, sizeof target);
    return n < 0 ? QByteArray() : QByteArray(target, n);
}

// Adds to the shared fixture one snapshot of the whole data folder, so a test can compare names,
// types and modes at once and notice leftovers as well as missing entries.
class NVResourceEncryptorTest : public DataPathFixture
{
protected:
    // Every entry below the data folder, relative to it, with its type and mode.
    QStringList vaultEntries()
    {
        QStringList entries;
        // Hidden is needed because scrambling can move a dot to the front, as in ".axtt" for
        // "a.txt". System is needed because Qt lists broken links under that filter.
        QDirIterator it(dataFolder(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // The link test comes first because isDir follows links and would call a link to a
            // folder a folder.
            const char *type = info.isSymLink() ? "link" : info.isDir() ? "dir" : "file";
            // Modes are printed in octal, so a private folder reads "700". Links get a fixed 0,
            // since their own mode says nothing useful and a dangling one has no target to query.
            entries << QStringLiteral("%1 %2 %3")
                           .arg(path.mid(dataFolder().size() + 1), QLatin1String(type))
                           .arg(info.isSymLink() ? 0 : vaulttest::modeOf(path), 0, 8);
        }
        // QDirIterator promises no order, so the list is sorted before it is compared with a
        // literal one.
        entries.sort();
        return entries;
    }
};

// A root file is reported once, after its object is in place, with the object's tag as its digest: the
// record can name no other file.
TEST_F(NVResourceEncryptorTest, ASingleFileBecomesOneScrambledEntryReportedOnceWithItsDigest)
{
    const QString holding = holdingFolder();
    const QString protector = QFileInfo(holding).fileName();
    vaulttest::makeFile(holding + "/ab.txt", "hello");
    Reports reports;
    bool writtenWhenReported = false;
    const auto item = hide(holding + "/ab.txt", reports, [&](NVResourceEncryptor &encryptor) {
        // The handler already installed is kept and called from the new one, so the extra check
        // does not stop the recording. It is captured by value because this local is gone by the
        // time the run reports.
        const auto record = encryptor.completionHandler();
        encryptor.setCompletionHandler(
            [&, record](const QString &subpath, const NVFileMetaData &metadata, bool isRoot) {
                // The check has to happen inside the handler: after the run the file would exist
                // whichever order was used.
                writtenWhenReported = QFileInfo::exists(dataFolder() + '/' + subpath);
                record(subpath, metadata, isRoot);
            });
    });
    ASSERT_TRUE(item);
    EXPECT_EQ(reports.failures, 0);
    ASSERT_EQ(reports.entries.size(), 1);
    // Names are scrambled by swapping neighbouring characters: ab|.t|xt becomes ba|t.|tx. The
    // protector folder keeps its name.
    EXPECT_EQ(std::get<0>(reports.entries.first()), protector + "/bat.tx");
    EXPECT_TRUE(std::get<2>(reports.entries.first()));
    EXPECT_TRUE(writtenWhenReported);
    const QByteArray object = readBytes(native(dataFolder() + '/' + protector + "/bat.tx"));
    // The tag is the last 32 bytes of the object, the length of an HMAC-SHA256, so the reported
    // digest can be checked without the key.
    EXPECT_EQ(std::get<1>(reports.entries.first()).attributes().value(kNVObjectDigestAttributeKey).toByteArray(),
        object.right(32));
    EXPECT_EQ(vaultEntries(), QStringList({ protector + " dir 700", protector + "/bat.tx file 600" }));
    EXPECT_EQ(item->vaultResourceKey(), protector + "/bat.tx");
}

TEST_F(NVResourceEncryptorTest, AFolderIsWrittenAndReportedParentsFirst)
{
    const QString holding = holdingFolder();
    const QString p = QFileInfo(holding).fileName();
    vaulttest::makeFile(holding + "/Docs/a.txt");
    vaulttest::makeFile(holding + "/Docs/sub/b.pdf");
    QDir().mkpath(holding + "/Docs/empty");
    // From Docs/sub this target leads to Docs/a.txt. In the vault that file is called ".axtt", so
    // the copied link no longer resolves there and hiding must not depend on following it.
    ASSERT_TRUE(fsfixtures::makeLink(QStringLiteral("../a.txt"), holding + "/Docs/sub/to-a"));
    ASSERT_TRUE(fsfixtures::makeLink(QStringLiteral("/nowhere/at all"), holding + "/Docs/dangling"));
    Reports reports;
    ASSERT_TRUE(hide(holding + "/Docs", reports));
    EXPECT_EQ(reports.failures, 0);

    // With an odd number of characters the last one stays put: "empty" becomes me|tp|y and "sub"
    // becomes us|b. The empty folder gets an entry of its own too.
    EXPECT_EQ(vaultEntries(),
        QStringList({ p + " dir 700", p + "/oDsc dir 700", p + "/oDsc/.axtt file 600", p + "/oDsc/adgnilgn link 0",
            p + "/oDsc/metpy dir 700", p + "/oDsc/usb dir 700", p + "/oDsc/usb/.bdpf file 600",
            p + "/oDsc/usb/ota- link 0" }));
    // Link targets are copied as they are.
    EXPECT_EQ(linkText(dataFolder() + '/' + p + "/oDsc/usb/ota-"), "../a.txt");
    EXPECT_EQ(linkText(dataFolder() + '/' + p + "/oDsc/adgnilgn"), "/nowhere/at all");

    const QStringList subpaths = reports.subpaths();
    EXPECT_EQ(subpaths,
        QStringList({ p + "/oDsc", p + "/oDsc/.axtt", p + "/oDsc/adgnilgn", p + "/oDsc/metpy", p + "/oDsc/usb",
            p + "/oDsc/usb/.bdpf", p + "/oDsc/usb/ota-" }));
    // The entries are read directly from here on, so the lock is held to the end of the test.
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(std::get<0>(reports.entries.first()), p + "/oDsc");
    EXPECT_TRUE(std::get<2>(reports.entries.first()));
    // Gives the index of a report, or -1 if there is none. An absent parent would still compare as
    // earlier, so the order checks below lean on the list comparison above for presence.
    const auto position = [&](const QString &subpath) {
        for (qsizetype i = 0; i < reports.entries.size(); ++i) {
            if (std::get<0>(reports.entries.at(i)) == subpath)
                return i;
        }
        // The cast gives both returns the same type, which the deduced return type of the lambda
        // requires.
        return qsizetype(-1);
    };
    // Only a folder and its own contents are held to an order; siblings may be reported in any
    // sequence.
    EXPECT_LT(position(p + "/oDsc/usb"), position(p + "/oDsc/usb/.bdpf"));
    EXPECT_LT(position(p + "/oDsc/usb"), position(p + "/oDsc/usb/ota-"));
    for (const auto &[subpath, metadata, isRoot] : std::as_const(reports.entries))
        EXPECT_EQ(isRoot, subpath == p + "/oDsc") << subpath.toStdString();
}

TEST_F(NVResourceEncryptorTest, PythonsCryptographyPackageReadsAVaultFile)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // Takes the file path and the key in hex. The layout it expects is 2 header bytes, a 16-byte
    // IV, the AES-CBC ciphertext and a 32-byte tag over all that precedes it, so "hello" would
    // take 2 + 16 + 16 + 32 = 66 bytes. One key serves both cipher and HMAC. A wrong header, tag
    // or padding raises an exception, which ends Python with a non-zero exit code.
    const char script[] = R"PY(
import sys
from cryptography.hazmat.primitives import hashes, hmac, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key = bytes.fromhex(sys.argv[2])
data = open(sys.argv[1], "rb").read()
assert data[:2] == b"\x03\x00"
body, tag = data[:-32], data[-32:]
h = hmac.HMAC(key, hashes.SHA256()); h.update(body); h.verify(tag)
d = Cipher(algorithms.AES(key), modes.CBC(body[2:18])).decryptor()
u = padding.PKCS7(128).unpadder()
sys.stdout.buffer.write(u.update(d.update(body[18:]) + d.finalize()) + u.finalize())
)PY";
    // Finding the interpreter does not show that the package is there, so a bare import is tried
    // first. A machine without it skips the test instead of failing it.
    QProcess probe;
    probe.start(python, { "-c", "import cryptography" });
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        GTEST_SKIP() << "Python's cryptography package is not installed";

    const QString holding = holdingFolder();
    // Three full chunks and 5 bytes more exercise both the joins between chunks and a short last
    // one.
    const QByteArray plain = randomBytes(3 * NVStreamCryptor::kChunkSize + 5, 42);
    writeBytes(native(holding + "/report.pdf"), plain);
    Reports reports;
    const auto item = hide(holding + "/report.pdf", reports);
    ASSERT_TRUE(item);
    ASSERT_EQ(reports.failures, 0);

    QProcess peer;
    // The script goes to Python as one argument with no shell between, so its quotes and line
    // breaks need no escaping.
    peer.start(python,
        { "-c", QString::fromLatin1(script), dataFolder() + '/' + item->vaultResourceKey(),
            QString::fromLatin1(m_vault->key()->toByteArray().toHex()) });
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(peer.readAllStandardOutput(), plain);
}

// Entries that cannot be hidden end the run with one report naming them: the run is already marked
// cancelled when the handler hears it, and nothing hangs on a FIFO.
TEST_F(NVResourceEncryptorTest, AnEntryThatCannotBeHiddenFailsTheRunOnce)
{
    // One kind of entry that cannot be hidden: make creates it inside an existing folder, and code
    // is the error the run must report for it.
    struct Case
    {
        const char *name;
        std::function<QString(const QString &folder)> make; // answers the entry's plain name
        qint64 code;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the run.
    const Case cases[] = {
        { "FIFO",
            [](const QString &folder) {
                ::mkfifo(native(folder + "/pipe").constData(), 0600);
                return QStringLiteral("pipe");
            },
            platform::FileErrorCode::ReadUnknown },
        { "socket",
            [](const QString &folder) {
                // Binding creates the socket's entry in the file system, and that entry stays
                // after the descriptor is closed.
                const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                // The last byte is left at the zero set by the initialiser, so the path stays
                // terminated. sun_path is short, 108 bytes on Linux, so the holding folder's path
                // must be short as well.
                std::strncpy(address.sun_path, native(folder + "/sock").constData(), sizeof address.sun_path - 1);
                ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
                ::close(sock);
                return QStringLiteral("sock");
            },
            platform::FileErrorCode::ReadUnknown },
        { "name too long once scrambled",
            [](const QString &folder) {
                // 200 bytes; scrambled, every surrogate of "x😀x😀…" ends up alone, three bytes each: 280.
                const QString name = QString::fromUtf8("x\xf0\x9f\x98\x80").repeated(40);
                vaulttest::makeFile(folder + '/' + name);
                return name;
            },
            platform::FileErrorCode::InvalidFileName },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString holding = holdingFolder();
        const QString p = QFileInfo(holding).fileName();
        // Eight good files share the folder with the bad entry, so the single report has to pick
        // out the right one.
        for (int i = 0; i < 8; ++i)
            vaulttest::makeFile(holding + QStringLiteral("/Item/file%1").arg(i));
        // This comes after the loop because mkfifo and bind need the Item folder to exist already.
        const QString name = c.make(holding + "/Item");
        Reports reports;
        hide(holding + "/Item", reports);
        EXPECT_EQ(reports.failures, 1);
        EXPECT_TRUE(reports.cancelledWhenTold);
        // The failure names the entry by its scrambled path in the vault, not by its source path.
        EXPECT_EQ(reports.failedPath, p + "/tIme/" + NVPathCryptor::encodeString(name));
        ASSERT_TRUE(reports.failure.has_value());
        EXPECT_EQ(reports.failure->code, c.code);
    }
}

// Many workers failing at the same moment, with a handler that takes its time (as an alert does): exactly
// one report, heard after the run was marked cancelled.
TEST_F(NVResourceEncryptorTest, SeveralWorkersFailingAtOnceReportOneFailure)
{
    const QString holding = holdingFolder();
    for (int i = 0; i < 32; ++i)
        vaulttest::makeFile(holding + QStringLiteral("/Many/f%1").arg(i), randomBytes(1000, quint32(i)));
    Reports reports;
    // Atomic because handlers may be called from several worker threads.
    std::atomic<int> calls { 0 };
    hide(holding + "/Many", reports, [&](NVResourceEncryptor &encryptor) {
        // Without a key no file can be encrypted, so each worker fails on whichever file it takes.
        encryptor.setKey(std::nullopt);
        const auto record = reports.failureHandler(encryptor);
        encryptor.setFailureHandler([&, record](const QString &path, const std::optional<platform::Error> &error) {
            ++calls;
            // The first report is held open for 200 ms while the other workers fail. The count is
            // raised before the wait, so a second call would show in it even if it overlapped.
            QThread::msleep(200);
            record(path, error);
        });
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reports.cancelledWhenTold);
    // Which of the 32 files fails first depends on scheduling, so only the folder part of the path
    // is checked.
    EXPECT_TRUE(reports.failedPath.startsWith(QFileInfo(holding).fileName() + "/aMyn/"));
}

TEST_F(NVResourceEncryptorTest, SetupFailuresAreReportedOnce)
{
    struct Case
    {
        const char *name;
        // Each case starts from a valid run on x.txt and spoils a single setting, so the failure
        // can have no other cause.
        std::function<void(NVResourceEncryptor &, const QString &holding)> configure;
    };
    const Case cases[] = {
        { "protector folder cannot be made",
            [](NVResourceEncryptor &encryptor, const QString &) {
                // A regular file stands where the destination folder should be, so no protector
                // folder can be created beneath it.
                const QString blocker = testsupport::testHome() + "/not-a-folder";
                vaulttest::makeFile(blocker);
                encryptor.setDestinationURL(QUrl::fromLocalFile(blocker));
            } },
        { "source missing",
            [](NVResourceEncryptor &encryptor, const QString &holding) {
                encryptor.setSourceURL(QUrl::fromLocalFile(holding + "/gone"));
            } },
        { "no source", [](NVResourceEncryptor &encryptor, const QString &) { encryptor.setSourceURL(QUrl()); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString holding = holdingFolder();
        vaulttest::makeFile(holding + "/x.txt");
        Reports reports;
        hide(holding + "/x.txt", reports, [&](NVResourceEncryptor &encryptor) { c.configure(encryptor, holding); });
        EXPECT_EQ(reports.failures, 1);
        EXPECT_TRUE(reports.failure.has_value());
    }
}

TEST_F(NVResourceEncryptorTest, CancellingMidFileStopsWithinOneChunkWithoutAReport)
{
    const QString holding = holdingFolder();
    // With 32 chunks, plenty of work is left after the first one, so a late stop would show in the
    // count.
    writeBytes(native(holding + "/big.bin"), randomBytes(32 * NVStreamCryptor::kChunkSize, 5));
    Reports reports;
    std::atomic<int> chunks { 0 };
    // The progress handler outlives the configuring lambda, so it reaches the encryptor through
    // this variable of the test and not through the lambda's parameter.
    NVResourceEncryptor *running = nullptr;
    const auto item = hide(holding + "/big.bin", reports, [&](NVResourceEncryptor &encryptor) {
        running = &encryptor;
        encryptor.setProgressHandler([&](quint64, quint64) {
            ++chunks;
            running->cancel();
        });
    });
    ASSERT_TRUE(item);
    EXPECT_EQ(chunks, 1);
    // A cancelled run is not a failed one, so the failure handler must stay silent.
    EXPECT_EQ(reports.failures, 0);
    // The unfinished file was never put in the vault, nor its record made; the folder made for it went too.
    EXPECT_EQ(item->vaultResourceKey(), QString());
    EXPECT_EQ(vaultEntries(), QStringList());
}

TEST_F(NVResourceEncryptorTest, SizeIsMeasuredOnlyWhenNoneIsGiven)
{
    const QString holding = holdingFolder();
    writeBytes(native(holding + "/f"), randomBytes(100000, 1));
    // Zero stands for no size given. 12345 differs on purpose from the real 100000 bytes, so a
    // given size that was measured again would be noticed.
    for (const quint64 given : { quint64(0), quint64(12345) }) {
        NVResourceEncryptor encryptor(QUrl::fromLocalFile(holding + "/f"), m_vault->vaultDataURL(), m_vault->key());
        // Each pass gets its own protector folder, S0 and then S12345, so hiding the same file
        // twice cannot collide.
        encryptor.setProtector(QStringLiteral("S%1").arg(given));
        encryptor.setSize(given);
        quint64 reportedSize = 0;
        QList<quint64> totals;
        encryptor.setCompletionHandler([&](const QString &, const NVFileMetaData &metadata, bool isRoot) {
            if (isRoot)
                reportedSize = metadata.calculatedSize();
        });
        encryptor.setProgressHandler([&](quint64, quint64 total) { totals << total; });
        encryptor.process();
        EXPECT_EQ(reportedSize, given ? given : encryptor.size());
        // A measured size may exceed the 100000 bytes of content, so only a lower bound is set for
        // it. A given 12345 is pinned exactly by the check above.
        EXPECT_GE(encryptor.size(), given ? given : 100000u);
        // Without a progress call the loop below would pass without checking anything.
        EXPECT_FALSE(totals.isEmpty());
        // The total must be settled before the first progress call and stay the same, or a
        // progress fraction would jump.
        for (const quint64 total : std::as_const(totals))
            EXPECT_EQ(total, encryptor.size());
    }
}

} // namespace
