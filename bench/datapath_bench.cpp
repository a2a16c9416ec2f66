// Driver of bench/datapath_bench.sh: hides one item into a new vault's data folder and restores it, the way the
// hide operation runs the resource encryptor and decryptor, and prints the times as one JSON object.
//
//   datapath_bench roundtrip <item> <work folder> <fs|file>   encrypt, store the records, decrypt
//   datapath_bench encrypt <item> <work folder>               encrypt only (for peak memory)
//   datapath_bench baseline <work folder>                     the same process doing no encryption
//   datapath_bench manager <folder> <work folder>             every entry of <folder> one item, hidden and
//                                                             unhidden through the hide manager (move,
//                                                             encrypt, commit, erase; and back); with
//                                                             "hide" last, hidden only (for peak memory)
//   datapath_bench durability <folder> <work folder> [rounds]
//                                                             the manager's hide and unhide of <folder> with
//                                                             the flushes each step relies on and without the
//                                                             ones added for that, alternating in one process
//   datapath_bench erase <folder>                             every entry of <folder> removed by the secure
//                                                             eraser, as a hide erases its items' plain copies
//
// "fs" makes each run durable with one syncfs() of the destination's file system, "file" with fdatasync()
// of each file and fsync() of each folder. The restored tree goes to <work folder>/restored.
//
// With BENCH_PERF_CONTROL naming a perf control fifo (perf record -D -1 --control fifo:<fifo>), the manager run
// enables the profiler for the unhide only.

#include "hiding/operations/NVHideManager.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/EncryptedStore.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/crypto/NVResourceEncryptor.h"
#include "vault/eraser/NVSecureEraser.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemIconProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace {

class FlatIconProvider : public NVItemIconProvider
{
public:
    QImage thumbnailWithPath(const QString &, bool *drawnFromFile, bool) override
    {
        *drawnFromFile = false;
        return QImage();
    }
    QImage iconForFileType(const QString &, bool) override { return QImage(); }
};

struct Entry
{
    QString subpath;
    NVFileMetaData metadata;
    bool isRoot;
};

int usage()
{
    std::fprintf(stderr,
        "usage: datapath_bench roundtrip <item> <work> <fs|file> | encrypt <item> <work> | baseline <work> | "
        "manager <folder> <work> [hide] | durability <folder> <work> [rounds] | erase <folder>\n");
    return 2;
}

std::shared_ptr<NVVault> newVault(const QString &work)
{
    const QUrl url = QUrl::fromLocalFile(work + QStringLiteral("/Bench.qvault"));
    auto vault = NVVault::createVaultAtURL(url, QStringLiteral("bench password"), nullptr);
    if (!vault || !vault->loadWithDelegate(nullptr))
        return nullptr;
    return vault;
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Processor time (user and system) the process has used so far, in seconds.
double processorSeconds()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    const auto value = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return value(usage.ru_utime) + value(usage.ru_stime);
}

class AcceptEverything : public NVHideManagerDelegate
{
public:
    bool hideManagerAllowItemHide(NVHideManager *, const std::shared_ptr<NVItem> &, bool *) override { return true; }
    bool hideManagerAllowItemUnhide(NVHideManager *, const std::shared_ptr<NVItem> &) override { return true; }
    void hideManagerDidStartHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidRefusedHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFailHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
    void hideManagerDidFinishUnhideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { }
};

// Whole operations through the hide manager: every entry of `folder` is one item; the hide's time runs until
// the secure eraser has removed every holding folder.
struct ManagerRun
{
    double hideSeconds = 0, hideCpu = 0, unhideSeconds = 0, unhideCpu = 0, removedSeconds = 0, removedCpu = 0;
    qint64 items = 0;
    int failures = 0;
};

