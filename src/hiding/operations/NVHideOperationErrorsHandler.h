#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NVHideOperation;
class NVItem;

// The seven calls through which a hide or unhide operation reports a failure and gets the user's answer.
// Every call is made on the operation's own thread (never the main thread); calls 2 and 3 block it until
// the user has answered. A null error (`isNull()`) means the failure came without one. Errors carry the
// mapped codes of platform::Error (4/260 missing, 13/257/513/100013 no permission, 516 exists, 640 out of
// space), never raw errno values.
class NVHideOperationErrorsHandler
{
public:
    virtual ~NVHideOperationErrorsHandler() = default;

    // 1. The vault gave no temporary location; `path` is empty when none was made.
    virtual void hideOperationDidFailAccessingTempFolder(
        NVHideOperation *operation, const QString &path, const platform::Error &error)
        = 0;
    // 2. The move into the temporary location failed. `fileIsMissing`: the item is to be removed from its
    // vault; `repeat`: the move is to be tried once more (heeded only after a call with askGrant).
    virtual void hideOperationDidFailMovingItemToTempFolder(NVHideOperation *operation,
        const std::shared_ptr<NVItem> &item, const platform::Error &error, bool askGrant, bool *fileIsMissing,
        bool *repeat)
        = 0;
    // 3. A move back to the origin failed or must be asked about. The handler calls `recoveryHandler` before
    // it returns: a folder to retry in, or overwrite, or neither (give up).
    using RecoveryHandler = std::function<void(const std::optional<QString> &newFolder, bool overwrite)>;
    virtual void hideOperationDidFailMovingItemToOriginLocation(NVHideOperation *operation,
        const std::shared_ptr<NVItem> &item, const platform::Error &error, const RecoveryHandler &recoveryHandler)
        = 0;
    // 4. Encryption failed; `operation` is null when the vault doctor reports.
    virtual void hideOperationDidFailEncryptingItem(
        NVHideOperation *operation, const std::shared_ptr<NVItem> &item, const platform::Error &error)
        = 0;
    // 5. Decryption failed.
    virtual void hideOperationDidFailDecryptingItem(
        NVHideOperation *operation, const std::shared_ptr<NVItem> &item, const platform::Error &error)
        = 0;
    // 6. A removal of the vault copy failed.
    virtual void hideOperationDidFailRemoveItemFromVault(
        NVHideOperation *operation, const std::shared_ptr<NVItem> &item, const platform::Error &error)
        = 0;
    // 7. A secure removal from a temporary folder failed (reported by the temporary-cleaning function).
    virtual void hideOperationDidFailRemoveItemFromTempFolder(NVHideOperation *operation,
        const std::shared_ptr<NVItem> &item, const QString &path, const platform::Error &error)
        = 0;
};
