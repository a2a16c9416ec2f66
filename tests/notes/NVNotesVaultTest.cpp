/*
 * Runs the notes vault against a real encrypted database and judges it from two sides: by the
 * objects in memory, and by the file as read through rawQuery(), the sqlcipher shell, a second
 * vault or another process. A vault has no context until a load succeeds, and notes and groups are
 * added after that. Some tests unload the vault and reopen the file with a new one; others read
 * the file while the vault is open, to show that a change was written without waiting for
 * unload().
 */
#include "NotesTestSupport.h"
#include "notes/NVNoteContent.h"
#include "notes/NVNoteManagedObject.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QTextCursor>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace notestest;
using platform::KeyValueChange;
using platform::KeyValueChangeKind;

TEST(NVNotesVault, FirstLoadCreatesTheDatabaseThatOnlyThePasswordOpens)
{
    auto vault = makeVault();
    EXPECT_EQ(vault->indexURL(), QUrl::fromLocalFile(databasePath()));
    EXPECT_FALSE(vault->context());
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    EXPECT_TRUE(vault->items().isEmpty());
    EXPECT_TRUE(vault->categories().isEmpty());
    auto group = vault->addCategoryWithTitle(QStringLiteral("Recipes"));
    vault->addNoteWithTitle(QStringLiteral("Bread"), group);
    vault->addNoteWithTitle(QStringLiteral("Shopping"), nullptr);
    vault->unload();
    // The mask covers the read, write and execute bits of owner, user, group and other. Qt reports
    // the current user's rights beside the owner's, so mode 0600 shows as both pairs, and a bit
    // for group or others fails the comparison.
    EXPECT_EQ(QFileInfo(databasePath()).permissions() & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // LEFT JOIN keeps the note that has no group and ifnull() prints a dash for it, which gives
    // Shopping/- beside Bread/Recipes.
    const QString good = sqlcipherShell(kPassword,
        QStringLiteral(".tables\nSELECT n.title || '/' || ifnull(c.title, '-') FROM NVNoteManagedObject n "
                       "LEFT JOIN NVNoteCategoryManagedObject c ON n.category_id = c.id ORDER BY n.id;"));
    EXPECT_TRUE(good.contains(QStringLiteral("NVNoteCategoryManagedObject")));
    EXPECT_TRUE(good.contains(QStringLiteral("NVNoteManagedObject")));
    EXPECT_TRUE(good.contains(QStringLiteral("meta")));
    EXPECT_TRUE(good.contains(QStringLiteral("Bread/Recipes\nShopping/-"))) << good.toStdString();

    // The error text is checked along with the missing title, since an empty answer alone could
    // also come from an empty table.
    const QString bad
        = sqlcipherShell(QStringLiteral("correct horse "), QStringLiteral("SELECT title FROM NVNoteManagedObject;"));
    EXPECT_FALSE(bad.contains(QStringLiteral("Bread")));
    EXPECT_TRUE(bad.contains(QStringLiteral("file is encrypted or is not a database"))) << bad.toStdString();
}

// Notes go in as A, B, C, D with B and D in the group, and a load lists them as A, C, B, D. B, at
// index 2 after the reload, is the one that was given text.
TEST(NVNotesVault, NotesGroupsAndRichTextSurviveReopeningInListOrder)
{
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        auto group = vault->addCategoryWithTitle(QStringLiteral("Work"));
        vault->addNoteWithTitle(QStringLiteral("A"), nullptr);
        auto b = vault->addNoteWithTitle(QStringLiteral("B"), group);
        vault->addNoteWithTitle(QStringLiteral("C"), nullptr);
        vault->addNoteWithTitle(QStringLiteral("D"), group);
        b->setContent(richText());
        b->save();
        vault->unload();
    }
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    // Notes without a group first, then each group's notes.
    EXPECT_EQ(titles(vault->items()), QStringList({ "A", "C", "B", "D" }));
    ASSERT_EQ(vault->categories().size(), 1);
    const auto group = vault->categories().first();
    EXPECT_EQ(group->title(), QStringLiteral("Work"));
    EXPECT_EQ(titles(group->items()), QStringList({ "B", "D" }));
    for (const auto &note : group->items())
        EXPECT_EQ(note->category(), group);
    EXPECT_FALSE(vault->items().first()->category());
    expectRichText(vault->items().at(2)->content().get());
    EXPECT_FALSE(vault->items().first()->content()) << "a note saved without text has none";
}

