/*
 * Shows the stored preferences in a four-tab window and writes each change through at once; there
 * is no apply step. The window is built on first use, and its controls are filled from the store
 * in ways that do not trigger their own handlers. A handler whose change can fail compares or
 * checks the result, puts the control back to what really holds and only then shows an alert. The
 * shortcut recorders report to this object as their delegate, and refusals from the shortcut
 * controller are shown beside them. Moving the primary vault ends by locking the application,
 * which takes the window and this controller away.
 */
#include "shell/preferences/NVPreferencesWindowController.h"

#include "foundation/WindowAdditions.h"
#include "shell/BlockedWindowGuard.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/core/Error.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/VolumeService.h"
#include "shell/AutomationLog.h"
#include "shell/NVAlertManager.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/shortcuts/NVGlobalShortcutController.h"
#include "shell/shortcuts/SRValidator.h"
#include "shell/vaultwindows/NVVaultSaveDialog.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVKeysMaster.h"

#include "ui_Preferences.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QUrl>

namespace {

// The same store that NVPreferences uses, so keys read and written directly here agree with what
// its own methods see.
platform::UserDefaults &defaults()
{
    return NVPreferences::sharedInstance().defaults();
}

// The form's English texts are the lookup keys and are overwritten by their translations, so this
// runs once, straight after the form is set up. The toolbar's items do not exist yet at that point
// and are translated where they are added.
void localizeTexts(QWidget &window)
{
    window.setWindowTitle(platform::localizedString(window.windowTitle()));
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!label->text().isEmpty())
            label->setText(platform::localizedString(label->text()));
    }
    const QList<QAbstractButton *> buttons = window.findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (!button->text().isEmpty())
            button->setText(platform::localizedString(button->text()));
    }
    // Only the items' texts change. Their order must stay, because an item's index is the mode
    // that gets stored.
    const QList<QComboBox *> combos = window.findChildren<QComboBox *>();
    for (QComboBox *combo : combos) {
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(i, platform::localizedString(combo->itemText(i)));
    }
}

// Runs modally with a single button. The callers restore their box and the stored value first, so
// the window already tells the truth while the alert is up.
void showFailure(const QString &message, const QString &detail)
{
    NVAlert alert;
    alert.messageText = message;
    alert.informativeText = detail;
    alert.buttonTitles << platform::localizedString(QStringLiteral("OK"));
    (void)alert.runModal();
}

// The title is the English string-table key, looked up when the toolbar item is created.
struct TabItem
{
    const char *title;
};

// Tab n is entry n - 1: "Shortcuts" is entry 2 and tab 3. A new or moved tab also needs the loop
// in awakeFromNib and the cases in tabView to follow.
constexpr TabItem kTabs[] = { { "General" }, { "Password" }, { "Shortcuts" }, { "Security" } };

} // namespace

NVPreferencesWindowController::NVPreferencesWindowController(QObject *parent)
    : QObject(parent)
{ }

NVPreferencesWindowController::~NVPreferencesWindowController()
{
    if (m_ui) {
        // The recorders go with the window; they must not call back into a controller that is going.
        m_ui->hideAllShortcutControl->setDelegate(nullptr);
        m_ui->lockShortcutControl->setDelegate(nullptr);
    }
}

// Builds the window on the first call; the controller keeps ownership of it.
QWidget *NVPreferencesWindowController::window()
{
    loadWindow();
    return m_window.get();
}

void NVPreferencesWindowController::showWindow()
{
    QWidget *preferences = window();
    // With the size of the tab it shows, transient for the window it was opened from and centred on it (else on
    // the screen it opens on); a window on screen stays.
    if (!preferences->isVisible()) {
        // Without a guard, or without an owner to attach to, the window is centred on the screen
        // instead.
        BlockedWindowGuard *guard = BlockedWindowGuard::install();
        QWidget *owner = guard ? guard->attachToOwner(preferences) : nullptr;
        if (owner)
            WindowAdditions::centreOverWindow(preferences, owner);
        else
            WindowAdditions::centreOnScreen(preferences);
    }
    preferences->show();
    preferences->raise();
    preferences->activateWindow();
}

