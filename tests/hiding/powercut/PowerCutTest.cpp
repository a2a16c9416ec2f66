// Hiding and unhiding cut by a power cut at every mutating request. The vault, the originals and the temporary
// root lie on the power-cut file system; a child hides (or unhides) every item and the file system fails the N-th
// request and every later one, killing the child. What the cut leaves is written out in each outcome of the
// unsynced changes, the next start repairs each image, and then every original is whole at its origin, or listed
// hidden and decrypting whole from the vault; never neither, and no plain copy of it lies anywhere else.
//
// The suite cuts every request of a hide and an unhide of a small set, and writes the two random mixes of the
// unsynced changes at every kMixStride-th cut only: they are the costly images (each one a next start of its own)
// and the other four outcomes, written at every cut, already take every unsynced change as kept and as lost. The
// label "powercut-slow" (NIVELLO_POWERCUT_FULL=1) cuts every request of the full set and writes every outcome of
// every cut. NIVELLO_POWERCUT_STRIDE cuts only every k-th request, for a quick look by hand.
#include "../HidingTestSupport.h"
#include "PowerCutFs.h"

#include "hiding/vaults/NVVaultDoctorAdapter.h"
#include "vault/NVVaultDoctor.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/crypto/NVStreamCryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"

#include <QDirIterator>
#include <QProcess>

#include <csignal>
#include <set>
#include <thread>

namespace {

using namespace hidingtest;
using powercut::Outcome;
using powercut::PowerCutFs;

// The random mixes are written at the first cut and every kMixStride-th one after it (the full run: every cut).
constexpr long kMixStride = 3;

// The items: files, one over the cipher's chunk size, and a folder with a subfolder. The suite takes the files and
// items marked `small`: two small files, the large one and a folder of two.
struct OriginalFile
{
    const char *path;
    qsizetype size;
    bool small;
};
const OriginalFile kFiles[] = {
    { "tiny.txt", 13, true },
    { "small.bin", 3000, true },
    { "medium.bin", 70000, false },
    { "large.bin", NVStreamCryptor::kChunkSize + 4096, true },
    { "folder/one.bin", 20, true },
    { "folder/two.bin", 5000, false },
    { "folder/sub/three.bin", 200000, true },
};
struct Item
{
    const char *path;
    bool small;
};
const Item kItems[] = { { "tiny.txt", true }, { "small.bin", true }, { "medium.bin", false }, { "large.bin", true },
    { "folder", true } };

// What the checks of one image found.
struct Findings
{
    QStringList lost; // whole nowhere
    QStringList atRisk; // whole only somewhere the program does not look
    QStringList other; // damage at an origin, plain text left, a repair that failed
};

class PowerCut : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        if (const std::string why = PowerCutFs::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (const std::string why = testsupport::enterPrivateMountNamespace(); !why.empty())
            GTEST_SKIP() << why;
        const QString home = testsupport::testHome();
        m_mount = home + QStringLiteral("/disk");
        m_template = home + QStringLiteral("/template");
        m_backing = home + QStringLiteral("/backing");
        m_scratch = home + QStringLiteral("/scratch");
        m_cache = qgetenv("XDG_CACHE_HOME");
        m_full = !qEnvironmentVariableIsEmpty("NIVELLO_POWERCUT_FULL");
        const QByteArray stride = qgetenv("NIVELLO_POWERCUT_STRIDE");
        m_stride = stride.isEmpty() ? 1 : std::max(1L, stride.toLong());
    }

    void TearDown() override
    {
        qputenv("XDG_CACHE_HOME", m_cache);
        VaultFixture::TearDown();
    }

    QString bundle() const { return m_mount + QStringLiteral("/V.qvault"); }
    QString tree() const { return m_mount + QStringLiteral("/tree"); }

