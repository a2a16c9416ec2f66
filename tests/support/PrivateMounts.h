// A mount namespace of the process's own, for tests: mounts made there do not reach the machine, and the machine's
// other volumes (a USB stick holding a vault, a file system another test left mounted) can be put out of sight, so
// that what a test sees of volumes does not depend on what else is mounted.
#pragma once

#include <QStringList>

#include <string>

namespace privatemounts {

// Moves the calling thread (the whole process while it has one thread) into a mount namespace of its own whose
// mounts do not propagate. Answers why that was impossible, empty on success.
std::string enterPrivateNamespace();

// In a private namespace, detaches every mount but the root, the system's (/proc, /sys, /dev, /run but removable
// media below it, and the operating system's folders), mounts of single files, and the mounts that hold one of the
// paths in `keep`. Needs root; answers why it did nothing, empty on success.
std::string hideOtherMounts(const QStringList &keep);

// The mount points of this process's mount table, in table order.
QStringList mountPoints();

} // namespace privatemounts
