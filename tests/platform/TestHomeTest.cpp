// The private HOME of the shared test main.
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

// A forked child that leaves through exit() runs the test main's static destructors too; the HOME they hold
// belongs to the parent and must survive the child.
TEST(TestHome, AForkedChildLeavingThroughExitKeepsItsParentsHome)
{
    // A child of a process that earlier tests filled with threads may not get through exit() at all.
    if (!testsupport::runsInFreshProcess())
        return;
    const QString home = testsupport::testHome();
    ASSERT_TRUE(QFileInfo(home).isDir());
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        std::exit(0);
    ASSERT_GT(pid, 0);
    int status = 0;
    QDeadlineTimer deadline(30000);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QThread::msleep(10);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the child did not exit";
    }
    EXPECT_TRUE(QFileInfo(home).isDir());
}

TEST(TestHome, RunInChildAnswersTheExitStatusAndRunsNoDestructors)
{
    const QString home = testsupport::testHome();
    EXPECT_EQ(testsupport::runInChild([] { return 7; }), 7);
    EXPECT_EQ(testsupport::runInChild([]() -> int { throw 1; }), 125);
    EXPECT_TRUE(QFileInfo(home).isDir());
}
