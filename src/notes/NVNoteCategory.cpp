/*
 * Keeps a group in memory in step with its stored record. A group starts from a new record or an
 * existing one; later changes update the list or title between a will and a did notice and then
 * pass the change on, to the record for a title and to the note for membership. The mutex covers
 * single reads and writes of fields, not whole operations, so an index computed before a change
 * holds only while no other thread alters the list.
 */
#include "NVNoteCategory.h"

#include "NVNote.h"
#include "NVNoteCategoryManagedObject.h"
#include "NVNoteManagedObject.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "platform/objectstore/ObjectContext.h"

using platform::IndexSet;
using platform::KeyValueChangeKind;

NVNoteCategory::NVNoteCategory(Private) { }

NVNoteCategory::~NVNoteCategory() = default;

std::shared_ptr<NVNoteCategory> NVNoteCategory::sharedSelf()
{
    return std::static_pointer_cast<NVNoteCategory>(shared_from_this());
}

std::shared_ptr<NVNoteCategory> NVNoteCategory::insertNewCategoryWithTitle(
    const QString &title, const std::shared_ptr<platform::ObjectContext> &context)
{
    if (!context)
        return nullptr;
    platform::Error error;
    auto record
        = context->insertNewObject<NVNoteCategoryManagedObject>(NVNoteCategoryManagedObject::entityName(), &error);
    if (!record) {
        DDLogError("Error inserting note group = %@", error);
        return nullptr;
    }
    record->setTitle(title);
    auto group = std::make_shared<NVNoteCategory>(Private());
    // Nobody else holds the group yet, so its fields are set without lock or notice. The new
    // record is not saved here; NVNotesVault::addCategoryWithTitle commits it.
    group->m_title = title;
    group->m_managedObject = record;
    return group;
}

std::shared_ptr<NVNoteCategory> NVNoteCategory::categoryWithCategoryManagedObject(
    const std::shared_ptr<NVNoteCategoryManagedObject> &record)
{
    if (!record)
        return nullptr;
    auto group = std::make_shared<NVNoteCategory>(Private());
    group->m_managedObject = record;
    group->m_title = record->title();
    for (const auto &member : record->relatedObjects(QStringLiteral("items"))) {
        auto note = NVNote::noteWithManagedObject(std::dynamic_pointer_cast<NVNoteManagedObject>(member));
        if (!note)
            continue;
        // The stored relation already points at this group: only the reference is set.
        note->setCategoryReference(group);
        group->m_items.append(note);
    }
    return group;
}

void NVNoteCategory::setTitle(const QString &title)
{
    // Both notices go out with the mutex free. It is not recursive, so an observer that calls
    // title() from a notice would deadlock if it were held.
    willChangeValueForKey(SELECTOR_KEY(NVNoteCategory, title));
    {
        std::lock_guard lock(m_mutex);
        m_title = title;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNoteCategory, title));
    save();
}

void NVNoteCategory::save()
{
    // A group without a record, or whose record has no context, has nowhere to save and is left
    // alone.
    const auto record = managedObject();
    const auto ctx = record ? record->managedObjectContext() : nullptr;
    if (!ctx)
        return;
    const QString newTitle = title();
    // The block may use the local title and record by reference because this call waits for it to
    // finish.
    ctx->performBlockAndWait([&] {
        record->setTitle(newTitle);
        platform::Error error;
        if (!ctx->save(&error))
            DDLogError("Notes Error: saving the title of a group failed %@", error);
    });
}

void NVNoteCategory::addNote(const std::shared_ptr<NVNote> &note)
{
    if (!note)
        return;
    // The new note lands at the old size: with three notes listed, the notice names index 3.
    const int index = int(items().size());
    willChange(KeyValueChangeKind::Insertion, IndexSet(index), SELECTOR_KEY(NVNoteCategory, items));
    {
        std::lock_guard lock(m_mutex);
        m_items.append(note);
    }
    didChange(KeyValueChangeKind::Insertion, IndexSet(index), SELECTOR_KEY(NVNoteCategory, items));
    // The note learns its group after the list has changed, so an observer of the insertion may
    // still see the note's former category.
    note->setCategory(sharedSelf());
}

void NVNoteCategory::removeNote(const std::shared_ptr<NVNote> &note)
{
    // Notes are matched by pointer, so another NVNote object made for the same record is not
    // found.
    const int index = int(items().indexOf(note));
    if (!note || index < 0)
        return;
    willChange(KeyValueChangeKind::Removal, IndexSet(index), SELECTOR_KEY(NVNoteCategory, items));
    {
        std::lock_guard lock(m_mutex);
        m_items.removeAt(index);
    }
    didChange(KeyValueChangeKind::Removal, IndexSet(index), SELECTOR_KEY(NVNoteCategory, items));
    note->setCategory(nullptr);
}

void NVNoteCategory::clear()
{
    // This copy keeps the notes alive and reachable after the list is emptied, for the loop that
    // detaches them.
    const QList<std::shared_ptr<NVNote>> removed = items();
    if (removed.isEmpty())
        return;
    const IndexSet all = IndexSet::fromRange(0, int(removed.size()));
    willChange(KeyValueChangeKind::Removal, all, SELECTOR_KEY(NVNoteCategory, items));
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }
    didChange(KeyValueChangeKind::Removal, all, SELECTOR_KEY(NVNoteCategory, items));
    // The removed notes lose their group; none is left pointing at a group that no longer lists it.
    for (const auto &note : removed)
        note->setCategory(nullptr);
}

QString NVNoteCategory::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

QList<std::shared_ptr<NVNote>> NVNoteCategory::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

quint64 NVNoteCategory::unhiddenItemsCount() const
{
    std::lock_guard lock(m_mutex);
    return m_unhiddenItemsCount;
}

// The count is what the caller passes; adding or removing notes here does not adjust it.
void NVNoteCategory::setUnhiddenItemsCount(quint64 count)
{
    willChangeValueForKey(SELECTOR_KEY(NVNoteCategory, unhiddenItemsCount));
    {
        std::lock_guard lock(m_mutex);
        m_unhiddenItemsCount = count;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNoteCategory, unhiddenItemsCount));
}

std::shared_ptr<NVNoteCategoryManagedObject> NVNoteCategory::managedObject() const
{
    std::lock_guard lock(m_mutex);
    return m_managedObject;
}

void NVNoteCategory::setManagedObject(const std::shared_ptr<NVNoteCategoryManagedObject> &record)
{
    std::lock_guard lock(m_mutex);
    m_managedObject = record;
}
