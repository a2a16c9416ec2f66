#pragma once

// The extended-security block of the file-manager additions: a file's access-control list, owner and group
// in the fixed layout that file records store (described in NVExtendedSecurity.cpp).

#include <QByteArray>
#include <QString>

namespace NVFileManager {

// Size of the extended security block.
inline constexpr int kExtendedSecurityBlockSize = 4160;

// The extended security block of the entry: its access-control list, owner and group as 4160 bytes.
// Null when the entry cannot be examined (logged). A symbolic link at the end is not followed: a link has
// no access-control list.
QByteArray getExtendedSecurityOptionsForPath(const QString &path);

// Whether applying the block would do anything: it holds an access-control list. A block without one (the
// block of a file whose mode bits say everything) restores nothing and need not be kept.
bool extendedSecurityBlockHoldsACL(const QByteArray &block);

// Applies a block: nothing unless it holds an access-control list; then the list, the owner and the group,
// each failure logged and the next step still tried. Never follows a final symbolic link.
void setExtendedSecurityOptions(const QByteArray &block, const QString &forPath);

} // namespace NVFileManager
