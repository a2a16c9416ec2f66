#pragma once

#include <QObject>
#include <QString>

#include <memory>

class NVPasswordLockManager;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace Ui {
class PasswordChangeWindow;
}

// The password change window ("PasswordChangeWindow"): the old password, the new one twice with its
// strength, and the hint. The old password is checked with the lock manager, the new one is rated while it is
// typed and confirmed once more when weak; then the lock manager takes it, the hint is replaced and the
// keychain copy refreshed when the user keeps one. The window is closed before the outcome is announced, and
// closing it by any means empties its fields. Main thread only; the change runs synchronously.
class NVPasswordChangeController : public QObject
{
    Q_OBJECT

public:
    // Works with the shared lock manager.
    explicit NVPasswordChangeController(QObject *parent = nullptr);
    // Works with `lockManager`, which must outlive the controller.
    explicit NVPasswordChangeController(NVPasswordLockManager &lockManager, QObject *parent = nullptr);
    ~NVPasswordChangeController() override;
    Q_DISABLE_COPY_MOVE(NVPasswordChangeController)

    static QString windowNibName() { return QStringLiteral("PasswordChangeWindow"); }

    // The window, loaded on first call.
    QWidget *window();
    // Empties the four fields, hides the three wrong labels and the strength label, and brings the window up.
    void showWindow();

    // The change button's action: the checks, then the change.
    void changePassword();
    // Every edit of a field (`field` is the edited one) hides the wrong labels; an edit of the new-password
    // field rates it.
    void controlTextDidChange(QLineEdit *field);

    // The window's parts (loading the window).
    QLineEdit *oldPasswordTextField();
    QLineEdit *passwordTextField();
    QLineEdit *verifyPasswordTextField();
    QLineEdit *hintTextField();
    QLabel *oldPasswordWrongLabel();
    QLabel *passwordWrongLabel();
    QLabel *verifyPasswordWrongLabel();
    QLabel *strengthTextField();
    QPushButton *changeButton();
    QPushButton *cancelButton();

    // True only while the lock manager takes the new password.
    bool processing() const { return m_processing; }
    // The last rating of the new password: 0 weak, 1 moderate, 2 strong; 0 before any.
    unsigned passwordStrength() const { return m_passwordStrength; }

signals:
    void processingChanged(bool processing);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadWindow();
    void setProcessing(bool processing);
    // Rates the new password's current text into passwordStrength and the strength label.
    void rateNewPassword();
    void hideWrongLabels();
    void clearFields();
    void refuse(QLabel *label, QLineEdit *field);

    NVPasswordLockManager *m_lockManager = nullptr; // null: the shared one
    std::unique_ptr<Ui::PasswordChangeWindow> m_ui;
    std::unique_ptr<QDialog> m_window;
    bool m_processing = false;
    unsigned m_passwordStrength = 0;
};
