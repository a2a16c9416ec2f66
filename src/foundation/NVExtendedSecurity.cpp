// The extended security block of NVFileManager: a file's POSIX access-control lists, owner and group in
// the fixed 4160-byte layout that file records store.
//
// Layout (integers little-endian):
//   0-3    length of the meaningful data, counted from byte 0
//   4-23   returned-attributes set, five 32-bit words; in the first: 0x00400000 access-control list,
//          0x00800000 owner, 0x01000000 group
//   24-31  reference to the access-control data: signed 32-bit offset from byte 24, 32-bit length
//          (0 when the file has no access-control list beyond its mode bits)
//   32-47  owner identity, 48-63 group identity (16 bytes each)
//   64-    access-control data; the rest is zero
//
// Identities: a user ID as FFFFEEEE-DDDD-CCCC-BBBB-AAAA followed by the ID in eight hex digits, a group ID as
// ABCDEFAB-CDEF-ABCD-EFAB-CDEF followed likewise (big-endian in the last four bytes).
//
// Access-control data: "PXA1", a 16-bit count of access entries, a 16-bit count of default entries (folders
// only), then the entries, 8 bytes each: 16-bit tag and 16-bit permissions as libacl numbers them
// (ACL_USER_OBJ 0x01 ... ACL_OTHER 0x20; read 4, write 2, execute 1) and the 32-bit user or group ID
// (0xFFFFFFFF for entries without one).
#include "NVExtendedSecurity.h"
#include "NVFileManager.h"

#include "foundation/logging/DDLog.h"
#include "platform/core/FileSystemRepresentation.h"

#include "platform/core/FileDescriptor.h"

#include <QFile>

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NVFileManager {

namespace {

constexpr quint32 kACLBit = 0x00400000;
constexpr quint32 kOwnerBit = 0x00800000;
constexpr quint32 kGroupBit = 0x01000000;
constexpr int kReferenceOffset = 24;
constexpr int kOwnerOffset = 32;
constexpr int kGroupOffset = 48;
constexpr int kDataOffset = 64;
constexpr char kACLMagic[4] = { 'P', 'X', 'A', '1' };
constexpr int kACLHeaderSize = 8;
constexpr int kACLEntrySize = 8;
constexpr quint32 kNoQualifier = 0xFFFFFFFF;

constexpr unsigned char kUserPrefix[12] = { 0xFF, 0xFF, 0xEE, 0xEE, 0xDD, 0xDD, 0xCC, 0xCC, 0xBB, 0xBB, 0xAA, 0xAA };
constexpr unsigned char kGroupPrefix[12] = { 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF };

quint32 readU32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

void writeU32(unsigned char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

quint16 readU16(const unsigned char *p)
{
    return quint16(p[0] | p[1] << 8);
}

void appendU16(QByteArray &out, quint16 v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void appendU32(QByteArray &out, quint32 v)
{
    appendU16(out, static_cast<quint16>(v & 0xFFFF));
    appendU16(out, static_cast<quint16>(v >> 16));
}

void writeIdentity(unsigned char *p, const unsigned char (&prefix)[12], quint32 id)
{
    std::memcpy(p, prefix, 12);
    for (int i = 0; i < 4; ++i)
        p[12 + i] = static_cast<unsigned char>(id >> (8 * (3 - i)));
}

std::optional<quint32> readIdentity(const unsigned char *p, const unsigned char (&prefix)[12])
{
    if (std::memcmp(p, prefix, 12) != 0)
        return std::nullopt;
    return quint32(p[12]) << 24 | quint32(p[13]) << 16 | quint32(p[14]) << 8 | quint32(p[15]);
}

// Frees a libacl object when it goes.
struct AclHandle
{
    acl_t acl = nullptr;
    ~AclHandle()
    {
        if (acl)
            acl_free(acl);
    }
};

bool isUnsupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP;
}

// libacl works on paths; the descriptor's /proc entry names exactly the entry opened without following.
QByteArray descriptorPath(int fd, const QByteArray &fallback)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::access(proc.constData(), F_OK) == 0 ? proc : fallback;
}

// Appends the entries of `acl`; false when one cannot be read.
bool appendEntries(QByteArray &out, acl_t acl, int *count)
{
    *count = 0;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permset;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0)
            return false;
        quint16 perms = 0;
        perms |= acl_get_perm(permset, ACL_READ) == 1 ? 4 : 0;
        perms |= acl_get_perm(permset, ACL_WRITE) == 1 ? 2 : 0;
        perms |= acl_get_perm(permset, ACL_EXECUTE) == 1 ? 1 : 0;
        quint32 qualifier = kNoQualifier;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void *id = acl_get_qualifier(entry);
            if (!id)
                return false;
            qualifier = tag == ACL_USER ? *static_cast<uid_t *>(id) : *static_cast<gid_t *>(id);
            acl_free(id);
        }
        appendU16(out, static_cast<quint16>(tag));
        appendU16(out, perms);
        appendU32(out, qualifier);
        ++*count;
    }
    return true;
}

