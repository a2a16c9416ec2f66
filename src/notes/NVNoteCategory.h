#pragma once

#include "platform/observation/Observable.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class NVNote;
class NVNoteCategoryManagedObject;

namespace platform {
class ObjectContext;
}

// A note group: a titled list of notes mirroring one NVNoteCategoryManagedObject record. The group lists its
// notes and each listed note refers back to it; addNote and removeNote change both sides. Used on the main
// thread; "items" changes with indexed notices there.
class NVNoteCategory : public platform::Observable
{
    struct Private
    {
    };

public:
    NVNoteCategory(Private);
    ~NVNoteCategory() override;

    // A new group with a new record in the context; run on the context's queue.
    static std::shared_ptr<NVNoteCategory> insertNewCategoryWithTitle(
        const QString &title, const std::shared_ptr<platform::ObjectContext> &context);
    // The group of an existing record with a note for each of its note records; on the main thread.
    static std::shared_ptr<NVNoteCategory> categoryWithCategoryManagedObject(
        const std::shared_ptr<NVNoteCategoryManagedObject> &record);

    // Sets the title and saves it, waiting for the context's queue; a failed save is not reported.
    void setTitle(const QString &title);
    void addNote(const std::shared_ptr<NVNote> &note);
    // A note not in the list changes nothing.
    void removeNote(const std::shared_ptr<NVNote> &note);
    // Removes every note; each loses its group.
    void clear();
    void save();
    // A note group has no sub-groups.
    QList<std::shared_ptr<NVNoteCategory>> categories() const { return {}; }

    QString title() const;
    QList<std::shared_ptr<NVNote>> items() const;
    quint64 unhiddenItemsCount() const;
    void setUnhiddenItemsCount(quint64 count);
    std::shared_ptr<NVNoteCategoryManagedObject> managedObject() const;
    void setManagedObject(const std::shared_ptr<NVNoteCategoryManagedObject> &record);

private:
    std::shared_ptr<NVNoteCategory> sharedSelf();

    mutable std::mutex m_mutex;
    QString m_title;
    QList<std::shared_ptr<NVNote>> m_items;
    quint64 m_unhiddenItemsCount = 0;
    std::shared_ptr<NVNoteCategoryManagedObject> m_managedObject;
};
