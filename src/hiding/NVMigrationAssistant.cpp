#include "NVMigrationAssistant.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Console.h"
#include "platform/core/FileDescriptor.h"
#include "platform/system/StringTable.h"
#include "vault/NVKeysMaster.h"
#include "vault/PropertyList.h"

#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// Far above any real list of records (a few hundred bytes each) or preferences.
constexpr qint64 kMaxDataFileBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxPreferencesBytes = 4 * 1024 * 1024;

const QString kBundlePrefix = QStringLiteral("com.zorvane.");

bool existsAtPath(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QVariantMap preferences(const QString &bundleIdentifier)
{
    const auto data = platform::readSmallRegularFile(
        NVMigrationAssistant::preferencesPathForBundleIdentifier(bundleIdentifier), kMaxPreferencesBytes);
    if (!data)
        return {};
    const auto parsed = PropertyList::read(*data);
    return parsed ? parsed->value.toMap() : QVariantMap();
}

} // namespace

const QString &NVMigrationAssistant::nivello1AppName()
{
    static const QString name = QStringLiteral("Nivello");
    return name;
}

const QString &NVMigrationAssistant::tessaloqAppName()
{
    static const QString name = QStringLiteral("Tessaloq");
    return name;
}

std::optional<NVMigrationAssistant::Records> NVMigrationAssistant::readFilesInfoFileAtPath(const QString &path) const
{
    const auto data = platform::readSmallRegularFile(path, kMaxDataFileBytes);
    if (!data)
        return std::nullopt;
    return File::filesFromDataFile(*data);
}

bool NVMigrationAssistant::saveFilesArrayToDisk(const Records &files, const QString &atPath) const
{
    const auto data = File::dataFileWithFiles(files);
    if (!data || !platform::writeFileAtomically(atPath, *data, 0600)) {
        platform::consoleLog("Failed to save files info to file %@", atPath);
        return false;
    }
    return true;
}

bool NVMigrationAssistant::isNivello1PasswordEnabledForApp(const QString &bundleIdentifier) const
{
    const QVariant value = preferences(bundleIdentifier).value(QStringLiteral("UPW"));
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    default:
        return false;
    }
}

QString NVMigrationAssistant::storedPasswordForApp(const QString &bundleIdentifier) const
{
    const QVariant value = preferences(bundleIdentifier).value(QStringLiteral("Password"));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString NVMigrationAssistant::cypher(const QString &string) const
{
    QByteArray bytes;
    for (const QChar c : string) {
        if (c.unicode() > 0x7F) {
            bytes.clear();
            break;
        }
        bytes.append(char(c.unicode()));
    }
    return QString::fromLatin1(NVKeysMaster().md5FromData(bytes).toHex());
}

bool NVMigrationAssistant::checkPassword(const QString &typed, const QString &withPassword) const
{
    return !withPassword.isNull() && withPassword == cypher(typed);
}

bool NVMigrationAssistant::isNivello1DataPresent()
{
    return existsAtPath(pathForDataFileForApp(nivello1AppName()));
}

bool NVMigrationAssistant::isTessaloqDataPresent()
{
    return existsAtPath(pathForDataFileForApp(tessaloqAppName()));
}

QString NVMigrationAssistant::pathForDataFileForApp(const QString &appName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + appName
        + QStringLiteral("/FilesInfo.") + appName;
}

QString NVMigrationAssistant::nivello1Name()
{
    if (!isNivello1DataPresent())
        return tessaloqAppName();
    if (isTessaloqDataPresent())
        return platform::localizedString(QStringLiteral("Tessaloq and Nivello"));
    return nivello1AppName();
}

QString NVMigrationAssistant::bundleIdentifierForApp(const QString &appName)
{
    return kBundlePrefix + appName;
}

QString NVMigrationAssistant::preferencesPathForBundleIdentifier(const QString &bundleIdentifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + bundleIdentifier
        + QStringLiteral(".plist");
}
