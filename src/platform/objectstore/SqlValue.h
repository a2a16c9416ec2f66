#pragma once

#include <QString>
#include <QVariant>

namespace platform {

// Values as an SQLite column holds them, and SQLite's rules for comparing them. Fetches that must see unsaved
// changes evaluate predicates in memory with these rules, so that they answer what the SQL would.
namespace SqlValue {

// Value types stored as SQLite integers (Booleans among them), and as SQLite reals.
bool isIntegerType(int typeId);
bool isFloatingType(int typeId);

// The storage form: nothing for null; qint64 for Booleans and integers; double for floating numbers; seconds
// since 1970 (double) for dates; the row number for object IDs; QString; QByteArray. Any other value has no
// storage form (invalid).
QVariant storageForm(const QVariant &value);

// SQLite's order of storage forms: NULL, then numbers (by value), then text (by UTF-8 bytes), then blobs.
int compare(const QVariant &a, const QVariant &b);

// SQLite's UPPER(): ASCII letters only.
QString upperAscii(const QString &text);

// The text SQLite's LIKE sees for a value (numbers as their decimal text).
QString likeText(const QVariant &value);

// SQLite's LIKE with an escape character: % and _ are wildcards, ASCII letters match either case.
bool likeMatches(const QString &pattern, const QString &text, QChar escape);

// The number of non-overlapping matches of a case-insensitive regular expression over the whole text; 0 when
// the pattern does not compile.
int regexpMatchCount(const QString &pattern, const QString &text);

} // namespace SqlValue

} // namespace platform
