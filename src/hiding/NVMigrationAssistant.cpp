/*
 * Reads and rewrites the record lists of the earlier applications, checks a typed password against
 * their preferences and moves hidden items back to their visible names. Data and preferences files
 * pass a size-limited read before they are decoded, and a failure becomes an empty optional or an
 * empty map. A move derives its target from the record's path, checks the names, and then works
 * relative to opened folders. No state is kept between calls, and a move changes the record in
 * memory only, so the caller must save the list afterwards.
 */
#include "NVMigrationAssistant.h"

#include "BaseNivelloLogic.h"
#include "PathComponents.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Console.h"
#include "platform/core/FileDescriptor.h"
#include "platform/system/StringTable.h"
#include "vault/NVKeysMaster.h"
#include "vault/PropertyList.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any real list of records (a few hundred bytes each) or preferences.
constexpr qint64 kMaxDataFileBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxPreferencesBytes = 4 * 1024 * 1024;

const QString kBundlePrefix = QStringLiteral("com.zorvane.");

// lstat() does not follow links, so even a dangling link counts as present. Presence therefore
// does not promise that the file can be read.
bool existsAtPath(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A missing, oversized or undecodable file, or one whose top value is not a dictionary, gives an
// empty map. Lookups in it yield an invalid value, which the callers answer with their defaults.
QVariantMap preferences(const QString &bundleIdentifier)
{
    const auto data = platform::readSmallRegularFile(
        NVMigrationAssistant::preferencesPathForBundleIdentifier(bundleIdentifier), kMaxPreferencesBytes);
    if (!data)
        return {};
    const auto parsed = PropertyList::read(*data);
    return parsed ? parsed->value.toMap() : QVariantMap();
}

// A slash would let one name reach through several folders, and a null character would cut the
// name short when it is passed to the system as a C string.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0))
        && !name.contains(QLatin1Char('/'));
}

// The folder reached from `base` through `components`, none of which may be a symbolic link.
platform::FileDescriptor openFolderNoFollow(const platform::FileDescriptor &base, const QStringList &components)
{
    // Works on a duplicate, so the caller's descriptor stays open and an empty component list
    // answers the base folder itself.
    platform::FileDescriptor folder(::fcntl(base.get(), F_DUPFD_CLOEXEC, 0));
    for (const QString &component : components) {
        if (!folder)
            break;
        // O_NOFOLLOW with O_DIRECTORY makes a link or a plain file fail at each step. Opening one
        // component at a time matters, because O_NOFOLLOW guards only the last name of a path.
        folder = platform::FileDescriptor(::openat(
            folder.get(), QFile::encodeName(component).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

} // namespace

bool NVMigrationAssistant::moveHiddenItemBack(File &record) const
{
    const QStringList source = PathComponents::split(record.path());
    const qsizetype first = source.indexOf(BaseNivelloLogic::hidingFolderName());
    // For "/home/u/.SYS_INDEX/txt.a" the parts are "/", "home", "u", ".SYS_INDEX" and "txt.a", so
    // first is 3. The test also refuses a relative path, a path without the hiding folder (first
    // is -1) and one that ends at its first hiding folder.
    if (source.isEmpty() || source.first() != QLatin1String("/") || first < 1 || first + 1 >= source.size())
        return false;
    // Starts at 1 because the leading "/" would itself fail the name check.
    for (qsizetype i = 1; i < source.size(); ++i) {
        if (!isPlainName(source.at(i)))
            return false;
    }
    QStringList inside = source.mid(first); // from the first ".SYS_INDEX" to the item
    QStringList target;
    for (qsizetype i = 0; i < inside.size(); ++i) {
        if (!isPlainName(inside.at(i)))
            return false;
        // Ordinary names are kept, a hiding folder drops out, and the name after it is converted.
        // If "txt.a" converts to "a.txt", the parts ".SYS_INDEX", "txt.a" become the single target
        // part "a.txt".
        if (inside.at(i) != BaseNivelloLogic::hidingFolderName()) {
            target.append(inside.at(i));
        } else if (i + 1 < inside.size()) {
            const QString original = BaseNivelloLogic::encryptFileName(inside.at(++i));
            // The converted name is checked as well, since it is the one that will be used in the
            // target folder.
            if (!isPlainName(inside.at(i)) || !isPlainName(original))
                return false;
            target.append(original);
        }
    }
    if (target.isEmpty())
        return false;

    const QString basePath = PathComponents::join(source.mid(0, first));
    const platform::FileDescriptor base(
        ::open(QFile::encodeName(basePath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base)
        return false;
    // Removing the last names leaves the parent folders in both lists; the new record path below
    // relies on the shortened target.
    const QString sourceName = inside.takeLast();
    const QString targetName = target.takeLast();
    const platform::FileDescriptor from = openFolderNoFollow(base, inside);
    const platform::FileDescriptor to = openFolderNoFollow(base, target);
    // The target's parent must already exist, as no folder is created here.
    if (!from || !to)
        return false;
    const QByteArray fromName = QFile::encodeName(sourceName);
    const QByteArray toName = QFile::encodeName(targetName);
    // RENAME_NOREPLACE makes the test for an existing target and the move one step in the kernel.
    int moved = ::renameat2(from.get(), fromName.constData(), to.get(), toName.constData(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) { // a file system without RENAME_NOREPLACE
        struct stat taken
        {
        };
        // Plain renameat() would replace an existing file, so the target is looked for first.
        // Links are not followed, so a dangling link also counts as taken.
        if (::fstatat(to.get(), toName.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
        moved = ::renameat(from.get(), fromName.constData(), to.get(), toName.constData());
    }
    if (moved != 0)
        return false;
    // Set only after the move succeeded, so a refused record still names the place where its item
    // lies. The example above ends as "/home/u/a.txt".
    record.setPath(PathComponents::join(PathComponents::split(basePath) + target + QStringList { targetName }));
    return true;
}

// The name is also the data folder, the suffix of the data file and the end of the bundle
// identifier; changing it changes which files are looked for.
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
    // When encoding fails nothing is written, so the existing file stays; both failures log the
    // same message.
    if (!data || !platform::writeFileAtomically(atPath, *data, 0600)) {
        platform::consoleLog("Failed to save files info to file %@", atPath);
        return false;
    }
    return true;
}

bool NVMigrationAssistant::isNivello1PasswordEnabledForApp(const QString &bundleIdentifier) const
{
    const QVariant value = preferences(bundleIdentifier).value(QStringLiteral("UPW"));
    // Only a boolean or an integer can switch the password on; a text such as "1" or a
    // floating-point number counts as off.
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
            // One character above 0x7F discards those already collected, so "aé" is digested as
            // empty input and not as "a".
            bytes.clear();
            break;
        }
        bytes.append(char(c.unicode()));
    }
    return QString::fromLatin1(NVKeysMaster().md5FromData(bytes).toHex());
}

bool NVMigrationAssistant::checkPassword(const QString &typed, const QString &withPassword) const
{
    // A null string means that no password is stored. A stored empty string does get compared, but
    // never equals 32 digits, and a digest stored in capitals does not match either.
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

// Expects the full identifier from bundleIdentifierForApp(); a bare application name would lead to
// a different file.
QString NVMigrationAssistant::preferencesPathForBundleIdentifier(const QString &bundleIdentifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + bundleIdentifier
        + QStringLiteral(".plist");
}
