#pragma once

#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/VDKQueue.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

class NVItem;
class NVItemsRadar;

namespace platform {
class OperationQueue;
}

// Told, on the main thread, before the radar drops an item whose file was deleted or moved into a trash. The
// default shows the shell's alert that the item's file was removed and returns when the user dismisses it.
class NVItemsRadarDelegate
{
public:
    virtual ~NVItemsRadarDelegate() = default;
    virtual void radarWillDeleteItem(NVItemsRadar *radar, const std::shared_ptr<NVItem> &item);
};

// Keeps visible items in step with their files while the application runs: it watches the origin of every
// item added and, on the main thread,
// - drops the item from its vault (after telling the delegate) when the file is deleted or moved into a trash;
// - follows a rename or move, so that the item's origin path names the new place;
// - stops watching when the file system revokes access (an unmount);
// - re-reads the item's attributes, tags among them, when they change, and once when watching begins.
//
// Items are kept under the path they were added with, which stays the watcher's key when the file moves;
// removeItem() finds an item by identity. addItem() and removeItem() are safe from any thread; events are
// handled on the main thread.
//
// A trash is the home trash ($XDG_DATA_HOME/Trash) or a folder named ".Trash", ".Trashes" or ".Trash-<uid>"
// on the way to the file (the top-level trashes of other volumes).
class NVItemsRadar : public NVItemsRadarInterface, public VDKQueueDelegate
{
public:
    // The process's radar, made on first use.
    static NVItemsRadar &sharedInstance();
    static std::shared_ptr<NVItemsRadar> sharedPointer();

    NVItemsRadar();
    ~NVItemsRadar() override;
    Q_DISABLE_COPY_MOVE(NVItemsRadar)

    // Starts watching a visible item; with the integrity check a missing file is first looked for through the
    // item's bookmark (never inside the vault's temporary root), and an item found in a trash is dropped from
    // its vault instead.
    void addItem(const std::shared_ptr<NVItem> &item) { addItem(item, true); }
    void addItem(const std::shared_ptr<NVItem> &item, bool integrityCheck) override;
    void removeItem(const std::shared_ptr<NVItem> &item) override;
    // True when the item's current origin path is a key it is watched under.
    bool itemsIsMonitored(const std::shared_ptr<NVItem> &item) const;

    void VDKQueueReceivedNotification(VDKQueue *queue, const QString &notificationName, const QString &path) override;

    // Queues a re-read of the item's attributes (at most 8 at a time, off the main thread).
    void updateMetadataForItem(const std::shared_ptr<NVItem> &item);

    std::shared_ptr<NVItemsRadarDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<NVItemsRadarDelegate> &delegate);
    VDKQueue *queue() const { return m_queue.get(); }
    QHash<QString, std::shared_ptr<NVItem>> itemsStorage() const;
    std::shared_ptr<platform::OperationQueue> attributesQueue() const { return m_attributesQueue; }

    // True for a path inside a trash (see above).
    static bool isInTrash(const QString &path);

private:
    // The item is taken out of the radar first, so that events arriving while the delegate's alert is open
    // find nothing to drop a second time; the vault removes it once the alert is dismissed.
    void deleteItem(const std::shared_ptr<NVItem> &item);
    void followMove(const QString &key, const std::shared_ptr<NVItem> &item);

    mutable std::mutex m_mutex; // the fields below
    std::weak_ptr<NVItemsRadarDelegate> m_delegate;
    QHash<QString, std::shared_ptr<NVItem>> m_itemsStorage;
    QHash<QString, QPair<quint64, quint64>> m_identities; // key → device and inode at the start of watching

    std::unique_ptr<VDKQueue> m_queue;
    std::shared_ptr<platform::OperationQueue> m_attributesQueue;
};
