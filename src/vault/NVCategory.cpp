/*
 * Keeps a titled group of items in memory and its title, encrypted, in a stored record. A change
 * is saved first in the group's own context, waiting for the result, and then in the parent
 * context without waiting. Each listed item refers back to the group and reports when it is hidden
 * or unhidden, so the number of unhidden items is kept up to date without a rescan. m_mutex guards
 * the list, the title and the record references, m_countMutex the count. List and title observers
 * are told with neither lock held.
 */
#include "NVCategory.h"

#include "NVCategoryManagedObject.h"
#include "NVHideOperationState.h"
#include "NVItem.h"
#include "NVItemManagedObject.h"
#include "NVUnhiddenCount.h"
#include "NVValueCryptor.h"
#include "NVVault.h"
#include "foundation/DDLog.h"
#include "platform/system/StringTable.h"
#include "platform/objectstore/ObjectContext.h"

NVCategory::NVCategory(Private) { }

NVCategory::~NVCategory()
{
    // Items can outlive the group, so each one has to forget this listener before the pointer goes
    // stale.
    for (const auto &item : std::as_const(m_items))
        item->unregisterHiddenStateListener(this);
}

std::shared_ptr<NVCategory> NVCategory::categoryWithTitle(const QString &title, const std::shared_ptr<NVVault> &,
    const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    // Needs a parent context, since context() makes none without it. A failed insertion or save is
    // only logged: the caller still gets a group, which then exists in memory without having been
    // saved.
    auto group = std::make_shared<NVCategory>(Private());
    group->m_parentContext = parentContext;
    group->m_title = title;
    group->m_valueCryptor = valueCryptor;
    const auto ctx = group->context();
    bool saved = false;
    ctx->performBlockAndWait([&] {
        platform::Error error;
        auto record = ctx->insertNewObject<NVCategoryManagedObject>(NVCategoryManagedObject::entityName(), &error);
        if (record) {
            group->m_managedObject = record;
            // The plain title is never written: without a cryptor the record gets no title, and a
            // failed encryption stores empty bytes.
            if (valueCryptor)
                record->setTitle(valueCryptor->encryptObject(title).value_or(QByteArray()));
            saved = ctx->save(&error);
        }
        if (!saved)
            DDLogError("Error saving new category into local context %@", error);
    });
    // Record IDs are permanent from insertion on, so the items' contexts find the record as soon as the
    // vault's context holds it.
    if (saved)
        group->saveParentContextAsync("Error saving new category into main context %@");
    return group;
}

std::shared_ptr<NVCategory> NVCategory::categoryWithManagedObjectID(const platform::ObjectID &objectID,
    const std::shared_ptr<NVVault> &vault, const std::shared_ptr<platform::ObjectContext> &parentContext,
    const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    platform::Error error;
    std::optional<QVariantMap> values;
    std::optional<QList<platform::ObjectID>> itemIDs;
    // The conditions run in order and stop at the first that fails, so `error` tells which one it
    // was. A failure leaves `values` or `itemIDs` unset, and a failed fetch of the members does
    // the same, which leads them all to the single exit below.
    if (!parentContext) {
        error = platform::Error::make(256, QStringLiteral("The vault is not open"));
    } else if (!objectID.entity() || objectID.entity()->name() != NVCategoryManagedObject::entityName()) {
        error = platform::Error::make(256, QStringLiteral("The record is not a group"));
    } else if ((values = parentContext->snapshotOfObjectWithID(objectID, &error))) {
        platform::FetchRequest members(NVItemManagedObject::entityName());
        members.setPredicate(
            platform::Predicate::withFormat(QStringLiteral("category == %@"), { QVariant::fromValue(objectID) }));
        itemIDs = parentContext->fetchObjectIDs(members, &error);
    }
    if (!values || !itemIDs) {
        DDLogError("Category Error: fetching MO failed %@", error);
        return nullptr;
    }
    // Captures by reference, which is enough because the maker is called only before this function
    // returns.
    const ItemMaker makeItem = [&](const platform::ObjectID &itemID) {
        return NVItem::itemWithManagedObjectID(itemID, parentContext, vault, volumePrefix, valueCryptor);
    };
    return categoryWithStoredValues(objectID, *values, *itemIDs, makeItem, vault, parentContext, valueCryptor);
}

