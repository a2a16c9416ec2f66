#include "FileSystemFixtures.h"
#include "foundation/NVFileManager.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>

using namespace fsfixtures;
using NVFileManager::FTSEntryKind;

namespace {

struct PhysicalEntry
{
    QString path; // relative to the fixture folder
    bool isRoot;
    FTSEntryKind kind;
    qint64 size;
};

QList<PhysicalEntry> physicalWalk(const QString &base, const QString &root, int stopAfter = -1)
{
    QList<PhysicalEntry> entries;
    NVFileManager::FTSEnumerateAtURL(
        root, [&](const QString &path, bool isRoot, FTSEntryKind kind, qint64 size, bool *stop) {
            entries.append({ path.mid(base.size() + 1), isRoot, kind, size });
            if (entries.size() == stopAfter)
                *stop = true;
        });
    return entries;
}

// "subpath@depth" (with a trailing "/" for folders), in walk order.
QStringList boundedWalk(const QString &root, int maxDepth, const QSet<QString> &skip = {}, const QString &stopAt = {})
{
    QStringList entries;
    NVFileManager::FTSEnumerateSubpathsAtURL(
        root, maxDepth, [&](const QString &subpath, int depth, bool isFolder, bool *skipFlag, bool *stop) {
            entries << subpath + (isFolder ? "/" : "") + "@" + QString::number(depth);
            *skipFlag = skip.contains(subpath);
            *stop = subpath == stopAt;
        });
    return entries;
}

std::string sorted(QStringList list)
{
    list.sort();
    return joined(list);
}

class FTSWalk : public ::testing::Test
{
protected:
    // root/ a.txt (5 bytes), dir/ inner.txt, dir/sub/, link -> dir, dangling -> missing
    void SetUp() override
    {
        base = testsupport::testHome() + "/walk";
        root = base + "/root";
        makeDir(root + "/dir/sub");
        writeFile(root + "/a.txt", "hello");
        writeFile(root + "/dir/inner.txt", "0123456789");
        ASSERT_TRUE(makeLink("dir", root + "/link"));
        ASSERT_TRUE(makeLink("missing", root + "/dangling"));
    }

    QString base;
    QString root;
};

} // namespace

TEST_F(FTSWalk, PhysicalWalkOfASingleFileReportsOnlyTheFile)
{
    const auto entries = physicalWalk(base, root + "/a.txt");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].path, "root/a.txt");
    EXPECT_TRUE(entries[0].isRoot);
    EXPECT_EQ(entries[0].kind, FTSEntryKind::Other);
    EXPECT_EQ(entries[0].size, 5);
}

TEST_F(FTSWalk, PhysicalWalkReportsEveryEntryOnceInPreOrderWithoutFollowingLinks)
{
    const auto entries = physicalWalk(base, root);
    QStringList seen;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PhysicalEntry &entry = entries[i];
        const QString text = entry.path + " kind=" + QString::number(int(entry.kind))
            + (entry.kind == FTSEntryKind::Other ? " size=" + QString::number(entry.size) : QString());
        EXPECT_EQ(entry.isRoot, i == 0) << text.toStdString();
        // Pre-order: a parent folder always comes before its children.
        const QString parent = entry.path.section('/', 0, -2);
        if (!parent.isEmpty()) {
            EXPECT_EQ(seen.filter(QRegularExpression("^" + QRegularExpression::escape(parent) + " ")).size(), 1)
                << text.toStdString();
        }
        seen << text;
    }
    EXPECT_EQ(entries.first().path, "root");
    EXPECT_EQ(sorted(seen),
        sorted({ "root kind=1", "root/a.txt kind=0 size=5", "root/dir kind=1", "root/dir/inner.txt kind=0 size=10",
            "root/dir/sub kind=1", "root/link kind=2", "root/dangling kind=2" }));
}

TEST_F(FTSWalk, StopInTheHandlerEndsThePhysicalWalk)
{
    EXPECT_EQ(physicalWalk(base, root, 1).size(), 1);
    EXPECT_EQ(physicalWalk(base, root, 3).size(), 3);
}

