#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <optional>

namespace platform {

// The desktop's trash in the freedesktop.org layout (files/ and info/*.trashinfo), so that file managers list
// what went there and can put it back.
//
// An entry on the file system of the home trash ($XDG_DATA_HOME/Trash) goes there, with its absolute path
// in the info file. An entry on another file system goes to the trash at the top of that file system:
// "$topdir/.Trash/$uid" when an administrator made "$topdir/.Trash" (a real folder with the sticky bit),
// else "$topdir/.Trash-$uid" (made 0700 when missing, used only when it is a real folder of this user),
// with its path relative to the top in the info file. Nothing is ever copied across file systems: where no
// trash can take the entry, it stays where it is and the move fails.
//
// QFile::moveToTrash is not used: in Qt 6.4 it writes paths unescaped (a line feed in a name breaks the
// info file) and, when it cannot set up the home trash, moves the entry into "./files" below the working
// folder and reports success.
class Trash
{
public:
    Trash() = delete;

    // Moves the entry at `path` (a final symbolic link itself, not what it points to) into the trash and
    // answers where it is now. The info file "info/<name>.trashinfo" is made first, exclusively, so two
    // movers never take one name; a name in use gets ".2", ".3", ... Nothing, with `error` set, when the
    // entry is missing or cannot be moved; a failed move leaves no info file behind.
    [[nodiscard]] static std::optional<QString> moveToTrash(const QString &path, Error *error = nullptr);

    // The home trash: $XDG_DATA_HOME/Trash (~/.local/share/Trash by default).
    static QString homeTrashFolder();
};

} // namespace platform
