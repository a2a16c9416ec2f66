/*
 * Walks the numeric entries of /proc and collects the processes whose working folder or open
 * descriptors lie at or below a path. The path is made absolute and cleaned once, then compared as
 * text with the targets of the cwd and fd links; a matching descriptor has its fdinfo read for the
 * access mode. Nothing is kept between calls, and processes may open, close or exit during the
 * walk, so the result is only a snapshot.
 */
#include "platform/system/OpenFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

QString linkTarget(const QString &link)
{
    return QFile::symLinkTarget(link);
}

bool isAtOrBelow(const QString &candidate, const QString &path)
{
    // Equality is tested first, so a candidate that passes startsWith is longer than `path` and
    // at() stays in range. The slash keeps siblings out: for /a/b, /a/b/c matches but /a/bc does
    // not.
    return candidate == path || (candidate.startsWith(path) && candidate.at(path.size()) == QLatin1Char('/'));
}

// Whether the descriptor whose fdinfo file is `fdinfo` was opened for writing; its "flags:" line is octal.
bool isOpenForWriting(const QString &fdinfo)
{
    QFile file(fdinfo);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("flags:"))
            continue;
        bool ok = false;
        const qulonglong flags = line.mid(6).trimmed().toULongLong(&ok, 8);
        // The access mode is a small field, not a set of bits: octal 0100002 masks to 2, which is
        // O_RDWR.
        const qulonglong access = flags & O_ACCMODE;
        return ok && (access == O_WRONLY || access == O_RDWR);
    }
    return false;
}

} // namespace

QList<OpenFileHolder> processesHoldingOpen(const QString &path)
{
    QList<OpenFileHolder> holders;
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (target.isEmpty())
        return holders;
    const qint64 self = ::getpid();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pidText : pids) {
        bool ok = false;
        const qint64 pid = pidText.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        const QString base = QStringLiteral("/proc/") + pidText;
        // A working folder makes the process a holder but says nothing about writing.
        bool holds = isAtOrBelow(linkTarget(base + QStringLiteral("/cwd")), target);
        bool writing = false;
        const QStringList fds = QDir(base + QStringLiteral("/fd"))
                                    .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (!isAtOrBelow(linkTarget(base + QStringLiteral("/fd/") + fd), target))
                continue;
            holds = true;
            if (isOpenForWriting(base + QStringLiteral("/fdinfo/") + fd)) {
                writing = true;
                // A writable descriptor settles both answers; after a read-only one the search
                // goes on, as a later one may be writable.
                break;
            }
        }
        if (!holds)
            continue;
        QFile comm(base + QStringLiteral("/comm"));
        QString name;
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromLocal8Bit(comm.read(64)).trimmed();
        holders.append({ pid, name, linkTarget(base + QStringLiteral("/exe")), writing });
    }
    return holders;
}

} // namespace platform
