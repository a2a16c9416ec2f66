// The depot window's lists on a large vault: the costs that must not grow with the number of items.
//
// Two vaults made by the vault benchmark's generator (vault_bench --make-vault), one of 100,000 items and one of
// 1,000, mounted together in one depot window of 900 x 600 (offscreen). Printed, each beside its peer:
//   select    selecting the vault's "All Files" row from a small group: model reset, sort, layout, first paint;
//             the first selection after a lock (every item read and sorted: least and median of several), once
//             more right after the heap was given back to the system (as the heap figure needs), then the
//             selections of the kept list after it
//   scroll    scrolling one page down and painting it
//   search    one search keystroke (filter and layout) over "All Files", beside a plain loop that tests the same
//             paths for the same text
//   heap      the heap the listed rows of "All Files" take, per item, beyond the loaded vault
// Medians of several runs. Usage: depot_bench [items, default 100000].

#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVVaultReflector.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/observation/NotificationCenter.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemIconProvider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("bench password");
constexpr int kRuns = 5;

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

std::shared_ptr<NVVault> makeAndOpen(const QString &folder, int items)
{
    QProcess generator;
    generator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vault_bench"),
        { QStringLiteral("--make-vault"), folder, QString::number(items) });
    if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
        std::fprintf(stderr, "vault_bench --make-vault failed\n");
        return nullptr;
    }
    const QString path = QString::fromLocal8Bit(generator.readAllStandardOutput()).trimmed();
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path));
    if (!vault || !vault->openWithPassword(kPassword, nullptr))
        return nullptr;
    return vault;
}

void settle(NVMainWindowController &depot)
{
    depot.window()->repaint();
    QCoreApplication::processEvents();
}

