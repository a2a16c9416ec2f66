#pragma once

#include <QString>

// The terminal the program was started from. Once the log files take over the standard streams, a failure that
// ends a start would otherwise leave nothing on the terminal: such failures are written here as well.
namespace startupterminal {

// Keeps a duplicate of the standard error stream as it is now; main() calls it before the log files take the
// stream over. A descriptor kept earlier is closed.
void keep();
// Keeps `descriptor` itself (owned from now on) instead; -1 keeps none. For tests.
void keepDescriptorForTesting(int descriptor);

// Writes "Nivello cannot start: <reason>" as one line to the kept terminal, when one is kept, and logs it as an
// error.
void reportFatalFailure(const QString &reason);

} // namespace startupterminal
