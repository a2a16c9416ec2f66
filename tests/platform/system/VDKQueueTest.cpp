// The kernel-event watcher on real files: what each change of a watched object is reported as and in which
// order, where a moved object is followed to, one kernel watch per inode however many paths name it, nothing
// delivered once the watcher is gone, and its thread ended by the process shutdown.
#include "platform/system/VDKQueue.h"
#include "TestSupport.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessShutdown.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/Trash.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Encodes a path as the bytes the system calls take. The result is a temporary, so its constData()
// is valid only until the end of the full expression; that is why the calls below use it in place.
QByteArray native(const QString &path)
{
    return platform::fileSystemRepresentation(path);
}

// One delivery as the delegate saw it. The path is the one the event was reported under, which
// after a move is not where the object lies.
struct Event
{
    QString name;
    QString path;
};

// Keeps each delivery in order of arrival and then runs an optional hook, so a test can act from
// inside a delivery.
class Recorder : public VDKQueueDelegate
{
public:
    void VDKQueueReceivedNotification(VDKQueue *queue, const QString &name, const QString &path) override
    {
        EXPECT_TRUE(platform::isMainThread());
        // Recorded before the hook runs, so the delivery in which a hook destroys the queue is
        // still in the list.
        events.append({ name, path });
        if (onEvent)
            onEvent(queue, name, path);
    }

    // Compares the path as text, so it has to be spelled just as it was given to addPath().
    bool has(const char *name, const QString &path) const
    {
        return std::any_of(events.begin(), events.end(),
            [&](const Event &e) { return e.name == QLatin1String(name) && e.path == path; });
    }
    QStringList names() const
    {
        QStringList list;
        for (const Event &e : events)
            list << e.name;
        return list;
    }

    QList<Event> events;
    std::function<void(VDKQueue *, const QString &, const QString &)> onEvent;
};

// Kernel watches the process holds, over all its inotify descriptors.
int kernelWatches()
{
    int count = 0;
    // QDir::System is needed because many descriptors lead to pipes, sockets and other things that
    // are not regular files.
    QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString fd = it.next();
        // readlink() writes no terminator: the array starts zeroed and its last byte is held back.
        // A longer target is cut at 63 bytes, which cannot make it equal to the short name
        // compared here.
        char target[64] = {};
        if (::readlink(native(fd).constData(), target, sizeof target - 1) <= 0
            || QByteArray(target) != "anon_inode:inotify")
            continue;
        // The fdinfo entry of an inotify descriptor has one "inotify wd:" line per watch, so
        // counting that text counts the watches.
        QFile info(QStringLiteral("/proc/self/fdinfo/") + QFileInfo(fd).fileName());
        if (info.open(QIODevice::ReadOnly))
            count += int(info.readAll().count("inotify wd:"));
    }
    return count;
}

// Meant for comparing two counts, not for its absolute value: the listing itself holds a
// descriptor on the folder while it runs, which is in both.
int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).size());
}

class VDKQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = testsupport::testHome() + QStringLiteral("/watched");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        m_queue = VDKQueue::create();
        // A fatal failure in SetUp() keeps the test body from running, so the tests use m_queue
        // without checking it.
        ASSERT_TRUE(m_queue);
        m_queue->setDelegate(&m_recorder);
    }

    // The file is closed when the function returns, so its first write is over before a test
    // starts to watch it. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    QString makeFile(const QString &name, const QByteArray &contents = "contents")
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    // Searches all that was recorded so far, so an event from before the call satisfies it at
    // once. A test that needs a new event of the same name and path has to clear the list or wait
    // on something else.
    bool waitForEvent(const char *name, const QString &path)
    {
        return testsupport::waitFor([&] { return m_recorder.has(name, path); });
    }

    // Waits until everything the watcher handed to the main thread before now has been delivered.
    static void drainMainQueue()
    {
        bool drained = false;
        // The marker is queued behind the deliveries already handed over, so once it has run they
        // have run too.
        ASSERT_TRUE(platform::postToMainQueue([&] { drained = true; }));
        ASSERT_TRUE(testsupport::waitFor([&] { return drained; }));
    }

    QString m_folder;
    // Declared before the queue and so destroyed after it: the delegate outlives the queue that
    // points to it.
    Recorder m_recorder;
    std::unique_ptr<VDKQueue> m_queue;
};

// One row of the table below. A null answer from act means the object is gone, and the check of
// its current path is then left out. The event named is one that must arrive; others may come with
// it.
struct Change
{
    const char *what;
    std::function<QString(const QString &path, const QString &folder)> act; // answers where the object went
    const char *event;
};

