#pragma once

#include "hiding/migration/NVMigrationWindow.h"

#include <QStringList>

#include <deque>
#include <mutex>

// The migration window for engine tests, installed for the lifetime of the object: every call is recorded in
// `calls()` ("offer: <title> | <text>", "progress", "password: <message>", "results: <title> | <text>", "front",
// "close"), password sheets are answered from `passwords` (cancelled when empty), and the test presses the
// buttons. One window serves every request.
class FakeMigrationWindow : public NVMigrationWindow
{
public:
    FakeMigrationWindow()
    {
        NVMigrationWindows::install(
            [this] { return std::shared_ptr<NVMigrationWindow>(this, [](NVMigrationWindow *) {}); });
    }
    ~FakeMigrationWindow() override { NVMigrationWindows::uninstall(); }

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QStringList callsStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &call : calls()) {
            if (call.startsWith(prefix))
                found << call;
        }
        return found;
    }

    void pressMigrate() { take(m_migrate)(); }
    // The second button: "Cancel" of the offer, or the cancel of the running migration.
    void pressCancel() { take(m_cancel)(); }
    void pressOK() { take(m_ok)(); }

    std::deque<std::optional<QString>> passwords;
    std::function<void()> whilePasswordSheetIsShown;

    void showOffer(const QString &title, const QString &informativeText, const QString &, const QString &,
        std::function<void()> migrate, std::function<void()> cancel) override
    {
        record("offer: " + title + " | " + informativeText);
        m_migrate = std::move(migrate);
        m_cancel = std::move(cancel);
    }
    void showProgress(std::function<void()> cancel) override
    {
        record("progress");
        m_migrate = nullptr;
        m_cancel = std::move(cancel);
    }
    std::optional<QString> askPassword(
        const QString &messageText, const QString &, const QString &, const QString &) override
    {
        record("password: " + messageText);
        if (whilePasswordSheetIsShown)
            whilePasswordSheetIsShown();
        if (passwords.empty())
            return std::nullopt;
        auto answer = passwords.front();
        passwords.pop_front();
        return answer;
    }
    void showResults(
        const QString &title, const QString &informativeText, const QString &, std::function<void()> ok) override
    {
        record("results: " + title + " | " + informativeText);
        m_migrate = nullptr;
        m_cancel = nullptr;
        m_ok = std::move(ok);
    }
    void bringToFront() override { record("front"); }
    void close() override { record("close"); }

private:
    void record(const QString &call)
    {
        std::lock_guard lock(m_mutex);
        m_calls << call;
    }
    static std::function<void()> take(std::function<void()> &button)
    {
        auto taken = std::exchange(button, nullptr);
        return taken ? taken : [] {};
    }

    mutable std::mutex m_mutex;
    QStringList m_calls;
    std::function<void()> m_migrate, m_cancel, m_ok;
};
