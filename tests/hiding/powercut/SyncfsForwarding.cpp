// Preloaded (LD_PRELOAD) into a process working on a power-cut mount: the kernel sends a FUSE file system no
// request for syncfs(2) or sync(2), so each is forwarded to the file system as the setting of kSyncfsAttribute on
// the mount's root (NIVELLO_POWERCUT_MOUNT) before the C library's call. A syncfs of another file system goes
// straight on, and so does every call while the folder is no FUSE mount.
#include "SyncfsRequest.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// 0 when the mount took the flush (or `fd` is elsewhere), else -1 with errno set.
int forward(int fd)
{
    const char *mount = std::getenv("NIVELLO_POWERCUT_MOUNT");
    if (!mount)
        return 0;
    constexpr long kFuseMagic = 0x65735546;
    struct statfs volume = {};
    struct stat root = {};
    struct stat st = {};
    if (::statfs(mount, &volume) != 0 || volume.f_type != kFuseMagic || ::stat(mount, &root) != 0)
        return 0;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != root.st_dev))
        return 0;
    return ::setxattr(mount, powercut::kSyncfsAttribute, "", 0, 0);
}

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int syncfs(int fd) noexcept
{
    static const auto call = real<int (*)(int)>("syncfs");
    if (forward(fd) != 0)
        return -1;
    return call(fd);
}

void sync() noexcept
{
    static const auto call = real<void (*)()>("sync");
    (void)forward(-1);
    call();
}

} // extern "C"