class VDKQueueChange : public VDKQueueTest, public ::testing::WithParamInterface<Change>
{
};

TEST_P(VDKQueueChange, IsReportedUnderTheWatchedPathAndFollowed)
{
    const QString path = makeFile(QStringLiteral("file.txt"));
    ASSERT_TRUE(m_queue->addPath(path));
    // The change is made only after addPath() has succeeded, so it falls under the watch.
    const QString now = GetParam().act(path, m_folder);
    ASSERT_TRUE(waitForEvent(GetParam().event, path)) << m_recorder.names().join(", ").toStdString();
    if (!now.isNull()) {
        // The lookup key stays the first path: after file.txt became renamed.txt, asking for
        // file.txt answers renamed.txt. For a change in place the answer is file.txt itself.
        EXPECT_EQ(m_queue->currentPathForPath(path), now);
    }
}

// The actions note a failed call with EXPECT and still return a path, since a lambda with a result
// cannot use ASSERT.
const Change kChanges[] = {
    { "renamed in its folder",
        [](const QString &path, const QString &folder) {
            const QString to = folder + QStringLiteral("/renamed.txt");
            EXPECT_EQ(::rename(native(path).constData(), native(to).constData()), 0);
            return to;
        },
        VDKQueueRenameNotification },
    { "moved to a folder nobody watches",
        [](const QString &path, const QString &folder) {
            const QString other = folder + QStringLiteral("/../elsewhere");
            EXPECT_TRUE(QDir().mkpath(other));
            // The result is compared as text, so the ".." has to go:
            // watched/../elsewhere/moved.txt becomes elsewhere/moved.txt.
            const QString to = QDir::cleanPath(other + QStringLiteral("/moved.txt"));
            EXPECT_EQ(::rename(native(path).constData(), native(to).constData()), 0);
            return to;
        },
        VDKQueueRenameNotification },
    { "moved to the home trash",
        [](const QString &path, const QString &) {
            const auto trashed = platform::Trash::moveToTrash(path);
            EXPECT_TRUE(trashed.has_value());
            // Without a value this is a null string, which skips the path check, but the
            // expectation above has failed by then.
            return trashed.value_or(QString());
        },
        VDKQueueRenameNotification },
    { "deleted",
        [](const QString &path, const QString &) {
            EXPECT_EQ(::unlink(native(path).constData()), 0);
            return QString();
        },
        VDKQueueDeleteNotification },
    { "made private",
        [](const QString &path, const QString &) {
            EXPECT_EQ(::chmod(native(path).constData(), 0600), 0);
            return path;
        },
        VDKQueueAttributeChangeNotification },
    { "tagged",
        [](const QString &path, const QString &) {
            // Setting an extended attribute is expected under the same name as chmod(). The length
            // 3 leaves out the terminator of "tag", and flags of 0 create the attribute or replace
            // it.
            EXPECT_EQ(
                ::lsetxattr(native(path).constData(), "user.com.apple.metadata:_kMDItemUserTags", "tag", 3, 0), 0);
            return path;
        },
        VDKQueueAttributeChangeNotification },
    { "given a second link",
        [](const QString &path, const QString &folder) {
            // Raises the link count of the inode from 1 to 2 while the watched name stays where it
            // is.
            EXPECT_EQ(::link(native(path).constData(), native(folder + QStringLiteral("/link.txt")).constData()), 0);
            return path;
        },
        VDKQueueLinkCountChangeNotification },
    { "appended to",
        [](const QString &path, const QString &) {
            QFile file(path);
            // Append keeps the 8 bytes of "contents", so the write takes the file to 12 and it
            // grows. Opening it with truncation would shrink it first.
            EXPECT_TRUE(file.open(QIODevice::Append));
            file.write("more");
            return path;
        },
        VDKQueueSizeIncreaseNotification },
};

