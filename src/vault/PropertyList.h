#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <optional>

// Reading and writing of property lists, the format in which a file's tag list is stored.
//
// The reader takes the binary format ("bplist00") and the XML format; it is bounds-checked throughout and
// answers nothing for any input that is not one well-formed list, however damaged or hostile. Values come
// back as QString, qlonglong (qulonglong for unsigned values beyond its range), double, bool, QDateTime
// (UTC), QByteArray, QVariantList (arrays and sets) and QVariantMap (dictionaries).
//
// The writer produces arrays of strings, which is all a tag list holds.
namespace PropertyList {

// The format values the stored tag lists are known by.
enum class Format : int {
    OpenStep = 1, // the old text format: neither read nor written
    XML = 100,
    Binary = 200,
};

struct Parsed
{
    QVariant value;
    Format format = Format::Binary;
};

// The root value and the format it was read in; none unless `data` is one well-formed property list.
std::optional<Parsed> read(const QByteArray &data);

// `strings` as an array in `format`. Empty when the format cannot carry them: the old text format, or
// XML for a string with characters XML 1.0 does not allow (control characters, lone surrogates).
QByteArray writeStringArray(const QStringList &strings, Format format);

// An XML property list whose root is an array of data items.
QByteArray writeXmlDataArray(const QList<QByteArray> &items);

} // namespace PropertyList
