/*
 * Wraps each kind of target in one callable that answers whether the job was taken, so post() need
 * not know which it holds.
 */
#include "platform/dispatch/QueueTarget.h"

#include "platform/dispatch/MainQueue.h"

namespace platform {

// The captured handle keeps the queue alive as long as this target.
QueueTarget::QueueTarget(const SerialQueue &queue)
    : m_post([queue](Job job) {
        queue.async(std::move(job));
        return true;
    })
{ }

QueueTarget::QueueTarget(const ConcurrentQueue &queue)
    : m_post([queue](Job job) {
        queue.async(std::move(job));
        return true;
    })
{ }

QueueTarget QueueTarget::mainQueue()
{
    QueueTarget target;
    target.m_post = [](Job job) { return postToMainQueue(std::move(job)); };
    target.m_main = true;
    return target;
}

bool QueueTarget::post(Job job) const
{
    return m_post(std::move(job));
}

} // namespace platform
