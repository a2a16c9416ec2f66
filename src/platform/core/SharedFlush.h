#pragma once

#include <QtGlobal>

#include <functional>

namespace platform {

// One flush to the disk shared by the writers that wait for it at the same time (a group commit). Many
// operations finishing together (the items of one unhide request) each need what they wrote on the disk before
// they go on; one syncfs() started after all of them had written serves them all, where one each would queue
// the same disk flush many times over.
//
// A caller is served only by a flush that started after it asked, so everything it wrote before asking is
// covered. A flush runs on the descriptor of the caller that opened its descriptor first (the smallest stamp):
// the kernel reports a write-back error to a descriptor when it happened after that descriptor was opened, so
// that one sees every error any member of the group could have been told. The error goes to every member; it may
// be another writer's, which only makes a caller fail where it might not have had to, never succeed where it
// should have failed.
class SharedFlush
{
public:
    // What a flush does with a descriptor: 0, or an errno.
    using Flush = std::function<int(int fd)>;

    // A number that grows with every call; taken right after a descriptor is opened, it orders descriptors by
    // their opening.
    static quint64 stamp();

    // syncfs() of the file system of `fd` (opened before the caller wrote, stamped right after), shared with
    // the callers waiting for the same file system. Answers 0 or the errno of the flush.
    static int syncFileSystem(int fd, quint64 openedStamp);

    // fsync() of the file or folder `fd` refers to, shared with the callers waiting for the same one.
    static int syncFile(int fd, quint64 openedStamp);

    // The same with the flush given (tests count and hold flushes with it); callers naming the same `key` share.
    static int shared(quint64 key, int fd, quint64 openedStamp, const Flush &flush);
    // How many callers of shared() with `key` wait for a flush not started yet (tests wait for them).
    static int waitingFor(quint64 key);
};

} // namespace platform
