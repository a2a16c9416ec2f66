#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace platform {

// Replaces the file at `path` with `data` as one step: the bytes go to a new file beside it (created with
// `mode`, never following links), are flushed to disk, and the new file is renamed over the old one; the
// folder is flushed too. A reader sees the old or the new content, never a mixture, also after a crash.
[[nodiscard]] bool writeFileAtomically(
    const QString &path, const QByteArray &data, mode_t mode = 0600, Error *error = nullptr);

} // namespace platform
