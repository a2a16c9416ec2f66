#pragma once

#include "platform/system/UserDefaults.h"
#include "vault/eraser/NVFileRemoveOperation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>

// Preference keys of the user defaults; each constant's value is the bare key.
inline constexpr char kNVPrefsShowStatusBarItem[] = "ShowStatusBarItem";
inline constexpr char kNVPrefsShouldStartAtLogin[] = "ShouldStartAtLogin";
inline constexpr char kNVPrefsAutoRevealFromMainApp[] = "AutoRevealFromMainApp";
inline constexpr char kNVPrefsAutoRevealFromMenuApp[] = "AutoRevealFromMenuApp";
inline constexpr char kNVPrefsAutoLockMode[] = "AutoLockMode";
inline constexpr char kNVPrefsShowTagsGroup[] = "ShowTagsGroup";
inline constexpr char kNVPrefsAutohideMode[] = "AutohideMode";
inline constexpr char kNVPrefsSecureEraseMode[] = "EraseMode";
inline constexpr char kNVPrefsFilesSortingType[] = "FilesSortingType";
inline constexpr char kNVPrefsNotesSortingType[] = "NotesSortingType";
inline constexpr char kNVPrefsFilesSortingAscending[] = "FilesSortingAscending";
inline constexpr char kNVPrefsNotesSortingAscending[] = "NotesSortingAscending";
inline constexpr char kNVPrefsEnableSecureErase[] = "EnableSecureErase";
inline constexpr char kNVPrefsBackupToKeychain[] = "BackupToKeychain";
inline constexpr char kNVPrefsShowCounterNearGroup[] = "ShowCounterNearGroup";
inline constexpr char kNVPrefsShowFileManagerActions[] = "ShowFileManagerActions";
inline constexpr char kNVDontShowSecureErasingAlert[] = "DontShowSecureErasingAlert";
inline constexpr char kNVDontShowItemMayBeUsedAlert[] = "DontShowItemMayBeUsedAlert";
inline constexpr char kNVKeepAssistantAlertWasShown[] = "KeepAssistantAlertWasShown";

// Notices on the default notification centre, sender null.
inline constexpr char kNVPrefsAutoLockModeDidChange[] = "AutoLockModeDidChange";
inline constexpr char NVShowCounterNearGroup[] = "NVShowCounterNearGroup";
inline constexpr char NVShowIndicatorNearGroup[] = "NVShowIndicatorNearGroup";

// The address the login item starts the application with; the shell recognises a launch at login by it.
inline constexpr char kNVLaunchedAtLoginURL[] = "zorvanenivello2://launchedAtLogin";

// The string-table key of the secure-erase mode's help text.
inline constexpr char kNVPrefsSecureEraseModeHelp[] = "SecureEraseModeHelp";

// The one place where the user's preferences are named, defaulted, read and written, over the user defaults.
// Reads and writes may come from any thread. The store also answers the secure eraser's settings.
class NVPreferences : public NVSecureEraseSettings
{
public:
    // Registers the fourteen defaults in `defaults` and derives the auto-lock interval.
    explicit NVPreferences(platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults());
    ~NVPreferences() override;
    Q_DISABLE_COPY_MOVE(NVPreferences)

    // The process's store, made on first use; it becomes the secure eraser's settings source.
    static NVPreferences &sharedInstance();

    bool isStatusBarIconEnabled() const;
    void setStatusBarIconEnabled(bool enabled);
    bool isTagsGroupVisible() const;
    void setTagsGroupVisible(bool visible);
    bool shouldAutoRevealFromMainApp() const;
    void setShouldAutoRevealFromMainApp(bool reveal);
    bool shouldAutoRevealFromMenuApp() const;
    void setShouldAutoRevealFromMenuApp(bool reveal);

    // 0 never, 1 30 s, 2 60 s, 3 300 s, 4 900 s.
    quint64 autoLockMode() const;
    // Stores the mode, derives the interval and posts "AutoLockModeDidChange" on the caller's thread.
    void setAutoLockMode(quint64 mode);

    // At quit with visible items: 0 ask, 1 hide everything, 2 quit without hiding. Written to disk at once.
    quint64 autohideMode() const;
    void setAutohideMode(quint64 mode);

    // 0 one pass of zeros, 1 one pass of random data, 2 three passes. Written to disk at once.
    quint64 secureEraseMode() const override;
    void setSecureEraseMode(quint64 mode);

    // Seconds of idle time before auto-lock; 2147483647 for mode 0 and unknown modes.
    static double timeIntervalFromMode(quint64 mode);

    quint64 filesSortingType() const;
    void setFilesSortingType(quint64 type);
    bool filesSortingAscending() const;
    void setFilesSortingAscending(bool ascending);
    quint64 notesSortingType() const;
    void setNotesSortingType(quint64 type);
    bool notesSortingAscending() const;
    void setNotesSortingAscending(bool ascending);

    // The login item's identifier: the application identifier plus ".LaunchAtLoginHelper". It names the
    // XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
    static QString launchAtLoginHelperApp();
    static QString loginItemPath();
    // The autostart entry that starts `program` with kNVLaunchedAtLoginURL, quoted for the Exec key; empty
    // when the program's path holds a control character, which no Exec line can carry.
    static QByteArray loginItemDesktopEntry(const QString &program);

    // Writes (0600, atomically) or removes the autostart entry when the wish differs from the current state;
    // a failure is logged "SMLoginItemSetEnabled failed!". Writes nothing to the defaults.
    void setShouldLaunchAtLogin(bool launch);
    // True when the autostart entry is a regular file whose desktop entry is enabled and starts the
    // application with kNVLaunchedAtLoginURL.
    bool shouldLaunchAtLogin() const;

    bool isSecureEraseEnabled() const override;
    void setSecureEraseEnabled(bool enabled);

    // At most the first three of the user's languages, joined by ",": the list stored under
    // "AppleLanguages" when there is one, else the desktop's interface languages.
    QString preferredLanguages() const;
    // "product=…&version=…&user=…&OS=…&lang=…" for the web links the application opens.
    QString defaultTrackingParameters() const;

    // The secure-erase mode's help text, from the string table.
    static QString secureEraseModeHelpText();

    double autoLockTimeInterval() const;
    void setAutoLockTimeInterval(double interval);
    // Whether a file manager offers "Hide with Nivello": either of the actions (the Nautilus script, the KDE
    // service menu) exists in the user's XDG data folder.
    bool isFinderServiceEnabled() const;
    // Writes both actions, starting this program, or removes them, and keeps the wish under
    // "ShowFileManagerActions" for later starts. True when the actions are then as wished; a failure is logged.
    [[nodiscard]] bool setFinderServiceEnabled(bool enabled);
    // A start's desktop files (DesktopIntegration) in the user's XDG data folder, starting `program`: the desktop
    // entry, the MIME type and the icon, and the file managers' actions as "ShowFileManagerActions" says (on until
    // the user switches them off; removed while off). Answers the paths written.
    QStringList installDesktopFiles(const QString &program) const;
    bool shouldBackupToKeychain() const;
    void setShouldBackupToKeychain(bool backup);

    platform::UserDefaults &defaults() const;
    void setDefaults(platform::UserDefaults &defaults);

private:
    std::atomic<double> m_autoLockTimeInterval { 0 };
    std::atomic<bool> m_shouldBackupToKeychain { false };
    std::atomic<platform::UserDefaults *> m_defaults;
};
