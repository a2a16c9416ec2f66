// The health check an unlock starts: NVVault::healthCheck on a loaded vault, beside its floor in the same run.
//
//   health_check_bench <bundle> [runs]     (default 5 runs; the password is "bench password")
//
// The bundle is one made by `intake_bench --make-vault <bundle> <items> <origin folder>` (the running program's
// benchmark keeps them in ~/.cache/nivello-realprogram/home-<items>/.local/share/Zorvane/Nivello/.depot/). The vault
// is unlocked once; then the check and the floor take turns, with the file system's caches as warm for both:
//   check   NVVault::healthCheck, as the vault manager runs it after an unlock
//   floor   what any such check pays: every folder of the data folder read (open, getdents64 until empty, close)
//           and every hidden item's origin looked at once (lstat of paths prepared beforehand)
// Prints min / median of each in milliseconds and check / floor of the medians.

#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include "platform/core/FileSystemRepresentation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("bench password");

// Reads every folder one level below `data`, as plainly as the kernel allows; the entries seen.
qint64 readDataFolder(const QByteArray &data)
{
    static std::vector<char> buffer(1 << 16);
    qint64 seen = 0;
    const int top = ::open(data.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return -1;
    std::vector<std::string> folders;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, top, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer.data() + at);
            at += entry->d_reclen;
            if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0
                && std::strcmp(entry->d_name, "..") != 0)
                folders.emplace_back(entry->d_name);
        }
    }
    for (const std::string &name : folders) {
        const int fd = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            seen += n;
        }
        ::close(fd);
    }
    ::close(top);
    return seen;
}

qint64 lookAtOrigins(const std::vector<QByteArray> &origins)
{
    qint64 there = 0;
    for (const QByteArray &origin : origins) {
        struct stat st
        {
        };
        there += ::lstat(origin.constData(), &st) == 0;
    }
    return there;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: health_check_bench <bundle> [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    if (!vault || !vault->openWithPassword(kPassword, nullptr) || !vault->loadWithDelegate(nullptr)) {
        std::fprintf(stderr, "could not unlock %s\n", argv[1]);
        return 1;
    }
    std::fprintf(stderr, "unlocked\n"); // a profiler attached from here sees only the check and the floor
    const QByteArray data = platform::fileSystemRepresentation(vault->vaultDataURL().toLocalFile());
    std::vector<QByteArray> origins;
    for (const auto &item : vault->items()) {
        if (item->isHidden())
            origins.push_back(platform::fileSystemRepresentation(item->originPath()));
    }

    std::vector<double> check;
    std::vector<double> floor;
    std::vector<double> walkFloor;
    bool corrupted = false;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        corrupted = vault->healthCheck() || corrupted;
        check.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const bool read = readDataFolder(data) >= 0;
        walkFloor.push_back(double(timer.nsecsElapsed()) / 1e6);
        (void)lookAtOrigins(origins);
        floor.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!read) {
            std::fprintf(stderr, "could not read %s\n", data.constData());
            return 1;
        }
    }
    std::printf("items %lld, hidden %zu%s\n", static_cast<long long>(vault->items().size()), origins.size(),
        corrupted ? " (the check found the vault corrupted)" : "");
    std::printf("check  min %8.1f ms  median %8.1f ms\n", *std::min_element(check.begin(), check.end()), median(check));
    std::printf("floor  min %8.1f ms  median %8.1f ms\n", *std::min_element(floor.begin(), floor.end()), median(floor));
    std::printf("  of it the folders read, median %8.1f ms\n", median(walkFloor));
    std::printf("check / floor  %.2f\n", median(check) / median(floor));
    vault->unload();
    return 0;
}