// Does not load a window just to close it. A closed window is hidden, not destroyed, and comes
// back with its controls as they were.
void NVPreferencesWindowController::close()
{
    if (m_window)
        m_window->close();
}

void NVPreferencesWindowController::loadWindow()
{
    if (m_window)
        return;
    // Stored before the rest is set up, so a call that comes back to loadWindow during the set-up
    // returns at once and does not build a second window.
    m_window = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_ui = std::make_unique<Ui::Preferences>();
    m_ui->setupUi(m_window.get());
    m_window->setObjectName(windowNibName());
    // The unique_ptr owns the window; if closing deleted it, the pointer would be left dangling
    // and the window deleted twice.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    localizeTexts(*m_window);
    WindowAdditions::closeWithEscapeAndCloseKey(m_window.get());
    // Comes after the translation, because it puts finished texts into some labels, and those must
    // not be looked up a second time.
    awakeFromNib();
}

void NVPreferencesWindowController::awakeFromNib()
{
    NVPreferences &preferences = NVPreferences::sharedInstance();
    platform::UserDefaults &store = defaults();

    // The toolbar: four exclusive items, tags 1 to 4.
    auto *group = new QActionGroup(m_window.get());
    for (int number = 1; number <= 4; ++number) {
        const TabItem &item = kTabs[number - 1];
        QAction *action = m_ui->toolBar->addAction(platform::localizedString(QString::fromLatin1(item.title)));
        action->setObjectName(QStringLiteral("tab%1").arg(number));
        // The number stored with the item is what switchToTabNumber and logPlaces use to tell the
        // items apart.
        action->setData(number);
        action->setCheckable(true);
        group->addAction(action);
        // triggered is sent for a user's choice but not for setChecked, so checking the item
        // inside switchToTabNumber does not call it again.
        connect(action, &QAction::triggered, this, [this, number] { switchToTabNumber(number); });
    }

    // 1. The pop-ups show the stored modes.
    m_ui->autoLockButton->setCurrentIndex(static_cast<int>(preferences.autoLockMode()));
    // The stored mode serves directly as the item index, so the form must list the items in the
    // order of the mode values.
    m_ui->autohideButton->setCurrentIndex(static_cast<int>(preferences.autohideMode()));
    m_ui->eraseModeButton->setCurrentIndex(static_cast<int>(preferences.secureEraseMode()));
    // activated is sent for the user's choice alone; setting an index from code, as above, writes
    // nothing back.
    connect(m_ui->autoLockButton, &QComboBox::activated, this, &NVPreferencesWindowController::autoLockModeDidChange);
    connect(m_ui->autohideButton, &QComboBox::activated, this, &NVPreferencesWindowController::autoHideModeDidChange);
    connect(
        m_ui->eraseModeButton, &QComboBox::activated, this, &NVPreferencesWindowController::secureEraseModeDidChange);

    // The boxes show the stored preferences and write through.
    setChecked(m_ui->statusBarCheckBox, preferences.isStatusBarIconEnabled());
    // Shows the stored wish even while the box is disabled for lack of a status bar icon, so a
    // ticked but greyed box is a normal state.
    setChecked(m_ui->launchAtLoginCheckBox, store.boolForKey(QString::fromLatin1(kNVPrefsShouldStartAtLogin)));
    m_ui->launchAtLoginCheckBox->setEnabled(preferences.isStatusBarIconEnabled());
    setChecked(m_ui->keychainCheckBox, store.boolForKey(QString::fromLatin1(kNVPrefsBackupToKeychain)));
    setChecked(m_ui->finderServiceCheckBox, preferences.isFinderServiceEnabled());
    setChecked(m_ui->secureEraseCheckBox, preferences.isSecureEraseEnabled());
    // A mode can be picked only while secure erasing is on; the stored mode is still shown when it
    // is off.
    m_ui->eraseModeButton->setEnabled(preferences.isSecureEraseEnabled());
    // clicked reports the user's action and is not sent by setChecked, so a handler that resets
    // its own box is not called again.
    connect(m_ui->statusBarCheckBox, &QCheckBox::clicked, this, &NVPreferencesWindowController::toggleStatusBarItem);
    connect(m_ui->launchAtLoginCheckBox, &QCheckBox::clicked, this,
        &NVPreferencesWindowController::toggleLaunchAtLoginItem);
    connect(m_ui->keychainCheckBox, &QCheckBox::clicked, this, &NVPreferencesWindowController::toggleBackupToKeychain);
    connect(
        m_ui->finderServiceCheckBox, &QCheckBox::clicked, this, &NVPreferencesWindowController::toggleFinderService);
    connect(m_ui->secureEraseCheckBox, &QCheckBox::clicked, this, &NVPreferencesWindowController::toggelSecureErase);
    connect(
        m_ui->changePasswordButton, &QPushButton::clicked, this, &NVPreferencesWindowController::changePasswordAction);
    connect(m_ui->restoreDefaultsButton, &QPushButton::clicked, this,
        &NVPreferencesWindowController::restoreShortcutDefaults);
    connect(m_ui->changeVaultLocationButton, &QPushButton::clicked, this,
        &NVPreferencesWindowController::changeDefaultVaultLocation);

    // 2. Tab 1 first.
    clearContentView();
    // The pages the form placed in the content view were moved out just before, so exactly one
    // page is in it from here on.
    switchToTabNumber(1);

    // 3. The recorders: the window hears them, and shows the stored shortcuts (which come back through the
    // delegate and register the hot keys anew).
    NVGlobalShortcutController &shortcuts = NVGlobalShortcutController::sharedInstance();
    SRValidator::setSystemHotKeys(&shortcuts.hotKeys());
    for (SRRecorderControl *recorder : { m_ui->hideAllShortcutControl, m_ui->lockShortcutControl }) {
        recorder->setStyle(1);
        recorder->setAnimates(true);
        recorder->setCanCaptureGlobalHotKeys(true);
        // Has to be in place before setKeyCombo below, or the stored shortcuts would not come back
        // to this object.
        recorder->setDelegate(this);
        // For the test that drives the window: when a recorder starts and stops recording.
        if (AutomationLog::isEnabled()) {
            // Passed to the lambda by value, since the connection outlives this loop.
            const QString name
                = recorder == m_ui->lockShortcutControl ? QStringLiteral("lock") : QStringLiteral("hide-all");
            connect(recorder, &SRRecorderControl::recordingChanged, this, [name](bool recording) {
                AutomationLog::write(QStringLiteral("recording %1 %2").arg(name, recording ? "on" : "off"));
            });
        }
    }
    // Where the desktop lets no program have shortcuts of its own everywhere, they work only in this program's
    // windows: the note under the recorders says so.
    if (shortcuts.hotKeys().backend() == platform::GlobalHotKeys::Backend::None)
        m_ui->shortcutsNoteLabel->setText(platform::localizedString(
            QStringLiteral("On this desktop these shortcuts work only while a Nivello window is in front. Click a "
                           "shortcut to record a new one.")));
    m_ui->hideAllShortcutControl->setKeyCombo(shortcuts.hideAllCombo());
    m_ui->lockShortcutControl->setKeyCombo(shortcuts.lockCombo());
    // Later refusals arrive through the signal; the direct call below shows those that existed
    // before the connection was made.
    connect(&shortcuts, &NVGlobalShortcutController::refusalChanged, this,
        &NVPreferencesWindowController::showShortcutRefusals);
    showShortcutRefusals();

    // 4. The primary vault's place.
    m_ui->defaultVaultPathView->setText(NVVaultManager::sharedInstance().defaultVaultPath());
    // A line edit scrolls to the end of a text longer than itself; moving the cursor to the start
    // shows the beginning of the path.
    m_ui->defaultVaultPathView->setCursorPosition(0);
}

