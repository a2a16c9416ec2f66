/*
 * Opens the encrypted notes database, builds the lists of notes and groups from its records, and
 * carries changes to both. The context doubles as the sign that the vault is open: it is set while
 * opening, and adding or removing does nothing without it. Record work runs on the context's
 * queue, commit waits for that queue and saves, and list changes are announced by index. Closing
 * writes pending texts first, then empties the lists and removes the store. The mutex covers
 * single field accesses and is free during notices and queue calls.
 */
#include "NVNotesVault.h"

#include "NVNote.h"
#include "NVNoteCategory.h"
#include "NVNoteCategoryManagedObject.h"
#include "NVNoteManagedObject.h"
#include "NVNotesVaultModel.h"
#include "NVNotesVaultReflectorDelegate.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include <cerrno>

using platform::IndexSet;
using platform::KeyValueChangeKind;

namespace {

// Other takes in links, directories and paths that cannot be examined; the callers refuse it.
enum class PathKind { Missing, RegularFile, Other };

// What is at `path`, without following a link.
PathKind pathKind(const QString &path)
{
    struct stat st
    {
    };
    // Only ENOENT counts as missing. Another failure, such as a directory that may not be
    // searched, gives Other, so a file that may exist is not taken for absent. An empty path also
    // reports ENOENT, which is why callers test for it themselves.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

} // namespace

NVNotesVault::NVNotesVault(Private, const QUrl &bundleURL)
{
    // Only the path part changes: a bundle at /a/b gives /a/b/ followed by kDatabaseName, with the
    // scheme kept.
    QUrl index = bundleURL;
    index.setPath(bundleURL.path() + QLatin1Char('/') + QLatin1String(kDatabaseName));
    m_indexURL = index;
}

NVNotesVault::~NVNotesVault()
{
    // The quit handler holds a weak reference and would do nothing by now; this takes its
    // connection off the application object, which may live on.
    QObject::disconnect(m_quitConnection);
}

std::shared_ptr<NVNotesVault> NVNotesVault::create(const QUrl &bundleURL)
{
    return std::make_shared<NVNotesVault>(Private(), bundleURL);
}

// ---- opening ----

bool NVNotesVault::setupContextWithPassword(const QString &password)
{
    const QString path = indexURL().toLocalFile();
    // An empty passphrase would leave the file unencrypted; a link or other non-file is never opened.
    if (password.isEmpty() || path.isEmpty() || pathKind(path) == PathKind::Other)
        return false;
    auto ctx = platform::ObjectContext::create(QStringLiteral("NVNotesVault"));
    setContext(ctx);
    auto coordinator = EncryptedStore::makeStore(path, NVNotesVaultModel::model(), password);
    if (!coordinator) {
        // The context must be taken back when opening fails. loadWithPassword takes a set context
        // for an open vault, so one left behind would make the next attempt return true without a
        // store.
        setContext(nullptr);
        return false;
    }
    ctx->setPersistentStoreCoordinator(coordinator);
    // The connection is made once per opening; closeContext resets it so that a later opening
    // connects again. The handler captures a weak pointer because a shared one would keep the
    // vault alive as long as the connection.
    if (auto *app = QCoreApplication::instance(); app && !m_quitConnection) {
        std::weak_ptr<NVNotesVault> weak = std::static_pointer_cast<NVNotesVault>(shared_from_this());
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak] {
            if (const auto vault = weak.lock())
                vault->writePendingSaves();
        });
    }
    return true;
}

