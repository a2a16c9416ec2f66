/*
 * Keeps typed settings in an INI file through QSettings, with an in-memory map of registered
 * values answering for keys the file lacks. The typed getters go through objectForKey, which
 * decodes the stored form, and then convert by the value's type. The setters end in writeValues,
 * which compares with the file before it writes. The mutex is not recursive, so a method that
 * holds it must not call another that locks it.
 */
#include "platform/system/UserDefaults.h"

#include "platform/core/AppIdentity.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QSettings>

namespace platform {

namespace {

// Non-string values are stored as this prefix plus the value in QDataStream form, so that booleans,
// numbers, dates, data, lists and maps read back with their types (the text format alone would turn them
// into strings).
constexpr char kTypedPrefix[] = "nvdefaults:1:";

// A string passes through untouched and anything else becomes a QByteArray, which is how decode
// tells them apart. Raw data is wrapped too, so data that happens to begin with the prefix still
// reads back whole.
QVariant encode(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value;
    QByteArray bytes(kTypedPrefix);
    // Append starts the stream after the prefix; without it the value would be written over the
    // prefix.
    QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
    // Must match the version set in decode, so that the bytes do not depend on the Qt version at
    // run time.
    out.setVersion(QDataStream::Qt_6_4);
    out << value;
    return bytes;
}

QVariant decode(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QString && stored.toString().isNull())
        return QString(QLatin1String("")); // a stored empty string stays distinct from an absent one
    if (stored.typeId() != QMetaType::QByteArray)
        return stored; // text, or a list written by hand
    const QByteArray bytes = stored.toByteArray();
    if (!bytes.startsWith(kTypedPrefix))
        return stored;
    // sizeof counts the terminating zero, so one is taken off to skip just the characters of the
    // prefix.
    QDataStream in(bytes.mid(sizeof kTypedPrefix - 1));
    in.setVersion(QDataStream::Qt_6_4);
    QVariant value;
    in >> value;
    // A truncated or unreadable stream gives an invalid QVariant, which the typed getters treat
    // like an absent key.
    return in.status() == QDataStream::Ok ? value : QVariant();
}

// Narrows the file to its owner: defaults name vault locations.
void narrowPermissions(const QString &path)
{
    if (QFile::exists(path))
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// The temporary QSettings serves only to work out the path; reads and writes open that path as
// IniFormat. The built-in names stand in where the application has set none.
QString standardFilePath()
{
    QString organization = QCoreApplication::organizationName();
    QString application = QCoreApplication::applicationName();
    if (organization.isEmpty())
        organization = QString::fromLatin1(kOrganizationName);
    if (application.isEmpty())
        application = QString::fromLatin1(kApplicationName);
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, organization, application).fileName();
}

// Bool counts as a number, so a stored true reads as 1 through the integer and double getters.
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// A string's numeric value: an integer, else a floating-point number, else 0.
double numberFromString(const QString &text, bool *isInteger, qint64 *integer)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    // The integer is also handed out by itself, because a double holds whole numbers exactly only
    // up to 2^53. " 42 " gives 42 as an integer, "2.5" gives 2.5 with isInteger false, and "abc"
    // gives 0.
    const qint64 i = trimmed.toLongLong(&ok);
    if (ok) {
        *isInteger = true;
        *integer = i;
        return static_cast<double>(i);
    }
    *isInteger = false;
    const double d = trimmed.toDouble(&ok);
    return ok ? d : 0;
}

// Whether `key` also names a group of keys (a removal takes those with it).
bool hasSubkeys(QSettings &settings, const QString &key)
{
    // The group has to be closed again before returning, or the caller's next keys would be looked
    // up inside it.
    settings.beginGroup(key);
    const bool any = !settings.allKeys().isEmpty();
    settings.endGroup();
    return any;
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath)
    : m_filePath(filePath)
{ }

