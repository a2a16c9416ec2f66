#pragma once

#include <QString>

namespace platform {

// The application's own folders. Everything here may name hidden items, so folders are 0700.
namespace AppFolders {

// "The user Library folder": the application's data folder (QStandardPaths::AppDataLocation), created with
// mode 0700 when missing. Logs, external.dat, Preferences/marks.plist and .depot/ live here.
QString libraryFolder();

// The private per-user temporary root of the primary vault: $XDG_CACHE_HOME/<org>/<app>/Temp (0700), on the
// home file system, never a predictable name in the shared /tmp.
QString temporaryRoot();

// Creates `path` and any missing parents; the folders created get mode 0700 and an existing `path` is
// narrowed to 0700. Returns false when `path` cannot be made a folder.
bool ensurePrivateFolder(const QString &path);

} // namespace AppFolders

} // namespace platform