// The access-control data of the entry behind `target`; empty when it has no list beyond its mode bits.
// Answers 0 or an errno.
int captureACL(const QByteArray &target, bool isFolder, QByteArray *data)
{
    AclHandle access { acl_get_file(target.constData(), ACL_TYPE_ACCESS) };
    if (!access.acl)
        return isUnsupported(errno) ? 0 : errno;
    AclHandle defaults;
    if (isFolder) {
        defaults.acl = acl_get_file(target.constData(), ACL_TYPE_DEFAULT);
        if (!defaults.acl && !isUnsupported(errno))
            return errno;
    }
    const bool hasDefaults = defaults.acl && acl_entries(defaults.acl) > 0;
    if (acl_equiv_mode(access.acl, nullptr) == 0 && !hasDefaults)
        return 0;

    QByteArray out(kACLMagic, sizeof kACLMagic);
    out += QByteArray(4, '\0');
    QByteArray entries;
    int accessCount = 0, defaultCount = 0;
    if (!appendEntries(entries, access.acl, &accessCount)
        || (hasDefaults && !appendEntries(entries, defaults.acl, &defaultCount)))
        return EINVAL;
    if (accessCount > 0xFFFF || defaultCount > 0xFFFF)
        return E2BIG;
    unsigned char *header = reinterpret_cast<unsigned char *>(out.data()) + 4;
    header[0] = static_cast<unsigned char>(accessCount & 0xFF);
    header[1] = static_cast<unsigned char>(accessCount >> 8);
    header[2] = static_cast<unsigned char>(defaultCount & 0xFF);
    header[3] = static_cast<unsigned char>(defaultCount >> 8);
    *data = out + entries;
    return 0;
}

// Builds a list from `count` entries at `p`; null when they do not make a valid list.
acl_t buildACL(const unsigned char *p, int count)
{
    AclHandle acl { acl_init(count) };
    if (!acl.acl)
        return nullptr;
    for (int i = 0; i < count; ++i, p += kACLEntrySize) {
        const quint16 tag = readU16(p);
        const quint16 perms = readU16(p + 2);
        const quint32 qualifier = readU32(p + 4);
        if (tag != ACL_USER_OBJ && tag != ACL_USER && tag != ACL_GROUP_OBJ && tag != ACL_GROUP && tag != ACL_MASK
            && tag != ACL_OTHER)
            return nullptr;
        acl_entry_t entry;
        acl_permset_t permset;
        if (acl_create_entry(&acl.acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0
            || acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0)
            return nullptr;
        if ((perms & 4 && acl_add_perm(permset, ACL_READ) != 0) || (perms & 2 && acl_add_perm(permset, ACL_WRITE) != 0)
            || (perms & 1 && acl_add_perm(permset, ACL_EXECUTE) != 0) || acl_set_permset(entry, permset) != 0)
            return nullptr;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            const id_t id = qualifier;
            if (acl_set_qualifier(entry, &id) != 0)
                return nullptr;
        }
    }
    if (acl_valid(acl.acl) != 0)
        return nullptr;
    acl_t result = acl.acl;
    acl.acl = nullptr;
    return result;
}

// Applies access-control data to the entry behind `target`. Answers 0 or an errno.
int applyACL(const QByteArray &target, bool isFolder, const unsigned char *data, quint32 length)
{
    if (length < kACLHeaderSize || std::memcmp(data, kACLMagic, sizeof kACLMagic) != 0)
        return EINVAL;
    const int accessCount = readU16(data + 4);
    const int defaultCount = readU16(data + 6);
    if (length != quint32(kACLHeaderSize + kACLEntrySize * (accessCount + defaultCount)))
        return EINVAL;
    AclHandle access { buildACL(data + kACLHeaderSize, accessCount) };
    AclHandle defaults;
    if (defaultCount > 0)
        defaults.acl = buildACL(data + kACLHeaderSize + kACLEntrySize * accessCount, defaultCount);
    if (!access.acl || (defaultCount > 0 && !defaults.acl))
        return EINVAL;
    if (acl_set_file(target.constData(), ACL_TYPE_ACCESS, access.acl) != 0)
        return errno;
    if (!isFolder)
        return 0;
    if (defaults.acl)
        return acl_set_file(target.constData(), ACL_TYPE_DEFAULT, defaults.acl) == 0 ? 0 : errno;
    if (acl_delete_def_file(target.constData()) != 0 && !isUnsupported(errno))
        return errno;
    return 0;
}

} // namespace