double msecsOf(const std::function<void()> &block)
{
    QElapsedTimer timer;
    timer.start();
    block();
    return double(timer.nsecsElapsed()) / 1e6;
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

struct Figures
{
    double first = 0;
    double firstMin = 0;
    double firstTrimmed = 0;
    double selectMin = 0;
    double select = 0;
    double scroll = 0;
    double search = 0;
    double loop = 0;
    double heapPerItem = 0;
};

Figures measure(NVMainWindowController &depot, int allFilesRow, int smallRow, int items)
{
    Figures figures;
    // The first selection reads and sorts every item; the list it makes is kept for the selections after it. A lock
    // drops the lists kept from earlier selections, so each selection after one is a first selection again.
    const auto lockAndLeave = [&] {
        depot.selectRow(smallRow);
        platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(NVPassManagerDidLock));
        settle(depot);
    };
    // The heap the rows take: the heap given back to the system first, so that what stays after is theirs. Its time
    // includes mapping every page touched afresh, which the program meets only while its heap grows.
    lockAndLeave();
    malloc_trim(0);
    const size_t before = heapInUse();
    figures.firstTrimmed = msecsOf([&] {
        depot.selectRow(allFilesRow);
        settle(depot);
    });
    figures.heapPerItem = (double(heapInUse()) - double(before)) / items;
    std::vector<double> firsts;
    for (int run = 0; run < kRuns; ++run) {
        lockAndLeave();
        firsts.push_back(msecsOf([&] {
            depot.selectRow(allFilesRow);
            settle(depot);
        }));
    }
    figures.first = median(firsts);
    figures.firstMin = minimum(firsts);

    std::vector<double> selects;
    for (int run = 0; run < kRuns; ++run) {
        depot.selectRow(smallRow);
        settle(depot);
        selects.push_back(msecsOf([&] {
            depot.selectRow(allFilesRow);
            settle(depot);
        }));
    }
    figures.select = median(selects);
    figures.selectMin = minimum(selects);

    QScrollBar *bar = depot.contentsTable()->verticalScrollBar();
    std::vector<double> scrolls;
    for (int run = 0; run < 4 * kRuns; ++run) {
        scrolls.push_back(msecsOf([&] {
            bar->setValue(bar->value() + bar->pageStep());
            settle(depot);
        }));
    }
    figures.scroll = median(scrolls);

#ifndef DEPOT_BENCH_WITHOUT_SEARCH
    std::vector<double> searches;
    std::vector<double> loops;
    QList<std::shared_ptr<NVItem>> listed = depot.arrangedItems();
    for (int run = 0; run < kRuns; ++run) {
        const QString text = QStringLiteral("report-%1").arg(4242 + run);
        searches.push_back(msecsOf([&] { depot.setFilterPredicateString(text); }));
        depot.setFilterPredicateString(QString());
        int found = 0;
        loops.push_back(msecsOf([&] {
            for (const auto &item : std::as_const(listed))
                found += item->originPath().contains(text, Qt::CaseInsensitive) ? 1 : 0;
        }));
        if (found < 0)
            std::printf("?");
    }
    figures.search = median(searches);
    figures.loop = median(loops);
#endif
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    QApplication app(argc, argv);
    const int large = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    constexpr int small = 1000;
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());

    QTemporaryDir folder;
    const auto largeVault = makeAndOpen(folder.path(), large);
    const auto smallVault = makeAndOpen(folder.path(), small);
    if (!largeVault || !smallVault)
        return 1;
    NVVaultManager::sharedInstance().addVaultToStorage(largeVault);
    NVVaultManager::sharedInstance().addVaultToStorage(smallVault);

    NVMainWindowController depot;
    depot.loadContents();
    depot.window()->resize(900, 600);
    depot.window()->show();
    settle(depot);
    int largeRow = -1;
    int smallRow = -1;
    for (const auto &group : depot.vaultReflectorsArray()) {
        const auto vault = std::dynamic_pointer_cast<NVVaultReflector>(group);
        if (vault && vault->vault() == largeVault)
            largeRow = depot.allFilesCategoryIndexOfVault(group.get());
        else if (vault && vault->vault() == smallVault)
            smallRow = depot.allFilesCategoryIndexOfVault(group.get());
    }
    if (largeRow < 0 || smallRow < 0) {
        std::fprintf(stderr, "the vaults' rows are not listed\n");
        return 1;
    }
    // A small group to start each selection from: the small vault's first group (about eight items).
    const int tinyRow = smallRow + 1;

    const Figures big = measure(depot, largeRow, tinyRow, large);
    const Figures little = measure(depot, smallRow, tinyRow, small);
    std::printf("depot lists, %d items beside %d (medians, ms)\n", large, small);
    std::printf("  select All Files, first least  %9.2f  %9.2f   ratio %.2f\n", big.firstMin, little.firstMin,
        big.firstMin / little.firstMin);
    std::printf("  select All Files, first after the heap was trimmed  %9.2f  %9.2f   ratio %.2f\n", big.firstTrimmed,
        little.firstTrimmed, big.firstTrimmed / little.firstTrimmed);
    std::printf("  select All Files, first  %9.2f  %9.2f   ratio %.2f (at most 2)\n", big.first, little.first,
        big.first / little.first);
    std::printf("  select All Files, least  %9.2f  %9.2f   ratio %.2f\n", big.selectMin, little.selectMin,
        big.selectMin / little.selectMin);
    std::printf("  select All Files again  %9.2f  %9.2f   ratio %.2f (at most 2)\n", big.select, little.select,
        big.select / little.select);
    std::printf("  scroll one page   %9.2f  %9.2f   ratio %.2f (at most 1.3)\n", big.scroll, little.scroll,
        big.scroll / little.scroll);
#ifndef DEPOT_BENCH_WITHOUT_SEARCH
    std::printf("  search keystroke  %9.2f  plain loop %9.2f   ratio %.2f (at most 3)\n", big.search, big.loop,
        big.search / big.loop);
#endif
    std::printf("  heap per listed row  %.0f bytes (at most 300)\n", big.heapPerItem);
    return 0;
}
