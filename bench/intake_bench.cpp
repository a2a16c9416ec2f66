// Taking items into a vault, and what their records cost in the index.
//
//   BM_Intake            a drop of N separate files registered as N items of a new vault through the add/remove
//                        worker: validation, registration on the calling thread, the records stored on the
//                        background thread and saved to the vault's index, not hidden. Wall time until the
//                        last record is in the index.
//   BM_IntakeInto        a drop of 5,000 separate files registered through the add/remove worker into a loaded
//                        vault that already lists 0 or 100,000 items (one-file items, hidden, as hides leave them).
//                        Each run drops new files, so the large vault grows by 5,000 a run. Same stop as BM_Intake.
//   BM_FileRecordBytes   the index bytes one file record adds: N plain files (no access-control list, no
//                        extended attributes) captured as a hide captures them and stored as file records with
//                        one save; the index file's growth divided by N.
// The summary prints 10,000 items / 1,000 items (linear is 10), the drop into 100,000 items / into an empty vault
// (a cost that does not grow with the vault is 1) and the bytes per record.
//
// `intake_bench --make-vault <bundle> <items> <origin folder>` writes such a vault of hidden one-file items, with an
// empty vault copy for each, for the end-to-end benchmark (bench/intake_e2e.sh); the password is "bench password".

#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "vault/NVFileMetaData.h"
#include "vault/items/NVItemManagedObject.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemIconProvider.h"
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
#include <QVariant>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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

// `count` small files written in `folder`; their URLs.
QList<QUrl> writeSmallFiles(const QString &folder, int count)
{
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
    return urls;
}

