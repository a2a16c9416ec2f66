/*
 * Replaces a file through a temporary sibling: create, set mode, write, flush, rename, flush the
 * folder. Failures before the rename completes remove the temporary file and leave the target as
 * it was.
 */
#include "platform/core/AtomicFile.h"

#include "platform/core/DurableSteps.h"
#include "platform/core/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool writeFileAtomically(const QString &path, const QByteArray &data, mode_t mode, Error *error)
{
    auto fail = [&](int err) {
        if (error)
            *error = Error::fromErrno(err, path, true);
        return false;
    };
    const QByteArray target = path.toLocal8Bit();
    // C calls stop at a NUL, so such a path would name a different file.
    if (target.isEmpty() || target.contains('\0'))
        return fail(ENOENT);
    QByteArray temporary = target + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return fail(errno);
    // Callers pass errno by value, so the unlink cannot overwrite the reported cause.
    auto discard = [&](int err) {
        ::unlink(temporary.constData());
        return fail(err);
    };
    // Unlike a mode given at creation, fchmod is not reduced by the umask.
    if (::fchmod(fd.get(), mode) != 0)
        return discard(errno);
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd.get(), data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return discard(errno);
        }
        written += n;
    }
    if (::fdatasync(fd.get()) != 0)
        return discard(errno);
    fd.reset();
    // Once this succeeds the temporary name is gone, so a later failure has nothing to discard.
    if (::rename(temporary.constData(), target.constData()) != 0)
        return discard(errno);
    // The new name is on the disk only once its folder is: a write that cannot say so fails.
    if (const int err = syncFolderOf(path))
        return fail(err);
    return true;
}

} // namespace platform
