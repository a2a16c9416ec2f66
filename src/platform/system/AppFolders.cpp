#include "platform/system/AppFolders.h"

#include "platform/core/DurableSteps.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace platform {

bool AppFolders::ensurePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(clean);
    struct stat st;
    // Asked for every temporary path: one stat when the folder is already as it should be. Making each
    // parent again would take the parents' locks, which concurrent hides and unhides then queue on.
    if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700)
        return true;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        const QString parent = current.isEmpty() ? QStringLiteral("/") : current;
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), 0700) == 0) {
            // A folder made here is on the disk before anything is put into it: a power cut must not take the
            // folder (the temporary root holds plain copies) while what was moved into it survives elsewhere.
            if (syncFolder(QFile::encodeName(parent)) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

QString AppFolders::libraryFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ensurePrivateFolder(path);
    return path;
}

QString AppFolders::temporaryRoot()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/Temp");
    ensurePrivateFolder(path);
    return path;
}

} // namespace platform
