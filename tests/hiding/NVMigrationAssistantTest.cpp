/*
 * Checks the migration assistant piece by piece on real files under the test's home folder: where
 * it looks for earlier data, how it digests and compares the old password, and how it moves one
 * hidden item back. Each test first lays out the files it needs and then asks the assistant, whose
 * answers follow what lies on disk at that moment. Order therefore matters within a test, as an
 * expectation may rest on a file that an earlier line wrote or moved. The preferences come from
 * Python's own plist writer, so reading them is tested against an independent encoder.
 */
#include "hiding/migration/NVMigrationAssistant.h"
#include "../vault/PythonPlist.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

bool writeAll(const QString &path, const QByteArray &data)
{
    // QFile::open() creates the file but not its folders, so the parents are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as failure too, since write() returns the number of bytes taken or -1.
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

    // With neither data file there the name is still "Tessaloq", so the name alone does not tell
    // that data exists. Each file written below changes the answers at once, and a single byte is
    // enough for presence.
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
    // Without preferences the stored digest is null, and even the empty password does not match
    // it. A missing digest is thus kept apart from the digest of empty input.
    EXPECT_FALSE(assistant.isNivello1PasswordEnabledForApp(nivello)); // no preferences
    EXPECT_TRUE(assistant.storedPasswordForApp(nivello).isNull());
    EXPECT_FALSE(assistant.checkPassword("", assistant.storedPasswordForApp(nivello)));

    // Written by plistlib, the digest by hashlib: XML for one product, binary for the other.
    const auto write = [](const QString &bundleIdentifier, const QString &python, const QString &format) {
        // The second argument is pasted into the script as source, so it has to be a Python
        // expression. If the script gives no data, the lambda returns false before dereferencing
        // it.
        const auto data = pythonplist::run("import plistlib, hashlib, sys\nvalue = " + python
            + "\nsys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.FMT_" + format + "))\n");
        return data && writeAll(NVMigrationAssistant::preferencesPathForBundleIdentifier(bundleIdentifier), *data);
    };
    ASSERT_TRUE(write(nivello, R"({"UPW": True, "Password": hashlib.md5(b"open sesame").hexdigest()})", "XML"));
    // This record serves two checks: "UPW" is left out, and the digest is that of empty input,
    // which the non-ASCII password is compared with at the end.
    ASSERT_TRUE(write(tessaloq, R"({"Password": hashlib.md5(b"").hexdigest()})", "BINARY"));

    EXPECT_TRUE(assistant.isNivello1PasswordEnabledForApp(nivello));
    EXPECT_FALSE(assistant.isNivello1PasswordEnabledForApp(tessaloq)); // "UPW" missing
    const QString stored = assistant.storedPasswordForApp(nivello);
    EXPECT_TRUE(assistant.checkPassword("open sesame", stored));
    // Each of these misses by one trait: letter case, a trailing space, nothing typed, and a mere
    // prefix.
    for (const char *wrong : { "Open sesame", "open sesame ", "", "open" })
        EXPECT_FALSE(assistant.checkPassword(wrong, stored)) << wrong;
    EXPECT_FALSE(assistant.checkPassword("open sesame", stored.toUpper())); // compared exactly

    // Outside ASCII only the digest of empty input matches.
    const QString empty = assistant.storedPasswordForApp(tessaloq);
    // The letter outside ASCII makes the whole text digest as empty, so this password matches the
    // empty digest and fails against the one of "open sesame".
    EXPECT_TRUE(assistant.checkPassword(QString::fromUtf8("pässword"), empty));
    EXPECT_FALSE(assistant.checkPassword(QString::fromUtf8("pässword"), stored));
}

