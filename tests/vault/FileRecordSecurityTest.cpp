// The security value of file records: only an entry with an access-control list stores one. Entries without a
// list still come back with their owner, mode and times, entries with one with their list (getfacl reads both
// trees), and records written with the former block of zeros still restore.
#include "DataPathTestSupport.h"
#include "foundation/NVExtendedSecurity.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/items/NVFileRecord.h"

#include "platform/objectstore/ObjectContext.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace datapath;

namespace {

// Entries with an access-control list, relative to the holding folder.
const QStringList kListed { QStringLiteral("Item/acl.txt"), QStringLiteral("Item/acl folder") };

class FileRecordSecurityTest : public DataPathFixture
{
protected:
    void SetUp() override
    {
        DataPathFixture::SetUp();
        if (IsSkipped())
            return;
        if (!hasTools() || !fsfixtures::hasTool(QStringLiteral("setfacl")))
            GTEST_SKIP() << "getfattr, getfacl and setfacl are needed";
        m_source = holdingFolder();
        const QByteArray root = native(m_source) + "/Item";
        makeFolder(root, 0750);
        writeBytes(root + "/plain.txt", "plain", 0640);
        writeBytes(root + "/script.sh", "#!/bin/sh\n", 0755);
        makeFolder(root + "/plain folder", 0711);
        writeBytes(root + "/acl.txt", "listed");
        makeFolder(root + "/acl folder");
        fsfixtures::runTool(QStringLiteral("setfacl"), { "-m", "u:65534:r,g:65534:rw", fromNative(root + "/acl.txt") });
        fsfixtures::runTool(QStringLiteral("setfacl"),
            { "-m", "u:65534:rx", "-d", "-m", "u:65534:rx", fromNative(root + "/acl folder") });
        if (testsupport::isRoot()) {
            writeBytes(root + "/nobody.txt", "theirs", 0604);
            ASSERT_EQ(::lchown((root + "/nobody.txt").constData(), 65534, 65534), 0);
        }
        qint64 second = 1500000000;
        for (const char *name :
            { "/plain.txt", "/script.sh", "/plain folder", "/acl.txt", "/acl folder", "/nobody.txt" })
            setTime(root + name, second += 11, 250000000);
        setTime(root, 1400000000, 5000000);

        Reports hidden;
        m_item = hide(m_source + "/Item", hidden);
        ASSERT_TRUE(m_item);
        ASSERT_EQ(hidden.failures, 0) << hidden.failedPath.toStdString();
        m_subpaths = hidden.subpaths();
        ASSERT_GE(m_subpaths.size(), 6);
    }

    QString subpathOf(const QString &relative) const
    {
        return m_source.section(QLatin1Char('/'), -1) + QLatin1Char('/') + NVPathCryptor::encodePath(relative);
    }

    // Restores the item from the reopened vault and compares both trees, getfacl's view included.
    void expectTheSameTreeBack()
    {
        const auto item = reloadItem(m_item);
        ASSERT_TRUE(item);
        const QString destination = holdingFolder();
        Reports restored;
        unhide(item, destination, restored);
        EXPECT_EQ(restored.failures, 0) << restored.failedPath.toStdString();
        EXPECT_EQ(differences(describeTree(native(destination), "Item"), describeTree(native(m_source), "Item")),
            QStringList());
        const QStringList expected = metadataReport(m_source, QStringLiteral("Item"));
        // getfacl names the user when it can.
        EXPECT_TRUE(expected.join(QLatin1Char('\n'))
                        .contains(QRegularExpression(QStringLiteral("default:user:(65534|nobody):r-x"))));
        EXPECT_EQ(differences(metadataReport(destination, QStringLiteral("Item")), expected), QStringList());
    }

    QString m_source;
    std::shared_ptr<NVItem> m_item;
    QStringList m_subpaths;
};

TEST_F(FileRecordSecurityTest, OnlyEntriesWithAnAccessControlListStoreTheirSecurityValue)
{
    QStringList withValue;
    for (const QString &subpath : std::as_const(m_subpaths)) {
        const auto record = m_vault->fileRecordWithHiddenSubpath(subpath);
        ASSERT_TRUE(record) << subpath.toStdString();
        if (!record->extendedSecurityOptions().isEmpty())
            withValue << subpath;
    }
    QStringList expected { subpathOf(kListed.at(0)), subpathOf(kListed.at(1)) };
    expected.sort();
    withValue.sort();
    EXPECT_EQ(withValue, expected);
    expectTheSameTreeBack();
}

// Every record without a security value gets the block a capture stored before: a list-less block of the
// entry's own owner and group, which restores nothing.
TEST_F(FileRecordSecurityTest, RecordsHoldingTheFormerBlockStillRestore)
{
    const QString sample = m_area + QStringLiteral("/sample");
    writeBytes(native(sample), "sample");
    NVFileMetaData former;
    former.setExtendedSecurityOptions(NVFileManager::getExtendedSecurityOptionsForPath(sample));
    ASSERT_EQ(former.extendedSecurityOptions().size(), NVFileManager::kExtendedSecurityBlockSize);
    ASSERT_FALSE(NVFileManager::extendedSecurityBlockHoldsACL(former.extendedSecurityOptions()));
    const auto sealed = NVFileRecord::sealParts(former, m_item->valueCryptor().get());
    ASSERT_TRUE(sealed);

    const auto ctx = m_vault->context();
    bool saved = false;
    int rewritten = 0;
    for (const QString &subpath : std::as_const(m_subpaths)) {
        const auto record = m_vault->fileRecordWithHiddenSubpath(subpath);
        ASSERT_TRUE(record);
        ctx->performBlockAndWait([&] {
            if (record->extendedSecurityOptions().isEmpty()) {
                record->setValue(QStringLiteral("extendedSecurityOptions"), sealed->extendedSecurityOptions);
                ++rewritten;
            }
        });
    }
    ctx->performBlockAndWait([&] { saved = ctx->save(nullptr); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(rewritten, m_subpaths.size() - kListed.size());
    expectTheSameTreeBack();
}

} // namespace