QByteArray getExtendedSecurityOptionsForPath(const QString &path)
{
    const QByteArray native = platform::fileSystemRepresentation(path);
    int err = 0;
    QByteArray block;
    const platform::FileDescriptor fd(
        native.isEmpty() ? -1 : ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        err = native.isEmpty() ? ENOENT : errno;
    } else {
        QByteArray aclData;
        if (!S_ISLNK(st.st_mode))
            err = captureACL(descriptorPath(fd.get(), native), S_ISDIR(st.st_mode), &aclData);
        if (err == 0 && kDataOffset + aclData.size() > kExtendedSecurityBlockSize)
            err = E2BIG;
        if (err == 0) {
            block = QByteArray(kExtendedSecurityBlockSize, '\0');
            auto *p = reinterpret_cast<unsigned char *>(block.data());
            writeU32(p, static_cast<quint32>(kDataOffset + aclData.size()));
            writeU32(p + 4, kACLBit | kOwnerBit | kGroupBit);
            writeU32(p + kReferenceOffset, kDataOffset - kReferenceOffset);
            writeU32(p + kReferenceOffset + 4, static_cast<quint32>(aclData.size()));
            writeIdentity(p + kOwnerOffset, kUserPrefix, st.st_uid);
            writeIdentity(p + kGroupOffset, kGroupPrefix, st.st_gid);
            std::memcpy(p + kDataOffset, aclData.constData(), static_cast<size_t>(aclData.size()));
        }
    }
    if (err != 0) {
        DDLogInfo("Error getting extended security options for path %@ errno %i", path, err);
        return QByteArray();
    }
    return block;
}

bool extendedSecurityBlockHoldsACL(const QByteArray &block)
{
    if (block.size() > kExtendedSecurityBlockSize)
        return false;
    unsigned char head[kDataOffset] = {};
    std::memcpy(head, block.constData(), static_cast<size_t>(qMin(block.size(), qsizetype(kDataOffset))));
    return (readU32(head + 4) & kACLBit) && readU32(head + kReferenceOffset + 4) != 0;
}

void setExtendedSecurityOptions(const QByteArray &block, const QString &forPath)
{
    // A file that had no access-control list gets nothing back, not even its owner or group.
    if (!extendedSecurityBlockHoldsACL(block))
        return;
    unsigned char buffer[kExtendedSecurityBlockSize] = {};
    std::memcpy(buffer, block.constData(), static_cast<size_t>(block.size()));
    const quint32 returned = readU32(buffer + 4);
    const quint32 aclLength = readU32(buffer + kReferenceOffset + 4);

    const QByteArray native = platform::fileSystemRepresentation(forPath);
    const platform::FileDescriptor fd(
        native.isEmpty() ? -1 : ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const int openError = !fd ? (native.isEmpty() ? ENOENT : errno) : 0;
    struct stat st = {};
    const int statError = openError ? openError : (::fstat(fd.get(), &st) == 0 ? 0 : errno);

    int err = statError;
    if (err == 0) {
        const quint64 dataLength = readU32(buffer);
        const qint64 offset = static_cast<qint32>(readU32(buffer + kReferenceOffset));
        const qint64 start = kReferenceOffset + offset;
        if (dataLength > kExtendedSecurityBlockSize || offset < 8 || start + aclLength > qint64(dataLength))
            err = EINVAL;
        else if (S_ISLNK(st.st_mode))
            err = ELOOP;
        else
            err = applyACL(descriptorPath(fd.get(), native), S_ISDIR(st.st_mode), buffer + start, aclLength);
    }
    if (err != 0)
        DDLogInfo("Error setting extended security options for path %@ errno %i", forPath, err);

    if (returned & kOwnerBit) {
        const auto uid = readIdentity(buffer + kOwnerOffset, kUserPrefix);
        err = statError                                                     ? statError
            : !uid                                                          ? EINVAL
            : ::fchownat(fd.get(), "", *uid, gid_t(-1), AT_EMPTY_PATH) == 0 ? 0
                                                                            : errno;
        if (err != 0)
            DDLogInfo("Error setting owner UUID for path %@ errno %i", forPath, err);
    }
    if (returned & kGroupBit) {
        const auto gid = readIdentity(buffer + kGroupOffset, kGroupPrefix);
        err = statError                                                     ? statError
            : !gid                                                          ? EINVAL
            : ::fchownat(fd.get(), "", uid_t(-1), *gid, AT_EMPTY_PATH) == 0 ? 0
                                                                            : errno;
        if (err != 0)
            DDLogInfo("Error setting group UUID for path %@ errno %i", forPath, err);
    }
}

} // namespace NVFileManager