// Sets a box to match a state without any listener hearing of it. The preference itself is not
// written; that is left to the caller.
void NVPreferencesWindowController::setChecked(QCheckBox *box, bool checked)
{
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

// ---- tabs ----

QWidget *NVPreferencesWindowController::tabView(int number)
{
    // A number outside 1 to 4 gives null, and switchToTabNumber then leaves the current tab in
    // place.
    switch (number) {
    case 1:
        return m_ui->generalView;
    case 2:
        return m_ui->passwordView;
    case 3:
        return m_ui->shortcutsView;
    case 4:
        return m_ui->securityView;
    default:
        return nullptr;
    }
}

void NVPreferencesWindowController::clearContentView()
{
    QLayout *layout = m_ui->contentView->layout();
    // Taking item 0 until none is left empties the layout whatever it holds. A page is parked in
    // tabsHolder, not deleted, so its controls keep their state and stay inside the window.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *view = item->widget()) {
            view->hide();
            m_ui->tabsHolder->layout()->addWidget(view);
        }
        // takeAt hands over the layout item, so it is freed here; that does not touch the page it
        // stood for.
        delete item;
    }
}

void NVPreferencesWindowController::addTabView(QWidget *view)
{
    // Adding the page gives it a new parent, which also takes it out of tabsHolder. It was hidden
    // explicitly when parked, so it must be shown again.
    m_ui->contentView->layout()->addWidget(view);
    view->show();
}