bool NVNotesVault::loadWithPassword(const QString &password)
{
    // A vault already open is left as it is; its lists are not read a second time.
    if (context())
        return true;
    if (!setupContextWithPassword(password))
        return false;
    const auto ctx = context();

    QList<std::shared_ptr<NVNoteManagedObject>> noteRecords;
    platform::Error error;
    bool fetched = true;
    // Only records are collected on the queue. The NVNote objects are made afterwards on the
    // calling thread, as noteWithManagedObject belongs on the main thread. A failed fetch is
    // logged and leaves its list empty, and loading goes on.
    ctx->performBlockAndWait([&] {
        const auto result = ctx->executeFetchRequest(platform::FetchRequest(NVNoteManagedObject::entityName()), &error);
        fetched = result.has_value();
        for (const auto &record : result.value_or(QList<std::shared_ptr<platform::ManagedObject>>()))
            if (auto note = std::dynamic_pointer_cast<NVNoteManagedObject>(record))
                noteRecords.append(note);
    });
    if (!fetched)
        DDLogWarn("Warning: load notes from db failed = %@", error);

    QList<std::shared_ptr<NVNoteCategoryManagedObject>> groupRecords;
    ctx->performBlockAndWait([&] {
        const auto result
            = ctx->executeFetchRequest(platform::FetchRequest(NVNoteCategoryManagedObject::entityName()), &error);
        fetched = result.has_value();
        for (const auto &record : result.value_or(QList<std::shared_ptr<platform::ManagedObject>>()))
            if (auto group = std::dynamic_pointer_cast<NVNoteCategoryManagedObject>(record))
                groupRecords.append(group);
    });
    if (!fetched)
        DDLogWarn("Warning: load categories from db failed.");

    // A note whose group is not among the groups read is listed without a group rather than not at all.
    QSet<platform::ObjectID> groupIDs;
    for (const auto &group : std::as_const(groupRecords))
        groupIDs.insert(group->objectID());
    QList<std::shared_ptr<NVNote>> ungrouped;
    for (const auto &record : std::as_const(noteRecords)) {
        const QVariant group = record->value(QStringLiteral("category"));
        // Notes of a known group are passed over here because categoryWithCategoryManagedObject
        // makes their objects below; making them here as well would give one record two NVNote
        // objects. With groups A and B read, a note pointing at C is listed here, one pointing at
        // A is not.
        if (!group.isValid() || !groupIDs.contains(group.value<platform::ObjectID>()))
            ungrouped.append(NVNote::noteWithManagedObject(record));
    }
    for (const auto &note : std::as_const(ungrouped))
        appendNotes({ note });
    // Each group is listed before its notes, so an observer told of a note can already find its
    // group. Two ungrouped notes and groups of three and one end up at indexes 0 to 1, 2 to 4, and
    // 5.
    for (const auto &record : std::as_const(groupRecords)) {
        const auto group = NVNoteCategory::categoryWithCategoryManagedObject(record);
        appendCategory(group);
        appendNotes(group->items());
    }
    return true;
}

bool NVNotesVault::setNewPassword(const QString &password)
{
    // This form works on the open store, so a closed vault gives false, as does an empty password.
    const auto ctx = context();
    const auto coordinator = ctx ? ctx->persistentStoreCoordinator() : nullptr;
    const auto store = coordinator ? coordinator->store() : nullptr;
    return store && !password.isEmpty() && store->changePassphrase(password);
}

bool NVNotesVault::setNewPassword(const QString &password, const QString &oldPassword)
{
    if (context())
        return setNewPassword(password);
    const QString path = indexURL().toLocalFile();
    switch (pathKind(path)) {
    case PathKind::Missing:
        // Without a database there is nothing to re-encrypt, which counts as success, unless the
        // path itself is empty.
        return !path.isEmpty();
    case PathKind::Other:
        return false;
    case PathKind::RegularFile:
        break;
    }
    if (password.isEmpty() || oldPassword.isEmpty())
        return false;
    // The closed database is opened with a coordinator of its own for the change and closed again
    // below; the vault gets no context from it and stays closed.
    const auto coordinator = EncryptedStore::makeStore(path, NVNotesVaultModel::model(), oldPassword);
    const auto store = coordinator ? coordinator->store() : nullptr;
    if (!store)
        return false;
    // The result is kept before closing, so trouble in closing is logged but does not hide whether
    // the passphrase changed.
    const bool changed = store->changePassphrase(password);
    platform::Error error;
    if (!coordinator->removePersistentStore(store, &error))
        DDLogError("Notes Error: closing the notes database failed %@", error);
    return changed;
}

