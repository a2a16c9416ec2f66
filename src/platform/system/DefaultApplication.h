#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace platform {

// An installed application as its desktop entry describes it.
struct DesktopApplication
{
    QString desktopId; // "org.example.Editor.desktop"
    QString desktopFile; // the entry that was read (the first of that ID in the XDG data folders)
    QString name; // Name, in the user's language where the entry has it
    // The canonical path of the program its Exec starts (found in PATH when Exec names no path); empty when
    // Exec names none or it is not an executable file.
    QString executablePath;
};

// A running process of an application.
struct RunningApplication
{
    qint64 pid = 0;
    QString name; // the application's name, else the process's command name
};

// The application the desktop opens `path` with: the MIME type from its name and contents (QMimeDatabase), then
// that type's default application. Nothing when no installed application is set for it.
// Reads files only; safe from any thread.
[[nodiscard]] std::optional<DesktopApplication> defaultApplicationForFile(const QString &path);

// The default application of a MIME type, as the XDG MIME Applications rules choose it. The mimeapps.list files
// are read in this order, each folder's desktop-specific lists ("<desktop>-mimeapps.list" for each name in
// XDG_CURRENT_DESKTOP) before its plain one: $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications,
// $XDG_DATA_DIRS/applications. The first installed entry of [Default Applications] in any of them wins; then the
// first installed entry of [Added Associations]; then the first of the desktop database's mimeinfo.cache files.
// The type itself is tried first, then each type it inherits from. Type names in the lists are compared by
// their canonical names, so aliases match. An ID is installed when its desktop entry is found in the
// applications folders of the XDG data folders ("vendor-app.desktop" also as "vendor/app.desktop") and the
// first entry found is not marked Hidden.
[[nodiscard]] std::optional<DesktopApplication> defaultApplicationForMimeType(const QString &mimeType);

// The canonical path of the executable a desktop entry's Exec value starts, by the Desktop Entry rules: string
// escapes, then arguments split on spaces with double-quoted arguments, field codes dropped. A leading
// "env [options] VAR=value ..." is passed over to the program it starts. A name without a slash is found in
// PATH. Empty when there is no program or it is not an executable file.
[[nodiscard]] QString executableForExec(const QString &exec);

// This user's processes (other than this one) running `application`: their /proc/<pid>/exe is the
// application's executable path. A process whose executable was replaced after it started ("(deleted)")
// still counts. Empty for an application without an executable path.
[[nodiscard]] QList<RunningApplication> runningInstances(const DesktopApplication &application);

} // namespace platform
