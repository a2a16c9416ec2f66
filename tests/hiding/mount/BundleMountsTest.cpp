// Mount points planted in a vault's data folder (in a private mount namespace): a tmpfs and a bind mount of a
// folder outside the bundle. The health check adopts nothing from them, and a hide never writes onto a data
// folder that is another device. Needs root; each case skips itself with the reason when something is missing.
#include "HidingTestSupport.h"
#include "vault/NVVaultDoctor.h"
#include "vault/eraser/NVVaultCopyRemover.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mount.h>

namespace {

using namespace hidingtest;

class BundleMounts : public HidingFixture
{
protected:
    void SetUp() override
    {
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        HidingFixture::SetUp();
    }

    void TearDown() override
    {
        m_mounts.unmountAll();
        HidingFixture::TearDown();
    }

    // Mounts a small tmpfs at `path` (made first), or binds `source` there; false with the reason logged.
    bool mountAt(const QString &path, const QString &source = QString())
    {
        const std::string why = source.isEmpty() ? m_mounts.mountTmpfs(path, "planted", "size=1m,mode=0700")
                                                 : m_mounts.bind(source, path);
        if (!why.empty())
            ADD_FAILURE() << why;
        return why.empty();
    }

    testsupport::MountPoints m_mounts;
};

} // namespace

TEST_F(BundleMounts, NothingOnAMountPointInTheDataFolderIsAdopted)
{
    const QString data = m_vault->vaultDataURL().toLocalFile();
    const QString outside = m_area + QStringLiteral("/outside");
    datapath::writeBytes(native(outside + QStringLiteral("/xy")), "system file", 0600);
    const struct
    {
        const char *name;
        QString mountPoint;
        QString source; // empty: a tmpfs
    } cases[] = {
        { "another device", data + QStringLiteral("/T"), QString() },
        { "a bind mount of the same device", data + QStringLiteral("/B"), outside },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mountAt(c.mountPoint, c.source));
        if (c.source.isEmpty())
            datapath::writeBytes(native(c.mountPoint + QStringLiteral("/xy")), "another device", 0600);
    }
    const QStringList outsideBefore = describe(outside);

    (void)m_vault->healthCheck();
    EXPECT_EQ(m_vault->doctor()->lostVaultFiles(), QStringList());
    EXPECT_EQ(describe(outside), outsideBefore);
}

// The mount is made on the test's thread, which alone is in the new namespace (the engine's worker threads may
// predate it): what is asked here runs on that thread.
TEST_F(BundleMounts, ADataFolderOnAnotherDeviceIsNeitherWalkedNorJoined)
{
    const QString data = m_vault->vaultDataURL().toLocalFile();
    const QString path = m_area + QStringLiteral("/kept.bin");
    datapath::writeBytes(native(path), datapath::randomBytes(4000, 3), 0640);
    auto item = addItem(path);
    ASSERT_EQ(runRequest({ item }, true), QList { NVHideOperationResultStateDone });
    ASSERT_FALSE(m_vault->hiddenResourceURLForItem(item).isEmpty());

    ASSERT_TRUE(mountAt(data));
    datapath::writeBytes(native(data + QStringLiteral("/P/xy")), "another device", 0600);
    EXPECT_FALSE(NVVault::isContainedDataFolder(native(data)));
    EXPECT_TRUE(m_vault->hiddenResourceURLForItem(item).isEmpty());
    (void)m_vault->healthCheck();
    EXPECT_EQ(m_vault->doctor()->lostVaultFiles(), QStringList());
    EXPECT_EQ(m_vault->doctor()->lostItems(), QList<std::shared_ptr<NVItem>>());

    ASSERT_TRUE(m_mounts.unmount(data, MNT_DETACH)) << std::strerror(errno);
    EXPECT_FALSE(m_vault->hiddenResourceURLForItem(item).isEmpty());
    ASSERT_TRUE(waitForEraser());
}

// A removal of what an unhide put aside (or an earlier run left in a bundle's removal folder) takes only the tree's
// own entries: a mount point in it, of another device or bound from outside the bundle, is passed over.
TEST_F(BundleMounts, ARemovalOfAVaultCopyPassesOverMountPointsInIt)
{
    const QString copy = m_vault->vaultPath() + QStringLiteral("/.removing/copy");
    const QString outside = m_area + QStringLiteral("/outside");
    datapath::writeBytes(native(outside + QStringLiteral("/xy")), "system file", 0600);
    datapath::writeBytes(native(copy + QStringLiteral("/P/object")), "ciphertext", 0600);
    ASSERT_TRUE(mountAt(copy + QStringLiteral("/P/T")));
    datapath::writeBytes(native(copy + QStringLiteral("/P/T/xy")), "another device", 0600);
    ASSERT_TRUE(mountAt(copy + QStringLiteral("/B"), outside));
    const QStringList outsideBefore = describe(outside);

    // Read on this thread, the only one that sees the mounts.
    EXPECT_NE(NVVaultCopyRemover::removeTreeNow(native(copy)), 0) << "the mount points stay";
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/P/object")));
    EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("/P/T/xy")));
    EXPECT_EQ(describe(outside), outsideBefore);
}
