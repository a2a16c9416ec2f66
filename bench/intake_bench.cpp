// Taking items into a vault, and what their records cost in the index.
//
//   BM_Intake            a drop of N separate files registered as N items of a new vault through the add/remove
//                        worker: validation, registration on the calling thread, the records stored on the
//                        background thread and saved to the vault's index, not hidden. Wall time until the
//                        last record is in the index.
//   BM_FileRecordBytes   the index bytes one file record adds: N plain files (no access-control list, no
//                        extended attributes) captured as a hide captures them and stored as file records with
//                        one save; the index file's growth divided by N.
// The summary prints 10,000 items / 1,000 items (linear is 10) and the bytes per record.

#include "hiding/NVAddRemoveItemsWorker.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVFileRecord.h"
#include "vault/NVItem.h"
#include "vault/NVItemIconProvider.h"
#include "vault/NVVault.h"
#include "vault/NVVaultConstants.h"

#include "platform/objectstore/ObjectContext.h"

#include "CollectingReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("bench password");

// The pictures of items are not what is measured.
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

QTemporaryDir &workFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// `count` small files in a folder of their own, made once per run; their URLs.
const QList<QUrl> &filesToDrop(int count)
{
    static std::map<int, QList<QUrl>> made;
    auto it = made.find(count);
    if (it != made.end())
        return it->second;
    const QString folder = workFolder().path() + QStringLiteral("/drop%1").arg(count);
    QDir().mkpath(folder);
    QList<QUrl> urls;
    urls.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/file-%1.txt").arg(i);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("contents of a small file\n");
        urls << QUrl::fromLocalFile(path);
    }
    return made.emplace(count, urls).first->second;
}

std::shared_ptr<NVVault> newVault()
{
    static int made = 0;
    const QUrl url = QUrl::fromLocalFile(workFolder().path() + QStringLiteral("/Vault%1.qvault").arg(++made));
    auto vault = NVVault::createVaultAtURL(url, kPassword, nullptr);
    if (!vault || !vault->loadWithDelegate(nullptr))
        return nullptr;
    return vault;
}

void BM_Intake(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const QList<QUrl> &urls = filesToDrop(count);
    for (auto _ : state) {
        state.PauseTiming();
        const auto vault = newVault();
        if (!vault) {
            state.SkipWithError("no vault");
            return;
        }
        auto worker = NVAddRemoveItemsWorker::create();
        worker->setVaultChooser([vault](const QUrl &, const std::shared_ptr<NVVault> &, bool) { return vault; });
        worker->setSizeFunction([](const QUrl &) { return quint64(25); });
        worker->setPauseBeforeHiding(std::chrono::milliseconds(0));
        state.ResumeTiming();

        const auto items = worker->addFilesURLs(urls, vault, nullptr, nullptr, false);
        // The records are stored in order on a background thread; then the vault's own save follows theirs.
        while (!items.isEmpty() && !items.last()->isSetted())
            QThread::usleep(200);
        vault->save();

        state.PauseTiming();
        if (items.size() != count || vault->items().size() != count) {
            state.SkipWithError("not every file became an item");
            return;
        }
        vault->unload();
        state.ResumeTiming();
    }
    state.counters["items"] = count;
}

void BM_FileRecordBytes(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const QList<QUrl> &urls = filesToDrop(count);
    double bytesPerRecord = 0;
    for (auto _ : state) {
        const auto vault = newVault();
        if (!vault) {
            state.SkipWithError("no vault");
            return;
        }
        const QString index = vault->vaultPath() + QLatin1Char('/') + QLatin1String(kNVVaultIndexFileName);
        vault->save();
        const auto ctx = vault->context();
        const auto cryptor = vault->valueCryptor();
        const QString protector = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        std::vector<NVFileMetaData> snapshots;
        snapshots.reserve(static_cast<size_t>(count));
        for (const QUrl &url : urls)
            snapshots.emplace_back(url.toLocalFile());
        const qint64 before = QFileInfo(index).size();
        bool saved = false;
        ctx->performBlockAndWait([&] {
            for (int i = 0; i < count; ++i)
                NVFileRecord::insertFileRecordWithSubPath(protector + QStringLiteral("/tropre-%1.fdp").arg(i),
                    snapshots.at(static_cast<size_t>(i)), cryptor.get(), *ctx);
            platform::Error error;
            saved = ctx->save(&error);
        });
        vault->unload();
        if (!saved) {
            state.SkipWithError("the records were not saved");
            return;
        }
        bytesPerRecord = static_cast<double>(QFileInfo(index).size() - before) / count;
    }
    state.counters["bytes_per_record"] = bytesPerRecord;
}

BENCHMARK(BM_Intake)
    ->ArgName("items")
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FileRecordBytes)->ArgName("records")->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints the usual table and, at the end, the ratio of the two intakes and the bytes per record.
class SummaryReporter : public CollectingReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double small = seconds("BM_Intake/items:1000");
        const double large = seconds("BM_Intake/items:10000");
        const QMap<QString, double> bytesPerRecord = counter("bytes_per_record");
        std::printf("\nSummary\n");
        std::printf("  intake           1k %8.3f s   10k %8.3f s   10k / 1k %.2f (linear is 10)\n", small, large,
            large / small);
        std::printf("  index per file record (no access-control list): %.0f bytes\n",
            bytesPerRecord.isEmpty() ? -1.0 : bytesPerRecord.last());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
