// A vault's items and groups as the windows see them: adding, removing and moving them, saving, the count of those
// not hidden.
#include "NVVault.h"

#include "NVSharedSaves.h"
#include "NVVaultDelegate.h"
#include "NVVaultReflectorDelegate.h"
#include "NVVaultShared.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "platform/objectstore/ObjectContext.h"
#include "vault/groups/NVCategory.h"
#include "vault/items/NVHideOperationState.h"
#include "vault/items/NVItem.h"

#include <QDir>

#include <algorithm>
#include <mutex>

using namespace nvvaultparts;

// One locked item is enough to make the vault busy; a vault with no items is never busy.
bool NVVault::isBusy() const
{
    for (const auto &item : items()) {
        if (item->locked())
            return true;
    }
    return false;
}

void NVVault::addItemsToStorage(const QList<std::shared_ptr<NVItem>> &items)
{
    // Off the main thread the lambda repeats the whole call there and this first call ends. It
    // captures the argument by reference, so the hand-over must finish before this call returns.
    if (items.isEmpty() || onMainThread([&] { addItemsToStorage(items); }))
        return;
    // The origin index takes what the list's add answers, not the argument, so that both hold the
    // same items even when some were listed before.
    m_origins.insert(m_listed.add(items));
}

void NVVault::removeItemsFromStorage(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    if (toRemove.isEmpty() || onMainThread([&] { removeItemsFromStorage(toRemove); }))
        return;
    m_origins.remove(m_listed.remove(toRemove));
}

void NVVault::addCategoryToStorage(const std::shared_ptr<NVCategory> &category)
{
    if (!category || onMainThread([&] { addCategoryToStorage(category); }))
        return;
    // With two groups listed the index is 2, the place the append below fills. It stays right
    // between the two locks because groups are added and removed on the main thread only.
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        index = static_cast<int>(m_categories.size());
    }
    // Both notices go out with the lock released: the mutex is not recursive, so an observer
    // reading a locked property such as needTreatment from a notice would otherwise deadlock.
    willChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.append(category);
    }
    didChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
}

void NVVault::removeCategoryFromStorage(const std::shared_ptr<NVCategory> &category)
{
    if (!category || onMainThread([&] { removeCategoryFromStorage(category); }))
        return;
    int index = -1;
    {
        std::lock_guard lock(m_mutex);
        index = static_cast<int>(m_categories.indexOf(category));
    }
    // A group that is not listed ends here, before any notice, so observers never hear of a
    // removal that did not happen.
    if (index < 0)
        return;
    willChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.removeAt(index);
    }
    didChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), SELECTOR_KEY(NVVault, categories));
}

std::shared_ptr<NVItem> NVVault::itemWithObjectID(const QUrl &uri) const
{
    for (const auto &item : items()) {
        const platform::ObjectID id = item->managedObjectID();
        // Items without an object ID are passed over, so they can never match, not even an empty
        // URL.
        if (!id.isNull() && id.URIRepresentation() == uri)
            return item;
    }
    return nullptr;
}

void NVVault::adoptItem(const std::shared_ptr<NVItem> &item)
{
    item->setHideOperation(NVHideOperationState::dummyOperation());
}

// Answers null while the vault is not open. The item gets its hide operation and its group before
// it is listed, so observers of the list meet it fully set up; the delegate hears last. Nothing is
// saved here.
std::shared_ptr<NVItem> NVVault::addItemWithOriginURL(
    const QUrl &url, const std::shared_ptr<NVCategory> &category, quint64 size, bool isFolder)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    auto item = NVItem::itemWithOriginPath(
        QDir::cleanPath(url.toLocalFile()), size, isFolder, ctx, sharedSelf(), volumePath(), valueCryptor());
    adoptItem(item);
    // A group this vault does not list is ignored, and the item is then added without one.
    if (category && categories().contains(category))
        category->addItem(item);
    addItemsToStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidAddItem(this, item);
    return item;
}

std::shared_ptr<NVItem> NVVault::addBrokenHiddenItemWithTitle(const QString &title, bool isFolder)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    auto item = NVItem::itemWithOriginPath(title, 0, isFolder, ctx, sharedSelf(), volumePath(), valueCryptor());
    // Must come before the listing, which counts items that are not hidden: with a count of 3, the
    // count stays 3.
    item->setIsHidden(true);
    adoptItem(item);
    addItemsToStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidAddItem(this, item);
    item->setupAndSaveToParentContext(true);
    return item;
}

