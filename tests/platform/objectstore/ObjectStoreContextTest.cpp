#include "ObjectStoreTestModels.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <thread>

using namespace platform;
using namespace objectstoretest;

namespace {

const QString kNote = QStringLiteral("NVNoteManagedObject");
const QString kGroup = QStringLiteral("NVNoteCategoryManagedObject");
const QString kTitle = QStringLiteral("title");
const QString kCategory = QStringLiteral("category");
const QString kItems = QStringLiteral("items");

std::shared_ptr<ManagedObject> insert(
    const std::shared_ptr<ObjectContext> &context, const QString &entity, const QString &title)
{
    auto object = context->insertNewObject(entity);
    EXPECT_TRUE(object);
    if (object)
        object->setValue(kTitle, title);
    return object;
}

std::shared_ptr<ObjectContext> childOf(const std::shared_ptr<ObjectContext> &parent)
{
    auto child = ObjectContext::create(QStringLiteral("child"));
    child->setParentContext(parent);
    return child;
}

// A second top-level context on the same store: it sees what is in the file only.
std::shared_ptr<ObjectContext> fileView(const std::shared_ptr<ObjectContext> &context)
{
    auto view = ObjectContext::create(QStringLiteral("view"));
    view->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
    return view;
}

QStringList titlesOf(const QList<std::shared_ptr<ManagedObject>> &objects)
{
    QStringList list;
    for (const auto &o : objects)
        list << o->value(kTitle).toString();
    list.sort();
    return list;
}

// Holds the first save that reaches a store inside it (its lock taken, before the transaction) until released.
class HeldSave
{
public:
    HeldSave()
    {
        EncryptedStore::setSaveObserverForTesting([this] {
            if (!m_entered.exchange(true)) {
                m_inStore.count_down();
                m_release.wait();
            }
        });
    }
    ~HeldSave()
    {
        release();
        EncryptedStore::setSaveObserverForTesting(nullptr);
    }
    void waitUntilInStore() { m_inStore.wait(); }
    void release()
    {
        if (!m_released.exchange(true))
            m_release.count_down();
    }

private:
    std::atomic<bool> m_entered { false };
    std::atomic<bool> m_released { false };
    std::latch m_inStore { 1 };
    std::latch m_release { 1 };
};

// A second connection that holds the write lock of the file until it is let go.
class ForeignWriter
{
public:
    explicit ForeignWriter(const QString &path)
    {
        EXPECT_TRUE(m_database.open(path).isNull());
        EXPECT_TRUE(m_database.key("secret").isNull());
        EXPECT_TRUE(m_database.exec("BEGIN IMMEDIATE;").isNull());
    }
    ~ForeignWriter() { letGo(); }
    void letGo()
    {
        if (!m_database.isOpen())
            return;
        EXPECT_TRUE(m_database.exec("COMMIT;").isNull());
        m_database.close();
    }

private:
    sqlite::Database m_database;
};

// A top-level context whose store gives up on a lock held elsewhere after a short wait.
std::shared_ptr<ObjectContext> openImpatientContext(const QString &path)
{
    EncryptedStore::setBusyTimeoutForTesting(200);
    auto context = openContext(notesModel(), path);
    EncryptedStore::setBusyTimeoutForTesting(EncryptedStore::kBusyTimeoutMilliseconds);
    return context;
}

QStringList titlesInFile(const std::shared_ptr<ObjectContext> &context)
{
    return titlesOf(fetchAll(fileView(context), kNote));
}

} // namespace

TEST(ObjectStoreContext, OneObjectPerRecordWhicheverWayItIsReached)
{
    const QString path = databasePath();
    ObjectID noteID;
    {
        auto context = openContext(notesModel(), path);
        auto group = insert(context, kGroup, QStringLiteral("g"));
        auto note = insert(context, kNote, QStringLiteral("n"));
        note->setRelatedObject(kCategory, group);
        ASSERT_TRUE(context->save());
        noteID = note->objectID();
        closeStore(context);
    }
    auto context = openContext(notesModel(), path);
    const auto groups = fetchAll(context, kGroup);
    const auto notes = fetchAll(context, kNote);
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first()->isFault());
    EXPECT_EQ(notes.first()->relatedObject(kCategory).get(), groups.first().get());
    EXPECT_EQ(groups.first()->relatedObjects(kItems).value(0).get(), notes.first().get());
    EXPECT_EQ(context->objectWithID(noteID).get(), notes.first().get());
    EXPECT_EQ(context->existingObjectWithID(noteID).get(), notes.first().get());
    EXPECT_EQ(fetchAll(context, kNote).first().get(), notes.first().get());
}

TEST(ObjectStoreContext, RelationshipsStayInStepBothWaysAndSurviveReopening)
{
    const QString path = databasePath();
    {
        auto context = openContext(notesModel(), path);
        auto g1 = insert(context, kGroup, QStringLiteral("g1"));
        auto g2 = insert(context, kGroup, QStringLiteral("g2"));
        auto n1 = insert(context, kNote, QStringLiteral("n1"));
        auto n2 = insert(context, kNote, QStringLiteral("n2"));
        auto n3 = insert(context, kNote, QStringLiteral("n3"));

        n1->setRelatedObject(kCategory, g1);
        EXPECT_EQ(titlesOf(g1->relatedObjects(kItems)), QStringList { QStringLiteral("n1") });
        ASSERT_TRUE(g2->setRelatedObjects(kItems, { n2, n3 }));
        EXPECT_EQ(n2->relatedObject(kCategory), g2);
        n2->setRelatedObject(kCategory, g1); // moves from g2 to g1
        EXPECT_EQ(titlesOf(g2->relatedObjects(kItems)), QStringList { QStringLiteral("n3") });
        EXPECT_EQ(titlesOf(g1->relatedObjects(kItems)), QStringList({ QStringLiteral("n1"), QStringLiteral("n2") }));
        ASSERT_TRUE(g1->removeRelatedObject(kItems, n1));
        EXPECT_EQ(n1->relatedObject(kCategory), nullptr);
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    auto context = openContext(notesModel(), path);
    QHash<QString, std::shared_ptr<ManagedObject>> byTitle;
    for (const auto &o : fetchAll(context, kGroup) + fetchAll(context, kNote))
        byTitle.insert(o->value(kTitle).toString(), o);
    EXPECT_EQ(titlesOf(byTitle[QStringLiteral("g1")]->relatedObjects(kItems)), QStringList { QStringLiteral("n2") });
    EXPECT_EQ(titlesOf(byTitle[QStringLiteral("g2")]->relatedObjects(kItems)), QStringList { QStringLiteral("n3") });
    EXPECT_EQ(byTitle[QStringLiteral("n1")]->relatedObject(kCategory), nullptr);
    EXPECT_EQ(byTitle[QStringLiteral("n3")]->relatedObject(kCategory), byTitle[QStringLiteral("g2")]);
}

namespace {

std::shared_ptr<const ObjectModel> folderModel(DeleteRule rule)
{
    return ObjectModel::create(QStringLiteral("Folders"),
        { { QStringLiteral("Folder"), { { QStringLiteral("title"), AttributeType::String } },
              { { QStringLiteral("files"), QStringLiteral("File"), QStringLiteral("folder"), true, rule } } },
            { QStringLiteral("File"), { { QStringLiteral("title"), AttributeType::String } },
                { { QStringLiteral("folder"), QStringLiteral("Folder"), QStringLiteral("files") } } } });
}

} // namespace

TEST(ObjectStoreContext, DeletingFollowsTheDeleteRule)
{
    for (const DeleteRule rule : { DeleteRule::Nullify, DeleteRule::Cascade }) {
        SCOPED_TRACE(rule == DeleteRule::Nullify ? "nullify" : "cascade");
        const QString path
            = databasePath(rule == DeleteRule::Nullify ? QStringLiteral("n.db") : QStringLiteral("c.db"));
        const auto model = folderModel(rule);
        {
            auto context = openContext(model, path);
            auto folder = insert(context, QStringLiteral("Folder"), QStringLiteral("folder"));
            for (const char *name : { "a", "b" })
                insert(context, QStringLiteral("File"), QString::fromLatin1(name))
                    ->setRelatedObject(QStringLiteral("folder"), folder);
            insert(context, QStringLiteral("File"), QStringLiteral("elsewhere"));
            ASSERT_TRUE(context->save());
            closeStore(context);
        }
        {
            auto context = openContext(model, path);
            context->deleteObject(fetchAll(context, QStringLiteral("Folder")).first());
            ASSERT_TRUE(context->save());
            closeStore(context);
        }
        auto context = openContext(model, path);
        const auto files = fetchAll(context, QStringLiteral("File"));
        EXPECT_EQ(titlesOf(files),
            rule == DeleteRule::Nullify
                ? QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("elsewhere") })
                : QStringList { QStringLiteral("elsewhere") });
        for (const auto &f : files)
            EXPECT_EQ(f->relatedObject(QStringLiteral("folder")), nullptr);
    }
}

