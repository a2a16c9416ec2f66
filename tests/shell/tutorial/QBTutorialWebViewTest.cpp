// The tutorial's real pages in the real web view, loaded from its module once the window is on the screen: they
// load from the resources, hear the controller's "__gotopage(5)" and answer through the bridge, and show five or
// six steps by the mode.
//
// Chromium's own code is not built with the sanitizers (and trips them), so these run in the plain build only.
#include "TutorialTestSupport.h"

#include "../LoopbackHttpServer.h"
#include "shell/signup/QBEmailSubscriber.h"
#include "shell/tutorial/PlainSetupWindow.h"
#include "shell/tutorial/QBTutorialWindowController.h"

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QUrlQuery>
#include <QWidget>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Whether the web engine's library is mapped into this process.
bool webEngineLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// The parent of process `pid`; 0 when it cannot be read.
pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...": the name may hold spaces, so the fields are read after its closing parenthesis.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields.at(1).toLong()) : 0;
}

QByteArray commandLineOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The web engine's page processes of this process: those its zygotes (the engine's helpers started by this
// process) have forked. They may keep the zygote's command line.
QList<pid_t> ownPageProcesses()
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLong(&number));
        if (!number || !commandLineOf(pid).contains("QtWebEngineProcess"))
            continue;
        const pid_t parent = parentOf(pid);
        if (parentOf(parent) == ::getpid() && commandLineOf(parent).contains("--type=zygote"))
            found << pid;
    }
    return found;
}

class QBTutorialWebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (kSanitized)
            GTEST_SKIP() << "the web engine is not instrumented for the sanitizers";
    }

    // Shows the window and waits until the pages have loaded.
    static bool showAndLoad(QBTutorialWindowController &controller)
    {
        controller.showWindow();
        return testsupport::waitFor([&] { return controller.pagesLoaded(); });
    }
};

// The engine and the OpenGL context it shares come with the tutorial's window, not with the application.
TEST_F(QBTutorialWebViewTest, TheEngineIsLoadedWhenTheTutorialIsBuilt)
{
    if (!testsupport::runsInFreshProcess())
        return;
    EXPECT_FALSE(webEngineLoaded());
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);

    QBTutorialWindowController controller;
    ASSERT_TRUE(showAndLoad(controller));
    EXPECT_TRUE(webEngineLoaded());
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
}

TEST_F(QBTutorialWebViewTest, TheCloseControlTakesTheRealPagesToTheSetupStep)
{
    QBTutorialWindowController controller;
    ASSERT_TRUE(showAndLoad(controller));
    EXPECT_EQ(controller.currentPage(), 0);

    controller.closeTutorial();

    ASSERT_TRUE(testsupport::waitFor([&] { return controller.currentPage() == 5; }))
        << "the pages did not report the step they were sent to";
    EXPECT_TRUE(controller.setupView()->isVisible());
    EXPECT_TRUE(controller.window()->isVisible());
}

TEST_F(QBTutorialWebViewTest, TutorialOnlyPagesEndBeforeTheSetupStepAndLaunch)
{
    QBTutorialWindowController controller;
    controller.setIsInTutorialOnlyMode(true);
    ASSERT_TRUE(showAndLoad(controller));

    // Five steps: the pager stops at the last page, 4, and reports it.
    controller.movePagerToLastStep();
    ASSERT_TRUE(testsupport::waitFor([&] { return controller.currentPage() == 4; }));
    EXPECT_FALSE(controller.setupView()->isVisible());

    // The forward button of the last page ends the tutorial.
    controller.tutorialView()->runScript(QStringLiteral("document.getElementById('forward').click()"));
    EXPECT_TRUE(testsupport::waitFor([&] { return !controller.window()->isVisible(); }));
}

// The last page's e-mail field: its forward button signs a plausible address up and goes on; other text keeps
// the page and is sent nowhere.
TEST_F(QBTutorialWebViewTest, TheLastPagesForwardButtonSignsTheTypedAddressUp)
{
    LoopbackHttpServer server;
    QBEmailSubscriber::setBaseURLForTesting(server.url());
    QBEmailSubscriber::setAllowsLoopbackHttpForTesting(true);
    QBTutorialWindowController controller;
    ASSERT_TRUE(showAndLoad(controller));
    controller.tutorialView()->runScript(QStringLiteral("__gotopage(4)"));
    ASSERT_TRUE(testsupport::waitFor([&] { return controller.currentPage() == 4; }));

    const auto typeAndGoOn = [&](const QString &text) {
        controller.tutorialView()->runScript(QStringLiteral("document.getElementById('signup-email').value = '%1';"
                                                            "document.getElementById('forward').click()")
                                                 .arg(text));
    };
    typeAndGoOn(QStringLiteral("anna"));
    testsupport::spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(controller.currentPage(), 4);

    typeAndGoOn(QStringLiteral("anna+news@example.com"));
    ASSERT_TRUE(testsupport::waitFor([&] { return controller.currentPage() == 5; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return !server.targets.isEmpty(); }));
    EXPECT_EQ(server.targets.size(), 1);
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromLatin1(server.targets.first())))
                  .queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
        QStringLiteral("anna+news@example.com"));
}

// A page process that ends after the pages have loaded (one killed, or refusing its sandbox) leaves them blank: a
// first run goes on in the plain set-up window.
TEST_F(QBTutorialWebViewTest, APageProcessThatEndsBringsTheSetupInAPlainWindow)
{
    QBTutorialWindowController controller;
    ASSERT_TRUE(showAndLoad(controller));
    // The page process may come a moment after the load has been told.
    QList<pid_t> pages;
    ASSERT_TRUE(testsupport::waitFor([&] { return !(pages = ownPageProcesses()).isEmpty(); }));
    for (const pid_t pid : pages)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(testsupport::waitFor([&] { return controller.plainSetupWindow() != nullptr; }));
    EXPECT_TRUE(controller.plainSetupWindow()->isVisible());
    EXPECT_EQ(controller.window(), controller.plainSetupWindow());
}

// Without a sign-up address the last page asks for no e-mail address.
TEST_F(QBTutorialWebViewTest, WithoutASignUpAddressTheLastPageHasNoEmailField)
{
    QBEmailSubscriber::setBaseURLForTesting(QUrl());
    QBTutorialWindowController controller;
    ASSERT_TRUE(showAndLoad(controller));
    // Once the pager stands at the last page the pages have heard whether to ask; they tell the field's presence
    // back through the page they report.
    controller.tutorialView()->runScript(QStringLiteral("__gotopage(4)"));
    ASSERT_TRUE(testsupport::waitFor([&] { return controller.currentPage() == 4; }));
    controller.tutorialView()->runScript(
        QStringLiteral("__gotopage(document.getElementById('signup-email') === null ? 2 : 1)"));
    ASSERT_TRUE(testsupport::waitFor([&] { return controller.currentPage() != 4; }));
    EXPECT_EQ(controller.currentPage(), 2) << "the e-mail field is on the last page";
}

} // namespace
