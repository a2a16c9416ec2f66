#pragma once

#include <QString>

#include <functional>

// The terminal the program was started from. Once the log files take over the standard streams, a failure that
// ends a start would otherwise leave nothing on the terminal: such failures are written here as well.
namespace startupterminal {

// Keeps a duplicate of the standard error stream as it is now; main() calls it before the log files take the
// stream over. A descriptor kept earlier is closed.
void keep();
// Keeps `descriptor` itself (owned from now on) instead; -1 keeps none. For tests.
void keepDescriptorForTesting(int descriptor);

// How a failed start ends; main() sets it (the event loop ends with 1). None by default: the failure is only told.
void setFatalFailureEnd(std::function<void()> end);

// Writes "Nivello cannot start: <reason>" as one line to the kept terminal, when one is kept, logs it as an
// error, and ends the start.
void reportFatalFailure(const QString &reason);

} // namespace startupterminal
