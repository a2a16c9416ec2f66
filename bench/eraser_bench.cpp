// Erasing two trees with the secure eraser beside the same trees erased by `shred` and removed by `rm -rf`:
// (a) 1 GiB in 8 files, (b) 10,000 files of 4 KiB. Every case builds a fresh tree (untimed, synced to disk)
// and times only the removal. The eraser runs at its background priority; the peers at normal priority.
// Usage: eraser_bench [--benchmark_filter=...]; the tree is made under $NIVELLO_BENCH_DIR (default: the
// system's temporary folder), so point it at the file system to measure.

#include "vault/eraser/NVFileRemoveOperation.h"
#include "vault/eraser/NVSecureEraser.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Tree
{
    int files;
    qint64 fileSize;
};

constexpr Tree kBigFiles { 8, qint64(128) << 20 };
constexpr Tree kSmallFiles { 10000, 4096 };

class BenchSettings : public NVSecureEraseSettings
{
public:
    bool isSecureEraseEnabled() const override { return enabled; }
    quint64 secureEraseMode() const override { return mode; }
    bool enabled = true;
    quint64 mode = 0;
};

BenchSettings g_settings;

QString benchFolder()
{
    const QByteArray configured = qgetenv("NIVELLO_BENCH_DIR");
    return configured.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(configured);
}

// Writes the tree (100 files per folder) and syncs its file system, so the removal starts from clean pages.
QString makeTree(const QString &parent, const Tree &tree)
{
    const QString root = parent + QStringLiteral("/tree");
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + 7);
    for (int f = 0; f < tree.files; ++f) {
        const QString folder = root + QStringLiteral("/d%1").arg(f / 100);
        QDir().mkpath(folder);
        const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/f%1").arg(f)).constData(),
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (qint64 written = 0; fd >= 0 && written < tree.fileSize;) {
            const qint64 n = std::min<qint64>(block.size(), tree.fileSize - written);
            if (::write(fd, block.constData(), static_cast<size_t>(n)) != n)
                break;
            written += n;
        }
        if (fd >= 0)
            ::close(fd);
    }
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(rootFd);
    ::close(rootFd);
    return root;
}

void eraseWithEraser(const QString &root)
{
    static NVSecureEraser eraser;
    eraser.securelyRemoveFileAtPath(root, NVSecureEraser::ErrorBlock(), false);
    while (eraser.removeInProgress())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void runShell(const QString &command)
{
    if (std::system(QFile::encodeName(command).constData()) != 0)
        std::abort();
}

QString quoted(const QString &path)
{
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

template <typename Erase> void measure(benchmark::State &state, const Tree &tree, Erase erase)
{
    QTemporaryDir parent(benchFolder() + QStringLiteral("/eraser-bench-XXXXXX"));
    for (auto _ : state) {
        state.PauseTiming();
        const QString root = makeTree(parent.path(), tree);
        state.ResumeTiming();
        erase(root);
    }
    state.SetBytesProcessed(state.iterations() * tree.files * tree.fileSize);
    state.SetItemsProcessed(state.iterations() * tree.files);
}

void BM_Eraser(benchmark::State &state, Tree tree, bool enabled, quint64 mode)
{
    g_settings.enabled = enabled;
    g_settings.mode = mode;
    NVFileRemoveOperation::setEraseSettings(&g_settings);
    measure(state, tree, eraseWithEraser);
}

// shred's single pass of zeros with its own sync, then rm for the folders: the peer of the eraser's mode 0.
void BM_Shred(benchmark::State &state, Tree tree)
{
    measure(state, tree, [](const QString &root) {
        runShell(QStringLiteral("find %1 -type f -exec shred -n 0 -z -u {} + && rm -rf %1").arg(quoted(root)));
    });
}

void BM_RmRf(benchmark::State &state, Tree tree)
{
    measure(state, tree, [](const QString &root) { runShell(QStringLiteral("rm -rf %1").arg(quoted(root))); });
}

#define ERASER_CASES(label, tree, iterations)                                                                          \
    BENCHMARK_CAPTURE(BM_Eraser, label##_zeros, tree, true, 0)                                                         \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->UseRealTime()                                                                                                \
        ->Iterations(iterations);                                                                                      \
    BENCHMARK_CAPTURE(BM_Shred, label, tree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);    \
    BENCHMARK_CAPTURE(BM_Eraser, label##_threePasses, tree, true, 2)                                                   \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->UseRealTime()                                                                                                \
        ->Iterations(iterations);                                                                                      \
    BENCHMARK_CAPTURE(BM_Eraser, label##_plainDelete, tree, false, 0)                                                  \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->UseRealTime()                                                                                                \
        ->Iterations(iterations);                                                                                      \
    BENCHMARK_CAPTURE(BM_RmRf, label, tree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);

ERASER_CASES(bigFiles, kBigFiles, 3)
ERASER_CASES(smallFiles, kSmallFiles, 3)

} // namespace

BENCHMARK_MAIN();