TEST_F(FTSWalk, WalksOfAnEmptyOrMissingPath)
{
    int calls = 0;
    NVFileManager::FTSEnumerateAtURL(QString(), [&](const QString &, bool, FTSEntryKind, qint64, bool *) { ++calls; });
    NVFileManager::FTSEnumerateSubpathsAtURL(
        QString(), 5, [&](const QString &, int, bool, bool *, bool *) { ++calls; });
    EXPECT_EQ(calls, 0);

    // A missing root is still reported, as an entry that cannot be examined.
    const auto entries = physicalWalk(base, base + "/nothing");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].isRoot);
    EXPECT_EQ(entries[0].kind, FTSEntryKind::Other);
    EXPECT_TRUE(boundedWalk(base + "/nothing", 2).isEmpty());
}

TEST_F(FTSWalk, FileURLsWalkLikePaths)
{
    const auto entries = physicalWalk(base, root + "/a.txt");
    QList<QString> viaURL;
    NVFileManager::FTSEnumerateAtURL(QUrl::fromLocalFile(root + "/a.txt"),
        [&](const QString &path, bool, FTSEntryKind, qint64, bool *) { viaURL << path; });
    EXPECT_EQ(viaURL, QList<QString> { root + "/a.txt" });
    EXPECT_EQ(sorted(boundedWalk(root, 1)), sorted({ "a.txt@1", "dir/@1", "link/@1", "dangling@1" }));
}

