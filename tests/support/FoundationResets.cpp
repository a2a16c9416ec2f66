// Process-wide state of the foundation library, put back after every test.
#include "TestSupport.h"

#include "foundation/KTLocalizationHelper.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDTTYLogger.h"
#include "foundation/logging/LogTimer.h"

#include <unistd.h>

namespace {

// Loggers installed by a test often hold the test's locals; none may see a record of the next test.
const testsupport::ResetHook loggers([] {
    DDLog::removeAllLoggers();
    DDLog::flushLog();
    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    DDLog::setProcessorCountForTesting(processors > 0 ? static_cast<unsigned>(processors) : 1u);
});

// The console logger is one shared instance; a test's colours and formatter end with the test.
const testsupport::ResetHook consoleLogger([] {
    const auto console = DDTTYLogger::sharedInstance();
    console->setColorsEnabled(false);
    console->clearAllColors();
    console->setLogFormatter(nullptr);
});

// Log timers sleep on the engine clock, which the platform reset has just put back.
const testsupport::ResetHook logTimers([] { LogTimer::clockChangedForTesting(); });

const testsupport::ResetHook language(
    [] { KTLocalizationHelper::sharedInstance().setCurrentLanguage(KTLocalizationHelper().currentLanguage()); });

} // namespace
