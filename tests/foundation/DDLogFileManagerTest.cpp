/*
 * Tests the managers that name, list, create and prune log files, together with the archived mark
 * and the redirection of the standard streams. Files are made directly on disk, with pauses
 * between them because sorting goes by creation date, and the manager's lists are then compared
 * with the order in which they were made. Changing the maximum only schedules pruning, so the hub
 * is flushed before files are counted. Redirection acts on the whole process, so those tests put a
 * guard around it and read the files after the guard has restored the streams.
 */
#include "LogTestSupport.h"
#include "TestSupport.h"

#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogFileInfo.h"
#include "foundation/logging/DDLogFileManagerDefault.h"
#include "foundation/logging/HLLogFileManager.h"

#include "platform/system/AppFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Log files made one after another, oldest first, far enough apart for distinct creation dates. The first
// `archived` ones are marked as they are made: where the file system keeps no birth time the creation date
// is the change time, which the mark moves.
QStringList makeLogFiles(DDLogFileManagerDefault &manager, int count, int archived = 0)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(15ms);
        // Gives log-A00000.txt, log-A00001.txt and so on, in upper case because names with
        // lower-case digits do not count as log files. Each call starts again at A00000.
        const QString path
            = manager.logsDirectory() + QStringLiteral("/log-%1.txt").arg(QString::number(0xA00000 + i, 16).toUpper());
        QFile file(path);
        // Not ASSERT_TRUE, which can be used only in functions that return void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        if (i < archived)
            DDLogFileInfo(path).setIsArchived(true);
        paths << path;
    }
    return paths;
}

