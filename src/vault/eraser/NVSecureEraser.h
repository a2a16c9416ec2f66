#pragma once

#include "platform/core/Error.h"
#include "platform/dispatch/OperationQueue.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The process-wide queue that deletes what the system no longer needs in plain form: temporary copies of
// items after a hide, temporary folders of finished operations, leftovers of earlier runs. Each request
// becomes one NVFileRemoveOperation; at most four run at a time, in the background, one per path.
// Every member may be called from any thread.
class NVSecureEraser
{
public:
    using ErrorBlock = std::function<void(const platform::Error &error)>;

    static constexpr int MaxConcurrentRemovals = 4;

    NVSecureEraser();
    ~NVSecureEraser();
    Q_DISABLE_COPY_MOVE(NVSecureEraser)

    static NVSecureEraser &sharedInstance();

    // Moves `path` aside into the separator folder and removes it there.
    void securelyRemoveFileAtPath(const QString &path, ErrorBlock errorBlock);
    // Queues the removal of `path` unless that path is queued or being removed already; then nothing
    // happens and `errorBlock` is dropped uncalled. `errorBlock` hears of a failure that was not a cancel,
    // on the eraser's thread.
    void securelyRemoveFileAtPath(const QString &path, ErrorBlock errorBlock, bool separate);

    // True while the queue holds a removal, queued or running.
    bool removeInProgress() const;

    // Cancels every removal: running ones stop at their next entry, queued ones finish without running.
    // What was not removed yet stays in the separator folder for the next cleanupSeparatorAtPath().
    void cancel();

    // Queues every entry of `path`/".NSETemp" for removal in place. Nothing when that folder cannot be listed
    // or is not a folder.
    void cleanupSeparatorAtPath(const QString &path);

    std::shared_ptr<platform::OperationQueue> removingQueue() const { return m_removingQueue; }
    // Paths queued or being removed, until their operation's completion has run.
    QStringList queuedPaths() const;

    struct Paths;

private:
    std::shared_ptr<platform::OperationQueue> m_removingQueue;
    std::shared_ptr<Paths> m_paths;
};
