/*
 * Answers questions about one log file from a single statx result, renames the file and sets or
 * clears its archived mark. fileAttributes() makes that call and keeps the map; the date and size
 * getters pick their values from it, so they agree with each other until reset() drops it. The
 * getters fill these kept values without a lock, so threads sharing an object must take turns. The
 * mark bypasses the kept values and goes straight to the extended attributes of the current path.
 */
#include "DDLogFileInfo.h"

#include "platform/dispatch/Clock.h"
#include "platform/core/Console.h"
#include "platform/core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

QDateTime fromTimestamp(const struct statx_timestamp &time)
{
    // Whole milliseconds remain: 1 s and 234567890 ns give 1234. Nanoseconds count forward even
    // before 1970, so -1 s and 500000000 ns give -500.
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000, Qt::UTC);
}

QString fileTypeName(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("regular");
    if (S_ISDIR(mode))
        return QStringLiteral("directory");
    if (S_ISLNK(mode))
        return QStringLiteral("symbolicLink");
    return QStringLiteral("other");
}

// The later date sorts first: 10:00 against 09:00 gives -1, 09:00 against 10:00 gives 1.
int reverseCompare(const QDateTime &mine, const QDateTime &theirs)
{
    if (mine < theirs)
        return 1;
    if (theirs < mine)
        return -1;
    return 0;
}

} // namespace

DDLogFileInfo::DDLogFileInfo(const QString &filePath)
    : m_filePath(filePath)
{ }

std::shared_ptr<DDLogFileInfo> DDLogFileInfo::logFileWithPath(const QString &filePath)
{
    return std::make_shared<DDLogFileInfo>(filePath);
}

QString DDLogFileInfo::fileName()
{
    if (!m_fileName)
        m_fileName = QFileInfo(m_filePath).fileName();
    return *m_fileName;
}

QVariantMap DDLogFileInfo::fileAttributes()
{
    // A failed statx leaves the map empty, and the empty map is kept as well: until reset() there
    // is no new attempt and the dates stay invalid.
    if (!m_fileAttributes) {
        QVariantMap attributes;
        struct statx st;
        const QByteArray path = QFile::encodeName(m_filePath);
        if (::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) {
            attributes.insert(QStringLiteral("fileSize"), quint64(st.stx_size));
            // The returned mask tells whether the file system supplied a birth time; without that
            // bit stx_btime must not be used.
            attributes.insert(QStringLiteral("creationDate"),
                fromTimestamp((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime));
            attributes.insert(QStringLiteral("modificationDate"), fromTimestamp(st.stx_mtime));
            // Drops the file type bits: mode 0100600 leaves 0600, stored as the number 384.
            attributes.insert(QStringLiteral("posixPermissions"), int(st.stx_mode & 07777));
            attributes.insert(QStringLiteral("fileType"), fileTypeName(st.stx_mode));
        }
        m_fileAttributes = attributes;
    }
    return *m_fileAttributes;
}

QDateTime DDLogFileInfo::creationDate()
{
    if (!m_creationDate)
        m_creationDate = fileAttributes().value(QStringLiteral("creationDate")).toDateTime();
    return *m_creationDate;
}

QDateTime DDLogFileInfo::modificationDate()
{
    if (!m_modificationDate)
        m_modificationDate = fileAttributes().value(QStringLiteral("modificationDate")).toDateTime();
    return *m_modificationDate;
}

quint64 DDLogFileInfo::fileSize()
{
    // Zero doubles as "not read yet", so an empty file's size is looked up in the map on each
    // call.
    if (m_fileSize == 0)
        m_fileSize = fileAttributes().value(QStringLiteral("fileSize")).toULongLong();
    return m_fileSize;
}

double DDLogFileInfo::age()
{
    return double(creationDate().msecsTo(platform::Clock::now())) / 1000.0;
}

bool DDLogFileInfo::isArchived()
{
    return hasExtendedAttributeWithName(kArchivedAttributeName);
}

void DDLogFileInfo::setIsArchived(bool archived)
{
    if (archived)
        addExtendedAttributeWithName(kArchivedAttributeName);
    else
        removeExtendedAttributeWithName(kArchivedAttributeName);
}

void DDLogFileInfo::reset()
{
    m_fileName.reset();
    m_fileAttributes.reset();
    m_creationDate.reset();
    m_modificationDate.reset();
}

void DDLogFileInfo::renameFile(const QString &newName)
{
    if (newName == fileName())
        return;
    const QString newPath = QFileInfo(m_filePath).dir().filePath(newName);
    const QByteArray from = QFile::encodeName(m_filePath);
    const QByteArray to = QFile::encodeName(newPath);
    // The kernel checks the target and renames in one step, so a file that appears under the new
    // name at the last moment is not replaced; the call fails with EEXIST instead.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        platform::consoleLog("DDLogFileInfo: Error renaming file (%@): %@", fileName(),
            platform::Error::fromErrno(errno, m_filePath, true));
    }
    m_filePath = newPath;
    // The kept name belongs to the old path; without this fileName() would go on returning it.
    reset();
}

bool DDLogFileInfo::hasExtendedAttributeWithName(const char *attrName) const
{
    const QByteArray path = QFile::encodeName(m_filePath);
    // With a size of 0 getxattr returns only the length of the value. The mark's value is empty,
    // so 0 means present, and only -1 means absent or unreadable.
    return ::getxattr(path.constData(), attrName, nullptr, 0) >= 0;
}

void DDLogFileInfo::addExtendedAttributeWithName(const char *attrName)
{
    const QByteArray path = QFile::encodeName(m_filePath);
    // Flags of 0 create the attribute or replace it, so marking a file twice is no error.
    const int result = ::setxattr(path.constData(), attrName, "", 0, 0);
    if (result != 0)
        platform::consoleLog("DDLogFileInfo: setxattr(%@, %@): error = %i", attrName, fileName(), result);
}

void DDLogFileInfo::removeExtendedAttributeWithName(const char *attrName)
{
    const QByteArray path = QFile::encodeName(m_filePath);
    const int result = ::removexattr(path.constData(), attrName);
    // ENODATA means the attribute was not there, which is the wanted outcome, so it is not logged.
    if (result != 0 && errno != ENODATA)
        platform::consoleLog("DDLogFileInfo: removexattr(%@, %@): error = %i", attrName, fileName(), result);
}

// `other` is not const because the comparison may fill its kept date as well.
int DDLogFileInfo::reverseCompareByCreationDate(DDLogFileInfo &other)
{
    return reverseCompare(creationDate(), other.creationDate());
}

int DDLogFileInfo::reverseCompareByModificationDate(DDLogFileInfo &other)
{
    return reverseCompare(modificationDate(), other.modificationDate());
}

QString DDLogFileInfo::description()
{
    QVariantMap map;
    map.insert(QStringLiteral("filePath"), m_filePath);
    map.insert(QStringLiteral("fileName"), fileName());
    map.insert(QStringLiteral("fileAttributes"), fileAttributes());
    map.insert(QStringLiteral("creationDate"), creationDate());
    map.insert(QStringLiteral("modificationDate"), modificationDate());
    map.insert(QStringLiteral("fileSize"), fileSize());
    map.insert(QStringLiteral("age"), age());
    map.insert(QStringLiteral("isArchived"), isArchived());
    return platform::describe(QVariant(map));
}
