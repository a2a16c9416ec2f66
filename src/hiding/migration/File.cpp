/*
 * Reads, updates and writes back item records kept as a table of variants. Bytes go through
 * KeyedArchive and fromArchivedObject() into the table, and the same table is archived again on
 * the way out. Entry types are not checked on loading; the getters check them on each read and
 * fall back to zero or a null value. syncPathWithNewPath() then brings a record in line with the
 * file system, using the path rules of BaseNivelloLogic.
 */
#include "File.h"

#include "BaseNivelloLogic.h"
#include "PathComponents.h"
#include "platform/core/Console.h"
#include "vault/archive/KeyedArchive.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// The class name and the keys are part of the archived format: with a different spelling, entries
// of existing data files would no longer be found.
const QString kClassName = QStringLiteral("File");
const QString kPropertiesKey = QStringLiteral("properties");
const QString kFilesKey = QStringLiteral("files");
const QString kGroupID = QStringLiteral("GroupID");
const QString kName = QStringLiteral("Name");
const QString kPath = QStringLiteral("Path");
const QString kSize = QStringLiteral("Size");
const QString kOriginalPath = QStringLiteral("OriginalPath");
const QString kState = QStringLiteral("State");
const QString kIsFile = QStringLiteral("IsFile");
const QString kAlias = QStringLiteral("Alias");

