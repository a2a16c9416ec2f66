/*
 * Holds the list of volumes and their vault bookmarks in memory and converts it to and from a
 * single CBOR file. `read` replaces the list with what `decode` accepts, callers change the list
 * in place, and `write` stores all of it through `encode`. A failed `read` leaves the list empty
 * and also settles whether `write` may run afterwards, so `read` belongs before the first `write`.
 */
#include "ExternalVaultIndex.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/AppFolders.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr qint64 kMaxIndexBytes = 16 * 1024 * 1024;
const QString kFormat = QStringLiteral("NivelloExternalVaults");
constexpr qint64 kVersion = 1;

} // namespace

ExternalVaultIndex::ExternalVaultIndex(const QString &path)
    : m_path(path)
{ }

QString ExternalVaultIndex::defaultPath()
{
    return platform::AppFolders::libraryFolder() + QStringLiteral("/external.dat");
}

// The key names and the number of keys must stay in step with `decode`, which refuses a map that
// does not have exactly three. A new key here therefore also needs a change there, and a new
// version number if older files are still to be told apart.
QByteArray ExternalVaultIndex::encode(const QList<Volume> &volumes)
{
    QCborArray list;
    for (const Volume &volume : volumes) {
        QCborArray vaults;
        for (const QByteArray &vault : volume.vaultBookmarks)
            vaults.append(vault);
        QCborMap entry;
        entry.insert(QStringLiteral("volume"), volume.volumeBookmark);
        entry.insert(QStringLiteral("uuid"), volume.uuid);
        entry.insert(QStringLiteral("vaults"), vaults);
        list.append(entry);
    }
    QCborMap root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(QStringLiteral("volumes"), list);
    return root.toCborValue().toCbor();
}

std::optional<QList<ExternalVaultIndex::Volume>> ExternalVaultIndex::decode(const QByteArray &data)
{
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(data, &parseError);
    if (parseError.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    // Trailing bytes would be a second value that the parser stopped before.
    if (value.toCbor().size() != data.size())
        return std::nullopt;
    const QCborMap root = value.toMap();
    // An absent or non-integer version becomes -1 and so never passes for 1. An extra key is
    // refused too, so the next write cannot silently drop something this code does not understand.
    if (root.size() != 3 || root.value(QStringLiteral("format")).toString() != kFormat
        || root.value(QStringLiteral("version")).toInteger(-1) != kVersion
        || !root.value(QStringLiteral("volumes")).isArray())
        return std::nullopt;
    QList<Volume> volumes;
    for (const QCborValue &item : root.value(QStringLiteral("volumes")).toArray()) {
        // One malformed entry rejects the whole file; a partly read list would lose the other
        // entries at the next write.
        if (!item.isMap())
            return std::nullopt;
        const QCborMap entry = item.toMap();
        const QCborValue volume = entry.value(QStringLiteral("volume"));
        const QCborValue uuid = entry.value(QStringLiteral("uuid"));
        const QCborValue vaults = entry.value(QStringLiteral("vaults"));
        if (entry.size() != 3 || !volume.isByteArray() || !uuid.isString() || !vaults.isArray())
            return std::nullopt;
        Volume read { volume.toByteArray(), uuid.toString(), {} };
        for (const QCborValue &vault : vaults.toArray()) {
            if (!vault.isByteArray())
                return std::nullopt;
            read.vaultBookmarks << vault.toByteArray();
        }
        volumes << read;
    }
    // An empty "volumes" array is valid and gives an empty list, which callers must keep apart
    // from the null result of a refused file.
    return volumes;
}

bool ExternalVaultIndex::read(platform::Error *error, QString *keptAside)
{
    m_volumes.clear();
    // Only ENOENT counts as a missing file. lstat does not follow links, so a dangling symbolic
    // link at the path counts as present and goes on to the reader, as does a path that fails with
    // EACCES.
    struct stat st;
    if (::lstat(platform::fileSystemRepresentation(m_path).constData(), &st) != 0 && errno == ENOENT)
        return true;
    platform::Error readError;
    const auto data = platform::readSmallRegularFile(m_path, kMaxIndexBytes, &readError);
    if (data) {
        if (auto volumes = decode(*data)) {
            m_volumes = *volumes;
            return true;
        }
        readError = platform::Error::make(259, QStringLiteral("The index of vaults on other volumes is damaged."),
            { { QString::fromLatin1(platform::Error::kFilePathKey), m_path } });
    }
    if (error)
        *error = readError;
    // Kept aside under a name of its own: the next write makes a new index and never overwrites this one.
    // When it cannot be moved, nothing is written over it in this run.
    const QString stem = m_path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Writing is barred first and allowed again only after a successful rename, so each way out of
    // the loop without one leaves it barred.
    m_writable = false;
    // The first try uses the plain stem, later ones append "-2" up to "-99". RENAME_NOREPLACE
    // fails with EEXIST instead of overwriting a file kept aside in the same second.
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString aside = attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        if (::renameat2(AT_FDCWD, platform::fileSystemRepresentation(m_path).constData(), AT_FDCWD,
                platform::fileSystemRepresentation(aside).constData(), RENAME_NOREPLACE)
            == 0) {
            if (keptAside)
                *keptAside = aside;
            m_writable = true;
            break;
        }
        // Another error, such as a missing permission, would meet the next name as well, so only a
        // taken name is worth another try.
        if (errno != EEXIST)
            break;
    }
    return false;
}

bool ExternalVaultIndex::write(platform::Error *error) const
{
    if (!m_writable) {
        if (error)
            *error = platform::Error::fromErrno(EEXIST, m_path, true);
        return false;
    }
    return platform::writeFileAtomically(m_path, encode(m_volumes), 0600, error);
}
