// A process that hides (or unhides) every item of a vault through the hide manager, to be killed by the crash
// test. Usage: hide_crash_child hide|unhide <bundle> <password> <folder of the items> [<step> <n>]; the user
// grants access to that folder when asked. Prints "go" just before the request and "done <failures>" once it has
// completed; the environment (HOME, XDG folders) is the test's.
//
// With a step and a number the process kills itself (SIGKILL) just before the n-th file-system call of that step;
// the calls are caught here, in front of the C library, for the whole process (the engine's libraries and the
// store's). The steps:
//   move      a rename between the items' folder and the temporary root (an item leaving or coming back)
//   encrypt   a file of a vault copy getting its name in the data folder: linked whole, or made at its name
//             (a small file, written right after)
//   decrypt   a file of a plain copy getting its name in the temporary root, the same ways
//   commit    a flush of the index (the store's files in the bundle, outside the data folder)
//   remove    a vault copy going: its rename out of the data folder into the bundle's removal folder, or a removal
//             in either folder (the background removal included: the process waits for it before "done")
//   erase     the secure eraser taking a holding folder away or removing what it holds
//   sync      a flush of a whole file system (syncfs), which the items of a request finishing together share
// Without a step the process prints "steps" and each step's count before "done".
#include "../FakeShellServices.h"
#include "../TemporaryLocations.h"
#include "hiding/operations/NVHideManager.h"
#include "platform/core/AppIdentity.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "vault/NVVault.h"
#include "vault/eraser/NVSecureEraser.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVItem.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

enum Step : int { Move, Encrypt, Decrypt, Commit, Remove, Erase, Sync, StepCount };
constexpr std::array<const char *, StepCount> kStepNames
    = { "move", "encrypt", "decrypt", "commit", "remove", "erase", "sync" };

// Set once before the request starts; read by every thread after.
struct Places
{
    std::string items, temporary, separator, bundle, data, removal;
};
Places g_places;
std::atomic<bool> g_armed { false };
int g_killStep = -1;
long g_killAt = 0;
std::array<std::atomic<long>, StepCount> g_counts {};

bool within(const std::string &path, const std::string &folder)
{
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
        && path[folder.size()] == '/';
}

// The absolute path of `name` relative to `dirfd` (as the kernel resolves the folder).
std::string resolve(int dirfd, const char *name)
{
    if (!name)
        return std::string();
    if (name[0] == '/')
        return name;
    char folder[PATH_MAX] = {};
    if (dirfd == AT_FDCWD) {
        if (!::getcwd(folder, sizeof folder))
            return name;
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
        const ssize_t length = ::readlink(link.c_str(), folder, sizeof folder - 1);
        if (length <= 0)
            return name;
        folder[length] = '\0';
    }
    return std::string(folder) + '/' + name;
}

void reached(Step step)
{
    const long count = ++g_counts[size_t(step)];
    if (step == g_killStep && count == g_killAt)
        ::kill(::getpid(), SIGKILL);
}

void sawRename(const std::string &from, const std::string &to)
{
    if (!g_armed.load())
        return;
    const Places &p = g_places;
    if ((within(from, p.items) && within(to, p.temporary)) || (within(from, p.temporary) && within(to, p.items)))
        reached(Move);
    else if (within(to, p.data))
        reached(Encrypt);
    else if (within(from, p.data) && within(to, p.removal))
        reached(Remove);
    else if (within(to, p.temporary))
        reached(Decrypt);
    else if (within(from, p.temporary) && within(to, p.separator))
        reached(Erase);
}

void sawRemoval(const std::string &path)
{
    if (!g_armed.load())
        return;
    if (within(path, g_places.data) || within(path, g_places.removal))
        reached(Remove);
    else if (within(path, g_places.separator) || within(path, g_places.temporary))
        reached(Erase);
}

// An open call seen: a file made at its name (O_CREAT without O_TMPFILE; an unnamed file gets its name from
// linkat) names it. Answers the call's mode argument, which is there only when a file may be made.
mode_t sawOpening(int dirFd, const char *path, int flags, va_list arguments)
{
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if ((flags & O_CREAT) && !unnamed)
        sawRename(std::string(), resolve(dirFd, path));
    return (flags & O_CREAT) || unnamed ? va_arg(arguments, mode_t) : 0;
}

void sawFlush(int fd)
{
    if (!g_armed.load())
        return;
    char found[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), found, sizeof found - 1);
    const std::string path = length > 0 ? std::string(found, size_t(length)) : std::string();
    if (within(path, g_places.bundle) && !within(path, g_places.data))
        reached(Commit);
}

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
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

std::string canonical(const QString &path)
{
    const QString found = QFileInfo(path).canonicalFilePath();
    return (found.isEmpty() ? path : found).toStdString();
}

} // namespace

// ---- the file-system calls, seen before the C library makes them ----

