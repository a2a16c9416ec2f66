/*
 * Shows paths in the file manager by an asynchronous D-Bus call and falls back to starting a
 * launcher on their folders. A request ends at once when there is nothing to show or no bus
 * connection; otherwise the reply decides between success and the fallback. The outcome reaches
 * the caller only through the completion.
 */
#include "platform/system/FileManagerReveal.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <atomic>

namespace platform {

namespace {

std::atomic<FileManagerReveal *> installedForTesting { nullptr };

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

FileManagerReveal &FileManagerReveal::sharedInstance()
{
    // Looked up at each call, so a replacement takes effect even after the D-Bus revealer was
    // made.
    if (FileManagerReveal *reveal = installedForTesting.load())
        return *reveal;
    // Its parent is the application object of the first call, which deletes it; the reference must
    // not be used after that.
    static FileManagerRevealDBus *shared = new FileManagerRevealDBus(
        QDBusConnection::sessionBus(), QStringLiteral("xdg-open"), QCoreApplication::instance());
    return *shared;
}

void FileManagerReveal::setSharedInstanceForTesting(FileManagerReveal *reveal)
{
    installedForTesting = reveal;
}

FileManagerRevealDBus::FileManagerRevealDBus(const QDBusConnection &bus, const QString &launcher, QObject *parent)
    : FileManagerReveal(parent)
    , m_bus(bus)
    , m_launcher(launcher)
{ }

QStringList FileManagerRevealDBus::itemURIs(const QStringList &paths)
{
    QStringList uris;
    uris.reserve(paths.size());
    for (const QString &path : paths)
        uris << QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    return uris;
}

QStringList FileManagerRevealDBus::foldersOf(const QStringList &paths)
{
    QStringList folders;
    for (const QString &path : paths) {
        // The parent folder: /a/x, /a/y and /b/z give /a and /b.
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

void FileManagerRevealDBus::revealPaths(const QStringList &paths, Completion completion)
{
    QStringList wanted;
    for (const QString &path : paths) {
        if (!path.isEmpty())
            wanted << path;
    }
    // Holds its own copy of the completion, because the reply arrives after revealPaths has
    // returned.
    const auto finish = [completion](Outcome outcome) {
        if (completion)
            completion(outcome);
    };
    if (wanted.isEmpty()) {
        finish(Outcome::Selected); // nothing to show
        return;
    }
    if (!m_bus.isConnected()) {
        finish(openFolders(wanted));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
    // No start-up notification ID: the file manager raises its window as it would for any request.
    call << itemURIs(wanted) << QString();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kShowItemsTimeoutMs), this);
    // With this object as context and as the watcher's parent, destroying the revealer drops a
    // pending request, and its completion does not run.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, wanted, finish] {
        watcher->deleteLater();
        finish(watcher->isError() ? openFolders(wanted) : Outcome::Selected);
    });
}

FileManagerReveal::Outcome FileManagerRevealDBus::openFolders(const QStringList &paths) const
{
    // One started launcher is enough for FolderOpened; whether it then shows the folder is not
    // known here.
    bool opened = false;
    for (const QString &folder : foldersOf(paths)) {
        // Absolute paths: the launcher never takes one for an option.
        if (QProcess::startDetached(m_launcher, { folder }))
            opened = true;
    }
    return opened ? Outcome::FolderOpened : Outcome::Failed;
}

} // namespace platform
