#pragma once

#include "hiding/migration/NVMigrationWindow.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ControllerClosedDialog;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace Ui {
class MigrationWindow;
}

// The migration assistant's alert window ("MigrationWindow"): the application's icon, a bold message, an
// informative text, the accessory bar and two buttons, the first (right, default) and the second. It shows the
// offer, then the running migration, then the results, in one window that stays where it is; the old-password
// sheet ("MigrationPasswordSheet") runs window-modal over it. The window is not modal: the application goes on
// while it is up.
//
// Escape and the title bar's close button press the second button (the offer's "Cancel", the running
// migration's cancel), or the only button of the results; the window goes only by close(). Main thread only;
// the object itself may be released on any thread, its window then goes on the main thread.
class NVMigrationWindowController final : public NVMigrationWindow
{
public:
    NVMigrationWindowController();
    ~NVMigrationWindowController() override;
    NVMigrationWindowController(const NVMigrationWindowController &) = delete;
    NVMigrationWindowController &operator=(const NVMigrationWindowController &) = delete;

    static QString windowNibName() { return QStringLiteral("MigrationWindow"); }
    static QString sheetNibName() { return QStringLiteral("MigrationPasswordSheet"); }

    void showOffer(const QString &title, const QString &informativeText, const QString &migrateTitle,
        const QString &cancelTitle, std::function<void()> migrate, std::function<void()> cancel) override;
    void showProgress(std::function<void()> cancel) override;
    std::optional<QString> askPassword(const QString &messageText, const QString &informativeText,
        const QString &continueTitle, const QString &cancelTitle) override;
    void showResults(const QString &title, const QString &informativeText, const QString &okTitle,
        std::function<void()> ok) override;
    void bringToFront() override;
    void close() override;

    // The window and its parts, loaded on first call.
    QDialog *window();
    QLabel *messageLabel();
    QLabel *informativeLabel();
    QProgressBar *progressIndicator();
    QPushButton *firstButton();
    QPushButton *secondButton();
    // The password sheet while it runs, else null.
    QDialog *passwordSheet() const { return m_sheet; }

private:
    // What the window's buttons run in the state shown.
    struct Actions
    {
        std::function<void()> first;
        std::function<void()> second;
        QPushButton *secondButton = nullptr;
    };

    void loadWindow();
    void setTexts(const QString &title, const QString &informativeText);
    // Lays the window out for its new contents; a shown window keeps its top-left corner.
    void relayout();
    // Shows the window, centred on the application's main window when it comes up; a shown one stays where it is.
    void showCentred();
    // Escape, the title bar's close button: the second button while it is shown, else the first.
    static void pressEscape(const Actions &actions);
    static void press(const std::function<void()> &action);

    std::unique_ptr<ControllerClosedDialog> m_window;
    std::unique_ptr<Ui::MigrationWindow> m_ui;
    std::shared_ptr<Actions> m_actions = std::make_shared<Actions>();
    QPointer<QDialog> m_sheet;
};
