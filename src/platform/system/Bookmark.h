#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

struct Error;
class VolumeService;

// A stored reference to a file or folder that finds it again after it has moved.
//
// The data is a small versioned record: the path, the device and inode numbers, the UUID of the volume's
// file system and the path inside that file system. Resolving finds the target
//  - at its path, when the entry there is still the same inode;
//  - on its volume mounted at another place (found by the volume UUID), at the same path inside it;
//  - renamed within its parent folder (found by its inode among the siblings);
// and otherwise at its old path or place on its volume when something exists there.
// Paths are kept as the bytes the kernel names (platform::fileSystemRepresentation), so a name that is not UTF-8
// is bookmarked and found again exactly.
//
// Access is bookkeeping only: there is no sandbox to open, so start/stop keep a per-path count.
class Bookmark
{
public:
    Bookmark() = delete;

    // The bookmark data of an existing entry (a symbolic link at the end is not followed).
    // Empty, with `error` set, when the entry cannot be examined.
    [[nodiscard]] static QByteArray create(const QString &path, Error *error = nullptr);
    [[nodiscard]] static QByteArray create(const QString &path, const VolumeService &volumes, Error *error = nullptr);

    // The present path of the bookmarked entry; empty, with `error` set, when the data is not a bookmark
    // or the entry cannot be found.
    [[nodiscard]] static QString resolve(const QByteArray &data, Error *error = nullptr);
    [[nodiscard]] static QString resolve(const QByteArray &data, const VolumeService &volumes, Error *error = nullptr);

    // Access bookkeeping: start counts up (and answers true for a non-empty path), stop counts down.
    static bool startAccessingSecurityScopedResource(const QString &path);
    static void stopAccessingSecurityScopedResource(const QString &path);
    static int accessCount(const QString &path);
};

} // namespace platform
