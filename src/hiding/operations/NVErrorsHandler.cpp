/*
 * Turns the failures of a hide or unhide into log lines, alerts and answers for the caller. Each
 * callback logs first; those that do more then choose an alert by the error code. Alerts that the
 * caller has to wait for go through onMainThreadAndWait, whose jobs write their answers straight
 * into the callback's locals or output pointers. The others are posted to the main thread with
 * their own copy of the origin path.
 */
#include "NVErrorsHandler.h"

#include "foundation/logging/DDLog.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVShellServices.h"
#include "platform/dispatch/MainQueue.h"
#include "vault/crypto/NVResourceCryptor.h"
#include "vault/items/NVItem.h"

#include <QFileInfo>

namespace {

using platform::FileErrorCode::NoPermission;
using platform::FileErrorCode::NoSuchFile;
using platform::FileErrorCode::OutOfSpace;
using platform::FileErrorCode::PosixNoPermission;
using platform::FileErrorCode::ReadNoPermission;
using platform::FileErrorCode::ReadNoSuchFile;
using platform::FileErrorCode::VolumeReadOnly;
using platform::FileErrorCode::WriteNoPermission;
constexpr qint64 kFileExists = platform::FileErrorCode::FileExists;

QString originOf(const std::shared_ptr<NVItem> &item)
{
    // Without an item the alerts get an empty path instead of a crash here.
    return item ? item->originPath() : QString();
}

// Runs `job` on the main thread and waits for it. A main loop that has ended answers nothing, which every
// caller takes as a cancelled alert.
void onMainThreadAndWait(const std::function<void()> &job)
{
    // A job that is not run leaves the caller's variables untouched, so each caller sets them to
    // the cancelled answer before it calls this.
    if (!platform::runOnMainQueueSync(job))
        DDLogWarn("Errors Handler: the main thread is gone, the question is taken as cancelled");
}

} // namespace

void NVErrorsHandler::hideOperationDidFailAccessingTempFolder(
    NVHideOperation *, const QString &, const platform::Error &error)
{
    DDLogError("Errors Handler: accessing temp folder failed with error (%@)", error);
}

// Reports back through the two flags: fileIsMissing for a source that is gone, repeat for a move
// worth trying again. Both pointers may be null, and both flags are cleared before the first
// return, so a null error or an unlisted code reads as false for each.
void NVErrorsHandler::hideOperationDidFailMovingItemToTempFolder(NVHideOperation *, const std::shared_ptr<NVItem> &item,
    const platform::Error &error, bool askGrant, bool *fileIsMissing, bool *repeat)
{
    DDLogError("Errors Handler: moving item %@ to temp folder failed with error (%@)", item, error);
    if (fileIsMissing)
        *fileIsMissing = false;
    if (repeat)
        *repeat = false;
    if (error.isNull())
        return;
    const QString origin = originOf(item);
    switch (error.code) {
    case NoSuchFile:
    case ReadNoSuchFile: {
        const QString title = item ? item->title() : QString();
        onMainThreadAndWait([&] { NVShellServices::alerts()->showFileIsMissingAlert(title); });
        // Set outside the job, so the caller learns of the missing file even when the alert could
        // not be shown.
        if (fileIsMissing)
            *fileIsMissing = true;
        break;
    }
    case ReadNoPermission:
    case WriteNoPermission:
        onMainThreadAndWait([&] {
            // With askGrant false the access request is skipped and the alert comes at once.
            // Otherwise access is asked for the containing folder, "/a" for "/a/b.txt", and a
            // grant sets repeat and leaves the job before the alert.
            if (askGrant
                && NVDriveAccessController::sharedInstance().hasAccessToURL(
                    QFileInfo(origin).absolutePath(), true, false, QString(), QString())) {
                if (repeat)
                    *repeat = true;
                return;
            }
            NVShellServices::alerts()->showNotPermittedFilesAlert({ origin });
        });
        break;
    default:
        break;
    }
}

