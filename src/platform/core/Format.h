#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

namespace platform {

struct Error;

// Descriptions for the `%@` conversion: what an object says of itself. Overloads cover Qt value types;
// any class with a `QString description() const` member is described by it, also through a pointer or a
// smart pointer. A null pointer is "(null)".
QString describe(const QString &value);
QString describe(const QByteArray &value); // "<0a1b2c3d 4e5f>", hex in groups of four bytes
QString describe(const QVariant &value);
QString describe(const QStringList &value); // "(\n    a,\n    b\n)"
QString describe(const QDateTime &value); // "yyyy-MM-dd HH:mm:ss +0000"
QString describe(const QUrl &value);
QString describe(const QUuid &value); // upper case, no braces
QString describe(const Error &value);
QString describe(const char *value);
QString describe(const std::string &value);
QString describe(bool value);

template <typename T>
concept Describable = requires(const T &t)
{
    {
        t.description()
        } -> std::convertible_to<QString>;
};

template <Describable T> QString describe(const T &value)
{
    return value.description();
}

template <typename T> QString describe(const T *value) requires(!std::is_same_v<std::remove_cv_t<T>, char>)
{
    return value ? describe(*value) : QStringLiteral("(null)");
}

template <typename T> QString describe(const std::shared_ptr<T> &value)
{
    return value ? describe(*value) : QStringLiteral("(null)");
}

template <typename T> QString describe(const QList<T> &list)
{
    QStringList parts;
    for (const T &item : list)
        parts << describe(item);
    return describe(parts);
}

// One argument of a format: a number, a C string, a pointer, or an object with its description.
class FormatArg
{
public:
    enum class Kind { Signed, Unsigned, Double, CString, Pointer, Object };

    template <typename T>
    requires(std::is_integral_v<T> &&std::is_signed_v<T> && !std::is_same_v<T, bool>) FormatArg(T v)
        : m_kind(Kind::Signed)
        , m_signed(v)
    { }

    template <typename T>
    requires(std::is_integral_v<T> &&std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FormatArg(T v)
        : m_kind(Kind::Unsigned)
        , m_unsigned(v)
    { }

    template <typename T>
    requires std::is_enum_v<T> FormatArg(T v)
        : m_kind(Kind::Signed)
        , m_signed(static_cast<long long>(v))
    { }

    FormatArg(bool v)
        : m_kind(Kind::Signed)
        , m_signed(v ? 1 : 0)
        , m_object(describe(v))
    { }
    FormatArg(double v)
        : m_kind(Kind::Double)
        , m_double(v)
    { }
    FormatArg(float v)
        : m_kind(Kind::Double)
        , m_double(v)
    { }
    FormatArg(const char *v)
        : m_kind(Kind::CString)
        , m_cstring(v)
    { }
    FormatArg(char *v)
        : m_kind(Kind::CString)
        , m_cstring(v)
    { }
    FormatArg(std::nullptr_t)
        : m_kind(Kind::Pointer)
        , m_pointer(nullptr)
    { }
    FormatArg(const void *v)
        : m_kind(Kind::Pointer)
        , m_pointer(v)
    { }

    template <typename T>
    requires(
        !std::is_arithmetic_v<T> && !std::is_enum_v<T> && !std::is_pointer_v<T> && !std::is_same_v<T, std::nullptr_t>)
        FormatArg(const T &v)
        : m_kind(Kind::Object)
        , m_object(describe(v))
    { }

    template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_void_v<T>) FormatArg(T *v)
        : m_kind(Kind::Object)
        , m_pointer(v)
        , m_object(describe(static_cast<const T *>(v)))
    { }

    Kind kind() const { return m_kind; }
    long long asSigned() const;
    unsigned long long asUnsigned() const;
    double asDouble() const;
    const void *asPointer() const { return m_pointer; }
    // The `%@` text of this argument (numbers as their decimal text).
    QString asObject() const;
    // The `%s` text: a C string as UTF-8, anything else as its description.
    QString asText() const;

private:
    Kind m_kind;
    long long m_signed = 0;
    unsigned long long m_unsigned = 0;
    double m_double = 0;
    const char *m_cstring = nullptr;
    const void *m_pointer = nullptr;
    QString m_object;
};

// Single-pass formatter: printf conversions (flags, width, precision incl. `*`, length modifiers
// hh h l ll q z t j L; d i u o x X c s p f F e E g G a A %) plus `%@`, an object's description.
// Arguments are consumed in order; a missing argument prints "(null)", extra arguments are ignored.
// Text produced by an argument is never read as format text again.
QString formatString(const char *format, std::initializer_list<FormatArg> args);

template <typename... Args> QString format(const char *fmt, const Args &...args)
{
    return formatString(fmt, { FormatArg(args)... });
}

} // namespace platform
