/*
 * Takes a password change from the typed fields to the announced outcome. The window is built on
 * first use, and every text edit comes back through controlTextDidChange, which clears the notes
 * and rates the new password. A press of the change button runs changePassword: its checks go in a
 * fixed order, a weak password needs a second consent, and then the lock manager is asked
 * synchronously. The typed texts are copied out before the window closes, because closing it
 * empties the fields. The last step, finishPasswordChange, works from those copies alone, so it
 * runs even when the controller was destroyed during the change.
 */
#include "shell/password/NVPasswordChangeController.h"

#include "ui_PasswordChangeWindow.h"

#include "depot/controls/ControlPalette.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "platform/core/Error.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/password/NVPasswordStrengthChecker.h"
#include "vault/crypto/NVKeysMaster.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <initializer_list>

using namespace controlpalette;

namespace {

// Present only while there is a hint: finishPasswordChange removes the key for an empty hint
// instead of storing an empty string.
const QString kPasswordHintKey = QStringLiteral("PasswordHint");

// Weak shares the default branch with any value outside the enum, so an unexpected rating shows in
// red and not as a good one.
QColor strengthColor(unsigned strength)
{
    switch (strength) {
    case NVPasswordStrengthChecker::Strong:
        return deviceRGB(0.45, 0.65, 0.0);
    case NVPasswordStrengthChecker::Moderate:
        return deviceRGB(0.96, 0.65, 0.14);
    default:
        return deviceRGB(0.8, 0.0, 0.01);
    }
}

// Changes one role in a copy of the label's palette, so the other colours it has from the window
// stay as they are.
void setTextColor(QLabel &label, const QColor &color)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

// The dark window the drawn fields and buttons are made for.
void applyWindowLook(QWidget &window)
{
    // Set on the window alone: its child widgets inherit these roles unless they set their own, as
    // setTextColor does for the notes.
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, deviceWhite(0.16));
    palette.setColor(QPalette::WindowText, deviceWhite(0.88));
    palette.setColor(QPalette::Text, deviceWhite(0.95));
    palette.setColor(QPalette::PlaceholderText, deviceWhite(0.95, 0.4));
    palette.setColor(QPalette::Highlight, withAlpha(accentColor(), 0.6));
    palette.setColor(QPalette::HighlightedText, deviceWhite(0.0));
    window.setPalette(palette);
}

// The form holds English string-table keys; every visible text is looked up once, and shown as plain text
// whatever a translation holds.
void localizeTexts(QWidget &window)
{
    // Each text serves as its own lookup key and is then overwritten by the translation, so this
    // must run once per window, directly after the form is set up.
    window.setWindowTitle(platform::localizedString(window.windowTitle()));
    for (QLabel *label : window.findChildren<QLabel *>()) {
        // Without a fixed format a QLabel guesses from the text, and a translation that looks like
        // markup would be rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        if (!label->text().isEmpty())
            label->setText(platform::localizedString(label->text()));
    }
    for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        if (!button->text().isEmpty())
            button->setText(platform::localizedString(button->text()));
    }
}

// What follows a change the lock manager has answered; needs nothing of the window, which may be gone.
void finishPasswordChange(bool changed, const QString &password, const QString &hint)
{
    // After a failed change the hint and the keychain copy are left alone, because both still
    // belong to the password in force.
    if (!changed) {
        DDLogError("Failed to change password");
        NVAlertManager::showPasswordChangeFailedAlert();
        return;
    }
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // The hint is replaced even when the new one is empty, so a hint for the old password does not
    // outlive it.
    if (hint.isEmpty())
        defaults.removeObjectForKey(kPasswordHintKey);
    else
        defaults.setObject(hint, kPasswordHintKey);
    // Only a user who keeps a keychain copy gets it rewritten. A failure here does not undo the
    // change: the backup alert comes first, and the success alert below still follows.
    if (defaults.boolForKey(QString::fromLatin1(kNVPrefsBackupToKeychain))) {
        platform::Error error;
        if (!NVKeysMaster::backupPasswordToKeychain(password, &error)) {
            // The copy left there holds the old password: it is no copy any more.
            DDLogError("Failed to back up password to keychain: %@", error);
            (void)NVKeysMaster::removePasswordFromKeychain();
            // The preference is switched off along with the copy, so that it does not claim a
            // backup that has just been removed.
            defaults.setBool(false, QString::fromLatin1(kNVPrefsBackupToKeychain));
            NVAlertManager::showKeychainBackupFailedAlert(error.description());
        }
    }
    NVAlertManager::showPasswordChangeSuccessfulAlert();
}

} // namespace

// Leaves m_lockManager null; the shared instance is then looked up at each change, not when the
// controller is built.
NVPasswordChangeController::NVPasswordChangeController(QObject *parent)
    : QObject(parent)
{ }

