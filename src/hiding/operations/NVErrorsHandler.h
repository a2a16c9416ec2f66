#pragma once

#include "NVHideOperationErrorsHandler.h"

// Answers a hide operation's failures: logs each one, tells the user through the shell's alerts, asks for
// access where a permission is missing, and hands back the user's choices. It keeps no state, so one
// handler may be called from several threads at once. Alerts run on the main thread; calls 2 and 3 and the
// permission alert of call 4 wait for them, the others go on at once.
class NVErrorsHandler final : public NVHideOperationErrorsHandler
{
public:
    void hideOperationDidFailAccessingTempFolder(
        NVHideOperation *operation, const QString &path, const platform::Error &error) override;
    void hideOperationDidFailMovingItemToTempFolder(NVHideOperation *operation, const std::shared_ptr<NVItem> &item,
        const platform::Error &error, bool askGrant, bool *fileIsMissing, bool *repeat) override;
    void hideOperationDidFailMovingItemToOriginLocation(NVHideOperation *operation, const std::shared_ptr<NVItem> &item,
        const platform::Error &error, const RecoveryHandler &recoveryHandler) override;
    void hideOperationDidFailEncryptingItem(
        NVHideOperation *operation, const std::shared_ptr<NVItem> &item, const platform::Error &error) override;
    void hideOperationDidFailDecryptingItem(
        NVHideOperation *operation, const std::shared_ptr<NVItem> &item, const platform::Error &error) override;
    void hideOperationDidFailRemoveItemFromVault(
        NVHideOperation *operation, const std::shared_ptr<NVItem> &item, const platform::Error &error) override;
    void hideOperationDidFailRemoveItemFromTempFolder(NVHideOperation *operation, const std::shared_ptr<NVItem> &item,
        const QString &path, const platform::Error &error) override;
};
