#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Reading and writing of keyed archives: a binary property list with "$archiver" "NSKeyedArchiver", a table
// of objects ("$objects", entry 0 being "$null") that refer to each other by UID, and "$top" naming the root.
// The subset carried: dictionaries, arrays and sets (as lists), strings, data, numbers, Booleans, dates, the
// null object, and objects of other classes as their class name with their coded keys.
//
// The reader is bounded like the property-list reader it stands on, and answers nothing for input that is
// not one well-formed archive of that subset (a reference out of range or to itself, a dictionary key that is
// not a string, a missing class, nesting deeper than 512), however damaged or hostile. Shared references are
// decoded once; a value whose tree, with every shared object counted where it appears, holds more than twice
// as many values as the archive has bytes (plus 4096) is refused, so that walking it stays cheap.
namespace KeyedArchive {

// The archived null object (NSNull), kept apart from a missing value (an invalid QVariant).
struct Null
{
    bool operator==(const Null &) const { return true; }
};

// An object of a class other than the collections and values above.
struct Object
{
    QString className;
    QVariantMap fields;
    bool operator==(const Object &other) const { return className == other.className && fields == other.fields; }
};

// The root object; nested values as QVariantMap, QVariantList, QString, QByteArray, qlonglong/qulonglong,
// double, bool, QDateTime, Null and Object. A nil reference decodes to an invalid QVariant.
std::optional<QVariant> decode(const QByteArray &data);

// The archive of `root` (values as decode() answers them; QStringList is written as a list). None for a
// value of another type or a dictionary nested deeper than the reader accepts.
std::optional<QByteArray> encode(const QVariant &root);

} // namespace KeyedArchive

Q_DECLARE_METATYPE(KeyedArchive::Null)
Q_DECLARE_METATYPE(KeyedArchive::Object)
