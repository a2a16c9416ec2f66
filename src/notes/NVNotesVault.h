#pragma once

#include "platform/observation/Observable.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

class NVNote;
class NVNoteCategory;
class NVNotesVaultReflectorDelegate;

namespace platform {
class ObjectContext;
}

// The secure-notes store: the encrypted database "rudure" inside the primary vault's bundle, keyed with the
// master password itself, and the two observable lists the window shows: every note ("items") and the note
// groups ("categories"). The owner hands over the bundle's URL and the password; nothing here reads them
// from elsewhere.
//
// Called on the main thread. Every database step runs on the context's private serial queue and the caller
// waits for it, so each operation returns after its records are changed and saved; the notes' own queued
// changes run on the same queue in order, so the following commit saves them too. List changes and their
// indexed notices happen on the caller's thread.
class NVNotesVault : public platform::Observable
{
    struct Private
    {
    };

public:
    static constexpr char kDatabaseName[] = "rudure";

    NVNotesVault(Private, const QUrl &bundleURL);
    ~NVNotesVault() override;

    // A notes vault over the primary vault bundle at `bundleURL`; nothing is opened.
    static std::shared_ptr<NVNotesVault> create(const QUrl &bundleURL);

    // Opens the database (creating it when missing) and lists its notes and groups. A second call answers YES
    // without looking at the passphrase. NO, with nothing open, for a wrong passphrase, a damaged file, an
    // empty passphrase, or a database path that is not a regular file.
    bool loadWithPassword(const QString &password);
    // Re-keys the open database; answers whether the file now opens with the new passphrase (the old one stays
    // in force otherwise). NO without an open database.
    bool setNewPassword(const QString &password);
    // The same, and without an open database re-keys the file from `oldPassword`, so that the notes never stay
    // under a password nobody holds. YES when there is no database yet.
    bool setNewPassword(const QString &password, const QString &oldPassword);
    // Writes pending note saves, then closes the database and drops the lists.
    void unload();
    bool setupContextWithPassword(const QString &password);
    std::shared_ptr<NVNote> noteWithObjectID(const QUrl &uri) const;
    std::shared_ptr<NVNote> addNoteWithTitle(const QString &title, const std::shared_ptr<NVNoteCategory> &category);
    void removeNote(const std::shared_ptr<NVNote> &note);
    void removeNotes(const QList<std::shared_ptr<NVNote>> &notes);
    std::shared_ptr<NVNoteCategory> addCategoryWithTitle(const QString &title);
    // Deletes the group; notes still in it stay, without a group, in memory and in the same save on disk.
    void removeCategory(const std::shared_ptr<NVNoteCategory> &category);
    void moveNote(const std::shared_ptr<NVNote> &note, const std::shared_ptr<NVNoteCategory> &category);
    void commit();
    // Writes every unsaved note text and every save still queued, and returns when they are on disk. Run at
    // quit (hooked while loaded) and by the owner before the application locks.
    void writePendingSaves();
    bool unhiddenItems() const { return false; }
    bool isDefault() const { return false; }

    std::shared_ptr<NVNotesVaultReflectorDelegate> reflector() const;
    void setReflector(const std::shared_ptr<NVNotesVaultReflectorDelegate> &reflector);
    QList<std::shared_ptr<NVNote>> items() const;
    void setItems(const QList<std::shared_ptr<NVNote>> &items);
    QList<std::shared_ptr<NVNoteCategory>> categories() const;
    void setCategories(const QList<std::shared_ptr<NVNoteCategory>> &categories);
    QUrl indexURL() const;
    void setIndexURL(const QUrl &url);
    std::shared_ptr<platform::ObjectContext> context() const;
    void setContext(const std::shared_ptr<platform::ObjectContext> &context);

private:
    void appendNotes(const QList<std::shared_ptr<NVNote>> &notes);
    void appendCategory(const std::shared_ptr<NVNoteCategory> &category);
    void closeContext();

    mutable std::mutex m_mutex;
    std::weak_ptr<NVNotesVaultReflectorDelegate> m_reflector;
    QList<std::shared_ptr<NVNote>> m_items;
    QList<std::shared_ptr<NVNoteCategory>> m_categories;
    QUrl m_indexURL;
    std::shared_ptr<platform::ObjectContext> m_context;
    QMetaObject::Connection m_quitConnection;
};
