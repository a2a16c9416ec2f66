#include "hiding/NVMigrationAssistant.h"
#include "../vault/PythonPlist.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

TEST(NVMigrationAssistant, EarlierDataIsLookedForInTheXdgFolders)
{
    const QString home = testsupport::testHome();
    EXPECT_EQ(NVMigrationAssistant::pathForDataFileForApp("Nivello"), home + "/.local/share/Nivello/FilesInfo.Nivello");
    EXPECT_EQ(
        NVMigrationAssistant::pathForDataFileForApp("Tessaloq"), home + "/.local/share/Tessaloq/FilesInfo.Tessaloq");
    EXPECT_EQ(NVMigrationAssistant::preferencesPathForBundleIdentifier(
                  NVMigrationAssistant::bundleIdentifierForApp("Tessaloq")),
        home + "/.config/com.zorvane.Tessaloq.plist");

    EXPECT_FALSE(NVMigrationAssistant::isNivello1DataPresent());
    EXPECT_EQ(NVMigrationAssistant::nivello1Name(), "Tessaloq");
    ASSERT_TRUE(writeAll(NVMigrationAssistant::pathForDataFileForApp("Nivello"), "x"));
    EXPECT_TRUE(NVMigrationAssistant::isNivello1DataPresent());
    EXPECT_FALSE(NVMigrationAssistant::isTessaloqDataPresent());
    EXPECT_EQ(NVMigrationAssistant::nivello1Name(), "Nivello");
    ASSERT_TRUE(writeAll(NVMigrationAssistant::pathForDataFileForApp("Tessaloq"), "x"));
    EXPECT_EQ(NVMigrationAssistant::nivello1Name(), "Tessaloq and Nivello");
}

TEST(NVMigrationAssistant, CypherIsTheLowercaseHexMd5OfAsciiText)
{
    NVMigrationAssistant assistant;
    const struct
    {
        QString text;
        QString digest;
    } cases[] = {
        // RFC 1321, appendix A.5
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        // Not pure ASCII: digested as empty input.
        { QString::fromUtf8("sécret"), "d41d8cd98f00b204e9800998ecf8427e" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(assistant.cypher(c.text), c.digest) << c.text.toStdString();
}

TEST(NVMigrationAssistant, OldPasswordIsCheckedAgainstTheEarlierPreferences)
{
    if (!pythonplist::available())
        GTEST_SKIP() << "python3 is not available";
    NVMigrationAssistant assistant;
    const QString nivello = NVMigrationAssistant::bundleIdentifierForApp("Nivello");
    const QString tessaloq = NVMigrationAssistant::bundleIdentifierForApp("Tessaloq");
    EXPECT_FALSE(assistant.isNivello1PasswordEnabledForApp(nivello)); // no preferences
    EXPECT_TRUE(assistant.storedPasswordForApp(nivello).isNull());
    EXPECT_FALSE(assistant.checkPassword("", assistant.storedPasswordForApp(nivello)));

    // Written by plistlib, the digest by hashlib: XML for one product, binary for the other.
    const auto write = [](const QString &bundleIdentifier, const QString &python, const QString &format) {
        const auto data = pythonplist::run("import plistlib, hashlib, sys\nvalue = " + python
            + "\nsys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.FMT_" + format + "))\n");
        return data && writeAll(NVMigrationAssistant::preferencesPathForBundleIdentifier(bundleIdentifier), *data);
    };
    ASSERT_TRUE(write(nivello, R"({"UPW": True, "Password": hashlib.md5(b"open sesame").hexdigest()})", "XML"));
    ASSERT_TRUE(write(tessaloq, R"({"Password": hashlib.md5(b"").hexdigest()})", "BINARY"));

    EXPECT_TRUE(assistant.isNivello1PasswordEnabledForApp(nivello));
    EXPECT_FALSE(assistant.isNivello1PasswordEnabledForApp(tessaloq)); // "UPW" missing
    const QString stored = assistant.storedPasswordForApp(nivello);
    EXPECT_TRUE(assistant.checkPassword("open sesame", stored));
    for (const char *wrong : { "Open sesame", "open sesame ", "", "open" })
        EXPECT_FALSE(assistant.checkPassword(wrong, stored)) << wrong;
    EXPECT_FALSE(assistant.checkPassword("open sesame", stored.toUpper())); // compared exactly

    // Outside ASCII only the digest of empty input matches.
    const QString empty = assistant.storedPasswordForApp(tessaloq);
    EXPECT_TRUE(assistant.checkPassword(QString::fromUtf8("pässword"), empty));
    EXPECT_FALSE(assistant.checkPassword(QString::fromUtf8("pässword"), stored));
}
