// Hiding and unhiding killed with SIGKILL at random moments. After each kill, with nothing but what is on
// disk, every file of the tree is whole at its origin, whole in the vault (decrypted with the key) or whole
// in a holding folder of the temporary root; nothing at an origin is ever half-written.
#include "../HidingTestSupport.h"

#include "hiding/NVVaultDoctorAdapter.h"
#include "vault/NVResourceDecryptor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <thread>

namespace {

using namespace hidingtest;

constexpr int kItems = 5;
constexpr int kEntriesPerItem = 40; // 200 files and folders in all

class HideCrash : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        m_base = vaulttest::workFolder();
    }

    // A tree of kItems folders of files and subfolders, mixed sizes up to 3 MiB; answers relative path →
    // digest of every file.
    QHash<QString, QByteArray> makeTree(const QString &parent, quint32 seed)
    {
        QHash<QString, QByteArray> files;
        QRandomGenerator random(seed);
        for (int item = 0; item < kItems; ++item) {
            const QString root = QStringLiteral("item%1").arg(item);
            QString folder = root;
            for (int entry = 0; entry < kEntriesPerItem; ++entry) {
                if (entry % 8 == 7) {
                    folder = root + QStringLiteral("/dir%1").arg(entry);
                    ::mkdir(native(parent + '/' + folder).constData(), 0755);
                    continue;
                }
                const qsizetype size = entry % 13 == 0 ? qsizetype(random.bounded(1 << 20, 3 << 20))
                                                       : qsizetype(random.bounded(0, 64 << 10));
                const QByteArray bytes = datapath::randomBytes(size, random.generate());
                const QString relative = folder + QStringLiteral("/file%1.bin").arg(entry);
                datapath::writeBytes(native(parent + '/' + relative), bytes);
                files.insert(relative, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
            }
        }
        return files;
    }

    // Starts the child; answers once it printed "go" (or ended).
    std::unique_ptr<QProcess> startChild(const QString &mode, const QString &bundle, const QString &parent)
    {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QStringLiteral(NIVELLO_HIDE_CRASH_CHILD), { mode, bundle, vaulttest::kPassword, parent });
        EXPECT_TRUE(child->waitForStarted());
        while (child->state() == QProcess::Running && !child->canReadLine())
            child->waitForReadyRead(100);
        EXPECT_EQ(child->readLine().trimmed(), QByteArray("go"));
        return child;
    }

    static bool finishChild(QProcess &child)
    {
        child.waitForFinished(120000);
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    }

    static QByteArray digestOf(const QString &path)
    {
        struct stat st
        {
        };
        if (::lstat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return QByteArray();
        return QCryptographicHash::hash(datapath::readBytes(native(path)), QCryptographicHash::Sha256);
    }

    // Checks every file of `files` against what the disk holds; answers where each was found.
    struct Places
    {
        int origin = 0, temporary = 0, vault = 0;
    };
    Places verify(const QString &bundle, const QString &parent, const QHash<QString, QByteArray> &files, int run)
    {
        Places places;
        // Holding folders of the temporary root, and the vault's copies decrypted with the key.
        QStringList holdings;
        const QString root = platform::AppFolders::temporaryRoot();
        for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            holdings << root + '/' + name;
        const QString scratch = m_base + QStringLiteral("/scratch%1").arg(run);
        QDir().mkpath(scratch);
        auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
        EXPECT_TRUE(
            vault && vault->openWithPassword(vaulttest::kPassword, nullptr) && vault->loadWithDelegate(nullptr));
        if (vault) {
            for (const auto &item : vault->items()) {
                const QString copy = vault->hiddenResourceURLForItem(item).toLocalFile();
                if (copy.isEmpty() || !QFileInfo::exists(copy))
                    continue;
                item->reloadFilesRecordsFromContext(); // the decryptor takes only what the records name
                NVResourceDecryptor decryptor(item, QUrl::fromLocalFile(scratch));
                decryptor.process();
            }
            vault->unload();
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString atOrigin = parent + '/' + it.key();
            const QByteArray there = digestOf(atOrigin);
            if (QFileInfo::exists(atOrigin) || QFileInfo(atOrigin).isSymLink()) {
                EXPECT_EQ(there, it.value())
                    << "run " << run << ": half-written at its origin: " << qPrintable(it.key());
                if (there == it.value()) {
                    ++places.origin;
                    continue;
                }
            }
            bool found = false;
            if (digestOf(scratch + '/' + it.key()) == it.value()) {
                found = true;
                ++places.vault;
            }
            for (const QString &holding : std::as_const(holdings)) {
                if (found)
                    break;
                if (digestOf(holding + '/' + it.key()) == it.value()) {
                    found = true;
                    ++places.temporary;
                }
            }
            EXPECT_TRUE(found) << "run " << run << ": lost: " << qPrintable(it.key());
        }
        datapath::removeTree(native(scratch));
        return places;
    }

    // How long a full hide and a full unhide of a prepared tree take.
    void measure(qint64 *hideTime, qint64 *unhideTime)
    {
        QString bundle, parent;
        QHash<QString, QByteArray> files;
        prepare(0, &bundle, &parent, &files);
        QElapsedTimer timer;
        auto child = startChild(QStringLiteral("hide"), bundle, parent);
        timer.start();
        ASSERT_TRUE(finishChild(*child));
        *hideTime = std::max<qint64>(timer.elapsed(), 50);
        child = startChild(QStringLiteral("unhide"), bundle, parent);
        timer.start();
        ASSERT_TRUE(finishChild(*child));
        *unhideTime = std::max<qint64>(timer.elapsed(), 50);
        const Places whole = verify(bundle, parent, files, 0);
        ASSERT_EQ(whole.origin, files.size());
    }

    // What the next start does: the health check and, when it finds damage, the repair through the doctor's
    // interface on a worker thread while the main thread serves its loop. Answers whether damage was found.
    bool checkAndRepair(const QString &bundle)
    {
        auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
        EXPECT_TRUE(
            vault && vault->openWithPassword(vaulttest::kPassword, nullptr) && vault->loadWithDelegate(nullptr));
        if (!vault)
            return false;
        installTemporaryLocations(*vault);
        const bool damaged = vault->healthCheck();
        if (damaged) {
            NVVaultDoctorAdapter doctor(vault);
            std::atomic<bool> done = false;
            std::thread worker([&] {
                doctor.treatVault([] { return true; });
                done = true;
            });
            EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(300)));
            worker.join();
            EXPECT_TRUE(waitForEraser());
            EXPECT_FALSE(vault->needTreatment());
            EXPECT_FALSE(vault->healthCheck()) << "the repair left no damage behind";
        }
        vault->unload();
        return damaged;
    }

    // A fresh tree and a vault holding its kItems items, stored.
    void prepare(int run, QString *bundle, QString *parent, QHash<QString, QByteArray> *files)
    {
        *parent = m_base + QStringLiteral("/tree%1").arg(run);
        QDir().mkpath(*parent);
        *files = makeTree(*parent, quint32(run * 7919 + 1));
        auto vault = createLoadedVault(QStringLiteral("V%1.qvault").arg(run));
        ASSERT_TRUE(vault);
        *bundle = vault->vaultPath();
        for (int item = 0; item < kItems; ++item) {
            const QString path = *parent + QStringLiteral("/item%1").arg(item);
            ASSERT_TRUE(addStoredItem(*vault, path, nullptr, 1, true));
        }
        vault->save();
        vault->unload();
    }

    QString m_base;
};

} // namespace

