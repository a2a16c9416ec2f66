/*
 * Checks that a metadata snapshot of a file system entry is captured, applied, edited, encoded and
 * stored without loss. Snapshots are compared with what the system tools report, so the class is
 * not judged by its own reading of the disk. The usual path is to prepare an entry, capture it,
 * apply the snapshot to a fresh or different entry and compare the tools' output for both. The
 * shared fixture supplies a folder on a file system able to hold attributes and access lists, and
 * skips the test where tools or support are absent. Later sections feed damaged archives, invalid
 * numbers and older records, which must be refused or ignored without disturbing the entry.
 */
#include "vault/NVFileMetaData.h"
#include "../foundation/FileSystemFixtures.h"
#include "PythonPlist.h"
#include "foundation/NVExtendedSecurity.h"
#include "foundation/NVFileManager.h"
#include "vault/FileAttributes.h"
#include "vault/archive/PropertyList.h"
#include "vault/crypto/NVValueCryptor.h"

#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using namespace fsfixtures;
namespace FA = FileAttributes;

namespace {

// ---- Peers that read an entry's metadata ----

QString tool(const QString &program, const QStringList &arguments)
{
    bool ok = false;
    const QByteArray out = runTool(program, arguments, &ok);
    // A failing tool answers a text with its name, so a failed comparison prints which program did
    // not work.
    return ok ? QString::fromUtf8(out).trimmed() : QStringLiteral("(%1 failed)").arg(program);
}

// stat's view of the entry itself (never its link target).
QString statOf(const QString &path, const QString &format)
{
    return tool("stat", { "-c", format, path });
}

// Mode, owner, group and modification time to the millisecond.
QString modeOwnerTime(const QString &path)
{
    // The access time, status change time and birth time are left out, because reading or
    // restoring an entry changes them or they cannot be set.
    return statOf(path, "%a %u:%g %.3Y");
}

// getfattr's dump of the "user." attributes, without the line naming the file.
QString xattrDump(const QString &path)
{
    // Values are dumped in hexadecimal so that binary and empty values compare exactly, and -h
    // reads the attributes of a link itself.
    QStringList lines = tool("getfattr", { "-h", "-d", "-e", "hex", "-m", "^user\\.", path }).split('\n');
    // That line holds the path, which would make the dumps of two different files unequal.
    lines.removeIf([](const QString &line) { return line.startsWith("# file:"); });
    return lines.join('\n');
}

QString aclDump(const QString &path)
{
    // Numeric output avoids depending on account names, the header would repeat the file name, and
    // --physical keeps links from being followed.
    return tool("getfacl", { "--omit-header", "--numeric", "--physical", path });
}

// Everything of an entry that a round trip must bring back.
QString everything(const QString &path)
{
    // The immutable and append-only flags are not part of this text, so the flag tests check them
    // separately.
    return modeOwnerTime(path) + "\n" + xattrDump(path) + "\n" + aclDump(path);
}

// An ASSERT needs a function returning void, and its failure leaves only this helper: the calling
// test goes on with the failure recorded.
void setXattr(const QString &path, const QString &name, const QByteArray &value)
{
    QStringList arguments { "-h", "-n", name };
    // Without -v setfattr stores an empty value. Other values go as hexadecimal, so zero bytes and
    // quotes need no escaping.
    if (!value.isEmpty())
        arguments << "-v"
                  << "0x" + QString::fromLatin1(value.toHex());
    bool ok = false;
    runTool("setfattr", arguments << path, &ok);
    ASSERT_TRUE(ok) << "setfattr " << name.toStdString();
}

void setfacl(const QString &path, const QStringList &arguments)
{
    bool ok = false;
    runTool("setfacl", arguments + QStringList { path }, &ok);
    ASSERT_TRUE(ok) << "setfacl " << arguments.join(' ').toStdString();
}

// The -h option sets the time of a link itself, and -m leaves the access time alone.
void setModified(const QString &path, const QString &when)
{
    bool ok = false;
    runTool("touch", { "-h", "-m", "-d", when, path }, &ok);
    ASSERT_TRUE(ok) << "touch " << when.toStdString();
}

// Uses lchown, so a link would change owner itself and its target would not.
void chownTo(const QString &path, uid_t uid, gid_t gid)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, gid), 0);
}

