#pragma once

#include <QString>

#include <source_location>
#include <stdexcept>

// Raised by a failed assertion: a programming error, never a consequence of ordinary input.
class InternalInconsistencyException : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

namespace AssertionHandler {

// Reports the failure of `method` on `object` to the console log, then throws
// InternalInconsistencyException with `description` as its text. Escaping a queue job, the exception
// ends the process.
[[noreturn]] void handleFailure(
    const char *method, const void *object, const char *file, int line, const QString &description);

// The same with method, file and line taken from the caller's source location.
[[noreturn]] void fail(
    const void *object, const QString &description, std::source_location where = std::source_location::current());

} // namespace AssertionHandler
