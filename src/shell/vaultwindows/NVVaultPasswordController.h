#pragma once

#include "hiding/NVShellServices.h"

#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace Ui {
class ExternalPassWindow;
}

// Listens to the password window besides the two blocks; optional.
class NVExternalPasswordDelegate
{
public:
    virtual ~NVExternalPasswordDelegate() = default;
    virtual void connectVaultWithPassword(const QString &password) = 0;
    virtual void connectAndInheritVaultWithPassword(const QString &password) = 0;
    virtual void userCancelledVaultConnection() = 0;
};

// The password window of a vault on another volume that the master password does not open
// ("ExternalPassWindow"): the vault's name, a password field, the option to give the vault the master
// password from now on, and a wrong-password hint. It only reports: the connection block tries the password
// and closes the window or calls vaultConnectionFinishedSuccessfully(false); the cancellation block closes it.
// The window never closes by itself (Escape and the title bar's close button cancel). Main thread only.
class NVVaultPasswordController final : public NVVaultPasswordWindow
{
public:
    NVVaultPasswordController();
    ~NVVaultPasswordController() override;
    NVVaultPasswordController(const NVVaultPasswordController &) = delete;
    NVVaultPasswordController &operator=(const NVVaultPasswordController &) = delete;

    static QString windowNibName() { return QStringLiteral("ExternalPassWindow"); }

    QString vaultName() const { return m_vaultName; }
    void setVaultName(const QString &name) override;
    void setDelegate(NVExternalPasswordDelegate *delegate) { m_delegate = delegate; }
    void setConnectionBlock(std::function<void(const QString &password, bool inherit)> block) override;
    void setCancellationBlock(std::function<void()> block) override;

    // The connect button: the field's text (even empty) to the delegate and the connection block.
    void connectAndInherit(bool inherit);
    void connectAction();
    // The cancel button.
    void cancelConnection();
    void vaultConnectionFinishedSuccessfully(bool success) override;

    // Runs the window modally until close().
    void runModal() override;
    void close() override;

    // The window and its parts, loaded on first call.
    QDialog *window();
    QLabel *vaultNameLabel();
    QLineEdit *passwordTextField();
    QLabel *wrongPasswordHint();
    QCheckBox *inheritPasswordCheckbox();
    QLabel *passwordTitle();
    QPushButton *connectButton();
    QPushButton *cancelButton();

private:
    void loadWindow();

    QString m_vaultName;
    NVExternalPasswordDelegate *m_delegate = nullptr;
    std::function<void(const QString &, bool)> m_connectionBlock;
    std::function<void()> m_cancellationBlock;
    std::unique_ptr<QDialog> m_window;
    std::unique_ptr<Ui::ExternalPassWindow> m_ui;
};
