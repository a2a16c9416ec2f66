#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

#include <sys/stat.h>

// File-system services shared by the vault code and the hiding engine. They hold no state (except the
// cached home folder) and run on the caller's thread.
namespace NVFileManager {

// What the physical walk reports an entry as.
enum class FTSEntryKind : quint8 {
    Other = 0, // regular files, and entries that cannot be read or examined (an unreadable folder too)
    Folder = 1, // a folder the walk can enter, reported on the way down only
    SymbolicLink = 2, // a symbolic link, whether its target exists or not
};

// Called for each entry in pre-order: full path, true for the first entry (the root) only, kind, size from
// the entry's status, and a stop flag that ends the walk when set.
using FTSEnumerationHandler
    = std::function<void(const QString &path, bool isRoot, FTSEntryKind kind, qint64 size, bool *stop)>;

// Called for each entry below the root down to the maximum depth: path relative to the root, depth (1 for
// the root's children), folder flag, a skip flag (set it to leave the entry's descendants unread) and a
// stop flag.
using FTSSubpathHandler = std::function<void(const QString &subpath, int depth, bool isFolder, bool *skip, bool *stop)>;

// Physical walk: never follows links, never changes the working folder, does not enter folders on another
// device than the root (such a mount point is reported as a folder). A folder that cannot be read is
// reported once, as Other. A null handler writes a console line and reports nothing. Paths are decoded with
// platform::stringWithFileSystemRepresentation, so every name comes back exactly.
void FTSEnumerateAtURL(const QUrl &url, const FTSEnumerationHandler &handler);
void FTSEnumerateAtURL(const QString &path, const FTSEnumerationHandler &handler);

// One entry of the physical walk, in the file system's own bytes, with what the walk knows of it.
struct FTSNativeEntry
{
    QByteArrayView path;
    bool isRoot = false;
    FTSEntryKind kind = FTSEntryKind::Other;
    const struct stat *status = nullptr; // the entry's own status (lstat); null when it could not be examined
    int error = 0; // errno of a failed examination or of a folder that could not be read; 0 otherwise
};
// Called for each entry in pre-order; setting `skipDescendants` on a folder leaves its contents unread.
using FTSNativeEnumerationHandler = std::function<void(const FTSNativeEntry &entry, bool *skipDescendants, bool *stop)>;

// The physical walk above over a path given as bytes. A folder is opened relative to its parent's descriptor
// (never through a link), read whole before it is reported, and its entries are examined relative to it, in
// the order the folder lists them. A folder that is no longer the one examined when it is opened (replaced in
// between, by a link or another folder) is reported like one that cannot be read, with EAGAIN; so is a folder
// that is one of its own ancestors (a bind mount), with ELOOP. Depth and path length
// are not bounded: deep levels let their descriptors go and get them back through "..", checked likewise; an
// entry of a folder that cannot be got back is reported with status null and that error.
void FTSEnumerateNativePath(const QByteArray &path, const FTSNativeEnumerationHandler &handler);

// Called with a folder's path right before the physical walk opens it (null: nothing). Only for tests, set
// while no walk runs.
void setFolderOpenObserverForTesting(std::function<void(QByteArrayView path)> observer);

// Bounded walk: follows links, does not enter other devices, never reports the root. A folder the walk
// enters but cannot read is reported once, with the folder flag false. Depths come from the walk itself, so
// an unreadable folder never shifts its siblings' depths.
void FTSEnumerateSubpathsAtURL(const QUrl &url, int maxDepth, const FTSSubpathHandler &handler);
void FTSEnumerateSubpathsAtURL(const QString &path, int maxDepth, const FTSSubpathHandler &handler);

// The extended-attribute name a key is stored under: keys go into the "user." namespace
// ("com.apple.FinderInfo" is "user.com.apple.FinderInfo"; a key already in it stays). Keys of the system,
// security and trusted namespaces are refused (empty answer): they are never read or written here.
QByteArray extendedAttributeName(const char *key);

// The attribute's value; null when it is missing, empty, refused or cannot be read. A symbolic link at the
// end of the path is not followed.
QByteArray externalAttributeValueforItemAtPath(const QString &path, const char *key);

// Creates or replaces the attribute without following a final symbolic link; empty bytes write nothing.
// The outcome is not reported.
void setExternalAttributeValueforItemAtPath(const QString &path, const char *key, const QByteArray &value);

// The path of a new child of `path` named by a fresh upper-case UUID text. With `create` the folder is made
// (mode 0700, and any missing intermediate folders likewise); empty when that fails. Without `create` only
// the path is answered.
QString createUniqueDirectoryAtPath(const QString &path, bool create = true);

// The file URL of the user Library folder (the application's private data folder); empty when there is none.
QUrl userLibraryURL();

// The account's real home folder from the password database, read once per process.
QString homeDir();

// Removes an entry and everything below it without following links or leaving its file system, making folders
// writable for their owner on the way; the first errno, 0 on success.
int removeTree(const QByteArray &path);

} // namespace NVFileManager
