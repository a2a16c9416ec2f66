/*
 * Closes an owned descriptor when it is replaced, and reads a bounded regular file into memory.
 * The reader opens first and then checks type and size through the open descriptor, so checks and
 * reads concern the same file even if the path is renamed over meanwhile. Each return closes the
 * descriptor through its destructor.
 */
#include "platform/core/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::optional<QByteArray> readSmallRegularFile(const QString &path, qint64 maxBytes, Error *error)
{
    auto fail = [&](int err) -> std::optional<QByteArray> {
        if (error)
            *error = Error::fromErrno(err, path);
        return std::nullopt;
    };
    const QByteArray native = path.toLocal8Bit();
    if (native.isEmpty() || native.contains('\0'))
        return fail(ENOENT);
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return fail(errno == ELOOP ? EINVAL : errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    if (st.st_size > maxBytes)
        return fail(EFBIG);

    // Read at most maxBytes + 1 so that a file that grew after fstat is caught too.
    QByteArray data;
    data.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a zero-length read returns 0 and
        // would pass for the end of the file. With maxBytes 100 and a 100-byte file the buffer
        // becomes 101: read gives 0 and the data is returned, while one extra byte makes got 101
        // and fails.
        if (got == data.size()) {
            if (got > maxBytes)
                return fail(EFBIG);
            data.resize(std::min<qsizetype>(qsizetype(maxBytes) + 1, got + 4096));
            if (got == data.size())
                return fail(EFBIG);
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return fail(EFBIG);
    data.truncate(got);
    return data;
}

} // namespace platform