void NVPreferencesWindowController::switchToTabNumber(int number)
{
    QWidget *view = tabView(number);
    if (!view || !m_ui)
        return;
    // The window's top edge stays: Qt keeps a window's top-left corner when its size changes, so the height
    // follows the tab downwards.
    clearContentView();
    m_currentTab = number;
    // Needed when the tab is switched from code and not by a click. The exclusive group unchecks
    // the other item by itself.
    const QList<QAction *> actions = m_ui->toolBar->actions();
    for (QAction *action : actions) {
        if (action->data().toInt() == number)
            action->setChecked(true);
    }
    addTabView(view);
    // Only now does the content view hold the new page alone, so the size follows that page and
    // not the one before it.
    m_window->adjustSize();
    // A taller tab grows the window downwards; it moves up rather than past the screen's bottom edge.
    if (m_window->isVisible())
        WindowAdditions::placeWindow(m_window.get(), m_window->geometry());
    // Logged last, after the size and place have changed, so that the positions match what is on
    // screen.
    logPlaces();
}

void NVPreferencesWindowController::logPlaces()
{
    if (!AutomationLog::isEnabled() || !m_window)
        return;
    // Centres in the window's device pixels, as a test driving the X server sees them.
    const qreal ratio = m_window->devicePixelRatioF();
    const auto place = [&](const QString &name, QWidget *widget) {
        // Asks whether the widget would show if the window did, so places are logged during
        // loading too. Widgets on a parked page are skipped, which is why the recorders appear
        // only for tab 3.
        if (!widget || !widget->isVisibleTo(m_window.get()))
            return;
        const QPoint centre = widget->mapTo(m_window.get(), widget->rect().center());
        AutomationLog::write(
            QStringLiteral("%1 %2 %3").arg(name).arg(qRound(centre.x() * ratio)).arg(qRound(centre.y() * ratio)));
    };
    const QList<QAction *> actions = m_ui->toolBar->actions();
    for (QAction *action : actions)
        place(QStringLiteral("tab %1").arg(action->data().toInt()), m_ui->toolBar->widgetForAction(action));
    place(QStringLiteral("recorder hide-all"), m_ui->hideAllShortcutControl);
    place(QStringLiteral("recorder lock"), m_ui->lockShortcutControl);
}

