// Hiding and unhiding killed with SIGKILL at random moments and at every step. After each kill, with nothing but
// what is on disk, every file of the tree is whole at its origin, whole in the vault (decrypted with the key) or
// whole in a holding folder of the temporary root; nothing at an origin is ever half-written. After the next
// start (the check and the repair, or the sweep) every file is whole at its origin or in the vault, an item
// listed hidden has a complete vault copy, no plain text is left in the temporary root, and unhiding everything
// with Overwrite as the answer to every question brings every file back whole.
#include "../HidingTestSupport.h"

#include "hiding/vaults/NVVaultDoctorAdapter.h"
#include "vault/NVVaultDoctor.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"

#include <QDirIterator>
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
// The kills placed at steps use a smaller tree: many runs, each through the same steps.
constexpr int kStepItems = 3;
constexpr int kStepEntriesPerItem = 12;
// Beside them, items that are one small file each: an unhide restores such items of a request together.
constexpr int kStepFileItems = 3;

class HideCrash : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        m_base = vaulttest::workFolder();
    }

    // A tree of `items` folders of files and subfolders, mixed sizes up to 3 MiB; answers relative path →
    // digest of every file.
    // And `fileItems` items that are one file each ("single<n>.bin", up to 64 KiB).
    QHash<QString, QByteArray> makeTree(
        const QString &parent, quint32 seed, int items, int entriesPerItem, int fileItems = 0)
    {
        QHash<QString, QByteArray> files;
        QRandomGenerator random(seed);
        for (int item = 0; item < fileItems; ++item) {
            const QByteArray bytes = datapath::randomBytes(qsizetype(random.bounded(1, 64 << 10)), random.generate());
            const QString relative = QStringLiteral("single%1.bin").arg(item);
            datapath::writeBytes(native(parent + '/' + relative), bytes);
            files.insert(relative, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        }
        for (int item = 0; item < items; ++item) {
            const QString root = QStringLiteral("item%1").arg(item);
            QString folder = root;
            for (int entry = 0; entry < entriesPerItem; ++entry) {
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

    // Starts the child (to kill itself at `step`, when given); answers once it printed "go" (or ended).
    std::unique_ptr<QProcess> startChild(
        const QString &mode, const QString &bundle, const QString &parent, const QStringList &step = {})
    {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QStringLiteral(NIVELLO_HIDE_CRASH_CHILD),
            QStringList { mode, bundle, vaulttest::kPassword, parent } + step);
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

    // Checks every file of `files` against what the disk holds; answers where each was found. After a start
    // (`started`), every item listed hidden also holds each of its files whole in its vault copy.
    struct Places
    {
        int origin = 0, temporary = 0, vault = 0;
    };
    Places verify(const QString &bundle, const QString &parent, const QHash<QString, QByteArray> &files, int run,
        bool started = false)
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
        QStringList hidden; // names of the items listed hidden
        if (vault) {
            for (const auto &item : vault->items()) {
                if (item->isHidden())
                    hidden << QFileInfo(item->originPath()).fileName();
                const QString copy = vault->hiddenResourceURLForItem(item).toLocalFile();
                if (copy.isEmpty() || !QFileInfo::exists(copy))
                    continue;
                item->reloadFilesRecordsFromContext(); // the decryptor takes only what the records name
                NVResourceDecryptor decryptor(item, QUrl::fromLocalFile(scratch));
                decryptor.process();
            }
            vault->unload();
        }
        if (started) {
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                if (hidden.contains(it.key().section(QLatin1Char('/'), 0, 0))) {
                    EXPECT_EQ(digestOf(scratch + '/' + it.key()), it.value())
                        << "run " << run << ": listed hidden, not whole in the vault: " << qPrintable(it.key());
                }
            }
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
    // interface on a worker thread while the main thread serves its loop; else the sweep of plain copies that
    // are whole elsewhere; then the eraser's leftovers. Answers whether damage was found.
    bool nextStart(const QString &bundle)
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
        } else {
            vault->doctor()->eraseAccountedTemporaryEntries();
        }
        EXPECT_TRUE(waitForEraser());
        NVSecureEraser::sharedInstance().cleanupSeparatorAtPath(
            QFileInfo(platform::AppFolders::temporaryRoot()).absolutePath());
        EXPECT_TRUE(waitForEraser());
        // Vault copies an unhide had put aside go in the background after the load.
        EXPECT_TRUE(NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(300))));
        EXPECT_FALSE(QFileInfo::exists(NVVaultCopyRemover::removalFolderPath(bundle)))
            << "vault copies put aside are removed at the next start";
        vault->unload();
        return damaged;
    }

    // Files (of any kind but folders) in the temporary root and in the eraser's separator folder beside it.
    static QStringList plainTextLeft()
    {
        QStringList left;
        const QString root = platform::AppFolders::temporaryRoot();
        for (const QString &folder : { root, QFileInfo(root).absolutePath() + QStringLiteral("/.NSETemp") }) {
            QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                if (!info.isDir() || info.isSymLink())
                    left << info.filePath();
            }
        }
        return left;
    }

    // Unhides every item listed hidden in-process, answering Overwrite to every question about what is at an
    // origin.
    void unhideEverythingWithOverwrite(const QString &bundle, const QString &parent)
    {
        auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
        ASSERT_TRUE(
            vault && vault->openWithPassword(vaulttest::kPassword, nullptr) && vault->loadWithDelegate(nullptr));
        installTemporaryLocations(*vault);
        QList<std::shared_ptr<NVItem>> hidden;
        for (const auto &item : vault->items()) {
            if (item->isHidden())
                hidden << item;
        }
        if (!hidden.isEmpty()) {
            FakeShellServices shell;
            shell.overwriteAnswers = std::deque<bool>(size_t(hidden.size()), true);
            const auto delegate = std::make_shared<AcceptingDelegate>();
            NVHideManager::sharedInstance().setDelegate(delegate);
            std::atomic<bool> done = false;
            NVHideManager::sharedInstance().unhideItems(hidden, [&] { done = true; });
            EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(300)));
            EXPECT_TRUE(waitForEraser());
            NVHideManager::sharedInstance().setDelegate(nullptr);
        }
        vault->unload();
    }

    // What must hold after a kill and the next start, and after unhiding everything with Overwrite.
    void expectWholeAfterNextStart(
        const QString &bundle, const QString &parent, const QHash<QString, QByteArray> &files, int run)
    {
        const Places places = verify(bundle, parent, files, run, true);
        EXPECT_EQ(places.temporary, 0) << "run " << run << ": files left only in a holding folder";
        const QStringList left = plainTextLeft();
        EXPECT_EQ(left, QStringList()) << "run " << run << ": plain text left behind";
        for (const QString &path : left) // so that the next runs are judged on their own
            datapath::removeTree(native(path));
        unhideEverythingWithOverwrite(bundle, parent);
        EXPECT_EQ(verify(bundle, parent, files, run).origin, files.size())
            << "run " << run << ": an Overwrite answer lost files";
    }

    // Runs the child through a whole hide or unhide, answering how often it reached each step.
    QHash<QString, long> countSteps(const QString &mode, const QString &bundle, const QString &parent)
    {
        auto child = startChild(mode, bundle, parent);
        EXPECT_TRUE(finishChild(*child));
        QHash<QString, long> counts;
        for (const QByteArray &line : child->readAllStandardOutput().split('\n')) {
            if (!line.startsWith("steps "))
                continue;
            for (const QByteArray &pair : line.mid(6).split(' ')) {
                const qsizetype equals = pair.indexOf('=');
                if (equals > 0)
                    counts.insert(QString::fromLatin1(pair.left(equals)), pair.mid(equals + 1).toLong());
            }
        }
        return counts;
    }

    // A fresh tree and a vault holding its items, stored.
    void prepare(int run, QString *bundle, QString *parent, QHash<QString, QByteArray> *files, int items = kItems,
        int entriesPerItem = kEntriesPerItem, int fileItems = 0)
    {
        *parent = m_base + QStringLiteral("/tree%1").arg(run);
        QDir().mkpath(*parent);
        *files = makeTree(*parent, quint32(run * 7919 + 1), items, entriesPerItem, fileItems);
        auto vault = createLoadedVault(QStringLiteral("V%1.qvault").arg(run));
        ASSERT_TRUE(vault);
        *bundle = vault->vaultPath();
        for (int item = 0; item < items; ++item) {
            const QString path = *parent + QStringLiteral("/item%1").arg(item);
            ASSERT_TRUE(addStoredItem(*vault, path, nullptr, 1, true));
        }
        for (int item = 0; item < fileItems; ++item) {
            const QString path = *parent + QStringLiteral("/single%1.bin").arg(item);
            ASSERT_TRUE(addStoredItem(*vault, path, nullptr, quint64(QFileInfo(path).size()), false));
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

        if (nextStart(bundle))
            ++repaired;
        const Places places = verify(bundle, parent, files, run, true);
        EXPECT_EQ(places.temporary, 0) << "run " << run << ": files left only in a holding folder";
        EXPECT_EQ(plainTextLeft(), QStringList()) << "run " << run << ": plain text left behind";
        total.origin += places.origin;
        total.vault += places.vault;
        std::printf("run %2d %s killed after %4lld ms, then repaired: origin %3d, vault %3d\n", run,
            unhide ? "unhide" : "hide  ", static_cast<long long>(delay), places.origin, places.vault);
        datapath::removeTree(native(parent));
    }
    // The kills reached states that needed a repair.
    EXPECT_GT(repaired, 0);
}