TEST_F(HideCrash, EveryFileIsWholeSomewhereAfterAKillAtAnyMoment)
{
    // One full hide and unhide measure how long each takes; kills then fall anywhere within those times.
    qint64 hideTime = 0, unhideTime = 0;
    measure(&hideTime, &unhideTime);
    if (HasFatalFailure())
        return;
    QString bundle, parent;
    QHash<QString, QByteArray> files;
    std::unique_ptr<QProcess> child;

    QRandomGenerator random(20261212);
    constexpr int kHideRuns = 20;
    constexpr int kUnhideRuns = 8;
    Places total;
    for (int run = 1; run <= kHideRuns + kUnhideRuns; ++run) {
        const bool unhide = run > kHideRuns;
        prepare(run, &bundle, &parent, &files);
        if (HasFatalFailure())
            return;
        if (unhide) {
            child = startChild(QStringLiteral("hide"), bundle, parent);
            ASSERT_TRUE(finishChild(*child));
        }
        child = startChild(unhide ? QStringLiteral("unhide") : QStringLiteral("hide"), bundle, parent);
        const qint64 span = unhide ? unhideTime : hideTime;
        // Spread evenly over the run (in slices), a little beyond its end too.
        const int slices = unhide ? kUnhideRuns : kHideRuns;
        const int slice = (unhide ? run - kHideRuns : run) - 1;
        const qint64 delay = span * 11 / 10 * slice / slices + qint64(random.bounded(quint32(span / slices + 1)));
        QThread::msleep(quint64(delay));
        ::kill(pid_t(child->processId()), SIGKILL);
        child->waitForFinished(10000);
        const Places places = verify(bundle, parent, files, run);
        total.origin += places.origin;
        total.temporary += places.temporary;
        total.vault += places.vault;
        std::printf("run %2d %s killed after %4lld ms: origin %3d, temporary %3d, vault %3d\n", run,
            unhide ? "unhide" : "hide  ", static_cast<long long>(delay), places.origin, places.temporary, places.vault);
        datapath::removeTree(native(parent));
    }
    // The kills reached the stages where files are away from their origin.
    EXPECT_GT(total.temporary + total.vault, 0);
}