// An open vault answers true to a second load whatever the password, so that answer says nothing
// about the password. A failed load leaves no context and no items, and the same vault object can
// then be loaded with the right one.
TEST(NVNotesVault, AWrongPasswordOpensNothingAndASecondLoadLooksAtNoPassword)
{
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        vault->addNoteWithTitle(QStringLiteral("A"), nullptr);
        EXPECT_TRUE(vault->loadWithPassword(QStringLiteral("anything")));
        EXPECT_EQ(vault->items().size(), 1);
        vault->unload();
    }
    auto vault = makeVault();
    EXPECT_FALSE(vault->loadWithPassword(QStringLiteral("wrong")));
    EXPECT_FALSE(vault->context());
    EXPECT_TRUE(vault->items().isEmpty());
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    EXPECT_EQ(titles(vault->items()), QStringList({ "A" }));
}

TEST(NVNotesVault, AnEmptyPasswordOrADatabaseThatIsNotAFileIsRefused)
{
    auto vault = makeVault();
    EXPECT_FALSE(vault->loadWithPassword(QString()));
    EXPECT_FALSE(QFileInfo::exists(databasePath())) << "an unencrypted database would have been made";

    // Nothing is written through a link planted in the bundle.
    const QString elsewhere = testsupport::testHome() + QStringLiteral("/elsewhere");
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    ASSERT_TRUE(QFile::link(elsewhere, databasePath()));
    // SQLite takes an empty file for a new database, so a load that followed the link could
    // succeed and write its tables into the target. The refusal and the target's size of 0 are
    // therefore checked separately.
    EXPECT_FALSE(vault->loadWithPassword(kPassword));
    EXPECT_EQ(QFileInfo(elsewhere).size(), 0);
}

// Without an old password the call needs an open database. The change acts on the open file, so
// the note added afterwards goes in under the new key without a reload, and both notes are found
// with it.
TEST(NVNotesVault, APasswordChangeKeysTheDatabaseWithTheNewPasswordOnly)
{
    auto vault = makeVault();
    EXPECT_FALSE(vault->setNewPassword(QStringLiteral("new one"))) << "nothing is open yet";
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    vault->addNoteWithTitle(QStringLiteral("kept"), nullptr);
    EXPECT_TRUE(vault->setNewPassword(QStringLiteral("new one")));
    vault->addNoteWithTitle(QStringLiteral("after"), nullptr);
    vault->unload();

    EXPECT_FALSE(makeVault()->loadWithPassword(kPassword));
    auto reopened = makeVault();
    ASSERT_TRUE(reopened->loadWithPassword(QStringLiteral("new one")));
    EXPECT_EQ(titles(reopened->items()), QStringList({ "kept", "after" }));
    reopened->unload();
    EXPECT_TRUE(sqlcipherShell(QStringLiteral("new one"), QStringLiteral("SELECT title FROM NVNoteManagedObject;"))
                    .contains(QStringLiteral("kept")));
}

// The failure used here is an empty new password. A false answer alone would not show that the key
// on disk was left as it was, so the file is reopened with the old password.
TEST(NVNotesVault, AFailedPasswordChangeAnswersNoAndKeepsTheOldPassword)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    vault->addNoteWithTitle(QStringLiteral("kept"), nullptr);
    EXPECT_FALSE(vault->setNewPassword(QString()));
    vault->unload();
    auto reopened = makeVault();
    ASSERT_TRUE(reopened->loadWithPassword(kPassword));
    EXPECT_EQ(titles(reopened->items()), QStringList({ "kept" }));
}

// The second argument is the current password, which opens a database that is not loaded. The
// wrong one is tried first: that the right one still works afterwards shows that the refused call
// changed no key. Then the old password fails on a fresh vault, and this one loads with the new.
TEST(NVNotesVault, APasswordChangeReachesADatabaseThatIsNotLoaded)
{
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        vault->addNoteWithTitle(QStringLiteral("kept"), nullptr);
        vault->unload();
    }
    auto vault = makeVault();
    EXPECT_FALSE(vault->setNewPassword(QStringLiteral("new one"), QStringLiteral("not the old one")));
    EXPECT_TRUE(vault->setNewPassword(QStringLiteral("new one"), kPassword));
    EXPECT_FALSE(vault->context()) << "the database is closed again";
    EXPECT_FALSE(makeVault()->loadWithPassword(kPassword));
    ASSERT_TRUE(vault->loadWithPassword(QStringLiteral("new one")));
    EXPECT_EQ(titles(vault->items()), QStringList({ "kept" }));
}