NVPasswordChangeController::NVPasswordChangeController(NVPasswordLockManager &lockManager, QObject *parent)
    : QObject(parent)
    , m_lockManager(&lockManager)
{ }

NVPasswordChangeController::~NVPasswordChangeController()
{
    // The members are destroyed after this body, and a dialog that goes while visible can still
    // send a hide event. The filter would then reach for fields and members that are being torn
    // down.
    if (m_window)
        m_window->removeEventFilter(this);
}

QWidget *NVPasswordChangeController::window()
{
    // Everything that touches m_ui goes through here first, since the form exists only once the
    // window does.
    if (!m_window)
        loadWindow();
    return m_window.get();
}

void NVPasswordChangeController::loadWindow()
{
    // Has no parent widget: the unique_ptr is the sole owner, and the widgets that m_ui points to
    // belong to this dialog.
    m_window = std::make_unique<QDialog>();
    m_ui = std::make_unique<Ui::PasswordChangeWindow>();
    m_ui->setupUi(m_window.get());
    applyWindowLook(*m_window);
    localizeTexts(*m_window);

    // The notes keep their room while hidden, so the window does not jump as they come and go.
    for (QLabel *label : { m_ui->oldPasswordWrongLabel, m_ui->passwordWrongLabel, m_ui->verifyPasswordWrongLabel,
             m_ui->strengthTextField }) {
        QSizePolicy policy = label->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        label->setSizePolicy(policy);
        label->setFont(systemFont(11));
    }
    // These three keep one colour for good, while the strength label is coloured anew with each
    // rating.
    for (QLabel *label : { m_ui->oldPasswordWrongLabel, m_ui->passwordWrongLabel, m_ui->verifyPasswordWrongLabel })
        setTextColor(*label, deviceRGB(1.0, 0.45, 0.45));

    for (QLineEdit *field : std::initializer_list<QLineEdit *> { m_ui->oldPasswordTextField, m_ui->passwordTextField,
             m_ui->verifyPasswordTextField, m_ui->hintTextField }) {
        // The signal carries just the new text, so the lambda captures the field to tell
        // controlTextDidChange which one was edited.
        connect(field, &QLineEdit::textChanged, this, [this, field] { controlTextDidChange(field); });
    }
    connect(m_ui->changeButton, &QPushButton::clicked, this, &NVPasswordChangeController::changePassword);
    // Rejecting hides the dialog, and the event filter installed below then empties the fields;
    // Cancel needs no clearing of its own.
    connect(m_ui->cancelButton, &QPushButton::clicked, m_window.get(), &QDialog::reject);
    connect(this, &NVPasswordChangeController::processingChanged, this, [this](bool processing) {
        m_ui->changeButton->setEnabled(!processing);
        m_ui->cancelButton->setEnabled(!processing);
    });
    m_window->installEventFilter(this);
}

void NVPasswordChangeController::showWindow()
{
    window();
    // Clearing a field that is already empty sends no textChanged, so the labels are hidden
    // explicitly below instead of relying on the edit handler.
    clearFields();
    hideWrongLabels();
    m_ui->strengthTextField->hide();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_ui->oldPasswordTextField->setFocus();
}

// The checks stop at the first failure: old password, then an empty new one, then the repeat, then
// the strength. A refusal leaves the typed text in place for correction.
void NVPasswordChangeController::changePassword()
{
    window();
    if (m_processing)
        return;
    NVPasswordLockManager &lockManager = m_lockManager ? *m_lockManager : NVPasswordLockManager::sharedInstance();

    const QString oldPassword = m_ui->oldPasswordTextField->text();
    // An empty old password is turned down here without asking the lock manager.
    if (oldPassword.isEmpty() || !lockManager.isPasswordCorrect(oldPassword)) {
        refuse(m_ui->oldPasswordWrongLabel, m_ui->oldPasswordTextField);
        return;
    }
    const QString password = m_ui->passwordTextField->text();
    if (password.isEmpty()) {
        refuse(m_ui->passwordWrongLabel, m_ui->passwordTextField);
        return;
    }
    // An exact comparison of the two texts: case and spaces count, and nothing is trimmed before
    // the password is passed on.
    if (password != m_ui->verifyPasswordTextField->text()) {
        refuse(m_ui->verifyPasswordWrongLabel, m_ui->verifyPasswordTextField);
        return;
    }

    // Rated from the text as it stands: a text that reached the field without an edit notice counts too.
    rateNewPassword();
    // The alert's event loop and the lock manager may both end in this object's deletion, so the
    // pointer is tested after each before a member is used.
    const QPointer<NVPasswordChangeController> self(this);
    if (m_passwordStrength == NVPasswordStrengthChecker::Weak) {
        // Visibility counts only if the window was up beforehand; a change driven without showing
        // the window must not be taken for one that was closed meanwhile.
        const bool wasVisible = m_window->isVisible();
        if (!NVAlertManager::showWeakPasswordAlert())
            return;
        // The alert's loop may have seen the window closed (a lock) or the controller dropped.
        if (!self || (wasVisible && !m_window->isVisible()))
            return;
    }

    // Must be read before close(), which empties the field; the new password was copied above for
    // the same reason.
    const QString hint = m_ui->hintTextField->text();
    setProcessing(true);
    const bool changed = lockManager.changePasswordTo(password);
    if (self) {
        setProcessing(false);
        // The window closes after a failed change as well, so the alert that follows is not shown
        // over it.
        m_window->close();
    }
    finishPasswordChange(changed, password, hint);
}

