#pragma once

// Small helpers for tests that build file trees and check them with the system's own tools.
#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace fsfixtures {

inline constexpr uid_t kNobody = 65534;

// A list as one readable line, for assertion messages.
inline std::string joined(const QStringList &list)
{
    return list.join(QStringLiteral(" | ")).toStdString();
}

inline void writeFile(const QString &path, const QByteArray &content = QByteArray(), mode_t mode = 0644)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

inline void makeDir(const QString &path, mode_t mode = 0755)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

inline bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Runs a tool and answers its standard output; `ok` tells whether it ran and exited with 0.
inline QByteArray runTool(const QString &program, const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(10000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

inline bool hasTool(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty()
        || !QStandardPaths::findExecutable(name, { "/usr/sbin", "/sbin" }).isEmpty();
}

// A folder on a file system that takes user extended attributes (and POSIX access-control lists when
// `withACLs`): the test HOME when its file system does, else a folder in the working (build) folder. Empty
// when neither does.
inline QString metadataCapableFolder(bool withACLs = false)
{
    static std::unique_ptr<QTemporaryDir> buildDir;
    const auto capable = [withACLs](const QString &folder) {
        const QString probe = folder + "/.probe";
        writeFile(probe);
        const QByteArray native = QFile::encodeName(probe);
        const bool xattrs = ::setxattr(native.constData(), "user.probe", "1", 1, 0) == 0;
        bool acls = !withACLs;
        if (xattrs && withACLs)
            runTool("setfacl", { "-m", "u:65534:r", probe }, &acls);
        QFile::remove(probe);
        return xattrs && acls;
    };
    const QString home = testsupport::testHome() + "/metadata";
    QDir().mkpath(home);
    if (capable(home))
        return home;
    if (!buildDir)
        buildDir = std::make_unique<QTemporaryDir>(QDir::currentPath() + "/metadata-XXXXXX");
    if (buildDir->isValid() && capable(buildDir->path()))
        return buildDir->path();
    return QString();
}

// Runs `body` as an ordinary user and answers what it returned. As root the body runs in a forked child
// (testsupport::runInChild) that drops to nobody; `dropped` tells whether that worked. Otherwise it runs in
// this process.
inline QByteArray runAsOrdinaryUser(const std::function<QByteArray()> &body, bool *dropped)
{
    *dropped = true;
    if (!testsupport::isRoot())
        return body();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *dropped = false;
        return QByteArray();
    }
    QByteArray out;
    // The reader must be running before the fork: a thread still starting holds the allocator's and the thread
    // registry's locks of a sanitizer run for a moment, and a child forked then waits for them for ever.
    std::atomic<bool> readerRunning { false };
    std::thread reader([&] {
        readerRunning = true;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            out.append(chunk, n);
    });
    while (!readerRunning)
        std::this_thread::yield();
    const int status = testsupport::runInChild([&] {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 3;
        const QByteArray result = body();
        qsizetype done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(fds[1], result.constData() + done, static_cast<size_t>(result.size() - done));
            if (n <= 0)
                return 4;
            done += n;
        }
        return 0;
    });
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    *dropped = status == 0;
    return out;
}

} // namespace fsfixtures
