#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Joins a relative path read from stored data (a vault index, a bookmark) onto the folder it belongs in,
// and answers the joined path only when it names an entry strictly inside that folder. Refused: an empty
// or absolute relative path, a "." or ".." component, a NUL anywhere, and any result that, after joining
// and cleaning, is not below `base` by whole components. The test is on the text alone: whoever opens the
// answer must still not follow symbolic links inside the folder.
//
// This is the one way the engine builds a path from stored data; a record whose path is refused is
// damaged and must never be followed.
[[nodiscard]] std::optional<QString> containedPath(const QString &base, const QString &relative);
// The same on native bytes, for paths that must survive any file name.
[[nodiscard]] std::optional<QByteArray> containedPath(const QByteArray &base, const QByteArray &relative);

} // namespace platform
