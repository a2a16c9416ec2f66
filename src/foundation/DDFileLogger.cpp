/*
 * Appends formatted log records to a file and moves on to a new one when that file grows too big
 * or too old. logMessage() opens a file on demand: the newest unarchived one if it is within the
 * limits, else a new one from the log file manager. The size is checked after a write, the age by
 * a timer on the logger's queue, and both lead to rollLogFileNow(). Handle, file info and timer
 * describe one open file and have no lock here, so they must be used on the logger's queue.
 */
#include "DDFileLogger.h"

#include "DDLogFileFormatterDefault.h"
#include "DDLogFileInfo.h"
#include "DDLogFileManagerDefault.h"
#include "DDLogMessage.h"
#include "LogTimer.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// write() may take only part of the data: if 60 of 100 bytes go out, the loop continues with the
// last 40. After a false result, part of the data may already be in the file.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

int openForAppending(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Without O_CREAT the file must already exist, which is the manager's task. O_NOFOLLOW makes
    // the open fail if the path ends in a symbolic link.
    return ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
}

} // namespace

DDFileLogger::DDFileLogger()
    : DDFileLogger(std::make_shared<DDLogFileManagerDefault>())
{ }

DDFileLogger::DDFileLogger(std::shared_ptr<DDLogFileManager> logFileManager)
    : m_logFileManager(std::move(logFileManager))
{
    m_formatter = std::make_shared<DDLogFileFormatterDefault>();
}

// Closes the file without marking it archived, so a later logger can continue it while it is
// within the limits.
DDFileLogger::~DDFileLogger()
{
    m_rollingTimer.reset();
    if (m_currentLogFileHandle >= 0) {
        ::fsync(m_currentLogFileHandle);
        ::close(m_currentLogFileHandle);
    }
}

quint64 DDFileLogger::maximumFileSize()
{
    return guardedGet<quint64>([this] { return m_maximumFileSize; });
}

void DDFileLogger::setMaximumFileSize(quint64 maximumFileSize)
{
    guardedSet([this, maximumFileSize] {
        m_maximumFileSize = maximumFileSize;
        maybeRollLogFileDueToSize();
    });
}

double DDFileLogger::rollingFrequency()
{
    return guardedGet<double>([this] { return m_rollingFrequency; });
}

void DDFileLogger::setRollingFrequency(double rollingFrequency)
{
    guardedSet([this, rollingFrequency] {
        m_rollingFrequency = rollingFrequency;
        maybeRollLogFileDueToAge();
    });
}

void DDFileLogger::rollLogFile()
{
    guardedAction([this] { rollLogFileNow(); });
}

QString DDFileLogger::loggerName()
{
    return QStringLiteral("cocoa.lumberjack.fileLogger");
}

void DDFileLogger::willRemoveLogger()
{
    // DDLog runs this as a job on the logger's own queue, so it rolls directly instead of going
    // through guardedAction().
    rollLogFileNow();
}

void DDFileLogger::logMessage(const DDLogMessage &message)
{
    // No text means that the record is skipped, before any file is opened for it.
    const std::optional<QString> text = formattedText(message);
    if (!text)
        return;
    QByteArray bytes = text->toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';

    // A second attempt writes the line into a new file when the current one turned out to be gone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = currentLogFileHandle();
        if (fd < 0)
            return;
        if (!writeAll(fd, bytes)) {
            // Full disk, I/O error, size limit: finish this file; the next record starts a new one.
            rollLogFileNow();
            return;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            rollLogFileNow();
            return;
        }
        if (st.st_nlink == 0) {
            // The file was removed while open: the line went nowhere. Forget the file (its path may by now
            // name another one) and write the line again into a new file.
            closeCurrentLogFile();
            continue;
        }
        // Checked after the write, so the last record may pass the limit: with a limit of 1000, a
        // file of 990 bytes takes a 50-byte line, reaches 1040 and is rolled.
        maybeRollLogFileDueToSize(st.st_size);
        return;
    }
}

std::shared_ptr<DDLogFileInfo> DDFileLogger::makeNewLogFile()
{
    const QString path = m_logFileManager->createNewLogFile();
    auto info = DDLogFileInfo::logFileWithPath(path);
    // A file that could not be made is not announced; opening it fails and the next record tries again.
    if (QFile::exists(path))
        m_logFileManager->didCreateNewLogFile(path);
    return info;
}

