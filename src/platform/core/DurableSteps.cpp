/*
 * Opens a folder and passes its descriptor to SharedFlush, for either an fsync or a syncfs. The
 * installed observer is asked first, and any nonzero answer ends the step before the folder is
 * opened.
 */
#include "platform/core/DurableSteps.h"

#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/SharedFlush.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_observerMutex;
DurableStepObserver g_observer;

int observed(const QByteArray &path)
{
    // Called from a copy outside the lock, so an observer may itself install another without
    // deadlocking.
    DurableStepObserver observer;
    {
        std::lock_guard lock(g_observerMutex);
        observer = g_observer;
    }
    return observer ? observer(path) : 0;
}

// O_DIRECTORY makes a path to a regular file fail with ENOTDIR, also for syncFileSystemOf.
FileDescriptor openFolder(const QByteArray &folder)
{
    return FileDescriptor(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

int syncFolder(const QByteArray &folder)
{
    // The observer's -1 becomes 0, success without a flush; a positive errno is returned
    // unchanged.
    if (const int seen = observed(folder))
        return std::max(seen, 0);
    const FileDescriptor fd = openFolder(folder);
    if (!fd)
        return errno;
    return SharedFlush::syncFile(fd.get(), SharedFlush::stamp());
}

int syncFolderOf(const QString &path)
{
    // The parent is taken from the text, so the entry itself need not exist: /a/b/c gives /a/b.
    return syncFolder(fileSystemRepresentation(QFileInfo(path).absolutePath()));
}

int syncFileSystemOf(const QByteArray &path)
{
    if (const int seen = observed(path))
        return std::max(seen, 0);
    const FileDescriptor fd = openFolder(path);
    if (!fd)
        return errno;
    return SharedFlush::syncFileSystem(fd.get(), SharedFlush::stamp());
}

void setDurableStepObserver(DurableStepObserver observer)
{
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

} // namespace platform
