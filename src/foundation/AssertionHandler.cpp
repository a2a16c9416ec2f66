/*
 * Turns a failed check into a console line and an exception; fail() supplies the caller's place
 * and hands over to handleFailure().
 */
#include "AssertionHandler.h"

#include "platform/core/Console.h"

namespace AssertionHandler {

void handleFailure(const char *method, const void *object, const char *file, int line, const QString &description)
{
    // Logged before the throw, so the line is there even if a caller catches the exception.
    platform::consoleLog("*** Assertion failure in %s (%p), %s:%d: %@", method, object, file, line, description);
    throw InternalInconsistencyException(description.toStdString());
}

void fail(const void *object, const QString &description, std::source_location where)
{
    handleFailure(where.function_name(), object, where.file_name(), static_cast<int>(where.line()), description);
}

} // namespace AssertionHandler