TEST(ObjectStoreContext, AChildSavePushesIntoItsParentAndOnlyTheParentSaveWritesTheFile)
{
    auto parent = openContext(notesModel(), databasePath());
    auto child = childOf(parent);
    auto group = insert(parent, kGroup, QStringLiteral("unsaved group")); // in the parent only

    std::shared_ptr<ManagedObject> note;
    child->performBlockAndWait([&] {
        note = insert(child, kNote, QStringLiteral("draft"));
        // A record the parent holds unsaved is reachable from the child by its ID.
        auto groupInChild = child->existingObjectWithID(group->objectID());
        ASSERT_TRUE(groupInChild);
        EXPECT_NE(groupInChild.get(), group.get());
        EXPECT_EQ(groupInChild->value(kTitle).toString(), QStringLiteral("unsaved group"));
        note->setRelatedObject(kCategory, groupInChild);
        Error error;
        ASSERT_TRUE(child->save(&error));
    });
    EXPECT_FALSE(child->hasChanges());
    EXPECT_TRUE(fetchAll(fileView(parent), kNote).isEmpty());

    const auto inParent = fetchAll(parent, kNote);
    ASSERT_EQ(inParent.size(), 1);
    EXPECT_EQ(inParent.first()->objectID(), note->objectID());
    EXPECT_EQ(inParent.first()->objectID().URIRepresentation(), note->objectID().URIRepresentation());
    EXPECT_EQ(titlesOf(group->relatedObjects(kItems)), QStringList { QStringLiteral("draft") });

    ASSERT_TRUE(parent->save());
    const auto view = fileView(parent);
    const auto stored = fetchAll(view, kNote);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->value(kTitle).toString(), QStringLiteral("draft"));
    EXPECT_EQ(stored.first()->relatedObject(kCategory)->objectID(), group->objectID());
}

TEST(ObjectStoreContext, ChangesOfSeveralChildrenMergeInTheParent)
{
    auto parent = openContext(notesModel(), databasePath());
    auto group = insert(parent, kGroup, QStringLiteral("g"));
    auto n1 = insert(parent, kNote, QStringLiteral("n1"));
    auto n2 = insert(parent, kNote, QStringLiteral("n2"));
    ASSERT_TRUE(parent->save());
    EXPECT_TRUE(group->relatedObjects(kItems).isEmpty()); // read before the children change it

    auto a = childOf(parent);
    auto b = childOf(parent);
    auto noteInA = a->existingObjectWithID(n1->objectID());
    auto noteInB = b->existingObjectWithID(n2->objectID());
    auto n1InB = b->existingObjectWithID(n1->objectID());
    noteInA->setRelatedObject(kCategory, a->objectWithID(group->objectID()));
    noteInA->setValue(kTitle, QStringLiteral("n1 from a"));
    noteInB->setRelatedObject(kCategory, b->objectWithID(group->objectID()));
    n1InB->setValue(QStringLiteral("content"), QByteArray("from b"));
    ASSERT_TRUE(a->save());
    ASSERT_TRUE(b->save());

    EXPECT_EQ(
        titlesOf(group->relatedObjects(kItems)), QStringList({ QStringLiteral("n1 from a"), QStringLiteral("n2") }));
    ASSERT_TRUE(parent->save());
    const auto view = fileView(parent);
    auto stored = view->existingObjectWithID(n1->objectID());
    EXPECT_EQ(stored->value(kTitle).toString(), QStringLiteral("n1 from a"));
    EXPECT_EQ(stored->value(QStringLiteral("content")).toByteArray(), QByteArray("from b"));
    EXPECT_EQ(titlesOf(view->existingObjectWithID(group->objectID())->relatedObjects(kItems)),
        QStringList({ QStringLiteral("n1 from a"), QStringLiteral("n2") }));
}

TEST(ObjectStoreContext, ChangesToDeletedRecordsAreIgnoredNotResurrected)
{
    auto parent = openContext(notesModel(), databasePath());
    auto note = insert(parent, kNote, QStringLiteral("doomed"));
    ASSERT_TRUE(parent->save());
    auto child = childOf(parent);
    auto stale = child->existingObjectWithID(note->objectID());
    ASSERT_TRUE(stale);

    parent->deleteObject(note);
    ASSERT_TRUE(parent->save());
    EXPECT_FALSE(note->setValue(kTitle, QStringLiteral("queued edit")));
    EXPECT_FALSE(parent->hasChanges());

    // A child that still holds the record pushes an edit: it is dropped on the way.
    EXPECT_TRUE(stale->setValue(kTitle, QStringLiteral("late edit")));
    ASSERT_TRUE(child->save());
    Error error;
    ASSERT_TRUE(parent->save(&error));
    EXPECT_TRUE(fetchAll(parent, kNote).isEmpty());
    EXPECT_TRUE(fetchAll(fileView(parent), kNote).isEmpty());

    for (const auto &context : { parent, childOf(parent), fileView(parent) }) {
        EXPECT_EQ(context->existingObjectWithID(note->objectID(), &error), nullptr);
        EXPECT_EQ(error.code, ObjectStoreErrorCode::ObjectNotFound);
    }
}

