#pragma once

#include <QList>
#include <QString>

namespace platform {

// A running process of this user that has a file open.
struct OpenFileHolder
{
    qint64 pid = 0;
    QString name; // the process's command name
    QString executablePath;
    // One of its descriptors there is open for writing (O_WRONLY or O_RDWR in /proc/<pid>/fdinfo): it can change
    // the file at any moment.
    bool writing = false;
};

// The processes of this user (other than this one) holding `path` open, found through /proc/<pid>/fd.
// Processes of other users cannot be examined and are not listed. For a folder, processes with any file
// below it open, or with their working folder there, count too.
QList<OpenFileHolder> processesHoldingOpen(const QString &path);

} // namespace platform