void NVNotesVault::unload()
{
    // This comes first because it walks the list of notes and needs the context, both of which are
    // gone further down.
    if (context())
        writePendingSaves();
    // Both lists are announced before either changes and are emptied under one lock, so an
    // observer told of the categories does not find old notes still listed.
    willChangeValueForKey(SELECTOR_KEY(NVNotesVault, items));
    willChangeValueForKey(SELECTOR_KEY(NVNotesVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        m_categories.clear();
    }
    didChangeValueForKey(SELECTOR_KEY(NVNotesVault, categories));
    didChangeValueForKey(SELECTOR_KEY(NVNotesVault, items));
    closeContext();
}

void NVNotesVault::closeContext()
{
    // The local reference keeps the context alive after the vault lets go of it, since the
    // coordinator is reached through it. The vault drops the context first, so it already counts
    // as closed while the store is being removed.
    const auto ctx = context();
    QObject::disconnect(m_quitConnection);
    m_quitConnection = {};
    setContext(nullptr);
    const auto coordinator = ctx ? ctx->persistentStoreCoordinator() : nullptr;
    if (const auto store = coordinator ? coordinator->store() : nullptr) {
        platform::Error error;
        if (!coordinator->removePersistentStore(store, &error))
            DDLogError("Notes Error: closing the notes database failed %@", error);
    }
}

// ---- notes and groups ----

std::shared_ptr<NVNote> NVNotesVault::noteWithObjectID(const QUrl &uri) const
{
    // The search runs over a copy of the list, so the mutex is free while records are examined. A
    // note without a record cannot match.
    for (const auto &note : items()) {
        const auto record = note->managedObject();
        if (record && record->objectID().URIRepresentation() == uri)
            return note;
    }
    return nullptr;
}

std::shared_ptr<NVNote> NVNotesVault::addNoteWithTitle(
    const QString &title, const std::shared_ptr<NVNoteCategory> &category)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    std::shared_ptr<NVNote> note;
    // insertWithTitle has to run on the context's queue; waiting for it makes the result available
    // here.
    ctx->performBlockAndWait([&] { note = NVNote::insertWithTitle(title, ctx); });
    if (!note)
        return nullptr;
    // The group is set before the commit so that the new record and its relation are stored in one
    // save, and before the note is listed so that observers see it with its group. A failed save
    // is logged by commit and the note is still returned.
    if (category)
        category->addNote(note);
    commit();
    appendNotes({ note });
    return note;
}

void NVNotesVault::removeNote(const std::shared_ptr<NVNote> &note)
{
    const auto ctx = context();
    if (!note || !ctx)
        return;
    ctx->performBlockAndWait([&] {
        if (const auto record = note->managedObject())
            ctx->deleteObject(record);
    });
    // Leaving the group queues a change of the note's relation; done before the commit, it is
    // covered by the same save as the deletion.
    if (const auto group = note->category())
        group->removeNote(note);
    commit();
    // A note that is not in the list has still lost its record and group by now; only the removal
    // notice is left out.
    const int index = int(items().indexOf(note));
    if (index < 0)
        return;
    willChange(KeyValueChangeKind::Removal, IndexSet(index), SELECTOR_KEY(NVNotesVault, items));
    {
        std::lock_guard lock(m_mutex);
        m_items.removeAt(index);
    }
    didChange(KeyValueChangeKind::Removal, IndexSet(index), SELECTOR_KEY(NVNotesVault, items));
}

