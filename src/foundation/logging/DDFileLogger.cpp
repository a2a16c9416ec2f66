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
#include <typeinfo>
#include <unistd.h>
#include <utility>

namespace {

// Lines gathered beyond this are written before the batch ends.
constexpr qsizetype kGatheredLinesLimit = 64 * 1024;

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

DDFileLogger::~DDFileLogger()
{
    m_rollingTimer.reset();
    if (m_currentLogFileHandle) {
        writeAll(m_currentLogFileHandle.get(), m_gatheredLines);
        ::fsync(m_currentLogFileHandle.get());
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
    rollLogFileNow();
}

void DDFileLogger::logMessage(const DDLogMessage &message)
{
    // The standard formatter appends its bytes straight to the gathered lines.
    auto *standardFormatter = m_formatter && typeid(*m_formatter) == typeid(DDLogFileFormatterDefault)
        ? static_cast<DDLogFileFormatterDefault *>(m_formatter.get())
        : nullptr;
    std::optional<QString> text;
    if (!standardFormatter) {
        text = formattedText(message);
        if (!text)
            return;
    }
    // Opened first: a line that no file can take is dropped, and the file's size decides below.
    if (currentLogFileHandle() < 0)
        return;
    const qsizetype start = m_gatheredLines.size();
    if (standardFormatter)
        standardFormatter->appendFormattedLogMessage(message, m_gatheredLines);
    else
        m_gatheredLines += text->toUtf8();
    if (m_gatheredLines.size() == start || !m_gatheredLines.endsWith('\n'))
        m_gatheredLines += '\n';

    // A line that brings the file to its maximum is written at once, so the roll follows it.
    const bool reachesMaximum
        = m_maximumFileSize > 0 && quint64(m_currentLogFileSize) + quint64(m_gatheredLines.size()) >= m_maximumFileSize;
    if (reachesMaximum || m_gatheredLines.size() >= kGatheredLinesLimit)
        writeGatheredLines();
}

void DDFileLogger::didLogMessageBatch()
{
    writeGatheredLines();
}

void DDFileLogger::writeGatheredLines()
{
    if (m_gatheredLines.isEmpty())
        return;
    // Taken out first: a roll below runs this again and must find nothing left to write.
    QByteArray lines = std::exchange(m_gatheredLines, QByteArray());

    // A second attempt writes the lines into a new file when the current one turned out to be gone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = currentLogFileHandle();
        if (fd < 0)
            break;
        if (!writeAll(fd, lines)) {
            // Full disk, I/O error, size limit: finish this file; the next record starts a new one.
            rollLogFileNow();
            break;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            rollLogFileNow();
            break;
        }
        if (st.st_nlink == 0) {
            // The file was removed while open: the lines went nowhere. Forget the file (its path may by now
            // name another one) and write them again into a new file.
            closeCurrentLogFile();
            continue;
        }
        m_currentLogFileSize = st.st_size;
        maybeRollLogFileDueToSize(st.st_size);
        break;
    }

    // The buffer's memory serves the next batch, unless an outsized line made it large.
    if (m_gatheredLines.isEmpty() && lines.capacity() <= 2 * kGatheredLinesLimit) {
        lines.truncate(0);
        m_gatheredLines.swap(lines);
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
    if (m_currentLogFileHandle)
        return m_currentLogFileHandle.get();
    m_currentLogFileHandle.reset(openForAppending(currentLogFileInfo()->filePath()));
    if (!m_currentLogFileHandle) {
        // The chosen file is gone or cannot be written: continue in a new one instead of dropping every
        // later record.
        m_currentLogFileInfo = makeNewLogFile();
        m_currentLogFileHandle.reset(openForAppending(m_currentLogFileInfo->filePath()));
        if (!m_currentLogFileHandle) {
            m_currentLogFileInfo.reset();
            return -1;
        }
    }
    struct stat st;
    m_currentLogFileSize = ::fstat(m_currentLogFileHandle.get(), &st) == 0 ? st.st_size : 0;
    scheduleTimerToRollLogFileDueToAge();
    return m_currentLogFileHandle.get();
}

void DDFileLogger::closeCurrentLogFile()
{
    m_currentLogFileHandle.reset();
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
    const QDateTime rollTime = created.addMSecs(qint64(m_rollingFrequency * 1000.0));
    std::weak_ptr<DDLogger> weakSelf = weak_from_this();
    m_rollingTimer = std::make_unique<LogTimer>(queue(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            static_cast<DDFileLogger *>(self.get())->maybeRollLogFileDueToAge();
    });
    m_rollingTimer->setTimer(rollTime);
    m_rollingTimer->resume();
}

void DDFileLogger::maybeRollLogFileDueToAge()
{
    if (m_rollingFrequency > 0 && m_currentLogFileInfo && m_currentLogFileInfo->age() >= m_rollingFrequency)
        rollLogFileNow();
    else
        scheduleTimerToRollLogFileDueToAge();
}

void DDFileLogger::maybeRollLogFileDueToSize()
{
    writeGatheredLines();
    struct stat st;
    if (m_currentLogFileHandle && ::fstat(m_currentLogFileHandle.get(), &st) == 0) {
        m_currentLogFileSize = st.st_size;
        maybeRollLogFileDueToSize(st.st_size);
    }
}

void DDFileLogger::maybeRollLogFileDueToSize(qint64 fileSize)
{
    if (m_maximumFileSize > 0 && quint64(fileSize) >= m_maximumFileSize)
        rollLogFileNow();
}

void DDFileLogger::rollLogFileNow()
{
    // Lines gathered before the roll belong to the file being rolled.
    writeGatheredLines();
    if (!m_currentLogFileHandle)
        return;
    ::fsync(m_currentLogFileHandle.get());
    m_currentLogFileHandle.reset();
    const std::shared_ptr<DDLogFileInfo> rolled = std::move(m_currentLogFileInfo);
    m_currentLogFileInfo.reset();
    m_rollingTimer.reset();
    rolled->setIsArchived(true);
    m_logFileManager->didRollAndArchiveLogFile(rolled->filePath());
}
