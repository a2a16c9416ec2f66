// The secure eraser on real trees in the test's private HOME: what it overwrites, what it must never touch
// (link targets, other hard links, other file systems), and how requests, cancels and failures end.
#include "../foundation/FileSystemFixtures.h"
#include "../foundation/LogTestSupport.h"
#include "TestSupport.h"

#include "foundation/logging/DDLog.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/system/StringTable.h"
#include "vault/eraser/NVFileRemoveOperation.h"
#include "vault/eraser/NVSecureEraser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using fsfixtures::makeDir;
using fsfixtures::makeLink;
using fsfixtures::writeFile;

namespace {

// The eraser settings under the test's control. The fields are public and the fixture registers a
// pointer to one instance, so a test changes them in place before it starts an erase. Left alone
// they mean erasing is on with mode 0, which overwrites with zeros.
class FakeSettings : public NVSecureEraseSettings
{
public:
    bool isSecureEraseEnabled() const override { return enabled; }
    quint64 secureEraseMode() const override { return mode; }
    bool enabled = true;
    quint64 mode = 0;
};

// Paths go to the system calls in the file system's byte encoding. The result is a temporary, so
// constData() on it is valid just until the end of the full expression. That is enough for the
// calls here.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a symbolic link counts as existing even when its target does not, and a link
// whose target is still there counts as gone once the link itself is removed.
bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

// Describes the link itself for a symbolic link. The mask drops the file type and keeps the
// permission, set-id and sticky bits. A missing path answers 0, so a check for a given mode fails
// on it, but a check that some bits are clear passes.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A file that cannot be opened reads as empty, just like an empty one. Tests that expect content
// therefore also prove that the file is still there. It is used for /proc files as well, whose
// reported size is 0, so the data is read to its end instead of by size.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads through the inode, not a name, so it works after the file was unlinked. pread leaves the
// descriptor's offset alone, so the same descriptor can be read again after each pass. An error or
// early end gives a shorter array, which the callers' size or content comparisons catch.
QByteArray readAllFromDescriptor(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return QByteArray();
    QByteArray bytes(st.st_size, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, done);
        if (n <= 0)
            break;
        done += n;
    }
    return bytes.left(done);
}

// Capital letters only, so no byte can be mistaken for the 0x00 or 0xAA of an overwrite. The i /
// 4096 term shifts the sequence at each 4 KiB block: byte 0 is 'A', and byte 4096 is (28672 + 1) %
// 26 = 21, which is 'V'. Content is the same on each call with the same size.
QByteArray somePlaintext(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('A' + (i * 7 + i / 4096) % 26);
    return bytes;
}

// Where a held descriptor's file was last named, from /proc.
QString lastNameOf(int fd)
{
    // For an unlinked file the kernel appends " (deleted)" to the last path. That shows in which
    // folder a file lay at the moment it was removed, which no look at the tree can tell
    // afterwards.
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

// Gives each test a tree to erase in m_root and a place beside it, m_outside, for what has to
// survive. Descriptors kept in m_held are the means of looking at a file's bytes after its last
// name is gone.
class SecureEraserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The operations reach the settings through this one process-wide pointer into the
        // fixture. It has to be withdrawn again in TearDown, before m_settings is destroyed.
        NVFileRemoveOperation::setEraseSettings(&m_settings);
        m_root = testsupport::testHome() + QStringLiteral("/t");
        m_outside = testsupport::testHome() + QStringLiteral("/outside");
        makeDir(m_root + QStringLiteral("/Temp"), 0700);
        makeDir(m_outside, 0755);
    }

    void TearDown() override
    {
        // Without this the next removal in the process would read settings that died with the
        // fixture. An operation without settings falls back to the defaults checked at the end of
        // the file.
        NVFileRemoveOperation::setEraseSettings(nullptr);
        for (int fd : m_held)
            ::close(fd);
    }

    // A temporary item folder T/Temp/U, as the vault manager hands them over.
    QString itemFolder(const QString &name = QStringLiteral("U"))
    {
        const QString path = m_root + QStringLiteral("/Temp/") + name;
        makeDir(path, 0700);
        return path;
    }

    // Must be called before the erase: the open descriptor keeps the inode and its blocks readable
    // once the name is gone. Read access is enough, so it also works on files with mode 0400. The
    // failure check is an EXPECT because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    int hold(const QString &path)
    {
        const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path.toStdString();
        m_held.push_back(fd);
        return fd;
    }

    // Queues `path` and waits until the eraser is idle; answers the errors its error block was told.
    QList<platform::Error> erase(NVSecureEraser &eraser, const QString &path, bool separate = true)
    {
        // The error block runs on another thread and could still be called after the wait below
        // has timed out and this function has returned. The list and its mutex are therefore
        // shared with the block by value of the pointers, not captured by reference to locals.
        auto errors = std::make_shared<QList<platform::Error>>();
        auto mutex = std::make_shared<std::mutex>();
        eraser.securelyRemoveFileAtPath(
            path,
            [errors, mutex](const platform::Error &error) {
                std::lock_guard lock(*mutex);
                errors->append(error);
            },
            separate);
        // A timeout is recorded as a failure but does not stop the function, so the caller still
        // gets the errors heard up to then. The list is copied under the lock for the same reason.
        EXPECT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60)));
        std::lock_guard lock(*mutex);
        return *errors;
    }

    FakeSettings m_settings;
    QString m_root;
    QString m_outside;
    std::vector<int> m_held;
};

// ---- overwriting ----------------------------------------------------------------------------------------

struct OverwriteCase
{
    const char *name;
    bool enabled;
    quint64 mode;
    // What a descriptor opened before the erase has to read after it. Untouched stands for a plain
    // delete, where the old bytes are still in the unlinked inode.
    enum { Zeros, Random, Pattern0xAA, Untouched } expect;
    // gtest finds this by argument lookup and prints the case's name. Without it a failure would
    // show the struct as raw bytes.
    friend void PrintTo(const OverwriteCase &c, std::ostream *os) { *os << c.name; }
};

class OverwriteTest : public SecureEraserTest, public ::testing::WithParamInterface<OverwriteCase>
{
};

TEST_P(OverwriteTest, aHeldDescriptorReadsTheOverwriteAfterTheErase)
{
    const OverwriteCase c = GetParam();
    // Set before the eraser gets the request, since the flags of a removal are derived from these
    // two values.
    m_settings.enabled = c.enabled;
    m_settings.mode = c.mode;
    const QString folder = itemFolder();
    // Several chunks and a partial one; read-only, so the erase has to make it writable first.
    const QByteArray plaintext = somePlaintext(3 * 1024 * 1024 + 123);
    const QString file = folder + QStringLiteral("/deep/er/secret.bin");
    makeDir(QFileInfo(file).path(), 0700);
    writeFile(file, plaintext, 0400);
    // Opened while the file still has its name. From here on the descriptor is the one way to its
    // content, as the folder and the file in it are gone after the erase.
    const int fd = hold(file);

    NVSecureEraser eraser;
    EXPECT_TRUE(erase(eraser, folder).isEmpty());

    EXPECT_FALSE(exists(folder));
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    // A link count of 0 shows that the inode itself lost its last name. A file merely moved
    // elsewhere would also be missing from the folder, but would still count 1.
    EXPECT_EQ(st.st_nlink, 0u);
    const QByteArray after = readAllFromDescriptor(fd);
    // The size must be unchanged: an erase that truncated or replaced the file would leave the old
    // blocks on the disk while the descriptor showed nothing of them. It also keeps the ranges
    // read below within bounds.
    ASSERT_EQ(after.size(), plaintext.size());
    switch (c.expect) {
    case OverwriteCase::Zeros:
        EXPECT_EQ(after, QByteArray(plaintext.size(), '\0'));
        break;
    // Three passes write different contents, but a descriptor read at the end can show just the
    // last one, 0xAA. What the earlier passes did is checked from the flush callback in a later
    // test.
    case OverwriteCase::Pattern0xAA:
        EXPECT_EQ(after, QByteArray(plaintext.size(), '\xAA'));
        break;
    case OverwriteCase::Random: {
        EXPECT_NE(after, plaintext);
        EXPECT_NE(after, QByteArray(plaintext.size(), '\0'));
        // Random bytes: no 4 KiB block survives, and all byte values occur.
        for (qsizetype offset = 0; offset + 4096 <= after.size(); offset += 4096)
            ASSERT_NE(after.mid(offset, 4096), plaintext.mid(offset, 4096)) << "block at " << offset;
        // In 65536 random bytes each value is expected 256 times, so the chance that one is
        // missing is about e^-256 and the check does not fail by bad luck. A repeated pattern or
        // plain text would miss values. The block loop above compares 768 full blocks and leaves
        // out the tail of 123 bytes.
        QSet<char> seen(after.begin(), after.begin() + 65536);
        EXPECT_EQ(seen.size(), 256);
        break;
    }
    case OverwriteCase::Untouched:
        EXPECT_EQ(after, plaintext);
        break;
    }
}

