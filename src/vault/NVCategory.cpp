#include "NVCategory.h"

#include "NVCategoryManagedObject.h"
#include "NVHideOperationState.h"
#include "NVItem.h"
#include "NVItemManagedObject.h"
#include "NVValueCryptor.h"
#include "NVVault.h"
#include "foundation/ChangeNotices.h"
#include "foundation/DDLog.h"
#include "platform/system/StringTable.h"
#include "platform/objectstore/ObjectContext.h"

NVCategory::NVCategory(Private)
    : m_listed(*this, *this, SELECTOR_KEY(NVCategory, items), SELECTOR_KEY(NVCategory, unhiddenItemsCount))
{ }

NVCategory::~NVCategory() = default;

std::shared_ptr<NVCategory> NVCategory::categoryWithTitle(const QString &title, const std::shared_ptr<NVVault> &,
    const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    auto group = std::make_shared<NVCategory>(Private());
    group->m_context = platform::ObjectContext::create(QStringLiteral("NVCategory"));
    group->m_context->setParentContext(parentContext);
    group->m_title = title;
    group->m_valueCryptor = valueCryptor;
    const auto ctx = group->m_context;
    // A title that cannot be encrypted leaves no record rather than one with an empty title.
    const auto sealedTitle
        = valueCryptor ? valueCryptor->encryptObject(title) : std::optional<QByteArray>(QByteArray());
    bool saved = false;
    ctx->performBlockAndWait([&] {
        platform::Error error;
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

std::shared_ptr<NVCategory> NVCategory::categoryWithManagedObjectID(const platform::ObjectID &objectID,
    const std::shared_ptr<NVVault> &vault, const std::shared_ptr<platform::ObjectContext> &parentContext,
    const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    auto group = std::make_shared<NVCategory>(Private());
    group->m_context = platform::ObjectContext::create(QStringLiteral("NVCategory"));
    group->m_context->setParentContext(parentContext);
    group->m_valueCryptor = valueCryptor;
    const auto ctx = group->m_context;
    platform::Error error;
    QList<platform::ObjectID> itemIDs;
    ctx->performBlockAndWait([&] {
        group->m_managedObject
            = std::dynamic_pointer_cast<NVCategoryManagedObject>(ctx->existingObjectWithID(objectID, &error));
        if (!group->m_managedObject)
            return;
        if (valueCryptor)
            group->m_title = valueCryptor->decryptStringFromData(group->m_managedObject->title()).value_or(QString());
        for (const auto &member : group->m_managedObject->relatedObjects(QStringLiteral("items")))
            itemIDs << member->objectID();
    });
    if (!group->m_managedObject) {
        if (error.isNull())
            error = platform::Error::make(256, QStringLiteral("The record is not a group"));
        DDLogError("Category Error: fetching MO failed %@", error);
        return nullptr;
    }
    for (const platform::ObjectID &itemID : std::as_const(itemIDs)) {
        auto item = NVItem::itemWithManagedObjectID(itemID, parentContext, vault, volumePrefix, valueCryptor);
        if (!item)
            continue;
        item->setParentVault(vault);
        if (vault)
            item->registerHiddenStateListener(vault);
        item->setHideOperation(NVHideOperationState::dummyOperation());
        // The stored relation already points at this group: only the reference is set.
        item->setCategory(group);
        // Listed, listened to and counted in one step; nobody observes the new group yet.
        group->m_listed.add({ item });
    }
    return group;
}

void NVCategory::saveParentContextAsync(const char *text)
{
    const auto parent = context() ? context()->parentContext() : nullptr;
    if (!parent)
        return;
    parent->performBlock([parent, text] {
        platform::Error error;
        if (!parent->save(&error))
            DDLogError(text, error);
    });
}

platform::ObjectID NVCategory::managedObjectID() const
{
    std::lock_guard lock(m_mutex);
    return m_managedObject ? m_managedObject->objectID() : platform::ObjectID();
}

bool NVCategory::setTitle(const QString &title)
{
    const QString newTitle = title.isEmpty() ? platform::localizedString(QStringLiteral("New Group")) : title;
    willChangeValueForKey(SELECTOR_KEY(NVCategory, title));
    {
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
    item->setCategory(std::static_pointer_cast<NVCategory>(shared_from_this()));
    m_listed.add({ item });
}

void NVCategory::removeItem(const std::shared_ptr<NVItem> &item)
{
    if (item)
        removeItems({ item });
}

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
    return m_valueCryptor.lock();
}

std::shared_ptr<NVCategoryManagedObject> NVCategory::managedObject() const
{
    std::lock_guard lock(m_mutex);
    return m_managedObject;
}

std::shared_ptr<platform::ObjectContext> NVCategory::context() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}