// ---- actions ----

void NVPreferencesWindowController::autoLockModeDidChange(int index)
{
    // The pop-up's item index is stored as the mode, the reverse of how awakeFromNib chose the
    // item. The two handlers below do the same.
    NVPreferences::sharedInstance().setAutoLockMode(static_cast<quint64>(index));
}

void NVPreferencesWindowController::autoHideModeDidChange(int index)
{
    NVPreferences::sharedInstance().setAutohideMode(static_cast<quint64>(index));
}

void NVPreferencesWindowController::secureEraseModeDidChange(int index)
{
    NVPreferences::sharedInstance().setSecureEraseMode(static_cast<quint64>(index));
}

// The login start depends on the status bar icon, so one click may change both.
void NVPreferencesWindowController::toggleStatusBarItem(bool on)
{
    NVPreferences &preferences = NVPreferences::sharedInstance();
    preferences.setStatusBarIconEnabled(on);
    if (NVAppDelegate *delegate = NVAppDelegate::sharedDelegate())
        delegate->statusBarModeChanged(on);
    // The stored login wish is read but not changed. With the wish on, hiding the icon removes the
    // login start, and showing the icon again brings it back without another click.
    const bool launch = on && defaults().boolForKey(QString::fromLatin1(kNVPrefsShouldStartAtLogin));
    preferences.setShouldLaunchAtLogin(launch);
    // Here and in the other handlers the form may be absent: the action can be called before the
    // window was loaded, and then only the preferences change.
    if (m_ui)
        m_ui->launchAtLoginCheckBox->setEnabled(on);
}

void NVPreferencesWindowController::toggleLaunchAtLoginItem(bool on)
{
    NVPreferences &preferences = NVPreferences::sharedInstance();
    defaults().setBool(on, QString::fromLatin1(kNVPrefsShouldStartAtLogin));
    preferences.setShouldLaunchAtLogin(on);
    // The setter returns no result here, so the state is read back; a mismatch means the entry
    // could not be changed.
    if (preferences.shouldLaunchAtLogin() == on)
        return;
    DDLogError("Preferences: the autostart entry %@ could not be %s", NVPreferences::loginItemPath(),
        on ? "written" : "removed");
    // The wish is taken back as well as the box, or toggleStatusBarItem would later act on a
    // choice that did not succeed.
    defaults().setBool(!on, QString::fromLatin1(kNVPrefsShouldStartAtLogin));
    if (m_ui)
        setChecked(m_ui->launchAtLoginCheckBox, !on);
    showFailure(on ? platform::localizedString(QStringLiteral("Nivello could not be set to start at login."))
                   : platform::localizedString(QStringLiteral("Nivello could not be kept from starting at login.")),
        platform::format(platform::localizedString(QStringLiteral("The autostart entry %@ could not be changed."))
                             .toUtf8()
                             .constData(),
            NVPreferences::loginItemPath()));
}

void NVPreferencesWindowController::toggleBackupToKeychain(bool on)
{
    const QString key = QString::fromLatin1(kNVPrefsBackupToKeychain);
    // Kept so that a failure restores the earlier value itself, which need not be the opposite of
    // the click.
    const bool before = defaults().boolForKey(key);
    defaults().setBool(on, key);
    platform::Error error;
    // NVPreferences is told only after the keyring has accepted the change.
    if (NVKeysMaster::setShouldBackupToKeychain(on, &error)) {
        NVPreferences::sharedInstance().setShouldBackupToKeychain(on);
        return;
    }
    // No box may claim a copy that does not exist (or deny one that still does).
    DDLogError("Preferences: the keyring copy of the password could not be %s: %@", on ? "made" : "removed", error);
    defaults().setBool(before, key);
    if (m_ui)
        setChecked(m_ui->keychainCheckBox, before);
    // An error without a description would leave the alert's detail empty, so a likely cause is
    // asked about instead.
    const QString detail = error.description().isEmpty()
        ? platform::localizedString(QStringLiteral("The keyring did not answer. Is a Secret Service running?"))
        : error.description();
    showFailure(on ? platform::localizedString(QStringLiteral("The password could not be copied to the keyring."))
                   : platform::localizedString(QStringLiteral("The password could not be removed from the keyring.")),
        detail);
}