void NVNotesVault::removeNotes(const QList<std::shared_ptr<NVNote>> &notes)
{
    const auto ctx = context();
    if (!ctx)
        return;
    // The indexes refer to the list as it stands here and are used further down, so the list must
    // not change in between. Collecting them allows one save and one notice for the whole batch.
    const auto listed = items();
    IndexSet indexes;
    ctx->performBlockAndWait([&] {
        for (const auto &note : notes) {
            if (!note)
                continue;
            if (const auto record = note->managedObject())
                ctx->deleteObject(record);
            if (const int index = int(listed.indexOf(note)); index >= 0)
                indexes.add(index);
        }
    });
    commit();
    for (const auto &note : notes) {
        if (const auto group = note ? note->category() : nullptr)
            group->removeNote(note);
    }
    if (indexes.isEmpty())
        return;
    willChange(KeyValueChangeKind::Removal, indexes, SELECTOR_KEY(NVNotesVault, items));
    {
        std::lock_guard lock(m_mutex);
        const QList<int> &ascending = indexes.toList();
        // Removal runs from the highest index down so that the remaining indexes stay right.
        // Taking 1 and 3 out of five notes removes 3 first; the other way round, the note at 3
        // would have moved to 2.
        for (auto it = ascending.crbegin(); it != ascending.crend(); ++it)
            m_items.removeAt(*it);
    }
    didChange(KeyValueChangeKind::Removal, indexes, SELECTOR_KEY(NVNotesVault, items));
}

std::shared_ptr<NVNoteCategory> NVNotesVault::addCategoryWithTitle(const QString &title)
{
    const auto ctx = context();
    if (!ctx)
        return nullptr;
    std::shared_ptr<NVNoteCategory> group;
    ctx->performBlockAndWait([&] { group = NVNoteCategory::insertNewCategoryWithTitle(title, ctx); });
    if (!group)
        return nullptr;
    commit();
    appendCategory(group);
    // The reflector hears of the group after it has been saved and listed, so it can look it up in
    // categories().
    if (const auto node = reflector())
        node->vaultDidAddCategory(this, group);
    return group;
}

