// The tests' own mount namespace: what a test sees of volumes does not depend on what else the machine has
// mounted (a USB stick holding a vault, a file system another test left mounted).
#include "PrivateMounts.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(OtherMountsHidden, OnlyTheMountsHoldingWhatTheRunNeedsStay)
{
    if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    testsupport::MountPoints mounts;
    // Two stray volumes, one with a space in its name, and one that holds a folder the run needs.
    const QString media = testsupport::testHome() + QStringLiteral("/media/stick");
    const QString elsewhere = testsupport::testHome() + QStringLiteral("/stray elsewhere");
    const QString needed = testsupport::testHome() + QStringLiteral("/needed");
    for (const QString &path : { media, elsewhere, needed })
        ASSERT_EQ(mounts.mountTmpfs(path, "stray", "size=1m"), std::string()) << path.toStdString();
    ASSERT_TRUE(QDir().mkpath(needed + QStringLiteral("/build")));

    const int status = testsupport::runInChild([&] {
        if (!privatemounts::hideOtherMounts({ needed + QStringLiteral("/build"), QDir::tempPath() }).empty())
            return 2;
        const QStringList points = privatemounts::mountPoints();
        if (points.contains(media) || points.contains(elsewhere))
            return 3;
        if (!points.contains(needed) || !points.contains(QStringLiteral("/proc")) || !points.contains("/"))
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: not hidden at all, 3: a stray volume stayed in sight, 4: a needed mount went";
    // The machine's own table, which the child left alone.
    EXPECT_TRUE(privatemounts::mountPoints().contains(media));
}