namespace {

struct BoundedCase
{
    const char *name;
    const char *rootSuffix; // appended to the fixture root as given to the walk
    int maxDepth;
    QSet<QString> skip;
    QString stopAt;
    QStringList expected; // in any order unless stopAt is set
};

void PrintTo(const BoundedCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoundedWalk : public ::testing::TestWithParam<BoundedCase>
{
};

} // namespace

// A/ b/c/d/, e.txt, f -> b (a link to a folder), plus a folder outside reached through g -> ../outside
TEST_P(BoundedWalk, ReportsRelativePathsWithTheirDepths)
{
    const BoundedCase &c = GetParam();
    const QString base = testsupport::testHome() + "/bounded";
    makeDir(base + "/A/b/c/d");
    makeDir(base + "/outside/deep");
    writeFile(base + "/A/e.txt");
    writeFile(base + "/outside/x.txt");
    ASSERT_TRUE(makeLink("b", base + "/A/f"));
    ASSERT_TRUE(makeLink("../outside", base + "/A/g"));

    const QStringList reported = boundedWalk(base + "/A" + c.rootSuffix, c.maxDepth, c.skip, c.stopAt);
    if (c.stopAt.isEmpty())
        EXPECT_EQ(sorted(reported), sorted(c.expected));
    else
        EXPECT_TRUE(reported.endsWith(c.expected.first()) && reported.count(c.expected.first()) == 1)
            << joined(reported);
}

INSTANTIATE_TEST_SUITE_P(FTSWalk, BoundedWalk,
    ::testing::Values(BoundedCase { "DepthZeroReportsNothing", "", 0, {}, {}, {} },
        BoundedCase { "DepthTwoStopsAtGrandchildren", "", 2, {}, {},
            { "b/@1", "b/c/@2", "e.txt@1", "f/@1", "f/c/@2", "g/@1", "g/deep/@2", "g/x.txt@2" } },
        BoundedCase { "SkipLeavesAFolderUnread", "", 2, { "b", "f", "g" }, {}, { "b/@1", "e.txt@1", "f/@1", "g/@1" } },
        BoundedCase { "TrailingSlashOnTheRoot", "/", 1, {}, {}, { "b/@1", "e.txt@1", "f/@1", "g/@1" } },
        BoundedCase { "StopEndsTheWalk", "", 5, {}, "b/c", { "b/c/@2" } }),
    [](const ::testing::TestParamInfo<BoundedCase> &info) { return std::string(info.param.name); });

// An unreadable folder is reported once, not as an enterable folder, and its siblings keep their depths.
TEST(FTSWalkPermissions, UnreadableFolderIsReportedOnceAndLeavesSiblingDepthsIntact)
{
    const QString home = testsupport::testHome();
    ::chmod(QFile::encodeName(home).constData(), 0711);
    const QString root = home + "/perm";
    makeDir(root + "/a/x");
    makeDir(root + "/locked/inner");
    makeDir(root + "/z");
    writeFile(root + "/locked/inner/f");
    writeFile(root + "/z/f");
    ::chmod(QFile::encodeName(root + "/locked").constData(), 0);

    bool dropped = false;
    const QByteArray out = runAsOrdinaryUser(
        [&] {
            QStringList lines;
            NVFileManager::FTSEnumerateAtURL(root, [&](const QString &path, bool, FTSEntryKind kind, qint64, bool *) {
                lines << "P " + path.mid(root.size()) + " " + QString::number(int(kind));
            });
            for (const QString &entry : boundedWalk(root, 3))
                lines << "B " + entry;
            return lines.join('\n').toUtf8();
        },
        &dropped);
    ::chmod(QFile::encodeName(root + "/locked").constData(), 0755);
    if (!dropped)
        GTEST_SKIP() << "cannot run as an ordinary user here";

    const QStringList lines = QString::fromUtf8(out).split('\n');
    EXPECT_EQ(sorted(lines),
        sorted({ "P  1", "P /a 1", "P /a/x 1", "P /locked 0", "P /z 1", "P /z/f 0", "B a/@1", "B a/x/@2", "B locked@1",
            "B z/@1", "B z/f@2" }));
}

namespace {

using NVFileManager::FTSNativeEntry;

// "path kind[ errno][ unexamined]" for an entry of the physical walk, the path relative to `base`; kinds: F
// folder, L link, O other.
QString describedEntry(const QString &base, const FTSNativeEntry &entry)
{
    const QString path = QString::fromUtf8(entry.path).mid(base.size() + 1);
    const char kind = entry.kind == FTSEntryKind::Folder ? 'F' : entry.kind == FTSEntryKind::SymbolicLink ? 'L' : 'O';
    QString text = path + ' ' + QLatin1Char(kind);
    if (entry.error)
        text += ' ' + QString::fromLatin1(::strerrorname_np(entry.error));
    if (!entry.status)
        text += QStringLiteral(" unexamined");
    return text;
}

// Restores the folder-open observer when a test ends.
struct FolderOpenObserver
{
    explicit FolderOpenObserver(std::function<void(QByteArrayView)> observer)
    {
        NVFileManager::setFolderOpenObserverForTesting(std::move(observer));
    }
    ~FolderOpenObserver() { NVFileManager::setFolderOpenObserverForTesting(nullptr); }
    FolderOpenObserver(const FolderOpenObserver &) = delete;
    FolderOpenObserver &operator=(const FolderOpenObserver &) = delete;
};

// What happens to root/dir while the walk runs.
enum class Interference {
    None,
    SkipDir, // the handler leaves root/dir unread
    LinkAfterListing, // replaced by a link to a folder outside the root once root is read and reported
    LinkBeforeOpen, // replaced by that link between its examination and its opening
    FolderBeforeOpen, // replaced by another folder between its examination and its opening
};

struct NativeCase
{
    const char *name;
    const char *root; // relative to the fixture's base folder
    Interference interference;
    QStringList expected; // in any order
};

void PrintTo(const NativeCase &c, std::ostream *os)
{
    *os << c.name;
}

class NativeWalk : public ::testing::TestWithParam<NativeCase>
{
};

} // namespace

// base/ root/ (a.txt, dir/ inner.txt, dir/sub/, link -> dir, dangling -> missing), outside/ secret.txt,
// spare/ other.txt
TEST_P(NativeWalk, ReportsWhatIsThereAndNeverGoesElsewhere)
{
    const NativeCase &c = GetParam();
    const QString base = testsupport::testHome() + "/native";
    makeDir(base + "/root/dir/sub");
    makeDir(base + "/outside");
    makeDir(base + "/spare");
    writeFile(base + "/root/a.txt", "hello");
    writeFile(base + "/root/dir/inner.txt");
    writeFile(base + "/outside/secret.txt");
    writeFile(base + "/spare/other.txt");
    ASSERT_TRUE(makeLink("dir", base + "/root/link"));
    ASSERT_TRUE(makeLink("missing", base + "/root/dangling"));

    const QByteArray dir = QFile::encodeName(base + "/root/dir");
    const auto replaceDir = [&](bool withLink) {
        ASSERT_EQ(::rename(dir.constData(), QFile::encodeName(base + "/moved").constData()), 0);
        if (withLink)
            ASSERT_TRUE(makeLink("../outside", base + "/root/dir"));
        else
            ASSERT_EQ(::rename(QFile::encodeName(base + "/spare").constData(), dir.constData()), 0);
    };
    FolderOpenObserver observer([&](QByteArrayView path) {
        if (path == dir
            && (c.interference == Interference::LinkBeforeOpen || c.interference == Interference::FolderBeforeOpen))
            replaceDir(c.interference == Interference::LinkBeforeOpen);
    });

    QStringList reported;
    NVFileManager::FTSEnumerateNativePath(
        QFile::encodeName(base + "/" + c.root), [&](const FTSNativeEntry &entry, bool *skip, bool *) {
            reported << describedEntry(base, entry);
            if (entry.isRoot && c.interference == Interference::LinkAfterListing)
                replaceDir(true);
            *skip = c.interference == Interference::SkipDir && entry.path == dir;
        });
    EXPECT_EQ(sorted(reported), sorted(c.expected));
}

INSTANTIATE_TEST_SUITE_P(FTSWalk, NativeWalk,
    ::testing::Values(NativeCase { "RootIsAFile", "root/a.txt", Interference::None, { "root/a.txt O" } },
        NativeCase { "RootIsALinkToAFolder", "root/link", Interference::None, { "root/link L" } },
        NativeCase { "RootIsMissing", "root/nothing", Interference::None, { "root/nothing O ENOENT unexamined" } },
        NativeCase { "RootWithTrailingSlashes", "root/dir//", Interference::None,
            { "root/dir F", "root/dir/inner.txt O", "root/dir/sub F" } },
        NativeCase { "SkipLeavesAFolderUnread", "root", Interference::SkipDir,
            { "root F", "root/a.txt O", "root/dir F", "root/link L", "root/dangling L" } },
        NativeCase { "FolderReplacedByALinkAfterTheListing", "root", Interference::LinkAfterListing,
            { "root F", "root/a.txt O", "root/dir L", "root/link L", "root/dangling L" } },
        NativeCase { "FolderReplacedByALinkBeforeItIsOpened", "root", Interference::LinkBeforeOpen,
            { "root F", "root/a.txt O", "root/dir O EAGAIN", "root/link L", "root/dangling L" } },
        NativeCase { "FolderReplacedByAnotherFolderBeforeItIsOpened", "root", Interference::FolderBeforeOpen,
            { "root F", "root/a.txt O", "root/dir O EAGAIN", "root/link L", "root/dangling L" } }),
    [](const ::testing::TestParamInfo<NativeCase> &info) { return std::string(info.param.name); });

// A folder that lists but cannot be searched reports its entries unexamined; one that cannot be listed is
// reported once, with its errno.
TEST(FTSWalkPermissions, EntriesThatCannotBeExaminedCarryTheirErrno)
{
    const QString home = testsupport::testHome();
    ::chmod(QFile::encodeName(home).constData(), 0711);
    const QString base = home + "/modes";
    makeDir(base + "/root/listonly");
    makeDir(base + "/root/locked/inner");
    writeFile(base + "/root/listonly/f");
    ::chmod(QFile::encodeName(base + "/root/listonly").constData(), 0444);
    ::chmod(QFile::encodeName(base + "/root/locked").constData(), 0);

    bool dropped = false;
    const QByteArray out = runAsOrdinaryUser(
        [&] {
            QStringList lines;
            NVFileManager::FTSEnumerateNativePath(QFile::encodeName(base + "/root"),
                [&](const FTSNativeEntry &entry, bool *, bool *) { lines << describedEntry(base, entry); });
            return lines.join('\n').toUtf8();
        },
        &dropped);
    ::chmod(QFile::encodeName(base + "/root/listonly").constData(), 0755);
    ::chmod(QFile::encodeName(base + "/root/locked").constData(), 0755);
    if (!dropped)
        GTEST_SKIP() << "cannot run as an ordinary user here";

    EXPECT_EQ(sorted(QString::fromUtf8(out).split('\n')),
        sorted({ "root F", "root/listonly F", "root/listonly/f O EACCES unexamined", "root/locked O EACCES" }));
}

namespace {

int openDescriptors()
{
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return -1;
    int count = -3; // ".", ".." and the listing's own descriptor
    while (::readdir(fds))
        ++count;
    ::closedir(fds);
    return count;
}

// A chain of `depth` folders "d" below `top`; each level holds the files named by `files` with the level's number
// after them, the first made before the level's folder and the others after it, so that whether a folder lists
// by name hash or by age, some files come after its subfolder. Made and removed through descriptors, since its
// paths are longer than any one system call takes.
QByteArray levelFile(const QByteArray &file, int level)
{
    return file + QByteArray::number(level);
}

void makeChain(const QByteArray &top, int depth, const QList<QByteArray> &files)
{
    int fd = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level <= depth; ++level) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (i == 1 && level < depth) {
                ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
            }
            ::close(::openat(fd, levelFile(files[i], level).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
        if (level == depth)
            break;
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(child, 0);
        fd = child;
    }
    ::close(fd);
}

void removeChain(const QByteArray &top, int depth, const QList<QByteArray> &files)
{
    int fd = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && fd >= 0; ++level) {
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = child;
    }
    for (int level = depth; level >= 0 && fd >= 0; --level) {
        for (const QByteArray &file : files)
            ::unlinkat(fd, levelFile(file, level).constData(), 0);
        if (level == 0)
            break;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd >= 0)
            ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0)
        ::close(fd);
}

} // namespace

