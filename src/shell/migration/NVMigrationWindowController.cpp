#include "shell/migration/NVMigrationWindowController.h"

#include "ui_MigrationPasswordSheet.h"
#include "ui_MigrationWindow.h"

#include "depot/window/NVMainWindowController.h"
#include "foundation/WindowAdditions.h"
#include "platform/dispatch/MainQueue.h"
#include "shell/AutomationLog.h"
#include "shell/ShellDialogParts.h"
#include "shell/delegate/NVAppDelegate.h"

#include <QApplication>
#include <QDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kApplicationIcon = QStringLiteral(":/desktop/com.zorvane.Nivello2.svg");

// The application's icon at `side` points, sharp at the window's scale.
QPixmap applicationIcon(int side, qreal ratio)
{
    QImageReader reader(kApplicationIcon);
    reader.setScaledSize(QSize(side, side) * ratio);
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The application's main window: the depot window while it is up, else the active window.
QWidget *mainWindow(const QWidget *except)
{
    if (NVAppDelegate *delegate = NVAppDelegate::sharedDelegate()) {
        if (NVMainWindowController *depot = delegate->mainWindowController()) {
            if (QWidget *window = depot->window(); window && window->isVisible())
                return window;
        }
    }
    QWidget *active = QApplication::activeWindow();
    return active != except ? active : nullptr;
}

void setBold(QLabel *label)
{
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
}

} // namespace

NVMigrationWindowController::NVMigrationWindowController() = default;

NVMigrationWindowController::~NVMigrationWindowController()
{
    if (!m_window)
        return;
    // The assistant may let go of its window from the window's own button, and its run may do so on another
    // thread: the window goes once control is back in the main thread's event loop.
    if (platform::isMainThread()) {
        if (m_sheet)
            m_sheet->reject();
        m_window->finish();
    }
    m_window.release()->deleteLater();
}

void NVMigrationWindowController::loadWindow()
{
    if (m_window)
        return;
    // The buttons' actions are shared with the window's connections, which never reach this object: the window
    // may outlive it by a turn of the event loop.
    const std::shared_ptr<Actions> actions = m_actions;
    m_window = std::make_unique<ControllerClosedDialog>([actions] { pressEscape(*actions); });
    m_ui = std::make_unique<Ui::MigrationWindow>();
    m_ui->setupUi(m_window.get());
    m_window->setObjectName(windowNibName());
    m_window->setWindowTitle(QApplication::applicationDisplayName());
    m_window->setWindowModality(Qt::NonModal);
    m_ui->iconLabel->setPixmap(applicationIcon(m_ui->iconLabel->width(), m_window->devicePixelRatioF()));
    setBold(m_ui->messageLabel);
    m_ui->progressIndicator->hide();
    actions->secondButton = m_ui->secondButton;
    QObject::connect(m_ui->firstButton, &QPushButton::clicked, m_window.get(), [actions] { press(actions->first); });
    QObject::connect(m_ui->secondButton, &QPushButton::clicked, m_window.get(), [actions] { press(actions->second); });
}

void NVMigrationWindowController::press(const std::function<void()> &action)
{
    // A copy: the action may let go of the window, and with it the function it runs from.
    if (const std::function<void()> run = action)
        run();
}

void NVMigrationWindowController::pressEscape(const Actions &actions)
{
    if (actions.secondButton->isHidden())
        press(actions.first);
    else if (actions.secondButton->isEnabled())
        press(actions.second);
}

void NVMigrationWindowController::setTexts(const QString &title, const QString &informativeText)
{
    m_ui->messageLabel->setText(title);
    m_ui->informativeLabel->setText(informativeText);
    m_ui->informativeLabel->setVisible(!informativeText.isEmpty());
}

void NVMigrationWindowController::relayout()
{
    const bool shown = m_window->isVisible();
    const QPoint origin = m_window->pos();
    m_window->layout()->activate();
    m_window->adjustSize();
    if (shown)
        m_window->move(origin);
}

void NVMigrationWindowController::showOffer(const QString &title, const QString &informativeText,
    const QString &migrateTitle, const QString &cancelTitle, std::function<void()> migrate,
    std::function<void()> cancel)
{
    loadWindow();
    setTexts(title, informativeText);
    m_ui->firstButton->setText(migrateTitle);
    m_ui->firstButton->setEnabled(true);
    m_ui->secondButton->setText(cancelTitle);
    m_ui->secondButton->setEnabled(true);
    m_ui->secondButton->show();
    m_ui->progressIndicator->hide();
    m_actions->first = std::move(migrate);
    m_actions->second = std::move(cancel);
    relayout();
    AutomationLog::write(QStringLiteral("migration offer"));
    showCentred();
    m_ui->firstButton->setFocus();
}

