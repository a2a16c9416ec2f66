// The kernel-event watcher on a volume of its own (a tmpfs in a private mount namespace): the watcher holds no
// descriptor there, so the volume can be unmounted, which revokes the watch; moves are followed through the
// folders it watches.
#include "TestSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/VDKQueue.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Logs each notification as one string, the name and then the path, so that a test can look for
// the pair.
class Recorder : public VDKQueueDelegate
{
public:
    void VDKQueueReceivedNotification(VDKQueue *, const QString &name, const QString &path) override
    {
        events << name + QLatin1Char(' ') + path;
    }
    bool has(const char *name, const QString &path) const
    {
        return events.contains(QLatin1String(name) + QLatin1Char(' ') + path);
    }
    QStringList events;
};

// Gives each case a watcher on a small volume of its own. The queue reports to m_recorder, which
// belongs to the same fixture object and so lives as long as the case.
class VDKQueueOnAVolume : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        m_volume = testsupport::testHome() + QStringLiteral("/volume");
        if (const std::string why = m_mounts.mountTmpfs(m_volume, "stick", "size=1m,mode=0755"); !why.empty())
            GTEST_SKIP() << why;
        m_queue = VDKQueue::create();
        ASSERT_TRUE(m_queue);
        m_queue->setDelegate(&m_recorder);
    }

    void TearDown() override
    {
        // The queue goes before the volume does; otherwise the unmount would be one more event for
        // the watcher to handle.
        m_queue.reset();
        m_mounts.unmountAll();
    }

    // Creates an empty file on the volume, with its parent folders, and returns the full path. The
    // file is closed on return, which matters because an open file would keep the volume from
    // being unmounted.
    QString makeFile(const QString &relative)
    {
        const QString path = m_volume + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    QString m_volume;
    testsupport::MountPoints m_mounts;
    Recorder m_recorder;
    std::unique_ptr<VDKQueue> m_queue;
};

TEST_F(VDKQueueOnAVolume, UnmountingTheVolumeRevokesTheWatch)
{
    const QString path = makeFile(QStringLiteral("photos/holiday.jpg"));
    ASSERT_TRUE(m_queue->addPath(path));
    // A busy volume would fail here, so this also shows that the watcher keeps nothing open on it.
    ASSERT_TRUE(m_mounts.unmount(m_volume)) << std::strerror(errno);
    EXPECT_TRUE(testsupport::waitFor([&] { return m_recorder.has(VDKQueueAccessRevocationNotification, path); }))
        << m_recorder.events.join(QStringLiteral(", ")).toStdString();
}

TEST_F(VDKQueueOnAVolume, MovesAreFollowedThroughTheFoldersItWatches)
{
    const QString path = makeFile(QStringLiteral("a/file.txt"));
    const QString renamed = m_volume + QStringLiteral("/a/renamed.txt");
    ASSERT_TRUE(m_queue->addPath(path));
    ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(renamed).constData()), 0);
    // The notice carries the path given to addPath(), even after the rename; the new one is asked
    // for with currentPathForPath().
    ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.has(VDKQueueRenameNotification, path); }));
    EXPECT_EQ(m_queue->currentPathForPath(path), renamed);

    // Into a folder it does not watch: it knows the object moved, not where to.
    m_recorder.events.clear();
    ASSERT_TRUE(QDir().mkpath(m_volume + QStringLiteral("/b")));
    const QString moved = m_volume + QStringLiteral("/b/file.txt");
    ASSERT_EQ(::rename(QFile::encodeName(renamed).constData(), QFile::encodeName(moved).constData()), 0);
    // This wait looks for the same pair as the first one, so the log had to be cleared: the old
    // entry would satisfy it at once.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.has(VDKQueueRenameNotification, path); }));
    EXPECT_TRUE(m_queue->currentPathForPath(path).isEmpty());

    // The object itself is still watched.
    ASSERT_EQ(::unlink(QFile::encodeName(moved).constData()), 0);
    // Deletion too is reported under the first path, two moves later.
    EXPECT_TRUE(testsupport::waitFor([&] { return m_recorder.has(VDKQueueDeleteNotification, path); }));
}

} // namespace