std::shared_ptr<NVCategory> NVCategory::categoryWithStoredValues(const platform::ObjectID &objectID,
    const QVariantMap &values, const QList<platform::ObjectID> &itemIDs, const ItemMaker &makeItem,
    const std::shared_ptr<NVVault> &vault, const std::shared_ptr<platform::ObjectContext> &parentContext,
    const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    // Builds the group from values already read. The record itself is not fetched here:
    // m_managedObject stays null and managedObject() finds it by m_recordID when it is first
    // needed.
    auto group = std::make_shared<NVCategory>(Private());
    group->m_parentContext = parentContext;
    group->m_recordID = objectID;
    group->m_valueCryptor = valueCryptor;
    if (valueCryptor)
        group->m_title = valueCryptor->decryptStringFromData(values.value(QStringLiteral("title")).toByteArray())
                             .value_or(QString());
    const std::shared_ptr<NVCategory> listener = group;
    for (const platform::ObjectID &itemID : itemIDs) {
        // An item that cannot be made is left out, so the group may list fewer items than there
        // are IDs.
        auto item = makeItem(itemID);
        if (!item)
            continue;
        item->setParentVault(vault);
        if (vault)
            item->registerHiddenStateListener(vault);
        // The answer says whether the item is hidden now; later changes arrive through didHideItem
        // and didUnhideItem and adjust this starting count. Three items, one of them hidden, start
        // it at 2.
        const bool hidden = item->registerHiddenStateListener(listener);
        item->setHideOperation(NVHideOperationState::dummyOperation());
        // The stored relation already points at this group: only the reference is set.
        item->setCategory(group);
        group->m_items.append(item);
        if (!hidden)
            ++group->m_unhiddenItemsCount;
    }
    return group;
}

void NVCategory::saveParentContextAsync(const char *text)
{
    std::shared_ptr<platform::ObjectContext> parent;
    {
        std::lock_guard lock(m_mutex);
        parent = m_parentContext;
    }
    if (!parent)
        return;
    // The block holds the parent itself, so it can run after the group is gone. `text` is held as
    // a bare pointer and must outlive the block, as the string literals passed by the callers do.
    parent->performBlock([parent, text] {
        platform::Error error;
        if (!parent->save(&error))
            DDLogError(text, error);
    });
}

platform::ObjectID NVCategory::managedObjectID() const
{
    std::lock_guard lock(m_mutex);
    // A group loaded from storage may not have looked up its record yet; m_recordID answers for it
    // until then.
    return m_managedObject ? m_managedObject->objectID() : m_recordID;
}

void NVCategory::setTitle(const QString &title)
{
    const QString newTitle = title.isEmpty() ? platform::localizedString(QStringLiteral("New Group")) : title;
    // Observers are told outside the lock, so they may call title(). They hear of the change
    // before anything is saved, and a failed save does not bring the old title back.
    willChangeValueForKey(QStringLiteral("title"));
    {
        std::lock_guard lock(m_mutex);
        m_title = newTitle;
    }
    didChangeValueForKey(QStringLiteral("title"));
    const auto ctx = context();
    const auto cryptor = valueCryptor();
    const auto record = managedObject();
    // Without a context, a record or a living cryptor the new title stays in memory only.
    if (!ctx || !record || !cryptor)
        return;
    bool saved = false;
    ctx->performBlockAndWait([&] {
        record->setTitle(cryptor->encryptObject(newTitle).value_or(QByteArray()));
        platform::Error error;
        saved = ctx->save(&error);
        if (!saved)
            DDLogError("Error saving category to local context %@", error);
    });
    if (saved)
        saveParentContextAsync("Error saving category to main context %@");
}

void NVCategory::removeFromContext()
{
    // The items let go of the group before its record is deleted. m_items, the count and the
    // listener registrations are not touched, so this object goes on listing its items.
    for (const auto &item : items())
        item->setCategory(nullptr);
    const auto ctx = context();
    const auto record = managedObject();
    if (!ctx)
        return;
    bool saved = false;
    ctx->performBlockAndWait([&] {
        if (record)
            ctx->deleteObject(record);
        platform::Error error;
        saved = ctx->save(&error);
        if (!saved)
            DDLogError("Category Error: removing category from local context failed %@", error);
    });
    if (saved)
        saveParentContextAsync("Category Error: removing category from main context failed %@");
}

void NVCategory::addItem(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    // An item is listed and counted once: it tells each listener once per change.
    for (const auto &listed : items()) {
        if (listed->isEqual(*item))
            return;
    }
    // shared_from_this() needs the group to be owned by a shared_ptr already, as the factory
    // methods above see to.
    item->setCategory(std::static_pointer_cast<NVCategory>(shared_from_this()));
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        // The new item goes at the end, so its index is the size before the append: with three
        // items listed, observers are told of index 3.
        index = static_cast<int>(m_items.size());
    }
    willChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), QStringLiteral("items"));
    {
        std::lock_guard lock(m_mutex);
        m_items.append(item);
    }
    didChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), QStringLiteral("items"));
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    {
        // Registering and counting happen under one lock. Once registered, the item may be hidden
        // from another thread, and the resulting changeCount(-1) has to wait here until the item
        // has been counted.
        std::lock_guard lock(m_countMutex);
        if (!item->registerHiddenStateListener(std::static_pointer_cast<NVCategory>(shared_from_this())))
            ++m_unhiddenItemsCount;
    }
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
}

