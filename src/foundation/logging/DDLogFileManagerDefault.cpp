/*
 * Finds, orders, creates and prunes the log files of one folder. Each listing starts at
 * logsDirectory(), which makes the folder if needed, then filters the entries by name, wraps them
 * in fresh DDLogFileInfo objects and sorts those. No list is kept between calls, so pruning works
 * from what is on disk at that moment. Pruning runs after each creation and, when the maximum
 * changes, later on the logging queue.
 */
#include "DDLogFileManagerDefault.h"

#include "DDLog.h"
#include "DDLogFileInfo.h"

#include "platform/core/Console.h"
#include "platform/core/Error.h"
#include "platform/core/FileDescriptor.h"
#include "platform/system/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DDLogFileManagerDefault::DDLogFileManagerDefault(const QString &logsDirectory)
    : m_logsDirectory(logsDirectory.isNull() ? defaultLogsDirectory() : logsDirectory)
{ }

QString DDLogFileManagerDefault::defaultLogsDirectory()
{
    QString base = platform::AppFolders::libraryFolder();
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Logs/") + QString::fromLocal8Bit(program_invocation_short_name);
}

QString DDLogFileManagerDefault::logsDirectory()
{
    // Keeps the check and the creation together, so two threads of this manager do not both try to
    // make the folder.
    std::lock_guard lock(m_directoryMutex);
    struct stat st;
    const QByteArray native = QFile::encodeName(m_logsDirectory);
    if (::lstat(native.constData(), &st) != 0 && !platform::AppFolders::ensurePrivateFolder(m_logsDirectory)) {
        // Saved at once, because the calls that build the message may change errno.
        const int err = errno;
        platform::consoleLog("DDFileLogManagerDefault: Error creating logsDirectory: %@",
            platform::Error::fromErrno(err, m_logsDirectory, true));
    }
    return m_logsDirectory;
}

bool DDLogFileManagerDefault::isLogFile(const QString &fileName)
{
    static const QString hexDigits = QStringLiteral("0123456789ABCDEF");
    // Four characters of prefix and six digits need at least ten; this also keeps at(i) below
    // within the name.
    if (!fileName.startsWith(QLatin1String("log-")) || fileName.size() <= 9)
        return false;
    for (qsizetype i = 4; i < 10; ++i) {
        if (!hexDigits.contains(fileName.at(i)))
            return false;
    }
    return true;
}

QStringList DDLogFileManagerDefault::unsortedLogFilePaths()
{
    const QString folder = logsDirectory();
    // Folders and hidden entries are listed too, so a directory with a matching name counts as a
    // log file; deleteOldLogFiles() handles that case.
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    QStringList paths;
    for (const QString &name : names) {
        if (isLogFile(name))
            paths << folder + QLatin1Char('/') + name;
    }
    return paths;
}

QStringList DDLogFileManagerDefault::unsortedLogFileNames()
{
    QStringList names;
    for (const QString &path : unsortedLogFilePaths())
        names << path.section(QLatin1Char('/'), -1);
    return names;
}

QList<std::shared_ptr<DDLogFileInfo>> DDLogFileManagerDefault::unsortedLogFileInfos()
{
    QList<std::shared_ptr<DDLogFileInfo>> infos;
    for (const QString &path : unsortedLogFilePaths())
        infos << DDLogFileInfo::logFileWithPath(path);
    return infos;
}

QStringList DDLogFileManagerDefault::sortedLogFilePaths()
{
    QStringList paths;
    for (const auto &info : sortedLogFileInfos())
        paths << info->filePath();
    return paths;
}

QStringList DDLogFileManagerDefault::sortedLogFileNames()
{
    QStringList names;
    for (const auto &info : sortedLogFileInfos())
        names << info->fileName();
    return names;
}

QList<std::shared_ptr<DDLogFileInfo>> DDLogFileManagerDefault::sortedLogFileInfos()
{
    QList<std::shared_ptr<DDLogFileInfo>> infos = unsortedLogFileInfos();
    // Each info keeps its creation date after the first comparison, so the order cannot shift
    // during the sort and each date is looked up once.
    std::sort(infos.begin(), infos.end(),
        [](const auto &a, const auto &b) { return a->reverseCompareByCreationDate(*b) < 0; });
    return infos;
}

QString DDLogFileManagerDefault::generateShortUUID()
{
    // The text starts with eight hexadecimal digits before the first hyphen, so six characters
    // never reach it. Upper case is needed because isLogFile() rejects "a" to "f".
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
}

QString DDLogFileManagerDefault::createNewLogFile()
{
    const QString folder = logsDirectory();
    for (;;) {
        const QString path = folder + QStringLiteral("/log-") + generateShortUUID() + QStringLiteral(".txt");
        const QByteArray native = QFile::encodeName(path);
        const platform::FileDescriptor fd(
            ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        // Only a name already taken leads to another try with new digits; any other failure leaves
        // the loop, which would otherwise never end.
        if (!fd && errno == EEXIST)
            continue;
        // A failed creation shows when the file logger opens the path.
        deleteOldLogFiles();
        return path;
    }
}

quint64 DDLogFileManagerDefault::maximumNumberOfLogFiles() const
{
    return m_maximumNumberOfLogFiles.load();
}

void DDLogFileManagerDefault::setMaximumNumberOfLogFiles(quint64 maximum)
{
    if (m_maximumNumberOfLogFiles.exchange(maximum) == maximum)
        return;
    // The captured pointer keeps the manager alive until the queue runs the task.
    // shared_from_this() requires that a std::shared_ptr already owns the manager.
    DDLog::asyncOnLoggingQueue([self = shared_from_this()] { self->deleteOldLogFiles(); });
}

void DDLogFileManagerDefault::deleteOldLogFiles()
{
    const quint64 maximum = maximumNumberOfLogFiles();
    if (maximum == 0)
        return;
    const QList<std::shared_ptr<DDLogFileInfo>> infos = sortedLogFileInfos();
    // The newest file, while not archived, is the current one and does not count.
    const qsizetype first = !infos.isEmpty() && !infos.first()->isArchived() ? 1 : 0;
    // Besides ending early, this bounds `maximum` by the list size, so the conversion to qsizetype
    // below cannot overflow.
    if (maximum >= quint64(infos.size()))
        return;
    // With a maximum of 5 and 7 files, an unarchived newest file makes the loop start at index 6
    // and delete one; an archived newest file makes it start at 5 and delete two.
    for (qsizetype i = first + qsizetype(maximum); i < infos.size(); ++i) {
        const QString &path = infos.at(i)->filePath();
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            QDir(path).removeRecursively();
        else
            ::unlink(native.constData());
    }
}