// Leaves the group and the context, saves, and only then unlists the item and tells the delegate.
// A failed save is only logged, so the item is unlisted all the same.
void NVVault::removeItem(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    if (const auto group = item->category())
        group->removeItem(item);
    item->removeFromContext();
    save();
    removeItemsFromStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidRemovedItem(this, item);
}

// Like removeItem but without the save, which is left to the caller; the delegate is still told.
void NVVault::removeItemSilent(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    if (const auto group = item->category())
        group->removeItem(item);
    item->removeFromContext();
    removeItemsFromStorage({ item });
    if (const auto owner = delegate())
        owner->vaultDidRemovedItem(this, item);
}

void NVVault::removeItemsInArraySilent(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    // Collects the items by group so that each group is changed once: a and c of group G and b of
    // group H give G with a, c and H with b. Null items and items without a group are left out
    // here.
    QList<std::pair<std::shared_ptr<NVCategory>, QList<std::shared_ptr<NVItem>>>> byGroup;
    for (const auto &item : toRemove) {
        if (!item)
            continue;
        const auto group = item->category();
        if (!group)
            continue;
        auto it = std::find_if(byGroup.begin(), byGroup.end(), [&](const auto &entry) { return entry.first == group; });
        if (it == byGroup.end())
            byGroup.append({ group, { item } });
        else
            it->second << item;
    }
    for (const auto &[group, members] : std::as_const(byGroup))
        group->removeItems(members);
    removeItemsFromStorage(toRemove);
    for (const auto &item : toRemove) {
        if (item)
            item->removeFromContext();
    }
    if (const auto owner = delegate())
        owner->vaultDidRemovedItemsInArray(this, toRemove);
}

void NVVault::removeItemsInArray(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    // Each non-null item costs a save of its own; removeItemsInArraySilent handles the list in one
    // go and does not save.
    for (const auto &item : toRemove)
        removeItem(item);
}

std::shared_ptr<NVCategory> NVVault::addCategoryWithTitle(const QString &title)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    auto group = NVCategory::categoryWithTitle(title, sharedSelf(), ctx, valueCryptor());
    addCategoryToStorage(group);
    if (const auto node = reflector())
        node->vaultDidAddCategory(this, group);
    return group;
}

void NVVault::removeCategory(const std::shared_ptr<NVCategory> &category)
{
    if (!category)
        return;
    // The group's items are not touched here, and the change is not saved.
    category->removeFromContext();
    removeCategoryFromStorage(category);
    if (const auto node = reflector())
        node->vaultDidRemoveCategory(this, category);
}

bool NVVault::hasUnhiddenItems() const
{
    for (const auto &item : items()) {
        if (!item->isHidden())
            return true;
    }
    return false;
}

void NVVault::moveItem(const std::shared_ptr<NVItem> &item, const std::shared_ptr<NVCategory> &category)
{
    if (!item)
        return;
    // The item leaves its old group before it joins the new one; with a null category it ends up
    // in no group.
    if (const auto old = item->category())
        old->removeItem(item);
    if (category)
        category->addItem(item);
    save();
}

void NVVault::save()
{
    const auto ctx = context();
    if (!ctx)
        return;
    // The wait keeps the lambda's references valid and means the save has been tried when this
    // returns. Callers learn nothing of a failure, which is only logged.
    ctx->performBlockAndWait([&] {
        platform::Error error;
        if (!ctx->save(&error))
            DDLogWarn("Failed to save DB %@ error: %@", vaultIndexURL(), error);
    });
}

bool NVVault::saveSharingWrites()
{
    const auto ctx = context();
    if (!ctx)
        return false;
    // True here means the save was put off to the end of the enclosing scope, not that the changes
    // are on disk yet.
    if (NVSharedSaves::putOff(ctx))
        return true;
    platform::Error error;
    // The change count is read now, after the caller's changes, so a save that reaches this count
    // includes them.
    if (ctx->saveChangesThrough(ctx->changeCount(), &error))
        return true;
    DDLogWarn("Failed to save DB %@ error: %@", vaultIndexURL(), error);
    return false;
}

void NVVault::didHideItem(NVItem *item)
{
    // A false answer means the count could not go down any further; it is logged and the hiding
    // itself goes on.
    if (!m_listed.itemDidHide(item))
        DDLogError("Error in unhidden items count, unhidden items count less than zero!");
}

void NVVault::didUnhideItem(NVItem *item)
{
    m_listed.itemDidUnhide(item);
}

void NVVault::setUnhiddenItemsCount(quint64 count)
{
    m_listed.setUnhiddenItemsCount(count);
}
