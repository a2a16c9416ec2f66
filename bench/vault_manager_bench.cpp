// The first unlock of a new process through the vault manager: from the typed password to every item of the
// primary vault registered, counted and indexed by tag (validateDefaultPassword + loadAllVaults, the notes
// database opened too), beside the vault's own open-and-load of the same bundle in the same run. Each figure
// is timed inside a child process of its own, so every unlock is a first one; the heap the manager holds
// after the load is divided by the items.
//
// The vault is the realistic one of vault_bench (10,000 items in 100 groups, file records with sizes and
// tags, two in three hidden), made by `vault_bench --make-vault` beside this program.
//
//   vault_manager_bench [items] [runs]        default 10000 items, 7 runs of each

#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNotesVault.h"
#include "platform/system/Bookmark.h"
#include "platform/system/UserDefaults.h"
#include "vault/NVVault.h"
#include "vault/items/NVItemIconProvider.h"

#include "platform/objectstore/ObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("bench password");
const char kManagerChild[] = "--manager-unlock"; // <vault> <items>
const char kVaultChild[] = "--vault-unlock"; // <vault> <items>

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

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Child: the manager a new process makes (its location from the user defaults), then the unlock.
int managerChild(const QString &path, qsizetype expected)
{
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    platform::UserDefaults::standardUserDefaults().setObject(
        platform::Bookmark::create(path), QStringLiteral("NVDefaultVaultBookmarkKey"));
    malloc_trim(0);
    const size_t before = heapInUse();
    QElapsedTimer timer;
    timer.start();
    NVVaultManager &manager = NVVaultManager::sharedInstance();
    if (!manager.validateDefaultPassword(kPassword))
        return 1;
    manager.loadAllVaults();
    const qint64 nanoseconds = timer.nsecsElapsed();
    if (manager.items().size() != expected || !manager.notesVault())
        return 2;
    if (const auto ctx = manager.defaultVault()->context())
        ctx->performBlockAndWait([] {});
    const size_t after = heapInUse();
    std::printf("%.6f %.1f %llu\n", static_cast<double>(nanoseconds) / 1e9,
        (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(expected),
        static_cast<unsigned long long>(manager.unhiddenItemsCount()));
    std::fflush(stdout);
    std::_Exit(0); // the figures are out; nothing of the teardown is measured
}

// Child: the vault's own open and load of the same bundle.
int vaultChild(const QString &path, qsizetype expected)
{
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    QElapsedTimer timer;
    timer.start();
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path));
    if (!vault || !vault->openWithPassword(kPassword, nullptr))
        return 1;
    const qint64 nanoseconds = timer.nsecsElapsed();
    if (vault->items().size() != expected)
        return 2;
    std::printf("%.6f\n", static_cast<double>(nanoseconds) / 1e9);
    std::fflush(stdout);
    std::_Exit(0);
}

// Runs a child and answers the numbers it printed; empty on failure.
std::vector<double> runChild(const char *mode, const QString &vault, int items)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(mode), vault, QString::number(items) });
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    std::vector<double> numbers;
    for (const QString &field : QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '))) {
        bool ok = false;
        const double value = field.trimmed().toDouble(&ok);
        if (ok)
            numbers.push_back(value);
    }
    return numbers;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Every process of the run lives in a private HOME: nothing reaches the user's own settings or data.
    static QTemporaryDir home;
    if (argc < 2 || (qstrcmp(argv[1], kManagerChild) != 0 && qstrcmp(argv[1], kVaultChild) != 0)) {
        for (const char *name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], kManagerChild) == 0)
        return managerChild(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]).toInt());
    if (argc == 4 && qstrcmp(argv[1], kVaultChild) == 0)
        return vaultChild(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]).toInt());

    const int items = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 10000;
    const int runs = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 7;
    QProcess maker;
    maker.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vault_bench"),
        { QStringLiteral("--make-vault"), home.path(), QString::number(items) });
    if (!maker.waitForFinished(1800000) || maker.exitCode() != 0) {
        std::fprintf(stderr, "vault_bench --make-vault failed\n");
        return 1;
    }
    const QString vault = QString::fromLocal8Bit(maker.readAllStandardOutput()).trimmed();
    // The notes database exists in a vault that has been used; its creation is not part of an unlock.
    {
        const auto notes = NVNotesVault::create(QUrl::fromLocalFile(vault));
        if (!notes->loadWithPassword(kPassword))
            return 1;
        notes->unload();
    }

    std::vector<double> manager, own, heap;
    double unhidden = 0;
    for (int run = 0; run < runs; ++run) {
        const auto m = runChild(kManagerChild, vault, items);
        const auto v = runChild(kVaultChild, vault, items);
        if (m.size() != 3 || v.size() != 1) {
            std::fprintf(stderr, "a child did not unlock the vault\n");
            return 1;
        }
        manager.push_back(m[0]);
        heap.push_back(m[1]);
        unhidden = m[2];
        own.push_back(v[0]);
    }
    std::printf("First unlock in a new process, %d items in 100 groups (median of %d runs)\n", items, runs);
    std::printf("  vault manager (password to items registered)  %8.3f s\n", median(manager));
    std::printf("  the vault's own open and load                 %8.3f s\n", median(own));
    std::printf("  manager / vault                               %8.2f\n", median(manager) / median(own));
    std::printf("  heap per item after the load                  %8.0f bytes\n", median(heap));
    std::printf("  unhidden items counted                        %8.0f\n", unhidden);
    return 0;
}
