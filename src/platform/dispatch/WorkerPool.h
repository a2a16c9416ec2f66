#pragma once

#include <QDeadlineTimer>
#include <QStringList>

#include <functional>

namespace platform {

// The process-wide threads behind serial and concurrent queues. A job never waits for a thread: when none is
// idle a new one starts, so a job that blocks (waiting for another queue, a lock, an alert) cannot starve
// others. Threads end after some seconds without work and are joined, never detached.
namespace WorkerPool {

// Hands `job` to a pool thread. Answers false, destroying the job without running it, once the pool has
// shut down.
bool run(std::function<void()> job);

// Waits until no job is queued or running, or `deadline` passes; answers whether the pool is idle. Jobs
// queued meanwhile are waited for too.
[[nodiscard]] bool waitUntilIdle(QDeadlineTimer deadline);

// Names the work the calling pool thread runs (a queue's label) until the scope ends; nothing on other threads.
class LabelScope
{
public:
    explicit LabelScope(const QString &label);
    ~LabelScope();
    LabelScope(const LabelScope &) = delete;
    LabelScope &operator=(const LabelScope &) = delete;

private:
    QString m_previous;
    bool m_active = false;
};

// The labels of the jobs running now ("unnamed" for a job without one): what a shutdown past its deadline left.
QStringList runningLabels();
// The running labels, the jobs queued and the threads not yet ended, in words for a log line.
QString describe();

// Waits as waitUntilIdle(), then takes no more work and joins every thread. Threads still busy at the deadline
// are left running and the answer is false. Once only, at the end of the process.
[[nodiscard]] bool shutdown(QDeadlineTimer deadline);

} // namespace WorkerPool

} // namespace platform
