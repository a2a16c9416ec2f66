// What the vault's files share: paths inside the bundle, a look for an entry, and the hop to the main thread.
// Internal to src/vault.
#pragma once

#include "platform/dispatch/MainQueue.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace nvvaultparts {

inline QString joined(const QString &folder, const char *name)
{
    return folder + QLatin1Char('/') + QString::fromLatin1(name);
}

// Whether anything, even a dangling symbolic link, is at `path`.
inline bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Runs `job` on the main thread; list changes that windows observe happen there.
template <typename Job> bool onMainThread(Job job)
{
    if (platform::isMainThread())
        return false;
    (void)platform::runOnMainQueueSync(job);
    return true;
}

} // namespace nvvaultparts