INSTANTIATE_TEST_SUITE_P(
    Changes, VDKQueueChange, ::testing::ValuesIn(kChanges), [](const ::testing::TestParamInfo<Change> &info) {
        // Test names may hold only letters, digits and underscores, so a row's text has to keep to
        // letters, digits and spaces and differ from the other rows: "made private" becomes
        // made_private.
        QString name = QString::fromLatin1(info.param.what);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST_F(VDKQueueTest, OneReportIsDeliveredNameByNameInTheFixedOrder)
{
    const QString grown = makeFile(QStringLiteral("grown.txt"));
    const QString removed = makeFile(QStringLiteral("removed.txt"));
    ASSERT_TRUE(m_queue->addPath(grown));
    ASSERT_TRUE(m_queue->addPath(removed));

    // Unlinking the last name reports the deletion before the attribute and link-count changes of one event.
    ASSERT_EQ(::unlink(native(removed).constData()), 0);
    // The link-count change is the last of the three names, so once it is recorded the two before
    // it are in the list.
    ASSERT_TRUE(waitForEvent(VDKQueueLinkCountChangeNotification, removed));
    QStringList forRemoved;
    for (const Event &e : std::as_const(m_recorder.events)) {
        if (e.path == removed)
            forRemoved << e.name;
    }
    // Only the first three are compared; what may be reported after them is left open.
    EXPECT_EQ(forRemoved.mid(0, 3),
        QStringList(
            { VDKQueueDeleteNotification, VDKQueueAttributeChangeNotification, VDKQueueLinkCountChangeNotification }));

    // Emptied so that the positions compared below count from the first event of the grown file.
    m_recorder.events.clear();
    {
        QFile file(grown);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }
    ASSERT_TRUE(waitForEvent(VDKQueueSizeIncreaseNotification, grown));
    EXPECT_EQ(
        m_recorder.names().mid(0, 2), QStringList({ VDKQueueWriteNotification, VDKQueueSizeIncreaseNotification }));
}

TEST_F(VDKQueueTest, RemovingAWatchedFolderIsADeletion)
{
    const QString folder = m_folder + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    ASSERT_TRUE(m_queue->addPath(folder));
    // The inner folder goes first, which is itself a change of the watched folder. Other events
    // may therefore come before the deletion, and the test asks only for that one.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(waitForEvent(VDKQueueDeleteNotification, folder));
}

TEST_F(VDKQueueTest, AFollowedObjectIsStillReportedUnderItsFirstPath)
{
    const QString path = makeFile(QStringLiteral("a.txt"));
    ASSERT_TRUE(m_queue->addPath(path));
    const QString first = m_folder + QStringLiteral("/b.txt");
    const QString second = m_folder + QStringLiteral("/sub/c.txt");
    ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("/sub")));
    ASSERT_EQ(::rename(native(path).constData(), native(first).constData()), 0);
    // The second move waits until the first one was reported, so the two are followed one after
    // the other.
    ASSERT_TRUE(waitForEvent(VDKQueueRenameNotification, path));
    ASSERT_EQ(::rename(native(first).constData(), native(second).constData()), 0);
    // Waiting for a rename event would return at once here, as the first move already left one
    // under the same path. The current path changes only when the second move has been followed.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_queue->currentPathForPath(path) == second; }));

    // Its name in the new folder is watched now: unlinking it there is its deletion.
    ASSERT_EQ(::unlink(native(second).constData()), 0);
    EXPECT_TRUE(waitForEvent(VDKQueueDeleteNotification, path));
}

