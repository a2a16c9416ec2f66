#pragma once

// The kernel sends a FUSE file system no request for syncfs(2) or sync(2) (it asks only virtiofs), so a process on
// a power-cut mount asks for one by setting this extended attribute on the mount's root.
namespace powercut {

inline constexpr char kSyncfsAttribute[] = "user.nivello.powercut.syncfs";

} // namespace powercut