TEST(NVNotesVault, APasswordChangeWithoutADatabaseMakesNone)
{
    auto vault = makeVault();
    // With no file there is nothing to rekey, which counts as success; opening a database to find
    // out could have created one.
    EXPECT_TRUE(vault->setNewPassword(QStringLiteral("new one"), kPassword));
    EXPECT_FALSE(QFileInfo::exists(databasePath()));
}

TEST(NVNotesVault, DeletingAGroupKeepsItsNotesWithoutAGroupInMemoryAndOnDisk)
{
    auto vault = makeVault();
    auto reflector = std::make_shared<RecordingReflector>();
    vault->setReflector(reflector);
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    auto group = vault->addCategoryWithTitle(QStringLiteral("Old"));
    auto a = vault->addNoteWithTitle(QStringLiteral("A"), group);
    auto b = vault->addNoteWithTitle(QStringLiteral("B"), group);

    // Removing a group takes it away from its notes and does not delete them. Both sides of the
    // link have to let go, or a note would still name a group that the vault no longer lists.
    vault->removeCategory(group);
    EXPECT_FALSE(a->category());
    EXPECT_FALSE(b->category());
    EXPECT_TRUE(group->items().isEmpty());
    EXPECT_EQ(vault->items(), QList<std::shared_ptr<NVNote>>({ a, b }));
    EXPECT_TRUE(vault->categories().isEmpty());
    EXPECT_EQ(reflector->removed, QList<std::shared_ptr<NVNoteCategory>>({ group }));
    // Written by the same save: nothing further runs before the file is read.
    EXPECT_EQ(rawQuery(kPassword, QStringLiteral("SELECT title, category_id FROM NVNoteManagedObject ORDER BY id")),
        QStringList({ "A|<null>", "B|<null>" }));

    vault->unload();
    auto reopened = makeVault();
    ASSERT_TRUE(reopened->loadWithPassword(kPassword));
    EXPECT_EQ(titles(reopened->items()), QStringList({ "A", "B" }));
    EXPECT_TRUE(reopened->categories().isEmpty());
}

// The orphan's category_id still holds the number of a deleted row. A load that gathered notes
// group by group, plus those with a NULL id, would miss it; it has to be listed among the notes
// without a group.
TEST(NVNotesVault, ANoteWhoseGroupIsGoneIsStillListed)
{
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        vault->addNoteWithTitle(QStringLiteral("orphan"), vault->addCategoryWithTitle(QStringLiteral("G")));
        vault->addNoteWithTitle(QStringLiteral("plain"), nullptr);
        vault->unload();
    }
    // A group row lost behind the store's back (a damaged or hand-edited file).
    rawExec(kPassword, QStringLiteral("DELETE FROM NVNoteCategoryManagedObject;"));
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    EXPECT_EQ(titles(vault->items()), QStringList({ "orphan", "plain" }));
    EXPECT_FALSE(vault->items().first()->category());
}

TEST(NVNotesVault, ANoteWhoseTextCannotBeReadKeepsItUntilANewTextIsSet)
{
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        auto note = vault->addNoteWithTitle(QStringLiteral("damaged"), nullptr);
        note->setContent(richText());
        note->save();
        vault->unload();
    }
    // The magic and version 1 read well, but the text length that follows is 00FFFFFF, or 16777215
    // bytes, with nothing behind it. The content is thus refused at the text, not at the header.
    rawExec(kPassword, QStringLiteral("UPDATE NVNoteManagedObject SET content = X'4E564E54000100FFFFFF';"));
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    ASSERT_EQ(vault->items().size(), 1);
    auto note = vault->items().first();
    EXPECT_TRUE(note->contentUnreadable());
    EXPECT_FALSE(note->content());
    // Saving the title must leave the content column alone: the note has no document to write, and
    // storing that absence would destroy the old bytes.
    note->setTitle(QStringLiteral("renamed"));
    note->save();
    vault->writePendingSaves();
    EXPECT_EQ(rawQuery(kPassword, QStringLiteral("SELECT title, hex(content) FROM NVNoteManagedObject")),
        QStringList({ "renamed|4E564E54000100FFFFFF" }));

    auto text = std::make_shared<QTextDocument>();
    text->setPlainText(QStringLiteral("typed anew"));
    note->setContent(text);
    note->save();
    vault->unload();
    auto reopened = makeVault();
    ASSERT_TRUE(reopened->loadWithPassword(kPassword));
    ASSERT_TRUE(reopened->items().first()->content());
    EXPECT_EQ(reopened->items().first()->content()->toPlainText(), QStringLiteral("typed anew"));
}

