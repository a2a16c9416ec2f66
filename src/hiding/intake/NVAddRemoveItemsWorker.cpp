/*
 * Registers dropped URLs as vault items, has them stored and hidden, and takes items off their
 * vaults' lists again. Adding does its registration in the calling thread, so the caller gets the
 * items back while saving and hiding continue on the concurrent queue. Removing works the other
 * way round: hidden items go through the hide manager first, and one closure on the main queue
 * then drops whatever has ended up visible. Between those stages a mutex-guarded list carries the
 * items.
 */
#include "NVAddRemoveItemsWorker.h"

#include "foundation/RWFileSizer.h"
#include "hiding/NVShellServices.h"
#include "hiding/operations/NVHideManager.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/UserDefaults.h"
#include "vault/NVVault.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVTag.h"
#include "vault/items/NVHideOperationState.h"
#include "vault/items/NVItem.h"

#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

QString hugeFolderKey()
{
    return QString::fromLatin1(NVAddRemoveItemsWorker::DontShowHugeFolderHideAlertKey);
}

} // namespace

// Both storeAndHide and removeItems call shared_from_this, which needs an object already owned by
// a shared_ptr. The constructor is public for make_shared; its private tag type discourages direct
// construction.
std::shared_ptr<NVAddRemoveItemsWorker> NVAddRemoveItemsWorker::create()
{
    return std::make_shared<NVAddRemoveItemsWorker>(Private());
}

NVAddRemoveItemsWorker::NVAddRemoveItemsWorker(Private)
    : m_hideManager(&NVHideManager::sharedInstance())
    , m_sizeOf([](const QUrl &url) { return RWFileSizer::itemSizeAtURL(url); })
{ }

NVAddRemoveItemsWorker::Items NVAddRemoveItemsWorker::addFilesURLs(const QList<QUrl> &urls,
    const std::shared_ptr<NVVault> &proposedVault, const std::shared_ptr<NVCategory> &category,
    const std::shared_ptr<NVTag> &tag, bool hide)
{
    // An empty chooser must not be passed on: the validator would then find no vault for any URL.
    // The default constructor asks the vault manager instead.
    const NVItemValidator validator = m_vaultChooser ? NVItemValidator(m_vaultChooser) : NVItemValidator();
    const NVItemValidator::AcceptedURLs accepted = validator.validateItemURLs(urls, proposedVault, true);

    Items added;
    for (const auto &[vault, vaultURLs] : accepted) {
        for (const QUrl &url : vaultURLs) {
            struct stat info = {};
            // Gone since the drop: skipped without a message.
            if (::lstat(platform::fileSystemRepresentation(platform::localFilePath(url)).constData(), &info) != 0)
                continue;
            // Replaced by a link since it was validated: never hidden in place of its target.
            if (S_ISLNK(info.st_mode))
                continue;
            const bool isFolder = S_ISDIR(info.st_mode);
            const quint64 size = m_sizeOf(url);
            if (!confirmHugeFolder(isFolder, size))
                continue;
            // One drop can spread over several vaults, so the category is used only in the vault
            // that holds it; items going elsewhere are added without a group.
            const auto group = category && vault->categories().contains(category) ? category : nullptr;
            auto item = vault->addItemWithOriginURL(url, group, size, isFolder);
            if (!item)
                continue;
            item->updateQuickHide();
            added << item;
            if (tag)
                item->setExternalTagBuffer(tag->title());
        }
    }
    if (!added.isEmpty())
        storeAndHide(added, hide);
    return added;
}

bool NVAddRemoveItemsWorker::confirmHugeFolder(bool isFolder, quint64 size) const
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // The limit itself passes: a folder of 5000000000 bytes is not asked about, one of 5000000001
    // is. Files pass at any size.
    if (!isFolder || size <= HugeFolderSize || defaults.boolForKey(hugeFolderKey()))
        return true;
    // Starts as a refusal; only an answer of 0 from the warning lets the folder through.
    int answer = 1;
    bool suppress = false;
    const bool ran = platform::runOnMainQueueSync(
        [&] { answer = NVShellServices::alerts()->runHugeFolderHideWarning(&suppress); });
    if (!ran || answer != 0)
        return false;
    // Reached only after consent, so ticking the box while declining does not silence later
    // warnings.
    if (suppress)
        defaults.setBool(true, hugeFolderKey());
    return true;
}

void NVAddRemoveItemsWorker::storeAndHide(const Items &items, bool hide) const
{
    platform::ConcurrentQueue::global().async([self = shared_from_this(), items, hide] {
        // Only items whose record was saved are handed on for hiding; one that failed to save
        // stays visible.
        Items stored;
        for (const auto &item : items) {
            if (item->setupAndSaveToParentContext(true))
                stored << item;
        }
        std::this_thread::sleep_for(self->m_pause);
        if (!hide)
            return;
        for (const auto &item : std::as_const(stored))
            self->m_hideManager->pushToHideQueue(item);
        self->m_hideManager->forceHidePushedItems();
    });
}

void NVAddRemoveItemsWorker::removeItems(const Items &items)
{
    // The visible list grows from the unhide completions, which run on the hide manager's threads.
    struct Removal
    {
        std::mutex mutex;
        Items visible;
    };
    auto removal = std::make_shared<Removal>();
    Items hidden;
    for (const auto &item : items) {
        if (!item)
            continue;
        if (item->isHidden())
            hidden << item;
        else
            removal->visible << item;
    }

    // Visibility is tested when this runs, not when removal was requested, because items can
    // change state in between.
    auto forget = [self = shared_from_this(), removal] {
        // Grouping lets each vault be saved once: five items from two vaults cause two saves.
        QList<std::pair<std::shared_ptr<NVVault>, Items>> byVault;
        std::lock_guard lock(removal->mutex);
        for (const auto &item : std::as_const(removal->visible)) {
            const auto operation = item->hideOperation();
            // Hidden again meanwhile, or being hidden now: it stays.
            if (item->isHidden() || (operation && (operation->isWaiting() || operation->isExecuting())))
                continue;
            const auto vault = item->parentVault();
            if (!vault)
                continue;
            auto it
                = std::find_if(byVault.begin(), byVault.end(), [&](const auto &entry) { return entry.first == vault; });
            if (it == byVault.end())
                byVault.append({ vault, { item } });
            else
                it->second << item;
        }
        for (const auto &[vault, group] : std::as_const(byVault)) {
            vault->removeItemsInArraySilent(group);
            vault->save();
        }
    };

    // Posted even with nothing to unhide, so the items are not forgotten before this call returns.
    if (hidden.isEmpty()) {
        platform::postToMainQueue(forget);
        return;
    }
    m_hideManager->unhideItems(
        hidden,
        [removal](const std::shared_ptr<NVItem> &item, NVHideOperationResultState state) {
            // An item whose unhide did not finish is not added to the visible list, so it keeps
            // its entry in the vault.
            if (state != NVHideOperationResultStateDone)
                return;
            std::lock_guard lock(removal->mutex);
            removal->visible << item;
        },
        [forget] { platform::postToMainQueue(forget); });
}