extern "C" {

int rename(const char *from, const char *to) noexcept
{
    static const auto call = real<int (*)(const char *, const char *)>("rename");
    sawRename(resolve(AT_FDCWD, from), resolve(AT_FDCWD, to));
    return call(from, to);
}

int renameat(int fromFd, const char *from, int toFd, const char *to) noexcept
{
    static const auto call = real<int (*)(int, const char *, int, const char *)>("renameat");
    sawRename(resolve(fromFd, from), resolve(toFd, to));
    return call(fromFd, from, toFd, to);
}

int renameat2(int fromFd, const char *from, int toFd, const char *to, unsigned int flags) noexcept
{
    static const auto call = real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    sawRename(resolve(fromFd, from), resolve(toFd, to));
    return call(fromFd, from, toFd, to, flags);
}

int open(const char *path, int flags, ...)
{
    static const auto call = real<int (*)(const char *, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = sawOpening(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return call(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    static const auto call = real<int (*)(const char *, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = sawOpening(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return call(path, flags, mode);
}

int openat(int dirFd, const char *path, int flags, ...)
{
    static const auto call = real<int (*)(int, const char *, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = sawOpening(dirFd, path, flags, arguments);
    va_end(arguments);
    return call(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char *path, int flags, ...)
{
    static const auto call = real<int (*)(int, const char *, int, ...)>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = sawOpening(dirFd, path, flags, arguments);
    va_end(arguments);
    return call(dirFd, path, flags, mode);
}

int linkat(int fromFd, const char *from, int toFd, const char *to, int flags) noexcept
{
    static const auto call = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    sawRename(std::string(), resolve(toFd, to));
    return call(fromFd, from, toFd, to, flags);
}

int unlink(const char *path) noexcept
{
    static const auto call = real<int (*)(const char *)>("unlink");
    sawRemoval(resolve(AT_FDCWD, path));
    return call(path);
}

int unlinkat(int dirFd, const char *path, int flags) noexcept
{
    static const auto call = real<int (*)(int, const char *, int)>("unlinkat");
    sawRemoval(resolve(dirFd, path));
    return call(dirFd, path, flags);
}

int rmdir(const char *path) noexcept
{
    static const auto call = real<int (*)(const char *)>("rmdir");
    sawRemoval(resolve(AT_FDCWD, path));
    return call(path);
}

int fsync(int fd)
{
    static const auto call = real<int (*)(int)>("fsync");
    sawFlush(fd);
    return call(fd);
}

int syncfs(int fd) noexcept
{
    static const auto call = real<int (*)(int)>("syncfs");
    if (g_armed.load())
        reached(Sync);
    return call(fd);
}

int fdatasync(int fd)
{
    static const auto call = real<int (*)(int)>("fdatasync");
    sawFlush(fd);
    return call(fd);
}

} // extern "C"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::applyApplicationIdentity(); // the same folders as the application (and the test)
    if (argc != 5 && argc != 7)
        return 2;
    FakeShellServices shell;
    const bool hide = qstrcmp(argv[1], "hide") == 0;
    const bool counting = argc == 5;
    if (!counting) {
        for (int step = 0; step < StepCount; ++step) {
            if (std::strcmp(argv[5], kStepNames[size_t(step)]) == 0)
                g_killStep = step;
        }
        g_killAt = std::atol(argv[6]);
        if (g_killStep < 0 || g_killAt <= 0)
            return 2;
    }
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    if (!vault || !vault->openWithPassword(QString::fromLocal8Bit(argv[3]), nullptr)
        || !vault->loadWithDelegate(nullptr))
        return 3;
    hidingtest::installTemporaryLocations(*vault);
    const QString temporary = platform::AppFolders::temporaryRoot();
    g_places.items = canonical(QString::fromLocal8Bit(argv[4]));
    g_places.temporary = canonical(temporary);
    g_places.separator = canonical(QFileInfo(temporary).absolutePath()) + "/.NSETemp";
    g_places.bundle = canonical(vault->vaultPath());
    g_places.data = canonical(vault->vaultDataURL().toLocalFile());
    g_places.removal = g_places.bundle + '/' + NVVaultCopyRemover::kRemovalFolderName;
    const auto delegate = std::make_shared<AcceptEverything>();
    NVHideManager::sharedInstance().setDelegate(delegate);
    int failures = 0;
    QTimer::singleShot(0, [&] {
        std::printf("go\n");
        std::fflush(stdout);
        g_armed = true;
        const auto items = vault->items();
        auto counted = [&](const std::shared_ptr<NVItem> &, NVHideOperationResultState state) {
            if (state != NVHideOperationResultStateDone)
                platform::runOnMainQueueAsync([&] { ++failures; });
        };
        auto finished = [&] {
            // The vault copies an unhide put aside are removed in the background, and the plain copies a hide
            // moved aside erased: all of them before the end, so every step is counted.
            (void)NVVaultCopyRemover::sharedInstance().waitUntilIdle();
            while (NVSecureEraser::sharedInstance().removeInProgress())
                QThread::msleep(2);
            platform::runOnMainQueueAsync([&] {
                if (counting) {
                    std::printf("steps");
                    for (int step = 0; step < StepCount; ++step)
                        std::printf(" %s=%ld", kStepNames[size_t(step)], g_counts[size_t(step)].load());
                    std::printf("\n");
                }
                std::printf("done %d\n", failures);
                std::fflush(stdout);
                QCoreApplication::exit(failures == 0 ? 0 : 1);
            });
        };
        if (hide)
            NVHideManager::sharedInstance().hideItems(items, counted, finished);
        else
            NVHideManager::sharedInstance().unhideItems(items, counted, finished);
    });
    return platform::shutdownProcess(app.exec());
}
