#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

// Flushes that order one step before another across a power cut. A rename, a new name or a removal is on the disk
// only once its folder is flushed; a database commit only once the unlink of its journal is (synchronous EXTRA).
// Which step waits for which flush:
//
//  - Hide. Move of the item into its holding folder: after the index commit that gives the item its key (the
//    store's commits are durable, `EncryptedStore`), so a cut never leaves a plain copy no record points to. Each
//    batch of file records: after a syncfs of the data folder (`RecordCommitter`), so no record names an object a
//    cut could lose. Erasure of the holding folder: after the last records' commit and the hidden mark.
//  - Unhide. Move back to the origin: after the restore's syncfs of the holding folder's file system. The "moved
//    back" mark in the index: after a flush of each origin's folder (`syncFolderOf`, here), so the index never
//    says an item is back while a cut can still take it from its origin. The vault copy goes into ".removing"
//    (its folder flushed) only after the mark's commit; its removal starts only once the data folder it left is
//    flushed too, so a cut never keeps a partial copy there.
//  - A move across file systems (`TreeMoves`): the copy's file system is flushed before the copy is put in place,
//    its folder before the source is removed.
//  - Small files (preferences, marks, the key file, a new password's key): written through `writeFileAtomically`,
//    whose file and folder are flushed before it returns; a failed flush fails the write.
//
// Every flush here reports its errno, and a step that relies on a flush does not run when it fails.

// fsync of the folder `folder`, shared with callers waiting for the same folder (`SharedFlush`). 0 or an errno.
[[nodiscard]] int syncFolder(const QByteArray &folder);

// fsync of the folder that holds `path` (its parent). 0 or an errno.
[[nodiscard]] int syncFolderOf(const QString &path);

// syncfs of the file system `path` is on. 0 or an errno.
[[nodiscard]] int syncFileSystemOf(const QByteArray &path);

// Tests see every flush of this file before it runs, in order, and may fail it: the observer answers 0 to let it
// run, an errno to fail it with, or -1 to pass it over as done (the benchmark of what the flushes cost). Null (the
// default) lets every flush run.
using DurableStepObserver = std::function<int(const QByteArray &path)>;
void setDurableStepObserver(DurableStepObserver observer);

} // namespace platform