void NVCategory::removeItem(const std::shared_ptr<NVItem> &item)
{
    if (item)
        removeItems({ item });
}

void NVCategory::removeItems(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    // The indexes collected below are positions in this copy of the list.
    const QList<std::shared_ptr<NVItem>> listed = items();
    platform::IndexSet indexes;
    quint64 unhidden = 0;
    for (const auto &item : toRemove) {
        if (!item)
            continue;
        // Done for items that are not listed too: they also lose their reference and their
        // listener.
        item->setCategory(nullptr);
        bool found = false;
        for (int i = 0; i < listed.size(); ++i) {
            if (listed.at(i)->isEqual(*item)) {
                indexes.add(i);
                found = true;
            }
        }
        std::lock_guard lock(m_countMutex);
        // Only listed items were counted.
        if (!item->unregisterHiddenStateListener(this) && found)
            ++unhidden;
    }
    // Nothing listed was removed, so observers hear nothing.
    if (indexes.count() == 0)
        return;
    willChange(platform::KeyValueChangeKind::Removal, indexes, QStringLiteral("items"));
    {
        std::lock_guard lock(m_mutex);
        QList<std::shared_ptr<NVItem>> kept;
        // Building a new list keeps the indexes valid throughout, where erasing one by one would
        // shift those that follow. Removing 1 and 3 from five items keeps 0, 2 and 4.
        for (int i = 0; i < m_items.size(); ++i) {
            if (!indexes.contains(i))
                kept << m_items.at(i);
        }
        m_items = kept;
    }
    didChange(platform::KeyValueChangeKind::Removal, indexes, QStringLiteral("items"));
    // One change of the count covers the whole batch.
    changeCount(-static_cast<qint64>(unhidden));
}

void NVCategory::setUnhiddenItemsCount(quint64 count)
{
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    {
        std::lock_guard lock(m_countMutex);
        // Replaces the count outright; later hide and unhide reports go on from this value.
        m_unhiddenItemsCount = count;
    }
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
}

void NVCategory::changeCount(qint64 delta)
{
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    {
        std::lock_guard lock(m_countMutex);
        // The step is signed while the count is unsigned. The lock covers only this update, not
        // the two notices around it.
        addToUnhiddenCount(m_unhiddenItemsCount, delta);
    }
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
}

void NVCategory::didHideItem(NVItem *)
{
    // The item is not looked up in m_items: a report counts whoever sends it, so only counted
    // items may stay registered.
    changeCount(-1);
}

void NVCategory::didUnhideItem(NVItem *)
{
    changeCount(1);
}

QString NVCategory::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

QList<std::shared_ptr<NVItem>> NVCategory::items() const
{
    std::lock_guard lock(m_mutex);
    // Answers a copy, so callers can walk it without the lock while the list changes.
    return m_items;
}

quint64 NVCategory::unhiddenItemsCount() const
{
    std::lock_guard lock(m_countMutex);
    return m_unhiddenItemsCount;
}

std::shared_ptr<NVValueCryptor> NVCategory::valueCryptor() const
{
    std::lock_guard lock(m_mutex);
    // The group does not keep the cryptor alive. This is null once its owners have released it, so
    // callers have to check.
    return m_valueCryptor.lock();
}

std::shared_ptr<NVCategoryManagedObject> NVCategory::managedObject() const
{
    platform::ObjectID id;
    {
        std::lock_guard lock(m_mutex);
        if (m_managedObject || m_recordID.isNull())
            return m_managedObject;
        id = m_recordID;
    }
    // The lock is released first because context() takes it too. A failed look-up is not
    // remembered, so the next call tries again.
    const auto ctx = context();
    auto record = ctx ? std::dynamic_pointer_cast<NVCategoryManagedObject>(ctx->existingObjectWithID(id)) : nullptr;
    std::lock_guard lock(m_mutex);
    // Another thread may have stored its record meanwhile; the first one stays, so all callers
    // share it.
    if (!m_managedObject)
        m_managedObject = record;
    return m_managedObject;
}

std::shared_ptr<platform::ObjectContext> NVCategory::context() const
{
    std::shared_ptr<platform::ObjectContext> parent;
    {
        std::lock_guard lock(m_mutex);
        // The context is made on first use and then kept; without a parent the answer is null.
        if (m_context || !m_parentContext)
            return m_context;
        parent = m_parentContext;
    }
    // Made outside the lock, which a context's own locks never nest in; a context made at the same time by another
    // thread wins and this one goes.
    auto made = platform::ObjectContext::create(QStringLiteral("NVCategory"));
    made->setParentContext(parent);
    std::lock_guard lock(m_mutex);
    if (!m_context)
        m_context = made;
    return m_context;
}
