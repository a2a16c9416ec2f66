#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// The files that make the desktop know the application: its desktop entry (started with the files and
// addresses it is asked to open, "%U", among them the login item's address, plus an "Open with Nivello"
// action taking files), the MIME type of vault bundles ("*.qvault"), its icon, and the file managers'
// "Hide with Nivello" actions (a Nautilus script, a KDE service menu) that start the program with the selected
// files as arguments; a running instance receives them through the single-instance hand-over. They live in
// the program's resources and are written into the user's XDG data folder at start-up, so every entry always
// starts the program that runs; the file managers' actions only while the user wants them (the preferences).
namespace DesktopIntegration {

// The desktop entry's file name, the application identifier plus ".desktop"; also the desktop file name
// that Qt hands to the window system.
QString desktopFileName();

// The desktop entry starting `program`, quoted for the Exec key; empty when the path holds a control
// character, which no Exec line can carry.
QByteArray desktopEntry(const QString &program);

// The Nautilus script "Hide with Nivello" starting `program` with the selected local files; empty when the
// path holds a control character.
QByteArray nautilusScript(const QString &program);

// The KDE service menu "Hide with Nivello" starting `program` with the selected local files; empty when the
// path holds a control character.
QByteArray serviceMenu(const QString &program);

// One argument of a desktop entry's Exec key: quoted when it holds a reserved character, '%' doubled (field
// codes), and every backslash doubled again for the string escaping of the key file.
QByteArray execArgument(const QByteArray &argument);

// Writes the desktop entry for `program`, the MIME type, the icon and, with `withFileManagerActions`, the
// Nautilus script and the KDE service menu below `dataHome` (the XDG data folder: applications/, mime/packages/,
// icons/hicolor/scalable/apps/, nautilus/scripts/, kio/servicemenus/) where they are missing or differ in content
// or mode (the script and the service menu are executable: both file managers require it). Without
// `withFileManagerActions` the two actions are removed where they exist. Answers the paths it wrote; a file it
// could not write is left out (the desktop then only lacks it), and so is every file starting a program whose
// path holds a control character.
QStringList installDesktopFiles(const QString &program, const QString &dataHome, bool withFileManagerActions = true);
// The same below the user's XDG data folder.
QStringList installDesktopFiles(const QString &program);

// The file managers' "Hide with Nivello" actions below `dataHome`: the Nautilus script and the KDE service menu.
QStringList fileManagerActionPaths(const QString &dataHome);
// True when either action is a file below `dataHome`: a file manager offers it.
bool hasFileManagerActions(const QString &dataHome);
// Writes both actions starting `program` where they are missing or differ; true when both then hold what they
// should.
[[nodiscard]] bool installFileManagerActions(const QString &program, const QString &dataHome);
// Removes both actions; true when neither is left.
[[nodiscard]] bool removeFileManagerActions(const QString &dataHome);

// Asks the desktop's caches to read the written files again (update-mime-database for a new MIME type,
// update-desktop-database for a new entry), where those tools exist. Does not wait for them.
void refreshDesktopDatabases(const QStringList &written, const QString &dataHome);

} // namespace DesktopIntegration

} // namespace platform
