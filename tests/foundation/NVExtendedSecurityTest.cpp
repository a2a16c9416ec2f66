/*
 * Reads the access-control list, owner and group of one entry into a fixed-size block, applies the
 * block to another entry and checks what changed there. The lists are set up with setfacl and
 * compared through getfacl, so the result is judged by tools independent of the code under test.
 * The fixture skips its tests where the tools or a suitable file system are missing. Ownership is
 * given away only when running as root, because an ordinary user may not do that. The
 * parameterised tests at the end damage a good block in one way each and expect the target's list
 * to stay as it was.
 */
#include "foundation/NVExtendedSecurity.h"
#include "FileSystemFixtures.h"
#include "foundation/NVFileManager.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

using namespace fsfixtures;
using NVFileManager::getExtendedSecurityOptionsForPath;
using NVFileManager::setExtendedSecurityOptions;

namespace {

// getfacl's view of the entry's lists (access and default), without the header naming the file.
std::string getfacl(const QString &path)
{
    bool ok = false;
    // Numeric output keeps ids as numbers, so a test can search for text such as
    // `default:user:65534:rwx` whatever accounts the machine has.
    const QByteArray out = runTool("getfacl", { "--omit-header", "--numeric", "--physical", path }, &ok);
    return ok ? out.toStdString() : std::string("(getfacl failed)");
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper only; the
// calling test is marked as failed but goes on.
void setfacl(const QString &path, const QStringList &arguments)
{
    bool ok = false;
    runTool("setfacl", arguments + QStringList { path }, &ok);
    ASSERT_TRUE(ok) << "setfacl " << arguments.join(' ').toStdString();
}

struct Owner
{
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner &o) const { return uid == o.uid && gid == o.gid; }
};

Owner ownerOf(const QString &path)
{
    // Zero-filled, so a failed `lstat` yields uid 0 and gid 0 rather than stray values. `lstat`
    // reports a link's own owner, not that of its target.
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return { st.st_uid, st.st_gid };
}

// Reads a little-endian field. The copy through memcpy works at unaligned offsets, but nothing
// checks the range: `offset` + 4 must not exceed the block's size.
quint32 u32At(const QByteArray &block, int offset)
{
    quint32 v;
    std::memcpy(&v, block.constData() + offset, 4);
    return qFromLittleEndian(v);
}

void putU32(QByteArray &block, int offset, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    // The non-const `data()` detaches a shared QByteArray first, so another copy of the block
    // keeps its old bytes.
    std::memcpy(block.data() + offset, &le, 4);
}

class ExtendedSecurity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasTool("getfacl") || !hasTool("setfacl"))
            GTEST_SKIP() << "getfacl/setfacl (package acl) are not installed";
        folder = metadataCapableFolder(true);
        if (folder.isEmpty())
            GTEST_SKIP() << "no file system here takes POSIX access-control lists";
    }

    QString folder;
};

} // namespace

TEST_F(ExtendedSecurity, AFileWithAListRoundTripsListOwnerAndGroup)
{
    const QString source = folder + "/source";
    const QString target = folder + "/target";
    writeFile(source, "s", 0640);
    writeFile(target, "t", 0600);
    setfacl(source, { "-m", "u:65534:r,g:65534:rw,m:rw" });
    const bool root = testsupport::isRoot();
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(source).constData(), kNobody, kNobody), 0);
    }

    const QByteArray block = getExtendedSecurityOptionsForPath(source);
    ASSERT_EQ(block.size(), NVFileManager::kExtendedSecurityBlockSize);
    EXPECT_EQ(u32At(block, 4), 0x01C00000u);
    const quint32 aclLength = u32At(block, 28);
    EXPECT_GT(aclLength, 0u);
    // The field at 0 is the length in use: 64 leading bytes plus the list. A list of 44 bytes, for
    // example, gives 108, and the check below wants the remaining bytes of the block to be zero.
    EXPECT_EQ(u32At(block, 0), 64 + aclLength);
    EXPECT_TRUE(NVFileManager::extendedSecurityBlockHoldsACL(block));
    EXPECT_EQ(block.mid(64 + aclLength), QByteArray(block.size() - 64 - int(aclLength), '\0'));

    setExtendedSecurityOptions(block, target);
    EXPECT_EQ(getfacl(target), getfacl(source));
    if (root) {
        EXPECT_EQ(ownerOf(target), ownerOf(source));
    }
}

TEST_F(ExtendedSecurity, AFoldersDefaultListRoundTrips)
{
    const QString source = folder + "/sourceDir";
    const QString target = folder + "/targetDir";
    makeDir(source);
    makeDir(target);
    setfacl(source, { "-d", "-m", "u:65534:rwx" });
    // The target starts with a default list of its own, for a group instead of a user, so equal
    // output afterwards means that the list was replaced and not merged.
    setfacl(target, { "-d", "-m", "g:65534:r" });

    setExtendedSecurityOptions(getExtendedSecurityOptionsForPath(source), target);
    EXPECT_EQ(getfacl(target), getfacl(source));
    // Equality alone would also hold if both folders had lost their default lists; this shows that
    // the entry is really there.
    EXPECT_NE(getfacl(target).find("default:user:65534:rwx"), std::string::npos);
}

TEST_F(ExtendedSecurity, ABlockWithoutAListChangesNothingNotEvenTheOwner)
{
    const QString plain = folder + "/plain";
    const QString target = folder + "/target";
    writeFile(plain);
    writeFile(target);
    if (testsupport::isRoot()) {
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
    }
    // The target gets a list, and as root another owner than `plain`, so clearing the list or
    // copying the owner would show up against the values recorded next.
    setfacl(target, { "-m", "u:65534:rw" });
    const std::string before = getfacl(target);
    const Owner owner = ownerOf(target);

    const QByteArray block = getExtendedSecurityOptionsForPath(plain);
    ASSERT_EQ(block.size(), NVFileManager::kExtendedSecurityBlockSize);
    EXPECT_EQ(u32At(block, 28), 0u);
    EXPECT_FALSE(NVFileManager::extendedSecurityBlockHoldsACL(block));
    setExtendedSecurityOptions(block, target);
    EXPECT_EQ(getfacl(target), before);
    EXPECT_EQ(ownerOf(target), owner);
}

