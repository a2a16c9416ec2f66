/*
 * Asks for a vault's password, with a checkbox for inheriting it, and passes the answer on without
 * checking it. Connecting and cancelling are each reported to a delegate and to a block, whichever
 * of them are set. The result of the attempt comes back through
 * vaultConnectionFinishedSuccessfully(): a refusal leaves the window open for another try, while a
 * success changes nothing here, so the caller ends the run with close(). The window is built on
 * first use, and the accessors of its parts build it too.
 */
#include "shell/vaultwindows/NVVaultPasswordController.h"

#include "ui_ExternalPassWindow.h"

#include "platform/system/StringTable.h"
#include "shell/AutomationLog.h"
#include "shell/ShellDialogParts.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

NVVaultPasswordController::NVVaultPasswordController() = default;
// Defined here because the form class is only forward-declared in the header, and its owner needs
// the full type to delete it.
NVVaultPasswordController::~NVVaultPasswordController() = default;

void NVVaultPasswordController::loadWindow()
{
    if (m_window)
        return;
    // The dialog is given the same cancel path as the cancel button, so the delegate and the block
    // hear of both alike.
    m_window = std::make_unique<ControllerClosedDialog>([this] { cancelConnection(); });
    m_ui = std::make_unique<Ui::ExternalPassWindow>();
    m_ui->setupUi(m_window.get());
    m_window->setObjectName(windowNibName());
    m_window->setWindowTitle(platform::localizedString(m_window->windowTitle()));
    for (QLabel *label : { m_ui->passwordTitle, m_ui->wrongPasswordHint })
        label->setText(platform::localizedString(label->text()));
    // The list's type is spelled out because a checkbox and push buttons have no common type that
    // a bare braced list could deduce.
    for (QAbstractButton *button : std::initializer_list<QAbstractButton *> {
             m_ui->inheritPasswordCheckbox, m_ui->connectButton, m_ui->cancelButton })
        button->setText(platform::localizedString(button->text()));
    // The hint is red and keeps its room, so the window does not jump when it appears.
    QPalette hintPalette = m_ui->wrongPasswordHint->palette();
    hintPalette.setColor(QPalette::WindowText, QColor(0xd0, 0x2b, 0x2b));
    m_ui->wrongPasswordHint->setPalette(hintPalette);
    QSizePolicy keep = m_ui->wrongPasswordHint->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_ui->wrongPasswordHint->setSizePolicy(keep);
    QFont bold = m_ui->vaultNameLabel->font();
    bold.setBold(true);
    m_ui->vaultNameLabel->setFont(bold);

    // The window is the context object of both connections, so they end with it and cannot call
    // into the controller afterwards.
    QObject::connect(m_ui->connectButton, &QPushButton::clicked, m_window.get(), [this] { connectAction(); });
    QObject::connect(m_ui->cancelButton, &QPushButton::clicked, m_window.get(), [this] { cancelConnection(); });

    // As the window wakes: the hint hidden, the field empty.
    m_ui->wrongPasswordHint->hide();
    m_ui->passwordTextField->clear();
    // Applies a name that was set before the window existed; setVaultName() could only store it
    // then.
    m_ui->vaultNameLabel->setText(m_vaultName);
}

void NVVaultPasswordController::setVaultName(const QString &name)
{
    m_vaultName = name;
    if (m_ui)
        m_ui->vaultNameLabel->setText(name);
}

void NVVaultPasswordController::setConnectionBlock(std::function<void(const QString &, bool)> block)
{
    m_connectionBlock = std::move(block);
}

void NVVaultPasswordController::setCancellationBlock(std::function<void()> block)
{
    m_cancellationBlock = std::move(block);
}

void NVVaultPasswordController::connectAndInherit(bool inherit)
{
    // Taken once, before anyone is told, so the delegate and the block get the same text even if
    // the first of them changes the field.
    const QString password = passwordTextField()->text();
    if (m_delegate) {
        if (inherit)
            m_delegate->connectAndInheritVaultWithPassword(password);
        else
            m_delegate->connectVaultWithPassword(password);
    }
    // A copy: the block may close the window and end the run that owns this controller's caller.
    if (auto block = m_connectionBlock)
        block(password, inherit);
}

void NVVaultPasswordController::connectAction()
{
    // The checkbox is read at the moment of the press; ticking it earlier has no effect of its
    // own.
    connectAndInherit(inheritPasswordCheckbox()->isChecked());
}

void NVVaultPasswordController::cancelConnection()
{
    // The block runs before the delegate here, the reverse of the order when connecting. It is
    // called through a copy, so it may replace the stored block while it runs.
    if (auto block = m_cancellationBlock)
        block();
    if (m_delegate)
        m_delegate->userCancelledVaultConnection();
}

void NVVaultPasswordController::vaultConnectionFinishedSuccessfully(bool success)
{
    if (success)
        return;
    // Once shown, the hint stays through later attempts, since only loadWindow() hides it.
    wrongPasswordHint()->show();
    // The refused password selected, so new typing replaces it.
    passwordTextField()->selectAll();
    // The press on the connect button may have taken the focus, and typing must reach the field
    // again.
    passwordTextField()->setFocus();
}

// Blocks until the dialog ends. The dialog's result code is dropped, because the outcome has
// already gone out through the delegate and the blocks.
void NVVaultPasswordController::runModal()
{
    QDialog *dialog = window();
    dialog->setWindowModality(Qt::ApplicationModal);
    // Queued before exec() because that call does not return while the window is open; the timer
    // fires inside its event loop.
    QTimer::singleShot(0, dialog, [dialog] { AutomationLog::windowShown(dialog->objectName(), dialog); });
    (void)dialog->exec();
}

void NVVaultPasswordController::close()
{
    // Does nothing when the window was never loaded. The cast holds because loadWindow() makes no
    // other kind of dialog.
    if (m_window)
        static_cast<ControllerClosedDialog *>(m_window.get())->finish();
}

QDialog *NVVaultPasswordController::window()
{
    loadWindow();
    return m_window.get();
}

QLabel *NVVaultPasswordController::vaultNameLabel()
{
    loadWindow();
    return m_ui->vaultNameLabel;
}

QLineEdit *NVVaultPasswordController::passwordTextField()
{
    // The form's parts exist only after loading, so each accessor loads first and may be called
    // before the window is shown.
    loadWindow();
    return m_ui->passwordTextField;
}

QLabel *NVVaultPasswordController::wrongPasswordHint()
{
    loadWindow();
    return m_ui->wrongPasswordHint;
}

QCheckBox *NVVaultPasswordController::inheritPasswordCheckbox()
{
    loadWindow();
    return m_ui->inheritPasswordCheckbox;
}

QLabel *NVVaultPasswordController::passwordTitle()
{
    loadWindow();
    return m_ui->passwordTitle;
}

QPushButton *NVVaultPasswordController::connectButton()
{
    loadWindow();
    return m_ui->connectButton;
}

QPushButton *NVVaultPasswordController::cancelButton()
{
    loadWindow();
    return m_ui->cancelButton;
}
