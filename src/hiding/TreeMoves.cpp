#include "TreeMoves.h"

#include "foundation/NVFileManager.h"
#include "foundation/NVStringAdditions.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileSystemRepresentation.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using NVFileManager::removeTree;

QByteArray native(const QString &path)
{
    return platform::fileSystemRepresentation(path);
}

using NVString::lastPathComponent;

// What a tree holds, entry by entry: relative path, type, size, contents digest or link target.
QStringList treeFingerprint(const QByteArray &root)
{
    QStringList lines;
    char *paths[] = { const_cast<char *>(root.constData()), nullptr };
    FTS *fts = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts)
        return { QStringLiteral("unreadable") };
    while (FTSENT *entry = ::fts_read(fts)) {
        if (entry->fts_info == FTS_DP)
            continue;
        if (entry->fts_info == FTS_DNR || entry->fts_info == FTS_ERR || entry->fts_info == FTS_NS) {
            lines << QStringLiteral("unreadable");
            continue;
        }
        const QByteArray path(entry->fts_path, qsizetype(entry->fts_pathlen));
        const struct stat &st = *entry->fts_statp;
        // Folder sizes differ between file systems; files and links are compared by size and contents.
        QString line = QString::fromLatin1(path.mid(root.size()).toHex()) + QLatin1Char(' ')
            + QString::number(st.st_mode & S_IFMT, 8);
        if (!S_ISDIR(st.st_mode))
            line += QLatin1Char(' ') + QString::number(st.st_size);
        if (S_ISREG(st.st_mode)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            const int fd = ::open(entry->fts_accpath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                line += QStringLiteral(" unreadable");
            } else {
                char buffer[65536];
                ssize_t n;
                while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                    hash.addData(QByteArrayView(buffer, n));
                if (n < 0)
                    line += QStringLiteral(" unreadable");
                ::close(fd);
                line += QLatin1Char(' ') + QString::fromLatin1(hash.result().toHex());
            }
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(entry->fts_accpath, target, sizeof target);
            line += QLatin1Char(' ') + QString::fromLatin1(QByteArray(target, n > 0 ? n : 0).toHex());
        }
        lines << line;
    }
    ::fts_close(fts);
    lines.sort(); // folders list their entries in an order of their file system's own
    return lines;
}

} // namespace

namespace TreeMoves {

// Removes an entry and everything below it without following links; the first errno, 0 on success.
// A move between file systems: the tree is copied under a fresh name beside `to` with its metadata (cp -a),
// checked against the source, put in place without replacing anything, and only then is the source
// removed. Any failure before that removes the partial copy and leaves the source as it was.
bool moveAcrossFileSystems(const QString &from, const QString &to, platform::Error *error, platform::Error *sourceLeft)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    const QString part = NVString::deletingLastPathComponent(to) + QStringLiteral("/.") + lastPathComponent(to)
        + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray partial = native(part);
    // A folder that refuses writing is named as such; a failed copy below says only that it did not fit.
    if (::faccessat(AT_FDCWD, native(NVString::deletingLastPathComponent(to)).constData(), W_OK | X_OK, AT_EACCESS)
        != 0) {
        *error = platform::Error::fromErrno(errno, to, true);
        return false;
    }
    QProcess copy;
    copy.start(QStringLiteral("cp"), { QStringLiteral("-a"), QStringLiteral("-T"), QStringLiteral("--"), from, part });
    const bool copied = copy.waitForFinished(-1) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
    if (!copied || treeFingerprint(partial) != treeFingerprint(source)) {
        removeTree(partial);
        *error = platform::Error::fromErrno(copied ? EIO : ENOSPC, to, true);
        return false;
    }
    // The copy is on the disk before it gets its name, and its name before the source goes: a power cut leaves
    // the source, or a whole copy in place.
    const QByteArray targetFolder = native(NVString::deletingLastPathComponent(to));
    if (const int err = platform::syncFileSystemOf(targetFolder)) {
        removeTree(partial);
        *error = platform::Error::fromErrno(err, to, true);
        return false;
    }
    if (::renameat2(AT_FDCWD, partial.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        removeTree(partial);
        *error = platform::Error::fromErrno(err, to, true);
        return false;
    }
    if (const int err = platform::syncFolder(targetFolder)) {
        // In place, but not yet surely on the disk: the source stays.
        *error = platform::Error::fromErrno(err, to, true);
        return false;
    }
    // The whole copy is in place now: a source that cannot be removed completely is only reported.
    if (const int err = removeTree(source); err && sourceLeft)
        *sourceLeft = platform::Error::fromErrno(err, from, true);
    return true;
}

// Moves `from` to `to` and never replaces what is at `to` (516 when something is there).
bool moveNoReplace(const QString &from, const QString &to, platform::Error *error, platform::Error *sourceLeft)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag: test, then rename (only this process moves our items).
        struct stat st
        {
        };
        if (::lstat(target.constData(), &st) == 0)
            err = EEXIST;
        else if (::rename(source.constData(), target.constData()) == 0)
            return true;
        else
            err = errno;
    }
    if (err == EXDEV) {
        struct stat st
        {
        };
        if (::lstat(target.constData(), &st) == 0) {
            *error = platform::Error::fromErrno(EEXIST, to, true);
            return false;
        }
        return moveAcrossFileSystems(from, to, error, sourceLeft);
    }
    *error = platform::Error::fromErrno(err, err == ENOENT ? from : to, err != ENOENT);
    return false;
}

} // namespace TreeMoves