std::optional<ManagerRun> runManager(const QString &folder, const QString &work, bool hideOnly)
{
    const auto vault = newVault(work);
    if (!vault)
        return std::nullopt;
    const QString temporary = work + QStringLiteral("/Temp");
    QDir().mkpath(temporary);
    vault->setTempPathFunction([temporary](const QString &name, const QString &, platform::Error *) {
        const QString holding = temporary + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(holding);
        return QUrl::fromLocalFile(holding + QLatin1Char('/') + name);
    });
    vault->setTempPathCleaningFunction([](const QString &path) {
        NVSecureEraser::sharedInstance().securelyRemoveFileAtPath(QFileInfo(path).absolutePath(), nullptr);
    });
    QList<std::shared_ptr<NVItem>> items;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        auto item = vault->addItemWithOriginURL(QUrl::fromLocalFile(entry.absoluteFilePath()), nullptr,
            quint64(std::max<qint64>(entry.size(), 1)), entry.isDir());
        item->calculateSize();
        item->setupAndSaveToParentContext(true);
        items << item;
    }
    const auto delegate = std::make_shared<AcceptEverything>();
    NVHideManager::sharedInstance().setDelegate(delegate);
    std::atomic<int> failures = 0;
    const auto run = [&](bool hide) {
        QEventLoop loop;
        const auto perItem = [&](const std::shared_ptr<NVItem> &, NVHideOperationResultState state) {
            if (state != NVHideOperationResultStateDone)
                ++failures;
        };
        const auto done = [&] { platform::runOnMainQueueAsync([&] { loop.quit(); }); };
        if (hide)
            NVHideManager::sharedInstance().hideItems(items, perItem, done);
        else
            NVHideManager::sharedInstance().unhideItems(items, perItem, done);
        loop.exec();
        // Woken when the eraser is done, not polling: a poll's wake-ups would count as the operations' processor
        // time (several per cent of a hide's on a virtual machine).
        NVSecureEraser::sharedInstance().removingQueue()->waitUntilAllOperationsAreFinished();
    };
    QElapsedTimer timer;
    double cpu = processorSeconds();
    timer.start();
    run(true);
    const double hideSeconds = seconds(timer);
    const double hideCpu = processorSeconds() - cpu;
    const auto profiler = [](const char *command) {
        if (const char *fifo = std::getenv("BENCH_PERF_CONTROL")) {
            if (FILE *control = std::fopen(fifo, "w")) {
                std::fprintf(control, "%s\n", command);
                std::fclose(control);
            }
        }
    };
    cpu = processorSeconds();
    timer.restart();
    if (!hideOnly) {
        profiler("enable");
        run(false);
        profiler("disable");
    }
    // Until every item is back (what the user waits for); the processor time counts what the background removal
    // of the vault copies did by then.
    const double unhideSeconds = hideOnly ? 0.0 : seconds(timer);
    const double unhideCpu = hideOnly ? 0.0 : processorSeconds() - cpu;
    // Until the vault copies the unhide put aside are removed too.
    (void)NVVaultCopyRemover::sharedInstance().waitUntilIdle();
    const double removedSeconds = hideOnly ? 0.0 : seconds(timer);
    const double removedCpu = hideOnly ? 0.0 : processorSeconds() - cpu;
    vault->unload();
    return ManagerRun { hideSeconds, hideCpu, unhideSeconds, unhideCpu, removedSeconds, removedCpu,
        qint64(items.size()), failures.load() };
}

int manager(const QString &folder, const QString &work, bool hideOnly)
{
    const auto run = runManager(folder, work, hideOnly);
    if (!run)
        return 1;
    std::printf("{\"managerHide\": %.6f, \"managerHideCpu\": %.6f, \"managerUnhide\": %.6f, "
                "\"managerUnhideCpu\": %.6f, \"managerUnhideRemoved\": %.6f, \"managerUnhideRemovedCpu\": %.6f, "
                "\"items\": %lld, \"failures\": %d}\n",
        run->hideSeconds, run->hideCpu, run->unhideSeconds, run->unhideCpu, run->removedSeconds, run->removedCpu,
        run->items, run->failures);
    return run->failures == 0 ? 0 : 1;
}

// Hide and unhide wall times of one manager run; nothing when it failed.
std::optional<std::pair<double, double>> managerTimes(const QString &folder, const QString &work)
{
    const auto run = runManager(folder, work, false);
    if (!run || run->failures != 0)
        return std::nullopt;
    return std::make_pair(run->hideSeconds, run->unhideSeconds);
}