void NVPasswordChangeController::controlTextDidChange(QLineEdit *field)
{
    window();
    if (field == m_ui->passwordTextField) {
        // An emptied field shows no rating rather than "Weak". m_passwordStrength keeps its last
        // value here, which does no harm because changePassword rates again before using it.
        if (field->text().isEmpty())
            m_ui->strengthTextField->hide();
        else
            rateNewPassword();
    }
    // Any edit withdraws the notes, whichever field it was in, since they describe the texts as
    // they were at the last attempt.
    hideWrongLabels();
}

void NVPasswordChangeController::rateNewPassword()
{
    QString title;
    // The checker fills in the localised title as well as returning the strength, so it has to run
    // before the label is updated.
    m_passwordStrength = NVPasswordStrengthChecker::strengthOfPassword(m_ui->passwordTextField->text(), title);
    setTextColor(*m_ui->strengthTextField, strengthColor(m_passwordStrength));
    m_ui->strengthTextField->setText(title);
    m_ui->strengthTextField->show();
}

void NVPasswordChangeController::hideWrongLabels()
{
    m_ui->oldPasswordWrongLabel->hide();
    m_ui->verifyPasswordWrongLabel->hide();
    m_ui->passwordWrongLabel->hide();
}

void NVPasswordChangeController::clearFields()
{
    m_ui->oldPasswordTextField->clear();
    m_ui->passwordTextField->clear();
    m_ui->verifyPasswordTextField->clear();
    m_ui->hintTextField->clear();
}

// Shows the note and moves the focus to the field to correct; the next edit hides the note again
// through controlTextDidChange.
void NVPasswordChangeController::refuse(QLabel *label, QLineEdit *field)
{
    label->show();
    field->setFocus();
}

void NVPasswordChangeController::setProcessing(bool processing)
{
    if (m_processing == processing)
        return;
    // The flag is stored before the signal goes out, so a listener that asks processing() gets the
    // new state. Setting the same state twice emits nothing.
    m_processing = processing;
    emit processingChanged(processing);
}

bool NVPasswordChangeController::eventFilter(QObject *watched, QEvent *event)
{
    // Closed by any means (the buttons, Escape, the title bar, the change itself): no typed password stays
    // behind in the fields. A minimised window hides spontaneously and keeps them.
    if (watched == m_window.get() && event->type() == QEvent::Hide && !event->spontaneous())
        clearFields();
    // The event is only observed: it goes on to the window, so hiding proceeds as usual.
    return QObject::eventFilter(watched, event);
}

// This and the following accessors load the window if needed, so they do not return null. The
// widgets belong to the window and go with it.
QLineEdit *NVPasswordChangeController::oldPasswordTextField()
{
    window();
    return m_ui->oldPasswordTextField;
}

QLineEdit *NVPasswordChangeController::passwordTextField()
{
    window();
    return m_ui->passwordTextField;
}

QLineEdit *NVPasswordChangeController::verifyPasswordTextField()
{
    window();
    return m_ui->verifyPasswordTextField;
}

QLineEdit *NVPasswordChangeController::hintTextField()
{
    window();
    return m_ui->hintTextField;
}

QLabel *NVPasswordChangeController::oldPasswordWrongLabel()
{
    window();
    return m_ui->oldPasswordWrongLabel;
}

QLabel *NVPasswordChangeController::passwordWrongLabel()
{
    window();
    return m_ui->passwordWrongLabel;
}

QLabel *NVPasswordChangeController::verifyPasswordWrongLabel()
{
    window();
    return m_ui->verifyPasswordWrongLabel;
}

QLabel *NVPasswordChangeController::strengthTextField()
{
    window();
    return m_ui->strengthTextField;
}

QPushButton *NVPasswordChangeController::changeButton()
{
    window();
    return m_ui->changeButton;
}

QPushButton *NVPasswordChangeController::cancelButton()
{
    window();
    return m_ui->cancelButton;
}
