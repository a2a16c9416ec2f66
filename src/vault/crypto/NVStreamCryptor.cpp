#include "NVStreamCryptor.h"

#include "foundation/logging/DDLog.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/crypto/MessageDecryptor.h"
#include "platform/crypto/MessageEncryptor.h"
#include "platform/crypto/RNCryptorSettings.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::FileDescriptor;

namespace {

std::atomic<bool> g_usesUnnamedFiles { true };
// Whether linkat() may name an unnamed file through its own descriptor (AT_EMPTY_PATH). Kernels before 6.10 allow
// it only with CAP_DAC_READ_SEARCH; once refused, files are linked through /proc/self/fd, which costs a path walk.
std::atomic<bool> g_linksByDescriptor { true };

// Write-back of a large output is started every this many bytes, so the disk works while the cipher does,
// and the durability step at the end of a run finds little left to do.
constexpr qint64 kWriteBackStep = 8 * 1048576;

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A hidden name beside `path` for a file on its way there.
QByteArray temporarySibling(const QByteArray &path)
{
    const QByteArray folder = folderOf(path);
    const quint64 random = QRandomGenerator::system()->generate64();
    return (folder == "/" ? QByteArray() : folder) + "/._" + QByteArray::number(random, 16) + ".part";
}

Error fileError(int err, const QByteArray &path, bool forWriting)
{
    return Error::fromErrno(err, platform::stringWithFileSystemRepresentation(path), forWriting);
}

// Reads until `buffer` is full or the file ends (`*ended` then true); the count, or -1 with errno set. `left` is
// what the file's status says remains from here: a short read that brings exactly that much is taken as the end,
// which saves the read that would only meet it (a file that grew since answers the whole request instead).
qsizetype readFully(int fd, char *buffer, qsizetype capacity, qint64 left, bool *ended)
{
    qsizetype done = 0;
    *ended = false;
    while (done < capacity) {
        const ssize_t n = ::read(fd, buffer + done, size_t(capacity - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {
            *ended = true;
            break;
        }
        done += n;
        if (done < capacity && done == left) {
            *ended = true;
            break;
        }
    }
    return done;
}

// Keeps the last kRNCryptorHMACSize bytes of everything passed through it.
void keepTail(QByteArray &tail, QByteArrayView bytes)
{
    if (bytes.size() >= kRNCryptorHMACSize) {
        tail = bytes.last(kRNCryptorHMACSize).toByteArray();
        return;
    }
    tail.append(bytes);
    if (tail.size() > kRNCryptorHMACSize)
        tail.remove(0, tail.size() - kRNCryptorHMACSize);
}

Error tagMismatchError(const QByteArray &path)
{
    Error error = fileError(EBADMSG, path, false);
    error.userInfo.insert(
        QLatin1String(Error::kDescriptionKey), QStringLiteral("The vault file is not the one its record names"));
    return error;
}

} // namespace

// ---- NVOutputFile ----

NVOutputFile::NVOutputFile(const QByteArray &path, FileDescriptor fd, const QByteArray &temporaryPath)
    : m_path(path)
    , m_fd(std::move(fd))
    , m_temporaryPath(temporaryPath)
{ }

NVOutputFile::NVOutputFile(NVOutputFile &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::move(other.m_fd))
    , m_written(other.m_written)
    , m_writeBackStart(other.m_writeBackStart)
    , m_temporaryPath(std::move(other.m_temporaryPath))
    , m_folderFd(other.m_folderFd)
    , m_atItsName(other.m_atItsName)
    , m_replaces(other.m_replaces)
    , m_committed(other.m_committed)
{
    other.m_committed = true; // the moved-from object owns nothing to discard
}

NVOutputFile::~NVOutputFile()
{
    if (m_committed)
        return;
    if (!m_temporaryPath.isEmpty()) {
        ::unlink(m_temporaryPath.constData());
    } else if (m_atItsName) {
        m_fd.reset();
        if (m_folderFd >= 0)
            ::unlinkat(m_folderFd, m_path.constData() + m_path.lastIndexOf('/') + 1, 0);
        else
            ::unlink(m_path.constData());
    }
}

void NVOutputFile::setUsesUnnamedFilesForTesting(bool uses)
{
    g_usesUnnamedFiles = uses;
}

void NVOutputFile::setLinksByDescriptorForTesting(bool links)
{
    g_linksByDescriptor = links;
}

std::optional<NVOutputFile> NVOutputFile::create(
    const QByteArray &path, Error *error, int folderFd, Placement placement, mode_t mode, bool replaces)
{
    const auto made = [replaces](NVOutputFile file) {
        file.m_replaces = replaces;
        return std::optional<NVOutputFile>(std::move(file));
    };
    if (placement == Placement::AtItsName) {
        constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor fd(folderFd >= 0 ? ::openat(folderFd, path.constData() + path.lastIndexOf('/') + 1, kFlags, mode)
                                        : ::open(path.constData(), kFlags, mode));
        if (fd) {
            NVOutputFile file(path, std::move(fd), QByteArray());
            file.m_folderFd = folderFd;
            file.m_atItsName = true;
            return made(std::move(file));
        }
        // Something in the way is replaced only by a complete file: that one is made the usual way.
        if (errno != EEXIST || !replaces) {
            if (error)
                *error = fileError(errno, path, true);
            return std::nullopt;
        }
    }
    if (g_usesUnnamedFiles) {
        FileDescriptor fd(folderFd >= 0 ? ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                                        : ::open(folderOf(path).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd) {
            NVOutputFile file(path, std::move(fd), QByteArray());
            file.m_folderFd = folderFd;
            return made(std::move(file));
        }
        // Only a file system without unnamed files takes the fallback; every other error is the answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            if (error)
                *error = fileError(errno, path, true);
            return std::nullopt;
        }
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temporary = temporarySibling(path);
        FileDescriptor fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd)
            return made(NVOutputFile(path, std::move(fd), temporary));
        if (errno != EEXIST)
            break;
    }
    if (error)
        *error = fileError(errno, path, true);
    return std::nullopt;
}

Error NVOutputFile::writeError(int err) const
{
    return fileError(err, m_path, true);
}

bool NVOutputFile::write(QByteArrayView bytes, Error *error)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd.get(), data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = writeError(errno);
            return false;
        }
        data += n;
        left -= n;
        m_written += n;
    }
    if (m_written - m_writeBackStart >= kWriteBackStep)
        startWriteBack(false);
    return true;
}