// The worker asks for saves while the main thread types into the same document. A QTextDocument
// must not be read in one thread while another changes it, so the text has to be taken between two
// edits; a stored text that breaks off inside a word would show otherwise.
TEST(NVNotesVault, ANoteSavedFromAnotherThreadWhileTheMainThreadEditsItStaysWhole)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    auto note = vault->addNoteWithTitle(QStringLiteral("busy"), nullptr);
    auto text = std::make_shared<QTextDocument>();
    note->setContent(text);
    std::atomic<bool> done { false };
    std::thread saver([&] {
        // 300 rounds with a sleep of at least 300 microseconds spread the saves over 90 ms or
        // more, so that they overlap the typing.
        for (int i = 0; i < 300; ++i) {
            note->save();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done = true;
    });
    QTextCursor cursor(text.get());
    int edits = 0;
    while (!done) {
        // A word goes in with its trailing space in one call, so between two rounds the text ends
        // in a space, or in a line break after every 50th word. The check on the stored ending
        // rests on this.
        cursor.insertText(QStringLiteral("word%1 ").arg(edits++));
        if (edits % 50 == 0)
            cursor.insertBlock();
        QCoreApplication::processEvents();
    }
    saver.join();
    ASSERT_GT(edits, 0);
    // The last requests may still be queued when the worker ends; they get their turn before the
    // final text is taken.
    testsupport::spinEventLoop(std::chrono::milliseconds(20));
    drain();
    const QString finalText = text->toPlainText();
    vault->unload();

    auto reopened = makeVault();
    ASSERT_TRUE(reopened->loadWithPassword(kPassword));
    const auto stored = reopened->items().first();
    ASSERT_FALSE(stored->contentUnreadable());
    ASSERT_TRUE(stored->content());
    // What was stored is the whole text as it stood at one of the saves: the text up to some word. Words typed
    // after the last save request are not asked to be stored (the note does not watch its document; the
    // editor saves at the end of editing), so the final text may hold a few more.
    const QString storedText = stored->content()->toPlainText();
    // An empty text is a prefix of any other, so the next check means something only if this one
    // holds.
    EXPECT_FALSE(storedText.isEmpty());
    EXPECT_TRUE(finalText.startsWith(storedText)) << storedText.right(80).toStdString();
    EXPECT_TRUE(storedText.endsWith(QLatin1Char(' ')) || storedText.endsWith(QLatin1Char('\n')))
        << "a save wrote half a word: " << storedText.right(80).toStdString();
}

TEST(NVNotesVault, SavesStillPendingAreWrittenBeforeTheDatabaseCloses)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    auto edited = vault->addNoteWithTitle(QStringLiteral("edited"), nullptr);
    auto text = std::make_shared<QTextDocument>();
    text->setPlainText(QStringLiteral("not saved yet"));
    edited->setContent(text);
    auto asked = vault->addNoteWithTitle(QStringLiteral("asked"), nullptr);
    auto other = std::make_shared<QTextDocument>();
    other->setPlainText(QStringLiteral("save asked for on a worker"));
    asked->setContent(other);
    // Its hop to the main thread has not run when the database closes.
    std::thread([&] { asked->save(); }).join();
    // One text was set without a save being asked for; the other has a save that is still waiting.
    // The join above ensures that this request was made, and also that save() does not wait for
    // the main thread, which is blocked there and would hang. unload() has to write both.
    vault->unload();

    auto reopened = makeVault();
    ASSERT_TRUE(reopened->loadWithPassword(kPassword));
    ASSERT_EQ(reopened->items().size(), 2);
    ASSERT_TRUE(reopened->items().at(0)->content());
    EXPECT_EQ(reopened->items().at(0)->content()->toPlainText(), QStringLiteral("not saved yet"));
    ASSERT_TRUE(reopened->items().at(1)->content());
    EXPECT_EQ(reopened->items().at(1)->content()->toPlainText(), QStringLiteral("save asked for on a worker"));
}