// What making each step durable before the next costs: every entry of `folder` one item, hidden and unhidden
// through the hide manager as in `manager`, `rounds` times with the flushes the steps rely on (index commits
// with their journal's folder flushed, the origins' folders before a mark or an erasure) and, alternating in
// the same process, without the ones added for that (commits as SQLite's FULL leaves them, no folder flushes).
// Each run gets a new vault. Prints the medians and their ratios (with / without).
int durabilityCost(const QString &folder, const QString &work, int rounds)
{
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
    };
    QList<double> hide[2], unhide[2];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool durable = (round + k) % 2 == 0; // alternating which goes first
            EncryptedStore::setCommitDurability(durable ? EncryptedStore::CommitDurability::Extra
                                                                  : EncryptedStore::CommitDurability::Full);
            platform::setDurableStepObserver(
                durable ? platform::DurableStepObserver() : [](const QByteArray &) { return -1; });
            const QString runWork = work + QStringLiteral("/run%1-%2").arg(round).arg(durable ? 1 : 0);
            QDir().mkpath(runWork);
            ::sync(); // dirty pages of the last run are not this one's
            const auto times = managerTimes(folder, runWork);
            if (!times)
                return 1;
            hide[durable ? 1 : 0] << times->first;
            unhide[durable ? 1 : 0] << times->second;
            QDir(runWork).removeRecursively();
        }
    }
    EncryptedStore::setCommitDurability(EncryptedStore::CommitDurability::Extra);
    platform::setDurableStepObserver(nullptr);
    std::printf("{\"hideWithout\": %.6f, \"hideWith\": %.6f, \"hideRatio\": %.3f, \"unhideWithout\": %.6f, "
                "\"unhideWith\": %.6f, \"unhideRatio\": %.3f, \"rounds\": %d}\n",
        median(hide[0]), median(hide[1]), median(hide[1]) / median(hide[0]), median(unhide[0]), median(unhide[1]),
        median(unhide[1]) / median(unhide[0]), rounds);
    return 0;
}

