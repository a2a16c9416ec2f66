#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// The archive in which the value cryptor stores values other than strings and data. The format is part of
// every vault index and must not change:
//
//   archive := "NVA" 0x01 value            (the version byte after the magic)
//   value   := kind payload                all integers big-endian
//     'b'  Boolean: one byte, 0 or 1
//     'i'  signed integer: 8 bytes, two's complement
//     'u'  unsigned integer: 8 bytes
//     'd'  floating point: 8 bytes, IEEE 754 binary64
//     't'  date: 8 bytes, signed milliseconds since 1970-01-01T00:00:00Z
//     's'  string: uint32 count of UTF-16 units, then the units (lone surrogates kept as they are)
//     'x'  data: uint32 byte count, then the bytes
//     'a'  list: uint32 count, then that many values
//     'm'  dictionary: uint32 count, then per entry its key (as a string payload, without kind) and its
//          value, keys in ascending order
//
// The kind recorded for every value lets a reader refuse a value of the wrong kind.
namespace ValueArchive {

enum class Kind { Number, Date, String, Data, List, Dictionary };

// The archive of `value`; none for an invalid value, an invalid date or a type the format has no kind
// for. Numbers are Booleans, signed and unsigned integers and floating-point values of any width.
std::optional<QByteArray> archive(const QVariant &value);

// The value of an archive; none unless the bytes are exactly one well-formed archive. Integers come back
// as qlonglong or qulonglong, floats as double, dates in UTC, lists as QVariantList and dictionaries as
// QVariantMap.
std::optional<QVariant> unarchive(const QByteArray &archive);

// The kind of an unarchived value.
std::optional<Kind> kindOf(const QVariant &value);

// One entry of an archived dictionary, decoded on its own: the other entries are checked as unarchive() checks
// them but not built. None unless unarchive() would answer a dictionary; an invalid QVariant when the dictionary
// has no such key.
std::optional<QVariant> dictionaryEntry(const QByteArray &archive, const QString &key);

} // namespace ValueArchive