int mode(const QString &path)
{
    struct stat st;
    // The mask keeps the permission bits and drops the file type. A failed call gives -1, which no
    // real mode can equal.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

TEST(DDLogFileManager, LogFileTest)
{
    struct Case
    {
        const char *name;
        bool isLogFile;
    };
    // What counts is "log-" and six upper-case hexadecimal digits; the extension may be another
    // one or missing.
    const Case cases[] = {
        { "log-0A1B2C.txt", true },
        { "log-ABCDEF", true },
        { "log-123456.gz", true },
        { "log-0a1b2c.txt", false }, // lower-case digits
        { "log-ABCDE.txt", false }, // five digits
        { "log-ABCDE", false }, // too short
        { "Log-ABCDEF.txt", false },
        { "notes.txt", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DDLogFileManagerDefault::isLogFile(QString::fromUtf8(c.name)), c.isLogFile) << c.name;
}

TEST(DDLogFileManager, DefaultFolderIsLogsAndTheProcessNameInThePrivateLibraryFolder)
{
    auto manager = std::make_shared<DDLogFileManagerDefault>();
    // The C library keeps the program's name without its folder in this variable.
    const QString expected = platform::AppFolders::libraryFolder() + "/Logs/" + program_invocation_short_name;
    EXPECT_EQ(manager->logsDirectory(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(mode(expected), 0700);
}

TEST(DDLogFileManager, NewLogFileIsEmptyPrivateUnarchivedAndNewest)
{
    QTemporaryDir root;
    // Neither folder exists yet, so the manager has to make both.
    auto manager = std::make_shared<DDLogFileManagerDefault>(root.filePath("Logs/app"));
    const QStringList older = makeLogFiles(*manager, 2);
    // Keeps the new file's creation date apart from that of the second older one.
    std::this_thread::sleep_for(15ms);

    const QString path = manager->createNewLogFile();
    EXPECT_FALSE(older.contains(path));
    EXPECT_TRUE(QRegularExpression("^log-[0-9A-F]{6}\\.txt$").match(QFileInfo(path).fileName()).hasMatch());
    EXPECT_EQ(QFileInfo(path).size(), 0);
    // Only the owner may read or write the logs.
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(mode(root.filePath("Logs/app")), 0700);
    EXPECT_FALSE(DDLogFileInfo(path).isArchived());
    EXPECT_EQ(manager->sortedLogFilePaths().first(), path);
    EXPECT_EQ(manager->sortedLogFileNames(),
        (QStringList { QFileInfo(path).fileName(), "log-A00001.txt", "log-A00000.txt" }));
}

struct RetentionCase
{
    const char *name;
    quint64 maximum;
    bool newestArchived;
    int files;
    int kept; // the newest ones
};

void PrintTo(const RetentionCase &c, std::ostream *os)
{
    *os << c.name;
}

class DDLogFileManagerRetention : public ::testing::TestWithParam<RetentionCase>
{
};

TEST_P(DDLogFileManagerRetention, OldestFilesBeyondTheMaximumAreDeleted)
{
    const RetentionCase &c = GetParam();
    QTemporaryDir root;
    auto manager = std::make_shared<DDLogFileManagerDefault>(root.path());
    // Without newestArchived the last file stays unmarked and plays the part of the file being
    // written.
    const QStringList paths = makeLogFiles(*manager, c.files, c.newestArchived ? c.files : c.files - 1);
    manager->setMaximumNumberOfLogFiles(c.maximum);
    // Lets the pruning scheduled by the setter finish, so the direct call below does not run
    // beside it.
    DDLog::flushLog();
    manager->deleteOldLogFiles();

    // The paths go from oldest to newest, so the first ones from the back are the newest, in the
    // order the manager lists them.
    EXPECT_EQ(manager->sortedLogFilePaths(), QStringList(paths.rbegin(), paths.rbegin() + c.kept));
}

// With a maximum of 7, ten files leave 8 because the current one is not counted, while nine
// archived ones leave 7. Zero switches pruning off.
INSTANTIATE_TEST_SUITE_P(Cases, DDLogFileManagerRetention,
    ::testing::Values(RetentionCase { "CurrentPlusNineArchived", 7, false, 10, 8 },
        RetentionCase { "NineArchivedNewestJustRolled", 7, true, 9, 7 },
        RetentionCase { "MaximumZeroKeepsEverything", 0, true, 10, 10 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DDLogFileManager, OnlyAChangedMaximumSchedulesPruning)
{
    QTemporaryDir root;
    auto manager = std::make_shared<DDLogFileManagerDefault>(root.path());
    makeLogFiles(*manager, 9, 9);

    manager->setMaximumNumberOfLogFiles(7);
    DDLog::flushLog();
    EXPECT_EQ(manager->unsortedLogFilePaths().size(), 7);

    // Reuses the names A00000 and A00001, which the pruning above freed as the two oldest. The
    // folder therefore grows from 7 to 9 files.
    makeLogFiles(*manager, 2, 2);
    manager->setMaximumNumberOfLogFiles(7);
    DDLog::flushLog();
    // Two more than the maximum: setting the same value again must not prune.
    EXPECT_EQ(manager->unsortedLogFilePaths().size(), 9);
}

TEST(DDLogFileInfo, ArchivedMarkIsReadFromTheFileEveryTime)
{
    QTemporaryDir root;
    const QString path = root.filePath("log-ABCDEF.txt");
    // The temporary object creates an empty file and closes it at the end of the statement.
    QFile(path).open(QIODevice::WriteOnly);
    DDLogFileInfo info(path);
    info.setIsArchived(true);
    if (!info.isArchived())
        GTEST_SKIP() << "the file system of the test folder keeps no user extended attributes";
    // Takes the mark away behind the object's back; an answer it had stored would still be true.
    ASSERT_EQ(::removexattr(QFile::encodeName(path).constData(), DDLogFileInfo::kArchivedAttributeName), 0);
    EXPECT_FALSE(info.isArchived());
    info.setIsArchived(false); // no mark: nothing to remove, nothing reported
    EXPECT_FALSE(info.isArchived());
}

TEST(DDLogFileInfo, RenameNeverReplacesAnExistingFile)
{
    QTemporaryDir root;
    const QString path = root.filePath("log-ABCDEF.txt");
    QFile(path).open(QIODevice::WriteOnly);
    QFile other(root.filePath("log-123456.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("keep me");
    other.close();

    DDLogFileInfo info(path);
    // The name is taken, so both files must stay as they are.
    info.renameFile("log-123456.txt");
    EXPECT_EQ(logtest::readFile(root.filePath("log-123456.txt")), "keep me");
    EXPECT_TRUE(QFile::exists(path));

    DDLogFileInfo second(path);
    second.renameFile("log-FEDCBA.txt");
    // The argument is a bare name: the file stays in its folder, and the object follows it to the
    // new path.
    EXPECT_EQ(second.filePath(), root.filePath("log-FEDCBA.txt"));
    EXPECT_TRUE(QFile::exists(second.filePath()));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(HLLogFileManager, RedirectAppendsTwoLineFeedsAndSendsBothStreamsToTheFile)
{
    QTemporaryDir root;
    const QString path = root.filePath("log-ABCDEF.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("before\n");
    file.close();

    {
        // The inner block ends the guard, and with it the redirection, before the file is read.
        logtest::StandardStreamsGuard streams;
        HLLogFileManager::redirectStdoutToFile(path);
        std::fputs("to stderr\n", stderr);
        std::printf("to stdout\n");
        // Standard output is buffered when it goes to a file, so without this the text might not
        // be there yet.
        std::fflush(stdout);
    }
    // Existing text is kept, and the two line feeds set the new output apart from it.
    EXPECT_EQ(logtest::readFile(path), "before\n\n\nto stderr\nto stdout\n");
}

TEST(HLLogFileManager, RedirectWithoutAPathOrToAnUnopenableFileKeepsTheStreams)
{
    QTemporaryDir root;
    const QString console = root.filePath("console.txt");
    {
        logtest::StandardStreamsGuard streams;
        // Messages about the redirection go to standard error, so it is sent to a file the test
        // can read.
        streams.captureStandardError(console);
        HLLogFileManager::redirectStdoutToFile(QString());
        // The folder does not exist, so the file cannot be opened.
        HLLogFileManager::redirectStdoutToFile(root.filePath("missing/log-ABCDEF.txt"));
        std::fputs("still here\n", stderr);
    }
    const QByteArray text = logtest::readFile(console);
    // No path: nothing said, not "(null)"; a path is named.
    EXPECT_FALSE(text.contains("(null)"));
    // Two calls but one message: the call without a path stays silent.
    EXPECT_EQ(text.count("Will setup new log file: "), 1);
    EXPECT_TRUE(
        text.contains("Will setup new log file: " + QFile::encodeName(root.filePath("missing/log-ABCDEF.txt"))));
    // The streams must still lead to the console file after both calls.
    EXPECT_TRUE(text.endsWith("still here\n"));
}

namespace {
class RecordingReceiver : public HLLogURLsReceiver
{
public:
    // Appends each list it is given, so a repeated announcement would show as a second entry.
    void setLogURLs(const QList<QUrl> &urls) override { lists << urls; }
    QList<QList<QUrl>> lists;
};
} // namespace

TEST(HLLogFileManager, NewLogFileIsAnnouncedToBothReportersNewestFirst)
{
    QTemporaryDir root;
    auto manager = std::make_shared<HLLogFileManager>(root.path());
    EXPECT_TRUE(manager->actualLogFileURLs().isEmpty());
    auto issues = std::make_shared<RecordingReceiver>();
    auto feedback = std::make_shared<RecordingReceiver>();
    HLLogFileManager::setIssuesController(issues);
    HLLogFileManager::setFeedbackController(feedback);

    const QStringList older = makeLogFiles(*manager, 1);
    std::this_thread::sleep_for(15ms);
    // Creating the file announces nothing by itself; the receivers hear of it through the call
    // below.
    const QString path = manager->createNewLogFile();
    {
        // The announcement also redirects the standard streams to the new file, which must not
        // last beyond this block.
        logtest::StandardStreamsGuard streams;
        manager->didCreateNewLogFile(path);
    }
    const QList<QUrl> expected { QUrl::fromLocalFile(path), QUrl::fromLocalFile(older.first()) };
    EXPECT_EQ(issues->lists, QList<QList<QUrl>> { expected });
    EXPECT_EQ(feedback->lists, QList<QList<QUrl>> { expected });
    // The two line feeds are the trace of that redirection.
    EXPECT_EQ(logtest::readFile(path), "\n\n");
}
