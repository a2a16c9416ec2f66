/*
 * Turns removal requests into operations on a queue that runs at most MaxConcurrentRemovals at
 * once. A path is recorded under a mutex before its operation is queued and dropped by the
 * completion handler, so a repeated request is ignored while the first is pending. Separator
 * cleanup feeds leftover entries through the same route.
 */
#include "vault/eraser/NVSecureEraser.h"

#include "vault/eraser/NVFileRemoveOperation.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Below the operation's default of 0.5, so main() hands the removal to a low-priority background
// thread.
constexpr double kRemovalThreadPriority = 0.4;
} // namespace

// Held by shared_ptr so completion handlers can refer to it weakly, without keeping it alive.
struct NVSecureEraser::Paths
{
    mutable std::mutex mutex;
    QStringList queued;
};

NVSecureEraser::NVSecureEraser()
    : m_removingQueue(platform::OperationQueue::create(QStringLiteral("NVSecureEraser"), MaxConcurrentRemovals))
    , m_paths(std::make_shared<Paths>())
{ }

NVSecureEraser::~NVSecureEraser() = default;

NVSecureEraser &NVSecureEraser::sharedInstance()
{
    static NVSecureEraser *instance = new NVSecureEraser; // lives for the process, like its queue
    return *instance;
}

void NVSecureEraser::securelyRemoveFileAtPath(const QString &path, ErrorBlock errorBlock)
{
    securelyRemoveFileAtPath(path, std::move(errorBlock), true);
}

void NVSecureEraser::securelyRemoveFileAtPath(const QString &path, ErrorBlock errorBlock, bool separate)
{
    if (path.isEmpty())
        return;
    // Both "/a//b/" and "/a/b" become "/a/b", so the duplicate check catches either spelling;
    // symbolic links are not resolved.
    const QString key = QDir::cleanPath(path);
    {
        std::lock_guard lock(m_paths->mutex);
        if (m_paths->queued.contains(key))
            return;
        m_paths->queued.append(key);
    }
    auto operation = std::make_shared<NVFileRemoveOperation>(key, separate);
    operation->setThreadPriority(kRemovalThreadPriority);
    operation->setErrorHandler(std::move(errorBlock));
    // Runs after success, failure or cancel alike; otherwise a cancelled path would stay listed
    // and block later requests for it.
    operation->setCompletionHandler([paths = std::weak_ptr<Paths>(m_paths), key] {
        if (const auto held = paths.lock()) {
            std::lock_guard lock(held->mutex);
            held->queued.removeOne(key);
        }
    });
    m_removingQueue->addOperation(operation);
}

bool NVSecureEraser::removeInProgress() const
{
    return m_removingQueue->operationCount() > 0;
}

void NVSecureEraser::cancel()
{
    m_removingQueue->cancelAllOperations();
}

void NVSecureEraser::cleanupSeparatorAtPath(const QString &path)
{
    const QString separator = QDir::cleanPath(path + QStringLiteral("/.NSETemp"));
    // Listed through a descriptor that refuses a link in its place.
    const int fd = ::open(QFile::encodeName(separator).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are gathered before anything is queued, so removals cannot change the folder while
    // readdir() walks it.
    QStringList entries;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries << separator + QLatin1Char('/') + QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    // Passing false removes each entry where it lies instead of moving it aside first.
    for (const QString &entry : entries)
        securelyRemoveFileAtPath(entry, ErrorBlock(), false);
}

QStringList NVSecureEraser::queuedPaths() const
{
    std::lock_guard lock(m_paths->mutex);
    return m_paths->queued;
}
