#pragma once

#include "shell/shortcuts/SRRecorderControl.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NVGlobalShortcutController;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolBar;
class QWidget;

namespace platform {
struct Error;
class VolumeService;
} // namespace platform

namespace Ui {
class Preferences;
}

// The preferences window ("Preferences"): four tabs switched from a toolbar (general, password, shortcuts,
// security), each control writing through at once; the window keeps no settings of its own. The window's height
// follows the tab shown, its top edge staying where it is. The application delegate makes the controller on first
// use while unlocked and drops it at every lock, so each unlock shows a freshly loaded window. Main thread only.
class NVPreferencesWindowController : public QObject, public SRRecorderControlDelegate
{
    Q_OBJECT

public:
    // Works with the shared shortcut controller.
    explicit NVPreferencesWindowController(QObject *parent = nullptr);
    ~NVPreferencesWindowController() override;
    Q_DISABLE_COPY_MOVE(NVPreferencesWindowController)

    static QString windowNibName() { return QStringLiteral("Preferences"); }

    // The window, loaded (and set up) on first call.
    QWidget *window();
    void showWindow();
    void close();

    // ---- actions of the controls ----
    void autoLockModeDidChange(int index);
    void autoHideModeDidChange(int index);
    // The tray icon follows the box, and starting at login follows the icon: off while there is no icon, back
    // to the user's last choice ("ShouldStartAtLogin") when it returns.
    void toggleStatusBarItem(bool on);
    // Writes or removes the autostart entry. A failure is logged and shown, and the box goes back.
    void toggleLaunchAtLoginItem(bool on);
    // Makes or removes the keyring's copy of the master password. A failure is shown, and the box and
    // "BackupToKeychain" go back: no box may claim a copy that does not exist.
    void toggleBackupToKeychain(bool on);
    // Writes or removes the file managers' "Hide with Nivello" actions at once; the box opens showing whether they
    // exist. A failure is shown and the box shows what is left.
    void toggleFinderService(bool on);
    // Stores "EnableSecureErase" and asks the quit-time secure-erase question again.
    void toggelSecureErase(bool on);
    void secureEraseModeDidChange(int index);
    void changePasswordAction();
    void restoreShortcutDefaults();
    // Moves the primary vault to a place chosen in the vault save dialog; refused while the vault is busy.
    void changeDefaultVaultLocation();

    // Tabs 1 to 4: general, password, shortcuts, security.
    void switchToTabNumber(int number);
    int currentTabNumber() const { return m_currentTab; }

    // Recorders' delegate.
    void shortcutRecorderKeyComboDidChange(SRRecorderControl &recorder, _KeyCombo newKeyCombo) override;

    // Where the new place of the primary vault comes from: by default the vault save dialog, run modally over the
    // window. None when cancelled.
    using VaultLocationChooser = std::function<std::optional<QString>(QWidget *window, const QString &currentPath)>;
    void setVaultLocationChooserForTesting(VaultLocationChooser chooser) { m_chooseVaultLocation = std::move(chooser); }
    // The volumes that tell the start-up volume from others; null for the shared service. Not owned.
    void setVolumeService(platform::VolumeService *volumes) { m_volumes = volumes; }

    // ---- parts of the window (loading it) ----
    QToolBar *toolBar();
    QWidget *contentView();
    QWidget *generalView();
    QWidget *passwordView();
    QWidget *shortcutsView();
    QWidget *securityView();
    QComboBox *autoLockButton();
    QComboBox *autohideButton();
    QComboBox *eraseModeButton();
    QCheckBox *statusBarCheckBox();
    QCheckBox *launchAtLoginCheckBox();
    QCheckBox *keychainCheckBox();
    QCheckBox *finderServiceCheckBox();
    QCheckBox *secureEraseCheckBox();
    SRRecorderControl *hideAllShortcutControl();
    SRRecorderControl *lockShortcutControl();
    QLabel *hideAllRefusalLabel();
    QLabel *lockRefusalLabel();
    QLabel *shortcutsNoteLabel();
    QLineEdit *defaultVaultPathView();
    QAbstractButton *changePasswordButton();
    QAbstractButton *restoreDefaultsButton();
    QAbstractButton *changeVaultLocationButton();

private:
    void loadWindow();
    void awakeFromNib();
    void clearContentView();
    void addTabView(QWidget *tabView);
    QWidget *tabView(int number);
    // For the end-to-end test: where the toolbar items and the recorders are.
    void logPlaces();
    // Shows each shortcut's refusal by the system on its recorder.
    void showShortcutRefusals();
    // Sets a box without running its action.
    static void setChecked(QCheckBox *box, bool checked);

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Ui::Preferences> m_ui;
    int m_currentTab = 0;
    platform::VolumeService &volumeService() const;

    VaultLocationChooser m_chooseVaultLocation;
    platform::VolumeService *m_volumes = nullptr;
};
