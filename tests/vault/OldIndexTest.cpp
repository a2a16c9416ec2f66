// An index written by earlier code keeps reading, and keeps its form when new items are written into it:
// tests/hiding/data/old-vault.tar.gz (password "correct horse") holds three hidden items whose pictures were stored
// in Qt's LZW TIFF, in pages of 4 KiB.
#include "VaultTestSupport.h"

#include <QProcess>

#include <algorithm>

using namespace vaulttest;

namespace {

// The page size an SQLite file was written with (its header's bytes 16 and 17; 1 stands for 65536).
int pageSizeOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return 0;
    const int size = (quint8(header.at(16)) << 8) | quint8(header.at(17));
    return size == 1 ? 65536 : size;
}

class OldIndexTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        const QString folder = workFolder() + QStringLiteral("/old");
        ASSERT_TRUE(QDir().mkpath(folder));
        QProcess tar;
        tar.setWorkingDirectory(folder);
        tar.start(QStringLiteral("tar"), { QStringLiteral("-xzf"), QStringLiteral(NIVELLO_OLD_VAULT) });
        ASSERT_TRUE(tar.waitForFinished(30000));
        ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
        bundle = folder + QStringLiteral("/V.qvault");
    }

    std::shared_ptr<NVVault> open()
    {
        auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
        if (!vault || !vault->openWithPassword(kPassword, nullptr))
            return nullptr;
        return vault;
    }

    QString bundle;
};

} // namespace

TEST_F(OldIndexTest, ItsItemsAndPicturesReadAndNewItemsJoinThem)
{
    auto vault = open();
    ASSERT_TRUE(vault);
    ASSERT_EQ(vault->items().size(), 3);
    QMap<QString, QImage> pictures;
    for (const auto &item : vault->items()) {
        SCOPED_TRACE(item->originPath().toStdString());
        EXPECT_TRUE(item->isHidden());
        EXPECT_FALSE(item->isDamaged());
        EXPECT_FALSE(item->vaultResourceKey().isEmpty());
        // Names with an extension had their pictures stored; the folder shows its type's icon.
        const QImage stored = QImage::fromData(item->storedIconData());
        EXPECT_EQ(stored.isNull(), !QFileInfo(item->originPath()).fileName().contains(QLatin1Char('.')));
        if (!stored.isNull()) {
            EXPECT_EQ(item->icon(), stored);
        }
        EXPECT_FALSE(item->icon().isNull());
        pictures.insert(item->originPath(), stored);
    }
    ASSERT_EQ(std::count_if(pictures.cbegin(), pictures.cend(), [](const QImage &p) { return !p.isNull(); }), 2);

    ASSERT_TRUE(addStoredItem(*vault, QStringLiteral("/home/u/added.txt")));
    vault = reopen(vault);
    ASSERT_TRUE(vault);
    ASSERT_EQ(vault->items().size(), 4);
    for (const auto &item : vault->items()) {
        SCOPED_TRACE(item->originPath().toStdString());
        const QImage stored = QImage::fromData(item->storedIconData());
        if (item->originPath() == QStringLiteral("/home/u/added.txt")) {
            EXPECT_EQ(stored.convertToFormat(QImage::Format_ARGB32), TinyIconProvider::picture());
        } else {
            EXPECT_EQ(stored, pictures.value(item->originPath()));
        }
    }
    // An index is never rewritten into another page size behind its owner's back.
    EXPECT_EQ(pageSizeOf(vault->vaultIndexURL().toLocalFile()), 4096);
}