std::shared_ptr<DDLogFileInfo> DDFileLogger::currentLogFileInfo()
{
    if (m_currentLogFileInfo)
        return m_currentLogFileInfo;
    const QList<std::shared_ptr<DDLogFileInfo>> infos = m_logFileManager->sortedLogFileInfos();
    if (!infos.isEmpty()) {
        const std::shared_ptr<DDLogFileInfo> &newest = infos.first();
        if (!newest->isArchived()) {
            // A limit of zero turns its check off. With a limit of 1000, a file of 999 bytes is
            // continued and one of 1000 is archived.
            const bool tooBig = m_maximumFileSize > 0 && newest->fileSize() >= m_maximumFileSize;
            const bool tooOld = m_rollingFrequency > 0 && newest->age() >= m_rollingFrequency;
            if (tooBig || tooOld) {
                newest->setIsArchived(true);
                m_logFileManager->didArchiveLogFile(newest->filePath());
            } else {
                m_currentLogFileInfo = newest;
            }
        }
    }
    if (!m_currentLogFileInfo)
        m_currentLogFileInfo = makeNewLogFile();
    return m_currentLogFileInfo;
}

int DDFileLogger::currentLogFileHandle()
{
    if (m_currentLogFileHandle >= 0)
        return m_currentLogFileHandle;
    m_currentLogFileHandle = openForAppending(currentLogFileInfo()->filePath());
    if (m_currentLogFileHandle < 0) {
        // The chosen file is gone or cannot be written: continue in a new one instead of dropping every
        // later record.
        m_currentLogFileInfo = makeNewLogFile();
        m_currentLogFileHandle = openForAppending(m_currentLogFileInfo->filePath());
        if (m_currentLogFileHandle < 0) {
            // Forgets the file that would not open, so that the next record searches afresh.
            m_currentLogFileInfo.reset();
            return -1;
        }
    }
    scheduleTimerToRollLogFileDueToAge();
    return m_currentLogFileHandle;
}

// Unlike rollLogFileNow(), this neither marks the file archived nor tells the manager.
void DDFileLogger::closeCurrentLogFile()
{
    if (m_currentLogFileHandle >= 0) {
        ::close(m_currentLogFileHandle);
        m_currentLogFileHandle = -1;
    }
    m_currentLogFileInfo.reset();
    m_rollingTimer.reset();
}

void DDFileLogger::scheduleTimerToRollLogFileDueToAge()
{
    m_rollingTimer.reset();
    if (!m_currentLogFileInfo || m_rollingFrequency <= 0)
        return;
    const QDateTime created = m_currentLogFileInfo->creationDate();
    if (!created.isValid())
        return;
    // The frequency is in seconds: at 60, a file made at 12:00:00 is due at 12:01:00, however late
    // it was opened.
    const QDateTime rollTime = created.addMSecs(qint64(m_rollingFrequency * 1000.0));
    // A weak reference keeps a waiting timer from holding the logger alive; once the logger is
    // gone, the job does nothing.
    std::weak_ptr<DDLogger> weakSelf = weak_from_this();
    m_rollingTimer = std::make_unique<LogTimer>(queue(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            static_cast<DDFileLogger *>(self.get())->maybeRollLogFileDueToAge();
    });
    m_rollingTimer->setTimer(rollTime);
    m_rollingTimer->resume();
}

// Also runs when the frequency is changed; a file not yet due gets a new timer for the new time.
void DDFileLogger::maybeRollLogFileDueToAge()
{
    if (m_rollingFrequency > 0 && m_currentLogFileInfo && m_currentLogFileInfo->age() >= m_rollingFrequency)
        rollLogFileNow();
    else
        scheduleTimerToRollLogFileDueToAge();
}

void DDFileLogger::maybeRollLogFileDueToSize()
{
    struct stat st;
    if (m_currentLogFileHandle >= 0 && ::fstat(m_currentLogFileHandle, &st) == 0)
        maybeRollLogFileDueToSize(st.st_size);
}

void DDFileLogger::maybeRollLogFileDueToSize(qint64 fileSize)
{
    if (m_maximumFileSize > 0 && quint64(fileSize) >= m_maximumFileSize)
        rollLogFileNow();
}

void DDFileLogger::rollLogFileNow()
{
    // With no open handle there is nothing to roll, and a file left by an earlier run stays
    // unarchived.
    if (m_currentLogFileHandle < 0)
        return;
    ::fsync(m_currentLogFileHandle);
    ::close(m_currentLogFileHandle);
    m_currentLogFileHandle = -1;
    // Taken out before the members are cleared, because archiving still needs the path; the
    // manager is told when this logger no longer holds the file.
    const std::shared_ptr<DDLogFileInfo> rolled = std::move(m_currentLogFileInfo);
    m_currentLogFileInfo.reset();
    m_rollingTimer.reset();
    rolled->setIsArchived(true);
    m_logFileManager->didRollAndArchiveLogFile(rolled->filePath());
}
