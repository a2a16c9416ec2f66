/*
 * Keeps a note's title, document, dates and category in memory behind one mutex and copies them to
 * a database record. Setters change the memory copy under the lock and notify observers outside
 * it; record writes go through the context's performBlock. Stored text stays as bytes until the
 * document is first asked for. A new document is only marked as unsaved, and a later save turns it
 * into bytes on the main thread before handing them to the context.
 */
#include "NVNote.h"

#include "NVNoteCategory.h"
#include "NVNoteContent.h"
#include "NVNoteManagedObject.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/system/StringTable.h"

#include <optional>

NVNote::NVNote(Private) { }

NVNote::~NVNote() = default;

// Works only while a shared_ptr owns the note, which is why both factories below use make_shared;
// it cannot be called from the constructor.
std::shared_ptr<NVNote> NVNote::sharedSelf()
{
    return std::static_pointer_cast<NVNote>(shared_from_this());
}

// The record is inserted but not saved here; it reaches the store with a later save of the
// context. Null when there is no context or the insert fails.
std::shared_ptr<NVNote> NVNote::insertWithTitle(
    const QString &title, const std::shared_ptr<platform::ObjectContext> &context)
{
    if (!context)
        return nullptr;
    auto note = std::make_shared<NVNote>(Private());
    note->m_title = title;
    note->m_lastUsedDate = note->m_creationDate = platform::Clock::now();
    note->m_context = context;
    platform::Error error;
    auto record = context->insertNewObject<NVNoteManagedObject>(NVNoteManagedObject::entityName(), &error);
    if (!record) {
        DDLogError("Error inserting note = %@", error);
        return nullptr;
    }
    record->setTitle(title);
    record->setCreationDate(note->m_creationDate);
    record->setLastUsedDate(note->m_lastUsedDate);
    note->m_managedObject = record;
    return note;
}

std::shared_ptr<NVNote> NVNote::noteWithManagedObject(const std::shared_ptr<NVNoteManagedObject> &record)
{
    if (!record)
        return nullptr;
    auto note = std::make_shared<NVNote>(Private());
    note->m_managedObject = record;
    note->m_title = record->title();
    note->m_context = record->managedObjectContext();
    note->m_lastUsedDate = record->lastUsedDate();
    note->m_creationDate = record->creationDate();
    // Read when first shown: loading a database does not build every note's document.
    note->m_storedContent = record->content();
    // A null byte array means there is no text, so nothing is left to decode and content() answers
    // null without reporting unreadable text.
    note->m_contentDecoded = note->m_storedContent.isNull();
    return note;
}

void NVNote::setTitle(const QString &title)
{
    const QString newTitle = title.isEmpty() ? platform::localizedString(QStringLiteral("Untitled Note")) : title;
    // Both notices go out with the mutex free, because an observer that answers by calling title()
    // takes it.
    willChangeValueForKey(SELECTOR_KEY(NVNote, title));
    {
        std::lock_guard lock(m_mutex);
        m_title = newTitle;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNote, title));
    const auto ctx = context();
    const auto record = managedObject();
    if (!ctx || !record)
        return;
    // The block holds the context, the record and its own copy of the title, so it does not depend
    // on the note still being alive.
    ctx->performBlock([ctx, record, newTitle] {
        record->setTitle(newTitle);
        platform::Error error;
        if (!ctx->save(&error))
            DDLogError("Error saving note title = %@", error);
    });
}

void NVNote::setContent(const std::shared_ptr<QTextDocument> &content)
{
    willChangeValueForKey(SELECTOR_KEY(NVNote, content));
    {
        std::lock_guard lock(m_mutex);
        m_content = content;
        m_contentUnreadable = false;
        // Marking the content decoded and dropping the old bytes keeps a later content() from
        // replacing this document with the stored text.
        m_contentDecoded = true;
        m_storedContent = QByteArray();
        m_haveUnsavedChanges = true;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNote, content));
}

// Changes memory only. The category is held weakly, so the note does not keep it alive.
void NVNote::setCategoryReference(const std::shared_ptr<NVNoteCategory> &category)
{
    willChangeValueForKey(SELECTOR_KEY(NVNote, category));
    {
        std::lock_guard lock(m_mutex);
        m_category = category;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNote, category));
}

void NVNote::setCategory(const std::shared_ptr<NVNoteCategory> &category)
{
    setCategoryReference(category);
    const auto ctx = context();
    const auto record = managedObject();
    if (!ctx || !record)
        return;
    const auto groupRecord = category ? category->managedObject() : nullptr;
    // Unlike setTitle, no save follows: the change stays in the context until something saves it.
    ctx->performBlock([record, groupRecord] { record->setCategory(groupRecord); });
}

void NVNote::save()
{
    setHaveUnsavedChanges(false);
    if (platform::isMainThread()) {
        writeRecord();
        return;
    }
    // The document belongs to the main thread: it is read there, never here.
    {
        std::lock_guard lock(m_mutex);
        // One queued write serves every save() made before it runs: three calls from a worker give
        // one writeRecord, which takes the newest title and document.
        if (m_saveWaitsForMainThread)
            return;
        m_saveWaitsForMainThread = true;
    }
    std::weak_ptr<NVNote> weak = sharedSelf();
    platform::runOnMainQueueAsync([weak] {
        if (const auto note = weak.lock())
            note->writeRecord();
    });
}