void NVOutputFile::startWriteBack(bool all)
{
    const qint64 length = m_written - m_writeBackStart;
    if (length <= 0 || (!all && length < kWriteBackStep))
        return;
    ::sync_file_range(m_fd.get(), m_writeBackStart, length, SYNC_FILE_RANGE_WRITE);
    m_writeBackStart = m_written;
}

bool NVOutputFile::commit(bool synchronize, Error *error, const std::function<void(int fd)> &placed)
{
    const auto fail = [&](int err) {
        if (error)
            *error = writeError(err);
        return false;
    };
    if (synchronize && ::fdatasync(m_fd.get()) != 0)
        return fail(errno);
    // The tail of a large file joins the write-back already under way.
    if (!synchronize && m_writeBackStart > 0)
        startWriteBack(true);

    if (m_atItsName) {
        if (placed)
            placed(m_fd.get());
        // Closing is the last step: some file systems report a failed write only here, and the file then goes.
        if (::close(m_fd.release()) != 0)
            return fail(errno);
        m_committed = true;
        return true;
    }

    if (!m_temporaryPath.isEmpty()) {
        // Closing first: some file systems report a failed write only here.
        if (::close(m_fd.release()) != 0)
            return fail(errno);
        if (m_replaces) {
            if (::rename(m_temporaryPath.constData(), m_path.constData()) != 0)
                return fail(errno);
        } else {
            // A link fails where something is at the path; the hidden name then goes with the destructor.
            if (::link(m_temporaryPath.constData(), m_path.constData()) != 0)
                return fail(errno);
            ::unlink(m_temporaryPath.constData());
        }
        m_committed = true;
        if (placed)
            placed(-1);
        return true;
    }

    if (placed)
        placed(m_fd.get());
    if (!linkUnnamedAs(m_path)) {
        if (errno != EEXIST || !m_replaces)
            return fail(errno);
        // Something is in the way: link beside it, then replace it in one step.
        const QByteArray temporary = temporarySibling(m_path);
        if (!linkUnnamedAs(temporary))
            return fail(errno);
        if (::rename(temporary.constData(), m_path.constData()) != 0) {
            const int err = errno;
            ::unlink(temporary.constData());
            return fail(err);
        }
    }
    m_committed = true;
    if (::close(m_fd.release()) != 0) {
        const int err = errno;
        ::unlink(m_path.constData());
        return fail(err);
    }
    return true;
}

