#pragma once

#include "TestSupport.h"

#include "foundation/logging/DDAbstractLogger.h"
#include "foundation/logging/DDLogMessage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>


namespace logtest {

// Keeps every message text it receives; `onMessage`, when set, runs first on the logger's queue.
class RecordingLogger : public DDAbstractLogger
{
public:
    void logMessage(const DDLogMessage &message) override
    {
        if (onMessage)
            onMessage(message);
        const std::optional<QString> text = formattedText(message);
        std::lock_guard lock(m_mutex);
        if (text)
            m_texts << *text;
    }

    QStringList texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

    std::function<void(const DDLogMessage &)> onMessage;

private:
    mutable std::mutex m_mutex;
    QStringList m_texts;
};

// A gate that lets a given number of callers through; `open` adds passes.
class Gate
{
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_passes > 0; });
        --m_passes;
    }
    void open(int passes)
    {
        std::lock_guard lock(m_mutex);
        m_passes += passes;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_passes = 0;
};

// Runs `work` on a thread of its own and tells whether it finished within `timeout`. A hung `work` is left
// behind instead of hanging the test.
inline bool finishesWithin(std::chrono::milliseconds timeout, std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts standard output and standard error back where they were when the guard goes, for tests that let
// the code under test reopen them.
class StandardStreamsGuard
{
public:
    StandardStreamsGuard()
        : m_out(::dup(STDOUT_FILENO))
        , m_err(::dup(STDERR_FILENO))
        , m_echo(new FailureEcho(m_out))
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(m_echo);
    }
    ~StandardStreamsGuard()
    {
        delete ::testing::UnitTest::GetInstance()->listeners().Release(m_echo);
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, STDOUT_FILENO);
        ::dup2(m_err, STDERR_FILENO);
        ::close(m_out);
        ::close(m_err);
    }

    // Sends standard error into `path` until the guard goes.
    void captureStandardError(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }

private:
    // While the streams point elsewhere (into a log file the test reads), a failure's report would land there
    // too: it is written to the saved standard output as well, so a run shows why the test failed.
    class FailureEcho : public ::testing::EmptyTestEventListener
    {
    public:
        explicit FailureEcho(int fd)
            : m_fd(fd)
        { }
        void OnTestPartResult(const ::testing::TestPartResult &result) override
        {
            if (!result.failed())
                return;
            const std::string report = std::string(result.file_name() ? result.file_name() : "?") + ":"
                + std::to_string(result.line_number()) + ": Failure (streams redirected)\n" + result.message() + "\n";
            [[maybe_unused]] const ssize_t written = ::write(m_fd, report.data(), report.size());
        }

    private:
        int m_fd;
    };

    int m_out;
    int m_err;
    FailureEcho *m_echo;
};

} // namespace logtest
