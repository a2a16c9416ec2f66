/*
 * Moves files, folders and links out of the test home with Trash::moveToTrash() and then looks at
 * what is on disk. The entry has to be in Trash/files under the data folder, and a matching
 * .trashinfo file in Trash/info has to record where it came from and when. The helpers create the
 * entries and parse the info file independently of the class under test. The expected names assume
 * that the trash is empty when a test begins.
 */
#include "platform/system/Trash.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, so a comparison with expected contents fails
    // instead of stopping the test.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folders too, so writing folder + "/stray.txt" also makes the folder that
    // is to be trashed.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The two lines an info file must hold after its group header, read as another trash reader would.
struct TrashInfo
{
    QByteArray path; // decoded
    QDateTime deletionDate;
    bool wellFormed = false;
};

TrashInfo readInfo(const QString &infoFile)
{
    TrashInfo info;
    // Three lines that each end in a newline split into four pieces, the last one empty. A missing
    // final newline or an extra line gives another picture and is not well formed.
    const QList<QByteArray> lines = readAll(infoFile).split('\n');
    if (lines.size() != 4 || lines.at(0) != "[Trash Info]" || !lines.at(1).startsWith("Path=")
        || !lines.at(2).startsWith("DeletionDate=") || !lines.at(3).isEmpty())
        return info;
    // 5 and 13 are the lengths of "Path=" and "DeletionDate=".
    info.path = QByteArray::fromPercentEncoding(lines.at(1).mid(5));
    info.deletionDate = QDateTime::fromString(QString::fromLatin1(lines.at(2).mid(13)), "yyyy-MM-ddTHH:mm:ss");
    info.wellFormed = true;
    return info;
}

} // namespace

// A name with characters that mean something in the info file or in a URL comes back byte for byte.
TEST(Trash, AFolderGoesToTheHomeTrashWithItsOriginalPlace)
{
    // An unescaped %41 would decode to A, the line break would split the Path line in two, and
    // \xff is not valid UTF-8.
    const QByteArray name("Old vault %41 a+b\nline\xff.qvault");
    const QString folder = testsupport::testHome() + "/work/" + QFile::decodeName(name);
    writeFile(folder + "/stray.txt", "kept");
    // The info file holds whole seconds: a deletion at 10.7 s is recorded as 10, which is earlier
    // than the clock read just before.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    Error error;
    const auto trashed = Trash::moveToTrash(folder, &error);
    ASSERT_TRUE(trashed) << error.description().toStdString();

    const QString trash = dataHome() + "/Trash";
    EXPECT_EQ(*trashed, trash + "/files/" + QFile::decodeName(name));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(readAll(*trashed + "/stray.txt"), "kept");
    const TrashInfo info = readInfo(trash + "/info/" + QFile::decodeName(name) + ".trashinfo");
    ASSERT_TRUE(info.wellFormed) << readAll(trash + "/info/" + QFile::decodeName(name) + ".trashinfo").toStdString();
    EXPECT_EQ(info.path, QFile::encodeName(folder));
    EXPECT_GE(info.deletionDate, before);
    EXPECT_LE(info.deletionDate, QDateTime::currentDateTime().addSecs(1));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(trash).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Trash, ANameAlreadyInTheTrashIsNumberedAndNothingIsReplaced)
{
    // The same path is written anew in each round, since the move has taken the last one away.
    const QString path = testsupport::testHome() + "/work/V.qvault";
    QStringList trashed;
    for (const QByteArray &contents : { QByteArray("first"), QByteArray("second"), QByteArray("third") }) {
        writeFile(path, contents);
        const auto where = Trash::moveToTrash(path);
        ASSERT_TRUE(where);
        trashed << *where;
    }
    const QString files = dataHome() + "/Trash/files/";
    // Numbering starts at 2 and follows the full name, suffix included.
    EXPECT_EQ(trashed, QStringList({ files + "V.qvault", files + "V.qvault.2", files + "V.qvault.3" }));
    EXPECT_EQ(readAll(files + "V.qvault"), "first");
    EXPECT_EQ(readAll(files + "V.qvault.3"), "third");
    for (const char *info : { "V.qvault", "V.qvault.2", "V.qvault.3" })
        EXPECT_TRUE(readInfo(dataHome() + "/Trash/info/" + info + ".trashinfo").wellFormed) << info;
}

TEST(Trash, ASymbolicLinkIsTrashedItselfAndItsTargetStays)
{
    const QString target = testsupport::testHome() + "/target";
    writeFile(target, "target");
    const QString link = testsupport::testHome() + "/work/link";
    QDir().mkpath(QFileInfo(link).path());
    ASSERT_TRUE(QFile::link(target, link));
    const auto trashed = Trash::moveToTrash(link);
    ASSERT_TRUE(trashed);
    // Following the link would have moved the target instead.
    EXPECT_TRUE(QFileInfo(*trashed).isSymLink());
    EXPECT_EQ(readAll(target), "target");
}

TEST(Trash, AMissingEntryFailsAndLeavesNoInfoFile)
{
    Error error;
    EXPECT_FALSE(Trash::moveToTrash(testsupport::testHome() + "/missing", &error));
    EXPECT_FALSE(error.isNull());
    // A trash folder that was never created lists as empty as well.
    EXPECT_TRUE(QDir(dataHome() + "/Trash/info").entryList(QDir::Files).isEmpty());
}