bool NVOutputFile::linkUnnamedAs(const QByteArray &path) const
{
    // Relative to the folder's descriptor the name is the last component; `path` lies in that folder.
    int folder = AT_FDCWD;
    const char *name = path.constData();
    if (m_folderFd >= 0) {
        folder = m_folderFd;
        name += path.lastIndexOf('/') + 1;
    }
    if (g_linksByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(m_fd.get(), "", folder, name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
    if (::linkat(AT_FDCWD, self.constData(), folder, name, AT_SYMLINK_FOLLOW) != 0)
        return false;
    // The refusal was the descriptor link's, not the folder's: stop asking.
    g_linksByDescriptor.store(false, std::memory_order_relaxed);
    return true;
}

// ---- NVStreamCryptor ----

NVStreamCryptor::NVStreamCryptor(const QString &inputPath, const QString &outputPath,
    const std::optional<platform::SecureBytes> &key, const std::optional<platform::SecureBytes> &HMACKey,
    quint64 direction)
    : NVStreamCryptor(platform::fileSystemRepresentation(inputPath), platform::fileSystemRepresentation(outputPath),
        key, HMACKey, direction)
{ }

NVStreamCryptor::NVStreamCryptor(QByteArray inputPath, QByteArray outputPath,
    const std::optional<platform::SecureBytes> &key, const std::optional<platform::SecureBytes> &HMACKey,
    quint64 direction)
    : m_inputPath(std::move(inputPath))
    , m_outputPath(std::move(outputPath))
    , m_key(key)
    , m_HMACKey(HMACKey)
    , m_direction(direction)
{ }

NVStreamCryptor NVStreamCryptor::forEncryption(const QString &inputPath, const QString &outputPath,
    const std::optional<platform::SecureBytes> &key, const std::optional<platform::SecureBytes> &HMACKey)
{
    return NVStreamCryptor(inputPath, outputPath, key, HMACKey, 0);
}

NVStreamCryptor NVStreamCryptor::forDecryption(const QString &inputPath, const QString &outputPath,
    const std::optional<platform::SecureBytes> &key, const std::optional<platform::SecureBytes> &HMACKey)
{
    return NVStreamCryptor(inputPath, outputPath, key, HMACKey, 1);
}

NVStreamCryptor NVStreamCryptor::forEncryptionOfNativePaths(
    const QByteArray &inputPath, const QByteArray &outputPath, const std::optional<platform::SecureBytes> &key)
{
    return NVStreamCryptor(inputPath, outputPath, key, std::nullopt, 0);
}

NVStreamCryptor NVStreamCryptor::forDecryptionOfNativePaths(
    const QByteArray &inputPath, const QByteArray &outputPath, const std::optional<platform::SecureBytes> &key)
{
    return NVStreamCryptor(inputPath, outputPath, key, std::nullopt, 1);
}

quint64 NVStreamCryptor::process()
{
    m_streamError.reset();
    m_authenticationTag.clear();
    // Every file and buffer of the run is gone before the state is stored.
    const quint64 state = m_key ? run() : NVStreamCryptorResultStateFailed;
    m_resultState = state;
    return state;
}

quint64 NVStreamCryptor::run()
{
    const bool encrypting = m_direction == 0;
    const QByteArray &inputPath = m_inputPath;
    const QByteArray &outputPath = m_outputPath;
    const auto failWith = [this](const Error &error) {
        m_streamError = error;
        return NVStreamCryptorResultStateFailed;
    };

    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below like any other non-file.
    constexpr int kInputFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const auto openInput = [&](int flags) {
        return m_inputFolderFd >= 0
            ? ::openat(m_inputFolderFd, inputPath.constData() + inputPath.lastIndexOf('/') + 1, flags)
            : ::open(inputPath.constData(), flags);
    };
    // Reading leaves the access time alone (a freshly written file would otherwise have its inode written
    // again); only the file's owner may ask that.
    FileDescriptor input(openInput(kInputFlags | O_NOATIME));
    if (!input && errno == EPERM)
        input = FileDescriptor(openInput(kInputFlags));
    if (!input)
        return failWith(fileError(errno, inputPath, false));
    const bool checksTag = !encrypting && !m_expectedTag.isEmpty();
    struct stat status
    {
    };
    if (checksTag && m_listedInputSize >= 0 && m_listedInputSize < kChunkSize) {
        // The listing's status stands in for the descriptor's: the first read must bring the whole file, ending
        // with the expected tag, so any other file is refused before any of it is decrypted.
        status.st_mode = S_IFREG;
        status.st_size = off_t(m_listedInputSize);
    } else if (::fstat(input.get(), &status) != 0) {
        return failWith(fileError(errno, inputPath, false));
    }
    if (!S_ISREG(status.st_mode)) {
        Error error = fileError(EINVAL, inputPath, false);
        error.userInfo.insert(QLatin1String(Error::kDescriptionKey), QStringLiteral("Not a regular file"));
        return failWith(error);
    }
    if (m_inputOpenedHandler)
        m_inputOpenedHandler(input.get());
    // O_NONBLOCK stays: it does not change reads of a regular file.
    // Small files get a buffer of their size (plus one byte, so the first read already meets the end).
    const qsizetype capacity = qsizetype(std::min<qint64>(kChunkSize, qint64(status.st_size) + 1));
    // A file read whole by the first read has its tag checked in that read's buffer, before it is decrypted.
    const bool tagInFirstRead = qint64(capacity) > qint64(status.st_size);
    if (checksTag && !tagInFirstRead) {
        // A substitute or a swapped file is refused before any of it is decrypted.
        QByteArray tail(kRNCryptorHMACSize, Qt::Uninitialized);
        const bool read = status.st_size >= kRNCryptorHMACSize
            && ::pread(input.get(), tail.data(), size_t(tail.size()), status.st_size - kRNCryptorHMACSize)
                == kRNCryptorHMACSize;
        if (!read || tail != m_expectedTag)
            return failWith(tagMismatchError(inputPath));
    }
    if (status.st_size > kChunkSize)
        ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // An input read whole by its first read gets its output made once it is decrypted and authenticated (made
    // at its name where the caller allows it); any other output is made before the first read.
    const bool outputAfterFirstRead = tagInFirstRead && m_createsOutputAtItsName;
    std::optional<NVOutputFile> output;
    const auto makeOutput = [&](NVOutputFile::Placement placement) {
        Error openError;
        std::optional<NVOutputFile> made
            = NVOutputFile::create(outputPath, &openError, m_outputFolderFd, placement, m_outputMode, m_replacesOutput);
        if (!made) {
            m_streamError = openError;
            return false;
        }
        output.emplace(std::move(*made));
        return true;
    };
    if (!outputAfterFirstRead && !makeOutput(NVOutputFile::Placement::Unnamed))
        return NVStreamCryptorResultStateFailed;

    const platform::SecureBytes &key = *m_key;
    std::unique_ptr<platform::MessageEncryptor> encryptor;
    std::unique_ptr<platform::MessageDecryptor> decryptor;
    if (encrypting)
        encryptor = std::make_unique<platform::MessageEncryptor>(key, key);
    else
        decryptor = std::make_unique<platform::MessageDecryptor>(key, key);

    QByteArray chunk(capacity, Qt::Uninitialized);
    QByteArray out;
    out.reserve(capacity + 2 * 64);
    unsigned char head[2] = {};
    qint64 consumed = 0;
    QByteArray tail; // of the message: the output when encrypting, the input when decrypting

    for (;;) {
        if (isCancelled())
            return NVStreamCryptorResultStateCancelled;
        // The read that met the end finishes the message too: a small file is one read and one write.
        bool ended = false;
        const qsizetype count
            = readFully(input.get(), chunk.data(), chunk.size(), qint64(status.st_size) - consumed, &ended);
        if (count < 0)
            return failWith(fileError(errno, inputPath, false));
        // A substitute or a swapped file is refused before any of it is decrypted (one that grew since its
        // status was read is not the recorded object either).
        if (checksTag && tagInFirstRead && consumed == 0
            && (!ended || count < kRNCryptorHMACSize
                || QByteArrayView(chunk.constData() + count - kRNCryptorHMACSize, kRNCryptorHMACSize) != m_expectedTag))
            return failWith(tagMismatchError(inputPath));
        for (qsizetype i = 0; i < count && consumed + i < 2; ++i)
            head[consumed + i] = static_cast<unsigned char>(chunk.at(i));
        consumed += count;
        if (!encrypting)
            keepTail(tail, QByteArrayView(chunk.constData(), count));

        out.resize(0);
        Error engineError;
        const QByteArrayView view(chunk.constData(), count);
        bool ok = count == 0
            || (encrypting ? encryptor->update(view, out, &engineError) : decryptor->update(view, out, &engineError));
        if (ok && ended)
            ok = encrypting ? encryptor->finish(out, &engineError) : decryptor->finish(out, &engineError);
        if (!ok) {
            DDLogInfo("Cryptor error %@", engineError);
            // Only input that does not begin like the format passes as plain; a damaged file of ours
            // (bad HMAC, cut anywhere, even inside its header) fails.
            const bool foreign = !encrypting && engineError.code == kRNCryptorUnknownHeader
                && (consumed == 0 || head[0] != kRNCryptorFormatVersion || (consumed >= 2 && head[1] != 0));
            return foreign ? NVStreamCryptorResultStateNotEncrypted : NVStreamCryptorResultStateFailed;
        }

        if (isCancelled())
            return NVStreamCryptorResultStateCancelled;
        if (!output) {
            // The whole input was this read and has been converted (when decrypting, authenticated) by finish().
            const bool whole = ended && consumed == count;
            if (!makeOutput(whole ? NVOutputFile::Placement::AtItsName : NVOutputFile::Placement::Unnamed))
                return NVStreamCryptorResultStateFailed;
        }
        Error writeError;
        if (!out.isEmpty() && !output->write(out, &writeError))
            return failWith(writeError);
        if (encrypting)
            keepTail(tail, out);
        if (m_progressHandler)
            m_progressHandler(quint64(out.size()));

        if (ended) {
            if (!encrypting && !m_expectedTag.isEmpty() && tail != m_expectedTag)
                return failWith(tagMismatchError(inputPath));
            Error commitError;
            if (!output->commit(m_synchronizesOutput, &commitError, m_placedHandler))
                return failWith(commitError);
            m_authenticationTag = tail;
            return NVStreamCryptorResultStateDone;
        }
    }
}
