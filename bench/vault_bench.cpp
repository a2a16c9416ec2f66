// Loading a vault of 10,000 items in 100 groups with its password: items loaded per second.

#include "vault/NVCategory.h"
#include "vault/NVItem.h"
#include "vault/NVItemIconProvider.h"
#include "vault/NVVault.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

constexpr int kItems = 10000;
constexpr int kGroups = 100;
const QString kPassword = QStringLiteral("bench password");

// Items are made from paths that do not exist; their pictures are not what is measured.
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

QString makeVault(const QString &folder)
{
    const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/Bench.qvault"));
    auto vault = NVVault::createVaultAtURL(url, kPassword, nullptr);
    vault->loadWithDelegate(nullptr);
    QList<std::shared_ptr<NVCategory>> groups;
    for (int g = 0; g < kGroups; ++g)
        groups << vault->addCategoryWithTitle(QStringLiteral("Group %1").arg(g));
    for (int i = 0; i < kItems; ++i) {
        auto item = vault->addItemWithOriginURL(
            QUrl::fromLocalFile(QStringLiteral("/home/bench/folder%1/file%2").arg(i % 97).arg(i)),
            groups.at(i % kGroups), 1000 + i, false);
        item->setupAndSaveToParentContext(false);
        if (i % 3 == 0)
            item->setIsHidden(true);
    }
    vault->save();
    const QString path = vault->vaultPath();
    vault->unload();
    return path;
}

void BM_OpenAndLoadVault(benchmark::State &state)
{
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    QTemporaryDir folder;
    const QString path = makeVault(folder.path());
    qint64 loaded = 0;
    for (auto _ : state) {
        auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path));
        if (!vault->openWithPassword(kPassword, nullptr)) {
            state.SkipWithError("the vault did not open");
            break;
        }
        loaded += vault->items().size();
        state.PauseTiming();
        vault->unload();
        vault.reset();
        state.ResumeTiming();
    }
    state.counters["items_per_second"] = benchmark::Counter(static_cast<double>(loaded), benchmark::Counter::kIsRate);
    state.counters["items"] = static_cast<double>(kItems);
}

BENCHMARK(BM_OpenAndLoadVault)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
