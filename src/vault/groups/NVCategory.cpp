/*
 * Keeps one group of items in step with its stored record. Edits go into a context of the group's
 * own, made on first need as a child of the vault's context; once that save succeeds, the parent
 * is saved separately and later. A new group holds its record from insertion on, while a loaded
 * one holds just the record's ID until managedObject() looks it up. The items and the unhidden
 * count live in m_listed, and m_mutex guards the title, record and context pointers. That lock is
 * let go before observers are told or a context is asked for anything.
 */
#include "NVCategory.h"

#include "NVCategoryManagedObject.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/system/StringTable.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/items/NVHideOperationState.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemManagedObject.h"

NVCategory::NVCategory(Private)
    : m_listed(*this, *this, SELECTOR_KEY(NVCategory, items), SELECTOR_KEY(NVCategory, unhiddenItemsCount))
{ }

NVCategory::~NVCategory() = default;

// Answers a group even when nothing could be stored; the failure is then in the log alone.
// `parentContext` must not be null, since context() makes the group's own context from it.
std::shared_ptr<NVCategory> NVCategory::categoryWithTitle(const QString &title, const std::shared_ptr<NVVault> &,
    const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    // The fields are set without m_mutex here, as no other thread knows the group yet.
    auto group = std::make_shared<NVCategory>(Private());
    group->m_parentContext = parentContext;
    group->m_title = title;
    group->m_valueCryptor = valueCryptor;
    const auto ctx = group->context();
    // A title that cannot be encrypted leaves no record rather than one with an empty title.
    const auto sealedTitle
        = valueCryptor ? valueCryptor->encryptObject(title) : std::optional<QByteArray>(QByteArray());
    bool saved = false;
    ctx->performBlockAndWait([&] {
        platform::Error error;
        // Without a cryptor `sealedTitle` holds an empty value, so a record is inserted and its
        // title left unset. With a cryptor that fails it holds nothing, so no record is made and
        // the error is filled in below for the log.
        auto record = sealedTitle
            ? ctx->insertNewObject<NVCategoryManagedObject>(NVCategoryManagedObject::entityName(), &error)
            : nullptr;
        if (!sealedTitle)
            error = platform::Error::make(512, QStringLiteral("The value could not be encrypted."));
        if (record) {
            group->m_managedObject = record;
            if (valueCryptor)
                record->setTitle(*sealedTitle);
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

// Answers null when the vault's context is missing, the ID belongs to another entity, or either
// read fails. Each step runs only if the one before it succeeded, so `error` tells of the first
// that failed.
std::shared_ptr<NVCategory> NVCategory::categoryWithManagedObjectID(const platform::ObjectID &objectID,
    const std::shared_ptr<NVVault> &vault, const std::shared_ptr<platform::ObjectContext> &parentContext,
    const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    platform::Error error;
    std::optional<QVariantMap> values;
    std::optional<QList<platform::ObjectID>> itemIDs;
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
    // Tests whether the fetch answered, not whether it found something: a group without items has
    // an empty list here and still loads.
    if (!values || !itemIDs) {
        DDLogError("Category Error: fetching MO failed %@", error);
        return nullptr;
    }
    // Captures by reference, which holds because it is called only while
    // categoryWithStoredValues() runs below.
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
    QList<std::shared_ptr<NVItem>> members;
    members.reserve(itemIDs.size());
    for (const platform::ObjectID &itemID : itemIDs) {
        // An item that cannot be made is left out and the group loads without it: three IDs of
        // which the second fails give two members, in the order of the IDs.
        if (auto item = makeItem(itemID))
            members << std::move(item);
    }
    // One item per record of one fetch: distinct.
    return categoryWithLoadedItems(objectID, values, members, vault, parentContext, valueCryptor);
}

// Expects `items` to be distinct and free of nulls; neither is checked. The record itself is not
// fetched: its ID is kept, and managedObject() looks it up when an edit first needs it.
std::shared_ptr<NVCategory> NVCategory::categoryWithLoadedItems(const platform::ObjectID &objectID,
    const QVariantMap &values, const QList<std::shared_ptr<NVItem>> &items, const std::shared_ptr<NVVault> &vault,
    const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    auto group = std::make_shared<NVCategory>(Private());
    group->m_parentContext = parentContext;
    group->m_recordID = objectID;
    group->m_valueCryptor = valueCryptor;
    // A title that is absent or cannot be decrypted becomes an empty one, so the group and its
    // items stay reachable.
    if (valueCryptor)
        group->m_title = valueCryptor->decryptStringFromData(values.value(QStringLiteral("title")).toByteArray())
                             .value_or(QString());
    const auto dummyOperation = NVHideOperationState::dummyOperation();
    for (const auto &item : items) {
        item->setParentVault(vault);
        if (vault)
            item->registerHiddenStateListener(vault);
        item->setHideOperation(dummyOperation);
        // The stored relation already points at this group: only the reference is set.
        item->setCategory(group);
    }
    // Listed, listened to and counted in one step, all at once: each listing compares the items with every one
    // already listed, so members listed one by one would cost the square of the group's size. Being distinct, they
    // are not compared with each other either.
    group->m_listed.addLoaded(items);
    return group;
}

// `text` is kept as a bare pointer until the block runs, so it must outlive this call, as a string
// literal does. A failed save is logged and not reported to the caller.
void NVCategory::saveParentContextAsync(const char *text)
{
    std::shared_ptr<platform::ObjectContext> parent;
    {
        std::lock_guard lock(m_mutex);
        parent = m_parentContext;
    }
    if (!parent)
        return;
    // The block holds the parent itself and not the group, so the save goes through even if the
    // group is released first.
    parent->performBlock([parent, text] {
        platform::Error error;
        if (!parent->save(&error))
            DDLogError(text, error);
    });
}

// A loaded group answers from the stored ID without looking up its record.
platform::ObjectID NVCategory::managedObjectID() const
{
    std::lock_guard lock(m_mutex);
    return m_managedObject ? m_managedObject->objectID() : m_recordID;
}

// The new title is in place and announced before anything is stored. False therefore means that it
// was not saved, while title() already answers it; true covers the group's own context, not the
// later save of the parent.
bool NVCategory::setTitle(const QString &title)
{
    const QString newTitle = title.isEmpty() ? platform::localizedString(QStringLiteral("New Group")) : title;
    willChangeValueForKey(SELECTOR_KEY(NVCategory, title));
    {
        // The lock ends before observers are told, because one that reads title() takes it again.
        std::lock_guard lock(m_mutex);
        m_title = newTitle;
    }
    didChangeValueForKey(SELECTOR_KEY(NVCategory, title));
    const auto ctx = context();
    const auto cryptor = valueCryptor();
    const auto record = managedObject();
    if (!ctx || !record || !cryptor)
        return false;
    const auto sealedTitle = cryptor->encryptObject(newTitle);
    if (!sealedTitle) {
        DDLogError("Error saving category to local context %@",
            platform::Error::make(512, QStringLiteral("The value could not be encrypted.")));
        return false;
    }
    bool saved = false;
    ctx->performBlockAndWait([&] {
        record->setTitle(*sealedTitle);
        platform::Error error;
        saved = ctx->save(&error);
        if (!saved)
            DDLogError("Error saving category to local context %@", error);
    });
    if (saved)
        saveParentContextAsync("Error saving category to main context %@");
    return saved;
}

void NVCategory::removeFromContext()
{
    // The items let go of the group before its record is deleted. items() answers a list of its
    // own, so the loop does not depend on changes made to m_listed meanwhile.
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
    // An item is listed and counted once: it tells each listener once per change.
    if (!item || m_listed.contains(*item))
        return;
    // shared_from_this() needs a group already owned by a shared_ptr, which the factory functions
    // above see to.
    item->setCategory(std::static_pointer_cast<NVCategory>(shared_from_this()));
    m_listed.add({ item });
}

void NVCategory::removeItem(const std::shared_ptr<NVItem> &item)
{
    if (item)
        removeItems({ item });
}

// Pass members of this group only: the category of each item is cleared without checking which
// group it names.
void NVCategory::removeItems(const QList<std::shared_ptr<NVItem>> &toRemove)
{
    for (const auto &item : toRemove) {
        if (item)
            item->setCategory(nullptr);
    }
    m_listed.remove(toRemove);
}

void NVCategory::setUnhiddenItemsCount(quint64 count)
{
    m_listed.setUnhiddenItemsCount(count);
}

void NVCategory::didHideItem(NVItem *item)
{
    m_listed.itemDidHide(item);
}

void NVCategory::didUnhideItem(NVItem *item)
{
    m_listed.itemDidUnhide(item);
}

QString NVCategory::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

QList<std::shared_ptr<NVItem>> NVCategory::items() const
{
    return m_listed.items();
}

quint64 NVCategory::unhiddenItemsCount() const
{
    return m_listed.unhiddenItemsCount();
}

std::shared_ptr<NVValueCryptor> NVCategory::valueCryptor() const
{
    std::lock_guard lock(m_mutex);
    // The group does not keep the cryptor alive. Once its owners have let it go this answers null,
    // and setTitle() then stores nothing.
    return m_valueCryptor.lock();
}

std::shared_ptr<NVCategoryManagedObject> NVCategory::managedObject() const
{
    platform::ObjectID id;
    {
        std::lock_guard lock(m_mutex);
        // With neither a record nor an ID, as after a failed insertion, there is nothing to look
        // up and the answer is null.
        if (m_managedObject || m_recordID.isNull())
            return m_managedObject;
        id = m_recordID;
    }
    // context() takes m_mutex too, so the lock above has to be released by now.
    const auto ctx = context();
    auto record = ctx ? std::dynamic_pointer_cast<NVCategoryManagedObject>(ctx->existingObjectWithID(id)) : nullptr;
    std::lock_guard lock(m_mutex);
    // Another thread may have looked the record up meanwhile; the first one stored stays, so
    // callers share one object. A lookup that found nothing leaves the field null, and the next
    // call tries again.
    if (!m_managedObject)
        m_managedObject = record;
    return m_managedObject;
}

std::shared_ptr<platform::ObjectContext> NVCategory::context() const
{
    std::shared_ptr<platform::ObjectContext> parent;
    {
        std::lock_guard lock(m_mutex);
        if (m_context || !m_parentContext)
            return m_context;
        parent = m_parentContext;
    }
    // Made outside the lock, which a context's own locks never nest in; a context made at the same time by another
    // thread wins and this one goes.
    auto made = platform::ObjectContext::create(QStringLiteral("NVCategory"));
    // The parent is set before the context is published, so no other thread can get one that lacks
    // it.
    made->setParentContext(parent);
    std::lock_guard lock(m_mutex);
    if (!m_context)
        m_context = made;
    return m_context;
}