TEST(ObjectStoreContext, FailuresAreReturnedAsErrors)
{
    auto context = openContext(notesModel(), databasePath());
    Error error;
    EXPECT_EQ(context->insertNewObject(QStringLiteral("Nope"), &error), nullptr);
    EXPECT_EQ(error.code, ObjectStoreErrorCode::InvalidObject);
    EXPECT_FALSE(context->executeFetchRequest(FetchRequest(QStringLiteral("Nope")), &error));
    EXPECT_EQ(error.code, ObjectStoreErrorCode::InvalidObject);

    auto detached = ObjectContext::create();
    EXPECT_EQ(detached->insertNewObject(kNote, &error), nullptr);
    EXPECT_EQ(error.code, ObjectStoreErrorCode::NoPersistentStore);

    insert(context, kNote, QStringLiteral("unsaved"));
    closeStore(context); // saves what is pending, then detaches
    EXPECT_EQ(context->insertNewObject(kNote, &error), nullptr);
    EXPECT_EQ(error.code, ObjectStoreErrorCode::NoPersistentStore);
}

TEST(ObjectStoreContext, URIsIdentifyRecordsAcrossContextsAndReopening)
{
    const QString path = databasePath();
    QUrl uri;
    {
        auto context = openContext(notesModel(), path);
        auto note = insert(context, kNote, QStringLiteral("n"));
        ASSERT_TRUE(context->save());
        uri = note->objectID().URIRepresentation();
        EXPECT_EQ(childOf(context)->objectWithID(note->objectID())->objectID().URIRepresentation(), uri);
        closeStore(context);
    }
    auto context = openContext(notesModel(), path);
    auto coordinator = context->persistentStoreCoordinator();
    const ObjectID id = coordinator->managedObjectIDForURIRepresentation(uri);
    ASSERT_FALSE(id.isNull());
    EXPECT_EQ(fetchAll(context, kNote).first()->objectID(), id);
    EXPECT_EQ(context->existingObjectWithID(id)->value(kTitle).toString(), QStringLiteral("n"));

    QUrl otherStore = uri;
    otherStore.setHost(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    for (const QUrl &bad : { QUrl(QStringLiteral("x-objectstore://%1/Nope/p1").arg(uri.host())),
             QUrl(QStringLiteral("https://%1/NVNoteManagedObject/p1").arg(uri.host())), otherStore,
             QUrl(QStringLiteral("x-objectstore://%1/NVNoteManagedObject/q1").arg(uri.host())) })
        EXPECT_TRUE(coordinator->managedObjectIDForURIRepresentation(bad).isNull()) << bad.toString().toStdString();
}

TEST(ObjectStoreContext, BlocksRunInOrderAndWaitingIsReentrant)
{
    auto context = openContext(notesModel(), databasePath());
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        context->performBlock([&order, i] { order.push_back(i); });
    bool nested = false;
    context->performBlockAndWait([&] {
        EXPECT_TRUE(context->queue().isCurrent());
        context->performBlockAndWait([&] { nested = true; });
    });
    EXPECT_TRUE(nested);
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(ObjectStoreContext, AThousandChildrenSavingAtOnceLoseNothing)
{
    const QString path = databasePath();
    constexpr int kChildren = 1000;
    {
        auto parent = openContext(notesModel(), path);
        auto group = insert(parent, kGroup, QStringLiteral("all"));
        ASSERT_TRUE(parent->save());
        std::vector<std::shared_ptr<ObjectContext>> children;
        for (int i = 0; i < kChildren; ++i)
            children.push_back(childOf(parent));
        std::latch done(kChildren);
        std::atomic<int> failures { 0 };
        for (int i = 0; i < kChildren; ++i) {
            auto child = children[i];
            child->performBlock([&, child, i] {
                auto note = insert(child, kNote, QString::number(i));
                note->setRelatedObject(kCategory, child->objectWithID(group->objectID()));
                if (!child->save())
                    ++failures;
                // Write-through: the parent saves on its own queue while other children still push.
                parent->performBlock([&, parent] {
                    if (!parent->save())
                        ++failures;
                });
                done.count_down();
            });
        }
        done.wait();
        parent->performBlockAndWait([&] { EXPECT_TRUE(parent->save()); });
        EXPECT_EQ(failures.load(), 0);
        closeStore(parent);
    }
    auto context = openContext(notesModel(), path);
    const auto notes = fetchAll(context, kNote);
    std::set<int> seen;
    for (const auto &n : notes)
        seen.insert(n->value(kTitle).toInt());
    EXPECT_EQ(static_cast<int>(seen.size()), kChildren);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), kChildren - 1);
    EXPECT_EQ(fetchAll(context, kGroup).first()->relatedObjects(kItems).size(), kChildren);
}

// While the store writes a save (and waits for the disk), the context goes on taking changes: a child's push, an
// edit of a record being written, the deletion of a record whose insertion is being written. The write takes the
// records as they were when it began, whether it succeeds or fails; the next save writes the rest.
TEST(ObjectStoreContext, ChangesMadeWhileTheStoreWritesASaveAreLeftForTheNextSave)
{
    for (const bool storeRefuses : { false, true }) {
        SCOPED_TRACE(storeRefuses ? "the store refuses the write" : "the store takes the write");
        const QString path = databasePath(storeRefuses ? QStringLiteral("refused.db") : QStringLiteral("taken.db"));
        auto parent = openImpatientContext(path);
        ASSERT_TRUE(parent);
        auto kept = insert(parent, kNote, QStringLiteral("kept"));
        ASSERT_TRUE(parent->save());
        kept->setValue(kTitle, QStringLiteral("kept, edited"));
        auto edited = insert(parent, kNote, QStringLiteral("new"));
        auto doomed = insert(parent, kNote, QStringLiteral("doomed"));
        auto child = childOf(parent);

        std::optional<ForeignWriter> writer;
        if (storeRefuses)
            writer.emplace(path);
        HeldSave held;
        Error saveError;
        std::atomic<bool> finished { false };
        bool saved = false;
        std::thread saver([&] {
            saved = parent->save(&saveError);
            finished = true;
        });
        held.waitUntilInStore();
        auto meanwhile = std::async(std::launch::async, [&] {
            insert(child, kNote, QStringLiteral("pushed"));
            const bool pushed = child->save();
            edited->setValue(kTitle, QStringLiteral("new, edited"));
            parent->deleteObject(doomed);
            return pushed;
        });
        EXPECT_EQ(meanwhile.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the changes waited for the store's write";
        EXPECT_FALSE(finished.load());
        held.release();
        saver.join();
        EXPECT_TRUE(meanwhile.get());
        if (writer)
            writer->letGo();

        if (storeRefuses) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(saveError.code, SQLITE_BUSY);
            EXPECT_EQ(titlesInFile(parent), QStringList({ QStringLiteral("kept") }));
        } else {
            EXPECT_TRUE(saved) << saveError.description().toStdString();
            EXPECT_EQ(titlesInFile(parent),
                QStringList({ QStringLiteral("doomed"), QStringLiteral("kept, edited"), QStringLiteral("new") }));
        }
        EXPECT_TRUE(parent->hasChanges());
        const QStringList expected
            = { QStringLiteral("kept, edited"), QStringLiteral("new, edited"), QStringLiteral("pushed") };
        EXPECT_EQ(titlesOf(fetchAll(parent, kNote)), expected);
        Error error;
        ASSERT_TRUE(parent->save(&error)) << error.description().toStdString();
        EXPECT_FALSE(parent->hasChanges());
        EXPECT_EQ(titlesInFile(parent), expected);
    }
}

