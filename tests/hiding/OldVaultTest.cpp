// A vault written before file records held their object's digest (tests/hiding/data/old-vault.tar.gz, password
// "correct horse": a folder with a nested folder, an empty file and a link, a file and an empty file, each
// hidden through the hide manager) still opens, and every item unhides byte for byte.
#include "HidingTestSupport.h"

#include <QProcess>

#include <sys/stat.h>

namespace {

using namespace hidingtest;

class OldVault : public HidingFixture
{
protected:
    void SetUp() override
    {
        HidingFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The fixture's own vault makes way for the stored one, which has the same name.
        const QString bundle = m_vault->vaultPath();
        m_vault->unload();
        datapath::removeTree(native(bundle));
        QProcess tar;
        tar.setWorkingDirectory(QFileInfo(bundle).absolutePath());
        tar.start(QStringLiteral("tar"), { QStringLiteral("-xzf"), QStringLiteral(NIVELLO_OLD_VAULT) });
        ASSERT_TRUE(tar.waitForFinished(30000));
        ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
        m_vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
        ASSERT_TRUE(m_vault);
        ASSERT_TRUE(m_vault->openWithPassword(vaulttest::kPassword, nullptr));
        installTemporaryLocations(*m_vault);
    }
};

} // namespace

TEST_F(OldVault, OpensAndUnhidesEveryItemByteForByte)
{
    struct Expected
    {
        const char *path; // below the folder the items are unhidden into
        QByteArray contents;
        int mode;
    };
    const Expected files[] = {
        { "Project/notes.txt", "first line\nsecond line\n", 0644 },
        { "Project/data/blob.bin", datapath::randomBytes(6000, 1), 0600 },
        { "Project/data/empty", QByteArray(), 0644 },
        { "Project/data/deep/x.bin", datapath::randomBytes(5000, 2), 0640 },
        { "single.bin", datapath::randomBytes(3000, 3), 0644 },
        { "zero.txt", QByteArray(), 0644 },
    };

    const auto items = m_vault->items();
    ASSERT_EQ(items.size(), 3);
    for (const auto &item : items) {
        EXPECT_TRUE(item->isHidden());
        item->setOriginPath(m_area + QLatin1Char('/') + QFileInfo(item->originPath()).fileName());
    }
    for (const auto &item : items) {
        auto operation = NVHideOperation::initWithItem(item, m_vault, NVHideOperation::Unhide);
        operation->setErrorsHandler(std::make_shared<NVErrorsHandler>());
        item->setHideOperation(operation->state());
        EXPECT_EQ(runOperation(operation), NVHideOperationResultStateDone) << item->originPath().toStdString();
    }
    ASSERT_TRUE(waitForEraser());

    for (const Expected &file : files) {
        SCOPED_TRACE(file.path);
        const QString path = m_area + QLatin1Char('/') + QLatin1String(file.path);
        EXPECT_EQ(datapath::readBytes(native(path)), file.contents);
        EXPECT_EQ(vaulttest::modeOf(path), file.mode);
    }
    EXPECT_EQ(
        QFile::symLinkTarget(m_area + QStringLiteral("/Project/link")), m_area + QStringLiteral("/Project/notes.txt"));
    QStringList everything;
    QDirIterator it(
        m_area, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        everything << it.next().mid(m_area.size() + 1);
    everything.sort();
    EXPECT_EQ(everything,
        QStringList(
            { "Project", "Project/data", "Project/data/blob.bin", "Project/data/deep", "Project/data/deep/x.bin",
                "Project/data/empty", "Project/link", "Project/notes.txt", "single.bin", "zero.txt" }));
    EXPECT_EQ(vaultContents(), QStringList());
}