TEST_F(ExtendedSecurity, AFinalSymbolicLinkIsNeitherReadNorWrittenThrough)
{
    const QString source = folder + "/source";
    const QString target = folder + "/target";
    const QString link = folder + "/link";
    writeFile(source);
    writeFile(target);
    ASSERT_TRUE(makeLink("target", link));
    setfacl(source, { "-m", "u:65534:rwx" });
    setfacl(target, { "-m", "g:65534:r" });
    if (testsupport::isRoot()) {
        ASSERT_EQ(::chown(QFile::encodeName(source).constData(), kNobody, kNobody), 0);
    }
    const std::string before = getfacl(target);
    const Owner owner = ownerOf(target);

    // The link leads to `target`, whose list differs from the source's, as does its owner when run
    // as root. Following the link would therefore change at least one of the two values recorded
    // above.
    setExtendedSecurityOptions(getExtendedSecurityOptionsForPath(source), link);
    EXPECT_EQ(getfacl(target), before);
    EXPECT_EQ(ownerOf(target), owner);

    // A link has no list of its own, whatever its target has.
    const QByteArray linkBlock = getExtendedSecurityOptionsForPath(link);
    // An entry without a list still yields a full-size block with list length 0; only a path that
    // cannot be read, as in the next test, gives a null array.
    ASSERT_EQ(linkBlock.size(), NVFileManager::kExtendedSecurityBlockSize);
    EXPECT_EQ(u32At(linkBlock, 28), 0u);
}

TEST_F(ExtendedSecurity, AMissingPathHasNoBlock)
{
    EXPECT_TRUE(getExtendedSecurityOptionsForPath(folder + "/missing").isNull());
    EXPECT_TRUE(getExtendedSecurityOptionsForPath(QString()).isNull());
}

namespace {

struct DamagedBlock
{
    const char *name;
    // Edits the block in place and may also change its size, as `LongerThanABlock` does.
    std::function<void(QByteArray &)> damage;
};

void PrintTo(const DamagedBlock &c, std::ostream *os)
{
    *os << c.name;
}

// The parameter comes from WithParamInterface because ExtendedSecurity already derives from
// `::testing::Test`; TestWithParam would bring in that base a second time.
class DamagedExtendedSecurity : public ExtendedSecurity, public ::testing::WithParamInterface<DamagedBlock>
{
};

} // namespace

// A block whose reference or data does not hold together is not applied as a list.
TEST_P(DamagedExtendedSecurity, LeavesTheTargetsListAlone)
{
    const QString source = folder + "/source";
    const QString target = folder + "/target";
    writeFile(source);
    writeFile(target);
    setfacl(source, { "-m", "u:65534:rwx" });
    setfacl(target, { "-m", "g:65534:r" });
    const std::string before = getfacl(target);

    QByteArray block = getExtendedSecurityOptionsForPath(source);
    // The block has to be whole before the damage, so that the damage is the only reason for it to
    // be refused.
    ASSERT_EQ(block.size(), NVFileManager::kExtendedSecurityBlockSize);
    GetParam().damage(block);
    setExtendedSecurityOptions(block, target);
    EXPECT_EQ(getfacl(target), before);
}

// The cases alter three fields: the length in use at 0, the list's offset at 24 and its length at
// 28. The offset counts from byte 24 itself, so -24 points at the start of the block.
// `LengthPastTheReturnedData` adds 8 to the list's length but leaves the field at 0 alone, so the
// two no longer agree, while `TruncatedEntries` takes 8 away from the list's length.
INSTANTIATE_TEST_SUITE_P(ExtendedSecurity, DamagedExtendedSecurity,
    ::testing::Values(DamagedBlock { "OffsetPastTheBlock", [](QByteArray &b) { putU32(b, 24, 5000); } },
        DamagedBlock { "NegativeOffset", [](QByteArray &b) { putU32(b, 24, quint32(-24)); } },
        DamagedBlock { "LengthPastTheBlock", [](QByteArray &b) { putU32(b, 28, 0x7FFFFFFF); } },
        DamagedBlock { "LengthPastTheReturnedData", [](QByteArray &b) { putU32(b, 28, u32At(b, 28) + 8); } },
        DamagedBlock { "ReturnedLengthPastTheBlock", [](QByteArray &b) { putU32(b, 0, 9000); } },
        DamagedBlock { "DataRunsOffTheEnd",
            [](QByteArray &b) {
                // The list's header fits in the last bytes of the block, its entries would not.
                b.replace(4152, 8, b.mid(64, 8));
                // The copied header covers bytes 4152 to 4159, so the length in use becomes 4160.
                // The offset becomes 4152 - 24 = 4128, and the untouched list length now reaches
                // past that end.
                putU32(b, 0, 4160);
                putU32(b, 24, 4152 - 24);
            } },
        DamagedBlock { "ForeignData", [](QByteArray &b) { b[64] = 'X'; } },
        DamagedBlock { "TruncatedEntries", [](QByteArray &b) { putU32(b, 28, u32At(b, 28) - 8); } },
        DamagedBlock { "LongerThanABlock", [](QByteArray &b) { b.append('\0'); } }),
    [](const ::testing::TestParamInfo<DamagedBlock> &info) { return std::string(info.param.name); });