// `count` small files in a folder of their own, made once per run; their URLs.
const QList<QUrl> &filesToDrop(int count)
{
    static std::map<int, QList<QUrl>> made;
    auto it = made.find(count);
    if (it != made.end())
        return it->second;
    return made.emplace(count, writeSmallFiles(workFolder().path() + QStringLiteral("/drop%1").arg(count), count))
        .first->second;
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

// Writes `count` hidden one-file items straight into the index of a new vault at `bundle`, as hides would have left
// them (origin, state, dates, kind, size, a main file record), and an empty vault copy for each, so that the
// vault's health check finds every copy. The vault is left unloaded; false on failure.
bool makeHiddenVault(const QString &bundle, int count, const QString &originFolder)
{
    auto vault = NVVault::createVaultAtURL(QUrl::fromLocalFile(bundle), kPassword, nullptr);
    if (!vault || !vault->loadWithDelegate(nullptr))
        return false;
    const QString sample = workFolder().path() + QStringLiteral("/sample.txt");
    QFile sampleFile(sample);
    if (sampleFile.open(QIODevice::WriteOnly))
        sampleFile.write("sample");
    sampleFile.close();
    const NVFileMetaData metadata(sample);
    const QString data = vault->vaultDataURL().toLocalFile();
    const auto ctx = vault->context();
    const auto cryptor = vault->valueCryptor();
    const auto encrypted = [&](const QVariant &value) { return cryptor->encryptObject(value).value_or(QByteArray()); };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool made = true;
    ctx->performBlockAndWait([&] {
        for (int i = 0; i < count && made; ++i) {
            auto record = ctx->insertNewObject<NVItemManagedObject>(NVItemManagedObject::entityName());
            const QString origin = originFolder + QStringLiteral("/%1/report-%2.pdf").arg(i % 97).arg(i);
            record->setBytes(QStringLiteral("originPath"), encrypted(origin));
            record->setBytes(QStringLiteral("hiddenState"), encrypted(true));
            record->setBytes(QStringLiteral("creationDate"), encrypted(now.addSecs(-i)));
            record->setBytes(QStringLiteral("lastUsedDate"), encrypted(now.addSecs(-i / 2)));
            record->setBytes(QStringLiteral("isFolder"), encrypted(false));
            record->setBytes(QStringLiteral("size"), encrypted(QVariant::fromValue<qulonglong>(6)));
            const QString protector = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            const QString name = QStringLiteral("tropre-%1.fdp").arg(i);
            auto main = NVFileRecord::insertFileRecordWithSubPath(
                protector + QLatin1Char('/') + name, metadata, cryptor.get(), *ctx);
            main->setRelatedObject(QStringLiteral("parent"), record);
            record->setRepresentedFileRecord(main);
            made = QDir().mkdir(data + QLatin1Char('/') + protector);
            QFile copy(data + QLatin1Char('/') + protector + QLatin1Char('/') + name);
            made = made && copy.open(QIODevice::WriteOnly);
        }
        platform::Error error;
        made = made && ctx->save(&error);
    });
    vault->unload();
    return made;
}

// The loaded vault of 100,000 hidden items the large drops go into, made once per run.
std::shared_ptr<NVVault> largeVault(int count)
{
    static std::map<int, std::shared_ptr<NVVault>> loaded;
    auto it = loaded.find(count);
    if (it != loaded.end())
        return it->second;
    const QString bundle = workFolder().path() + QStringLiteral("/Large%1.qvault").arg(count);
    if (!makeHiddenVault(bundle, count, QStringLiteral("/home/bench/Documents/Projects")))
        return nullptr;
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
    if (!vault || !vault->openWithPassword(kPassword, nullptr) || !vault->loadWithDelegate(nullptr))
        return nullptr;
    return loaded.emplace(count, vault).first->second;
}

// `count` small files in a new folder of their own for every call; their URLs.
QList<QUrl> freshFilesToDrop(int count)
{
    static int made = 0;
    return writeSmallFiles(workFolder().path() + QStringLiteral("/fresh%1").arg(++made), count);
}

// Registers `urls` into `vault` through the worker, waits until the last record is stored and the vault saved;
// the number of items made.
qsizetype dropInto(const std::shared_ptr<NVVault> &vault, const QList<QUrl> &urls)
{
    auto worker = NVAddRemoveItemsWorker::create();
    worker->setVaultChooser([vault](const QUrl &, const std::shared_ptr<NVVault> &, bool) { return vault; });
    worker->setSizeFunction([](const QUrl &) { return quint64(25); });
    worker->setPauseBeforeHiding(std::chrono::milliseconds(0));
    const auto items = worker->addFilesURLs(urls, vault, nullptr, nullptr, false);
    // The records are stored in order on a background thread; then the vault's own save follows theirs.
    while (!items.isEmpty() && !items.last()->isSetted())
        QThread::usleep(200);
    vault->save();
    return items.size();
}

void BM_IntakeInto(benchmark::State &state)
{
    constexpr int kDrop = 5000;
    const int existing = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const auto vault = existing == 0 ? newVault() : largeVault(existing);
        if (!vault) {
            state.SkipWithError("no vault");
            return;
        }
        const qsizetype before = vault->items().size();
        const QList<QUrl> urls = freshFilesToDrop(kDrop);
        state.ResumeTiming();

        const qsizetype made = dropInto(vault, urls);

        state.PauseTiming();
        if (made != kDrop || vault->items().size() != before + kDrop) {
            state.SkipWithError("not every file became an item");
            return;
        }
        if (existing == 0)
            vault->unload();
        state.ResumeTiming();
    }
    state.counters["items"] = kDrop;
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
BENCHMARK(BM_IntakeInto)
    ->ArgName("existing")
    ->Arg(0)
    ->Arg(100000)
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
        const double intoEmpty = seconds("BM_IntakeInto/existing:0");
        const double intoLarge = seconds("BM_IntakeInto/existing:100000");
        const QMap<QString, double> bytesPerRecord = counter("bytes_per_record");
        std::printf("\nSummary\n");
        std::printf("  intake           1k %8.3f s   10k %8.3f s   10k / 1k %.2f (linear is 10)\n", small, large,
            large / small);
        std::printf("  5,000 more items into 0 %8.3f s   into 100,000 %8.3f s   ratio %.2f (not growing is 1)\n",
            intoEmpty, intoLarge, intoLarge / intoEmpty);
        std::printf("  index per file record (no access-control list): %.0f bytes\n",
            bytesPerRecord.isEmpty() ? -1.0 : bytesPerRecord.last());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    if (argc == 5 && std::strcmp(argv[1], "--make-vault") == 0) {
        const bool made = makeHiddenVault(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt(),
            QString::fromLocal8Bit(argv[4]));
        std::fprintf(made ? stdout : stderr, made ? "%s\n" : "could not make %s\n", argv[2]);
        return made ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
