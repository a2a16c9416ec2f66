#pragma once

// The temporary locations of a vault as the vault manager sets them up, for tests and their child processes.
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/AppFolders.h"
#include "vault/NVVault.h"
#include "vault/eraser/NVSecureEraser.h"

#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>

namespace hidingtest {

// The temporary-location pair the vault manager installs: the root itself for no name, else a holding folder
// below `root` (the named one, or a new unique one when it is taken or none is named), and the secure removal
// of a path's holding folder.
inline void installTemporaryLocations(NVVault &vault, const QString &root = platform::AppFolders::temporaryRoot())
{
    vault.setTempPathFunction([root](const QString &fileName, const QString &folderName, platform::Error *error) {
        if (!platform::AppFolders::ensurePrivateFolder(root)) {
            if (error)
                *error = platform::Error::fromErrno(EACCES, root, true);
            return QUrl();
        }
        if (fileName.isEmpty() && folderName.isEmpty())
            return QUrl::fromLocalFile(root);
        QString holding = root + QLatin1Char('/') + folderName;
        // A folder still queued for erasing is taken too: a new one of that name would be dropped as a repeat.
        if (folderName.isEmpty() || QFileInfo::exists(holding)
            || NVSecureEraser::sharedInstance().queuedPaths().contains(holding))
            holding = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (::mkdir(platform::fileSystemRepresentation(holding).constData(), 0700) != 0) {
            if (error)
                *error = platform::Error::fromErrno(errno, holding, true);
            return QUrl();
        }
        return fileName.isEmpty() ? QUrl::fromLocalFile(holding) : QUrl::fromLocalFile(holding + '/' + fileName);
    });
    vault.setTempPathCleaningFunction([](const QString &path) {
        const QString holding = QFileInfo(path).absolutePath();
        if (QFileInfo::exists(holding))
            NVSecureEraser::sharedInstance().securelyRemoveFileAtPath(holding, nullptr);
    });
}

} // namespace hidingtest
