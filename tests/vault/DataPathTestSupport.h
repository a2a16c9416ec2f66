#pragma once

// Real trees for the data path: building them byte for byte (names need not be UTF-8), describing them with
// lstat and the system's getfattr and getfacl, and hiding and unhiding an item the way the hide operation
// does, with its file records going through the vault index.
#include "../foundation/FileSystemFixtures.h"
#include "VaultTestSupport.h"
#include "platform/core/FileSystemRepresentation.h"
#include "vault/NVFileMetaData.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/crypto/NVResourceEncryptor.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fts.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace datapath {

inline QByteArray native(const QString &path)
{
    return platform::fileSystemRepresentation(path);
}

inline QString fromNative(const QByteArray &path)
{
    return platform::stringWithFileSystemRepresentation(path);
}

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Writes a file, making missing parent folders (0755) first.
inline void writeBytes(const QByteArray &path, const QByteArray &contents, mode_t mode = 0644)
{
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path.constData() << ": " << std::strerror(errno);
    qsizetype done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        ASSERT_GT(n, 0);
        done += n;
    }
    ::close(fd);
    ::chmod(path.constData(), mode);
}

inline QByteArray readBytes(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

inline void makeFolder(const QByteArray &path, mode_t mode = 0755)
{
    ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.constData() << ": " << std::strerror(errno);
    ::chmod(path.constData(), mode);
}

inline void makeLink(const QByteArray &target, const QByteArray &path)
{
    ASSERT_EQ(::symlink(target.constData(), path.constData()), 0) << std::strerror(errno);
}

// Sets the modification (and access) time of an entry itself, never of a link's target.
inline void setTime(const QByteArray &path, qint64 seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

inline bool hasTools()
{
    return fsfixtures::hasTool(QStringLiteral("getfattr")) && fsfixtures::hasTool(QStringLiteral("getfacl"));
}

// Runs a tool in `folder` and answers its output split into blocks (one per file) and sorted, so that two
// trees compare whatever order their folders list their entries in.
inline QStringList toolBlocks(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(30000);
    QStringList blocks
        = QString::fromLatin1(process.readAllStandardOutput()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (QString &block : blocks)
        block = block.trimmed();
    blocks.sort();
    return blocks;
}

// One line per entry below `parent`/`name` (the entry itself included): relative path (hex, so any bytes
// compare), type, permissions, owner, group, contents digest or link target, and modification time to the
// millisecond (what a snapshot carries); links have no time of their own to compare.
inline QStringList describeTree(const QByteArray &parent, const QByteArray &name)
{
    QStringList lines;
    const QByteArray root = parent + '/' + name;
    char *paths[] = { const_cast<char *>(root.constData()), nullptr };
    FTS *fts = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts)
        return lines;
    while (FTSENT *entry = ::fts_read(fts)) {
        if (entry->fts_info == FTS_DP)
            continue;
        const QByteArray path(entry->fts_path, qsizetype(entry->fts_pathlen));
        const QByteArray relative = path.mid(parent.size() + 1);
        const struct stat &st = *entry->fts_statp;
        QString line = QString::fromLatin1(relative.toHex())
            + QStringLiteral(" type=%1 mode=%2 uid=%3 gid=%4")
                  .arg(st.st_mode & S_IFMT, 0, 8)
                  .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                  .arg(st.st_uid)
                  .arg(st.st_gid);
        if (S_ISREG(st.st_mode)) {
            line += QStringLiteral(" size=%1 sha=%2")
                        .arg(st.st_size)
                        .arg(QString::fromLatin1(
                            QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256).toHex().left(16)));
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            line += QStringLiteral(" link=") + QString::fromLatin1(QByteArray(target, n > 0 ? n : 0).toHex());
        } else {
            line += QStringLiteral(" mtime=%1").arg(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
        }
        lines << line;
    }
    ::fts_close(fts);
    lines.sort();
    return lines;
}

// Lines only one of two descriptions has, marked "-" (expected) and "+" (actual); empty when they agree.
inline QStringList differences(const QStringList &actual, const QStringList &expected)
{
    QStringList out;
    for (const QString &line : expected) {
        if (!actual.contains(line))
            out << QStringLiteral("- ") + line;
    }
    for (const QString &line : actual) {
        if (!expected.contains(line))
            out << QStringLiteral("+ ") + line;
    }
    return out;
}

// Extended attributes and access-control lists of a tree as getfattr and getfacl print them.
inline QStringList metadataReport(const QString &parent, const QString &name)
{
    QStringList report = toolBlocks(
        QStringLiteral("getfattr"), { QStringLiteral("-R"), QStringLiteral("-h"), QStringLiteral("-d"), name }, parent);
    report << toolBlocks(QStringLiteral("getfacl"), { QStringLiteral("-R"), QStringLiteral("-P"), name }, parent);
    return report;
}

// What a run told its handlers.
struct Reports
{
    std::mutex mutex;
    QList<std::tuple<QString, NVFileMetaData, bool>> entries;
    std::atomic<int> failures { 0 };
    QString failedPath;
    std::optional<platform::Error> failure;
    bool cancelledWhenTold = false;

    void record(const QString &subpath, const NVFileMetaData &metadata, bool isRoot)
    {
        std::lock_guard lock(mutex);
        entries.append({ subpath, metadata, isRoot });
    }
    NVResourceCryptor::FailureHandler failureHandler(const NVResourceCryptor &cryptor)
    {
        return [this, &cryptor](const QString &path, const std::optional<platform::Error> &error) {
            {
                std::lock_guard lock(mutex);
                failedPath = path;
                failure = error;
                cancelledWhenTold = cryptor.isCancelled();
            }
            ++failures;
        };
    }
    QStringList subpaths()
    {
        std::lock_guard lock(mutex);
        QStringList list;
        for (const auto &entry : std::as_const(entries))
            list << std::get<0>(entry);
        list.sort();
        return list;
    }
};

// Removes a tree by its bytes (Qt's own removal cannot reach names that are not UTF-8), making read-only
// folders writable on the way.
inline void removeTree(const QByteArray &root)
{
    char *paths[] = { const_cast<char *>(root.constData()), nullptr };
    FTS *fts = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts)
        return;
    while (FTSENT *entry = ::fts_read(fts)) {
        if (entry->fts_info == FTS_D)
            ::chmod(entry->fts_accpath, 0700);
        else if (entry->fts_info == FTS_DP)
            ::rmdir(entry->fts_accpath);
        else
            ::unlink(entry->fts_accpath);
    }
    ::fts_close(fts);
}

// A loaded vault and a work area on a file system that keeps extended attributes (and ACLs where it can).
class DataPathFixture : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        m_area = fsfixtures::metadataCapableFolder(true);
        if (m_area.isEmpty())
            m_area = fsfixtures::metadataCapableFolder(false);
        if (m_area.isEmpty())
            GTEST_SKIP() << "no file system with user extended attributes";
        m_vault = createLoadedVault();
        ASSERT_TRUE(m_vault);
    }

    void TearDown() override
    {
        if (m_vault)
            m_vault->unload();
        removeTree(native(vaulttest::workFolder()));
        if (!m_area.isEmpty())
            removeTree(native(m_area));
        VaultFixture::TearDown();
    }

    // A new folder in the work area, named like a hide operation's holding folder.
    QString holdingFolder()
    {
        const QString folder = m_area + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QDir().mkpath(folder);
        return folder;
    }

    // Encrypts the item at `path` (inside a holding folder) the way the hide operation does: the holding
    // folder's name as protector, the root entry as the item's main record, every other entry as a child
    // record, the records committed when the run succeeded.
    std::shared_ptr<NVItem> hide(
        const QString &path, Reports &reports, const std::function<void(NVResourceEncryptor &)> &configure = {})
    {
        QFileInfo info(path);
        auto item = addStoredItem(*m_vault, path, nullptr, 1, info.isDir());
        if (!item)
            return nullptr;
        item->clearPersistentFileRecords();
        NVResourceEncryptor encryptor(QUrl::fromLocalFile(path), m_vault->vaultDataURL(), m_vault->key());
        encryptor.setProtector(info.dir().dirName());
        encryptor.setValueCryptor(item->valueCryptor());
        encryptor.setCompletionHandler(
            [&reports, item](const QString &subpath, const NVFileMetaData &metadata, bool isRoot) {
                reports.record(subpath, metadata, isRoot);
                if (isRoot)
                    item->setRelatedFileRecordWithSubpath(subpath, metadata);
                else
                    item->addChildFileRecordWithSubpath(subpath, metadata);
            });
        encryptor.setFailureHandler(reports.failureHandler(encryptor));
        if (configure)
            configure(encryptor);
        encryptor.process();
        if (reports.failures == 0 && !encryptor.isCancelled())
            item->commitFilesRecordsToContext();
        item->clearFilesRecords();
        return item;
    }

    // Restores `item` into `destination` the way the unhide does: records reloaded from the index first.
    void unhide(const std::shared_ptr<NVItem> &item, const QString &destination, Reports &reports,
        const std::function<void(NVResourceDecryptor &)> &configure = {})
    {
        item->reloadFilesRecordsFromContext();
        NVResourceDecryptor decryptor(item, QUrl::fromLocalFile(destination));
        decryptor.setFailureHandler(reports.failureHandler(decryptor));
        if (configure)
            configure(decryptor);
        decryptor.process();
    }

    // Closes the vault and opens it again from disk; the item of the same origin from the reloaded vault.
    std::shared_ptr<NVItem> reloadItem(const std::shared_ptr<NVItem> &item)
    {
        const QString origin = item->originPath();
        m_vault = reopen(m_vault);
        if (!m_vault || !m_vault->loadWithDelegate(nullptr))
            return nullptr;
        for (const auto &candidate : m_vault->items()) {
            if (candidate->originPath() == origin)
                return candidate;
        }
        return nullptr;
    }

    QString dataFolder() const { return m_vault->vaultDataURL().toLocalFile(); }

    QString m_area;
    std::shared_ptr<NVVault> m_vault;
};

} // namespace datapath