void NVPreferencesWindowController::toggleFinderService(bool on)
{
    NVPreferences &preferences = NVPreferences::sharedInstance();
    // On success the box already shows the right state from the click, and nothing more is needed.
    if (preferences.setFinderServiceEnabled(on))
        return;
    // The box shows what the file managers offer now.
    if (m_ui)
        setChecked(m_ui->finderServiceCheckBox, preferences.isFinderServiceEnabled());
    showFailure(on
            ? platform::localizedString(QStringLiteral("\"Hide with Nivello\" could not be added to the file manager."))
            : platform::localizedString(
                QStringLiteral("\"Hide with Nivello\" could not be removed from the file manager.")),
        platform::localizedString(QStringLiteral("Nivello could not change its file-manager actions in your data "
                                                 "folder. Check that the folder can be written.")));
}

void NVPreferencesWindowController::toggelSecureErase(bool on)
{
    NVPreferences::sharedInstance().setSecureEraseEnabled(on);
    // Cleared on switching off as well as on, so an earlier "don't show" choice does not last
    // beyond a toggle.
    defaults().setBool(false, QString::fromLatin1(kNVDontShowSecureErasingAlert));
    if (m_ui)
        m_ui->eraseModeButton->setEnabled(on);
}

// The delegate carries out the change of password; without one the button does nothing.
void NVPreferencesWindowController::changePasswordAction()
{
    if (NVAppDelegate *delegate = NVAppDelegate::sharedDelegate())
        delegate->changePasswordAction();
}

void NVPreferencesWindowController::restoreShortcutDefaults()
{
    NVGlobalShortcutController &shortcuts = NVGlobalShortcutController::sharedInstance();
    // The defaults are restored first and then read back into the recorders. This part works
    // without a loaded window, which is why the form is tested only afterwards.
    shortcuts.restoreDefaults();
    if (!m_ui)
        return;
    m_ui->hideAllShortcutControl->setKeyCombo(shortcuts.hideAllCombo());
    m_ui->lockShortcutControl->setKeyCombo(shortcuts.lockCombo());
}

// The recorder is recognised by its address, and one that is neither of the two is ignored. Called
// for a stored shortcut being set as well as for a newly recorded one.
void NVPreferencesWindowController::shortcutRecorderKeyComboDidChange(SRRecorderControl &recorder, _KeyCombo combo)
{
    if (!m_ui)
        return;
    NVGlobalShortcutController &shortcuts = NVGlobalShortcutController::sharedInstance();
    if (&recorder == m_ui->hideAllShortcutControl)
        shortcuts.updateHideAllCombo(combo);
    else if (&recorder == m_ui->lockShortcutControl)
        shortcuts.updateLockCombo(combo);
    else
        return;
    // Refreshed directly, so the labels are right even if the update sent no refusalChanged.
    showShortcutRefusals();
}

void NVPreferencesWindowController::showShortcutRefusals()
{
    if (!m_ui)
        return;
    const NVGlobalShortcutController &shortcuts = NVGlobalShortcutController::sharedInstance();
    // Keeps each shortcut's id, recorder and label together; another shortcut needs a row here and
    // a branch in shortcutRecorderKeyComboDidChange.
    const struct
    {
        const char *id;
        SRRecorderControl *recorder;
        QLabel *label;
    } rows[] = { { NVGlobalShortcutController::kHideAllId, m_ui->hideAllShortcutControl, m_ui->hideAllRefusalLabel },
        { NVGlobalShortcutController::kLockId, m_ui->lockShortcutControl, m_ui->lockRefusalLabel } };
    for (const auto &row : rows) {
        const std::optional<platform::Error> refusal = shortcuts.lastRefusal(QString::fromLatin1(row.id));
        // A cleared recorder is refused by design: nothing to warn about.
        const bool shown = refusal && !row.recorder->keyCombo().isEmpty() && row.recorder->keyCombo().code >= 0;
        // Without a refusal the text is empty, which also wipes an earlier message from both the
        // recorder and the label.
        const QString text = shown ? refusal->description() : QString();
        row.recorder->setRefusal(text);
        row.label->setText(text);
        row.label->setVisible(shown);
    }
}

