#pragma once

#include "platform/observation/Observable.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

class NVNoteCategory;
class NVNoteManagedObject;
class QTextDocument;

namespace platform {
class ObjectContext;
}

// A secure note: a titled rich text (NVNoteContent format) with a creation date, a last-used date and at most
// one note group, mirroring one NVNoteManagedObject record of the notes vault's context, to which it writes its
// own changes.
//
// Used on the main thread. Record changes are queued on the context's serial queue without waiting (title,
// group, text) and run in the order queued. The text is serialised on the main thread when a save is asked for
// and only the bytes go to the queue, so the editor may go on changing the document meanwhile; a save asked for
// on another thread hops to the main thread for that. A note whose stored text cannot be read keeps that text
// (it has no document and a save leaves the record's content alone) until a new text is set.
class NVNote : public platform::Observable
{
    struct Private
    {
    };

public:
    NVNote(Private);
    ~NVNote() override;

    // A new note with a new record in the context; run on the context's queue. The text stays empty.
    static std::shared_ptr<NVNote> insertWithTitle(
        const QString &title, const std::shared_ptr<platform::ObjectContext> &context);
    // The note of an existing record, its text read from the record's content; on the main thread.
    static std::shared_ptr<NVNote> noteWithManagedObject(const std::shared_ptr<NVNoteManagedObject> &record);

    // No or an empty title becomes the localized "Untitled Note"; the record is updated and saved on the queue.
    void setTitle(const QString &title);
    // Replaces the text; nothing is written until a save.
    void setContent(const std::shared_ptr<QTextDocument> &content);
    // Sets the group at once and queues the record's change; the notes vault's commit saves it.
    void setCategory(const std::shared_ptr<NVNoteCategory> &category);
    void save();
    void saveIfNeeded();
    // Writes an unsaved text and a save still waiting for the main thread at once; main thread.
    void writePendingSave();

    QString originPath() const { return QString(); }
    quint64 size() const { return 0; }
    bool isHidden() const { return true; }
    bool isFresh() const { return false; }

    QString title() const;
    // None for a note without text, and for one whose stored text cannot be read. A loaded note's document is
    // built from its record at the first call, on the main thread.
    std::shared_ptr<QTextDocument> content() const;
    // True when the stored text cannot be read (logged when first found).
    bool contentUnreadable() const;
    std::shared_ptr<NVNoteCategory> category() const;
    QDateTime lastUsedDate() const;
    void setLastUsedDate(const QDateTime &date);
    QDateTime creationDate() const;
    std::shared_ptr<NVNoteManagedObject> managedObject() const;
    void setManagedObject(const std::shared_ptr<NVNoteManagedObject> &record);
    std::shared_ptr<platform::ObjectContext> context() const;
    void setContext(const std::shared_ptr<platform::ObjectContext> &context);
    bool haveUnsavedChanges() const;
    void setHaveUnsavedChanges(bool changes);

private:
    friend class NVNoteCategory;
    // The group reference alone, for a group made from its record (the stored relation is in place).
    void setCategoryReference(const std::shared_ptr<NVNoteCategory> &category);
    std::shared_ptr<NVNote> sharedSelf();
    // Serialises the text and queues the record's update; main thread.
    void writeRecord();
    // Builds the document of the stored text when not done yet; with m_mutex held, on the main thread.
    void decodeStoredContent() const;

    mutable std::mutex m_mutex;
    QString m_title;
    mutable std::shared_ptr<QTextDocument> m_content;
    mutable QByteArray m_storedContent; // the record's text until its document is built
    mutable bool m_contentDecoded = true;
    mutable bool m_contentUnreadable = false;
    std::weak_ptr<NVNoteCategory> m_category;
    QDateTime m_lastUsedDate;
    QDateTime m_creationDate;
    std::shared_ptr<NVNoteManagedObject> m_managedObject;
    std::shared_ptr<platform::ObjectContext> m_context;
    bool m_haveUnsavedChanges = false;
    bool m_saveWaitsForMainThread = false;
};