void NVNote::saveIfNeeded()
{
    if (haveUnsavedChanges())
        save();
}

// Writes at once what is unsaved or still queued, and does nothing otherwise. Call it on the main
// thread, since writeRecord reads the document. A block already queued by save() is not withdrawn
// and writes again if the note still lives.
void NVNote::writePendingSave()
{
    bool pending = false;
    {
        std::lock_guard lock(m_mutex);
        pending = m_haveUnsavedChanges || m_saveWaitsForMainThread;
        m_haveUnsavedChanges = false;
    }
    if (pending)
        writeRecord();
}

void NVNote::writeRecord()
{
    std::shared_ptr<platform::ObjectContext> ctx;
    std::shared_ptr<NVNoteManagedObject> record;
    std::shared_ptr<QTextDocument> document;
    QString title;
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the same lock that takes the snapshot, so a save() arriving afterwards
        // queues a new write instead of relying on this one.
        m_saveWaitsForMainThread = false;
        ctx = m_context;
        record = m_managedObject;
        document = m_contentDecoded ? m_content : nullptr;
        title = m_title;
    }
    if (!ctx || !record)
        return;
    // No document: a note without text has no content to write, and one whose stored text is unreadable or not
    // yet shown keeps that text.
    std::optional<QByteArray> content;
    // Converted before performBlock, so the block carries bytes and never touches the document. An
    // unset optional leaves the record's content alone.
    if (document)
        content = NVNoteContent::dataFromDocument(*document);
    std::weak_ptr<NVNote> weak = sharedSelf();
    ctx->performBlock([ctx, record, content, title, weak] {
        if (content)
            record->setContent(*content);
        const QDateTime now = platform::Clock::now();
        record->setLastUsedDate(now);
        // The record gets the date inside the block, while the note's own copy changes on the main
        // queue so that its observers are notified there.
        platform::runOnMainQueueAsync([weak, now] {
            if (const auto note = weak.lock())
                note->setLastUsedDate(now);
        });
        record->setTitle(title);
        platform::Error error;
        if (!ctx->save(&error))
            DDLogError("Error saving note = %@", error);
    });
}

QString NVNote::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

// The caller must hold m_mutex, so this uses the members directly and not the locking getters. The
// document is built on the calling thread.
void NVNote::decodeStoredContent() const
{
    if (m_contentDecoded)
        return;
    // Set before decoding, so a failed attempt is not repeated and logged again at every content()
    // call.
    m_contentDecoded = true;
    QString problem;
    m_content = NVNoteContent::documentFromData(m_storedContent, &problem);
    if (!m_content) {
        // The stored text stays as it is; only a new text replaces it.
        m_contentUnreadable = true;
        const auto record = m_managedObject;
        DDLogError("Error reading note %@ content: %@", record ? record->objectID().description() : QString(), problem);
    }
    m_storedContent = QByteArray();
}

std::shared_ptr<QTextDocument> NVNote::content() const
{
    std::lock_guard lock(m_mutex);
    decodeStoredContent();
    return m_content;
}

// Decodes first, because the flag means nothing until the stored text has been tried.
bool NVNote::contentUnreadable() const
{
    std::lock_guard lock(m_mutex);
    decodeStoredContent();
    return m_contentUnreadable;
}

std::shared_ptr<NVNoteCategory> NVNote::category() const
{
    std::lock_guard lock(m_mutex);
    return m_category.lock();
}

QDateTime NVNote::lastUsedDate() const
{
    std::lock_guard lock(m_mutex);
    return m_lastUsedDate;
}

void NVNote::setLastUsedDate(const QDateTime &date)
{
    willChangeValueForKey(SELECTOR_KEY(NVNote, lastUsedDate));
    {
        std::lock_guard lock(m_mutex);
        m_lastUsedDate = date;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNote, lastUsedDate));
}

QDateTime NVNote::creationDate() const
{
    std::lock_guard lock(m_mutex);
    return m_creationDate;
}

std::shared_ptr<NVNoteManagedObject> NVNote::managedObject() const
{
    std::lock_guard lock(m_mutex);
    return m_managedObject;
}

void NVNote::setManagedObject(const std::shared_ptr<NVNoteManagedObject> &record)
{
    std::lock_guard lock(m_mutex);
    m_managedObject = record;
}

std::shared_ptr<platform::ObjectContext> NVNote::context() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

// With a null context or record, setTitle, setCategory and writeRecord leave the database
// untouched.
void NVNote::setContext(const std::shared_ptr<platform::ObjectContext> &context)
{
    std::lock_guard lock(m_mutex);
    m_context = context;
}

bool NVNote::haveUnsavedChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_haveUnsavedChanges;
}

void NVNote::setHaveUnsavedChanges(bool changes)
{
    std::lock_guard lock(m_mutex);
    m_haveUnsavedChanges = changes;
}
