#pragma once

#include "NVItemValidator.h"

#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class NVCategory;
class NVHideManager;
class NVItem;
class NVTag;
class NVVault;

// Turns files and folders the user hands over into items of a vault, and takes items off a vault's list.
//
// Adding validates the URLs, measures each item, warns before a very large folder, registers visible items at
// once on the caller's (main) thread, then stores their records on a background thread and, after a short
// pause, hands them to the hide manager in requests of ten. Removing unhides the hidden items first and then
// forgets every visible one; the items' files stay where they are.
//
// Make one with `create()` for each use; its background work and completions hold it until they have run.
class NVAddRemoveItemsWorker : public std::enable_shared_from_this<NVAddRemoveItemsWorker>
{
    struct Private
    {
    };

public:
    using Items = QList<std::shared_ptr<NVItem>>;

    // A folder measured larger than this (5 × 10^9 bytes) is hidden only after a warning.
    static constexpr quint64 HugeFolderSize = 5000000000ULL;
    static constexpr std::chrono::milliseconds PauseBeforeHiding { 800 };
    static constexpr const char *DontShowHugeFolderHideAlertKey = "DontShowHugeFolderHideAlert";

    static std::shared_ptr<NVAddRemoveItemsWorker> create();
    explicit NVAddRemoveItemsWorker(Private);

    // The registered items, in order. Main thread.
    Items addFilesURLs(const QList<QUrl> &urls, const std::shared_ptr<NVVault> &proposedVault,
        const std::shared_ptr<NVCategory> &category, const std::shared_ptr<NVTag> &tag, bool hide);
    // Returns at once; the items are forgotten later on the main thread.
    void removeItems(const Items &items);

    NVHideManager *hideManager() const { return m_hideManager; }
    void setHideManager(NVHideManager *hideManager) { m_hideManager = hideManager; }

    // Seams: the validator's vault choice, the size measurement and the pause before hiding.
    void setVaultChooser(NVItemValidator::VaultChooser chooser) { m_vaultChooser = std::move(chooser); }
    void setSizeFunction(std::function<quint64(const QUrl &url)> sizeOf) { m_sizeOf = std::move(sizeOf); }
    void setPauseBeforeHiding(std::chrono::milliseconds pause) { m_pause = pause; }

private:
    // False when the user declined to hide a large folder.
    bool confirmHugeFolder(bool isFolder, quint64 size) const;
    void storeAndHide(const Items &items, bool hide) const;

    NVHideManager *m_hideManager;
    NVItemValidator::VaultChooser m_vaultChooser;
    std::function<quint64(const QUrl &url)> m_sizeOf;
    std::chrono::milliseconds m_pause = PauseBeforeHiding;
};
