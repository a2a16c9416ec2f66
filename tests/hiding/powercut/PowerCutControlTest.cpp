// The power-cut file system proved on a program whose durability is known: a file written and renamed into place
// survives a cut only as far as its fsyncs (of the file, of the folder) or a syncfs made it durable, and a cut fails
// the request it falls on and every later one.
#include "../../vault/DataPathTestSupport.h"
#include "PowerCutFs.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using datapath::native;
using powercut::Outcome;
using powercut::PowerCutFs;

// What an image holds at the file's final name.
enum class Found { Whole, Empty, Missing, Other };

const char *foundName(Found found)
{
    switch (found) {
    case Found::Whole:
        return "whole";
    case Found::Empty:
        return "empty";
    case Found::Missing:
        return "missing";
    case Found::Other:
        return "other";
    }
    return "?";
}

class PowerCutControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = PowerCutFs::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (const std::string why = testsupport::enterPrivateMountNamespace(); !why.empty())
            GTEST_SKIP() << why;
        m_home = testsupport::testHome();
        m_mount = m_home + QStringLiteral("/mount");
        m_backing = m_home + QStringLiteral("/backing");
        QDir().mkpath(m_mount);
        QDir().mkpath(m_backing + QStringLiteral("/folder")); // durable before the program starts
    }

    Found foundIn(const PowerCutFs &fs, Outcome outcome, int run)
    {
        const QString image = m_home + QStringLiteral("/image%1-%2").arg(run).arg(int(outcome));
        QDir().mkpath(image);
        std::string why;
        EXPECT_TRUE(fs.writeImage(outcome, image, &why)) << why;
        const QString path = image + QStringLiteral("/folder/final");
        if (!QFileInfo::exists(path))
            return Found::Missing;
        const QByteArray bytes = datapath::readBytes(native(path));
        return bytes == m_payload ? Found::Whole : bytes.isEmpty() ? Found::Empty : Found::Other;
    }

    QString m_home, m_mount, m_backing;
    const QByteArray m_payload = datapath::randomBytes(200000, 7); // two writes at least
};

// Writes `folder/new`, fsyncs it when asked, renames it to `folder/final`, fsyncs the folder when asked, then asks
// for a syncfs when asked. Answers the errno of the rename.
int writeAndRename(const QString &mount, const QByteArray &payload, bool fsyncFile, bool fsyncFolder, bool syncfs)
{
    const QByteArray folder = native(mount + QStringLiteral("/folder"));
    const int fd = ::open(folder + "/new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::write(fd, payload.constData(), size_t(payload.size())), payload.size());
    if (fsyncFile) {
        EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
    }
    ::close(fd);
    const int renamed = ::rename(folder + "/new", folder + "/final") == 0 ? 0 : errno;
    if (fsyncFolder) {
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(::fsync(folderFd), 0) << std::strerror(errno);
        ::close(folderFd);
    }
    if (syncfs) {
        EXPECT_EQ(::setxattr(native(mount).constData(), powercut::kSyncfsAttribute, "", 0, 0), 0);
    }
    return renamed;
}

} // namespace

TEST_F(PowerCutControl, AFileSurvivesACutAsFarAsItsSyncsMadeItDurable)
{
    struct Case
    {
        const char *what;
        bool fsyncFile, fsyncFolder, syncfs;
        // At the final name in the images: all kept, all lost, data kept but not names, names kept but not data.
        Found allKept, allLost, dataKeptNamesLost, namesKeptDataLost;
    };
    const Case cases[] = {
        { "no sync", false, false, false, Found::Whole, Found::Missing, Found::Missing, Found::Empty },
        { "the file's fsync", true, false, false, Found::Whole, Found::Missing, Found::Missing, Found::Whole },
        { "the folder's fsync", false, true, false, Found::Whole, Found::Empty, Found::Whole, Found::Empty },
        { "both fsyncs", true, true, false, Found::Whole, Found::Whole, Found::Whole, Found::Whole },
        { "a syncfs", false, false, true, Found::Whole, Found::Whole, Found::Whole, Found::Whole },
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++run;
        datapath::removeTree(native(m_backing + QStringLiteral("/folder")));
        QDir().mkpath(m_backing + QStringLiteral("/folder"));
        PowerCutFs fs;
        ASSERT_EQ(fs.mount(m_backing, m_mount), "");
        EXPECT_EQ(writeAndRename(m_mount, m_payload, c.fsyncFile, c.fsyncFolder, c.syncfs), 0);
        fs.unmount();
        const std::pair<Outcome, Found> expected[] = { { Outcome::AllKept, c.allKept }, { Outcome::AllLost, c.allLost },
            { Outcome::DataKeptNamesLost, c.dataKeptNamesLost }, { Outcome::NamesKeptDataLost, c.namesKeptDataLost } };
        for (const auto &[outcome, found] : expected) {
            EXPECT_EQ(foundName(foundIn(fs, outcome, run)), std::string(foundName(found)))
                << powercut::outcomeName(outcome);
        }
        // Durable is durable whatever else survives.
        if (c.allLost == Found::Whole) {
            for (const Outcome outcome : { Outcome::RandomMixA, Outcome::RandomMixB })
                EXPECT_EQ(foundIn(fs, outcome, run), Found::Whole) << powercut::outcomeName(outcome);
        }
    }
}