QDateTime utc(const char *text)
{
    // The trailing Z in the text marks it as UTC, so the result does not depend on the machine's
    // time zone.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

QByteArray finderInfoBytes()
{
    // Eight readable bytes followed by 24 zero bytes: a comparison that stopped at the first zero
    // would miss part of the block.
    QByteArray info(32, '\0');
    info.replace(0, 8, "TEXTttxt");
    return info;
}

// A folder on a file system with user extended attributes and access-control lists, and the tools that
// read them.
class FileMetaData : public ::testing::Test
{
protected:
    // A skip inside SetUp also keeps the test body from running. Derived fixtures must check
    // IsSkipped themselves, since the skip returns from this function alone.
    void SetUp() override
    {
        for (const char *name : { "getfattr", "setfattr", "getfacl", "setfacl", "stat", "touch" }) {
            if (!hasTool(name))
                GTEST_SKIP() << name << " is not installed (packages attr, acl, coreutils)";
        }
        folder = metadataCapableFolder(true);
        if (folder.isEmpty())
            GTEST_SKIP() << "no file system here takes user extended attributes and access-control lists";
    }

    QString folder;
};

// ---- Capture ----

// Taken by the path, or through a descriptor open on the file (as a hide takes it, reading no path).
class CaptureAgrees : public FileMetaData, public ::testing::WithParamInterface<bool>
{
};

// Runs once by path and once through an open descriptor, and both captures must agree with the
// same tool output.
TEST_P(CaptureAgrees, WithTheSystemTools)
{
    const QString path = folder + "/file";
    writeFile(path, "hello", 0640);
    // The explicit length states the size of binary data rather than relying on a terminating
    // zero.
    setXattr(path, "user.plain", QByteArray("\x01\x02\x03", 3));
    setXattr(path, "user.com.apple.FinderInfo", finderInfoBytes());
    setXattr(path, "user.com.apple.ResourceFork", "fork");
    setfacl(path, { "-m", "u:65534:r" });
    setModified(path, "2001-02-03 04:05:06.789 UTC");

    const bool throughDescriptor = GetParam();
    // O_NOFOLLOW makes the open fail on a link, so the descriptor can refer to nothing but the
    // entry itself.
    const int fd
        = throughDescriptor ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ASSERT_TRUE(!throughDescriptor || fd >= 0);
    const NVFileMetaData snapshot = throughDescriptor ? NVFileMetaData(path, fd) : NVFileMetaData(path);
    // Closed before the snapshot is examined, so the checks below cannot still be reading through
    // the descriptor.
    if (fd >= 0)
        ::close(fd);
    const QVariantMap a = snapshot.attributes();
    EXPECT_EQ(a.value(FA::NSFileType).toString(), FA::NSFileTypeRegular);
    EXPECT_EQ(a.value(FA::NSFileSize).toULongLong(), 5u);
    // The stored mode is a number while stat prints octal digits, hence the conversion to base 8.
    EXPECT_EQ(QString::number(a.value(FA::NSFilePosixPermissions).toULongLong(), 8), statOf(path, "%a"));
    EXPECT_EQ(a.value(FA::NSFileOwnerAccountID).toString(), statOf(path, "%u"));
    EXPECT_EQ(a.value(FA::NSFileGroupOwnerAccountID).toString(), statOf(path, "%g"));
    EXPECT_EQ(a.value(FA::NSFileOwnerAccountName).toString(), statOf(path, "%U"));
    EXPECT_EQ(a.value(FA::NSFileGroupOwnerAccountName).toString(), statOf(path, "%G"));
    EXPECT_EQ(a.value(FA::NSFileModificationDate).toDateTime(), utc("2001-02-03T04:05:06.789Z"));
    const QString birth = statOf(path, "%W");
    // stat prints 0 or a dash when the file system gives no birth time. The key must then be
    // absent rather than hold a date in 1970.
    if (birth == "0" || birth == "-") {
        EXPECT_FALSE(a.contains(FA::NSFileCreationDate));
    } else {
        EXPECT_EQ(QString::number(a.value(FA::NSFileCreationDate).toDateTime().toSecsSinceEpoch()), birth);
    }
    // The flags are stored as an explicit false, not left out. An apply can thereby tell that a
    // flag was off, which the test with the locked target depends on.
    EXPECT_EQ(a.value(FA::NSFileImmutable), QVariant(false));
    EXPECT_EQ(a.value(FA::NSFileAppendOnly), QVariant(false));

    // The dictionary names attributes without the "user." prefix they carry on disk. The two Apple
    // attributes appear here as well as in their own fields.
    const QVariantMap expectedXattrs { { "plain", QByteArray("\x01\x02\x03", 3) },
        { "com.apple.FinderInfo", finderInfoBytes() }, { "com.apple.ResourceFork", QByteArray("fork") } };
    EXPECT_EQ(a.value(FA::NSFileExtendedAttributes).toMap(), expectedXattrs);
    EXPECT_EQ(snapshot.finderInfo(), finderInfoBytes());
    EXPECT_EQ(snapshot.resourceFork(), QByteArray("fork"));
    ASSERT_EQ(snapshot.extendedSecurityOptions().size(), NVFileManager::kExtendedSecurityBlockSize);
    // These four bytes are zero in a block without an access list, as the plain file test shows,
    // so here they must differ from zero.
    EXPECT_NE(snapshot.extendedSecurityOptions().mid(28, 4), QByteArray(4, '\0')) << "the block carries the list";
    // Capturing does not fill this field. The size of 5 bytes is found in the attributes instead.
    EXPECT_EQ(snapshot.calculatedSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, CaptureAgrees, ::testing::Bool(),
    [](const auto &info) { return std::string(info.param ? "ThroughADescriptor" : "ByThePath"); });

struct KindCase
{
    const char *name;
    // Creates the entry at the given path. The target file already exists in the same folder at
    // that moment.
    std::function<void(const QString &)> make;
    const char *type;
};

// Keeps test messages to the case name, since the struct holds a function that cannot be printed
// usefully.
void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

class CapturedKind : public FileMetaData, public ::testing::WithParamInterface<KindCase>
{
};

// Capture describes the entry itself: a link and not its target, a FIFO without waiting for a writer.
TEST_P(CapturedKind, HasTheEntrysOwnType)
{
    const QString target = folder + "/target";
    writeFile(target, "target contents");
    // Set on the target alone, so its appearance in the snapshot of the link would show that the
    // link had been followed.
    setXattr(target, "user.only.on.target", "t");
    const QString path = folder + "/entry";
    GetParam().make(path);

    const NVFileMetaData snapshot(path);
    EXPECT_EQ(snapshot.attributes().value(FA::NSFileType).toString(), GetParam().type);
    // For the link this is the length of its text, 6 for "target", and not the 15 bytes of the
    // target's contents.
    EXPECT_EQ(snapshot.attributes().value(FA::NSFileSize).toString(), statOf(path, "%s"));
    EXPECT_FALSE(snapshot.attributes().contains(FA::NSFileExtendedAttributes));
}

// The link text is relative, so it resolves inside the test folder. A FIFO has no type of its own
// here and is expected as unknown.
INSTANTIATE_TEST_SUITE_P(FileMetaData, CapturedKind,
    ::testing::Values(KindCase { "Folder", [](const QString &p) { makeDir(p); }, FA::NSFileTypeDirectory },
        KindCase { "SymbolicLink", [](const QString &p) { makeLink("target", p); }, FA::NSFileTypeSymbolicLink },
        KindCase { "Fifo", [](const QString &p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
            FA::NSFileTypeUnknown }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileMetaData, AMissingPathGivesAnEmptySnapshotAndAnEmptySnapshotChangesNothing)
{
    const NVFileMetaData missing(folder + "/missing");
    EXPECT_TRUE(missing.attributes().isEmpty());
    // Null is asked for rather than empty: a part that was not captured must be distinguishable
    // from one captured with no bytes.
    EXPECT_TRUE(missing.finderInfo().isNull());
    EXPECT_TRUE(missing.resourceFork().isNull());
    EXPECT_TRUE(missing.extendedSecurityOptions().isNull());

    const QString path = folder + "/file";
    writeFile(path, "x", 0604);
    setXattr(path, "user.keep", "k");
    setfacl(path, { "-m", "u:65534:rw" });
    setModified(path, "2010-01-01 00:00:00.5 UTC");
    // The file is given a mode, an attribute, a list and a time first, so that a wrongly applied
    // default in any of them would show.
    const QString before = everything(path);
    missing.applyToFileAtPath(path);
    EXPECT_EQ(everything(path), before);
}

// ---- Apply ----

struct RoundTripCase
{
    const char *name;
    // True makes the entry a folder, which also gets a default access list.
    bool folder;
    mode_t mode;
};

void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
}

class MetaDataRoundTrip : public FileMetaData, public ::testing::WithParamInterface<RoundTripCase>
{
};

// Capture, delete, make a fresh entry of the same kind and apply: the entry looks as before to stat,
// getfattr and getfacl. As root the owner and group come back too.
TEST_P(MetaDataRoundTrip, RestoresModeOwnerTimesAttributesAndLists)
{
    const RoundTripCase &c = GetParam();
    const QString path = folder + "/entry";
    if (c.folder)
        makeDir(path, c.mode);
    else
        writeFile(path, "contents", c.mode);
    // Seven bytes beginning with zero and 0xFF, which neither a zero-terminated string nor a UTF-8
    // conversion would carry unchanged.
    setXattr(path, "user.plain", QByteArray("\x00\xFFvalue", 7));
    // An attribute with an empty value must come back as present, not be dropped as if it held
    // nothing.
    setXattr(path, "user.empty", QByteArray());
    // The prefix may be stripped only once: the dictionary name is "user.doubled", and applying it
    // must give "user.user.doubled" again.
    setXattr(path, "user.user.doubled", "d");
    setXattr(path, "user.com.apple.FinderInfo", finderInfoBytes());
    setXattr(path, "user.com.apple.ResourceFork", "fork");
    setfacl(path, { "-m", "u:65534:r,g:65534:rx" });
    // Default lists, which new children inherit, exist on folders only.
    if (c.folder)
        setfacl(path, { "-d", "-m", "u:65534:rwx" });
    // The owner is changed before the mode because chown clears set-ID bits on an executable file.
    // An apply is bound by the same order.
    if (testsupport::isRoot())
        chownTo(path, kNobody, kNobody);
    ::chmod(QFile::encodeName(path).constData(), c.mode); // a change of owner drops the set-ID bits
    setModified(path, "2001-02-03 04:05:06.789 UTC");
    const QString expected = everything(path);
    // Guards the test itself: if the intended mode had not taken effect, the round trip would
    // prove less than its name says.
    ASSERT_TRUE(expected.contains(QString::number(c.mode, 8) + " ")) << expected.toStdString();

    const NVFileMetaData snapshot(path);
    if (c.folder)
        ASSERT_TRUE(QDir(path).removeRecursively());
    else
        ASSERT_TRUE(QFile::remove(path));
    // The fresh entry gets a mode no case uses, so the mode has to come from the snapshot.
    if (c.folder)
        makeDir(path, 0700);
    else
        writeFile(path, "contents", 0600);
    // Shows that the fresh entry really differs, so the final equality cannot hold without the
    // apply.
    ASSERT_NE(everything(path), expected);

    snapshot.applyToFileAtPath(path);
    EXPECT_EQ(everything(path), expected);
}

// Covers the set-user-ID, set-group-ID and sticky bits, each of which lies above the ordinary
// permission bits.
INSTANTIATE_TEST_SUITE_P(FileMetaData, MetaDataRoundTrip,
    ::testing::Values(RoundTripCase { "File", false, 0751 }, RoundTripCase { "SetUserIDFile", false, 04755 },
        RoundTripCase { "SetGroupIDFile", false, 02775 }, RoundTripCase { "Folder", true, 0750 },
        RoundTripCase { "StickyFolder", true, 01777 }),
    [](const auto &info) { return std::string(info.param.name); });

// A file just made as an unnamed file and given its snapshot through its descriptor, then linked: it appears
// with the mode (set-ID bits too), owner and time of the file captured. A snapshot holding anything that needs a
// path is left to the path route, untouched.
struct NewFileCase
{
    const char *name;
    // The full mode of the source, including set-ID and sticky bits.
    mode_t mode;
    bool extendedAttribute;
    bool accessList;
    // Gives the source an access list, which has to be applied by path.
    bool immutable;
    // The expected route: true when the descriptor is enough, false when the snapshot has to wait
    // for a path.
    bool throughDescriptor;
};

void PrintTo(const NewFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class NewFileMetaData : public FileMetaData, public ::testing::WithParamInterface<NewFileCase>
{
};

TEST_P(NewFileMetaData, IsSetThroughTheDescriptorOnlyWhenNoPartNeedsAPath)
{
    const NewFileCase &c = GetParam();
    const QString source = folder + "/source";
    // Made writable first and given its final mode later, because an ordinary user could not add
    // attributes to a file of mode 0444 or 0.
    writeFile(source, "contents", 0600);
    if (c.extendedAttribute)
        setXattr(source, "user.plain", "value");
    if (c.accessList)
        setfacl(source, { "-m", "u:65534:r" });
    ::chmod(QFile::encodeName(source).constData(), c.mode);
    setModified(source, "2001-02-03 04:05:06.789 UTC");
    NVFileMetaData snapshot(source);
    // The flag is put into the dictionary and not on the source file, so the case needs no root
    // and leaves no locked file behind.
    if (c.immutable) {
        QVariantMap attributes = snapshot.attributes();
        attributes.insert(QLatin1String(FA::NSFileImmutable), true);
        snapshot.setAttributes(attributes);
    }

    const QByteArray target = QFile::encodeName(folder + "/target");
    // O_TMPFILE names the folder and creates a file without a directory entry, and it requires
    // write access in the open mode.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        GTEST_SKIP() << "no unnamed files on this file system";
    // The contents are written before the metadata, since a write by an ordinary user clears
    // set-ID bits and would move the modification time.
    ASSERT_EQ(::write(fd, "contents", 8), 8);
    // Only a file whose metadata all goes through its descriptor is made with its permissions (never the set-ID
    // and sticky bits); one that gets some by the path stays writable until then.
    EXPECT_EQ(snapshot.newFileMode(), c.throughDescriptor ? std::optional<mode_t>(c.mode & 0777) : std::nullopt);
    // A false answer means that nothing was set, which the mode check at the end confirms.
    EXPECT_EQ(snapshot.applyToNewFile(fd), c.throughDescriptor);
    // The link under /proc stands for the open file. Following it with linkat gives the unnamed
    // file its first name.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    ASSERT_EQ(::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW), 0);
    ::close(fd);

    // On the path route the target must still have the mode 600 it was opened with. The first
    // blank-separated field is the mode.
    if (c.throughDescriptor)
        EXPECT_EQ(modeOwnerTime(QString::fromLocal8Bit(target)), modeOwnerTime(source));
    else
        EXPECT_EQ(modeOwnerTime(QString::fromLocal8Bit(target)).section(' ', 0, 0), QStringLiteral("600"));
}

// The set-ID cases show the two steps: for 04755 the creation mode is 0755, and the missing bit
// arrives with the apply. A mode of 0 is a valid mode too and must not be taken for an absent one.
INSTANTIATE_TEST_SUITE_P(FileMetaData, NewFileMetaData,
    ::testing::Values(NewFileCase { "ReadOnly", 0444, false, false, false, true },
        NewFileCase { "NoAccessAtAll", 0, false, false, false, true },
        NewFileCase { "SetUserID", 04755, false, false, false, true },
        NewFileCase { "SetGroupIDAndSticky", 03750, false, false, false, true },
        NewFileCase { "WithAnExtendedAttribute", 0640, true, false, false, false },
        NewFileCase { "WithAnAccessList", 0640, false, true, false, false },
        NewFileCase { "Immutable", 0640, false, false, true, false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileMetaData, ApplyingToASymbolicLinkLeavesItsTargetAlone)
{
    // The source has an attribute, an access list and a different mode, each of which would show
    // on the target if the link were followed.
    const QString source = folder + "/source";
    writeFile(source, "s", 0600);
    setXattr(source, "user.plain", "v");
    setfacl(source, { "-m", "u:65534:rwx" });
    if (testsupport::isRoot())
        chownTo(source, kNobody, kNobody);
    setModified(source, "2001-02-03 04:05:06.789 UTC");
    const NVFileMetaData snapshot(source);

    const QString target = folder + "/target";
    const QString link = folder + "/link";
    writeFile(target, "t", 0644);
    // A time unlike the source's, so that a change to the target's time cannot go unnoticed.
    setModified(target, "2012-12-12 12:12:12.120 UTC");
    ASSERT_TRUE(makeLink("target", link));
    const QString before = everything(target);

    snapshot.applyToFileAtPath(link);
    EXPECT_EQ(everything(target), before);
    // Mode is not compared for the link, because Linux offers no way to set the permissions of a
    // symbolic link.
    EXPECT_EQ(statOf(link, "%.3Y"), statOf(source, "%.3Y")) << "the link's own time";
    if (testsupport::isRoot()) {
        EXPECT_EQ(statOf(link, "%u:%g"), statOf(source, "%u:%g")) << "the link's own owner";
    }
}

// A file without an access-control list keeps no security block: the block would restore nothing. A snapshot
// still holding the block as it was captured before (a record written earlier) restores exactly the same.
TEST_F(FileMetaData, APlainFilesSnapshotSetsOnlyItsAttributes)
{
    const QString source = folder + "/plain";
    writeFile(source, "p", 0604);
    setModified(source, "2001-02-03 04:05:06.789 UTC");
    const NVFileMetaData snapshot(source);
    EXPECT_TRUE(snapshot.finderInfo().isNull());
    EXPECT_TRUE(snapshot.resourceFork().isNull());
    EXPECT_FALSE(snapshot.attributes().contains(FA::NSFileExtendedAttributes));
    EXPECT_TRUE(snapshot.extendedSecurityOptions().isNull()) << "no block without a list";

    // A copy that differs from the first snapshot in the security block alone, as a record from an
    // earlier capture would.
    NVFileMetaData former = snapshot;
    former.setExtendedSecurityOptions(NVFileManager::getExtendedSecurityOptionsForPath(source));
    ASSERT_EQ(former.extendedSecurityOptions().size(), NVFileManager::kExtendedSecurityBlockSize);
    EXPECT_EQ(former.extendedSecurityOptions().mid(28, 4), QByteArray(4, '\0')) << "no list in the block";

    // The cast gives both pointers the same const type, which the braced list needs to deduce its
    // element type.
    for (const NVFileMetaData *applied : { &snapshot, static_cast<const NVFileMetaData *>(&former) }) {
        const QString target = folder + (applied == &snapshot ? "/target" : "/target of the former block");
        writeFile(target, "t", 0660);
        // This attribute and the two settings after it are unknown to the snapshot, so they must
        // survive: what a snapshot lacks is left alone, not removed.
        setXattr(target, "user.keep", "k");
        setXattr(target, "user.com.apple.FinderInfo", finderInfoBytes());
        setfacl(target, { "-m", "u:65534:rw" });
        applied->applyToFileAtPath(target);

        EXPECT_EQ(statOf(target, "%a %.3Y %u %g"), statOf(source, "%a %.3Y %u %g"));
        EXPECT_TRUE(xattrDump(target).contains("user.keep=")) << xattrDump(target).toStdString();
        EXPECT_TRUE(xattrDump(target).contains("user.com.apple.FinderInfo="));
        // The match covers the entry as stored. Applying mode 0604 empties the list's mask, so
        // getfacl may add a note on the effective rights after it.
        EXPECT_TRUE(aclDump(target).contains("user:65534:rw-")) << aclDump(target).toStdString();
    }
}

// As an ordinary user the owner cannot be given away; the other steps still happen.
TEST_F(FileMetaData, AStepThatFailsDoesNotKeepTheOthersFromHappening)
{
    ::chmod(QFile::encodeName(testsupport::testHome()).constData(), 0711);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    const QString path = folder + "/mine";
    // Owner and group 0 are what an ordinary user may not set. The mode, time and attribute are
    // valid for the file's own owner.
    const QVariantMap attributes { { FA::NSFileOwnerAccountID, qulonglong(0) },
        { FA::NSFileGroupOwnerAccountID, qulonglong(0) }, { FA::NSFilePosixPermissions, qulonglong(0604) },
        { FA::NSFileModificationDate, utc("2001-02-03T04:05:06.789Z") },
        { FA::NSFileExtendedAttributes, QVariantMap { { "plain", QByteArray("v") } } } };
    // The Finder info is passed in its own field and not in the attribute dictionary, and must
    // still end up as an extended attribute.
    const NVFileMetaData snapshot(attributes, finderInfoBytes(), QByteArray(), QByteArray());

    bool dropped = false;
    const QByteArray uid = runAsOrdinaryUser(
        [&] {
            // Created by the ordinary user, who therefore owns the file and may change everything
            // except its owner.
            writeFile(path, "m", 0600);
            snapshot.applyToFileAtPath(path);
            return QByteArray::number(::geteuid());
        },
        &dropped);
    // The body may not have run as another user, and without that the failing step would not be
    // tested.
    if (!dropped)
        GTEST_SKIP() << "cannot run as an ordinary user here";

    // The owner is unchanged while mode and time are set: 981173106.789 is the date above in
    // seconds since 1970.
    EXPECT_EQ(statOf(path, "%u %a %.3Y"), QString::fromLatin1(uid) + " 604 981173106.789");
    // 0x76 is the letter v, the value given in the dictionary.
    EXPECT_TRUE(xattrDump(path).contains("user.plain=0x76")) << xattrDump(path).toStdString();
    EXPECT_TRUE(xattrDump(path).contains("user.com.apple.FinderInfo=")) << xattrDump(path).toStdString();
}

// A stored dictionary only ever reaches the "user." namespace, even when the process could write others.
TEST_F(FileMetaData, ExtendedAttributesOutsideTheUserNamespaceAreNeverWritten)
{
    const QString path = folder + "/file";
    writeFile(path, "f", 0644);
    // Names from other namespaces are mixed with one that is allowed, so the test also shows that
    // a refused name does not stop the rest.
    const QVariantMap planted { { "trusted.planted", QByteArray("x") }, { "security.planted", QByteArray("x") },
        { "system.posix_acl_access", QByteArray("\x02\x00\x00\x00", 4) }, { "trusted.empty", QByteArray("") },
        { "user.kept", QByteArray("k") } };
    NVFileMetaData({ { FA::NSFileExtendedAttributes, planted } }, QByteArray(), QByteArray(), QByteArray())
        .applyToFileAtPath(path);

    // The pattern "-" lists every namespace, unlike xattrDump, which would hide exactly the names
    // looked for here.
    const QString all = tool("getfattr", { "-h", "-d", "-m", "-", path });
    // The search is for the bare word, so it would also find the names written under a "user."
    // prefix.
    EXPECT_FALSE(all.contains("planted")) << all.toStdString();
    EXPECT_FALSE(all.contains("trusted.empty")) << all.toStdString();
    EXPECT_FALSE(all.contains("system.posix_acl_access")) << all.toStdString();
    // The text matches whether the prefix is written once or doubled, since the longer name ends
    // the same way.
    EXPECT_TRUE(all.contains("user.kept=\"k\"")) << all.toStdString();
}

// ---- Immutable and append-only flags (root only) ----

// Clears the flags of the entries it names when it goes, so the temporary folder can be removed.
struct FlagGuard
{
    QStringList paths;
    // Runs also when an ASSERT leaves the test early. Results are not checked, because an entry
    // may not exist by then.
    ~FlagGuard()
    {
        for (const QString &path : paths)
            runTool("chattr", { "-i", "-a", path });
    }
};

QString lsattrFlags(const QString &path)
{
    // Only the first field holds the flags. The path behind it may contain the letters i and a as
    // well.
    return tool("lsattr", { "-d", path }).section(' ', 0, 0);
}

class FileFlags : public FileMetaData
{
protected:
    void SetUp() override
    {
        FileMetaData::SetUp();
        // The base class can skip, and its return ends only its own SetUp, so the remaining steps
        // need this check.
        if (IsSkipped())
            return;
        if (!testsupport::isRoot())
            GTEST_SKIP() << "setting the immutable and append-only flags needs root";
        if (!hasTool("chattr") || !hasTool("lsattr"))
            GTEST_SKIP() << "chattr/lsattr (package e2fsprogs) are not installed";
        const QString probe = folder + "/probe";
        writeFile(probe);
        bool ok = false;
        // Tries the flag on a real file, because support depends on the file system and the
        // process's rights.
        runTool("chattr", { "+i", probe }, &ok);
        // Cleared before the result is looked at, so a skip does not leave a file that cannot be
        // deleted.
        runTool("chattr", { "-i", probe });
        if (!ok)
            GTEST_SKIP() << "the file system here has no immutable flag";
    }
};

struct FlagCase
{
    const char *name;
    // The argument handed to the chattr program.
    const char *chattr;
    const char *key;
    // The letter lsattr shows for this flag.
    QChar letter;
};

void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileFlagRoundTrip : public FileFlags, public ::testing::WithParamInterface<FlagCase>
{
};

// The flag is set last: the attributes, mode and time before it still reach the file.
TEST_P(FileFlagRoundTrip, ComesBackAfterEverythingElse)
{
    const FlagCase &c = GetParam();
    const QString source = folder + "/source";
    const QString target = folder + "/target";
    // Declared before any flag is set, so that cleanup is certain from that point on.
    FlagGuard guard { { source, target } };
    writeFile(source, "s", 0640);
    setXattr(source, "user.plain", "v");
    setfacl(source, { "-m", "u:65534:r" });
    setModified(source, "2001-02-03 04:05:06.789 UTC");
    // Locking comes last, since the kernel would refuse the attribute, list and time changes above
    // on a locked file.
    runTool("chattr", { c.chattr, source });
    ASSERT_TRUE(lsattrFlags(source).contains(c.letter));

    const NVFileMetaData snapshot(source);
    EXPECT_EQ(snapshot.attributes().value(c.key), QVariant(true));
    writeFile(target, "t", 0600);
    snapshot.applyToFileAtPath(target);
    // A separate check, because the text compared on the next line says nothing about flags.
    EXPECT_TRUE(lsattrFlags(target).contains(c.letter)) << lsattrFlags(target).toStdString();
    // Had the apply set the flag any earlier, the later steps would have been refused and these
    // texts would differ.
    EXPECT_EQ(everything(target), everything(source));
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, FileFlagRoundTrip,
    ::testing::Values(FlagCase { "Immutable", "+i", FA::NSFileImmutable, 'i' },
        FlagCase { "AppendOnly", "+a", FA::NSFileAppendOnly, 'a' }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileFlags, ALockedTargetIsUnlockedBeforeTheOtherSteps)
{
    const QString source = folder + "/source";
    const QString target = folder + "/target";
    FlagGuard guard { { source, target } };
    writeFile(source, "s", 0640);
    setXattr(source, "user.plain", "v");
    setModified(source, "2001-02-03 04:05:06.789 UTC");
    // Captured from an unlocked source, so it records both flags as off and applying it has to
    // clear them.
    const NVFileMetaData snapshot(source);

    writeFile(target, "t", 0600);
    // With either flag set the kernel refuses changes to mode, time and attributes, so the
    // clearing must come first.
    runTool("chattr", { "+i", "+a", target });
    snapshot.applyToFileAtPath(target);
    EXPECT_FALSE(lsattrFlags(target).contains('i'));
    EXPECT_FALSE(lsattrFlags(target).contains('a'));
    EXPECT_EQ(everything(target), everything(source));
}

// ---- Tags ----

QByteArray tagData(const QVariantMap &attributes)
{
    // A missing dictionary or key gives empty data, because an invalid QVariant converts to an
    // empty value.
    return attributes.value(FA::NSFileExtendedAttributes).toMap().value(kNVUserTagsAttributeKey).toByteArray();
}

// Adds a size and a second attribute beside the tag list, giving the edit tests something that
// must remain untouched.
QVariantMap withTagData(const QByteArray &data)
{
    return { { FA::NSFileSize, qulonglong(3) },
        { FA::NSFileExtendedAttributes,
            QVariantMap { { kNVUserTagsAttributeKey, data }, { "other", QByteArray("o") } } } };
}

QByteArray binaryTags(const QStringList &tags)
{
    return PropertyList::writeStringArray(tags, PropertyList::Format::Binary);
}

QByteArray xmlTags(const QStringList &tags)
{
    return PropertyList::writeStringArray(tags, PropertyList::Format::XML);
}

struct TagEditCase
{
    const char *name;
    QVariantMap attributes;
    // The tag to take out. A null string removes nothing.
    QString remove;
    // The tag to put in. A null string adds nothing.
    QString add;
    QStringList expected;
    // The format expected after the edit, which may differ from the one before.
    PropertyList::Format format;
};

void PrintTo(const TagEditCase &c, std::ostream *os)
{
    *os << c.name;
}

// An edit keeps the format it finds and falls back to binary when there is no usable list or XML
// cannot carry the tag: the control character 1 is not allowed in XML 1.0. Duplicates collapse, so
// A, A, B becomes A, B even when the tag to remove is absent. New tags go at the end: removing A
// from A, B and adding C gives B, C.
const TagEditCase kTagEdits[] = {
    { "AddToADictionaryWithoutExtendedAttributes", { { FA::NSFileSize, qulonglong(3) } }, QString(), "Work\n6",
        { "Work\n6" }, PropertyList::Format::Binary },
    { "AddAPresentTag", withTagData(binaryTags({ "A", "B" })), QString(), "A", { "A", "B" },
        PropertyList::Format::Binary },
    { "RemoveTheLastTag", withTagData(binaryTags({ "A" })), "A", QString(), {}, PropertyList::Format::Binary },
    { "RemoveAnAbsentTag", withTagData(binaryTags({ "A", "A", "B" })), "C", QString(), { "A", "B" },
        PropertyList::Format::Binary },
    { "RemoveAndAdd", withTagData(binaryTags({ "A", "B" })), "A", "C", { "B", "C" }, PropertyList::Format::Binary },
    { "XmlStaysXml", withTagData(xmlTags({ "A" })), QString(), "B", { "A", "B" }, PropertyList::Format::XML },
    { "XmlThatCannotCarryTheTagBecomesBinary", withTagData(xmlTags({ "A" })), QString(), QString("B") + QChar(1),
        { "A", QString("B") + QChar(1) }, PropertyList::Format::Binary },
    { "UnreadableListStartsOver", withTagData("garbage"), QString(), "A", { "A" }, PropertyList::Format::Binary },
    { "ListThatIsNoArrayStartsOver", withTagData("<plist><dict/></plist>"), QString(), "A", { "A" },
        PropertyList::Format::Binary },
    { "MembersThatAreNoStringsAreDropped",
        withTagData("<plist><array><string>A</string><integer>1</integer></array></plist>"), QString(), "B",
        { "A", "B" }, PropertyList::Format::XML },
};

class TagEdit : public ::testing::TestWithParam<TagEditCase>
{
};

TEST_P(TagEdit, GivesTheEditedListAndKeepsEverythingElse)
{
    const TagEditCase &c = GetParam();
    // Kept to show that the edit works on a copy and leaves the caller's dictionary as it was.
    const QVariantMap original = c.attributes;
    const QVariantMap edited = NVFileMetaData::removeTag(c.remove, c.add, c.attributes);

    EXPECT_EQ(c.attributes, original) << "the argument is not changed";
    // Removing the last tag must leave an empty list, which is not the same as having no list.
    EXPECT_EQ(NVFileMetaData::tagNamesFromAttributes(edited), c.expected);
    const QByteArray data = tagData(edited);
    EXPECT_TRUE(data.startsWith(c.format == PropertyList::Format::Binary ? "bplist00" : "<?xml"));
    // Python's own reader confirms that the bytes are a real property list and not merely
    // something this program can read back. Where Python is absent, the other checks still run.
    if (pythonplist::available()) {
        EXPECT_EQ(pythonplist::loadStrings(data), c.expected);
    }

    // The tag list is taken out on both sides and the remainder compared. When the original had no
    // extended attributes, both inner maps are empty and still match.
    QVariantMap rest = edited;
    QVariantMap extended = rest.take(FA::NSFileExtendedAttributes).toMap();
    extended.remove(kNVUserTagsAttributeKey);
    QVariantMap originalRest = original;
    QVariantMap originalExtended = originalRest.take(FA::NSFileExtendedAttributes).toMap();
    originalExtended.remove(kNVUserTagsAttributeKey);
    EXPECT_EQ(rest, originalRest);
    EXPECT_EQ(extended, originalExtended);
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, TagEdit, ::testing::ValuesIn(kTagEdits),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FileMetaDataTags, AddAndRemoveAreEditsWithOneSideLeftOut)
{
    const QVariantMap start = withTagData(binaryTags({ "A" }));
    EXPECT_EQ(NVFileMetaData::tagNamesFromAttributes(NVFileMetaData::addTag("B", start)), QStringList({ "A", "B" }));
    EXPECT_EQ(NVFileMetaData::tagNamesFromAttributes(NVFileMetaData::removeTag("A", start)), QStringList());
}

struct TagNamesCase
{
    const char *name;
    QVariantMap attributes;
    // No value means there is no readable tag list. An empty list means there is one without tags.
    std::optional<QStringList> expected;
};

void PrintTo(const TagNamesCase &c, std::ostream *os)
{
    *os << c.name;
}

// Unreadable data and a property list of the wrong kind count as having no list, while a valid
// empty list is reported as such.
const TagNamesCase kTagNames[] = {
    { "NoExtendedAttributes", { { FA::NSFileSize, qulonglong(1) } }, std::nullopt },
    { "NoTagList", { { FA::NSFileExtendedAttributes, QVariantMap { { "other", QByteArray("o") } } } }, std::nullopt },
    { "UnreadableList", withTagData("garbage"), std::nullopt },
    { "ListThatIsNoArray", withTagData("<plist><string>A</string></plist>"), std::nullopt },
    { "EmptyList", withTagData(binaryTags({})), QStringList() },
    { "XmlList", withTagData(xmlTags({ "Work\n6", "Home" })), QStringList({ "Work\n6", "Home" }) },
};

class TagNames : public ::testing::TestWithParam<TagNamesCase>
{
};

TEST_P(TagNames, AreReadFromTheTagList)
{
    EXPECT_EQ(NVFileMetaData::tagNamesFromAttributes(GetParam().attributes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, TagNames, ::testing::ValuesIn(kTagNames),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileMetaData, ATagAddedToTheAttributesReachesTheFile)
{
    if (!pythonplist::available())
        GTEST_SKIP() << "python3 is not installed";
    const QString path = folder + "/tagged";
    writeFile(path, "t");
    NVFileMetaData snapshot(path);
    // A fresh file has no tag list, so the answer is no value and not an empty list.
    EXPECT_EQ(snapshot.tagNames(), std::nullopt);
    snapshot.updateAttributes(NVFileMetaData::addTag("Work\n6", snapshot.attributes()));
    snapshot.updateAttributes(QVariantMap()); // ignored
    EXPECT_EQ(snapshot.tagNames(), QStringList({ "Work\n6" }));
    snapshot.applyToFileAtPath(path);

    // The path goes through standard input, which spares any quoting in the script. The attribute
    // is read under its full on-disk name, "user." included.
    const auto onDisk
        = pythonplist::run("import os, plistlib, sys, json\n"
                           "data = os.getxattr(sys.stdin.read(), 'user.com.apple.metadata:_kMDItemUserTags')\n"
                           "sys.stdout.write(json.dumps(plistlib.loads(data)))\n",
            path.toUtf8());
    ASSERT_TRUE(onDisk.has_value());
    // JSON writes the line feed inside the tag as a backslash and an n, hence the doubled escape.
    EXPECT_EQ(QString::fromUtf8(*onDisk), QStringLiteral("[\"Work\\n6\"]"));
    // A second capture from disk closes the circle without using the snapshot that was edited.
    EXPECT_EQ(NVFileMetaData(path).tagNames(), QStringList({ "Work\n6" }));
}

// ---- Keyed coding ----

TEST_F(FileMetaData, CodingKeepsTheFourPartsButNotTheCalculatedSize)
{
    const QString source = folder + "/source";
    writeFile(source, "s", 0640);
    setXattr(source, "user.plain", "v");
    setXattr(source, "user.com.apple.FinderInfo", finderInfoBytes());
    setfacl(source, { "-m", "u:65534:r" });
    setModified(source, "2001-02-03 04:05:06.789 UTC");
    NVFileMetaData snapshot(source);
    // A value other than 0 is needed, or the test could not tell a field that is left out from one
    // that is restored.
    snapshot.setCalculatedSize(42);

    const auto decoded = NVFileMetaData::createWithCoder(snapshot.encodeWithCoder());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->attributes(), snapshot.attributes());
    EXPECT_EQ(decoded->finderInfo(), snapshot.finderInfo());
    // The source has no resource fork, and that absence must survive coding instead of becoming an
    // empty value.
    EXPECT_TRUE(decoded->resourceFork().isNull());
    EXPECT_EQ(decoded->extendedSecurityOptions(), snapshot.extendedSecurityOptions());
    EXPECT_EQ(decoded->calculatedSize(), 0u);

    // The decoded dictionary still applies.
    const QString target = folder + "/target";
    writeFile(target, "t", 0600);
    decoded->applyToFileAtPath(target);
    // The dates and numbers of the decoded dictionary must have kept types that an apply can use,
    // not just equal text.
    EXPECT_EQ(everything(target), everything(source));
}

struct ArchiveCase
{
    const char *name;
    QByteArray archive;
};

void PrintTo(const ArchiveCase &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray validArchive()
{
    // Holds all four parts, so the damaged variants made from it start from a complete archive.
    return NVFileMetaData({ { FA::NSFileSize, qulonglong(1) } }, "info", "fork", "block").encodeWithCoder();
}

QByteArray cborMap(const QCborMap &map)
{
    return map.toCborValue().toCbor();
}

// The first group damages a valid archive: nothing at all, three bytes cut off, one byte too many.
// The rest are well-formed CBOR with the wrong shape: not a map, a missing or different version,
// or a part of the wrong type. One bad part refuses the archive as a whole.
const ArchiveCase kDamagedArchives[] = {
    { "Empty", QByteArray() },
    { "Truncated", validArchive().left(validArchive().size() - 3) },
    { "TrailingByte", validArchive() + '\0' },
    { "NotAMap", QCborValue(QStringLiteral("attributes")).toCbor() },
    { "NoVersion", cborMap({ { QStringLiteral("attributes"), QCborMap() } }) },
    { "OtherVersion", cborMap({ { QStringLiteral("version"), 2 }, { QStringLiteral("attributes"), QCborMap() } }) },
    { "AttributesThatAreNoMap",
        cborMap({ { QStringLiteral("version"), 1 }, { QStringLiteral("attributes"), QStringLiteral("x") } }) },
    { "FinderInfoThatIsNoData",
        cborMap({ { QStringLiteral("version"), 1 }, { QStringLiteral("finderInfo"), QStringLiteral("x") } }) },
};

class DamagedArchive : public ::testing::TestWithParam<ArchiveCase>
{
};

TEST_P(DamagedArchive, IsRefused)
{
    // Refusal is an absent result, so a caller cannot mistake damage for a snapshot that is merely
    // empty.
    EXPECT_FALSE(NVFileMetaData::createWithCoder(GetParam().archive).has_value());
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, DamagedArchive, ::testing::ValuesIn(kDamagedArchives),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A snapshot kept in the entry's own attribute ----

QByteArray scrambled(const QByteArray &data)
{
    QByteArray out = data;
    // XOR with a fixed byte undoes itself: 0x00 becomes 0x5A and then 0x00 again. One function
    // therefore serves as both encryption and decryption in these tests.
    for (char &c : out)
        c = char(c ^ 0x5A);
    return out;
}

// None means no snapshot is returned, Empty a snapshot without any parts, and Archived one equal
// to kArchived.
enum class Outcome { None, Empty, Archived };

struct StoredCase
{
    const char *name;
    std::function<QString(const QString &folder)> makeEntry; // answers the entry's path
    // Answers the plain bytes, or no value when the data cannot be decrypted.
    NVFileMetaData::Decryptor decrypt;
    Outcome outcome;
};

void PrintTo(const StoredCase &c, std::ostream *os)
{
    *os << c.name;
}

// The resource fork is left null so that the reading test also covers a part that was never there.
const NVFileMetaData kArchived({ { FA::NSFileSize, qulonglong(7) } }, "info", QByteArray(), "block");

QString entryWithStoredSnapshot(const QString &folder, const QByteArray &stored)
{
    const QString path = folder + "/entry";
    writeFile(path, "e");
    // Stored through the file manager under the name that createWithFilePath is expected to look
    // for.
    NVFileManager::setExternalAttributeValueforItemAtPath(path, "SUGS", stored);
    return path;
}

// The last two cases differ in where the reading fails. If decryption gives no value, the result
// is an empty snapshot. If it gives bytes that are no archive, there is no snapshot at all. A
// missing entry, a missing attribute or an unrelated attribute also gives none.
const StoredCase kStoredCases[] = {
    { "Decrypts", [](const QString &f) { return entryWithStoredSnapshot(f, scrambled(kArchived.encodeWithCoder())); },
        [](const QByteArray &d) { return std::optional<QByteArray>(scrambled(d)); }, Outcome::Archived },
    { "MissingEntry", [](const QString &f) { return f + "/missing"; },
        [](const QByteArray &d) { return std::optional<QByteArray>(d); }, Outcome::None },
    { "NoExtendedAttributes",
        [](const QString &f) {
            writeFile(f + "/plain");
            return f + "/plain";
        },
        [](const QByteArray &d) { return std::optional<QByteArray>(d); }, Outcome::None },
    { "NoStoredSnapshot",
        [](const QString &f) {
            writeFile(f + "/other");
            NVFileManager::setExternalAttributeValueforItemAtPath(f + "/other", "other", "o");
            return f + "/other";
        },
        [](const QByteArray &d) { return std::optional<QByteArray>(d); }, Outcome::None },
    { "DecryptsToNothing", [](const QString &f) { return entryWithStoredSnapshot(f, "x"); },
        [](const QByteArray &) { return std::optional<QByteArray>(); }, Outcome::Empty },
    { "DecryptsToNoArchive", [](const QString &f) { return entryWithStoredSnapshot(f, "x"); },
        [](const QByteArray &) { return std::optional<QByteArray>("not an archive"); }, Outcome::None },
};

class StoredSnapshot : public FileMetaData, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(StoredSnapshot, IsReadBackOrRefused)
{
    const StoredCase &c = GetParam();
    // The entry is made here and not in the table, because the folder exists only once the fixture
    // has been set up.
    const auto snapshot = NVFileMetaData::createWithFilePath(c.makeEntry(folder), c.decrypt);
    switch (c.outcome) {
    case Outcome::None:
        EXPECT_FALSE(snapshot.has_value());
        break;
    case Outcome::Empty:
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_TRUE(snapshot->attributes().isEmpty());
        EXPECT_TRUE(snapshot->finderInfo().isNull());
        EXPECT_TRUE(snapshot->extendedSecurityOptions().isNull());
        break;
    case Outcome::Archived:
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_EQ(snapshot->attributes(), kArchived.attributes());
        EXPECT_EQ(snapshot->finderInfo(), kArchived.finderInfo());
        EXPECT_TRUE(snapshot->resourceFork().isNull());
        EXPECT_EQ(snapshot->extendedSecurityOptions(), kArchived.extendedSecurityOptions());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, StoredSnapshot, ::testing::ValuesIn(kStoredCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileMetaData, AStoredSnapshotOpensWithTheVaultsValueCryptorOnly)
{
    const platform::SecureBytes key(QByteArray(32, '\x11'));
    const platform::SecureBytes otherKey(QByteArray(32, '\x22'));
    // The cryptor takes two keys, and this test uses the same one for both.
    const NVValueCryptor cryptor(key, key);
    const auto sealed = cryptor.encryptData(kArchived.encodeWithCoder());
    ASSERT_TRUE(sealed.has_value());
    const QString entry = entryWithStoredSnapshot(folder, *sealed);

    // This overload takes the cryptor itself in place of a decrypting function.
    const auto snapshot = NVFileMetaData::createWithFilePath(entry, cryptor);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->finderInfo(), kArchived.finderInfo());

    // Data sealed with another key must fail to decrypt and so follow the same rule as a decryptor
    // that answers no value.
    const auto withOtherKey = NVFileMetaData::createWithFilePath(entry, NVValueCryptor(otherKey, otherKey));
    ASSERT_TRUE(withOtherKey.has_value()) << "a snapshot that decrypts to nothing is empty, not absent";
    EXPECT_TRUE(withOtherKey->finderInfo().isNull());
}

} // namespace

// ---- Numbers from a stored dictionary ----

namespace {

struct NumberCase
{
    const char *name;
    // Names the attribute to set: the mode, the owner or the group.
    const char *key;
    // A QVariant, because the type of the stored number matters as much as its amount.
    QVariant value;
    bool applies; // the value is a valid one and is written
};

void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << c.name;
}

const double kInfinity = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A whole double is accepted: 420.0 is mode 0644. The double 4516.0 is 010644, one bit above the
// 07777 that a mode may hold. For owners, 4294967295 is the number chown takes as "leave
// unchanged", and 4294967297 would become 1 if cut to 32 bits, so both are refused. A mode written
// as text is not converted.
const NumberCase kNumberCases[] = {
    { "mode_integer", FA::NSFilePosixPermissions, qulonglong(0640), true },
    { "mode_integral_double", FA::NSFilePosixPermissions, 420.0 /* 0644 */, true },
    { "mode_nan", FA::NSFilePosixPermissions, kNaN, false },
    { "mode_infinite", FA::NSFilePosixPermissions, kInfinity, false },
    { "mode_negative_infinite", FA::NSFilePosixPermissions, -kInfinity, false },
    { "mode_negative", FA::NSFilePosixPermissions, qlonglong(-1), false },
    { "mode_negative_double", FA::NSFilePosixPermissions, -1.0, false },
    { "mode_fraction", FA::NSFilePosixPermissions, 420.5, false },
    { "mode_above_the_mode_bits", FA::NSFilePosixPermissions, qulonglong(010644), false },
    { "mode_above_the_mode_bits_double", FA::NSFilePosixPermissions, 4516.0 /* 010644 */, false },
    { "mode_huge_double", FA::NSFilePosixPermissions, 1e300, false },
    { "mode_as_text", FA::NSFilePosixPermissions, QStringLiteral("0644"), false },
    { "owner_integral_double", FA::NSFileOwnerAccountID, 1.0, true },
    { "owner_nan", FA::NSFileOwnerAccountID, kNaN, false },
    { "owner_infinite", FA::NSFileOwnerAccountID, kInfinity, false },
    { "owner_leave_as_is", FA::NSFileOwnerAccountID, 4294967295.0, false },
    { "owner_beyond_32_bits", FA::NSFileOwnerAccountID, 4294967297.0, false },
    { "owner_negative", FA::NSFileOwnerAccountID, -2.0, false },
    { "group_nan", FA::NSFileGroupOwnerAccountID, kNaN, false },
    { "group_beyond_32_bits", FA::NSFileGroupOwnerAccountID, qulonglong(0x100000001ULL), false },
};

class StoredNumber : public ::testing::TestWithParam<NumberCase>
{
};

} // namespace

// A dictionary read from a vault is untrusted: a number is used only when it is a valid value of its kind, and
// never converted from a floating-point value that has no integer (NaN, infinities) or lies out of range.
TEST_P(StoredNumber, IsAppliedOnlyWhenValid)
{
    const NumberCase &c = GetParam();
    // True for the group key as well, since both go through a change of ownership.
    const bool isOwner = std::strcmp(c.key, FA::NSFilePosixPermissions) != 0;
    if (isOwner && !testsupport::isRoot())
        GTEST_SKIP() << "giving a file away needs root";
    const QString path = testsupport::testHome() + "/entry";
    // Starts at 0600, which none of the accepted modes equals, so an applied mode is visible.
    writeFile(path, "x", 0600);
    struct stat before;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);

    // Calls the attribute function directly with a single key, so no other step can affect the
    // result.
    FA::setAttributesOfItemAtPath({ { QString::fromLatin1(c.key), c.value } }, path);

    struct stat after;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
    const bool ownerKey = std::strcmp(c.key, FA::NSFileOwnerAccountID) == 0;
    // Picks the one value that the key governs. The mask removes the file type bits that st_mode
    // also carries.
    const quint64 observed = !isOwner ? (after.st_mode & 07777) : ownerKey ? after.st_uid : after.st_gid;
    const quint64 unchanged = !isOwner ? (before.st_mode & 07777) : ownerKey ? before.st_uid : before.st_gid;
    // A refused number must leave the value from before, not set some nearby valid one.
    if (c.applies)
        EXPECT_EQ(observed, c.value.toULongLong());
    else
        EXPECT_EQ(observed, unchanged);
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, StoredNumber, ::testing::ValuesIn(kNumberCases),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Times to the nanosecond ----

namespace {

struct statx statxOf(const QString &path)
{
    struct statx st = {};
    // A function returning a value cannot use ASSERT, so a failed call is recorded and the zeroed
    // structure is returned.
    EXPECT_EQ(::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                  STATX_BASIC_STATS | STATX_BTIME, &st),
        0);
    return st;
}

bool sameTime(const struct statx_timestamp &a, const struct timespec &b)
{
    // The two structures use different integer types for nanoseconds, so both are widened before
    // comparing.
    return a.tv_sec == b.tv_sec && qint64(a.tv_nsec) == qint64(b.tv_nsec);
}

std::string describe(const struct statx_timestamp &t)
{
    // Meant for messages: the nanoseconds are not padded, so 5 nanoseconds after second 1 reads as
    // 1.5.
    return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

// The attribute dictionary as a vault stores it (encrypted by the vault's value cryptor, its dates as
// milliseconds) and as the unhide reads it back.
QVariantMap throughTheVault(const QVariantMap &attributes)
{
    const platform::SecureBytes key(QByteArray(32, '\x33'));
    const NVValueCryptor cryptor(key, key);
    const auto sealed = cryptor.encryptObject(attributes);
    EXPECT_TRUE(sealed.has_value());
    // A failed step gives an empty dictionary after the failure is noted, so the caller can go on
    // without dereferencing a missing value.
    return sealed ? cryptor.decryptDictionaryFromData(*sealed).value_or(QVariantMap()) : QVariantMap();
}

enum class TimeKind { Modification, Access, StatusChange, Birth };

struct TimeCase
{
    const char *name;
    TimeKind kind;
};

void PrintTo(const TimeCase &c, std::ostream *os)
{
    *os << c.name;
}

class RestoredTime : public ::testing::TestWithParam<TimeCase>
{
};

} // namespace

// A file's times with parts below the microsecond, captured, stored as the vault stores a record and applied to a
// fresh file: what Linux lets a program set (modification and access times) comes back to the nanosecond; the time
// of the last status change and the birth time cannot be set on Linux, so the first is the restore's own and the
// second is kept in the record to the nanosecond.
TEST_P(RestoredTime, ComesBackAtThePrecisionStored)
{
    const TimeCase &c = GetParam();
    const QString source = testsupport::testHome() + "/source";
    const QString target = testsupport::testHome() + "/target";
    writeFile(source, "contents", 0640);
    // Both times have nonzero digits below the microsecond. Dates kept to the millisecond alone
    // would bring back .987 and lose the 654321 nanoseconds behind it.
    const struct timespec accessed = { 1300000000, 987654321 };
    const struct timespec modified = { 1234567890, 123456789 };
    // utimensat expects the access time first and the modification time second.
    const struct timespec set[2] = { accessed, modified };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), set, AT_SYMLINK_NOFOLLOW), 0);
    // Read before anything else touches the source, as the reference for the birth time.
    const struct statx original = statxOf(source);

    const QVariantMap stored = throughTheVault(NVFileMetaData(source).attributes());
    writeFile(target, "contents", 0600);
    // Taken just before the apply, to give the status change time a lower bound.
    const struct timespec beforeRestore = [] {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        return now;
    }();
    // The other three parts are null, so the times can come from the stored dictionary alone.
    NVFileMetaData(stored, QByteArray(), QByteArray(), QByteArray()).applyToFileAtPath(target);
    const struct statx restored = statxOf(target);

    switch (c.kind) {
    case TimeKind::Modification:
        EXPECT_TRUE(sameTime(restored.stx_mtime, modified)) << describe(restored.stx_mtime);
        break;
    case TimeKind::Access:
        EXPECT_TRUE(sameTime(restored.stx_atime, accessed)) << describe(restored.stx_atime);
        break;
    // One second of slack is allowed, because the kernel may stamp files from a coarser clock than
    // the one read here.
    case TimeKind::StatusChange:
        // Setting the other times changes it: it is the restore's, at least the moment the restore began.
        EXPECT_GE(qint64(restored.stx_ctime.tv_sec), qint64(beforeRestore.tv_sec) - 1);
        break;
    case TimeKind::Birth: {
        // The mask tells which fields the file system really filled in. Without this bit the birth
        // time would be meaningless.
        if (!(original.stx_mask & STATX_BTIME))
            GTEST_SKIP() << "this file system keeps no birth time";
        // Joins the millisecond date with the separately stored nanoseconds into one time, since
        // the birth time can be checked only in the record.
        const auto kept = FA::timeOf(stored, FA::NSFileCreationDate, FA::NSFileCreationDateNanoseconds);
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(sameTime(original.stx_btime, *kept)) << describe(original.stx_btime);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(FileMetaData, RestoredTime,
    ::testing::Values(TimeCase { "Modification", TimeKind::Modification }, TimeCase { "Access", TimeKind::Access },
        TimeCase { "StatusChange", TimeKind::StatusChange }, TimeCase { "Birth", TimeKind::Birth }),
    [](const auto &info) { return std::string(info.param.name); });

// A record written before the nanoseconds were kept holds its dates to the millisecond: it still restores them, to
// the millisecond, and leaves a time it does not hold as it is. A nanoseconds value that is not one is ignored.
TEST(FileMetaDataTimes, ARecordWithoutNanosecondsRestoresItsMilliseconds)
{
    // This is second 1234567890 plus 123 milliseconds, and the constructor leaves no room for
    // finer digits.
    const QDateTime modifiedDate = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1234567890123), Qt::UTC);
    // The extra value counts nanoseconds within the millisecond: 123 milliseconds and 456789 give
    // 123456789. It must therefore lie between 0 and 999999. One million, a negative number or a
    // text is ignored, and the plain 123000000 remains.
    const struct
    {
        const char *name;
        QVariant nanoseconds; // invalid: not stored
        long expected;
    } cases[] = {
        { "earlier vault", QVariant(), 123000000 },
        { "with nanoseconds", QVariant(qulonglong(456789)), 123456789 },
        { "a millisecond or more", QVariant(qulonglong(1000000)), 123000000 },
        { "negative", QVariant(qlonglong(-1)), 123000000 },
        { "text", QVariant(QStringLiteral("456789")), 123000000 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = testsupport::testHome() + "/earlier";
        writeFile(path, "x", 0600);
        const struct timespec accessed = { 1300000000, 5 };
        // The modification time starts at second 1, so it has to be changed by the apply to match.
        const struct timespec set[2] = { accessed, { 1, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), set, 0), 0);
        QVariantMap attributes { { FA::NSFileModificationDate, modifiedDate } };
        // An invalid value leaves the key out altogether, which is how a record without
        // nanoseconds looks.
        if (c.nanoseconds.isValid())
            attributes.insert(FA::NSFileModificationDateNanoseconds, c.nanoseconds);

        NVFileMetaData(throughTheVault(attributes), QByteArray(), QByteArray(), QByteArray()).applyToFileAtPath(path);
        const struct statx st = statxOf(path);
        EXPECT_TRUE(sameTime(st.stx_mtime, { 1234567890, c.expected })) << describe(st.stx_mtime);
        // The dictionary names no access time, so the odd 5 nanoseconds set above must still be
        // there. A restore that rewrote both times would lose them.
        EXPECT_TRUE(sameTime(st.stx_atime, accessed)) << describe(st.stx_atime);
    }
}
