/*
 * Shows the progress of a repair in an application-modal window with one bar and a cancel button.
 * The window is built from its form on first need, and the bar's range and start value are saved
 * at that moment, because the busy mode overwrites the range. Progress steps add up in a
 * fractional total kept here, of which the bar shows the whole part. A cancel press runs the
 * caller's block and leaves the window open.
 */
#include "shell/vaultwindows/NVConsistencyWindowController.h"

#include "ui_ConsistencyWindow.h"

#include "platform/system/StringTable.h"
#include "shell/AutomationLog.h"
#include "shell/ShellDialogParts.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

NVConsistencyWindowController::NVConsistencyWindowController() = default;
// Defined here because the owned form class is only forward-declared in the header, and deleting
// it needs the full type.
NVConsistencyWindowController::~NVConsistencyWindowController() = default;

void NVConsistencyWindowController::loadWindow()
{
    if (m_window)
        return;
    m_window = std::make_unique<ControllerClosedDialog>([this] { cancel(); });
    m_ui = std::make_unique<Ui::ConsistencyWindow>();
    m_ui->setupUi(m_window.get());
    m_window->setObjectName(windowNibName());
    m_window->setWindowTitle(platform::localizedString(m_window->windowTitle()));
    m_ui->messageLabel->setText(platform::localizedString(m_ui->messageLabel->text()));
    m_ui->cancelButton->setText(platform::localizedString(m_ui->cancelButton->text()));
    // Must be read before show() sets the range to 0..0; updateProgress() restores the bar from
    // this copy.
    m_maximum = m_ui->progressIndicator->maximum();
    m_value = m_ui->progressIndicator->value();
    QObject::connect(m_ui->cancelButton, &QPushButton::clicked, m_window.get(), [this] { cancel(); });
}

void NVConsistencyWindowController::setCancellationBlock(std::function<void()> block)
{
    m_cancellationBlock = std::move(block);
}

void NVConsistencyWindowController::cancel()
{
    // Calls a copy, so the block may replace or clear the stored one while it runs.
    if (auto block = m_cancellationBlock)
        block();
}

void NVConsistencyWindowController::show()
{
    QDialog *dialog = window();
    // Busy: a bar with no range animates on its own.
    m_indeterminate = true;
    m_ui->progressIndicator->setRange(0, 0);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    AutomationLog::windowShown(dialog->objectName(), dialog);
}

void NVConsistencyWindowController::updateProgress(double step)
{
    loadWindow();
    if (m_indeterminate) {
        m_indeterminate = false;
        m_ui->progressIndicator->setRange(0, m_maximum);
    }
    // One NaN or infinite step would spoil the running total for good, so it is dropped. With a
    // maximum of 100, a total of 33.7 shows as 33 and 100.3 as 100.
    if (std::isfinite(step))
        m_value += step;
    // A bar refuses values outside its range; several vaults' steps may add up beyond it.
    m_ui->progressIndicator->setValue(int(std::clamp(m_value, 0.0, double(m_maximum))));
}

void NVConsistencyWindowController::processEvents()
{
    // Handles pending repaints and clicks, so a cancel press can run the cancellation block before
    // this returns.
    QCoreApplication::processEvents();
}

void NVConsistencyWindowController::close()
{
    // The cast holds because loadWindow() makes no other kind of dialog; before loading there is
    // nothing to close.
    if (m_window)
        static_cast<ControllerClosedDialog *>(m_window.get())->finish();
}

QDialog *NVConsistencyWindowController::window()
{
    loadWindow();
    return m_window.get();
}

QProgressBar *NVConsistencyWindowController::progressIndicator()
{
    loadWindow();
    return m_ui->progressIndicator;
}

QPushButton *NVConsistencyWindowController::cancelButton()
{
    loadWindow();
    return m_ui->cancelButton;
}