void NVNotesVault::removeCategory(const std::shared_ptr<NVNoteCategory> &category)
{
    const auto ctx = context();
    if (!category || !ctx)
        return;
    ctx->performBlockAndWait([&] {
        if (const auto record = category->managedObject())
            ctx->deleteObject(record);
    });
    // Notes still in the group stay: the store nullifies their group with the deletion, and here they lose it
    // too, before the commit, so no note keeps pointing at a group that is gone (which would hide it).
    category->clear();
    commit();
    const int index = int(categories().indexOf(category));
    // A group that was not listed causes neither a notice nor a call to the reflector, though its
    // record has been deleted.
    if (index < 0)
        return;
    willChange(KeyValueChangeKind::Removal, IndexSet(index), SELECTOR_KEY(NVNotesVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.removeAt(index);
    }
    didChange(KeyValueChangeKind::Removal, IndexSet(index), SELECTOR_KEY(NVNotesVault, categories));
    if (const auto node = reflector())
        node->vaultDidRemoveCategory(this, category);
}

void NVNotesVault::moveNote(const std::shared_ptr<NVNote> &note, const std::shared_ptr<NVNoteCategory> &category)
{
    if (!note)
        return;
    // The note leaves its old group before it joins the new one, since addNote does not take it
    // out of another list. Without a target group the note ends up ungrouped. Moving it to the
    // group it is already in puts it at the end of that group. The vault's own list stays
    // unchanged.
    if (const auto current = note->category())
        current->removeNote(note);
    if (category)
        category->addNote(note);
    commit();
}

void NVNotesVault::commit()
{
    const auto ctx = context();
    if (!ctx)
        return;
    platform::Error error;
    bool saved = false;
    // The queue is serial, so the save runs after the note changes queued before it and includes
    // them. Waiting also lets the block write to the local variables. The outcome is only logged,
    // so callers carry on after a failed save.
    ctx->performBlockAndWait([&] { saved = ctx->save(&error); });
    if (saved)
        DDLogInfo("saved");
    else
        DDLogWarn("Warning db save failed: %@", error);
}

void NVNotesVault::writePendingSaves()
{
    const auto ctx = context();
    if (!ctx)
        return;
    // Each note puts its unsaved text on the context's queue here, ahead of the block below.
    for (const auto &note : items())
        note->writePendingSave();
    // Runs after every queued note change; whatever they left unsaved is saved here.
    platform::Error error;
    // This starts as true because a context without changes is not saved, and that must not be
    // logged as a failure.
    bool saved = true;
    ctx->performBlockAndWait([&] {
        if (ctx->hasChanges())
            saved = ctx->save(&error);
    });
    if (!saved)
        DDLogWarn("Warning db save failed: %@", error);
}

// ---- lists ----

void NVNotesVault::appendNotes(const QList<std::shared_ptr<NVNote>> &notes)
{
    // An empty group reaches this point during loading; it must not cause a notice without
    // indexes.
    if (notes.isEmpty())
        return;
    // The range is a start and a count: two notes added to a list of five are announced as indexes
    // 5 and 6.
    const IndexSet indexes = IndexSet::fromRange(int(items().size()), int(notes.size()));
    willChange(KeyValueChangeKind::Insertion, indexes, SELECTOR_KEY(NVNotesVault, items));
    {
        std::lock_guard lock(m_mutex);
        m_items.append(notes);
    }
    didChange(KeyValueChangeKind::Insertion, indexes, SELECTOR_KEY(NVNotesVault, items));
}

void NVNotesVault::appendCategory(const std::shared_ptr<NVNoteCategory> &category)
{
    // The index is taken before the append, so it is the place the group will get.
    const int index = int(categories().size());
    willChange(KeyValueChangeKind::Insertion, IndexSet(index), SELECTOR_KEY(NVNotesVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.append(category);
    }
    didChange(KeyValueChangeKind::Insertion, IndexSet(index), SELECTOR_KEY(NVNotesVault, categories));
}

// ---- properties ----

std::shared_ptr<NVNotesVaultReflectorDelegate> NVNotesVault::reflector() const
{
    std::lock_guard lock(m_mutex);
    // The result is null once the reflector is gone. A caller that gets one holds it for the
    // length of its call.
    return m_reflector.lock();
}

void NVNotesVault::setReflector(const std::shared_ptr<NVNotesVaultReflectorDelegate> &reflector)
{
    std::lock_guard lock(m_mutex);
    // Only a weak reference is stored, so the vault does not keep its reflector alive.
    m_reflector = reflector;
}

QList<std::shared_ptr<NVNote>> NVNotesVault::items() const
{
    std::lock_guard lock(m_mutex);
    // Callers get a copy of the list and may go through it without the lock while the vault's own
    // list changes.
    return m_items;
}

// This replaces the list as a whole, with a plain notice instead of indexes. Records and groups
// are not touched.
void NVNotesVault::setItems(const QList<std::shared_ptr<NVNote>> &items)
{
    willChangeValueForKey(SELECTOR_KEY(NVNotesVault, items));
    {
        std::lock_guard lock(m_mutex);
        m_items = items;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNotesVault, items));
}

QList<std::shared_ptr<NVNoteCategory>> NVNotesVault::categories() const
{
    std::lock_guard lock(m_mutex);
    return m_categories;
}

void NVNotesVault::setCategories(const QList<std::shared_ptr<NVNoteCategory>> &categories)
{
    willChangeValueForKey(SELECTOR_KEY(NVNotesVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories = categories;
    }
    didChangeValueForKey(SELECTOR_KEY(NVNotesVault, categories));
}

QUrl NVNotesVault::indexURL() const
{
    std::lock_guard lock(m_mutex);
    return m_indexURL;
}

void NVNotesVault::setIndexURL(const QUrl &url)
{
    std::lock_guard lock(m_mutex);
    // The new location counts from the next opening or password change of a closed vault; a store
    // already open keeps its file.
    m_indexURL = url;
}

std::shared_ptr<platform::ObjectContext> NVNotesVault::context() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

void NVNotesVault::setContext(const std::shared_ptr<platform::ObjectContext> &context)
{
    std::lock_guard lock(m_mutex);
    // This swaps the reference alone. Removing the store of a former context is the work of
    // closeContext.
    m_context = context;
}