TEST_F(HideCrash, AfterAKillTheRepairPutsEveryFileAtItsOriginOrHiddenInTheVault)
{
    qint64 hideTime = 0, unhideTime = 0;
    measure(&hideTime, &unhideTime);
    if (HasFatalFailure())
        return;

    QRandomGenerator random(20261213);
    constexpr int kHideRuns = 12;
    constexpr int kUnhideRuns = 8;
    int repaired = 0;
    Places total;
    for (int run = 1; run <= kHideRuns + kUnhideRuns; ++run) {
        const bool unhide = run > kHideRuns;
        QString bundle, parent;
        QHash<QString, QByteArray> files;
        prepare(run, &bundle, &parent, &files);
        if (HasFatalFailure())
            return;
        if (unhide) {
            auto hider = startChild(QStringLiteral("hide"), bundle, parent);
            ASSERT_TRUE(finishChild(*hider));
        }
        auto child = startChild(unhide ? QStringLiteral("unhide") : QStringLiteral("hide"), bundle, parent);
        const qint64 span = unhide ? unhideTime : hideTime;
        const int slices = unhide ? kUnhideRuns : kHideRuns;
        const int slice = (unhide ? run - kHideRuns : run) - 1;
        const qint64 delay = span * 11 / 10 * slice / slices + qint64(random.bounded(quint32(span / slices + 1)));
        QThread::msleep(quint64(delay));
        ::kill(pid_t(child->processId()), SIGKILL);
        child->waitForFinished(10000);

        if (checkAndRepair(bundle))
            ++repaired;
        const Places places = verify(bundle, parent, files, run);
        EXPECT_EQ(places.temporary, 0) << "run " << run << ": files left only in a holding folder";
        total.origin += places.origin;
        total.vault += places.vault;
        std::printf("run %2d %s killed after %4lld ms, then repaired: origin %3d, vault %3d\n", run,
            unhide ? "unhide" : "hide  ", static_cast<long long>(delay), places.origin, places.vault);
        datapath::removeTree(native(parent));
    }
    // The kills reached states that needed a repair.
    EXPECT_GT(repaired, 0);
}
