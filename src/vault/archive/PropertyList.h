#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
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

// A reference to another object of the same list, as keyed archives use them (binary format only).
struct Uid
{
    quint64 value = 0;
    bool operator==(const Uid &other) const { return value == other.value; }
};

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
// UIDs are read only with `allowUids` (keyed archives); elsewhere they make the list damaged.
std::optional<Parsed> read(const QByteArray &data, bool allowUids = false);

// `strings` as an array in `format`. Empty when the format cannot carry them: the old text format, or
// XML for a string with characters XML 1.0 does not allow (control characters, lone surrogates).
QByteArray writeStringArray(const QStringList &strings, Format format);

// `root` in the binary format: strings, data, integers (signed, and unsigned up to 64 bits), doubles,
// Booleans, dates, lists, dictionaries with string keys and UIDs. None for a value of another type.
std::optional<QByteArray> writeBinary(const QVariant &root);

// An XML property list whose root is an array of data items.
QByteArray writeXmlDataArray(const QList<QByteArray> &items);

} // namespace PropertyList

Q_DECLARE_METATYPE(PropertyList::Uid)