// Moving a hidden item back never follows a link out of the hiding folders, never leaves a folder by name and
// never replaces what lies at the target; a refused move leaves the item and its record where they were.
TEST(NVMigrationAssistant, HiddenItemsMoveBackOnlyWithinTheirOwnFolders)
{
    // Hidden names are reversed with the extension kept: "eton.txt" goes back to "note.txt",
    // "redlof" to "folder", "tuo" to "out" and "kanil" to "linak".
    const QString h = testsupport::testHome() + "/h";
    ASSERT_TRUE(writeAll(h + "/Docs/.SYS_INDEX/eton.txt", "note"));
    ASSERT_TRUE(writeAll(h + "/.SYS_INDEX/redlof/.SYS_INDEX/eton.txt", "nested"));
    // The nested item above goes back into this visible folder, not into the hidden "redlof" it is
    // found under, so the folder has to exist.
    ASSERT_TRUE(QDir().mkpath(h + "/folder"));
    ASSERT_TRUE(writeAll(h + "/elsewhere/eton.txt", "not hidden"));
    ASSERT_TRUE(QDir().mkpath(h + "/Linked"));
    // The hiding folder itself is a link here, and an "eton.txt" does lie behind it, so a move
    // that followed the link would find something to take.
    ASSERT_TRUE(QFile::link(h + "/elsewhere", h + "/Linked/.SYS_INDEX"));
    ASSERT_TRUE(writeAll(h + "/.SYS_INDEX/tuo/.SYS_INDEX/eton.txt", "behind a linked target"));
    // The reversed name of "tuo" leads to this link, so putting that item back would write into
    // "elsewhere".
    ASSERT_TRUE(QFile::link(h + "/elsewhere", h + "/out"));
    ASSERT_TRUE(writeAll(h + "/Taken/.SYS_INDEX/eton.txt", "hidden"));
    ASSERT_TRUE(writeAll(h + "/Taken/note.txt", "already there"));
    ASSERT_TRUE(QDir().mkpath(h + "/Links/.SYS_INDEX"));
    ASSERT_TRUE(QFile::link(h + "/elsewhere/eton.txt", h + "/Links/.SYS_INDEX/kanil"));
    ASSERT_TRUE(writeAll(h + "/Dots/.SYS_INDEX/x", "x"));

    NVMigrationAssistant assistant;
    const struct
    {
        QString hidden;
        QString restored; // empty: refused
    } cases[] = {
        { h + "/Docs/.SYS_INDEX/eton.txt", h + "/Docs/note.txt" },
        { h + "/.SYS_INDEX/redlof/.SYS_INDEX/eton.txt", h + "/folder/note.txt" },
        { h + "/Links/.SYS_INDEX/kanil", h + "/Links/linak" }, // the link itself moves
        { h + "/Linked/.SYS_INDEX/eton.txt", "" },
        { h + "/.SYS_INDEX/tuo/.SYS_INDEX/eton.txt", "" },
        { h + "/Taken/.SYS_INDEX/eton.txt", "" },
        { h + "/Docs/.SYS_INDEX/missing", "" },
        { h + "/Docs/.SYS_INDEX/..", "" },
        { h + "/Dots/.SYS_INDEX/../.SYS_INDEX/x", "" },
        { h + "/Docs/note.txt", "" },
    };
    // The rows share one tree and run in order. The last row names the file that the first row has
    // just put back, so it is refused although a file exists there.
    for (const auto &c : cases) {
        File record(c.hidden, 1);
        const bool moved = assistant.moveHiddenItemBack(record);
        EXPECT_EQ(moved, !c.restored.isEmpty()) << c.hidden.toStdString();
        // A successful move also rewrites the record's path, which is how the caller learns where
        // the item lies now.
        EXPECT_EQ(record.path(), moved ? c.restored : c.hidden) << c.hidden.toStdString();
    }

    const auto contents = [](const QString &path) {
        QFile file(path);
        // The marker keeps a missing file distinct from an empty one in the comparisons below.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    EXPECT_EQ(contents(h + "/Docs/note.txt"), "note");
    EXPECT_EQ(contents(h + "/folder/note.txt"), "nested");
    EXPECT_EQ(QFileInfo(h + "/Links/linak").symLinkTarget(), h + "/elsewhere/eton.txt");
    EXPECT_EQ(contents(h + "/elsewhere/eton.txt"), "not hidden");
    // Neither beside the linked hiding folder nor behind the link may a "note.txt" have appeared.
    // The second check also covers the item whose target folder is a link.
    EXPECT_FALSE(QFileInfo::exists(h + "/Linked/note.txt"));
    EXPECT_FALSE(QFileInfo::exists(h + "/elsewhere/note.txt"));
    EXPECT_EQ(contents(h + "/.SYS_INDEX/tuo/.SYS_INDEX/eton.txt"), "behind a linked target");
    EXPECT_EQ(contents(h + "/Taken/note.txt"), "already there");
    EXPECT_EQ(contents(h + "/Taken/.SYS_INDEX/eton.txt"), "hidden");
    EXPECT_EQ(contents(h + "/Dots/.SYS_INDEX/x"), "x");
}
