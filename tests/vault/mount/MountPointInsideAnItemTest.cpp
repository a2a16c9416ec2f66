// A mount point inside an item: the walk does not enter it, so hiding it would store an empty folder and then
// erase the mounted files' only visible way in. The hide fails instead.
#include "DataPathTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

using namespace datapath;

namespace {

class MountPointInsideAnItem : public DataPathFixture
{
protected:
    void SetUp() override
    {
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        DataPathFixture::SetUp();
    }
    void TearDown() override
    {
        if (!m_mounted.isEmpty())
            ::umount2(m_mounted.constData(), MNT_DETACH);
        DataPathFixture::TearDown();
    }
    QByteArray m_mounted;
};

TEST_F(MountPointInsideAnItem, FailsTheHide)
{
    const QString holding = holdingFolder();
    const QByteArray item = native(holding) + "/Photos";
    makeFolder(item);
    writeBytes(item + "/kept.jpg", "jpeg");
    makeFolder(item + "/card");
    ASSERT_EQ(::mount("card", (item + "/card").constData(), "tmpfs", 0, "size=1m,mode=0755"), 0)
        << std::strerror(errno);
    m_mounted = item + "/card";
    writeBytes(item + "/card/on the card.jpg", "only here");

    Reports reports;
    hide(fromNative(item), reports);
    EXPECT_EQ(reports.failures, 1);
    EXPECT_EQ(reports.failedPath, QFileInfo(holding).fileName() + "/hPtoso/acdr");
    ASSERT_TRUE(reports.failure.has_value());
    EXPECT_EQ(readBytes(item + "/card/on the card.jpg"), "only here");
}

} // namespace
