/*
 * Counts outstanding work in a state that all copies of a group share. The step from 1 to 0 wakes
 * the waiters and posts the notices collected so far, while a notice asked for at 0 is posted at
 * once. async() ties its leave() to the lifetime of the job, so work that is dropped still counts
 * as ended.
 */
#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/MainQueue.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct DispatchGroup::State
{
    std::mutex mutex;
    std::condition_variable drained;
    int count = 0;
    std::vector<std::pair<QueueTarget, Job>> notices;
};

namespace {

// Leaves the group when the job holding it is destroyed: after running, or when its target dropped it.
class Membership
{
public:
    explicit Membership(DispatchGroup group)
        : m_group(std::move(group))
    { }
    ~Membership() { m_group.leave(); }
    Membership(const Membership &) = delete;
    Membership &operator=(const Membership &) = delete;

private:
    DispatchGroup m_group;
};

} // namespace

DispatchGroup::DispatchGroup()
    : m_state(std::make_shared<State>())
{ }

void DispatchGroup::enter() const
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave() const
{
    std::vector<std::pair<QueueTarget, Job>> notices;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->count == 0) {
            qWarning("DispatchGroup::leave() without a matching enter()");
            return;
        }
        if (--m_state->count > 0)
            return;
        // Swapping empties the list, so each notice is posted once even if the group fills and
        // drains again. Posting waits until the mutex is released, as a target may run code that
        // uses this group.
        notices.swap(m_state->notices);
        m_state->drained.notify_all();
    }
    wakeMainThreadWaiters();
    for (auto &[target, job] : notices)
        target.post(std::move(job));
}

void DispatchGroup::async(const QueueTarget &target, Job job) const
{
    // Entered before posting, so a notify() or wait() right after this call already sees the work.
    enter();
    auto membership = std::make_shared<Membership>(*this);
    target.post([job = std::move(job), membership]() mutable {
        job();
        // The job's captures are freed before the group is left, so a notice finds them gone.
        job = nullptr;
        membership.reset();
    });
}

void DispatchGroup::notify(const QueueTarget &target, Job job) const
{
    {
        // Checking the count and adding the notice under one lock keeps the last leave() from
        // slipping in between, which would leave the notice unposted.
        std::lock_guard lock(m_state->mutex);
        if (m_state->count > 0) {
            m_state->notices.emplace_back(target, std::move(job));
            return;
        }
    }
    target.post(std::move(job));
}

bool DispatchGroup::wait(QDeadlineTimer deadline) const
{
    const bool mayWait = mayWaitForBackgroundWork("DispatchGroup::wait", deadline);
    std::unique_lock lock(m_state->mutex);
    // Where waiting is not allowed, the answer is just whether the group is empty now.
    if (!mayWait)
        return m_state->count == 0;
    return waitServingMainLoop(
        lock, m_state->drained, [this] { return m_state->count == 0; }, deadline);
}

} // namespace platform
