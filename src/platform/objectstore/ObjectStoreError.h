#pragma once

#include "platform/core/Error.h"

namespace platform {

// Errors of the object layer. Failures of SQLite carry `kSQLiteErrorDomain` with SQLite's result code and
// its message under "EncryptedStoreErrorMessage"; failures of the object layer itself carry the application
// domain with one of the codes below.
inline constexpr char kSQLiteErrorDomain[] = "NSSQLiteErrorDomain";

namespace ObjectStoreErrorCode {
inline constexpr qint64 ObjectNotFound = 133000; // no record with that ID (deleted or never saved)
inline constexpr qint64 InvalidObject = 133001; // an object of another entity or without context
inline constexpr qint64 NoPersistentStore = 134060; // the context reaches no store
inline constexpr qint64 IncompatibleModel = 134100; // the stored model is unknown and cannot be migrated
inline constexpr qint64 UnsupportedPredicate = 134110; // a predicate the store cannot translate
inline constexpr qint64 InvalidValue = 134120; // a value that does not fit its attribute
} // namespace ObjectStoreErrorCode

// Sets `*out` to `error` when the caller asked for errors.
inline void setError(Error *out, const Error &error)
{
    if (out)
        *out = error;
}

} // namespace platform