TEST(NVNotesVault, RemovingNotesDeletesTheirRecordsAndAnnouncesOneRemoval)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    auto group = vault->addCategoryWithTitle(QStringLiteral("G"));
    auto a = vault->addNoteWithTitle(QStringLiteral("A"), nullptr);
    auto b = vault->addNoteWithTitle(QStringLiteral("B"), group);
    auto c = vault->addNoteWithTitle(QStringLiteral("C"), nullptr);
    std::shared_ptr<NVNote> unlisted;
    // Inserted straight into the context, so the note has a record but no place in the vault's
    // list; removeNotes() has to delete that record too. commit() writes it first, so that there
    // is a row to delete.
    vault->context()->performBlockAndWait(
        [&] { unlisted = NVNote::insertWithTitle(QStringLiteral("unlisted"), vault->context()); });
    vault->commit();

    QList<KeyValueChange> notices;
    auto token = vault->addObserver(QStringLiteral("items"), [&](const KeyValueChange &change) { notices << change; });
    // a and b stand at 0 and 1, as they were added, and `unlisted` has no index. The announced set
    // is therefore {0, 1} although the call names b before a.
    vault->removeNotes({ unlisted, b, a });
    EXPECT_EQ(vault->items(), QList<std::shared_ptr<NVNote>>({ c }));
    EXPECT_TRUE(group->items().isEmpty());
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices.at(1).kind, KeyValueChangeKind::Removal);
    EXPECT_EQ(notices.at(1).indexes, platform::IndexSet({ 0, 1 }));
    EXPECT_EQ(rawQuery(kPassword, QStringLiteral("SELECT title FROM NVNoteManagedObject")), QStringList({ "C" }));

    vault->removeNote(c);
    EXPECT_TRUE(vault->items().isEmpty());
    EXPECT_TRUE(rawQuery(kPassword, QStringLiteral("SELECT title FROM NVNoteManagedObject")).isEmpty());
}

// The observer joins after the first group and so hears just of the second, at index 1, while the
// reflector was set before the load and is told of both. The 2 groups it saw when told of the
// second show that the list had already grown.
TEST(NVNotesVault, GroupsAreAnnouncedAtTheirIndexAndTheReflectorHearsAfterTheListChanged)
{
    auto vault = makeVault();
    auto reflector = std::make_shared<RecordingReflector>();
    vault->setReflector(reflector);
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    vault->addCategoryWithTitle(QStringLiteral("first"));
    QList<KeyValueChange> notices;
    auto token
        = vault->addObserver(QStringLiteral("categories"), [&](const KeyValueChange &change) { notices << change; });
    auto second = vault->addCategoryWithTitle(QStringLiteral("second"));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices.at(0).kind, KeyValueChangeKind::Insertion);
    EXPECT_EQ(notices.at(0).indexes, platform::IndexSet(1));
    EXPECT_EQ(reflector->added.size(), 2);
    EXPECT_EQ(reflector->categoriesSeenOnAdd, 2);

    // No save or drain follows: the group's new title has to be in the file when setTitle()
    // returns.
    second->setTitle(QStringLiteral("renamed"));
    EXPECT_EQ(rawQuery(kPassword, QStringLiteral("SELECT title FROM NVNoteCategoryManagedObject ORDER BY id")),
        QStringList({ "first", "renamed" }));
}

TEST(NVNotesVault, MovingANoteChangesItsGroupOnBothSidesAndOnDisk)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    auto from = vault->addCategoryWithTitle(QStringLiteral("from"));
    auto to = vault->addCategoryWithTitle(QStringLiteral("to"));
    auto note = vault->addNoteWithTitle(QStringLiteral("N"), from);
    // A move changes the old group's list, the new group's list and the note's own category
    // together. The file is read next without a drain, so the new category_id must be written
    // before the call returns.
    vault->moveNote(note, to);
    EXPECT_TRUE(from->items().isEmpty());
    EXPECT_EQ(to->items(), QList<std::shared_ptr<NVNote>>({ note }));
    EXPECT_EQ(note->category(), to);
    EXPECT_EQ(rawQuery(kPassword,
                  QStringLiteral("SELECT c.title FROM NVNoteManagedObject n JOIN NVNoteCategoryManagedObject c "
                                 "ON n.category_id = c.id")),
        QStringList({ "to" }));
    vault->moveNote(note, nullptr);
    EXPECT_FALSE(note->category());
    EXPECT_EQ(vault->items().size(), 1);
    EXPECT_EQ(
        rawQuery(kPassword, QStringLiteral("SELECT category_id FROM NVNoteManagedObject")), QStringList({ "<null>" }));
}