// Checks, asks for a place, checks again, moves, then locks. Each early return before the move
// leaves the vault where it was.
void NVPreferencesWindowController::changeDefaultVaultLocation()
{
    NVVaultManager &vaults = NVVaultManager::sharedInstance();
    // Tested before asking, so the user does not pick a place for a move that cannot start. With
    // no default vault object there is nothing busy and the method goes on.
    if (const std::shared_ptr<NVVault> vault = vaults.defaultVault(); vault && vault->isBusy()) {
        NVAlertManager::showCantChangeDefaultVaultLocation();
        return;
    }
    const QString current = vaults.defaultVaultPath();
    std::optional<QString> chosen;
    // A chooser that has been set replaces the dialog; its answer goes through the same checks
    // below as the dialog's.
    if (m_chooseVaultLocation) {
        chosen = m_chooseVaultLocation(m_window.get(), current);
    } else {
        std::unique_ptr<NVVaultSaveDialog> dialog(
            NVVaultSaveDialog::makePrimaryVaultDialog(m_window.get(), QFileInfo(current).fileName(), volumeService()));
        dialog->setWindowTitle(platform::localizedString(QStringLiteral("Select New Location for Your Vault")));
        // Blocks this window only, so an operation on the vault can begin meanwhile; hence the
        // second busy test.
        dialog->setWindowModality(Qt::WindowModal);
        if (dialog->exec() == QDialog::Accepted)
            chosen = dialog->chosenVaultPath();
    }
    // Nothing chosen means the dialog was cancelled: no alert and no lock.
    if (!chosen)
        return;
    // The place is checked again here: whatever chose it, the primary vault stays on the start-up volume.
    if (const auto refusal = NVVaultSaveDialog::primaryVaultLocationError(*chosen, volumeService())) {
        NVAlertManager::presentError(refusal->description());
        return;
    }
    // Busy now (an operation began while the dialog was up): refused as before, nothing moved.
    if (const std::shared_ptr<NVVault> vault = vaults.defaultVault(); vault && vault->isBusy()) {
        NVAlertManager::showCantChangeDefaultVaultLocation();
        return;
    }
    const QUrl destination = QUrl::fromLocalFile(NVVaultSaveDialog::vaultPathForChosenPath(*chosen));
    // A failed move is logged and ends here, so the path shown stays and the application is not
    // locked.
    if (!vaults.moveDefaultVaultToURL(destination)) {
        DDLogError("Failed to move local vault to location: %@", destination);
        return;
    }
    if (m_ui)
        m_ui->defaultVaultPathView->setText(vaults.defaultVaultPath());
    // The new path and this message come before the lock, since the lock takes away the window
    // they belong to.
    NVAlertManager::showSuccessfullyChangedVaultLocation();
    // The lock closes this window and drops its controller: nothing of it may be touched after this.
    NVPasswordLockManager::sharedInstance().setLocked(true);
}

// The dialog and the later check both get their service here, so a place is judged by the same
// volumes each time. Without one of its own the controller uses the shared service.
platform::VolumeService &NVPreferencesWindowController::volumeService() const
{
    return m_volumes ? *m_volumes : platform::VolumeService::sharedInstance();
}

// ---- parts ----

