#include "platform/system/StartupWarmUp.h"

#include "platform/system/StringTable.h"

#include <QString>

#include <fontconfig/fontconfig.h>

#include <thread>

namespace platform::startupwarmup {

namespace {

// Used by the main thread only.
std::thread &warmUpThread()
{
    static std::thread thread;
    return thread;
}

bool &begun()
{
    static bool value = false;
    return value;
}

} // namespace

void begin()
{
    if (begun())
        return;
    begun() = true;
    warmUpThread() = std::thread([] {
        // The font configuration is loaded once per process and kept; the toolkit's font database uses it.
        (void)FcInit();
        (void)localizedString(QString());
    });
}

void finish()
{
    if (warmUpThread().joinable())
        warmUpThread().join();
}

} // namespace platform::startupwarmup