// Uses lstat(), so a symbolic link whose target is gone still counts as existing. Any failure of
// the call, a denied search permission included, reads as nothing there.
std::optional<struct stat> statNoFollow(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

bool existsAtPath(const QString &path)
{
    return statNoFollow(path).has_value();
}

QVariant nullObject()
{
    return QVariant::fromValue(KeyedArchive::Null {});
}

// Limits the getters to stored numbers. QVariant would also convert a string such as "12", which
// here counts as no number and reads as 0.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

qint64 fileSizeAtPath(const QString &path)
{
    const auto status = statNoFollow(path);
    if (!status)
        return 0;
    if (S_ISDIR(status->st_mode))
        return -1;
    return qint64(status->st_size);
}

quint64 fileSizeNumberAtPath(const QString &path)
{
    // The cast turns a folder's -1 into 18446744073709551615, the value with all bits set.
    return quint64(fileSizeAtPath(path));
}

File::File()
{
    m_properties = {
        { kGroupID, qlonglong(0) },
        { kName, QStringLiteral("Some path") },
        { kPath, QStringLiteral("OriginalPath") },
        { kSize, qulonglong(0) },
        { kOriginalPath, QStringLiteral("OriginalPath") },
        { kState, qlonglong(0) },
        { kIsFile, false },
        { kAlias, QByteArray("") },
    };
}

File::File(const QString &path, int state)
    : File(path, path, state)
{ }

File::File(const QString &originalPath, const QString &currentPath, int state)
{
    const qint64 size = fileSizeAtPath(currentPath);
    m_properties = {
        { kGroupID, qlonglong(0) },
        { kPath, currentPath },
        { kSize, qulonglong(quint64(size)) },
        { kOriginalPath, originalPath },
        { kState, qlonglong(state) },
        { kIsFile, size != -1 },
        { kAlias, QByteArray("") }, // no alias records on Linux: the empty data of a failed one
        { kName, PathComponents::last(originalPath) },
    };
}

std::shared_ptr<File> File::fileWithPath(const QString &path)
{
    return std::make_shared<File>(path);
}

std::shared_ptr<File> File::fileWithPath(const QString &path, const QString &andOriginalPath, int andState)
{
    // The constructor takes the original path first, the reverse of this method's order; both are
    // strings, so the compiler would not notice a swap.
    return std::make_shared<File>(andOriginalPath, path, andState);
}

std::shared_ptr<File> File::fromArchivedObject(const QVariant &object)
{
    if (object.typeId() != qMetaTypeId<KeyedArchive::Object>())
        return nullptr;
    const auto archived = object.value<KeyedArchive::Object>();
    const QVariant properties = archived.fields.value(kPropertiesKey);
    if (archived.className != kClassName || properties.typeId() != QMetaType::QVariantMap)
        return nullptr;
    auto file = std::make_shared<File>();
    // Replaces the whole table, so none of the default constructor's values remain for keys the
    // archive lacks.
    file->setProperties(properties.toMap());
    return file;
}

QVariant File::archivedObject() const
{
    return QVariant::fromValue(KeyedArchive::Object { kClassName, { { kPropertiesKey, m_properties } } });
}

std::optional<QList<std::shared_ptr<File>>> File::filesFromDataFile(const QByteArray &data)
{
    const auto root = KeyedArchive::decode(data);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant list = root->toMap().value(kFilesKey);
    if (list.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<std::shared_ptr<File>> files;
    for (const QVariant &object : list.toList()) {
        auto file = fromArchivedObject(object);
        if (!file)
            return std::nullopt; // a half-read list would lose the records left out when it is written back
        files.append(std::move(file));
    }
    return files;
}

// Each pointer in the list must be non-null, as it is dereferenced unchecked.
std::optional<QByteArray> File::dataFileWithFiles(const QList<std::shared_ptr<File>> &files)
{
    QVariantList objects;
    for (const auto &file : files)
        objects.append(file->archivedObject());
    return KeyedArchive::encode(QVariantMap { { kFilesKey, objects } });
}

void File::setProperties(const QVariantMap &properties)
{
    m_properties = properties;
    // Tests for the key, not its value, so an alias read as bytes or as the null object is carried
    // on unchanged.
    if (!m_properties.contains(kAlias))
        updateAlias();
}

QString File::stringValue(const QString &key) const
{
    const QVariant value = m_properties.value(key);
    // No conversion takes place: a number stored under a string key gives a null string, not its
    // digits.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

qlonglong File::groupID() const
{
    const QVariant value = m_properties.value(kGroupID);
    return isNumber(value) ? value.toLongLong() : 0;
}

void File::setGroupID(qlonglong groupID)
{
    m_properties.insert(kGroupID, groupID);
}

quint64 File::size() const
{
    const QVariant value = m_properties.value(kSize);
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return quint64(value.toLongLong()); // a signed -1 is the folder's all-bits-set
    return isNumber(value) ? value.toULongLong() : 0;
}

void File::setSize(quint64 size)
{
    m_properties.insert(kSize, qulonglong(size));
}

int File::state() const
{
    const QVariant value = m_properties.value(kState);
    return isNumber(value) ? int(value.toLongLong()) : 0;
}

// Judges by the recorded path alone and looks at the direct parent only: "/a/.SYS_INDEX/b" gives
// 1, "/a/.SYS_INDEX/b/c" gives 0.
int File::stateFromPath() const
{
    return PathComponents::last(PathComponents::parent(path())) == BaseNivelloLogic::hidingFolderName() ? 1 : 0;
}

void File::setState(int state)
{
    // Must be read before the insert below. Setting the same state twice loses the earlier one:
    // from 0, one setState(1) leaves 0 here, a second leaves 1.
    m_prevState = this->state();
    m_properties.insert(kState, qlonglong(state));
}

QString File::name() const
{
    return stringValue(kName);
}

void File::setName(const QString &name)
{
    m_properties.insert(kName, name);
}

QByteArray File::alias() const
{
    const QVariant value = m_properties.value(kAlias);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

void File::updateAlias()
{
    m_properties.insert(kAlias, nullObject());
}

QString File::path() const
{
    return stringValue(kPath);
}

void File::setPath(const QString &path)
{
    m_properties.insert(kPath, path);
}

QString File::originalPath() const
{
    return stringValue(kOriginalPath);
}

void File::setOriginalPath(const QString &path)
{
    m_properties.insert(kOriginalPath, path);
}

QString File::recreatePathWithMount(bool mount) const
{
    Q_UNUSED(mount);
    // The null string makes syncPathWithAlias() settle on the record's own path, and makes
    // checkPathesConsistencyWithMount() answer false once that path is gone.
    return QString();
}

void File::syncPathWithNewPath(const QString &newPath)
{
    QString used = newPath.isNull() ? path() : newPath;
    // The recorded path wins while something exists there; `newPath` is taken over only when
    // nothing does.
    if (used == path() || existsAtPath(path()))
        used = path();
    else
        setPath(used);
    if (!existsAtPath(used) && state() != -1) {
        setState(-1);
        // Leaving here keeps "OriginalPath" and "Name" as they were before the item was found
        // missing.
        return;
    }
    if (used.contains(BaseNivelloLogic::hidingFolderName())) {
        // The comparison spares a needless setState(), which would overwrite the previous state
        // with the current one.
        if (state() != 1)
            setState(1);
        // Undoes each nested level at once: "/a/.SYS_INDEX/b/.SYS_INDEX/dc.txt" gives
        // "/a/b/cd.txt".
        setOriginalPath(BaseNivelloLogic::constructOriginalFullFileName(used));
    } else {
        if (state() != 0)
            setState(0);
        setOriginalPath(used);
    }
    // Has to follow setOriginalPath(), so that a hidden item gets its readable name and not the
    // reversed one from "Path".
    setName(PathComponents::last(originalPath()));
}

bool File::checkPathesConsistencyWithMount(bool mount)
{
    // Only existence is checked on this way out; state, name and original path stay as recorded.
    if (existsAtPath(path()))
        return true;
    const QString resolved = recreatePathWithMount(mount);
    if (resolved.isEmpty() || !existsAtPath(resolved))
        return false;
    syncPathWithNewPath(resolved);
    return true;
}

QString File::closestHiddenDir() const
{
    const QStringList components = PathComponents::split(path());
    const qsizetype last = components.lastIndexOf(BaseNivelloLogic::hidingFolderName());
    // Needs a component beyond the hidden item, so the result is a hidden folder above this path:
    // "/a/.SYS_INDEX/rid/f.txt" gives "/a/.SYS_INDEX/rid". An item directly in the hiding folder
    // has none and is logged, while a path without a marker returns null silently.
    if (last >= 0 && last + 2 < components.size())
        return PathComponents::join(components.mid(0, last + 2));
    if (last >= 0)
        platform::consoleLog("Failed to determine parent directory for %@. Just return nil.", path());
    return QString();
}
