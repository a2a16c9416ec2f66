#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

// The attribute dictionary of a file-system entry: what an entry carries besides its contents, as a map
// under the keys below. A symbolic link at the end of a path is never followed: its own attributes are read
// and written.
namespace FileAttributes {

// Keys. Numbers are qulonglong, flags bool, dates QDateTime in UTC. A QDateTime holds milliseconds, so each date
// has a companion key with the nanoseconds past its millisecond (0 to 999999, absent when 0): the two together are
// the file system's time to the nanosecond, and a dictionary stored without them (an earlier vault) still gives
// the millisecond. Readers of a dictionary take any integer type (a dictionary that went through storage may carry
// qlonglong).
inline constexpr char NSFileType[] = "NSFileType"; // one of the type values below
inline constexpr char NSFileSize[] = "NSFileSize";
inline constexpr char NSFilePosixPermissions[] = "NSFilePosixPermissions"; // mode bits 07777
inline constexpr char NSFileOwnerAccountName[] = "NSFileOwnerAccountName"; // only when the ID has a name
inline constexpr char NSFileGroupOwnerAccountName[] = "NSFileGroupOwnerAccountName";
inline constexpr char NSFileOwnerAccountID[] = "NSFileOwnerAccountID";
inline constexpr char NSFileGroupOwnerAccountID[] = "NSFileGroupOwnerAccountID";
inline constexpr char NSFileCreationDate[] = "NSFileCreationDate"; // only where the file system keeps it
inline constexpr char NSFileModificationDate[] = "NSFileModificationDate";
inline constexpr char NSFileAccessDate[] = "NSFileAccessDate";
inline constexpr char NSFileCreationDateNanoseconds[] = "NSFileCreationDateNanoseconds";
inline constexpr char NSFileModificationDateNanoseconds[] = "NSFileModificationDateNanoseconds";
inline constexpr char NSFileAccessDateNanoseconds[] = "NSFileAccessDateNanoseconds";
inline constexpr char NSFileImmutable[] = "NSFileImmutable"; // only when the flags could be read
inline constexpr char NSFileAppendOnly[] = "NSFileAppendOnly";
// Every extended attribute of the "user." namespace, by the name NVFileManager's key mapping gives it
// ("user.com.apple.FinderInfo" is "com.apple.FinderInfo"), to its bytes. Absent when there are none.
inline constexpr char NSFileExtendedAttributes[] = "NSFileExtendedAttributes";

// Values of NSFileType.
inline constexpr char NSFileTypeRegular[] = "NSFileTypeRegular";
inline constexpr char NSFileTypeDirectory[] = "NSFileTypeDirectory";
inline constexpr char NSFileTypeSymbolicLink[] = "NSFileTypeSymbolicLink";
inline constexpr char NSFileTypeSocket[] = "NSFileTypeSocket";
inline constexpr char NSFileTypeCharacterSpecial[] = "NSFileTypeCharacterSpecial";
inline constexpr char NSFileTypeBlockSpecial[] = "NSFileTypeBlockSpecial";
inline constexpr char NSFileTypeUnknown[] = "NSFileTypeUnknown"; // FIFOs among them

// The attribute dictionary of the entry; empty, with `error` set, when the entry cannot be examined.
[[nodiscard]] QVariantMap attributesOfItemAtPath(const QString &path, platform::Error *error = nullptr);
// The same; `listedNames` gets the names of every extended attribute of the entry (system ones too), or none when
// they could not be listed.
[[nodiscard]] QVariantMap attributesOfItemAtPath(
    const QString &path, platform::Error *error, std::optional<QList<QByteArray>> *listedNames);
// The same for the entry at `path` that `fd` is open on: its status and the listing of its extended attributes
// are read through the descriptor, with no look-up of the path (only the values of listed attributes, which most
// files have none of, are read by the path).
[[nodiscard]] QVariantMap attributesOfOpenItem(
    int fd, const QString &path, platform::Error *error, std::optional<QList<QByteArray>> *listedNames);

// Restores what the dictionary holds, each step only for the keys present and each failure ignored:
//  1. the immutable and append-only flags are cleared when the dictionary sets them (else nothing
//     else could be written);
//  2. the extended attributes (existing ones the dictionary does not name stay);
//  3. owner, then group (IDs; the names when there are no IDs), so that a change of owner cannot drop
//     mode bits set after it;
//  4. the permissions (not on a symbolic link, which has none of its own);
//  5. `further`: other metadata of the entry that has to be written while it is still writable;
//  6. set-user-ID, set-group-ID and sticky bits again if a change of owner in step 5 dropped them;
//  7. the modification and access times, to the nanosecond the dictionary holds (a link's own);
//  8. the immutable and append-only flags, last.
// The creation date and the time of the last status change cannot be set on Linux and are left as they are.
void setAttributesOfItemAtPath(
    const QVariantMap &attributes, const QString &path, const std::function<void()> &further = {});
// Steps 3, 4, 6 and 7 for a regular file the caller has just made and holds open as `fd` (named or not yet):
// owner, group, permissions and modification and access times, each through the descriptor. A new file has no extended
// attributes or flags of its own; the caller sets those it needs by the path. `status`, when given, is the file's
// status as it was made (type, owner, group, mode), known to the caller: then none is read.
void setAttributesOfNewFile(const QVariantMap &attributes, int fd, const struct stat *status = nullptr);
// The time a date key and its nanoseconds key hold; none without a valid date. Nanoseconds out of range are ignored.
[[nodiscard]] std::optional<struct timespec> timeOf(
    const QVariantMap &attributes, const char *dateKey, const char *nanosecondsKey);
// The permission bits (07777) the dictionary holds; none when it holds none, or a value above 07777.
[[nodiscard]] std::optional<mode_t> permissions(const QVariantMap &attributes);

} // namespace FileAttributes