QToolBar *NVPreferencesWindowController::toolBar()
{
    // Each accessor from here down loads the window first, so the form exists when it is read. The
    // widgets belong to the window and live as long as it does.
    loadWindow();
    return m_ui->toolBar;
}
QWidget *NVPreferencesWindowController::contentView()
{
    loadWindow();
    return m_ui->contentView;
}
// A page is returned whether or not its tab is shown; while parked it is hidden and sits in
// tabsHolder.
QWidget *NVPreferencesWindowController::generalView()
{
    loadWindow();
    return m_ui->generalView;
}
QWidget *NVPreferencesWindowController::passwordView()
{
    loadWindow();
    return m_ui->passwordView;
}
QWidget *NVPreferencesWindowController::shortcutsView()
{
    loadWindow();
    return m_ui->shortcutsView;
}
QWidget *NVPreferencesWindowController::securityView()
{
    loadWindow();
    return m_ui->securityView;
}
// Calling setCurrentIndex on a returned pop-up changes the display but not the preference, because
// the handlers listen to activated.
QComboBox *NVPreferencesWindowController::autoLockButton()
{
    loadWindow();
    return m_ui->autoLockButton;
}
QComboBox *NVPreferencesWindowController::autohideButton()
{
    loadWindow();
    return m_ui->autohideButton;
}
QComboBox *NVPreferencesWindowController::eraseModeButton()
{
    loadWindow();
    return m_ui->eraseModeButton;
}
// Calling setChecked on a returned box does not write the preference; click() does, as it sends
// the signal the handlers listen to.
QCheckBox *NVPreferencesWindowController::statusBarCheckBox()
{
    loadWindow();
    return m_ui->statusBarCheckBox;
}
QCheckBox *NVPreferencesWindowController::launchAtLoginCheckBox()
{
    loadWindow();
    return m_ui->launchAtLoginCheckBox;
}
QCheckBox *NVPreferencesWindowController::keychainCheckBox()
{
    loadWindow();
    return m_ui->keychainCheckBox;
}
QCheckBox *NVPreferencesWindowController::finderServiceCheckBox()
{
    loadWindow();
    return m_ui->finderServiceCheckBox;
}
QCheckBox *NVPreferencesWindowController::secureEraseCheckBox()
{
    loadWindow();
    return m_ui->secureEraseCheckBox;
}
// Giving the returned recorder a new key combination changes the real shortcut, since this
// controller is its delegate.
SRRecorderControl *NVPreferencesWindowController::hideAllShortcutControl()
{
    loadWindow();
    return m_ui->hideAllShortcutControl;
}
SRRecorderControl *NVPreferencesWindowController::lockShortcutControl()
{
    loadWindow();
    return m_ui->lockShortcutControl;
}
// Visible only while a refusal stands for a recorder that holds a key; otherwise hidden and empty.
QLabel *NVPreferencesWindowController::hideAllRefusalLabel()
{
    loadWindow();
    return m_ui->hideAllRefusalLabel;
}
// Keeps the form's text unless the desktop offers no global hot keys, which is decided once, when
// the window loads.
QLabel *NVPreferencesWindowController::shortcutsNoteLabel()
{
    loadWindow();
    return m_ui->shortcutsNoteLabel;
}
QLabel *NVPreferencesWindowController::lockRefusalLabel()
{
    loadWindow();
    return m_ui->lockRefusalLabel;
}
// Filled on loading and again after a successful move; a change of path made elsewhere meanwhile
// does not show.
QLineEdit *NVPreferencesWindowController::defaultVaultPathView()
{
    loadWindow();
    return m_ui->defaultVaultPathView;
}
QAbstractButton *NVPreferencesWindowController::changePasswordButton()
{
    loadWindow();
    return m_ui->changePasswordButton;
}
QAbstractButton *NVPreferencesWindowController::restoreDefaultsButton()
{
    loadWindow();
    return m_ui->restoreDefaultsButton;
}
QAbstractButton *NVPreferencesWindowController::changeVaultLocationButton()
{
    loadWindow();
    return m_ui->changeVaultLocationButton;
}
