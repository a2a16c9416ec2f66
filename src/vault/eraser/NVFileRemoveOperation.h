#pragma once

#include "platform/core/Error.h"
#include "platform/dispatch/Operation.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/types.h>

// Flags of a removal. Without a secure flag files are unlinked; with one, a regular file that has no other
// hard link is overwritten, written through to the disk, and then unlinked.
inline constexpr quint64 REMOVEFILE_RECURSIVE = 0x01;
inline constexpr quint64 REMOVEFILE_SECURE_1_PASS = 0x10; // one pass of random data
inline constexpr quint64 REMOVEFILE_SECURE_3_PASS = 0x20; // random, random, then 0xAA
inline constexpr quint64 REMOVEFILE_SECURE_1_PASS_ZERO = 0x40; // one pass of zeros

// Answers of the confirm callback.
inline constexpr int REMOVEFILE_PROCEED = 0;
inline constexpr int REMOVEFILE_STOP = 2;

// The entry a removal is about to take, as the confirm callback sees it. `parentFd` is the open folder that
// holds it and `name` its name there, so the callback acts on exactly the entry the removal examined.
struct RemoveFileEntry
{
    int parentFd = -1;
    QByteArray name;
    QByteArray path; // for messages only
    mode_t type = 0; // the S_IFMT bits
    mode_t permissions = 0;
    nlink_t linkCount = 0;
};

// The state of one running removal: the confirm callback and its context, a stop request that may be set
// from any thread and is read before every entry.
class RemoveFileState
{
public:
    using ConfirmCallback = std::function<int(const RemoveFileEntry &entry, const RemoveFileState &state)>;

    void setConfirmCallback(ConfirmCallback callback) { m_confirm = std::move(callback); }
    void setConfirmContext(bool stop) { m_stop.store(stop, std::memory_order_release); }
    bool confirmContext() const { return m_stop.load(std::memory_order_acquire); }

    // The callback's answer for `entry`; proceed when there is no callback.
    int confirm(const RemoveFileEntry &entry) const { return m_confirm ? m_confirm(entry, *this) : REMOVEFILE_PROCEED; }

    // Told on the removal's thread after each flush of an overwrite, once pass `pass` (from 0) is on the
    // disk: with an empty `path` when the pass was written over the whole tree and its file system synced,
    // otherwise for the one file at `path` that was overwritten on its own. Nothing is unlinked before the
    // last pass's flush. Meant for observing a removal (tests); it must not fail.
    using FlushCallback = std::function<void(int pass, const QByteArray &path)>;
    void setFlushCallback(FlushCallback callback) { m_flushed = std::move(callback); }
    void flushed(int pass, const QByteArray &path) const
    {
        if (m_flushed)
            m_flushed(pass, path);
    }

private:
    ConfirmCallback m_confirm;
    FlushCallback m_flushed;
    std::atomic<bool> m_stop { false };
};

// Removes `path` and, with REMOVEFILE_RECURSIVE, everything below it, asking `state` before each entry (of
// each walk: with overwriting, the tree is walked once per pass and once more to remove it).
// Answers 0, or the errno value of the first failure (ECANCELED when the callback stopped it). Entries that
// vanish meanwhile are not failures; other failures are remembered and the rest of the tree is still removed.
//
// The removal never follows a symbolic link: a link is unlinked as a link, and every folder and file is
// opened relative to its parent's descriptor with O_NOFOLLOW. It never leaves the file system of the
// path's parent folder: a mount point is neither entered nor removed (EXDEV). A file is overwritten only
// when it is a regular file with no other hard link; the overwrite goes through a descriptor opened
// O_NOFOLLOW and covers every allocated byte (holes of sparse files stay holes). Each pass is written over
// every such file of the tree and then put on the disk by one syncfs() of the file system, before the next
// pass; the tree is removed after the last pass's flush. A file that changed after a pass wrote it is
// overwritten again on its own (each pass fdatasync'd) before its unlink. FIFOs, sockets and devices are
// never opened.
[[nodiscard]] int removeFile(const QString &path, RemoveFileState *state, quint64 flags);

// The erase settings a removal takes when it starts. The preferences store installs itself as the source;
// until one is installed, removals overwrite with one pass of zeros (the registered defaults).
class NVSecureEraseSettings
{
public:
    virtual ~NVSecureEraseSettings() = default;
    virtual bool isSecureEraseEnabled() const = 0;
    virtual quint64 secureEraseMode() const = 0;
};

// One request of the secure eraser: moves `path` aside (when `separateFlag` is set) and removes it, with
// overwriting when the erase settings say so.
class NVFileRemoveOperation : public platform::Operation
{
public:
    using CompletionHandler = std::function<void()>;
    using ErrorHandler = std::function<void(const platform::Error &error)>;

    NVFileRemoveOperation(const QString &filePath, bool separate);
    ~NVFileRemoveOperation() override;

    void main() override;

    // Cancels the operation; a running removal stops at its next entry and reports no error.
    void cancel() override;

    // The removal flags of a secure-erase mode: 0 zeros, 1 random, 2 three passes, anything else zeros.
    static quint64 flagFromMethod(quint64 mode);

    // The flags a removal takes under `settings` (the built-in defaults when null).
    static quint64 removalFlags(const NVSecureEraseSettings *settings);

    // The process's erase settings; not owned, must outlive every removal (the preferences store lives for
    // the process). Null restores the defaults.
    static void setEraseSettings(const NVSecureEraseSettings *settings);
    static const NVSecureEraseSettings *eraseSettings();

    // Removals hand their unlinks to one set of background threads for the process, kept between removals.
    // This runs what is queued there and joins the threads; the process's shutdown does it once no removal runs,
    // and a later removal starts threads again.
    static void joinUnlinkThreads();

    // Runs once the operation has finished: after a success, a failure or a cancel, also when the operation
    // was cancelled before it ran.
    CompletionHandler completionHandler() const;
    void setCompletionHandler(CompletionHandler handler);

    // Told a failed removal that was not caused by a cancel; on the operation's thread.
    ErrorHandler errorHandler() const;
    void setErrorHandler(ErrorHandler handler);

    QString path() const { return m_path; }
    bool separateFlag() const { return m_separateFlag; }

    // The state of the running removal; null outside main().
    std::shared_ptr<RemoveFileState> removeFileState() const;

    // Below the default 0.5, main() runs the removal on one of the eraser's background threads (nice 10 and
    // best-effort I/O priority 7) and waits for it; the queue's own thread keeps its priority.
    double threadPriority() const;
    void setThreadPriority(double priority);

private:
    Q_DISABLE_COPY_MOVE(NVFileRemoveOperation)

    // The removal itself, on the thread main() chose.
    void remove();
    // Moves the path under a fresh UUID name into the separator folder; answers where it is now.
    QString separate() const;
    static int confirmEntry(const RemoveFileEntry &entry, const RemoveFileState &state);

    const QString m_path;
    const bool m_separateFlag;
    mutable std::mutex m_mutex;
    CompletionHandler m_completionHandler;
    ErrorHandler m_errorHandler;
    std::shared_ptr<RemoveFileState> m_state;
    double m_threadPriority = 0.5;
};
