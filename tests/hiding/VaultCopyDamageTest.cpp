// A hidden folder whose vault copy was damaged after the hide: the unhide refuses it with an error naming the
// entry, leaves the origin and the vault copy as they were and touches nothing outside the bundle, and the
// check the doctor runs finds the same damage.
#include "HidingTestSupport.h"

#include "vault/NVVaultDoctor.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/crypto/NVResourceDecryptor.h"

#include <sys/stat.h>

namespace {

using namespace hidingtest;

// Hears the failures of an operation; any call but a decryption failure is unexpected here.
class RecordingErrors : public NVHideOperationErrorsHandler
{
public:
    void hideOperationDidFailAccessingTempFolder(NVHideOperation *, const QString &, const platform::Error &) override
    {
        ++unexpected;
    }
    void hideOperationDidFailMovingItemToTempFolder(
        NVHideOperation *, const std::shared_ptr<NVItem> &, const platform::Error &, bool, bool *, bool *) override
    {
        ++unexpected;
    }
    void hideOperationDidFailMovingItemToOriginLocation(NVHideOperation *, const std::shared_ptr<NVItem> &,
        const platform::Error &, const RecoveryHandler &recovery) override
    {
        ++unexpected;
        recovery(std::nullopt, false);
    }
    void hideOperationDidFailEncryptingItem(
        NVHideOperation *, const std::shared_ptr<NVItem> &, const platform::Error &) override
    {
        ++unexpected;
    }
    void hideOperationDidFailDecryptingItem(
        NVHideOperation *, const std::shared_ptr<NVItem> &, const platform::Error &error) override
    {
        std::lock_guard lock(mutex);
        decryptionFailures << error;
    }
    void hideOperationDidFailRemoveItemFromVault(
        NVHideOperation *, const std::shared_ptr<NVItem> &, const platform::Error &) override
    {
        ++unexpected;
    }
    void hideOperationDidFailRemoveItemFromTempFolder(
        NVHideOperation *, const std::shared_ptr<NVItem> &, const QString &, const platform::Error &) override
    {
        ++unexpected;
    }

    std::mutex mutex;
    QList<platform::Error> decryptionFailures;
    std::atomic<int> unexpected { 0 };
};

// Every entry below `root` with its kind, size, modification time and a digest of its bytes (links and
// FIFOs are described, never followed or opened).
QStringList snapshotOf(const QString &root)
{
    QStringList lines;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString line = QStringLiteral("%1 %2 %3 %4.%5")
                           .arg(path)
                           .arg(st.st_mode, 0, 8)
                           .arg(st.st_size)
                           .arg(st.st_mtim.tv_sec)
                           .arg(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            line += QLatin1Char(' ')
                + QString::fromLatin1(
                    QCryptographicHash::hash(datapath::readBytes(QFile::encodeName(path)), QCryptographicHash::Sha256)
                        .toHex());
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

class VaultCopyDamage : public HidingFixture
{
protected:
    std::shared_ptr<NVHideOperation> operationFor(
        const std::shared_ptr<NVItem> &item, NVHideOperation::Direction direction)
    {
        auto operation = NVHideOperation::initWithItem(item, m_vault, direction);
        operation->setErrorsHandler(m_errors);
        item->setHideOperation(operation->state());
        return operation;
    }

    std::shared_ptr<NVItem> hideFully(const QString &path)
    {
        auto item = addItem(path);
        EXPECT_TRUE(item);
        if (!item)
            return nullptr;
        EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Hide)), NVHideOperationResultStateDone);
        item->setIsHidden(true);
        return item;
    }

    // The vault path of an entry of a hidden item, from its plain path below the item's parent.
    QString vaultPath(const std::shared_ptr<NVItem> &item, const QString &plain) const
    {
        const QString protector = item->vaultResourceKey().section(QLatin1Char('/'), 0, 0);
        return dataFolder() + QLatin1Char('/') + protector + QLatin1Char('/') + NVPathCryptor::encodePath(plain);
    }

    std::shared_ptr<RecordingErrors> m_errors = std::make_shared<RecordingErrors>();
};

bool replaceWith(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool flipByte(const QString &path, qsizetype at)
{
    QByteArray bytes = datapath::readBytes(QFile::encodeName(path));
    if (bytes.size() <= at)
        return false;
    bytes[at] = char(bytes[at] ^ 0x01);
    return replaceWith(path, bytes);
}

} // namespace