    // The child's environment: the temporary root on the disk, syncfs forwarded to the file system.
    QProcessEnvironment childEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_mount + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NIVELLO_POWERCUT_SYNCFS));
        environment.insert(QStringLiteral("NIVELLO_POWERCUT_MOUNT"), m_mount);
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            (asan.isEmpty() ? QString() : asan + ':') + QStringLiteral("verify_asan_link_order=0"));
        return environment;
    }

    // Runs the child's `mode` over the disk to its end or its death; answers whether it completed without failure.
    bool runChild(const QString &mode, PowerCutFs *fs = nullptr)
    {
        QProcess child;
        child.setProcessEnvironment(childEnvironment());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(NIVELLO_HIDE_CRASH_CHILD), { mode, bundle(), vaulttest::kPassword, tree() });
        EXPECT_TRUE(child.waitForStarted());
        if (fs) {
            fs->setVictim(pid_t(child.processId()));
            if (fs->cutReached())
                ::kill(pid_t(child.processId()), SIGKILL);
        }
        child.waitForFinished(300000);
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    }

    // The disk before the operation, kept in the template: the items in the vault's list (hidden, for an unhide).
    void prepare(bool hidden)
    {
        QDir().mkpath(tree());
        for (const OriginalFile &file : kFiles) {
            if (!file.small && !m_full)
                continue;
            const QByteArray bytes = datapath::randomBytes(file.size, quint32(qHash(QByteArray(file.path))));
            datapath::writeBytes(native(tree() + '/' + QLatin1String(file.path)), bytes);
            m_originals.insert(QLatin1String(file.path), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        }
        auto vault = NVVault::createVaultAtURL(QUrl::fromLocalFile(bundle()), vaulttest::kPassword, nullptr);
        ASSERT_TRUE(vault && vault->loadWithDelegate(nullptr));
        for (const Item &item : kItems) {
            if (!item.small && !m_full)
                continue;
            const QString path = tree() + '/' + QLatin1String(item.path);
            const QFileInfo info(path);
            ASSERT_TRUE(addStoredItem(*vault, path, nullptr, quint64(std::max<qint64>(info.size(), 1)), info.isDir()));
        }
        vault->save();
        vault->unload();
        if (hidden) {
            ASSERT_TRUE(runChild(QStringLiteral("hide")));
            for (const Item &item : kItems)
                ASSERT_FALSE(QFileInfo::exists(tree() + '/' + QLatin1String(item.path))) << item.path;
        }
        ASSERT_TRUE(QDir().rename(m_mount, m_template));
        QDir().mkpath(m_mount);
    }

    // The disk fresh from the template, mounted through `fs`.
    void mountFresh(PowerCutFs &fs)
    {
        datapath::removeTree(native(m_backing));
        ASSERT_TRUE(testsupport::runTool(QStringLiteral("cp"), { QStringLiteral("-a"), m_template, m_backing }));
        ASSERT_EQ(fs.mount(m_backing, m_mount), "");
    }

    // What the next start does with the disk: open the vault, check it, repair what the check found (the
    // doctor's interface on a worker thread while the main thread serves its loop) or else sweep accounted
    // temporary entries, empty the eraser's separator, let the vault copies put aside go.
    void nextStart(Findings *findings)
    {
        auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle()));
        if (!vault || !vault->openWithPassword(vaulttest::kPassword, nullptr) || !vault->loadWithDelegate(nullptr)) {
            findings->other << QStringLiteral("the vault does not open");
            return;
        }
        installTemporaryLocations(*vault);
        if (vault->healthCheck()) {
            NVVaultDoctorAdapter doctor(vault);
            std::atomic<bool> done = false;
            std::thread worker([&] {
                doctor.treatVault([] { return true; });
                done = true;
            });
            EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(300)));
            worker.join();
            EXPECT_TRUE(waitForEraser());
            if (vault->needTreatment() || vault->healthCheck())
                findings->other << QStringLiteral("the repair left damage");
        } else {
            vault->doctor()->eraseAccountedTemporaryEntries();
        }
        EXPECT_TRUE(waitForEraser());
        NVSecureEraser::sharedInstance().cleanupSeparatorAtPath(
            QFileInfo(platform::AppFolders::temporaryRoot()).absolutePath());
        EXPECT_TRUE(waitForEraser());
        EXPECT_TRUE(NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(300))));
        vault->unload();
    }

    static QByteArray digestOf(const QString &path)
    {
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink())
            return QByteArray();
        return QCryptographicHash::hash(datapath::readBytes(native(path)), QCryptographicHash::Sha256);
    }

    // The image now on the disk's place, after the next start: every original whole at its origin or hidden and
    // whole in the vault, and no plain copy elsewhere.
    Findings check()
    {
        Findings findings;
        nextStart(&findings);
        QDir().mkpath(m_scratch);
        std::set<QString> hidden;
        auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle()));
        if (vault && vault->openWithPassword(vaulttest::kPassword, nullptr) && vault->loadWithDelegate(nullptr)) {
            for (const auto &item : vault->items()) {
                if (!item->isHidden())
                    continue;
                hidden.insert(QFileInfo(item->originPath()).fileName());
                item->reloadFilesRecordsFromContext(); // the decryptor takes only what the records name
                NVResourceDecryptor decryptor(item, QUrl::fromLocalFile(m_scratch));
                decryptor.process();
            }
            vault->unload();
        }
        // Every plain copy of an original on the disk, by digest.
        QMultiHash<QByteArray, QString> copies;
        QDirIterator it(m_mount, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            copies.insert(digestOf(path), path.mid(m_mount.size() + 1));
        }
        for (auto original = m_originals.cbegin(); original != m_originals.cend(); ++original) {
            const QString &relative = original.key();
            const QString origin = QStringLiteral("tree/") + relative;
            const bool atOrigin = copies.contains(original.value(), origin);
            if (!atOrigin && QFileInfo(m_mount + '/' + origin).exists())
                findings.other << QStringLiteral("damaged at its origin: ") + relative;
            const bool listedHidden = hidden.count(relative.section(QLatin1Char('/'), 0, 0)) > 0;
            const bool inVault = listedHidden && digestOf(m_scratch + '/' + relative) == original.value();
            if (listedHidden && !inVault)
                findings.other << QStringLiteral("listed hidden, not whole in the vault: ") + relative;
            QStringList elsewhere = copies.values(original.value());
            elsewhere.removeAll(origin);
            for (const QString &path : std::as_const(elsewhere))
                findings.other << QStringLiteral("plain copy of %1 at %2").arg(relative, path);
            if (!atOrigin && !inVault)
                (elsewhere.isEmpty() ? findings.lost : findings.atRisk) << relative;
        }
        datapath::removeTree(native(m_scratch));
        return findings;
    }

    struct Tally
    {
        int cuts = 0, uncut = 0, images = 0, imagesLosing = 0, imagesAtRisk = 0, imagesOther = 0;
    };

    // Cuts `mode` at every stride-th request of an uncut run (and once past its end) and checks every image.
    void cutEveryRequest(const QString &mode)
    {
        prepare(mode == QStringLiteral("unhide"));
        if (HasFatalFailure())
            return;
        long requests = 0;
        {
            PowerCutFs fs;
            mountFresh(fs);
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(runChild(mode)) << "an uncut " << qPrintable(mode) << " completes";
            fs.unmount();
            requests = fs.mutatingRequests();
        }
        std::printf("%s: %ld mutating requests uncut; cut at every %ld, random mixes at every %ld\n", qPrintable(mode),
            requests, m_stride, m_full ? m_stride : m_stride * kMixStride);
        // The first and every stride-th, and past the end: a completed request is durable.
        QList<long> cuts;
        for (long at = 1; at <= requests; at += m_stride)
            cuts << at;
        cuts << requests + 1000;
        Tally tally;
        for (qsizetype index = 0; index < cuts.size(); ++index) {
            const long at = cuts.at(index);
            const bool mixes = m_full || index % kMixStride == 0 || index == cuts.size() - 1;
            PowerCutFs fs;
            fs.setCut(at);
            mountFresh(fs);
            if (HasFatalFailure())
                return;
            runChild(mode, &fs);
            fs.unmount();
            const bool cut = fs.cutReached();
            ++(cut ? tally.cuts : tally.uncut);
            QSet<QByteArray> seen;
            for (const Outcome outcome : powercut::kOutcomes) {
                if (!mixes && (outcome == Outcome::RandomMixA || outcome == Outcome::RandomMixB))
                    continue;
                const QByteArray digest = fs.imageDigest(outcome);
                if (seen.contains(digest))
                    continue;
                seen.insert(digest);
                std::string why;
                ASSERT_TRUE(fs.writeImage(outcome, m_mount, &why)) << why;
                qputenv("XDG_CACHE_HOME", native(m_mount + QStringLiteral("/cache")));
                const Findings found = check();
                qputenv("XDG_CACHE_HOME", m_cache);
                ++tally.images;
                tally.imagesLosing += found.lost.isEmpty() ? 0 : 1;
                tally.imagesAtRisk += found.atRisk.isEmpty() ? 0 : 1;
                tally.imagesOther += found.other.isEmpty() ? 0 : 1;
                // A run may make fewer requests than the counted one (threads share some writes): it completes.
                const QString where = cut ? QStringLiteral("%1 cut at request %2").arg(mode).arg(at)
                                          : QStringLiteral("%1 completed before request %2").arg(mode).arg(at);
                EXPECT_TRUE(found.lost.isEmpty() && found.atRisk.isEmpty() && found.other.isEmpty())
                    << qPrintable(where) << ", " << powercut::outcomeName(outcome) << ": lost ["
                    << qPrintable(found.lost.join(", ")) << "], at risk [" << qPrintable(found.atRisk.join(", "))
                    << "], " << qPrintable(found.other.join("; "));
                datapath::removeTree(native(m_mount));
                QDir().mkpath(m_mount);
            }
        }
        std::printf("%s: %d cuts (%d runs completed first), %d images checked: %d lose files, %d leave files at risk, "
                    "%d with other faults\n",
            qPrintable(mode), tally.cuts, tally.uncut, tally.images, tally.imagesLosing, tally.imagesAtRisk,
            tally.imagesOther);
        // The cuts landed.
        EXPECT_GT(tally.cuts, 0);
    }

    QString m_mount, m_template, m_backing, m_scratch;
    QByteArray m_cache;
    long m_stride = 1;
    bool m_full = false;
    QHash<QString, QByteArray> m_originals;
};

} // namespace

TEST_F(PowerCut, AHideCutAtAnyRequestLosesNoFile)
{
    cutEveryRequest(QStringLiteral("hide"));
}

TEST_F(PowerCut, AnUnhideCutAtAnyRequestLosesNoFile)
{
    cutEveryRequest(QStringLiteral("unhide"));
}
