/*
 * Exercises single notes through a loaded vault: the title fallback, the dates, the unsaved mark
 * and group membership. A test changes a note, then compares what the object answers with what the
 * table or a reopened vault holds. Saving a text is deferred, so stored() calls drain() before it
 * reads the table.
 */
#include "NotesTestSupport.h"
#include "notes/NVNoteManagedObject.h"

using namespace notestest;

namespace {

class NoteTest : public ::testing::Test
{
protected:
    // `vault` is made with the fixture, one for each test; a failed load here ends the test before
    // its body runs.
    void SetUp() override { ASSERT_TRUE(vault->loadWithPassword(kPassword)); }
    QStringList stored(const QString &columns)
    {
        drain();
        return rawQuery(kPassword, QStringLiteral("SELECT %1 FROM NVNoteManagedObject ORDER BY id").arg(columns));
    }
    std::shared_ptr<NVNotesVault> vault = makeVault();
};

std::shared_ptr<QTextDocument> plain(const QString &text)
{
    auto document = std::make_shared<QTextDocument>();
    document->setPlainText(text);
    return document;
}

} // namespace

TEST_F(NoteTest, AnEmptyTitleBecomesUntitledNoteInMemoryAndOnDisk)
{
    auto note = vault->addNoteWithTitle(QStringLiteral("named"), nullptr);
    note->setTitle(QString());
    EXPECT_EQ(note->title(), QStringLiteral("Untitled Note"));
    EXPECT_EQ(stored(QStringLiteral("title")), QStringList({ "Untitled Note" }));
}

TEST_F(NoteTest, ANewNoteHasBothDatesAndNoContent)
{
    auto note = vault->addNoteWithTitle(QStringLiteral("new"), nullptr);
    EXPECT_TRUE(note->creationDate().isValid());
    EXPECT_EQ(note->lastUsedDate(), note->creationDate());
    EXPECT_FALSE(note->content());
    EXPECT_FALSE(note->haveUnsavedChanges());
    note->save();
    // A note without text stores SQL NULL, not an empty blob, even after a save.
    EXPECT_EQ(stored(QStringLiteral("content IS NULL")), QStringList({ "1" }));
    EXPECT_EQ(note->originPath(), QString());
    EXPECT_EQ(note->size(), 0u);
    EXPECT_TRUE(note->isHidden());
    EXPECT_FALSE(note->isFresh());
}

TEST_F(NoteTest, SavingClearsTheUnsavedMarkAtOnceAndWritesTheLatestTextOnce)
{
    auto note = vault->addNoteWithTitle(QStringLiteral("n"), nullptr);
    note->setContent(plain(QStringLiteral("first")));
    note->setContent(plain(QStringLiteral("second")));
    EXPECT_TRUE(note->haveUnsavedChanges());
    note->saveIfNeeded();
    EXPECT_FALSE(note->haveUnsavedChanges());
    // The date moves when the text is written, so it serves as the witness: it must change after
    // the first saveIfNeeded() and hold still after the second.
    const QDateTime before = note->lastUsedDate();
    drain();
    testsupport::waitFor([&] { return note->lastUsedDate() != before; });
    const QDateTime written = note->lastUsedDate();
    EXPECT_GT(written, before);
    note->saveIfNeeded();
    drain();
    // Gives an unwanted second write time to land before the date is compared.
    testsupport::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(note->lastUsedDate(), written) << "nothing was written a second time";

    vault->unload();
    auto reopened = makeVault();
    ASSERT_TRUE(reopened->loadWithPassword(kPassword));
    EXPECT_EQ(reopened->items().first()->content()->toPlainText(), QStringLiteral("second"));
    EXPECT_EQ(reopened->items().first()->lastUsedDate(), written);
}

TEST_F(NoteTest, RemovingANoteFromAGroupItIsNotInChangesNothing)
{
    auto mine = vault->addCategoryWithTitle(QStringLiteral("mine"));
    auto other = vault->addCategoryWithTitle(QStringLiteral("other"));
    auto note = vault->addNoteWithTitle(QStringLiteral("n"), mine);
    // The note is in `mine`; a removal that did not compare groups would clear its category or
    // drop it from that list.
    other->removeNote(note);
    EXPECT_EQ(note->category(), mine);
    EXPECT_EQ(mine->items().size(), 1);
    EXPECT_TRUE(other->items().isEmpty());
    EXPECT_TRUE(mine->categories().isEmpty());
    EXPECT_EQ(mine->unhiddenItemsCount(), 0u);
}