TEST_F(HideCrash, AKillAtEveryStepOfHideAndUnhideLeavesNothingTheNextStartCannotMakeWhole)
{
    // How often a whole hide and a whole unhide reach each step.
    QString bundle, parent;
    QHash<QString, QByteArray> files;
    prepare(100, &bundle, &parent, &files, kStepItems, kStepEntriesPerItem, kStepFileItems);
    if (HasFatalFailure())
        return;
    const QHash<QString, long> hideSteps = countSteps(QStringLiteral("hide"), bundle, parent);
    const QHash<QString, long> unhideSteps = countSteps(QStringLiteral("unhide"), bundle, parent);
    datapath::removeTree(native(parent));
    for (const char *step : { "move", "encrypt", "commit", "erase" })
        ASSERT_GT(hideSteps.value(QString::fromLatin1(step)), 0) << "a hide reaches " << step;
    for (const char *step : { "decrypt", "move", "commit", "remove", "sync" })
        ASSERT_GT(unhideSteps.value(QString::fromLatin1(step)), 0) << "an unhide reaches " << step;

    // The first, a middle and the last call of every step.
    struct Kill
    {
        bool unhide;
        QString step;
        long at;
    };
    QList<Kill> kills;
    for (const bool unhide : { false, true }) {
        const QHash<QString, long> &counts = unhide ? unhideSteps : hideSteps;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            QList<long> places;
            for (const long at : { 1L, (it.value() + 1) / 2, it.value() }) {
                if (at > 0 && !places.contains(at))
                    places << at;
            }
            for (const long at : std::as_const(places))
                kills << Kill { unhide, it.key(), at };
        }
    }

    int run = 100;
    int killed = 0;
    for (const Kill &kill : std::as_const(kills)) {
        ++run;
        const QString mode = kill.unhide ? QStringLiteral("unhide") : QStringLiteral("hide");
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 killed at %2 #%3").arg(mode, kill.step).arg(kill.at)));
        prepare(run, &bundle, &parent, &files, kStepItems, kStepEntriesPerItem, kStepFileItems);
        if (HasFatalFailure())
            return;
        if (kill.unhide) {
            auto hider = startChild(QStringLiteral("hide"), bundle, parent);
            ASSERT_TRUE(finishChild(*hider));
        }
        auto child = startChild(mode, bundle, parent, { kill.step, QString::number(kill.at) });
        child->waitForFinished(120000);
        if (child->exitStatus() == QProcess::CrashExit)
            ++killed;
        const bool repaired = nextStart(bundle);
        std::printf("run %3d %s killed at %s #%ld: %s\n", run, qPrintable(mode), qPrintable(kill.step), kill.at,
            repaired ? "repaired" : "no damage found");
        expectWholeAfterNextStart(bundle, parent, files, run);
        datapath::removeTree(native(parent));
    }
    // A count may differ a little between runs (threads share the index's writes); most kills must land.
    EXPECT_GE(killed * 4, int(kills.size()) * 3);
}
