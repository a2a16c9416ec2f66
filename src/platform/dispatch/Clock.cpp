/*
 * Gives the current UTC time, or what a test's source returns while one is set.
 */
#include "platform/dispatch/Clock.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::function<QDateTime()> g_source;
} // namespace

QDateTime Clock::now()
{
    {
        // Held while the source runs, so the source must not call back into Clock.
        std::lock_guard lock(g_mutex);
        if (g_source)
            return g_source();
    }
    return QDateTime::currentDateTimeUtc();
}

void Clock::setForTesting(std::function<QDateTime()> source)
{
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

void Clock::reset()
{
    setForTesting(nullptr);
}

} // namespace platform