void NVMigrationWindowController::showProgress(std::function<void()> cancel)
{
    loadWindow();
    m_ui->firstButton->setEnabled(false);
    m_actions->first = nullptr;
    m_actions->second = std::move(cancel);
    m_ui->secondButton->setEnabled(true);
    m_ui->secondButton->show();
    // Busy: a bar with no range runs on its own.
    m_ui->progressIndicator->setRange(0, 0);
    m_ui->progressIndicator->show();
    relayout();
    m_ui->secondButton->setFocus();
    AutomationLog::write(QStringLiteral("migration progress"));
}

std::optional<QString> NVMigrationWindowController::askPassword(const QString &messageText,
    const QString &informativeText, const QString &continueTitle, const QString &cancelTitle)
{
    loadWindow();
    // Over the window while it is up; on its own, for the whole application, when it is not.
    const bool overWindow = m_window->isVisible();
    auto *sheet = new QDialog(overWindow ? m_window.get() : nullptr);
    m_sheet = sheet;
    Ui::MigrationPasswordSheet ui;
    ui.setupUi(sheet);
    sheet->setObjectName(sheetNibName());
    sheet->setWindowTitle(QApplication::applicationDisplayName());
    sheet->setWindowModality(overWindow ? Qt::WindowModal : Qt::ApplicationModal);
    setBold(ui.messageLabel);
    ui.messageLabel->setText(messageText);
    ui.informativeLabel->setText(informativeText);
    ui.informativeLabel->setVisible(!informativeText.isEmpty());
    ui.continueButton->setText(continueTitle);
    ui.cancelButton->setText(cancelTitle);
    // Escape and the title bar's close button are "Cancel".
    QObject::connect(ui.continueButton, &QPushButton::clicked, sheet, &QDialog::accept);
    QObject::connect(ui.cancelButton, &QPushButton::clicked, sheet, &QDialog::reject);
    ui.passwordField->setFocus();
    QTimer::singleShot(0, sheet, [sheet] { AutomationLog::windowShown(sheet->objectName(), sheet); });

    const int answer = sheet->exec();
    if (!m_sheet) // taken away with its window while it ran
        return std::nullopt;
    std::optional<QString> typed;
    if (answer == QDialog::Accepted)
        typed = ui.passwordField->text();
    ui.passwordField->clear();
    m_sheet = nullptr;
    delete sheet;
    return typed;
}

void NVMigrationWindowController::showResults(
    const QString &title, const QString &informativeText, const QString &okTitle, std::function<void()> ok)
{
    loadWindow();
    setTexts(title, informativeText);
    m_ui->progressIndicator->hide();
    m_ui->secondButton->hide();
    m_actions->second = nullptr;
    m_ui->firstButton->setText(okTitle);
    m_ui->firstButton->setEnabled(true);
    m_actions->first = std::move(ok);
    relayout();
    AutomationLog::write(QStringLiteral("migration results ") + title);
    showCentred();
    m_ui->firstButton->setFocus();
}

void NVMigrationWindowController::showCentred()
{
    if (m_window->isVisible()) {
        bringToFront();
        return;
    }
    QWidget *main = mainWindow(m_window.get());
    // Placed before it shows, by the frame it is expected to get, and again should the frame it got differ.
    QRect framed;
    if (main) {
        framed = m_window->geometry().marginsAdded(WindowAdditions::expectedFrameMargins(m_window.get()));
        m_window->move(WindowAdditions::centeredFrame(framed, main->frameGeometry()).topLeft());
    }
    bringToFront();
    if (main && m_window->frameGeometry().size() != framed.size())
        WindowAdditions::centerRelativeToWindow(m_window.get(), main);
}

void NVMigrationWindowController::bringToFront()
{
    loadWindow();
    const bool wasShown = m_window->isVisible();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (!wasShown)
        AutomationLog::windowShown(m_window->objectName(), m_window.get());
}

void NVMigrationWindowController::close()
{
    if (m_sheet)
        m_sheet->reject();
    if (m_window)
        m_window->finish();
}

QDialog *NVMigrationWindowController::window()
{
    loadWindow();
    return m_window.get();
}

QLabel *NVMigrationWindowController::messageLabel()
{
    loadWindow();
    return m_ui->messageLabel;
}

QLabel *NVMigrationWindowController::informativeLabel()
{
    loadWindow();
    return m_ui->informativeLabel;
}

QProgressBar *NVMigrationWindowController::progressIndicator()
{
    loadWindow();
    return m_ui->progressIndicator;
}

QPushButton *NVMigrationWindowController::firstButton()
{
    loadWindow();
    return m_ui->firstButton;
}

QPushButton *NVMigrationWindowController::secondButton()
{
    loadWindow();
    return m_ui->secondButton;
}
