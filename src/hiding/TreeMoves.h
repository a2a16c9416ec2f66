#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>

// Moves of whole trees that never replace what is at the target and never leave a tree half-moved. Shared by
// the hide operation (items into and out of the temporary root) and the vault manager (the primary vault).
namespace TreeMoves {

// Moves `from` to `to` (renameat2 with RENAME_NOREPLACE; on file systems without the flag, test then rename).
// Something at `to` fails with 516. Between file systems the tree is copied under a fresh hidden name beside
// `to` (cp -a), compared entry by entry with the source, put in place without replacing, and only then is the
// source removed; any failure before that removes the partial copy and leaves the source as it was. When the
// source of such a copy cannot be removed completely the move still succeeds and `sourceLeft` (when given)
// says why.
[[nodiscard]] bool moveNoReplace(
    const QString &from, const QString &to, platform::Error *error, platform::Error *sourceLeft = nullptr);

// The same copy, compare, place and remove, for callers that already know the two paths lie on different
// file systems (and for tests of that path on one file system).
[[nodiscard]] bool moveAcrossFileSystems(
    const QString &from, const QString &to, platform::Error *error, platform::Error *sourceLeft = nullptr);

} // namespace TreeMoves
