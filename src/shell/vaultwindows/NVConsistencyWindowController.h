#pragma once

#include "hiding/NVShellServices.h"

#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QProgressBar;
class QPushButton;

namespace Ui {
class ConsistencyWindow;
}

// The repair progress window ("ConsistencyWindow"): a bar that runs busy until the first progress step and is
// determinate from then on, and a Cancel button that only forwards the press; the caller removes the window.
// Shown application-modal while the repair runs in the background. Main thread only.
class NVConsistencyWindowController final : public NVRepairProgressWindow
{
public:
    NVConsistencyWindowController();
    ~NVConsistencyWindowController() override;
    NVConsistencyWindowController(const NVConsistencyWindowController &) = delete;
    NVConsistencyWindowController &operator=(const NVConsistencyWindowController &) = delete;

    static QString windowNibName() { return QStringLiteral("ConsistencyWindow"); }

    void setCancellationBlock(std::function<void()> block) override;
    // The cancel button's action.
    void cancel();

    void show() override;
    // Steps, not totals: the first one ends the busy mode, each adds `step` to the bar's value.
    void updateProgress(double step) override;
    void processEvents() override;
    void close() override;

    // The window and its parts, loaded on first call.
    QDialog *window();
    QProgressBar *progressIndicator();
    QPushButton *cancelButton();
    bool isIndeterminate() const { return m_indeterminate; }
    // The bar's value before it is rounded for display.
    double progressValue() const { return m_value; }

private:
    void loadWindow();

    std::function<void()> m_cancellationBlock;
    std::unique_ptr<QDialog> m_window;
    std::unique_ptr<Ui::ConsistencyWindow> m_ui;
    bool m_indeterminate = false;
    int m_maximum = 100;
    double m_value = 0;
};
