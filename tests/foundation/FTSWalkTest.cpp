#include "FileSystemFixtures.h"
#include "foundation/NVFileManager.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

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