// A context letting records go while a save writes (the store's lock held, the disk awaited) does not wait for the
// write: the items of a request let their records go while other items' writes are under way. The values the store
// cached for a record nobody holds go once the write is over; those of a record another context holds stay.
TEST(ObjectStoreContext, LettingRecordsGoDoesNotWaitForAWriteInProgress)
{
    const QString path = databasePath();
    ObjectID goneID, heldID;
    {
        auto context = openContext(notesModel(), path);
        ASSERT_TRUE(context);
        goneID = insert(context, kNote, QStringLiteral("gone"))->objectID();
        heldID = insert(context, kNote, QStringLiteral("held"))->objectID();
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    auto writer = openContext(notesModel(), path);
    ASSERT_TRUE(writer);
    const auto store = storeOf(writer);
    auto reader = fileView(writer);
    const auto holder = fileView(writer);
    ASSERT_TRUE(reader->existingObjectWithID(goneID));
    ASSERT_TRUE(reader->existingObjectWithID(heldID));
    ASSERT_TRUE(holder->existingObjectWithID(heldID));
    insert(writer, kNote, QStringLiteral("new"));

    HeldSave held;
    std::atomic<bool> saved { false };
    std::thread saver([&] { saved = writer->save(); });
    held.waitUntilInStore();
    auto letGo = std::async(std::launch::async, [&] { reader.reset(); });
    EXPECT_EQ(letGo.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "letting records go waited for the store's write";
    held.release();
    saver.join();
    letGo.get();
    EXPECT_TRUE(saved.load());
    EXPECT_FALSE(store->hasCachedNode(goneID));
    EXPECT_TRUE(store->hasCachedNode(heldID));
    EXPECT_EQ(holder->existingObjectWithID(heldID)->value(kTitle).toString(), QStringLiteral("held"));
}

// Saving "the changes through a count" is done by any save that wrote them, and only by one that did: a save that
// failed wrote nothing (the hide erases the plaintext on the strength of this answer).
TEST(ObjectStoreContext, ChangesThroughACountAreSavedOnlyByASaveThatWroteThem)
{
    const QString path = databasePath();
    auto parent = openImpatientContext(path);
    ASSERT_TRUE(parent);
    auto child = childOf(parent);
    const auto push = [&](const QString &title) {
        insert(child, kNote, title);
        EXPECT_TRUE(child->save());
        return parent->changeCount();
    };

    const quint64 first = push(QStringLiteral("a"));
    ASSERT_TRUE(parent->save()); // someone else's save wrote "a"
    push(QStringLiteral("b"));
    EXPECT_TRUE(parent->saveChangesThrough(first));
    EXPECT_EQ(titlesInFile(parent), QStringList({ QStringLiteral("a") })) << "nothing is written for it";
    EXPECT_TRUE(parent->hasChanges());

    ForeignWriter writer(path);
    const quint64 third = push(QStringLiteral("c"));
    Error error;
    EXPECT_FALSE(parent->save(&error));
    EXPECT_FALSE(parent->saveChangesThrough(third, &error));
    EXPECT_EQ(error.code, SQLITE_BUSY);
    writer.letGo();
    ASSERT_TRUE(parent->saveChangesThrough(third, &error)) << error.description().toStdString();
    EXPECT_EQ(titlesInFile(parent), QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    EXPECT_FALSE(parent->hasChanges());
}

TEST(ObjectStoreContext, ClosingTheStoreKeepsChangesAlreadyQueued)
{
    const QString path = databasePath();
    {
        auto parent = openContext(notesModel(), path);
        std::vector<std::shared_ptr<ObjectContext>> children;
        for (int i = 0; i < 50; ++i) {
            auto child = childOf(parent);
            children.push_back(child);
            child->performBlock([child, parent, i] {
                // Not checked here: the count below says what reached the store.
                insert(child, kNote, QStringLiteral("child %1").arg(i));
                (void)child->save();
                parent->performBlock([parent] { (void)parent->save(); });
            });
        }
        for (int i = 0; i < 50; ++i) {
            parent->performBlock([parent, i] {
                insert(parent, kNote, QStringLiteral("queued %1").arg(i));
                (void)parent->save();
            });
        }
        closeStore(parent); // at once, with the blocks above still queued
    }
    auto context = openContext(notesModel(), path);
    EXPECT_EQ(fetchAll(context, kNote).size(), 100);
}

TEST(ObjectStoreContext, SnapshotsSeeTheChainsChangesAndRegisterNothing)
{
    const QString path = databasePath();
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    auto group = insert(context, kGroup, QStringLiteral("g"));
    auto kept = insert(context, kNote, QStringLiteral("kept"));
    auto renamed = insert(context, kNote, QStringLiteral("old name"));
    auto deleted = insert(context, kNote, QStringLiteral("deleted"));
    kept->setRelatedObject(kCategory, group);
    ASSERT_TRUE(context->save());
    const ObjectID keptID = kept->objectID(), renamedID = renamed->objectID(), deletedID = deleted->objectID();
    closeStore(context);

    context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    // Saved records only: one read of the file, and nothing is registered or cached for it.
    auto snapshots = context->fetchSnapshots(FetchRequest(kNote));
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->size(), 3);
    EXPECT_EQ(snapshots->at(0).objectID, keptID);
    EXPECT_EQ(snapshots->at(0).values.value(kTitle).toString(), QStringLiteral("kept"));
    EXPECT_EQ(snapshots->at(0).values.value(kCategory).value<ObjectID>(), group->objectID());
    EXPECT_FALSE(snapshots->at(1).values.contains(kCategory));
    EXPECT_TRUE(context->registeredObjects().isEmpty());
    EXPECT_EQ(storeOf(context)->cachedNodeCount(), 0);

    // Unsaved changes of the parent and of the child itself are seen, still without registering anything new.
    context->existingObjectWithID(renamedID)->setValue(kTitle, QStringLiteral("new name"));
    auto child = childOf(context);
    child->deleteObject(child->existingObjectWithID(deletedID));
    insert(child, kNote, QStringLiteral("inserted"));
    const qsizetype registered = child->registeredObjects().size();
    snapshots = child->fetchSnapshots(FetchRequest(kNote));
    ASSERT_TRUE(snapshots);
    QStringList titles;
    for (const ObjectSnapshot &snapshot : *snapshots)
        titles << snapshot.values.value(kTitle).toString();
    EXPECT_EQ(titles, QStringList({ QStringLiteral("kept"), QStringLiteral("new name"), QStringLiteral("inserted") }));
    EXPECT_EQ(child->registeredObjects().size(), registered);

    EXPECT_EQ(child->snapshotOfObjectWithID(renamedID)->value(kTitle).toString(), QStringLiteral("new name"));
    Error error;
    EXPECT_FALSE(child->snapshotOfObjectWithID(deletedID, &error));
    EXPECT_EQ(error.code, ObjectStoreErrorCode::ObjectNotFound);
    EXPECT_EQ(context->snapshotOfObjectWithID(deletedID)->value(kTitle).toString(), QStringLiteral("deleted"));
}

namespace {

// Reads every note by position, page by page, as "title|category title" lines (<nil> for an absent value), and
// checks that each line's category ID agrees with the note's own snapshot.
QStringList rowLines(const std::shared_ptr<ObjectContext> &context, int page)
{
    QStringList lines;
    for (ObjectID after;;) {
        FetchRequest request(kNote);
        request.setFetchLimit(page);
        request.setPropertiesToFetch({ kTitle, kCategory, kCategory + QStringLiteral(".title") });
        if (!after.isNull())
            request.setPredicate(Predicate::withFormat(QStringLiteral("SELF > %@"), { QVariant::fromValue(after) }));
        Error error;
        const auto rows = context->fetchRowValues(request, &error);
        EXPECT_TRUE(rows) << error.description().toStdString();
        if (!rows || rows->size() == 0)
            break;
        EXPECT_EQ(rows->width, 3);
        for (qsizetype r = 0; r < rows->size(); ++r) {
            const auto text = [&](qsizetype c) {
                const QVariant v = rows->value(r, c);
                return v.isValid() ? v.toString() : QStringLiteral("<nil>");
            };
            lines << text(0) + QLatin1Char('|') + text(2);
            const auto snapshot = context->snapshotOfObjectWithID(rows->objectIDs.at(r));
            EXPECT_TRUE(snapshot);
            if (snapshot) {
                EXPECT_EQ(rows->value(r, 1).value<ObjectID>(), snapshot->value(kCategory).value<ObjectID>());
            }
        }
        after = rows->objectIDs.last();
        if (rows->size() < page)
            break;
    }
    return lines;
}

} // namespace

// A read by position answers each record once, in order, page after page of the same kept statement, with the
// values of a to-one path where it leads to a record (a note without a group, or a group without a title, is still
// answered); a save between pages is seen by the next page; through unsaved changes it answers the same as the
// records' snapshots.
TEST(ObjectStoreContext, RowValuesReadByPositionFollowToOnePathsPageByPage)
{
    const QString path = databasePath();
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    auto work = insert(context, kGroup, QStringLiteral("Work"));
    auto untitled = context->insertNewObject(kGroup);
    const struct
    {
        const char *title;
        std::shared_ptr<ManagedObject> group;
    } notes[] = { { "a", work }, { "b", nullptr }, { "c", untitled }, { "d", work }, { "e", nullptr } };
    for (const auto &n : notes)
        insert(context, kNote, QString::fromLatin1(n.title))->setRelatedObject(kCategory, n.group);
    ASSERT_TRUE(context->save());
    closeStore(context);

    context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    const QStringList saved { QStringLiteral("a|Work"), QStringLiteral("b|<nil>"), QStringLiteral("c|<nil>"),
        QStringLiteral("d|Work"), QStringLiteral("e|<nil>") };
    for (const int page : { 1, 2, 5, 100 })
        EXPECT_EQ(rowLines(context, page), saved) << "pages of " << page;
    EXPECT_TRUE(context->registeredObjects().isEmpty());
    EXPECT_EQ(storeOf(context)->cachedNodeCount(), 0);

    // Naming nothing, or a path through a to-many relationship, is refused.
    FetchRequest refused(kNote);
    Error error;
    EXPECT_FALSE(context->fetchRowValues(refused, &error));
    EXPECT_FALSE(error.isNull());
    FetchRequest toMany(kGroup);
    toMany.setPropertiesToFetch({ kItems + QStringLiteral(".title") });
    EXPECT_FALSE(context->fetchRowValues(toMany, &error));

    // A record saved after the statement was kept is read by its next run.
    insert(context, kNote, QStringLiteral("f"));
    ASSERT_TRUE(context->save());
    EXPECT_EQ(rowLines(context, 2), saved + QStringList { QStringLiteral("f|<nil>") });

    // Unsaved changes of the parent and of a child: a rename, a group's rename, a deletion and an insertion.
    context->performBlockAndWait([&] {
        const auto notesNow = context->executeFetchRequest(FetchRequest(kNote));
        ASSERT_TRUE(notesNow);
        notesNow->at(0)->setValue(kTitle, QStringLiteral("a2"));
    });
    auto child = childOf(context);
    child->performBlockAndWait([&] {
        child->existingObjectWithID(work->objectID())->setValue(kTitle, QStringLiteral("Office"));
        const auto notesNow = child->executeFetchRequest(FetchRequest(kNote));
        ASSERT_TRUE(notesNow);
        child->deleteObject(notesNow->at(1));
        insert(child, kNote, QStringLiteral("g"))
            ->setRelatedObject(kCategory, child->existingObjectWithID(work->objectID()));
        EXPECT_EQ(rowLines(child, 2),
            (QStringList { QStringLiteral("a2|Office"), QStringLiteral("c|<nil>"), QStringLiteral("d|Office"),
                QStringLiteral("e|<nil>"), QStringLiteral("f|<nil>"), QStringLiteral("g|Office") }));
    });
}

// Binary values read into a caller's buffer are views of it, each with its own bytes however the buffer grew while
// the page was read (the first pages start from an empty buffer, later ones reuse its room), also when a page is made
// in the lists of the one before: an absent value stays absent, an empty one stays an empty non-null array, and every
// page answers what a read without a buffer answers.
TEST(ObjectStoreContext, RowValuesReadIntoABufferAreViewsOfTheirOwnBytes)
{
    const QString path = databasePath();
    auto context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    const QString content = QStringLiteral("content");
    const struct
    {
        const char *title;
        QByteArray bytes; // null: no value
    } notes[] = {
        { "absent", QByteArray() }, { "empty", QByteArray("") }, { "short", QByteArray("abc") },
        { "large", QByteArray(300000, 'L') }, // grows the buffer past what the page read before it
        { "after large", QByteArray(70000, 'A') + QByteArray("\0tail", 5) }, { "absent again", QByteArray() },
        { "one byte, \u00fcn\u00efcode \u2603", QByteArray(1, '\xff') }, // a title beyond ASCII
    };
    for (const auto &n : notes) {
        auto note = insert(context, kNote, QString::fromUtf8(n.title));
        if (!n.bytes.isNull())
            note->setValue(content, n.bytes);
    }
    ASSERT_TRUE(context->save());
    closeStore(context);

    context = openContext(notesModel(), path);
    ASSERT_TRUE(context);
    for (const int page : { 1, 3, 100 }) {
        QByteArray buffer;
        std::optional<ObjectRows> spare; // the page before, whose lists the next read takes, as a load does
        qsizetype index = 0;
        for (ObjectID after;;) {
            FetchRequest request(kNote);
            request.setFetchLimit(page);
            request.setPropertiesToFetch({ kTitle, content });
            if (!after.isNull())
                request.setPredicate(
                    Predicate::withFormat(QStringLiteral("SELF > %@"), { QVariant::fromValue(after) }));
            Error error;
            const auto owned = context->fetchRowValues(request, &error);
            auto viewed = context->fetchRowValues(request, &error, &buffer, spare ? &*spare : nullptr);
            ASSERT_TRUE(owned && viewed) << error.description().toStdString();
            ASSERT_EQ(viewed->size(), owned->size());
            if (viewed->size() == 0)
                break;
            for (qsizetype r = 0; r < viewed->size(); ++r, ++index) {
                ASSERT_LT(index, qsizetype(std::size(notes)));
                const auto &expected = notes[index];
                SCOPED_TRACE(std::string(expected.title) + ", pages of " + std::to_string(page));
                // Text comes as its stored bytes, read as the string a read without a buffer answers.
                const QVariant title = viewed->value(r, 0);
                ASSERT_EQ(title.metaType(), QMetaType::fromType<QByteArray>());
                EXPECT_EQ(sqlite::textFromBytes(title.toByteArray()), QString::fromUtf8(expected.title));
                EXPECT_EQ(owned->value(r, 0).toString(), QString::fromUtf8(expected.title));
                const QVariant value = viewed->value(r, 1);
                EXPECT_EQ(value.isValid(), !expected.bytes.isNull());
                EXPECT_EQ(owned->value(r, 1).isValid(), value.isValid());
                if (!value.isValid())
                    continue;
                const QByteArray bytes = value.toByteArray();
                EXPECT_FALSE(bytes.isNull());
                EXPECT_EQ(bytes, expected.bytes);
                EXPECT_EQ(bytes, owned->value(r, 1).toByteArray());
                if (!bytes.isEmpty()) {
                    EXPECT_GE(bytes.constData(), buffer.constData());
                    EXPECT_LE(bytes.constData() + bytes.size(), buffer.constData() + buffer.size());
                }
            }
            after = viewed->objectIDs.last();
            if (viewed->size() < page)
                break;
            spare = std::move(viewed);
        }
        EXPECT_EQ(index, qsizetype(std::size(notes))) << "pages of " << page;
    }
}

// An owner's members deleted in the store at once: exactly its rows go (another owner's, made in between, stay),
// a refusal part-way keeps every row and every record as it was, and each context of the chain then agrees with
// the store: the loaded lists are empty, held records are gone with their unsaved changes, and a member inserted
// but never saved is not written by a later save.
TEST(ObjectStoreContext, DeletingAnOwnersMembersInTheStoreLeavesOthersAndTheChainAgrees)
{
    const QString path = databasePath();
    auto context = openContext(notesModel(), path);
    auto child = childOf(context);
    ObjectID mineID;
    ObjectID theirsID;
    QList<ObjectID> myNotes;
    child->performBlockAndWait([&] {
        auto mine = insert(child, kGroup, QStringLiteral("mine"));
        auto theirs = insert(child, kGroup, QStringLiteral("theirs"));
        mineID = mine->objectID();
        theirsID = theirs->objectID();
        for (int i = 0; i < 10; ++i) {
            const bool isMine = i % 3 != 1;
            auto note = insert(child, kNote, QStringLiteral("%1 %2").arg(isMine ? "m" : "t").arg(i));
            note->setRelatedObject(kCategory, isMine ? mine : theirs);
            if (isMine)
                myNotes << note->objectID();
        }
        ASSERT_TRUE(child->save());
        ASSERT_TRUE(context->save());
    });
    const QStringList theirTitles { QStringLiteral("t 1"), QStringLiteral("t 4"), QStringLiteral("t 7") };
    const QStringList myTitles { QStringLiteral("m 0"), QStringLiteral("m 2"), QStringLiteral("m 3"),
        QStringLiteral("m 5"), QStringLiteral("m 6"), QStringLiteral("m 8"), QStringLiteral("m 9") };
    // The parent holds its list and a member with an unsaved change; the child its list and a new member.
    context->performBlockAndWait([&] {
        EXPECT_EQ(titlesOf(context->objectWithID(mineID)->relatedObjects(kItems)), myTitles);
        context->objectWithID(myNotes.first())->setValue(kTitle, QStringLiteral("m 0 renamed"));
    });
    child->performBlockAndWait([&] {
        auto mine = child->objectWithID(mineID);
        EXPECT_EQ(mine->relatedObjects(kItems).size(), myTitles.size());
        insert(child, kNote, QStringLiteral("m new"))->setRelatedObject(kCategory, mine);
    });

    const auto exec = [&path](const char *sql) {
        sqlite::Database db;
        EXPECT_TRUE(db.open(path).isNull());
        EXPECT_TRUE(db.key("secret").isNull());
        EXPECT_TRUE(db.exec(sql).isNull()) << sql;
    };
    exec("CREATE TRIGGER keep BEFORE DELETE ON NVNoteManagedObject WHEN old.title = 'm 9' "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    child->performBlockAndWait([&] {
        Error error;
        EXPECT_FALSE(child->deleteMembersInStore(child->objectWithID(mineID), kItems, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(child->objectWithID(mineID)->relatedObjects(kItems).size(), myTitles.size() + 1);
        EXPECT_TRUE(child->existingObjectWithID(myNotes.last()));
    });
    EXPECT_EQ(titlesInFile(context), QStringList(myTitles + theirTitles));
    context->performBlockAndWait(
        [&] { EXPECT_EQ(context->objectWithID(myNotes.first())->value(kTitle), QStringLiteral("m 0 renamed")); });

    exec("DROP TRIGGER keep");
    child->performBlockAndWait([&] {
        Error error;
        ASSERT_TRUE(child->deleteMembersInStore(child->objectWithID(mineID), kItems, &error))
            << error.description().toStdString();
        EXPECT_TRUE(child->objectWithID(mineID)->relatedObjects(kItems).isEmpty());
        EXPECT_EQ(titlesOf(child->objectWithID(theirsID)->relatedObjects(kItems)), theirTitles);
        EXPECT_FALSE(child->existingObjectWithID(myNotes.last()));
        EXPECT_FALSE(child->hasChanges());
    });
    EXPECT_EQ(titlesInFile(context), theirTitles);
    context->performBlockAndWait([&] {
        EXPECT_TRUE(context->objectWithID(mineID)->relatedObjects(kItems).isEmpty());
        Error error;
        EXPECT_FALSE(context->existingObjectWithID(myNotes.first(), &error));
        EXPECT_EQ(error.code, ObjectStoreErrorCode::ObjectNotFound);
        EXPECT_FALSE(context->hasChanges());
    });

    // Saving both afterwards writes none of the forgotten changes back.
    child->performBlockAndWait([&] {
        ASSERT_TRUE(child->save());
        ASSERT_TRUE(context->save());
    });
    EXPECT_EQ(titlesInFile(context), theirTitles);
    auto reopened = fileView(context);
    reopened->performBlockAndWait([&] {
        EXPECT_TRUE(reopened->objectWithID(mineID)->relatedObjects(kItems).isEmpty());
        EXPECT_EQ(titlesOf(reopened->objectWithID(theirsID)->relatedObjects(kItems)), theirTitles);
    });
}

// Owners' members deleted from several threads at once, while a save holds the store (so the deletions queue up and
// share transactions): each caller's answer is about its own owner only. An owner whose deletion succeeded has no
// row left and its caller's context forgets exactly its records; one that failed (a refusal of any owner in the
// same transaction) keeps every row and record; the refused owner always fails; and the failed ones succeed when
// asked again.
TEST(ObjectStoreContext, DeletionsOfSeveralOwnersAtOnceAnswerEachCallerForItsOwnOnly)
{
    constexpr int kOwners = 6;
    constexpr int kRefused = 3;
    const QString path = databasePath();
    auto context = openContext(notesModel(), path);
    QList<ObjectID> owners;
    QList<QList<ObjectID>> notes(kOwners);
    context->performBlockAndWait([&] {
        for (int o = 0; o < kOwners; ++o) {
            auto owner = insert(context, kGroup, QStringLiteral("g%1").arg(o));
            owners << owner->objectID();
            for (int n = 0; n < 3; ++n) {
                auto note = insert(context, kNote, QStringLiteral("g%1 n%2").arg(o).arg(n));
                note->setRelatedObject(kCategory, owner);
                notes[o] << note->objectID();
            }
        }
        ASSERT_TRUE(context->save());
    });
    const auto titlesOfOwner = [](int o) {
        return QStringList { QStringLiteral("g%1 n0").arg(o), QStringLiteral("g%1 n1").arg(o),
            QStringLiteral("g%1 n2").arg(o) };
    };
    {
        sqlite::Database db;
        ASSERT_TRUE(db.open(path).isNull());
        ASSERT_TRUE(db.key("secret").isNull());
        ASSERT_TRUE(db.exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON NVNoteManagedObject WHEN old.title = "
                                           "'g%1 n1' BEGIN SELECT RAISE(ABORT, 'kept'); END")
                                .arg(kRefused)
                                .toUtf8()
                                .constData())
                        .isNull());
    }
    // Each owner's own child context holds its list and records, as an item's context does.
    QList<std::shared_ptr<ObjectContext>> children;
    for (int o = 0; o < kOwners; ++o) {
        children << childOf(context);
        children[o]->performBlockAndWait([&] {
            EXPECT_EQ(titlesOf(children[o]->objectWithID(owners[o])->relatedObjects(kItems)), titlesOfOwner(o));
        });
    }

    // One round: the owners' deletions asked for at once while a save holds the store, then each caller's answer
    // checked against the file and against its own context and the top-level one. Answers which owners failed.
    const auto round = [&](const QList<int> &which, const QString &loose) {
        std::vector<std::future<bool>> answers;
        {
            HeldSave held;
            insert(context, kNote, loose);
            std::thread saver([&] { EXPECT_TRUE(context->save()); });
            held.waitUntilInStore();
            for (const int o : which) {
                answers.push_back(std::async(std::launch::async, [&, o] {
                    bool deleted = false;
                    children[o]->performBlockAndWait([&] {
                        deleted = children[o]->deleteMembersInStore(children[o]->objectWithID(owners[o]), kItems);
                    });
                    return deleted;
                }));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // room for the callers to queue up
            held.release();
            saver.join();
        }
        QList<int> failed;
        for (qsizetype i = 0; i < which.size(); ++i) {
            const int o = which[i];
            SCOPED_TRACE("owner " + std::to_string(o));
            EXPECT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
            const bool deleted = answers[i].get();
            if (!deleted)
                failed << o;
            children[o]->performBlockAndWait([&] {
                EXPECT_EQ(titlesOf(children[o]->objectWithID(owners[o])->relatedObjects(kItems)),
                    deleted ? QStringList() : titlesOfOwner(o));
                for (const ObjectID &note : std::as_const(notes[o]))
                    EXPECT_EQ(bool(children[o]->existingObjectWithID(note)), !deleted);
                EXPECT_FALSE(children[o]->hasChanges());
            });
            context->performBlockAndWait([&] {
                EXPECT_EQ(titlesOf(context->objectWithID(owners[o])->relatedObjects(kItems)),
                    deleted ? QStringList() : titlesOfOwner(o));
            });
        }
        return failed;
    };
    QList<int> everyOwner;
    for (int o = 0; o < kOwners; ++o)
        everyOwner << o;
    const QList<int> failed = round(everyOwner, QStringLiteral("loose 1"));
    EXPECT_TRUE(failed.contains(kRefused));
    QStringList expected { QStringLiteral("loose 1") };
    for (const int o : failed)
        expected << titlesOfOwner(o);
    expected.sort();
    EXPECT_EQ(titlesInFile(context), expected);

    {
        sqlite::Database db;
        ASSERT_TRUE(db.open(path).isNull());
        ASSERT_TRUE(db.key("secret").isNull());
        ASSERT_TRUE(db.exec("DROP TRIGGER keep").isNull());
    }
    EXPECT_EQ(round(failed, QStringLiteral("loose 2")), QList<int>());
    EXPECT_EQ(titlesInFile(context), QStringList({ QStringLiteral("loose 1"), QStringLiteral("loose 2") }));
}

// Releasing saved members also lets go of the owner's loaded list of them (else a writer of many records keeps an
// ID per record), and the list read again answers as before: the store's members with the context's own unsaved
// deletion and insertion applied.
TEST(ObjectStoreContext, ReleasedMembersLetGoOfTheirOwnersListWhichReadsBackTheSame)
{
    auto context = openContext(notesModel(), databasePath());
    auto child = childOf(context);
    ObjectID groupID;
    QList<ObjectID> saved;
    child->performBlockAndWait([&] {
        auto group = insert(child, kGroup, QStringLiteral("g"));
        groupID = group->objectID();
        for (int i = 0; i < 3; ++i) {
            auto note = insert(child, kNote, QStringLiteral("n%1").arg(i));
            note->setRelatedObject(kCategory, group);
            saved << note->objectID();
        }
        ASSERT_TRUE(child->save());
        ASSERT_TRUE(context->save());
    });
    context->performBlockAndWait([&] {
        EXPECT_EQ(context->objectWithID(groupID)->relatedObjects(kItems).size(), 3);
        context->releaseSavedObjects(saved);
        EXPECT_EQ(context->heldMemberCount(), 0);
        EXPECT_EQ(titlesOf(context->objectWithID(groupID)->relatedObjects(kItems)),
            (QStringList { QStringLiteral("n0"), QStringLiteral("n1"), QStringLiteral("n2") }));
    });
    child->performBlockAndWait([&] {
        const auto group = child->objectWithID(groupID);
        EXPECT_EQ(group->relatedObjects(kItems).size(), 3);
        child->deleteObject(child->objectWithID(saved.first()));
        insert(child, kNote, QStringLiteral("n3"))->setRelatedObject(kCategory, group);
        EXPECT_EQ(child->heldMemberCount(), 3);
        child->releaseSavedObjects(saved);
        EXPECT_EQ(child->heldMemberCount(), 0);
        EXPECT_EQ(titlesOf(group->relatedObjects(kItems)),
            (QStringList { QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n3") }));
    });
}

// Saved records a writer no longer holds leave both contexts of the chain; a record with an unsaved change stays,
// and a released record reads back whole, with its relationship, through a new object.
TEST(ObjectStoreContext, ReleasedSavedObjectsLeaveTheContextsAndReadBackWhole)
{
    auto context = openContext(notesModel(), databasePath());
    auto child = childOf(context);
    ObjectID groupID;
    QList<ObjectID> saved;
    ObjectID unsaved;
    child->performBlockAndWait([&] {
        auto group = insert(child, kGroup, QStringLiteral("g"));
        groupID = group->objectID();
        for (int i = 0; i < 3; ++i) {
            auto note = insert(child, kNote, QStringLiteral("n%1").arg(i));
            note->setRelatedObject(kCategory, group);
            saved << note->objectID();
        }
        ASSERT_TRUE(child->save());
        ASSERT_TRUE(context->save());
        auto changed = child->objectWithID(saved.first());
        changed->setValue(kTitle, QStringLiteral("changed, not saved"));
        unsaved = saved.first();
        child->releaseSavedObjects(saved);
    });
    context->releaseSavedObjects(saved);
    const auto registeredNotes = [](const std::shared_ptr<ObjectContext> &ctx) {
        QList<ObjectID> ids;
        for (const auto &object : ctx->registeredObjects()) {
            if (object->entity()->name() == kNote)
                ids << object->objectID();
        }
        return ids;
    };
    EXPECT_EQ(registeredNotes(child), QList<ObjectID> { unsaved });
    EXPECT_EQ(registeredNotes(context), QList<ObjectID>());

    child->performBlockAndWait([&] {
        const auto again = child->existingObjectWithID(saved.last());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->value(kTitle).toString(), QStringLiteral("n2"));
        EXPECT_EQ(again->relatedObject(kCategory), child->objectWithID(groupID));
        EXPECT_EQ(child->objectWithID(unsaved)->value(kTitle).toString(), QStringLiteral("changed, not saved"));
        EXPECT_EQ(titlesOf(child->objectWithID(groupID)->relatedObjects(kItems)),
            (QStringList { QStringLiteral("changed, not saved"), QStringLiteral("n1"), QStringLiteral("n2") }));
    });
}

namespace {

// The titles a reader answers for the notes after `after` up to `upTo` (null: no bound), in pages of two.
QStringList readerTitles(EncryptedStore::RowReader &reader, const ObjectID &from, const ObjectID &upTo)
{
    QStringList titles;
    QByteArray buffer;
    for (ObjectID after = from;;) {
        FetchRequest request(kNote);
        request.setFetchLimit(2);
        request.setPropertiesToFetch({ kTitle });
        if (!after.isNull() && !upTo.isNull())
            request.setPredicate(Predicate::withFormat(
                QStringLiteral("SELF > %@ AND SELF <= %@"), { QVariant::fromValue(after), QVariant::fromValue(upTo) }));
        else if (!after.isNull())
            request.setPredicate(Predicate::withFormat(QStringLiteral("SELF > %@"), { QVariant::fromValue(after) }));
        else if (!upTo.isNull())
            request.setPredicate(Predicate::withFormat(QStringLiteral("SELF <= %@"), { QVariant::fromValue(upTo) }));
        Error error;
        const auto rows = reader.fetchRowValues(request, &error, &buffer);
        EXPECT_TRUE(rows) << error.description().toStdString();
        if (!rows || rows->size() == 0)
            break;
        for (qsizetype r = 0; r < rows->size(); ++r)
            titles << sqlite::textFromBytes(rows->value(r, 0).toByteArray());
        after = rows->objectIDs.last();
    }
    return titles;
}

} // namespace

// Readers on connections of their own read the committed records beside the store, in runs of row numbers that
// together answer what one read does, a removed row between them included; a save between their reads is seen by
// the next one and is not held back by them. A context with unsaved changes, or a closed store, opens none.
TEST(ObjectStoreContext, RowReadersReadTheCommittedRecordsInRunsBesideTheStore)
{
    for (const QString &passphrase : { QStringLiteral("secret"), QString() }) {
        SCOPED_TRACE(passphrase.isNull() ? "plain store" : "keyed store");
        const QString path
            = databasePath(passphrase.isNull() ? QStringLiteral("plain.db") : QStringLiteral("keyed.db"));
        auto context = openContext(notesModel(), path, passphrase);
        ASSERT_TRUE(context);
        auto empty = context->openRowReader();
        ASSERT_TRUE(empty);
        EXPECT_FALSE(empty->rowRange(kNote)) << "an empty table has no range";
        empty.reset();

        QList<std::shared_ptr<ManagedObject>> notes;
        for (const char *title : { "a", "b", "c", "d", "e", "f", "g" })
            notes << insert(context, kNote, QString::fromLatin1(title));
        ASSERT_TRUE(context->save());
        context->deleteObject(notes.at(3)); // "d"
        ASSERT_TRUE(context->save());

        auto first = context->openRowReader();
        auto second = context->openRowReader();
        ASSERT_TRUE(first && second);
        const auto range = first->rowRange(kNote);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->first, notes.at(0)->objectID());
        EXPECT_EQ(range->second, notes.at(6)->objectID());
        // Runs split at the removed row and elsewhere answer the whole table between them, each record once.
        const quint64 removed = notes.at(3)->objectID().referenceObject();
        for (const quint64 split : { removed, removed - 1, range->first.referenceObject() }) {
            const ObjectID bound = first->objectID(kNote, split);
            EXPECT_EQ(readerTitles(*first, ObjectID(), bound) + readerTitles(*second, bound, ObjectID()),
                QStringList({ "a", "b", "c", "e", "f", "g" }))
                << "split after row " << split;
        }

        // A save while both readers are open is not held back, and the next read sees it.
        insert(context, kNote, QStringLiteral("h"));
        ASSERT_TRUE(context->save());
        EXPECT_EQ(readerTitles(*second, notes.at(5)->objectID(), ObjectID()), QStringList({ "g", "h" }));

        notes.at(0)->setValue(kTitle, QStringLiteral("unsaved"));
        EXPECT_FALSE(context->openRowReader()) << "a reader would not see the context's unsaved change";
        notes.at(0)->setValue(kTitle, QStringLiteral("a"));
        const auto store = storeOf(context);
        closeStore(context);
        EXPECT_FALSE(EncryptedStore::openRowReader(store)) << "the store is closed";
        EXPECT_EQ(readerTitles(*first, ObjectID(), ObjectID()), QStringList({ "a", "b", "c", "e", "f", "g", "h" }))
            << "an open reader keeps reading after the store closed";
    }
}