// Far deeper than the folders the walk keeps open and than the longest path a system call takes: every entry is
// still examined, the walk comes back up through every level, and its open descriptors stay few.
TEST(FTSWalkDepth, ChainPastTheDescriptorLimitAndThePathLengthWalksWhole)
{
    constexpr int kDepth = 5000;
    const QList<QByteArray> files { "a", "m", "z" };
    const QByteArray top = QFile::encodeName(testsupport::testHome() + "/deep");
    ASSERT_EQ(::mkdir(top.constData(), 0755), 0);
    makeChain(top, kDepth, files);

    const int before = openDescriptors();
    int folders = 0;
    int others = 0;
    int deepest = 0;
    int mostOpen = 0;
    QStringList problems;
    NVFileManager::FTSEnumerateNativePath(top, [&](const FTSNativeEntry &entry, bool *, bool *) {
        if (!entry.status || entry.error)
            problems << QString::fromUtf8(entry.path.last(std::min<qsizetype>(40, entry.path.size()))) + " "
                    + QString::number(entry.error);
        (entry.kind == FTSEntryKind::Folder ? folders : others) += 1;
        // A folder's path is the top's and "/d" per level.
        const int depth
            = entry.kind == FTSEntryKind::Folder ? static_cast<int>((entry.path.size() - top.size()) / 2) : 0;
        if (depth > deepest) {
            deepest = depth;
            if (depth % 500 == 0 || depth == kDepth)
                mostOpen = std::max(mostOpen, openDescriptors());
        }
    });
    removeChain(top, kDepth, files);

    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problems, first " << joined(problems.mid(0, 3));
    EXPECT_EQ(folders, kDepth + 1);
    EXPECT_EQ(others, static_cast<int>(files.size()) * (kDepth + 1));
    EXPECT_EQ(deepest, kDepth);
    EXPECT_LE(mostOpen - before, 64);
    EXPECT_EQ(openDescriptors(), before);
}
