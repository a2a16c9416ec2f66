#pragma once

// The application delegate over the real engine in the test's HOME: what a start installs around it, a primary
// vault as an earlier run left it, files to hide, and the log lines the delegate writes.
#include "../tutorial/TutorialTestSupport.h"
#include "TestSupport.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/HLLogFileManager.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/devservices/HLIssuesController.h"
#include "platform/devservices/ReportEndpoint.h"
#include "platform/system/SessionEvents.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/menuapp/NVMenuAppController.h"
#include "shell/tutorial/QBTutorialWindowController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace appdelegatetest {

inline const QString kPassword = QStringLiteral("correct horse battery");
inline const QString kLoginURL = QStringLiteral("zorvanenivello2://launchedAtLogin");

inline QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// File contents with no run of equal bytes, so that a byte put back in the wrong place is seen.
inline QByteArray patternedBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) % 251);
    return bytes;
}

// Records the text of every alert and answers each with its cancel button.
class CancellingPresenter final : public NVAlertPresenter
{
public:
    QStringList shown;

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown << alert.messageText;
        return { alert.cancelAnswerCode(), false };
    }
    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

class AppDelegateFixture : public ::testing::Test
{
protected:
    // What a start installs before the delegate is made: the preferences' defaults (registered once per process,
    // and each test's HOME comes with a fresh store), no report address, a tray or none, the tutorial's pages
    // standing in (the real ones are tested on their own, and Chromium's code is not instrumented for the
    // sanitizer build), `presenter` for every alert, and scripted session events.
    void setUpDelegate(std::shared_ptr<NVAlertPresenter> presenter, bool trayAvailable)
    {
        {
            NVPreferences registration(platform::UserDefaults::standardUserDefaults());
        }
        platform::ReportEndpoint::setBaseURLForTesting(QUrl());
        NVMenuAppController::setSystemTrayAvailableForTesting(trayAvailable);
        QBTutorialWindowController::setDefaultPagesViewFactoryForTesting(
            [](QWidget *parent) -> QBTutorialPagesView * { return new tutorialtest::FakePagesView(parent); });
        NVAlertManager::setPresenter(std::move(presenter));
        savedStdout = ::dup(STDOUT_FILENO);
        savedStderr = ::dup(STDERR_FILENO);
        session = std::make_unique<platform::SessionEventsFake>();
        platform::SessionEvents::setSharedInstanceForTesting(session.get());
        delegate = std::make_unique<NVAppDelegate>();
    }

    void TearDown() override
    {
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::SessionEvents::setSharedInstanceForTesting(nullptr);
        session.reset();
        NVAppDelegate::setItemInUseCheckForTesting(nullptr);
        HLIssuesController::disableReportingForTesting();
        HLLogFileManager::setIssuesController(nullptr);
        HLLogFileManager::setFeedbackController(nullptr);
        NVMenuAppController::setSystemTrayAvailableForTesting(std::nullopt);
        QBTutorialWindowController::setDefaultPagesViewFactoryForTesting(nullptr);
        platform::ReportEndpoint::setBaseURLForTesting(std::nullopt);
        NVAlertManager::setPresenter(nullptr);
        QApplication::setQuitOnLastWindowClosed(true);
        restoreStreams();
        ::close(savedStdout);
        ::close(savedStderr);
    }

    // main()'s calls, with the launch's addresses; the log is written out and the test's output is its own again.
    void launch(const QStringList &urls = {})
    {
        delegate->applicationWillFinishLaunching(urls);
        delegate->applicationDidFinishLaunching({ QStringLiteral("/usr/bin/nivello") });
        restoreStreams();
    }

    void restoreStreams() const
    {
        // The file logger points the standard streams at each new log file as it makes it.
        DDLog::flushLog();
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedStdout, STDOUT_FILENO);
        ::dup2(savedStderr, STDERR_FILENO);
    }

    // The log lines written so far in every log file, oldest first, without their time stamps.
    static QStringList logLines()
    {
        DDLog::flushLog();
        QStringList lines;
        QList<QUrl> files = HLLogFileManager().actualLogFileURLs();
        std::reverse(files.begin(), files.end());
        for (const QUrl &url : files) {
            // "yyyy/MM/dd HH:mm:ss:SSS  message"; a message may run over several lines.
            for (const QString &line : QString::fromUtf8(contentsOf(url.toLocalFile())).split(QLatin1Char('\n'))) {
                if (line.size() > 25 && line.at(4) == QLatin1Char('/') && line.mid(23, 2) == QLatin1String("  "))
                    lines << line.mid(25);
                else if (!lines.isEmpty() && !line.isEmpty())
                    lines.last() += QLatin1Char('\n') + line;
            }
        }
        return lines;
    }

    // Serves the event loop until the work queued so far (and what it queues at once) has run.
    static void runQueuedWork()
    {
        for (int turn = 0; turn < 3; ++turn) {
            bool ran = false;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
            ASSERT_TRUE(testsupport::waitFor([&] { return ran; }));
        }
    }

    // A primary vault as an earlier run left it; a fresh vault manager finds it, as at a new start.
    static void makePrimaryVault()
    {
        const QString bundle = testsupport::testHome() + QStringLiteral("/Vaults/Primary.qvault");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(bundle).path()));
        ASSERT_TRUE(NVVaultManager::sharedInstance().createDefaultVaultAtURL(QUrl::fromLocalFile(bundle), kPassword));
        NVVaultManager::resetSharedInstanceForTesting();
        NVPasswordLockManager::resetSharedInstanceForTesting();
    }

    // A file in the test's HOME, with `bytes` of content.
    static QString makeFile(const QString &name, const QByteArray &bytes = QByteArray("contents"))
    {
        const QString path = testsupport::testHome() + QStringLiteral("/Documents/") + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // Unlocks and lets the flip to the depot window finish and the work the unlock started run (its health check
    // on a worker among it).
    void unlockAndSettle()
    {
        ASSERT_TRUE(NVPasswordLockManager::sharedInstance().unlockWithPassword(kPassword));
        runQueuedWork();
        ASSERT_TRUE(testsupport::waitFor([this] { return !delegate->unlockFollowUpPending(); }));
    }

    // The command `name` that `window` carries: its own action or one of the application's.
    static QAction *windowCommand(QWidget *window, const QString &name)
    {
        if (!window)
            return nullptr;
        for (QAction *action : window->actions()) {
            if (action->objectName() == name)
                return action;
        }
        return nullptr;
    }

    QWidget *gateWindow() const
    {
        return delegate->gateWindowController() ? delegate->gateWindowController()->window() : nullptr;
    }
    QWidget *depotWindow() const
    {
        return delegate->mainWindowController() ? delegate->mainWindowController()->window() : nullptr;
    }

    std::unique_ptr<platform::SessionEventsFake> session;
    std::unique_ptr<NVAppDelegate> delegate;
    int savedStdout = -1;
    int savedStderr = -1;
};

} // namespace appdelegatetest
