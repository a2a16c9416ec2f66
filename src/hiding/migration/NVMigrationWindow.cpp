/*
 * Hands out the window a migration is shown in. makeWindow asks the installed factory for one and
 * falls back to the silent window when there is no factory or it returns null. The factory sits in
 * a function-local static that is read and replaced under one mutex.
 */
#include "NVMigrationWindow.h"

#include <mutex>

namespace {

// Shows nothing; the offer and the results are dismissed at once and the password sheet is cancelled.
class SilentMigrationWindow final : public NVMigrationWindow
{
public:
    void showOffer(const QString &, const QString &, const QString &, const QString &, std::function<void()>,
        std::function<void()> cancel) override
    {
        // Runs before showOffer returns, so the caller's state must be ready before the call.
        if (cancel)
            cancel();
    }
    void showProgress(std::function<void()>) override { }
    std::optional<QString> askPassword(const QString &, const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    void showResults(const QString &, const QString &, const QString &, std::function<void()> ok) override
    {
        if (ok)
            ok();
    }
    void bringToFront() override { }
    void close() override { }
};

std::mutex factoryMutex;

NVMigrationWindows::Factory &installed()
{
    static NVMigrationWindows::Factory factory;
    return factory;
}

} // namespace

namespace NVMigrationWindows {

void install(Factory factory)
{
    std::lock_guard lock(factoryMutex);
    installed() = std::move(factory);
}

void uninstall()
{
    install(nullptr);
}

std::shared_ptr<NVMigrationWindow> makeWindow()
{
    // Copied under the lock but called after its release: a factory that itself calls install
    // would otherwise deadlock.
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installed();
    }
    std::shared_ptr<NVMigrationWindow> window = factory ? factory() : nullptr;
    return window ? window : std::make_shared<SilentMigrationWindow>();
}

} // namespace NVMigrationWindows