TEST_F(VaultCopyDamage, EachKindOfDamageIsRefusedAndTouchesNothing)
{
    struct Damage
    {
        const char *name;
        // Damages the vault copy: `a` and `b` are the vault paths of two files of the item, `foreign` that of a
        // file of another item of the same vault, `outside` a place outside the bundle.
        std::function<bool(const QString &a, const QString &b, const QString &foreign, const QString &outside)> make;
        const char *named; // the entry the error names
    };
    const Damage damages[] = {
        { "object deleted", [](const QString &a, auto &, auto &, auto &) { return QFile::remove(a); }, "a.bin" },
        { "version byte flipped", [](const QString &a, auto &, auto &, auto &) { return flipByte(a, 0); }, "a.bin" },
        { "options byte flipped", [](const QString &a, auto &, auto &, auto &) { return flipByte(a, 1); }, "a.bin" },
        { "truncated to nothing", [](const QString &a, auto &, auto &, auto &) { return replaceWith(a, {}); },
            "a.bin" },
        { "replaced by a plain file",
            [](const QString &a, auto &, auto &, auto &) { return replaceWith(a, "plain words\n"); }, "a.bin" },
        { "replaced by another item's object",
            [](const QString &a, auto &, const QString &foreign, auto &) {
                return QFile::remove(a) && QFile::copy(foreign, a);
            },
            "a.bin" },
        { "two objects swapped",
            [](const QString &a, const QString &b, auto &, auto &) {
                const QString aside = a + QStringLiteral(".aside");
                return QFile::rename(a, aside) && QFile::rename(b, a) && QFile::rename(aside, b);
            },
            "" },
        { "a link to the real object moved outside",
            [](const QString &a, auto &, auto &, const QString &outside) {
                return QFile::rename(a, outside)
                    && ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(a).constData()) == 0;
            },
            "a.bin" },
        { "a FIFO in its place",
            [](const QString &a, auto &, auto &, auto &) {
                return QFile::remove(a) && ::mkfifo(QFile::encodeName(a).constData(), 0600) == 0;
            },
            "a.bin" },
        { "an entry that was never hidden",
            [](const QString &a, auto &, const QString &foreign, auto &) {
                return QFile::copy(foreign, a + QStringLiteral("x"));
            },
            "" },
    };
    const QString other = m_area + QStringLiteral("/other.bin");
    datapath::writeBytes(native(other), datapath::randomBytes(250000, 77));
    const auto otherItem = hideFully(other);
    ASSERT_TRUE(otherItem);
    const QString foreign = vaultPath(otherItem, QStringLiteral("other.bin"));

    int n = 0;
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        const QString name = QStringLiteral("Album%1").arg(++n);
        const QString root = m_area + QLatin1Char('/') + name;
        datapath::writeBytes(native(root + QStringLiteral("/a.bin")), datapath::randomBytes(300000, 1));
        datapath::writeBytes(native(root + QStringLiteral("/b.bin")), datapath::randomBytes(300000, 2));
        datapath::writeBytes(native(root + QStringLiteral("/sub/c.txt")), "c");
        const auto item = hideFully(root);
        ASSERT_TRUE(item);
        ASSERT_FALSE(QFileInfo::exists(root));
        EXPECT_EQ(NVResourceDecryptor::verifyVaultCopy(item), std::nullopt) << "whole before the damage";

        const QString outside = m_area + QStringLiteral("/outside-%1").arg(n);
        ASSERT_TRUE(damage.make(vaultPath(item, name + QStringLiteral("/a.bin")),
            vaultPath(item, name + QStringLiteral("/b.bin")), foreign, outside));
        const QStringList vaultBefore = snapshotOf(dataFolder());
        const QStringList areaBefore = snapshotOf(m_area);
        ASSERT_TRUE(waitForEraser());
        m_errors->decryptionFailures.clear();

        EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateFailed);
        ASSERT_TRUE(waitForEraser());
        EXPECT_EQ(m_errors->unexpected, 0);
        ASSERT_EQ(m_errors->decryptionFailures.size(), 1);
        // Told as damage, which the user hears of like a file that cannot be decrypted.
        EXPECT_TRUE(NVResourceCryptor::isVaultDamage(m_errors->decryptionFailures.first()));
        const QString told = m_errors->decryptionFailures.first().description();
        EXPECT_TRUE(told.contains(name + QLatin1Char('/') + QLatin1String(damage.named))) << told.toStdString();
        // The origin is untouched, the vault copy too (nothing moved back, nothing removed), the temporary root
        // holds nothing, and nothing outside the bundle changed.
        EXPECT_FALSE(QFileInfo::exists(root));
        EXPECT_EQ(snapshotOf(dataFolder()), vaultBefore);
        EXPECT_EQ(snapshotOf(m_area), areaBefore);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        // The check finds what the unhide refused, and the doctor's health check lists the item as damaged.
        const auto found = NVResourceDecryptor::verifyVaultCopy(item);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->description().contains(name + QLatin1Char('/'))) << found->description().toStdString();
        NVVaultDoctor doctor(m_vault);
        (void)doctor.vaultIsCorrupted();
        EXPECT_TRUE(doctor.damagedItems().contains(item));
        EXPECT_FALSE(doctor.damagedItems().contains(otherItem));
    }
}

// The whole vault copy of a hidden file gone: refused as damage, named, the origin left empty.
TEST_F(VaultCopyDamage, AHiddenFileWhoseObjectIsGoneIsRefusedAsDamage)
{
    const QString origin = m_area + QStringLiteral("/letter.txt");
    datapath::writeBytes(native(origin), "a letter");
    const auto item = hideFully(origin);
    ASSERT_TRUE(item);
    ASSERT_TRUE(QFile::remove(vaultPath(item, QStringLiteral("letter.txt"))));

    EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateFailed);
    ASSERT_EQ(m_errors->decryptionFailures.size(), 1);
    EXPECT_TRUE(NVResourceCryptor::isVaultDamage(m_errors->decryptionFailures.first()));
    EXPECT_TRUE(m_errors->decryptionFailures.first().description().contains(QStringLiteral("letter.txt")));
    EXPECT_FALSE(QFileInfo::exists(origin));
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}