UserDefaults &UserDefaults::standardUserDefaults()
{
    // Allocated once and not deleted, so it can still be used while other statics are being
    // destroyed.
    static UserDefaults *defaults = new UserDefaults(standardFilePath());
    return *defaults;
}

void UserDefaults::resetStandardUserDefaultsForTesting()
{
    standardUserDefaults().resetForTesting(standardFilePath());
}

void UserDefaults::resetForTesting(const QString &filePath)
{
    std::lock_guard lock(m_mutex);
    m_filePath = filePath;
    m_registration.clear();
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_filePath;
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    // A key registered earlier takes the new value and the others stay; the file is not touched.
    m_registration.insert(defaults);
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // A QSettings per access: the object never outlives the calling thread, and construction re-reads
    // the file only when it changed.
    const QSettings settings(m_filePath, QSettings::IniFormat);
    // The file wins as soon as it has the key, even if its value decodes to an invalid QVariant;
    // the registered value is not consulted then.
    if (settings.contains(key))
        return decode(settings.value(key));
    return m_registration.value(key);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        bool isInteger = false;
        qint64 integer = 0;
        return numberFromString(text, &isInteger, &integer) != 0;
    }
    if (isNumber(value))
        return value.toDouble() != 0;
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString) {
        bool isInteger = false;
        qint64 integer = 0;
        const double d = numberFromString(value.toString(), &isInteger, &integer);
        return isInteger ? integer : static_cast<qint64>(d);
    }
    // Cut toward zero explicitly, because QVariant's own conversion from floating point rounds:
    // 2.9 gives 2 here, not 3.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return static_cast<qint64>(value.toDouble());
    return isNumber(value) ? value.toLongLong() : 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString) {
        bool isInteger = false;
        qint64 integer = 0;
        return numberFromString(value.toString(), &isInteger, &integer);
    }
    return isNumber(value) ? value.toDouble() : 0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // QVariant would turn a bool into "true" or "false", so the digits are chosen by hand.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isNumber(value))
        return value.toString();
    return QString();
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    // Only an invalid QVariant removes the key. A null QString is still a valid value and is
    // stored.
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    writeValues({ { key, encode(value) } });
}

void UserDefaults::setBool(bool value, const QString &key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setInteger(qint64 value, const QString &key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setDouble(double value, const QString &key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    writeValues({ { key, QVariant() } });
}

void UserDefaults::setObjects(const QVariantMap &values)
{
    QVariantMap encoded;
    // Invalid values go through unencoded, since that is the mark by which writeValues recognises
    // a removal.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        encoded.insert(it.key(), it.value().isValid() ? encode(it.value()) : QVariant());
    writeValues(encoded);
}

bool UserDefaults::writeValues(const QVariantMap &encoded)
{
    std::lock_guard lock(m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    // A value the file already holds is not written again: a write rewrites the whole file and waits for the
    // disk twice, and a start sets values that rarely change.
    bool changed = false;
    for (auto it = encoded.cbegin(); it != encoded.cend(); ++it) {
        const QString &key = it.key();
        const bool remove = !it.value().isValid();
        const QVariant stored = settings.value(key);
        // Both sides are in encoded form, and a change of type alone counts as a change. A removal
        // is skipped only if neither the key nor a group of that name exists: with "a" absent but
        // "a/b" present it still goes ahead, as QSettings removes the subkeys too.
        const bool unchanged = remove ? !stored.isValid() && !hasSubkeys(settings, key)
                                      : stored.typeId() == it.value().typeId() && stored == it.value();
        if (unchanged)
            continue;
        if (remove)
            settings.remove(key);
        else
            settings.setValue(key, it.value());
        changed = true;
    }
    // Done here rather than left to the destructor, so that the file exists before its permissions
    // are narrowed and status() reflects the write.
    if (changed)
        settings.sync();
    narrowPermissions(m_filePath);
    return settings.status() == QSettings::NoError;
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.sync();
    narrowPermissions(m_filePath);
    return settings.status() == QSettings::NoError;
}

} // namespace platform