// Mode 7 stands for a value no mode is defined for: it must still overwrite, not fall through to a
// plain delete. The disabled case uses mode 2 to show that the switch wins over the mode.
INSTANTIATE_TEST_SUITE_P(Modes, OverwriteTest,
    ::testing::Values(OverwriteCase { "zeros", true, 0, OverwriteCase::Zeros },
        OverwriteCase { "random", true, 1, OverwriteCase::Random },
        OverwriteCase { "threePasses", true, 2, OverwriteCase::Pattern0xAA },
        OverwriteCase { "unknownModeIsZeros", true, 7, OverwriteCase::Zeros },
        OverwriteCase { "disabledIsPlainDelete", false, 2, OverwriteCase::Untouched }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SecureEraserTest, aSparseFileIsOverwrittenWhereItHasDataAndStaysSparse)
{
    const QString folder = itemFolder();
    const QString file = folder + QStringLiteral("/disk.img");
    const QByteArray data = somePlaintext(8192);
    {
        const int fd = ::open(native(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Writes 8 KiB at 100 MiB and then extends the file to 256 MiB, which leaves a hole before
        // the data and another after it. An overwrite that ignored holes would allocate the full
        // 256 MiB.
        ASSERT_EQ(::pwrite(fd, data.constData(), data.size(), 100 << 20), data.size());
        ASSERT_EQ(::ftruncate(fd, off_t(256) << 20), 0);
        ::close(fd);
    }
    const int fd = hold(file);
    struct stat before;
    ASSERT_EQ(::fstat(fd, &before), 0);
    // st_blocks counts units of 512 bytes. A file system that keeps holes has a few KiB allocated
    // here; one that fills them has about 256 MiB. The limit of 64 MiB tells the two apart, and on
    // the latter there is nothing to test.
    if (before.st_blocks * 512 >= (off_t(64) << 20))
        GTEST_SKIP() << "this file system does not keep holes";

    NVSecureEraser eraser;
    EXPECT_TRUE(erase(eraser, folder).isEmpty());

    struct stat after;
    ASSERT_EQ(::fstat(fd, &after), 0);
    // The overwritten data takes 8 KiB plus whatever the file system needs for itself, so 1 MiB
    // leaves room for that while any larger filling of the holes fails.
    EXPECT_LT(after.st_blocks * 512, off_t(1) << 20) << "the holes were filled";
    // Reads back just the region that held data. The holes read as zeros with or without an
    // overwrite, so they would prove nothing.
    QByteArray region(data.size(), Qt::Uninitialized);
    ASSERT_EQ(::pread(fd, region.data(), region.size(), 100 << 20), region.size());
    EXPECT_EQ(region, QByteArray(data.size(), '\0'));
}

// ---- passes over a whole tree ------------------------------------------------------------------------------

bool allBytesAre(const QByteArray &bytes, char value)
{
    // True for an empty array, so callers compare the size too. An erase that emptied the files
    // would otherwise pass.
    return std::all_of(bytes.begin(), bytes.end(), [value](char c) { return c == value; });
}

// Looks at the tree from inside the removal. removeFile is called directly with explicit flags, so
// the eraser's queue and settings play no part, and the flush callback gets control at the end of
// each pass, when the files should all hold that pass and still have their names.
TEST_F(SecureEraserTest, eachPassCoversTheWholeTreeAndReachesTheDiskInOneFlushBeforeTheNextPass)
{
    const QString folder = itemFolder();
    const QByteArray plaintext = somePlaintext(8192);
    QStringList files;
    for (int d = 0; d < 10; ++d) {
        const QString sub = folder + QStringLiteral("/d%1").arg(d);
        makeDir(sub, 0700);
        for (int f = 0; f < 30; ++f) {
            files << sub + QStringLiteral("/f%1").arg(f);
            // One file in three is read-only, so the passes also meet files they must make
            // writable first. With 10 folders of 30 files and the large one, the tree holds 301
            // files.
            writeFile(files.last(), plaintext, f % 3 == 0 ? 0400 : 0600);
        }
    }
    // Large enough to start its write-back while it is written.
    const QByteArray large = somePlaintext((20 << 20) + 5);
    files << folder + QStringLiteral("/d0/large.bin");
    writeFile(files.last(), large, 0600);
    // Kept in the order of files, so index i stands for the same file in fds, files and previous,
    // and the large file is the last entry.
    std::vector<int> fds;
    for (const QString &file : files)
        fds.push_back(hold(file));

    RemoveFileState state;
    std::vector<int> treeFlushes;
    QList<QByteArray> fileFlushes;
    // What each file held at the previous flush, starting with its plaintext. Passes 0 and 1 are
    // judged by having changed that content without already being 0xAA, because what they write is
    // not fixed here. Pass 2 has to be 0xAA throughout.
    std::vector<QByteArray> previous(fds.size());
    for (size_t i = 0; i < fds.size(); ++i)
        previous[i] = i + 1 == fds.size() ? large : plaintext;
    int wrong = 0;
    // A call with an empty path reports a flush of the whole tree, one with a path a flush of that
    // single file. The lambda captures locals by reference, which holds because removeFile returns
    // before they go.
    state.setFlushCallback([&](int pass, const QByteArray &path) {
        if (!path.isEmpty()) {
            fileFlushes << path;
            return;
        }
        treeFlushes.push_back(pass);
        for (size_t i = 0; i < fds.size(); ++i) {
            struct stat st;
            const QByteArray now = readAllFromDescriptor(fds[i]);
            // At each flush every file holds this pass, and none is unlinked yet.
            const bool holdsPass = now.size() == previous[i].size()
                && (pass == 2 ? allBytesAre(now, '\xAA') : now != previous[i] && !allBytesAre(now, '\xAA'));
            if (!holdsPass || ::fstat(fds[i], &st) != 0 || st.st_nlink != 1) {
                ADD_FAILURE() << "after pass " << pass << ": " << files.at(qsizetype(i)).toStdString();
                // Gives up on this flush at the sixth mismatch, so that one broken pass does not
                // print a failure for each of 301 files.
                if (++wrong > 5)
                    return;
            }
            // Moves the reference on, so that pass 1 is compared with the result of pass 0 and not
            // with the plaintext. Otherwise a pass 1 that wrote nothing would go unnoticed.
            previous[i] = now;
        }
    });

    EXPECT_EQ(removeFile(folder, &state, REMOVEFILE_RECURSIVE | REMOVEFILE_SECURE_3_PASS), 0);

    // The exact list proves both the order and that each pass caused one tree flush, neither one
    // per folder nor one more at the end.
    EXPECT_EQ(treeFlushes, (std::vector<int> { 0, 1, 2 }));
    EXPECT_TRUE(fileFlushes.isEmpty()) << fileFlushes.size() << " files flushed on their own";
    EXPECT_FALSE(exists(folder));
    for (size_t i = 0; i < fds.size(); ++i) {
        struct stat st;
        ASSERT_EQ(::fstat(fds[i], &st), 0);
        EXPECT_EQ(st.st_nlink, 0u) << files.at(qsizetype(i)).toStdString();
        const QByteArray after = readAllFromDescriptor(fds[i]);
        // previous now holds the content seen at the flush of pass 2, so this also shows that the
        // removal did not truncate the files between that flush and the unlink.
        EXPECT_EQ(after.size(), previous[i].size());
        EXPECT_TRUE(allBytesAre(after, '\xAA')) << files.at(qsizetype(i)).toStdString();
    }
}

// Changes the tree from within the flush callback, at the two points where the list of files
// already written goes stale: after pass 0 and after pass 2. Before it unlinks a file the removal
// has to notice whether the passes wrote it as it is now, and run all three again on it if it is
// the tree's own.
TEST_F(SecureEraserTest, filesChangedBetweenThePassesAndTheRemovalAreOverwrittenAgainOnlyWhileTheyAreTheTreesOwn)
{
    const QString folder = itemFolder();
    const QByteArray plaintext = somePlaintext(8192);
    const QByteArray later = "written after the first pass, through another name";
    makeDir(folder + QStringLiteral("/a"), 0700);
    makeDir(folder + QStringLiteral("/b"), 0700);
    const auto inTree = [&](const char *name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    for (const char *name : { "a/unchanged", "a/linkedAfterFirstPass", "b/rewritten", "b/replaced", "b/linkedAtEnd" })
        writeFile(inTree(name), plaintext, 0600);
    // A file with a name outside the tree is left alone, until that name goes.
    const QString sharedOutside = m_outside + QStringLiteral("/shared");
    writeFile(sharedOutside, plaintext, 0600);
    // Two names for one inode, so its link count is 2 when the passes start and they must skip it.
    // It becomes the tree's own once the outside name is unlinked in the callback.
    ASSERT_EQ(::link(native(sharedOutside).constData(), native(inTree("a/shared")).constData()), 0);
    const int unchanged = hold(inTree("a/unchanged"));
    const int shared = hold(sharedOutside);
    const int replacedOriginal = hold(inTree("b/replaced"));
    int added = -1;
    int rewritten = -1;
    int replacement = -1;

    RemoveFileState state;
    // Maps a file's path to the passes that were flushed for it alone, in the order they came.
    // Files covered by the tree flushes do not appear here.
    QMap<QByteArray, QList<int>> fileFlushes;
    state.setFlushCallback([&](int pass, const QByteArray &path) {
        if (!path.isEmpty()) {
            fileFlushes[path] << pass;
            return;
        }
        // From here pass 1 and pass 2 work on a tree that differs from the one pass 0 saw: one
        // file gained a foreign name, one lost it, and one is new.
        if (pass == 0) {
            // Linked elsewhere after the first pass: no later pass may write what the other name holds now.
            const QString linked = m_outside + QStringLiteral("/linkedAfterFirstPass");
            EXPECT_EQ(::link(native(inTree("a/linkedAfterFirstPass")).constData(), native(linked).constData()), 0);
            const int fd = ::open(native(linked).constData(), O_WRONLY | O_TRUNC);
            EXPECT_GE(fd, 0);
            // The outside name is the same inode as the one in the tree, so this replaces what
            // pass 0 wrote there. If pass 1 or 2 still wrote to the file, the outside name would
            // no longer read this text at the end.
            EXPECT_EQ(::write(fd, later.constData(), size_t(later.size())), later.size());
            ::close(fd);
            // The other name of "shared" goes: now it is the tree's own, and no pass has written it.
            EXPECT_EQ(::unlink(native(sharedOutside).constData()), 0);
            // A file that appears after the first pass.
            writeFile(inTree("a/added"), plaintext, 0600);
            added = hold(inTree("a/added"));
        }
        if (pass == 2) {
            // After the last pass: new data in a file it wrote, a file renamed over one it wrote, and a new
            // hard link to one it wrote.
            const int fd = ::open(native(inTree("b/rewritten")).constData(), O_RDWR | O_APPEND);
            EXPECT_GE(fd, 0);
            // Appending makes the file 16384 bytes long: the first 8192 are pass 2's output, the
            // rest is plaintext that no pass has seen. The descriptor is open for reading too, so
            // it can serve for the final check.
            EXPECT_EQ(::write(fd, plaintext.constData(), size_t(plaintext.size())), plaintext.size());
            rewritten = fd;
            m_held.push_back(fd);
            writeFile(inTree("b/.replacement"), plaintext, 0600);
            // Held before the rename, while the new file still has its own name. Afterwards
            // b/replaced names this inode, and the inode that the passes wrote under that name has
            // lost its only link.
            replacement = hold(inTree("b/.replacement"));
            EXPECT_EQ(
                ::rename(native(inTree("b/.replacement")).constData(), native(inTree("b/replaced")).constData()), 0);
            // By now the file holds the output of all three passes. The new outside name makes it
            // shared, so it must just be unlinked from the tree and not be overwritten once more.
            EXPECT_EQ(::link(native(inTree("b/linkedAtEnd")).constData(),
                          native(m_outside + QStringLiteral("/linkedAtEnd")).constData()),
                0);
        }
    });

    EXPECT_EQ(removeFile(folder, &state, REMOVEFILE_RECURSIVE | REMOVEFILE_SECURE_3_PASS), 0);
    EXPECT_FALSE(exists(folder));

    // Overwritten on their own, every pass flushed: the files the passes did not write as they are now.
    const QList<int> allPasses { 0, 1, 2 };
    // removeFile was called on the folder itself, so the callback reports the paths as they are in
    // the tree. Each of the four files needs the complete series 0, 1, 2.
    QMap<QByteArray, QList<int>> expected;
    for (const char *name : { "a/shared", "a/added", "b/rewritten", "b/replaced" })
        expected[native(inTree(name))] = allPasses;
    // Comparing the whole map also proves the negative: a/unchanged, a/linkedAfterFirstPass,
    // b/linkedAtEnd and the replaced original got no overwrite of their own.
    EXPECT_EQ(fileFlushes, expected);
    // The three descriptors are set inside the callback. If a step there failed or was not reached
    // they are still -1, and reading them would just add misleading failures.
    ASSERT_GE(added, 0);
    ASSERT_GE(rewritten, 0);
    ASSERT_GE(replacement, 0);
    // These end as 0xAA by different routes: unchanged and the replaced original through the tree
    // passes, the shared, added and replacement files through passes of their own.
    for (const int fd : { unchanged, shared, replacedOriginal, added, replacement })
        EXPECT_EQ(readAllFromDescriptor(fd), QByteArray(plaintext.size(), '\xAA')) << fd;
    // Twice the size because of the append. The whole file must be covered, not just the part that
    // grew.
    EXPECT_EQ(readAllFromDescriptor(rewritten), QByteArray(2 * plaintext.size(), '\xAA'));

    // Files with another name kept by then keep what that name holds.
    EXPECT_EQ(contentsOf(m_outside + QStringLiteral("/linkedAfterFirstPass")), later);
    EXPECT_EQ(contentsOf(m_outside + QStringLiteral("/linkedAtEnd")), QByteArray(plaintext.size(), '\xAA'));
    struct stat st;
    ASSERT_EQ(::stat(native(m_outside + QStringLiteral("/linkedAtEnd")).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

// ---- what the eraser must never touch --------------------------------------------------------------------

TEST_F(SecureEraserTest, symbolicLinksAreRemovedAsLinksAndTheirTargetsKeepContentAndMode)
{
    // The mode with the most passes, so that any write through a link would certainly show in the
    // targets.
    m_settings.mode = 2;
    const QByteArray secret = "outside, must survive";
    const QString target = m_outside + QStringLiteral("/kept.txt");
    // A read-only mode on purpose: the eraser makes files writable before it overwrites them, and
    // a chmod that followed the link would show here even if no data was written.
    writeFile(target, secret, 0440);
    const QString targetFolder = m_outside + QStringLiteral("/folder");
    makeDir(targetFolder, 0555);
    writeFile(targetFolder + QStringLiteral("/inner.txt"), secret, 0400);
    ::chmod(native(targetFolder).constData(), 0555);

    const QString folder = itemFolder();
    ASSERT_TRUE(makeLink(target, folder + QStringLiteral("/to-file")));
    ASSERT_TRUE(makeLink(targetFolder, folder + QStringLiteral("/to-folder")));
    // Code that looked at the target in place of the link would fail on this one with a missing
    // file.
    ASSERT_TRUE(makeLink(QStringLiteral("/nonexistent/x"), folder + QStringLiteral("/dangling")));
    // The item itself a link: only the link goes.
    const QString linkItem = itemFolder(QStringLiteral("L"));
    ASSERT_TRUE(makeLink(targetFolder, linkItem + QStringLiteral("/item")));

    NVSecureEraser eraser;
    EXPECT_TRUE(erase(eraser, folder).isEmpty());
    // Asked for without the move into the separator folder, so the link is removed at this very
    // path.
    EXPECT_TRUE(erase(eraser, linkItem + QStringLiteral("/item"), false).isEmpty());

    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(exists(linkItem + QStringLiteral("/item")));
    EXPECT_EQ(contentsOf(target), secret);
    EXPECT_EQ(modeOf(target), 0440u);
    EXPECT_EQ(modeOf(targetFolder), 0555u);
    // The folder behind the link must not have been entered. Following it would have emptied it,
    // whatever happened to the folder itself.
    EXPECT_EQ(contentsOf(targetFolder + QStringLiteral("/inner.txt")), secret);
    EXPECT_EQ(modeOf(targetFolder + QStringLiteral("/inner.txt")), 0400u);
}

TEST_F(SecureEraserTest, aFileWithAHardLinkOutsideTheTreeIsOnlyUnlinked)
{
    const QByteArray secret = "the other name still needs this";
    const QString outsideName = m_outside + QStringLiteral("/linked.txt");
    writeFile(outsideName, secret, 0444);
    const QString folder = itemFolder();
    makeDir(folder + QStringLiteral("/sub"), 0700);
    ASSERT_EQ(
        ::link(native(outsideName).constData(), native(folder + QStringLiteral("/sub/linked.txt")).constData()), 0);

    NVSecureEraser eraser;
    EXPECT_TRUE(erase(eraser, folder).isEmpty());

    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(contentsOf(outsideName), secret);
    // The permissions belong to the inode, so a chmod through the name in the tree would change
    // them for the outside name too. The link count has to be looked at before any preparation for
    // the overwrite.
    EXPECT_EQ(modeOf(outsideName), 0444u);
    struct stat st;
    ASSERT_EQ(::stat(native(outsideName).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(SecureEraserTest, fifosAndSocketsInTheTreeAreUnlinkedWithoutBeingOpened)
{
    const QString folder = itemFolder();
    // Opening a FIFO for reading blocks until a writer appears, and none does here.
    ASSERT_EQ(::mkfifo(native(folder + QStringLiteral("/pipe")).constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    m_held.push_back(sock);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = native(folder + QStringLiteral("/sock"));
    // The address structure has a small fixed array for the path. A long HOME would overflow it,
    // so the length is checked before the copy. The zeroed structure supplies the terminating
    // null.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    // Binding is what creates the socket's entry in the folder. The descriptor stays open in
    // m_held, so the socket is still in use while it is removed.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    writeFile(folder + QStringLiteral("/plain.txt"), "text");

    NVSecureEraser eraser;
    EXPECT_TRUE(erase(eraser, folder).isEmpty()); // would wait forever on the FIFO if it were opened
    EXPECT_FALSE(exists(folder));
}

// For tests that mount file systems. SetUp moves the process's calling thread into a mount
// namespace of its own, so the mounts are not seen by the rest of the system, and skips the test
// where that cannot be done.
class PrivateMountTest : public SecureEraserTest
{
protected:
    void SetUp() override
    {
        // The base goes first because TearDown runs even when SetUp skips the test, and it expects
        // the fixture to be complete.
        SecureEraserTest::SetUp();
        if (!testsupport::isRoot())
            GTEST_SKIP() << "mounting needs root";
        // unshare() moves only this thread: queue threads left by earlier tests would stay in the old namespace.
        if (!testsupport::runsInFreshProcess())
            GTEST_SKIP() << "ran in a process of its own";
        if (const std::string why = testsupport::enterPrivateMountNamespace(); !why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        // Unmounts before the base TearDown closes the held descriptors. MNT_DETACH takes a mount
        // away even while something in it is still open, where a plain unmount would fail as busy.
        for (const QString &mountPoint : m_mounts)
            ::umount2(native(mountPoint).constData(), MNT_DETACH);
        SecureEraserTest::TearDown();
    }
    bool mountTmpfs(const QString &path)
    {
        if (::mount("scratch", native(path).constData(), "tmpfs", 0, "size=4m,mode=0755") != 0)
            return false;
        // Noted just after the mount succeeded, so TearDown does not try to unmount a folder that
        // was not mounted.
        m_mounts << path;
        return true;
    }
    bool bindMount(const QString &from, const QString &to)
    {
        // A bind mount shows an existing folder a second time and needs neither a file system type
        // nor options, hence the null arguments.
        if (::mount(native(from).constData(), native(to).constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_mounts << to;
        return true;
    }
    QStringList m_mounts;
};

TEST_F(PrivateMountTest, aMountPointInTheTreeIsNeitherEnteredNorRemoved)
{
    const QString folder = itemFolder();
    writeFile(folder + QStringLiteral("/a.txt"), "plain");
    const QString mounted = folder + QStringLiteral("/other-fs");
    makeDir(mounted, 0755);
    ASSERT_TRUE(mountTmpfs(mounted));
    writeFile(mounted + QStringLiteral("/foreign.txt"), "not ours");
    // A bind mount of this very file system is another mount too.
    const QString bound = folder + QStringLiteral("/bound");
    makeDir(bound, 0755);
    makeDir(m_outside + QStringLiteral("/bound-source"), 0755);
    writeFile(m_outside + QStringLiteral("/bound-source/keep.txt"), "bound");
    // Unlike the tmpfs above, this mount has the same device number as the tree around it. A walk
    // that compares device numbers alone would enter it and delete the files of its source.
    ASSERT_TRUE(bindMount(m_outside + QStringLiteral("/bound-source"), bound));

    NVSecureEraser eraser;
    // Without the separator move, so what the removal leaves behind is found under the original
    // paths below.
    const QList<platform::Error> errors = erase(eraser, folder, false);

    // Two mount points stand in the way, yet the request reports a single error.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().userInfo.value(platform::Error::kUnderlyingErrnoKey).toInt(), EXDEV);
    // The obstacle does not stop the rest of the tree from being removed.
    EXPECT_FALSE(exists(folder + QStringLiteral("/a.txt")));
    EXPECT_EQ(contentsOf(mounted + QStringLiteral("/foreign.txt")), QByteArray("not ours"));
    EXPECT_EQ(contentsOf(m_outside + QStringLiteral("/bound-source/keep.txt")), QByteArray("bound"));
    EXPECT_EQ(modeOf(mounted), 0755u);
}

// ---- permissions -----------------------------------------------------------------------------------------

TEST_F(SecureEraserTest, readOnlyFilesAndFoldersAreMadeAccessibleAndRemoved)
{
    const QString base = testsupport::testHome() + QStringLiteral("/ordinary");
    makeDir(base, 0755);
    // Permission bits do not hold root back, so the removal has to run as an ordinary user to mean
    // anything. That user needs a folder of its own to build the tree in, and search permission on
    // the HOME above it, which the chmod below gives.
    if (testsupport::isRoot()) {
        ASSERT_EQ(::chown(native(base).constData(), fsfixtures::kNobody, fsfixtures::kNobody), 0);
    }
    ::chmod(native(testsupport::testHome()).constData(), 0711);

    bool dropped = false;
    const QByteArray answer = fsfixtures::runAsOrdinaryUser(
        [&]() -> QByteArray {
            const QString folder = base + QStringLiteral("/U");
            makeDir(folder + QStringLiteral("/locked"), 0700);
            writeFile(folder + QStringLiteral("/locked/inner.txt"), "inner", 0400);
            writeFile(folder + QStringLiteral("/readonly.txt"), "read only", 0400);
            ::chmod(native(folder + QStringLiteral("/locked")).constData(), 0500);
            ::chmod(native(folder).constData(), 0500);
            // The operation is run directly with no eraser or queue around it. start() does the
            // work before it returns, as the count and the folder are looked at right after it.
            auto operation = std::make_shared<NVFileRemoveOperation>(folder, false);
            int failures = 0;
            operation->setErrorHandler([&](const platform::Error &) { ++failures; });
            operation->start();
            // Packs both results into one string, because bytes are what the helper hands back.
            // The expected "0 gone" means no failure was reported and the folder no longer exists.
            // Folders of mode 0500 forbid unlinking in them, so this takes a chmod of each folder
            // first.
            return QByteArray::number(failures) + (exists(folder) ? " left" : " gone");
        },
        &dropped);
    // Had the privileges not been dropped, the removal would have succeeded without needing any of
    // the permission changes.
    ASSERT_TRUE(dropped);
    EXPECT_EQ(answer, QByteArray("0 gone"));
}

TEST_F(SecureEraserTest, aFailedRemovalIsReportedAndLeavesNothingOpenToOthers)
{
    if (!testsupport::isRoot())
        GTEST_SKIP() << "making a file immutable needs root";
    const QString folder = itemFolder();
    makeDir(folder + QStringLiteral("/a/b"), 0755);
    const QString stuck = folder + QStringLiteral("/a/b/stuck.txt");
    writeFile(stuck, "cannot be removed", 0644);
    ::chmod(native(folder + QStringLiteral("/a")).constData(), 0555);
    ::chmod(native(folder + QStringLiteral("/a/b")).constData(), 0500);
    {
        const int fd = ::open(native(stuck).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int flags = 0;
        // Reads the flags first and adds one bit, so flags the file already has are kept. The
        // comma expression sets the bit only after the read succeeded, and the whole is true when
        // both calls worked.
        const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
            && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        if (!immutable)
            GTEST_SKIP() << "this file system has no immutable flag";
    }
    // Takes the immutable flag away again. While it is set not even root can delete the file, so
    // the test's HOME could not be removed.
    const auto unlock = [&] {
        const int fd = ::open(native(stuck).constData(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    };

    NVSecureEraser eraser;
    const QList<platform::Error> errors = erase(eraser, folder, false);
    // Comes before the first assertion that can leave the test early. Otherwise a failure would
    // leave an immutable file behind.
    unlock();

    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().code, platform::codeForErrno(EPERM, true));
    EXPECT_EQ(errors.first().domain, platform::Error::applicationDomain());
    EXPECT_EQ(errors.first().description(), platform::localizedString("ErrorDescRemoving_UnknownError"));
    // The text must differ from its key, which shows that the string table really has an entry and
    // the user would not be shown the bare key.
    EXPECT_NE(errors.first().description(), QStringLiteral("ErrorDescRemoving_UnknownError"));
    // The checks below rely on this: modeOf answers 0 for a missing path, which would pass as "not
    // writable". If the file exists, the three folders above it do too.
    ASSERT_TRUE(exists(stuck));
    // 022 selects the write bits of group and others. The removal has to loosen modes to do its
    // work, and a failed one must not leave the loosened modes open to other users.
    for (const QString &left : { folder, folder + QStringLiteral("/a"), folder + QStringLiteral("/a/b"), stuck })
        EXPECT_EQ(modeOf(left) & 022, 0u) << left.toStdString() << " became writable for others";
}

// Files are unlinked several at a time, and a folder goes once its files have: one file that cannot go, among many
// in its folder and beside folders before and after it, is the only failure heard; everything else goes.
TEST_F(SecureEraserTest, aFileThatCannotGoAmongManyIsTheOneFailureAndEverythingElseIsRemoved)
{
    if (!testsupport::isRoot())
        GTEST_SKIP() << "making a file immutable needs root";
    const QString folder = itemFolder();
    for (int d = 0; d < 3; ++d) {
        const QString sub = folder + QStringLiteral("/d%1").arg(d);
        makeDir(sub, 0700);
        for (int f = 0; f < 100; ++f)
            writeFile(sub + QStringLiteral("/f%1").arg(f), somePlaintext(512));
    }
    // In the middle of the middle folder, so files and whole folders come both before and after
    // the one that cannot go.
    const QString stuck = folder + QStringLiteral("/d1/f50");
    // Sets or clears the immutable flag and tells whether it worked. The new value is written back
    // only when the old one could be read, so a failed read cannot wipe the file's other flags.
    const auto setImmutable = [&](bool on) {
        const int fd = ::open(native(stuck).constData(), O_RDONLY);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    };
    if (!setImmutable(true))
        GTEST_SKIP() << "this file system has no immutable flag";

    NVSecureEraser eraser;
    const QList<platform::Error> errors = erase(eraser, folder, false);
    setImmutable(false);

    // The folder d1 cannot go either because it still holds f50, but that follows from the first
    // failure and must not be reported as a second one.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().code, platform::codeForErrno(EPERM, true));
    // Hidden and system entries are listed too, so a leftover with a leading dot or a dangling
    // link would not be missed.
    const auto entries = [](const QString &path) {
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    EXPECT_EQ(entries(folder), QStringList({ QStringLiteral("d1") }));
    EXPECT_EQ(entries(folder + QStringLiteral("/d1")), QStringList({ QStringLiteral("f50") }));
}

// The tree has 300 levels and the process may open about 40 more files. A walk that kept one
// descriptor open for each level would run out long before the bottom.
TEST_F(SecureEraserTest, aTreeDeeperThanTheDescriptorLimitIsRemoved)
{
    const QString folder = itemFolder();
    QString deepest = folder;
    for (int level = 0; level < 300; ++level)
        deepest += QStringLiteral("/d");
    makeDir(deepest, 0700);
    writeFile(deepest + QStringLiteral("/bottom.txt"), "bottom");

    NVSecureEraser eraser;
    // Holds the request back while the limit is set up, so the removal runs under the lowered
    // limit from its first open to its last.
    eraser.removingQueue()->setMaxConcurrentOperationCount(0); // starts its threads only when allowed below
    auto failures = std::make_shared<std::atomic<int>>(0);
    eraser.securelyRemoveFileAtPath(
        folder, [failures](const platform::Error &) { ++*failures; }, false);

    // Counts what the process has open now, since the limit applies to descriptor numbers and
    // earlier tests may have left some in use. With 20 open, for example, the limit becomes 60.
    const int open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without privileges.
    tight.rlim_cur = open + 40;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    eraser.removingQueue()->setMaxConcurrentOperationCount(NVSecureEraser::MaxConcurrentRemovals);
    // The result is kept and not asserted at once, so that the old limit is back before anything
    // can end the test.
    const bool idle = testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_TRUE(idle);
    EXPECT_EQ(*failures, 0);
    EXPECT_FALSE(exists(folder));
}

// A folder goes only after everything in it, while the walk goes on into the next folders before the earlier ones'
// files are gone. Trees with more folders than the walk keeps pending at once, wide and deep, go completely and
// without an error (a folder removed too early fails as not empty), with and without overwriting.
struct ShapeCase
{
    const char *name;
    int width; // folders beside each other at each level
    int depth; // levels of folders
    int files; // files in each folder
};

class TreeShapeTest : public SecureEraserTest, public ::testing::WithParamInterface<ShapeCase>
{
};

TEST_P(TreeShapeTest, everyFolderGoesAfterItsEntriesAndNothingFails)
{
    const ShapeCase shape = GetParam();
    const auto fill = [&](const QString &folder) {
        for (int f = 0; f < shape.files; ++f)
            writeFile(folder + QStringLiteral("/f%1").arg(f), somePlaintext(64));
    };
    // The same shape is built and removed twice, first as a plain recursive delete and then with a
    // zero pass. The second round can use the same folder name because the first must have removed
    // it.
    for (const quint64 flags :
        { quint64(REMOVEFILE_RECURSIVE), REMOVEFILE_RECURSIVE | REMOVEFILE_SECURE_1_PASS_ZERO }) {
        SCOPED_TRACE(flags);
        const QString folder = itemFolder();
        std::vector<QString> level { folder };
        for (int d = 0; d < shape.depth; ++d) {
            std::vector<QString> next;
            for (const QString &parent : level) {
                fill(parent);
                // Only the first folder of a level has children: the tree grows as wide and as deep as asked.
                for (int w = 0; w < (next.empty() ? shape.width : 0); ++w) {
                    next.push_back(parent + QStringLiteral("/d%1").arg(w));
                    makeDir(next.back(), 0700);
                }
            }
            level = std::move(next);
        }
        for (const QString &leaf : level)
            fill(leaf);

        RemoveFileState state;
        // A folder tried too early would fail as not empty and make this nonzero, even if a later
        // attempt removed it.
        EXPECT_EQ(removeFile(folder, &state, flags), 0);
        EXPECT_FALSE(exists(folder));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TreeShapeTest,
    ::testing::Values(
        ShapeCase { "wide", 150, 1, 20 }, ShapeCase { "deep", 1, 150, 3 }, ShapeCase { "wideAtEveryLevel", 12, 12, 4 }),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.name); });

// A folder moved out of the tree while the walk is in it is not removed where it went, and the walk stops there:
// nothing beside it in its new place and nothing of the tree above it is touched.
TEST_F(SecureEraserTest, aFolderMovedOutOfTheTreeDuringTheWalkStopsItAndIsNotRemovedWhereItWent)
{
    const QString folder = itemFolder();
    makeDir(folder + QStringLiteral("/a/sub"), 0700);
    for (int f = 0; f < 20; ++f) {
        writeFile(folder + QStringLiteral("/a/sub/f%1").arg(f), somePlaintext(64));
        writeFile(folder + QStringLiteral("/a/g%1").arg(f), somePlaintext(64));
    }
    writeFile(m_outside + QStringLiteral("/keep.txt"), "kept");
    const QString movedTo = m_outside + QStringLiteral("/sub");

    RemoveFileState state;
    bool moved = false;
    // The callback is asked about entries during the walk, which makes it the place to change the
    // tree at a known moment. Asking for "/a/sub/" with the closing slash matches entries inside
    // the folder, not the folder, so the walk has already entered it.
    state.setConfirmCallback([&](const RemoveFileEntry &entry, const RemoveFileState &) {
        if (!moved && entry.path.contains("/a/sub/")) {
            // Set before the rename so that it is tried once. Later entries may still carry the
            // old path, which no longer exists.
            moved = true;
            EXPECT_EQ(::rename(native(folder + QStringLiteral("/a/sub")).constData(), native(movedTo).constData()), 0);
        }
        return REMOVEFILE_PROCEED;
    });
    // The walk must notice that the folder it is in is no longer where it came from and end with
    // ESTALE. Going up through ".." would lead it into m_outside.
    EXPECT_EQ(removeFile(folder, &state, REMOVEFILE_RECURSIVE), ESTALE);

    EXPECT_TRUE(moved);
    // Just the moved folder itself is required to be there. Files in it may have been unlinked
    // before the move was noticed, so nothing is said about them.
    EXPECT_TRUE(QFileInfo(movedTo).isDir());
    EXPECT_EQ(contentsOf(m_outside + QStringLiteral("/keep.txt")), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/a")).isDir());
}

// ---- the separator folder --------------------------------------------------------------------------------

TEST_F(SecureEraserTest, theItemIsMovedIntoTheSeparatorBesideTheTemporaryRootBeforeItIsRemoved)
{
    const QString folder = itemFolder();
    writeFile(folder + QStringLiteral("/file.txt"), "plain");
    // The descriptor follows the inode through renames, so it later tells where the file was when
    // it was unlinked.
    const int fd = hold(folder + QStringLiteral("/file.txt"));

    NVSecureEraser eraser;
    EXPECT_TRUE(erase(eraser, folder).isEmpty());

    // The item is T/Temp/U and the separator T/.NSETemp, beside Temp and not in it. It lies on the
    // same file system in the test, so the move is a rename and copies no data.
    const QString separator = m_root + QStringLiteral("/.NSETemp");
    const QString lastName = lastNameOf(fd);
    EXPECT_TRUE(lastName.startsWith(separator + QLatin1Char('/'))) << lastName.toStdString();
    EXPECT_TRUE(lastName.endsWith(QStringLiteral("/file.txt (deleted)"))) << lastName.toStdString();
    // The folder holds items on their way out, so nobody but the owner may list or enter it.
    EXPECT_EQ(modeOf(separator), 0700u);
    EXPECT_TRUE(QDir(separator).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_FALSE(exists(folder));
}

struct BlockedSeparatorCase
{
    const char *name;
    // Three things that can stand at the separator's path without being a usable folder: a file, a
    // link that would lead the items elsewhere, and a folder whose owner is another user and which
    // anyone may write to.
    enum { RegularFile, LinkToFolder, OpenFolderOfOthers } kind;
    friend void PrintTo(const BlockedSeparatorCase &c, std::ostream *os) { *os << c.name; }
};

// In each case the eraser must fall back to removing the item next to where it was, with one log
// message and no error to the caller.
class BlockedSeparatorTest : public SecureEraserTest, public ::testing::WithParamInterface<BlockedSeparatorCase>
{
};

TEST_P(BlockedSeparatorTest, anUnusableSeparatorIsLoggedAndTheItemIsRemovedBesideItself)
{
    const BlockedSeparatorCase c = GetParam();
    const QString separator = m_root + QStringLiteral("/.NSETemp");
    switch (c.kind) {
    case BlockedSeparatorCase::RegularFile:
        writeFile(separator, "in the way");
        break;
    case BlockedSeparatorCase::LinkToFolder:
        ASSERT_TRUE(makeLink(m_outside, separator));
        break;
    case BlockedSeparatorCase::OpenFolderOfOthers:
        if (!testsupport::isRoot())
            GTEST_SKIP() << "giving a folder away needs root";
        makeDir(separator, 0777);
        // Made world-writable and given away, so creating entries in it would work. It has to be
        // refused for its owner and mode, not because a move into it fails.
        ASSERT_EQ(::chown(native(separator).constData(), fsfixtures::kNobody, fsfixtures::kNobody), 0);
        break;
    }
    auto logger = std::make_shared<logtest::RecordingLogger>();
    DDLog::addLogger(logger);
    const QString folder = itemFolder();
    writeFile(folder + QStringLiteral("/file.txt"), "plain");
    const int fd = hold(folder + QStringLiteral("/file.txt"));

    NVSecureEraser eraser;
    EXPECT_TRUE(erase(eraser, folder).isEmpty());
    // Waits until the message has reached the recording logger, before its texts are read.
    DDLog::flushLog();

    const QString lastName = lastNameOf(fd);
    // The file was last seen in Temp but not under the folder's own name: the item is still
    // renamed before the removal, just within the same parent. A new request for the old path then
    // does not meet the one being removed.
    EXPECT_TRUE(lastName.startsWith(m_root + QStringLiteral("/Temp/"))) << lastName.toStdString();
    EXPECT_FALSE(lastName.startsWith(folder + QLatin1Char('/'))) << "moved under a new name";
    EXPECT_FALSE(exists(folder));
    // Matters most for the linked separator, where following the link would have put the item in
    // here.
    EXPECT_TRUE(QDir(m_outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    const QStringList texts = logger->texts();
    ASSERT_EQ(texts.size(), 1) << fsfixtures::joined(texts);
    EXPECT_TRUE(texts.first().startsWith(QStringLiteral("Cant create secure temp directory, will erase in default ")))
        << texts.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlockedSeparatorTest,
    ::testing::Values(BlockedSeparatorCase { "regularFile", BlockedSeparatorCase::RegularFile },
        BlockedSeparatorCase { "linkToAFolder", BlockedSeparatorCase::LinkToFolder },
        BlockedSeparatorCase { "folderOfAnotherUser", BlockedSeparatorCase::OpenFolderOfOthers }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SecureEraserTest, cleanupRemovesEveryEntryOfTheSeparatorButNeverFollowsALinkedSeparator)
{
    const QString separator = m_root + QStringLiteral("/.NSETemp");
    makeDir(separator + QStringLiteral("/A/deep"), 0700);
    writeFile(separator + QStringLiteral("/A/deep/x.txt"), "x");
    writeFile(separator + QStringLiteral("/B"), "b");
    writeFile(m_outside + QStringLiteral("/target.txt"), "kept");
    ASSERT_TRUE(makeLink(m_outside + QStringLiteral("/target.txt"), separator + QStringLiteral("/C")));

    NVSecureEraser eraser;
    // Takes the folder that contains the separator, not the separator itself. The entries are a
    // folder with content, a plain file and a link, and the link's target has to survive.
    eraser.cleanupSeparatorAtPath(m_root);
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(QDir(separator).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_EQ(contentsOf(m_outside + QStringLiteral("/target.txt")), QByteArray("kept"));

    // A separator that is a link to elsewhere is not listed at all.
    const QString other = testsupport::testHome() + QStringLiteral("/other");
    makeDir(other, 0755);
    ASSERT_TRUE(makeLink(m_outside, other + QStringLiteral("/.NSETemp")));
    eraser.cleanupSeparatorAtPath(other);
    // Checked at once without waiting, because a request counts as in progress from the moment it
    // is made. Had the link been followed, target.txt would be queued by now.
    EXPECT_FALSE(eraser.removeInProgress());
    EXPECT_TRUE(eraser.queuedPaths().isEmpty());
    EXPECT_EQ(contentsOf(m_outside + QStringLiteral("/target.txt")), QByteArray("kept"));
}

// ---- requests, cancels and their ends ----------------------------------------------------------------------

// ---- the eraser's threads -------------------------------------------------------------------------------

// The threads of the process that run the eraser's unlinks, by thread id, with their nice values.
QMap<QString, int> eraserThreads()
{
    QMap<QString, int> threads;
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = QStringLiteral("/proc/self/task/") + tid;
        // comm ends with a line break, hence the trim. A thread that ended between the listing and
        // this read gives an empty name and is left out.
        if (contentsOf(task + QStringLiteral("/comm")).trimmed() != "NVEraser")
            continue;
        // The nice value is the 19th field; the name in parentheses before it holds no blank here.
        const QList<QByteArray> fields = contentsOf(task + QStringLiteral("/stat")).split(' ');
        // Field 19 is index 18. The fallback -100 lies outside the nice range of -20 to 19, so an
        // unreadable stat line fails the comparison in the tests and cannot pass as a priority.
        threads.insert(tid, fields.size() > 18 ? fields.at(18).toInt() : -100);
    }
    return threads;
}

// Trees of many files in the temporary root, as a hide of many items hands them over; their paths.
QStringList makeTrees(const QString &temp, const QString &prefix, int trees, int files)
{
    QStringList paths;
    for (int t = 0; t < trees; ++t) {
        const QString tree = temp + QStringLiteral("/%1-%2").arg(prefix).arg(t);
        for (int d = 0; d < 4; ++d)
            QDir().mkpath(tree + QStringLiteral("/d%1").arg(d));
        // Spreads the files over the four folders in turn. With 300 files each folder gets 75, d0
        // the numbers 0, 4, 8 and so on.
        for (int f = 0; f < files; ++f)
            writeFile(tree + QStringLiteral("/d%1/f%2").arg(f % 4).arg(f), "x");
        EXPECT_TRUE(exists(tree + QStringLiteral("/d0/f0")));
        paths << tree;
    }
    return paths;
}

TEST_F(SecureEraserTest, removalsShareOneSetOfBackgroundThreadsThatOutlivesThem)
{
    m_settings.enabled = false; // the unlinks are what runs on the threads
    NVSecureEraser eraser;
    const QString temp = m_root + QStringLiteral("/Temp");
    const QStringList first = makeTrees(temp, QStringLiteral("a"), 6, 300);
    for (const QString &tree : first)
        eraser.securelyRemoveFileAtPath(tree, {});
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60)));
    // Read after the eraser went idle, so what is found here are threads that stay without work,
    // not ones that live for a single removal.
    const QMap<QString, int> afterFirst = eraserThreads();
    ASSERT_FALSE(afterFirst.isEmpty()) << "the unlinks ran on no thread that stays";
    // Six removals ran, some at the same time. If each had its own set of threads, the number
    // would grow with them.
    EXPECT_LE(afterFirst.size(), 32);
    // A raised nice value puts the unlinking behind the rest of the program. On Linux it is kept
    // for each thread, which is why it is read from the thread's own stat file.
    for (int nice : afterFirst)
        EXPECT_EQ(nice, 10);

    const QStringList second = makeTrees(temp, QStringLiteral("b"), 6, 300);
    for (const QString &tree : second)
        eraser.securelyRemoveFileAtPath(tree, {});
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60)));
    const QMap<QString, int> afterSecond = eraserThreads();
    // The threads of the first removals served the later ones: none ended, none beyond the set's size came.
    for (const QString &tid : afterFirst.keys())
        EXPECT_TRUE(afterSecond.contains(tid)) << "thread " << tid.toStdString() << " ended";
    EXPECT_LE(afterSecond.size(), 32);
    for (const QString &tree : first + second)
        EXPECT_FALSE(exists(tree)) << tree.toStdString();
    EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The eraser's queue runs on the process's shared worker threads; a removal in the background must not leave one of
// them at its lowered priority for the unrelated work it runs next.
TEST_F(SecureEraserTest, aBackgroundRemovalLeavesTheSharedWorkerThreadsAtTheirPriority)
{
    // The priority of the main thread, which the worker threads are expected to share. Comparing
    // with it and not with 0 lets the test run in a process that was itself started with another
    // nice value.
    const int own = ::getpriority(PRIO_PROCESS, 0);
    const QString temp = m_root + QStringLiteral("/Temp");
    NVSecureEraser eraser;
    for (const QString &tree : makeTrees(temp, QStringLiteral("a"), 4, 20))
        eraser.securelyRemoveFileAtPath(tree, {});
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // Jobs that all run at once take every idle worker thread, the ones that ran the removals among them.
    constexpr int kJobs = 48;
    std::mutex mutex;
    std::condition_variable arrived;
    int running = 0;
    QList<int> nices;
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_TRUE(platform::WorkerPool::run([&] {
            // With a thread id, Linux answers for that thread alone and not for the process.
            const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            std::unique_lock lock(mutex);
            nices << nice;
            ++running;
            arrived.notify_all();
            // Holds the thread until all 48 jobs have started, so no thread can take two of them
            // and each job reports a different one. The time limit turns a pool that cannot run
            // that many at once into a failed test and not a hang.
            arrived.wait_for(lock, std::chrono::seconds(30), [&] { return running == kJobs; });
        }));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] { return running == kJobs; }));
    }
    // The jobs use the mutex, the condition and the list by reference. They must have left before
    // these go out of scope, and before nices is read without the lock.
    ASSERT_TRUE(platform::WorkerPool::waitUntilIdle(QDeadlineTimer(std::chrono::seconds(30))));
    EXPECT_EQ(nices, QList<int>(kJobs, own));
}

TEST_F(SecureEraserTest, joiningTheThreadsAtShutdownEndsThemAndALaterRemovalStillRuns)
{
    m_settings.enabled = false;
    NVSecureEraser eraser;
    const QString temp = m_root + QStringLiteral("/Temp");
    const QStringList trees = makeTrees(temp, QStringLiteral("a"), 4, 300);
    for (const QString &tree : trees)
        eraser.securelyRemoveFileAtPath(tree, {});
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60)));
    // Makes sure there is something to join. If no threads had been left, the empty list after the
    // join would prove nothing.
    ASSERT_FALSE(eraserThreads().isEmpty());

    // Called with the eraser idle. The threads must have ended when it returns, since the list is
    // read directly after it.
    NVFileRemoveOperation::joinUnlinkThreads();
    EXPECT_TRUE(eraserThreads().isEmpty());
    for (const QString &tree : trees)
        EXPECT_FALSE(exists(tree)) << tree.toStdString();

    const QStringList later = makeTrees(temp, QStringLiteral("b"), 2, 300);
    // Joining must not be final: a removal that comes later has to start new threads and not wait
    // for the ones that ended. They are joined again below, which shows that the call can be
    // repeated.
    for (const QString &tree : later)
        EXPECT_TRUE(erase(eraser, tree).isEmpty());
    for (const QString &tree : later)
        EXPECT_FALSE(exists(tree)) << tree.toStdString();
    NVFileRemoveOperation::joinUnlinkThreads(); // as at the end of the process
    EXPECT_TRUE(eraserThreads().isEmpty());
}

TEST_F(SecureEraserTest, aRemovalCancelledBeforeItRanCompletesAndLeavesNoQueuedPath)
{
    const QString folder = itemFolder();
    writeFile(folder + QStringLiteral("/file.txt"), "plain");
    NVSecureEraser eraser;
    eraser.removingQueue()->setMaxConcurrentOperationCount(0); // holds the request in the queue
    auto failures = std::make_shared<std::atomic<int>>(0);
    eraser.securelyRemoveFileAtPath(folder, [failures](const platform::Error &) { ++*failures; });
    EXPECT_TRUE(eraser.removeInProgress());
    // The path is listed as it was requested, although the item will be moved before it is
    // removed.
    EXPECT_EQ(eraser.queuedPaths(), QStringList { folder });

    // Cancelled while the limit is still 0, so the removal cannot have begun. The limit is raised
    // afterwards to let the queue deal with the cancelled request, which then has to end without
    // running.
    eraser.cancel();
    eraser.removingQueue()->setMaxConcurrentOperationCount(NVSecureEraser::MaxConcurrentRemovals);
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }));

    EXPECT_TRUE(eraser.queuedPaths().isEmpty());
    // A cancel is the caller's own decision and is not reported to the error block.
    EXPECT_EQ(*failures, 0);
    EXPECT_TRUE(exists(folder + QStringLiteral("/file.txt"))); // it never ran
    // The path can be requested again, and this time it goes.
    EXPECT_TRUE(erase(eraser, folder).isEmpty());
    EXPECT_FALSE(exists(folder));
}

TEST_F(SecureEraserTest, aSecondRequestForAQueuedPathIsDroppedAndOnlyTheFirstHearsTheFailure)
{
    const QString missing = m_root + QStringLiteral("/Temp/never-made");
    NVSecureEraser eraser;
    eraser.removingQueue()->setMaxConcurrentOperationCount(0);
    auto first = std::make_shared<QList<platform::Error>>();
    auto second = std::make_shared<std::atomic<int>>(0);
    auto mutex = std::make_shared<std::mutex>();
    eraser.securelyRemoveFileAtPath(
        missing,
        [first, mutex](const platform::Error &error) {
            std::lock_guard lock(*mutex);
            first->append(error);
        },
        false);
    // The trailing slash names the same item, so the comparison of queued paths has to work on a
    // normalized form. The second request is dropped together with its block, which is not called
    // even when the first one fails.
    eraser.securelyRemoveFileAtPath(
        missing + QStringLiteral("/"), [second](const platform::Error &) { ++*second; }, false);
    // Counted while the queue is held, so the first request cannot have finished and made room for
    // the second.
    EXPECT_EQ(eraser.removingQueue()->operationCount(), 1);

    eraser.removingQueue()->setMaxConcurrentOperationCount(NVSecureEraser::MaxConcurrentRemovals);
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }));
    std::lock_guard lock(*mutex);
    ASSERT_EQ(first->size(), 1);
    EXPECT_EQ(first->first().code, platform::codeForErrno(ENOENT, true));
    EXPECT_EQ(*second, 0);
    EXPECT_TRUE(eraser.queuedPaths().isEmpty());
}

TEST_F(SecureEraserTest, cancellingARunningRemovalStopsItSilentlyAndTheSeparatorCleanupFinishesIt)
{
    m_settings.mode = 2; // three passes, each synced to the disk: slow enough to be caught running
    // 400 files of 16 KiB in 20 folders.
    const QString folder = itemFolder();
    for (int d = 0; d < 20; ++d) {
        const QString sub = folder + QStringLiteral("/d%1").arg(d);
        makeDir(sub, 0700);
        for (int f = 0; f < 20; ++f)
            writeFile(sub + QStringLiteral("/f%1").arg(f), somePlaintext(16384));
    }
    NVSecureEraser eraser;
    auto failures = std::make_shared<std::atomic<int>>(0);
    eraser.securelyRemoveFileAtPath(folder, [failures](const platform::Error &) { ++*failures; });
    // The operation has a removal state once its removal has begun. Waiting for that makes the
    // cancel hit a running removal and not one still in the queue. The cast is needed because the
    // queue hands out its operations by their base type.
    ASSERT_TRUE(testsupport::waitFor([&] {
        const auto operations = eraser.removingQueue()->operations();
        return !operations.empty()
            && std::static_pointer_cast<NVFileRemoveOperation>(operations.front())->removeFileState() != nullptr;
    }));
    eraser.cancel();
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*failures, 0);
    EXPECT_TRUE(eraser.queuedPaths().isEmpty());
    // The folder is gone from Temp even though its removal was cut short, because it was moved
    // into the separator first. What is left of it lies there.
    EXPECT_FALSE(exists(folder));

    // As at a later start of the program: whatever an interrupted removal left in the separator is
    // queued again and goes. If the cancelled removal left nothing, there is simply nothing to do.
    eraser.cleanupSeparatorAtPath(m_root);
    ASSERT_TRUE(testsupport::waitFor([&] { return !eraser.removeInProgress(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(QDir(m_root + QStringLiteral("/.NSETemp"))
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST(SecureEraserFlags, eraseSettingsChooseTheRemovalFlags)
{
    struct Case
    {
        bool enabled;
        quint64 mode;
        quint64 flags;
    };
    // The numbers are written out and not built from the named constants, so a changed constant is
    // noticed. The lowest bit is common to all five, and erasing adds one more: 0x41 is 0x01 with
    // 0x40 for modes 0 and 7, while modes 1 and 2 add 0x10 and 0x20.
    const Case cases[] = {
        { false, 2, 0x01 },
        { true, 0, 0x41 },
        { true, 1, 0x11 },
        { true, 2, 0x21 },
        { true, 7, 0x41 },
    };
    for (const Case &c : cases) {
        FakeSettings settings;
        settings.enabled = c.enabled;
        settings.mode = c.mode;
        EXPECT_EQ(NVFileRemoveOperation::removalFlags(&settings), c.flags) << c.enabled << " " << c.mode;
    }
    // Without settings the answer equals that of enabled with mode 0, so a removal that runs
    // before any are registered overwrites with zeros and does not fall back to a plain delete.
    EXPECT_EQ(NVFileRemoveOperation::removalFlags(nullptr), 0x41u) << "the registered defaults";
}

} // namespace