TEST_F(PowerCutControl, TheCutFailsItsRequestAndEveryLaterOne)
{
    // Uncut, the rename is the program's last mutating request (after the file, its writes and its fsync).
    PowerCutFs counting;
    ASSERT_EQ(counting.mount(m_backing, m_mount), "");
    EXPECT_EQ(writeAndRename(m_mount, m_payload, true, false, false), 0);
    counting.unmount();
    const long requests = counting.mutatingRequests();
    ASSERT_GE(requests, 4);
    EXPECT_FALSE(counting.cutReached());
    datapath::removeTree(native(m_backing + QStringLiteral("/folder")));
    QDir().mkpath(m_backing + QStringLiteral("/folder"));

    PowerCutFs fs;
    fs.setCut(requests);
    ASSERT_EQ(fs.mount(m_backing, m_mount), "");
    EXPECT_EQ(writeAndRename(m_mount, m_payload, true, false, false), EIO);
    EXPECT_TRUE(fs.cutReached());
    const QByteArray folder = native(m_mount + QStringLiteral("/folder"));
    EXPECT_NE(::mkdir(folder + "/later", 0700), 0);
    EXPECT_EQ(errno, EIO);
    fs.unmount();
    // What was done before the cut is there, durable or not; nothing after it.
    EXPECT_EQ(foundIn(fs, Outcome::AllKept, 1), Found::Missing);
    const QString image = m_home + QStringLiteral("/image1-%1").arg(int(Outcome::AllKept));
    EXPECT_EQ(datapath::readBytes(native(image + QStringLiteral("/folder/new"))), m_payload);
    EXPECT_FALSE(QFileInfo::exists(image + QStringLiteral("/folder/later")));
}

TEST_F(PowerCutControl, AMoveBetweenFoldersIsKeptWholeOrNotAtAll)
{
    // Durable files in one folder, moved to another without a sync; then only the target folder's fsync. Eight
    // moves, so that the random mixes keep some and lose others.
    constexpr int kMoves = 8;
    for (int i = 0; i < kMoves; ++i)
        datapath::writeBytes(native(m_backing + QStringLiteral("/folder/moved%1").arg(i)), m_payload);
    QDir().mkpath(m_backing + QStringLiteral("/target"));
    for (const bool targetSynced : { false, true }) {
        SCOPED_TRACE(targetSynced ? "the target folder synced" : "no sync");
        const QString backing = m_home + (targetSynced ? QStringLiteral("/synced") : QStringLiteral("/unsynced"));
        ASSERT_TRUE(testsupport::runTool(QStringLiteral("cp"), { QStringLiteral("-a"), m_backing, backing }));
        PowerCutFs fs;
        ASSERT_EQ(fs.mount(backing, m_mount), "");
        for (int i = 0; i < kMoves; ++i) {
            const QString name = QStringLiteral("/moved%1").arg(i);
            ASSERT_EQ(::rename(native(m_mount + QStringLiteral("/folder") + name),
                          native(m_mount + QStringLiteral("/target") + name)),
                0);
        }
        if (targetSynced) {
            const int fd = ::open(native(m_mount + QStringLiteral("/target")), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            EXPECT_EQ(::fsync(fd), 0);
            ::close(fd);
        }
        fs.unmount();
        for (const Outcome outcome : powercut::kOutcomes) {
            const QString image = m_home + QStringLiteral("/move%1-%2").arg(int(targetSynced)).arg(int(outcome));
            QDir().mkpath(image);
            std::string why;
            ASSERT_TRUE(fs.writeImage(outcome, image, &why)) << why;
            for (int i = 0; i < kMoves; ++i) {
                const QString name = QStringLiteral("/moved%1").arg(i);
                const bool atSource
                    = datapath::readBytes(native(image + QStringLiteral("/folder") + name)) == m_payload;
                const bool atTarget
                    = datapath::readBytes(native(image + QStringLiteral("/target") + name)) == m_payload;
                // Unsynced, in one place exactly; with the target's half durable, at the target at least.
                if (targetSynced)
                    EXPECT_TRUE(atTarget) << powercut::outcomeName(outcome) << ", move " << i;
                else
                    EXPECT_NE(atSource, atTarget) << powercut::outcomeName(outcome) << ", move " << i;
            }
        }
    }
}

TEST_F(PowerCutControl, AChildsSyncfsReachesTheFileSystemThroughThePreloadedForwarding)
{
    PowerCutFs fs;
    ASSERT_EQ(fs.mount(m_backing, m_mount), "");
    EXPECT_EQ(writeAndRename(m_mount, m_payload, false, false, false), 0);
    // coreutils' sync -f calls syncfs() on the file's file system.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NIVELLO_POWERCUT_SYNCFS));
    environment.insert(QStringLiteral("NIVELLO_POWERCUT_MOUNT"), m_mount);
    EXPECT_TRUE(testsupport::runTool(QStringLiteral("sync"),
        { QStringLiteral("-f"), m_mount + QStringLiteral("/folder/final") }, nullptr, environment));
    fs.unmount();
    EXPECT_EQ(foundIn(fs, Outcome::AllLost, 1), Found::Whole);
}
