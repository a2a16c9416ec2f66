#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Owns one file descriptor and closes it when it goes. Move-only.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.release()) { }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    explicit operator bool() const { return isValid(); }
    [[nodiscard]] int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Reads a whole small file that must be a regular file: a final symbolic link is not followed, FIFOs and
// devices are never opened for reading (O_NONBLOCK, then fstat), and a file larger than `maxBytes` is
// refused without being read. This is the one way the engine reads a file whole from a vault bundle or
// the Library folder, whose contents are untrusted until a key opens them.
// Errors: the errno mapping for open/read failures; EINVAL-mapped (code 256 with errno EINVAL) for a file
// that is not regular, and EFBIG (code 640) for one over the limit.
[[nodiscard]] std::optional<QByteArray> readSmallRegularFile(const QString &path, qint64 maxBytes, Error *error = nullptr);

} // namespace platform