// Asks the user for another destination and passes the choice to recoveryHandler as a folder and
// an overwrite flag.
void NVErrorsHandler::hideOperationDidFailMovingItemToOriginLocation(NVHideOperation *,
    const std::shared_ptr<NVItem> &item, const platform::Error &error, const RecoveryHandler &recoveryHandler)
{
    DDLogError("Errors Handler: moving item %@ to origin location failed with error (%@)", item, error);
    // No folder and no overwrite is the answer that stands for a null error, for a code without a
    // case below, and when the main thread cannot run the alert.
    std::optional<QString> folder;
    bool overwrite = false;
    const QString origin = originOf(item);
    if (!error.isNull()) {
        switch (error.code) {
        case NoSuchFile:
            onMainThreadAndWait([&] { folder = NVShellServices::alerts()->showMissingOriginLocationAlert(origin); });
            break;
        case ReadNoPermission:
        case WriteNoPermission:
        case VolumeReadOnly:
            onMainThreadAndWait(
                [&] { folder = NVShellServices::alerts()->showNoRightsForOriginLocationAlert(origin); });
            break;
        case kFileExists:
            onMainThreadAndWait([&] {
                const auto answer = NVShellServices::alerts()->showFileExistAtOriginLocationAlert(origin);
                folder = answer.newOriginLocation;
                // A newly chosen folder wins over overwriting, so the handler is not told to do
                // both.
                overwrite = !folder && answer.overwrite;
            });
            break;
        case OutOfSpace:
            onMainThreadAndWait([&] {
                // The alert comes first, then the folder panel, opened at the folder that held the
                // item.
                NVShellServices::alerts()->showOutOfSpaceToUnhideAlert(origin);
                folder = NVShellServices::panels()->chooseFolder(QFileInfo(origin).absolutePath());
            });
            break;
        default:
            break;
        }
    }
    // Called once on the reporting thread, after any alert has been answered, and even when there
    // was nothing to ask, so the caller gets its answer on each path.
    if (recoveryHandler)
        recoveryHandler(folder, overwrite);
}

void NVErrorsHandler::hideOperationDidFailEncryptingItem(
    NVHideOperation *, const std::shared_ptr<NVItem> &item, const platform::Error &error)
{
    DDLogError("Errors Handler: encrypting item %@ failed with error (%@)", item, error);
    if (error.isNull())
        return;
    const QString origin = originOf(item);
    switch (error.code) {
    case NoPermission:
    case ReadNoPermission:
    case WriteNoPermission:
    case PosixNoPermission:
        // Waits for the alert although no answer comes back from it, unlike the out-of-space alert
        // below.
        onMainThreadAndWait([&] { NVShellServices::alerts()->showNotPermittedFilesAlert({ origin }); });
        break;
    case OutOfSpace:
        // The path is captured by value because this function may have returned before the alert
        // runs.
        platform::runOnMainQueueAsync([origin] { NVShellServices::alerts()->showOutOfSpaceToHideAlert(origin); });
        break;
    default:
        break;
    }
}

// A null error counts as a failed decryption here and is shown to the user, whereas the encrypting
// callback ends quietly on one. Codes other than vault damage and lack of space are only logged.
void NVErrorsHandler::hideOperationDidFailDecryptingItem(
    NVHideOperation *, const std::shared_ptr<NVItem> &item, const platform::Error &error)
{
    DDLogError("Errors Handler: decrypting item %@ failed with error (%@)", item, error);
    const QString origin = originOf(item);
    // A vault copy unlike its records is told like a file that cannot be decrypted; the log names the entry.
    if (error.isNull() || NVResourceCryptor::isVaultDamage(error))
        platform::runOnMainQueueAsync([origin] { NVShellServices::alerts()->showErrorDuringUnhideAlert(origin); });
    else if (error.code == OutOfSpace)
        platform::runOnMainQueueAsync([origin] { NVShellServices::alerts()->showOutOfSpaceToUnhideAlert(origin); });
}

// Only logs, as does the temp folder removal below: the user sees no alert and the caller gets no
// answer.
void NVErrorsHandler::hideOperationDidFailRemoveItemFromVault(
    NVHideOperation *, const std::shared_ptr<NVItem> &item, const platform::Error &error)
{
    DDLogError("Errors Handler: deleting item %@ from vault failed with error (%@)", item, error);
}

void NVErrorsHandler::hideOperationDidFailRemoveItemFromTempFolder(
    NVHideOperation *, const std::shared_ptr<NVItem> &item, const QString &path, const platform::Error &error)
{
    DDLogError("Errors Handler: deleting item %@ from temp folder %@  failed with error (%@)", item, path, error);
}