// The erase step of a whole hide alone: each entry of `folder` queued with the secure eraser at once, timed
// until the queue is empty.
int erase(const QString &folder)
{
    QElapsedTimer timer;
    const double cpu = processorSeconds();
    timer.start();
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        NVSecureEraser::sharedInstance().securelyRemoveFileAtPath(entry.absoluteFilePath(), nullptr);
    while (NVSecureEraser::sharedInstance().removeInProgress())
        QThread::msleep(2);
    std::printf("{\"erase\": %.6f, \"eraseCpu\": %.6f}\n", seconds(timer), processorSeconds() - cpu);
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.at(0);
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());

    if (command == QLatin1String("baseline") && args.size() == 2) {
        const auto vault = newVault(args.at(1));
        std::printf("{\"baseline\": %s}\n", vault ? "true" : "false");
        return vault ? 0 : 1;
    }
    if (command == QLatin1String("durability") && (args.size() == 3 || args.size() == 4))
        return durabilityCost(QFileInfo(args.at(1)).absoluteFilePath(), QFileInfo(args.at(2)).absoluteFilePath(),
            args.size() == 4 ? args.at(3).toInt() : 5);
    if (command == QLatin1String("erase") && args.size() == 2)
        return erase(QFileInfo(args.at(1)).absoluteFilePath());
    if (command == QLatin1String("manager")
        && (args.size() == 3 || (args.size() == 4 && args.at(3) == QLatin1String("hide"))))
        return manager(
            QFileInfo(args.at(1)).absoluteFilePath(), QFileInfo(args.at(2)).absoluteFilePath(), args.size() == 4);
    if ((command != QLatin1String("roundtrip") || args.size() != 4)
        && (command != QLatin1String("encrypt") || args.size() != 3))
        return usage();

    const QString item = QFileInfo(args.at(1)).absoluteFilePath();
    const QString work = QFileInfo(args.at(2)).absoluteFilePath();
    const auto durability = args.value(3) == QLatin1String("file") ? NVResourceCryptor::Durability::SyncEachFile
                                                                   : NVResourceCryptor::Durability::SyncFileSystem;
    const auto vault = newVault(work);
    if (!vault) {
        std::fprintf(stderr, "cannot create a vault in %s\n", qPrintable(work));
        return 1;
    }

    // Encryption: the data path alone; the snapshots are collected as the hide operation's records would be.
    NVResourceEncryptor encryptor(QUrl::fromLocalFile(item), vault->vaultDataURL(), vault->key());
    encryptor.setProtector(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    encryptor.setSize(1);
    encryptor.setDurability(durability);
    std::mutex mutex;
    QList<Entry> entries;
    QElapsedTimer timer;
    qint64 lastWritten = 0; // when the last file was in place: the run before its durability step
    encryptor.setCompletionHandler([&](const QString &subpath, const NVFileMetaData &metadata, bool isRoot) {
        std::lock_guard lock(mutex);
        entries.append({ subpath, metadata, isRoot });
        lastWritten = timer.nsecsElapsed();
    });
    bool failed = false;
    encryptor.setFailureHandler([&](const QString &path, const std::optional<platform::Error> &error) {
        std::fprintf(stderr, "encryption failed at %s: %s\n", qPrintable(path),
            error ? qPrintable(error->description()) : "(no error)");
        failed = true;
    });
    double cpu = processorSeconds();
    timer.start();
    encryptor.process();
    const double encryptSeconds = seconds(timer);
    const double encryptCpu = processorSeconds() - cpu;
    if (failed)
        return 1;
    if (command == QLatin1String("encrypt")) {
        std::printf("{\"encrypt\": %.6f, \"encryptCpu\": %.6f, \"entries\": %lld}\n", encryptSeconds, encryptCpu,
            qint64(entries.size()));
        return 0;
    }

    // The records, as the hide operation stores them.
    timer.restart();
    const auto stored = vault->addItemWithOriginURL(QUrl::fromLocalFile(item), nullptr, 1, QFileInfo(item).isDir());
    stored->setupAndSaveToParentContext(true);
    stored->clearPersistentFileRecords();
    QList<NVItem::SealedFileRecord> sealed;
    for (const Entry &entry : std::as_const(entries)) {
        if (entry.isRoot)
            stored->setRelatedFileRecordWithSubpath(entry.subpath, entry.metadata);
        else if (auto record = stored->sealChildFileRecordWithSubpath(entry.subpath, entry.metadata))
            sealed << std::move(*record);
    }
    platform::Error commitError;
    if (!stored->addChildFileRecords(sealed) || !stored->commitFilesRecordsToStore(&commitError)) {
        std::fprintf(stderr, "the records could not be stored: %s\n", qPrintable(commitError.description()));
        return 1;
    }
    const double recordSeconds = seconds(timer);

    // Decryption into a fresh folder, records reloaded first as the unhide does.
    const QString restored = work + QStringLiteral("/restored");
    QDir().mkpath(restored);
    cpu = processorSeconds();
    timer.restart();
    stored->reloadFilesRecordsFromContext();
    NVResourceDecryptor decryptor(stored, QUrl::fromLocalFile(restored));
    decryptor.setDurability(durability);
    decryptor.setFailureHandler([&](const QString &path, const std::optional<platform::Error> &error) {
        std::fprintf(stderr, "decryption failed at %s: %s\n", qPrintable(path),
            error ? qPrintable(error->description()) : "(no error)");
        failed = true;
    });
    decryptor.process();
    const double decryptSeconds = seconds(timer);
    const double decryptCpu = processorSeconds() - cpu;
    if (failed)
        return 1;

    // Clearing the records, as an unhide does once the item is back, until the index on disk has lost them.
    timer.restart();
    stored->clearPersistentFileRecords();
    if (!stored->commitFilesRecordsToStore(&commitError)) {
        std::fprintf(stderr, "the records could not be cleared: %s\n", qPrintable(commitError.description()));
        return 1;
    }
    const double clearSeconds = seconds(timer);
    std::printf("{\"encrypt\": %.6f, \"encryptCpu\": %.6f, \"written\": %.6f, \"records\": %.6f, \"decrypt\": %.6f, "
                "\"decryptCpu\": %.6f, \"clearRecords\": %.6f, \"entries\": %lld}\n",
        encryptSeconds, encryptCpu, double(lastWritten) / 1e9, recordSeconds, decryptSeconds, decryptCpu, clearSeconds,
        qint64(entries.size()));
    vault->unload();
    return 0;
}
