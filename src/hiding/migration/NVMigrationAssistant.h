#pragma once

#include "File.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class NVVault;

namespace platform {
class VolumeService;
}

// Brings over the items that the earlier products ("Nivello", the first version of this product, and
// "Tessaloq") hid in ".SYS_INDEX" folders.
//
// Where their files are looked for on Linux: the other platform's "Application Support" folder is the XDG
// data folder and its "Preferences" folder the XDG config folder, so
//   data file    $XDG_DATA_HOME/<App>/FilesInfo.<App>        (default ~/.local/share)
//   preferences  $XDG_CONFIG_HOME/com.zorvane.<App>.plist     (default ~/.config)
//
// The run, started from the offer's alert (NVMigrationWindow): for "Nivello", then "Tessaloq", whose data file
// exists, the old password is asked when one was set, every listed item is put back in its place and registered
// in the vault that serves its volume, the items that were hidden are hidden again by the hide manager, and the
// data file is removed once every record is migrated. The worker runs on a background queue; the alerts, the
// password sheet and the registration run on the main thread, reached from the worker by a waiting hop; the
// hide completions settle their records on the hide manager's thread. The results alert comes once, when the
// worker is done and no record is pending.
//
// Rules that keep the user's data safe:
// - a data file that exists but cannot be read is never removed: an error alert names it and it stays;
// - a data file that is written back lists every record that was not migrated (failed, not reached after a
//   cancel, or still pending), each with the path where its item lies now;
// - a hidden item that cannot be moved out of ".SYS_INDEX" is failed, neither registered nor hidden, and its
//   record keeps its path; a record written back after its hide failed (state 1, no longer in ".SYS_INDEX") is
//   hidden again from where it lies;
// - the results alert names the products the run started with (their data files may be gone by then), and
//   reports errors also after a cancel or an unreadable data file.
class NVMigrationAssistant
{
    struct State;
    friend class NVMigrationRun;

public:
    using Records = QList<std::shared_ptr<File>>;
    // The vault that serves the item at `itemURL`; with `createIfNeeded` one may be made (asking the user).
    using VaultLookup = std::function<std::shared_ptr<NVVault>(const QUrl &itemURL, bool createIfNeeded)>;

    NVMigrationAssistant();
    ~NVMigrationAssistant();
    NVMigrationAssistant(const NVMigrationAssistant &) = delete;
    NVMigrationAssistant &operator=(const NVMigrationAssistant &) = delete;

    // Null: the shared vault manager's vaultForItemAtURL() without a proposed vault.
    void setVaultLookup(VaultLookup lookup);
    // Decides which missing items lie on another volume; null: the shared service.
    void setVolumeService(const platform::VolumeService *service);

    // ---- the run; main thread ----
    // The offer: brings a shown alert to the front; else, when an earlier product's data file exists, shows it.
    void migrateFromNivello1IfNeeded();
    // Drops the alert.
    void cancelAction();
    // Stops the run before the next product or record.
    void cancelWhileInProgressAction();
    // Starts the run from the offer.
    void migrateAction();
    void showResultsAlertWithMigratedCount(quint64 count, bool failed);
    // The password sheet, asked again after a wrong password; whether the right one was given.
    bool checkPasswordForApp(const QString &bundleIdentifier);

    bool hasMigrationAlert() const;
    bool isCancelled() const;
    void setCancelled(bool cancelled);
    bool isNivello1PassOK() const;
    bool isNivello1PassWrong() const;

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

private:
    std::shared_ptr<State> d;
};
