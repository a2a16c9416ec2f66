#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The migration assistant's one alert window, as the application shell shows it: first the offer, then the
// progress with a working cancel button, the old-password sheet over it, and last the results. The engine
// declares it here and the shell implements it; engine tests install a scripted fake. Until a factory is
// installed every window shows nothing and answers as if the user had cancelled, so that no engine code
// ever waits for a window that cannot appear.
//
// Every call is made on the main thread, and the blocks it is given run there.
class NVMigrationWindow
{
public:
    virtual ~NVMigrationWindow() = default;

    // The offer, centred on the main window, not modal: the call returns at once and `migrate` or `cancel`
    // runs when its button is pressed (the first and the second button).
    virtual void showOffer(const QString &title, const QString &informativeText, const QString &migrateTitle,
        const QString &cancelTitle, std::function<void()> migrate, std::function<void()> cancel)
        = 0;
    // The running migration: the first button disabled, an indeterminate bar (295 x 16) as the accessory,
    // and the second button now runs `cancel`.
    virtual void showProgress(std::function<void()> cancel) = 0;
    // The password sheet on the window, run modally with a secure field (250 x 22) that has the focus: the
    // typed text for the first button, none for the second.
    virtual std::optional<QString> askPassword(const QString &messageText, const QString &informativeText,
        const QString &continueTitle, const QString &cancelTitle)
        = 0;
    // The results in place of what is shown, with one button, which runs `ok`; the window keeps its place.
    virtual void showResults(
        const QString &title, const QString &informativeText, const QString &okTitle, std::function<void()> ok)
        = 0;
    virtual void bringToFront() = 0;
    virtual void close() = 0;
};

// The installed window factory. Safe to call from any thread.
namespace NVMigrationWindows {

using Factory = std::function<std::shared_ptr<NVMigrationWindow>()>;

// Installs `factory`; null restores the silent default, as does `uninstall()`.
void install(Factory factory);
void uninstall();

std::shared_ptr<NVMigrationWindow> makeWindow();

} // namespace NVMigrationWindows
