#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class VDKQueue;

// Event names, in the order one kernel report is delivered.
inline constexpr char VDKQueueRenameNotification[] = "VDKQueueFileRenamedNotification";
inline constexpr char VDKQueueWriteNotification[] = "VDKQueueFileWrittenToNotification";
inline constexpr char VDKQueueDeleteNotification[] = "VDKQueueFileDeletedNotification";
inline constexpr char VDKQueueAttributeChangeNotification[] = "VDKQueueFileAttributesChangedNotification";
inline constexpr char VDKQueueSizeIncreaseNotification[] = "VDKQueueFileSizeIncreasedNotification";
inline constexpr char VDKQueueLinkCountChangeNotification[] = "VDKQueueLinkCountChangedNotification";
inline constexpr char VDKQueueAccessRevocationNotification[] = "VDKQueueAccessWasRevokedNotification";

// What a path is watched for.
enum VDKQueueNotify : quint32 {
    VDKQueueNotifyAboutDelete = 0x01,
    VDKQueueNotifyAboutWrite = 0x02,
    VDKQueueNotifyAboutSizeIncrease = 0x04,
    VDKQueueNotifyAboutAttributeChange = 0x08,
    VDKQueueNotifyAboutLinkCountChanged = 0x10,
    VDKQueueNotifyAboutRename = 0x20,
    VDKQueueNotifyAboutAccessRevocation = 0x40,
    VDKQueueNotifyDefault = 0x7F,
};

// Hears a watcher's events, on the main thread.
class VDKQueueDelegate
{
public:
    virtual ~VDKQueueDelegate() = default;
    virtual void VDKQueueReceivedNotification(VDKQueue *queue, const QString &notificationName, const QString &path)
        = 0;
};

// Watches files and folders through inotify and reports what happens to them on the main thread.
//
// A watch follows the file object, not its name: events keep coming under the path it was added with, after
// a rename or a move as well. currentPathForPath() answers where the object is now. On the file systems of "/"
// and of the home folder, which are not unmounted while the process runs, the watcher holds an O_PATH
// descriptor per path and reads the new place from /proc/self/fd; the watchers of a process hold at most a
// quarter of its open-file limit, and a path past that is followed as elsewhere. Elsewhere it holds none, so that
// a watch never keeps a volume from being unmounted, and learns the new place only from the folders it watches: the
// folder holding each object is watched too, and its "moved from" pairs with a "moved to" (one cookie) in the
// same or another watched folder.
//
//   Rename          <- IN_MOVE_SELF
//   Write           <- IN_MODIFY; for a folder, entries created, deleted or moved in or out of it
//   Delete          <- IN_DELETE_SELF; IN_ATTRIB with no link left (a held descriptor delays IN_DELETE_SELF);
//                      IN_DELETE of the watched name in its folder (also a removed folder)
//   Attributes      <- IN_ATTRIB (mode, owner, times, extended attributes, link count)
//   Size increase   <- IN_MODIFY when the size grew
//   Link count      <- IN_ATTRIB when the number of links changed
//   Access revoked  <- IN_UNMOUNT, or IN_IGNORED when the kernel dropped the watch for another reason
//
// What one read of the kernel queue says about one path is delivered as one call per name, in the order
// above. Paths that name one inode (hard links, or one path added twice) share one kernel watch, counted, so
// removing one path leaves the others watched.
//
// One thread of its own per watcher waits for events (poll, one second at most) from the first path added
// until the watcher goes or the process shuts down (the process shutdown stops every watcher thread). Events
// go to the main thread asynchronously; a watcher destroyed, or its delegate cleared, on the main thread
// delivers nothing more, also not the rest of a report being delivered. Without a delegate, or with
// alwaysPostNotifications, each event is also posted on the default notification centre with the watcher as
// sender and {"path": path}.
//
// Paths are added and removed from any thread; the delegate is set, and the watcher destroyed, on the main
// thread.
class VDKQueue
{
public:
    // A watcher; nothing when the kernel queue cannot be made.
    static std::unique_ptr<VDKQueue> create();
    ~VDKQueue();
    Q_DISABLE_COPY_MOVE(VDKQueue)

    // Watches `path` (a final symbolic link itself) for every event. True when it is watched now (also when it
    // was already); false, with a console line, when it cannot be watched.
    [[nodiscard]] bool addPath(const QString &path);
    // Watches `path` for `flags`; an already watched path is left as it is.
    void addPath(const QString &path, quint32 flags);
    void removePath(const QString &path);
    void removeAllPaths();
    unsigned numberOfWatchedPaths() const;

    // Where the object watched under `path` is now, as far as the watcher has followed it: `path` until it
    // moves, then its new path. Empty when it moved into a folder the watcher does not see, or when `path`
    // is not watched.
    QString currentPathForPath(const QString &path) const;

    VDKQueueDelegate *delegate() const;
    void setDelegate(VDKQueueDelegate *delegate);
    bool alwaysPostNotifications() const;
    void setAlwaysPostNotifications(bool always);

private:
    struct State;
    explicit VDKQueue(std::shared_ptr<State> state);
    std::shared_ptr<State> d;
};