TEST(NVNotesVault, NotesAreFoundByTheURIOfTheirRecord)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    vault->addNoteWithTitle(QStringLiteral("A"), nullptr);
    auto b = vault->addNoteWithTitle(QStringLiteral("B"), nullptr);
    const QUrl uri = b->managedObject()->objectID().URIRepresentation();
    EXPECT_EQ(vault->noteWithObjectID(uri), b);
    // The longer URI names no stored record, and the lookup has to answer null, not the note whose
    // URI it begins with.
    EXPECT_FALSE(vault->noteWithObjectID(QUrl(uri.toString() + QStringLiteral("9"))));
    EXPECT_FALSE(vault->unhiddenItems());
    EXPECT_FALSE(vault->isDefault());
}

TEST(NVNotesVault, RichTextWithAPictureShowsTheSameInANewProcess)
{
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        auto note = vault->addNoteWithTitle(QStringLiteral("rich"), vault->addCategoryWithTitle(QStringLiteral("G")));
        note->setContent(richText());
        note->save();
        vault->unload();
    }
    // A separate process shares no document, picture or open database with this one, so what it
    // prints has to come from the file, which the unload above has closed.
    QProcess reader;
    reader.start(QStringLiteral(NOTES_READER), { bundlePath(), kPassword });
    ASSERT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QImage picture = testPicture();
    // Hashes the pixels in memory, not the PNG, whose bytes may differ for the same picture. Pixel
    // format and row padding count too, so they have to match in both processes.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(picture.constBits(), picture.sizeInBytes()), QCryptographicHash::Sha256)
            .toHex());
    // The \\n is a backslash and an n, which keeps the reader's answer on one line. U+FFFC is the
    // character that stands for an embedded picture in Qt's plain text.
    const QString expected = QStringLiteral("rich|G|Bold and plain\\nfirst item\\nsecond item\\n\uFFFC|1|2|") + digest;
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), expected);

    QProcess wrong;
    wrong.start(QStringLiteral(NOTES_READER), { bundlePath(), QStringLiteral("wrong") });
    ASSERT_TRUE(wrong.waitForFinished(30000));
    EXPECT_EQ(wrong.exitCode(), 2);
}

TEST(NVNotesVault, UnsavedTextsAreWrittenWhenTheApplicationQuits)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    auto edited = vault->addNoteWithTitle(QStringLiteral("edited"), nullptr);
    auto text = std::make_shared<QTextDocument>();
    text->setPlainText(QStringLiteral("typed before quitting"));
    edited->setContent(text);
    auto asked = vault->addNoteWithTitle(QStringLiteral("asked"), nullptr);
    auto other = std::make_shared<QTextDocument>();
    other->setPlainText(QStringLiteral("saved from a worker"));
    asked->setContent(other);
    // Its hop to the main thread is dropped when the main loop ends.
    std::thread([&] { asked->save(); }).join();

    // The timer fires once exec() runs, so the loop starts and ends at once. The vault is not
    // unloaded before the file is read, which leaves quitting as the step that has to write the
    // texts.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    platform::reopenMainQueueForTesting();

    // Read from the file, not from the context.
    QStringList texts;
    // The rows come back as strings, so the blob travels as hex and is decoded here. Ordering by
    // id gives the notes as they were added, and a text that cannot be read shows in the
    // comparison as a marker.
    for (const QString &row :
        rawQuery(kPassword, QStringLiteral("SELECT hex(content) FROM NVNoteManagedObject ORDER BY id"))) {
        const auto document = NVNoteContent::documentFromData(QByteArray::fromHex(row.toLatin1()));
        texts << (document ? document->toPlainText() : QStringLiteral("<unreadable>"));
    }
    EXPECT_EQ(texts, QStringList({ "typed before quitting", "saved from a worker" }));
}

// The middle session renames and saves without calling content(), and has to stay that way: the
// case is a note written while its text has not been asked for. Such a save must not take the
// missing document for an empty text, which the third session checks.
TEST(NVNotesVault, ANoteSavedBeforeItsTextWasShownKeepsTheText)
{
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        auto note = vault->addNoteWithTitle(QStringLiteral("rich"), nullptr);
        note->setContent(richText());
        note->save();
        vault->unload();
    }
    {
        auto vault = makeVault();
        ASSERT_TRUE(vault->loadWithPassword(kPassword));
        auto note = vault->items().first();
        note->setTitle(QStringLiteral("renamed"));
        note->save();
        vault->unload();
    }
    auto vault = makeVault();
    ASSERT_TRUE(vault->loadWithPassword(kPassword));
    EXPECT_EQ(vault->items().first()->title(), QStringLiteral("renamed"));
    expectRichText(vault->items().first()->content().get());
}