TEST_F(VDKQueueTest, PathsOfOneInodeShareOneKernelWatchAndLeaveNothingBehind)
{
    // Both counts are taken after SetUp() has created the queue, so what the queue itself holds is
    // in them and cancels out.
    const int watchesBefore = kernelWatches();
    const int descriptorsBefore = openDescriptors();
    const QString a = makeFile(QStringLiteral("a.txt"));
    const QString b = m_folder + QStringLiteral("/b.txt");
    ASSERT_EQ(::link(native(a).constData(), native(b).constData()), 0);

    ASSERT_TRUE(m_queue->addPath(a));
    ASSERT_TRUE(m_queue->addPath(a));
    ASSERT_TRUE(m_queue->addPath(b));
    // Adding a second time succeeds without counting again: a, a and b make two paths.
    EXPECT_EQ(m_queue->numberOfWatchedPaths(), 2u);
    EXPECT_EQ(kernelWatches() - watchesBefore, 2); // the inode and its folder

    m_queue->removePath(a);
    // The other name still needs both watches, so removing the first path may release neither.
    EXPECT_EQ(kernelWatches() - watchesBefore, 2);
    ASSERT_EQ(::chmod(native(b).constData(), 0600), 0);
    EXPECT_TRUE(waitForEvent(VDKQueueAttributeChangeNotification, b));
    // Both names share the inode that was changed, so if the removed path were still registered
    // this report would name it as well.
    EXPECT_FALSE(m_recorder.has(VDKQueueAttributeChangeNotification, a));

    m_queue->removePath(b);
    EXPECT_EQ(m_queue->numberOfWatchedPaths(), 0u);
    EXPECT_EQ(kernelWatches(), watchesBefore);
    // The watcher's own two descriptors (the kernel queue and its wake-up) stay while it lives.
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST_F(VDKQueueTest, APathThatCannotBeWatchedIsRefused)
{
    EXPECT_FALSE(m_queue->addPath(m_folder + QStringLiteral("/missing")));
    EXPECT_FALSE(m_queue->addPath(QString()));
    EXPECT_EQ(m_queue->numberOfWatchedPaths(), 0u);
    // A path that was never taken in has no current path, which is told by a null string.
    EXPECT_TRUE(m_queue->currentPathForPath(m_folder + QStringLiteral("/missing")).isNull());
}

TEST_F(VDKQueueTest, OnlyTheEventsAskedForAreDelivered)
{
    const QString path = makeFile(QStringLiteral("file.txt"));
    m_queue->addPath(path, VDKQueueNotifyAboutDelete);
    m_queue->addPath(path, VDKQueueNotifyDefault); // already watched: left as it is
    // Gives an attribute change that the first call did not ask for and that must not show up.
    ASSERT_EQ(::chmod(native(path).constData(), 0600), 0);
    ASSERT_EQ(::unlink(native(path).constData()), 0);
    ASSERT_TRUE(waitForEvent(VDKQueueDeleteNotification, path));
    // The unlink also changes attributes and link count, which follow the deletion in order.
    // Draining lets them arrive, if they were sent, before the list is compared.
    drainMainQueue();
    EXPECT_EQ(m_recorder.names(), QStringList(QString::fromLatin1(VDKQueueDeleteNotification)));
}

TEST_F(VDKQueueTest, AWatcherDestroyedByItsDelegateDeliversNothingMore)
{
    const QString path = makeFile(QStringLiteral("file.txt"));
    ASSERT_TRUE(m_queue->addPath(path));
    // Destroys the queue from inside its own delivery, between the two names of one report.
    m_recorder.onEvent = [this](VDKQueue *, const QString &, const QString &) { m_queue.reset(); };
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more"); // one report: written, then grown
    }
    ASSERT_EQ(::chmod(native(path).constData(), 0600), 0); // a later report
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_queue; }));
    // Gives the second name and the later report the chance to arrive, so that their absence means
    // something.
    drainMainQueue();
    EXPECT_EQ(m_recorder.names(), QStringList(QString::fromLatin1(VDKQueueWriteNotification)));
}

TEST_F(VDKQueueTest, WithoutADelegateEventsArePostedAsNotifications)
{
    m_queue->setDelegate(nullptr);
    const QString path = makeFile(QStringLiteral("file.txt"));
    // Declared before the observation, so it is destroyed after it and the handler never refers to
    // a list that is gone.
    QStringList heard;
    auto observation = platform::NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(VDKQueueAttributeChangeNotification), m_queue.get(),
        [&](const platform::Notification &notification) {
            heard << notification.userInfo.value(QStringLiteral("path")).toString();
        });
    ASSERT_TRUE(m_queue->addPath(path));
    ASSERT_EQ(::chmod(native(path).constData(), 0600), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return heard.contains(path); }));
}

// The watcher's thread is gone once the process shutdown returns, so nothing of it runs into the destructors
// of the process's statics.
TEST(VDKQueueShutdown, EndsTheWatcherThread)
{
    const QString folder = testsupport::testHome() + QStringLiteral("/shutdown");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Run in a child so that the shutdown does not touch the test process. The child answers 0
    // when the thread ended, 1 when it is still there, 2 when no watch could be set and 3 when
    // there was not exactly one thread to begin with.
    const int status = testsupport::runInChild([&] {
        // Counts threads by the name the kernel keeps for each; that file ends in a line break,
        // hence the trimming.
        auto watcherThreads = [] {
            int count = 0;
            QDirIterator it(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
            while (it.hasNext()) {
                QFile comm(it.next() + QStringLiteral("/comm"));
                if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "VDKQueue")
                    ++count;
            }
            return count;
        };
        auto queue = VDKQueue::create();
        if (!queue || !queue->addPath(folder))
            return 2;
        // Without this check, a count of zero after the shutdown would prove nothing.
        if (watcherThreads() != 1)
            return 3;
        (void)platform::shutdownProcess(0);
        // The queue still exists here, so it is the shutdown and not its destructor that ended the
        // thread.
        return watcherThreads() == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
