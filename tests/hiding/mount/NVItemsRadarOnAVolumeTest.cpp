// The items radar over a volume of its own (a tmpfs in a private mount namespace), where the watcher holds no
// descriptor and learns where a file went only through the folders it watches: a file moved into the trash at
// the volume's top is still recognised, and the item dropped after one alert.
#include "../vault/VaultTestSupport.h"
#include "FakeShellServices.h"
#include "hiding/NVItemsRadar.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/system/Trash.h"
#include "vault/items/NVItem.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

class NVItemsRadarOnAVolume : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        if (const std::string why = testsupport::privateMountsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        m_volume = testsupport::testHome() + QStringLiteral("/volume");
        if (const std::string why = m_mounts.mountTmpfs(m_volume, "stick", "size=1m,mode=0755"); !why.empty())
            GTEST_SKIP() << why;
        VaultFixture::SetUp();
        m_vault = createLoadedVault();
        ASSERT_TRUE(m_vault);
        m_radar = std::make_shared<NVItemsRadar>();
        m_radar->setDelegate(m_delegate);
    }

    void TearDown() override
    {
        if (m_radar) {
            EXPECT_TRUE(m_radar->attributesQueue()->waitUntilAllOperationsAreFinished(QDeadlineTimer(30000)));
            m_radar.reset();
        }
        if (m_vault) {
            m_vault->unload();
            VaultFixture::TearDown();
        }
        m_mounts.unmountAll();
    }

    QString m_volume;
    testsupport::MountPoints m_mounts;
    std::shared_ptr<NVVault> m_vault;
    std::shared_ptr<NVItemsRadarDelegate> m_delegate = std::make_shared<NVItemsRadarDelegate>();
    std::shared_ptr<NVItemsRadar> m_radar;
    FakeShellServices m_shell;
};

TEST_F(NVItemsRadarOnAVolume, AFileMovedIntoTheVolumesTrashDropsTheItem)
{
    const QString path = m_volume + QStringLiteral("/photos/holiday.jpg");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto item = addStoredItem(*m_vault, path);
    ASSERT_TRUE(item);
    m_radar->addItem(item);
    ASSERT_TRUE(m_radar->itemsIsMonitored(item));

    const auto trashed = platform::Trash::moveToTrash(path);
    ASSERT_TRUE(trashed.has_value());
    ASSERT_TRUE(trashed->startsWith(m_volume + QStringLiteral("/.Trash"))) << trashed->toStdString();

    EXPECT_TRUE(testsupport::waitFor([&] { return !m_vault->items().contains(item); }));
    EXPECT_EQ(m_shell.calls(), QStringList(QStringLiteral("deleted: holiday.jpg")));
    EXPECT_EQ(m_radar->queue()->numberOfWatchedPaths(), 0u);
}

} // namespace
