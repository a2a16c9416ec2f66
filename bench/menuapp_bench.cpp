// The tray panel stays instant however large the vaults grow. Two ratios, each measured in this one run:
//   open:   opening the unlocked panel (rows chosen and bound, window shown) with 100,000 items registered,
//           against the same with 10 items;
//   (and, for information, the list's set-up at the unlock with that many items, and the first opening after it:
//   at once, and once the dates read on a worker have landed)
//   search: one keystroke in the panel's search field over 100,000 paths (the rows chosen and shown), against a
//           plain loop that matches the same paths with QString::contains, case-insensitive.
// The text searched for matches nothing, so both walk every path. Medians of many repetitions.
//
//   menuapp_bench [items] [repetitions]       default 100000 items, 200 openings, 50 keystrokes

#include "hiding/NVPasswordLockManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "shell/menuapp/NVMenuAppController.h"
#include "shell/menuapp/NVMenuAppWindow.h"
#include "vault/items/NVItem.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

NVVaultManager::Items makeItems(int from, int count)
{
    NVVaultManager::Items items;
    QRandomGenerator random(42 + static_cast<quint32>(from));
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
    for (int index = from; index < from + count; ++index) {
        const QString path
            = QStringLiteral("/home/ana/Documents/Project %1/Drafts/file %2.txt").arg(index / 100).arg(index);
        auto item = NVItem::itemWithOriginPath(path, 1, false, nullptr, nullptr, QString(), nullptr);
        item->setLastUsedDate(start.addSecs(random.bounded(400 * 24 * 3600)));
        items << item;
    }
    return items;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds per opening and closing of the panel.
double openPanel(NVMenuAppController &controller, int repetitions)
{
    std::vector<double> times;
    for (int run = 0; run < repetitions; ++run) {
        QElapsedTimer timer;
        timer.start();
        controller.showMenu(QPoint(100, 5));
        const double opened = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
        controller.closeWindowAndRemoveHighlight();
        QCoreApplication::processEvents();
        times.push_back(opened);
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int openings = argc > 2 ? std::atoi(argv[2]) : 200;
    const int keystrokes = std::max(10, openings / 4);

    auto &manager = NVVaultManager::sharedInstance();
    manager.addItemsToStorage(makeItems(0, 10));
    NVMenuAppController controller;
    NVPasswordLockManager::sharedInstance().setLocked(false); // the panel's list is set up at the unlock
    openPanel(controller, 20); // warm-up
    const double small = openPanel(controller, openings);

    manager.addItemsToStorage(makeItems(10, total - 10));
    openPanel(controller, 20);
    const double large = openPanel(controller, openings);
    // What the unlock adds: the copy of every item, its place in the order of last use, its observation.
    NVPasswordLockManager::sharedInstance().setLocked(true);
    QElapsedTimer setup;
    setup.start();
    NVPasswordLockManager::sharedInstance().setLocked(false);
    const double setupMs = static_cast<double>(setup.nsecsElapsed()) / 1e6;
    std::printf("list set-up at unlock, %d items: %.1f ms\n", total, setupMs);
    // The first opening after an unlock: at once (the rows read every date on the main thread, as before the
    // dates were read on a worker), and once the worker's read of the dates has landed.
    const auto firstOpening = [&](bool afterTheRead) {
        std::vector<double> times;
        for (int run = 0; run < 7; ++run) {
            NVPasswordLockManager::sharedInstance().setLocked(true);
            NVPasswordLockManager::sharedInstance().setLocked(false);
            if (afterTheRead)
                platform::ConcurrentQueue::global().waitUntilIdle(); // serves the main loop: the read lands
            times.push_back(openPanel(controller, 1));
            platform::ConcurrentQueue::global().waitUntilIdle();
        }
        return median(times);
    };
    const double firstAtOnce = firstOpening(false);
    const double firstAfterRead = firstOpening(true);
    std::printf("first opening after the unlock, %d items: at once %.1f us, dates read on the worker %.1f us\n",
        total, firstAtOnce, firstAfterRead);
    std::printf("open, 10 items:        %10.1f us\n", small);
    std::printf("open, %d items:    %10.1f us\n", total, large);
    std::printf("open ratio:            %10.2f (limit 2)\n", large / small);

    // One keystroke: the field's text changes, the rows are chosen and shown.
    controller.showMenu(QPoint(100, 5));
    auto *search = controller.window()->findChild<QLineEdit *>(QStringLiteral("searchField"));
    const QString texts[2] = { QStringLiteral("zqx"), QStringLiteral("zqxw") };
    std::vector<double> typed;
    for (int run = 0; run < keystrokes; ++run) {
        QElapsedTimer timer;
        timer.start();
        search->setText(texts[run % 2]);
        typed.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    QStringList paths;
    for (const auto &item : manager.items())
        paths << item->originPath();
    std::vector<double> plain;
    qsizetype found = 0;
    for (int run = 0; run < keystrokes; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &path : std::as_const(paths))
            found += path.contains(texts[run % 2], Qt::CaseInsensitive) ? 1 : 0;
        plain.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    const double keystroke = median(typed);
    const double loop = median(plain);
    std::printf("keystroke, %d paths: %10.1f us\n", total, keystroke);
    std::printf("plain loop, %d paths:%10.1f us (%lld found)\n", total, loop, static_cast<long long>(found));
    std::printf("search ratio:          %10.2f (limit 3)\n", keystroke / loop);
    controller.closeWindowAndRemoveHighlight();
    return (large / small <= 2.0 && keystroke / loop <= 3.0) ? 0 : 1;
}
