#include "HLLogFileManager.h"

#include "platform/core/Console.h"
#include "platform/core/Error.h"
#include "platform/core/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

struct Reporters
{
    std::mutex mutex;
    std::shared_ptr<HLLogURLsReceiver> issues;
    std::shared_ptr<HLLogURLsReceiver> feedback;
};

Reporters &reporters()
{
    static Reporters instance;
    return instance;
}

std::shared_ptr<HLLogURLsReceiver> reporter(std::shared_ptr<HLLogURLsReceiver> Reporters::*which)
{
    Reporters &all = reporters();
    std::lock_guard lock(all.mutex);
    return all.*which;
}

} // namespace

void HLLogFileManager::didCreateNewLogFile(const QString &path)
{
    if (const auto issues = reporter(&Reporters::issues))
        issues->setLogURLs(actualLogFileURLs());
    if (const auto feedback = reporter(&Reporters::feedback))
        feedback->setLogURLs(actualLogFileURLs());
    redirectStdoutToFile(path);
}

QList<QUrl> HLLogFileManager::actualLogFileURLs()
{
    QList<QUrl> urls;
    for (const QString &path : sortedLogFilePaths()) {
        const QUrl url = QUrl::fromLocalFile(path);
        if (url.isValid())
            urls << url;
    }
    return urls;
}

void HLLogFileManager::redirectStdoutToFile(const QString &path)
{
    // Without a file (a first start, before the logger has made one) nothing is said on the terminal and both
    // streams stay where they are.
    if (path.isNull())
        return;
    const QByteArray native = QFile::encodeName(path);
    platform::consoleLog("Will setup new log file: %s", native.constData());
    // Opened first and then put in place with dup2, so a file that cannot be opened leaves both streams where they
    // are instead of closing them.
    const platform::FileDescriptor fd(::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        platform::consoleLog("Cannot open log file %@: %@", path, platform::Error::fromErrno(errno, path, true));
    } else {
        std::fflush(stderr);
        ::dup2(fd.get(), STDERR_FILENO);
        std::fflush(stdout);
        ::dup2(fd.get(), STDOUT_FILENO);
    }
    std::puts("\n");
    std::fflush(stdout);
}

void HLLogFileManager::setIssuesController(std::shared_ptr<HLLogURLsReceiver> controller)
{
    Reporters &all = reporters();
    std::lock_guard lock(all.mutex);
    all.issues = std::move(controller);
}

void HLLogFileManager::setFeedbackController(std::shared_ptr<HLLogURLsReceiver> controller)
{
    Reporters &all = reporters();
    std::lock_guard lock(all.mutex);
    all.feedback = std::move(controller);
}
