#pragma once

#include "File.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Brings over the items that the earlier products ("Nivello", the first version of this product, and
// "Tessaloq") hid in ".SYS_INDEX" folders.
//
// Where their files are looked for on Linux: the other platform's "Application Support" folder is the XDG
// data folder and its "Preferences" folder the XDG config folder, so
//   data file    $XDG_DATA_HOME/<App>/FilesInfo.<App>        (default ~/.local/share)
//   preferences  $XDG_CONFIG_HOME/com.zorvane.<App>.plist     (default ~/.config)
//
// This part holds what the run needs of the earlier products' files: the data file's records, read and written
// back, and the old password check against their preferences.
class NVMigrationAssistant
{
public:
    using Records = QList<std::shared_ptr<File>>;

    // The records of the data file at `path`; none when it cannot be read (missing, not a regular file, a
    // link, too large) or decoded. A readable file with an empty list answers an empty list.
    std::optional<Records> readFilesInfoFileAtPath(const QString &path) const;
    // Replaces the data file at `path` with {"files": files} in one step (0600). A failure is logged with
    // "Failed to save files info to file %@" and answers false.
    [[nodiscard]] bool saveFilesArrayToDisk(const Records &files, const QString &atPath) const;

    // Moves the item of a hidden record (state 1) from its ".SYS_INDEX" place back to where
    // BaseNivelloLogic::constructOriginalFullFileName() puts it, and points the record there. Refused, with
    // nothing moved and the record unchanged: a path without ".SYS_INDEX", a name that would leave its folder
    // ("." or ".." before or after reversal), a symbolic link or non-folder anywhere from the first
    // ".SYS_INDEX" on or on the way to the target below the same folder, a missing source, and an existing
    // target (never overwritten). The folder holding the first ".SYS_INDEX" is the user's and may be reached
    // through links.
    [[nodiscard]] bool moveHiddenItemBack(File &record) const;

    // "UPW" of the earlier product's preferences; false when they or the entry are missing.
    bool isNivello1PasswordEnabledForApp(const QString &bundleIdentifier) const;
    // "Password" of the same preferences; a null string when there is none.
    QString storedPasswordForApp(const QString &bundleIdentifier) const;
    // The MD5 digest of the ASCII bytes of `string` in 32 lowercase hexadecimal digits; a string that is not
    // pure ASCII is digested as empty input.
    QString cypher(const QString &string) const;
    // Whether `stored` is cypher() of `typed`, exactly; false when nothing is stored.
    bool checkPassword(const QString &typed, const QString &withPassword) const;

    static bool isNivello1DataPresent();
    static bool isTessaloqDataPresent();
    static QString pathForDataFileForApp(const QString &appName);
    // The name shown in texts: "Tessaloq" when no "Nivello" data exists, the localized "Tessaloq and Nivello"
    // when both exist, else "Nivello".
    static QString nivello1Name();

    // The earlier product's bundle identifier: the maker's prefix and the application name.
    static QString bundleIdentifierForApp(const QString &appName);
    static QString preferencesPathForBundleIdentifier(const QString &bundleIdentifier);

    static const QString &nivello1AppName();
    static const QString &tessaloqAppName();
};
