/*
 * Drives note editing from keystroke or clipboard down to the stored record, at two levels. The
 * first group wires an editing controller to bare widgets; the second goes through the depot
 * window, with its list selection, search, menu and lock. Input goes into the widgets, and the
 * result is read from the note's record after its queued writes have run, or through a second
 * opening of the bundle on disk. The fixtures set the auto-save period to an hour, so a save seen
 * in a test comes from the action under test unless that test shortens the period. Tests about
 * dates replace the clock.
 */
#include "DepotWindowTestSupport.h"
#include "depot/items/NVContentArrayController.h"
#include "depot/notes/NVClickableTextView.h"
#include "depot/notes/NVNotesEditController.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNoteContent.h"
#include "notes/NVNoteManagedObject.h"
#include "platform/dispatch/Clock.h"
#include "platform/objectstore/ObjectContext.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace sourcelisttest;
using namespace std::chrono_literals;

namespace {

// Waits for the writes queued for the note so far.
void drain(const std::shared_ptr<NVNote> &note)
{
    // The empty block takes its turn behind the writes already queued, so its return means they
    // have run. Without it a read of the record could still see the state before the last save.
    // Writes queued afterwards are not covered, so the helpers below drain again on each read.
    note->context()->performBlockAndWait([] {});
}

// Decodes the bytes of the record, not the document the editor holds, so a change that is still
// waiting to be saved does not show here. The result is empty when the bytes cannot be decoded.
std::optional<NVNoteContent> storedContent(const std::shared_ptr<NVNote> &note)
{
    drain(note);
    return NVNoteContent::fromData(note->managedObject()->content());
}

// The text of the note's record; empty while it holds none.
QString storedText(const std::shared_ptr<NVNote> &note)
{
    // Undecodable bytes and content without a document both end as an empty string, so a
    // comparison with expected words fails normally instead of dereferencing null.
    const auto content = storedContent(note);
    const auto document = content ? content->document() : nullptr;
    return document ? document->toPlainText() : QString();
}

// Asks the record rather than the note object, whose title may already have changed in memory
// before the write.
QString storedTitle(const std::shared_ptr<NVNote> &note)
{
    drain(note);
    return note->managedObject()->title();
}

// Doubles as a detector of writes: a test moves the replaced clock forward, acts, and compares
// this date. An unchanged date means that the action saved nothing.
QDateTime storedLastUsedDate(const std::shared_ptr<NVNote> &note)
{
    drain(note);
    return note->managedObject()->lastUsedDate();
}

// Makes a stored note without involving the editor. The save is drained before returning, so the
// set-up's own write cannot be mistaken for one the test causes. The note's date comes from the
// clock at this moment, which the tests on list order rely on.
std::shared_ptr<NVNote> noteWithText(NVNotesVault &vault, const QString &title, const QString &text)
{
    auto note = vault.addNoteWithTitle(title, nullptr);
    auto document = std::make_shared<NVNoteDocument>();
    document->setPlainText(text);
    note->setContent(document);
    note->save();
    drain(note);
    return note;
}

// Finds a note by title because a vault that was read again, or opened a second time, need not
// hand out the same note objects. Gives the first match, or null when no title matches.
std::shared_ptr<NVNote> noteTitled(const NVNotesVault &vault, const QString &title)
{
    for (const auto &note : vault.items()) {
        if (note->title() == title)
            return note;
    }
    return nullptr;
}

// A small picture with one odd pixel, so that a copy shows whether it is the same picture.
QImage picture()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(3, 2, QColor(0, 0, 255));
    return image;
}

bool isThePicture(const QImage &image)
{
    // QImage counts images of different pixel formats as unequal, and a decoded picture may come
    // back in another format, so it is converted first. The comparison can be exact because PNG
    // loses nothing. A null image from a failed decoding compares unequal.
    return image.convertToFormat(QImage::Format_ARGB32) == picture();
}

// Uses the notes' own encoder, so the inline picture decodes to the same pixels as picture().
QString pictureDataUrl()
{
    return QStringLiteral("data:image/png;base64,")
        + QString::fromLatin1(NVNoteContent::imageData(picture()).toBase64());
}

QString pictureFile()
{
    // The path lies under the test home so that tests can search stored bytes for it. Repeated
    // calls overwrite the same file and return the same path. The folder is made first because
    // saving an image does not create folders.
    const QString path = testsupport::testHome() + QStringLiteral("/Pictures/photo.png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(picture().save(path));
    return path;
}

void paste(NVClickableTextView *view, QMimeData *data)
{
    // The clipboard takes ownership of the data, so callers hand over a new object for each paste
    // and neither delete nor reuse it.
    QApplication::clipboard()->setMimeData(data);
    view->paste();
}

// The notes vault of a bundle, opened beside any other opening of it: what is on disk.
class Reader
{
public:
    explicit Reader(const QUrl &bundle)
        : m_vault(NVNotesVault::create(bundle))
    {
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor. A failed load is reported, and the test goes on with a vault that did not
        // open.
        EXPECT_TRUE(m_vault->loadWithPassword(kPassword));
    }
    // The second opening lasts as long as the object's scope. Copying is ruled out because the
    // first copy destroyed would unload the vault that the other still uses.
    ~Reader() { m_vault->unload(); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    NVNotesVault *operator->() const { return m_vault.get(); }
    NVNotesVault &operator*() const { return *m_vault; }

private:
    std::shared_ptr<NVNotesVault> m_vault;
};

// Holds the controller, its title and body fields, and a third field that belongs to no note. That
// field gives the keyboard focus somewhere to go, which is how the tests leave the title or the
// body.
class NotesEditorTest : public SourceListFixture
{
protected:
    void SetUp() override
    {
        SourceListFixture::SetUp();
        m_vault = loadedNotesVault();
        // A fatal failure in SetUp skips the test body but still runs TearDown, which therefore
        // has to cope with a window and a controller that were not made.
        ASSERT_TRUE(m_vault);
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        layout->addWidget(m_title = new QLineEdit);
        layout->addWidget(m_body = new NVClickableTextView);
        layout->addWidget(m_elsewhere = new QLineEdit);
        m_window->resize(400, 300);
        m_window->show();
        m_window->activateWindow();
        // Focus events reach a field only in the active window. Without this wait, moving the
        // focus away might go unnoticed and the tests on leaving a field would fail at random.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        m_controller = std::make_unique<NVNotesEditController>(m_title, m_body);
        // The tests drive the timer with a short period where they want it to fire.
        m_controller->setAutoSaveInterval(1h);
    }

    void TearDown() override
    {
        // The controller goes before the window because it was given plain pointers to the
        // window's fields. In the other order they would dangle while it is being destroyed.
        m_controller.reset();
        m_window.reset();
        SourceListFixture::TearDown();
    }

    // Names the bundle that m_vault has open, so that a Reader sees what the editor wrote there.
    QUrl bundle() const { return QUrl::fromLocalFile(testsupport::testHome() + QStringLiteral("/Notes.qvault")); }

    // Focuses the field before sending the keys, so that a later change of focus counts as leaving
    // it. Text goes in at the cursor and replaces a selection, which is why title tests call
    // selectAll() first.
    void type(QWidget *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    // A new note, shown, with `mime` pasted into its body and the editing committed.
    std::shared_ptr<NVNote> noteWithPasted(QMimeData *mime, const QString &before = QStringLiteral("before "))
    {
        // Typing `before` uses up the save made at the first change. The paste then waits for a
        // timer an hour away, so commitEditing() is what writes it. Notes made here share one
        // title, so callers with several of them must tell them apart by object or ID.
        auto note = m_vault->addNoteWithTitle(QStringLiteral("Pasted"), nullptr);
        m_controller->showNote(note);
        type(m_body, before);
        paste(m_body, mime);
        m_controller->commitEditing();
        return note;
    }

    std::shared_ptr<NVNotesVault> m_vault;
    std::unique_ptr<QWidget> m_window;
    // The three fields belong to m_window through its layout; these pointers end with it.
    QLineEdit *m_title = nullptr;
    NVClickableTextView *m_body = nullptr;
    QLineEdit *m_elsewhere = nullptr;
    // Declared after the window, so member destruction also drops the controller before the fields
    // it points to.
    std::unique_ptr<NVNotesEditController> m_controller;
};

} // namespace

TEST_F(NotesEditorTest, TypingSavesAtOnceThenOnTheTimerWhileChangesWaitAndWhenTheBodyIsLeft)
{
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    platform::Clock::setForTesting([&] { return now; });
    const auto note = m_vault->addNoteWithTitle(QStringLiteral("Groceries"), nullptr);
    // The real period is set here just so that the timer's interval can be checked below. It goes
    // back to an hour before more text is typed, since a tick in a slow run would write that text
    // early.
    m_controller->setAutoSaveInterval(NVNotesEditController::kAutoSaveInterval);
    m_controller->showNote(note);
    EXPECT_FALSE(m_controller->autoSaveTimer());

    // The first change is written at once, with its moment as the last-used date.
    const QDateTime firstChange = now = now.addSecs(60);
    // The clock was moved from 9:00 to 9:01 just above. A stored date of 9:00 would therefore mean
    // that this first key had not been written with its own moment.
    type(m_body, QStringLiteral("m"));
    QTimer *timer = m_controller->autoSaveTimer();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 2000);
    m_controller->setAutoSaveInterval(1h);
    EXPECT_EQ(m_controller->currentNote(), note);
    EXPECT_EQ(storedText(note), QStringLiteral("m"));
    EXPECT_EQ(storedLastUsedDate(note), firstChange);

    // Later changes wait for the timer.
    const QDateTime typing = now = now.addSecs(60);
    QTest::keyClicks(m_body, QStringLiteral("ilk"));
    EXPECT_EQ(storedText(note), QStringLiteral("m"));
    // Changes the period of a timer that is already running; the new period has to take effect at
    // once, or "ilk" would stay unwritten until the wait gives up.
    m_controller->setAutoSaveInterval(20ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return storedText(note) == QStringLiteral("milk"); }));
    EXPECT_EQ(storedLastUsedDate(note), typing);

    // Ticks without changes write nothing.
    now = now.addSecs(60);
    // Leaves room for about seven ticks of 20 ms. The clock now says 9:03, so an unneeded write
    // would replace the stored 9:02.
    testsupport::spinEventLoop(150ms);
    EXPECT_EQ(storedLastUsedDate(note), typing);

    // Leaving the body stops the timer and writes the rest.
    m_controller->setAutoSaveInterval(1h);
    QTest::keyClicks(m_body, QStringLiteral(" and eggs"));
    // Focus moves within this call, so the results can be checked without running the event loop.
    // With the period back at an hour, the timer cannot be what writes " and eggs".
    m_elsewhere->setFocus();
    EXPECT_FALSE(m_controller->autoSaveTimer());
    EXPECT_EQ(storedText(note), QStringLiteral("milk and eggs"));
    EXPECT_EQ(m_controller->currentNote(), note);
}

TEST_F(NotesEditorTest, CommitEditingWritesWhatIsBeingTypedSoThatTheVaultOpensWithIt)
{
    const auto note = m_vault->addNoteWithTitle(QStringLiteral("Draft"), nullptr);
    m_controller->showNote(note);

    type(m_body, QStringLiteral("Remember the milk"));
    // Just the first key has been written; "emember the milk" is still waiting, which gives the
    // commit below something to do.
    EXPECT_EQ(storedText(note), QStringLiteral("R"));
    m_controller->commitEditing();
    EXPECT_FALSE(m_controller->autoSaveTimer());
    {
        // The scope closes this opening before editing goes on, and the later Reader opens the
        // bundle anew to see the title.
        Reader reader(bundle());
        ASSERT_EQ(reader->items().size(), 1);
        EXPECT_EQ(reader->items().first()->content()->toPlainText(), QStringLiteral("Remember the milk"));
    }

    m_title->selectAll();
    type(m_title, QStringLiteral("Shopping"));
    // The focus is still in the title here, so the commit has to take the text from the field
    // without waiting for it to be left. The body is checked again below to show that saving a
    // title does not cost the note its text.
    m_controller->commitEditing();
    Reader reader(bundle());
    ASSERT_EQ(reader->items().size(), 1);
    EXPECT_EQ(reader->items().first()->title(), QStringLiteral("Shopping"));
    EXPECT_EQ(reader->items().first()->content()->toPlainText(), QStringLiteral("Remember the milk"));
}

TEST_F(NotesEditorTest, ATitleLeftEmptyBecomesUntitledNote)
{
    // `typed` is what follows once the old title has been erased, and `finish` is the way the
    // editing ends: leaving the field, pressing Return or committing.
    struct Case
    {
        const char *name;
        QString typed;
        std::function<void()> finish;
        QString expected;
    };
    const auto leave = [this] { m_elsewhere->setFocus(); };
    const QList<Case> cases {
        { "emptied and left", QString(), leave, QStringLiteral("Untitled Note") },
        { "emptied and Return pressed", QString(), [this] { QTest::keyClick(m_title, Qt::Key_Return); },
            QStringLiteral("Untitled Note") },
        { "emptied when the editing is committed", QString(), [this] { m_controller->commitEditing(); },
            QStringLiteral("Untitled Note") },
        { "a title typed and left", QStringLiteral("Plans"), leave, QStringLiteral("Plans") },
    };
    for (const Case &c : cases) {
        const auto note = m_vault->addNoteWithTitle(QStringLiteral("Old title"), nullptr);
        m_controller->showNote(note);
        // Needed in each round, because an earlier case may have left the focus in the other
        // field.
        m_title->setFocus();
        m_title->selectAll();
        // Backspace on the full selection empties the field, and an empty `typed` then sends no
        // keys. For the last case the field goes from "Old title" to empty to "Plans", and "Plans"
        // must stay.
        QTest::keyClick(m_title, Qt::Key_Backspace);
        QTest::keyClicks(m_title, c.typed);
        c.finish();
        // The replacement has to reach all three places: the field on screen, the note in memory
        // and the stored record.
        EXPECT_EQ(m_title->text(), c.expected) << c.name;
        EXPECT_EQ(note->title(), c.expected) << c.name;
        EXPECT_EQ(storedTitle(note), c.expected) << c.name;
    }
}

TEST_F(NotesEditorTest, ShowingANoteWritesNothingAndShowingAnotherWritesTheFormerFirst)
{
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    platform::Clock::setForTesting([&] { return now; });
    const auto apple = noteWithText(*m_vault, QStringLiteral("Apple"), QStringLiteral("red"));
    const auto banana = noteWithText(*m_vault, QStringLiteral("Banana"), QStringLiteral("yellow"));
    // Both notes were stored at 9:00 and the clock now says 10:00. If showing Banana wrote it, its
    // date would change, and the check further down expects 9:00.
    now = now.addSecs(3600);

    m_controller->showNote(apple);
    EXPECT_EQ(m_title->text(), QStringLiteral("Apple"));
    EXPECT_EQ(m_body->toPlainText(), QStringLiteral("red"));
    EXPECT_FALSE(m_controller->autoSaveTimer());
    EXPECT_FALSE(apple->haveUnsavedChanges());

    // Keys go in where the cursor stands, and the expected text is "red and round", so the cursor
    // has to be at the end first.
    m_body->moveCursor(QTextCursor::End);
    type(m_body, QStringLiteral(" and round"));
    // The test does not move the focus itself, so the pending text has to be written as part of
    // the switch. Were the fields refilled first, Apple's last words would be lost.
    m_controller->showNote(banana);
    EXPECT_FALSE(m_controller->autoSaveTimer());
    EXPECT_EQ(storedText(apple), QStringLiteral("red and round"));
    EXPECT_EQ(m_title->text(), QStringLiteral("Banana"));
    EXPECT_EQ(m_body->toPlainText(), QStringLiteral("yellow"));
    EXPECT_EQ(storedLastUsedDate(banana), QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC));

    // Showing no note empties and disables both fields. Emptying the body must not count as an
    // edit, so Banana's record is checked to still say "yellow".
    m_controller->showNote(nullptr);
    EXPECT_FALSE(m_title->isEnabled());
    EXPECT_FALSE(m_body->isEnabled());
    EXPECT_TRUE(m_title->text().isEmpty());
    EXPECT_TRUE(m_body->toPlainText().isEmpty());
    EXPECT_EQ(storedText(banana), QStringLiteral("yellow"));
}

TEST_F(NotesEditorTest, ANoteWhoseTextCannotBeReadKeepsItAndOnlyItsTitleChanges)
{
    const QByteArray damaged("not a note");
    {
        const auto note = m_vault->addNoteWithTitle(QStringLiteral("Broken"), nullptr);
        const auto context = note->context();
        const auto record = note->managedObject();
        bool saved = false;
        // Writes the bytes straight to the record on its own context, past the note's encoding.
        // The outcome is carried out in `saved` because an ASSERT inside the block would leave
        // just the block, not the test.
        context->performBlockAndWait([&] {
            record->setContent(damaged);
            saved = context->save(nullptr);
        });
        ASSERT_TRUE(saved);
    }
    // The open note may still hold content in memory. Reading the vault again makes the note start
    // from the damaged bytes.
    m_vault->unload();
    ASSERT_TRUE(m_vault->loadWithPassword(kPassword));
    const auto note = noteTitled(*m_vault, QStringLiteral("Broken"));
    ASSERT_TRUE(note);

    m_controller->showNote(note);
    // The body is locked while the title stays editable. Text typed here would otherwise replace
    // bytes that could not be shown.
    EXPECT_FALSE(m_body->isEnabled());
    ASSERT_TRUE(m_title->isEnabled());
    m_title->selectAll();
    type(m_title, QStringLiteral("Mended"));
    m_controller->commitEditing();

    Reader reader(bundle());
    const auto stored = noteTitled(*reader, QStringLiteral("Mended"));
    ASSERT_TRUE(stored);
    // Compares byte for byte: a save that wrote the empty body along with the new title would
    // destroy the original content.
    EXPECT_EQ(stored->managedObject()->content(), damaged);
}

TEST_F(NotesEditorTest, BoldTextIsStillBoldWhenTheNoteIsReadAgain)
{
    const auto note = m_vault->addNoteWithTitle(QStringLiteral("Styled"), nullptr);
    m_controller->showNote(note);
    type(m_body, QStringLiteral("plain "));
    // With nothing selected, the weight applies to the text typed next, so the note ends up with
    // two runs of different weight.
    m_body->setFontWeight(QFont::Bold);
    QTest::keyClicks(m_body, QStringLiteral("bold"));
    m_controller->commitEditing();

    Reader reader(bundle());
    const auto stored = noteTitled(*reader, QStringLiteral("Styled"));
    ASSERT_TRUE(stored);
    m_controller->showNote(stored);
    QMap<QString, int> weights;
    // Walks the runs of the first block; neighbouring text of the same format forms one run. The
    // expected map is "plain " with normal weight and "bold" with bold weight. A missing key reads
    // as 0, which equals neither weight, and the size check catches further splits.
    for (auto it = m_body->document()->begin().begin(); !it.atEnd(); ++it)
        weights.insert(it.fragment().text(), it.fragment().charFormat().fontWeight());
    EXPECT_EQ(weights.value(QStringLiteral("plain ")), QFont::Normal);
    EXPECT_EQ(weights.value(QStringLiteral("bold")), QFont::Bold);
    EXPECT_EQ(weights.size(), 2);
}

TEST_F(NotesEditorTest, PastedPicturesAreHeldByTheNoteItself)
{
    // `mime` is a function because each paste gives its data away to the clipboard, so a case has
    // to build it when it runs.
    struct Case
    {
        const char *name;
        std::function<QMimeData *()> mime;
    };
    const QList<Case> cases {
        { "image data",
            [] {
                auto *mime = new QMimeData;
                mime->setImageData(picture());
                return mime;
            } },
        { "the address of a local image file",
            [] {
                // Carries the path as text besides the address. If the paste took the text instead
                // of loading the picture, the path would turn up in the note and the check for the
                // test home below would fail.
                auto *mime = new QMimeData;
                mime->setUrls({ QUrl::fromLocalFile(pictureFile()) });
                mime->setText(pictureFile());
                return mime;
            } },
        { "rich text with the picture inline",
            [] {
                auto *mime = new QMimeData;
                mime->setHtml(QStringLiteral("<p>see <img src=\"%1\"> here</p>").arg(pictureDataUrl()));
                return mime;
            } },
    };
    for (const Case &c : cases) {
        const auto note = noteWithPasted(c.mime());
        const auto content = storedContent(note);
        ASSERT_TRUE(content) << c.name;
        ASSERT_EQ(content->images.size(), 1) << c.name;
        EXPECT_TRUE(isThePicture(NVNoteContent::imageFromData(content->images.first().data))) << c.name;
        // storedContent() has already waited for the writes, so the raw bytes can be read
        // directly. They must hold no path and no file or data address, because the picture is
        // kept as an entry of its own.
        const QByteArray stored = note->managedObject()->content();
        EXPECT_FALSE(stored.contains(testsupport::testHome().toUtf8())) << c.name;
        EXPECT_FALSE(stored.contains("file:")) << c.name;
        EXPECT_FALSE(stored.contains("data:")) << c.name;

        // Read again, the note shows the picture from what it holds.
        Reader reader(bundle());
        // Looked up by ID: the vault gains one note per case, and they are all titled "Pasted".
        // The URI form of the ID lets the other opening find the same record.
        const auto document
            = reader->noteWithObjectID(note->managedObject()->objectID().URIRepresentation())->content();
        ASSERT_TRUE(document) << c.name;
        EXPECT_TRUE(document->toPlainText().startsWith(QStringLiteral("before "))) << c.name;
        // Asks the document for the picture under the name stored with it, as the view does when
        // it draws, so this also proves that name and data still belong together.
        const QVariant shown = document->resource(QTextDocument::ImageResource, QUrl(content->images.first().name));
        EXPECT_TRUE(isThePicture(shown.value<QImage>())) << c.name;
    }
}

TEST_F(NotesEditorTest, PastedRichTextKeepsItsWordsButNoImageItOnlyRefersTo)
{
    // The file really exists, so the local references could be loaded. Their absence from the note
    // is then the editor's doing and not a failed lookup.
    const QString file = pictureFile();
    const QString fileUrl = QUrl::fromLocalFile(file).toString();
    // Qt's rich text reader takes picture references from more than img tags: also from a
    // background style and from the background attribute of tables and cells. Local ones are given
    // both as an address and as a bare path.
    const QStringList htmls {
        QStringLiteral("<p>kept words<img src=\"%1\"></p>").arg(fileUrl),
        QStringLiteral("<p>kept words<img src=\"%1\"></p>").arg(file),
        QStringLiteral("<p>kept words<img src=\"https://example.com/photo.png\"></p>"),
        QStringLiteral("<p style=\"background-image:url(%1)\">kept words</p>").arg(fileUrl),
        QStringLiteral("<table background=\"%1\"><tr><td>kept words</td></tr></table>").arg(file),
        QStringLiteral("<table><tr><td background=\"%1\">kept words</td></tr></table>").arg(fileUrl),
    };
    for (const QString &html : htmls) {
        auto *mime = new QMimeData;
        mime->setHtml(html);
        const auto note = noteWithPasted(mime);
        const auto content = storedContent(note);
        ASSERT_TRUE(content) << html.toStdString();
        EXPECT_TRUE(content->images.isEmpty()) << html.toStdString();
        EXPECT_TRUE(storedText(note).contains(QStringLiteral("kept words"))) << html.toStdString();
        const QByteArray stored = note->managedObject()->content();
        // The file name occurs in all six addresses, including the web one, so this one search
        // covers every form.
        EXPECT_FALSE(stored.contains("photo.png")) << html.toStdString();
    }
}

TEST_F(NotesEditorTest, ACutPictureIsHeldAgainByTheNoteItIsPastedInto)
{
    auto *mime = new QMimeData;
    mime->setImageData(picture());
    const auto from = noteWithPasted(mime);
    ASSERT_EQ(storedContent(from)->images.size(), 1);

    m_body->setFocus();
    m_body->selectAll();
    // Cutting moves the words and the picture to the clipboard. The commit then makes the source
    // note let go of its image, so the later paste cannot lean on the note it came from.
    m_body->cut();
    m_controller->commitEditing();
    EXPECT_TRUE(storedContent(from)->images.isEmpty());

    const auto to = m_vault->addNoteWithTitle(QStringLiteral("Target"), nullptr);
    m_controller->showNote(to);
    m_body->setFocus();
    m_body->paste();
    m_controller->commitEditing();
    const auto content = storedContent(to);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->images.size(), 1);
    EXPECT_TRUE(isThePicture(NVNoteContent::imageFromData(content->images.first().data)));
    // The cut took the whole body, so the words typed before the picture have to arrive with it.
    EXPECT_TRUE(storedText(to).startsWith(QStringLiteral("before ")));
}

TEST_F(NotesEditorTest, WhatANoteCouldNotHoldIsNotPasted)
{
    const QString textFile = testsupport::testHome() + QStringLiteral("/notes.txt");
    {
        // The scope closes the file, so its text is on disk before the address is pasted.
        QFile file(textFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("just text");
    }
    // Stored as PNG with an alpha channel, 4 bytes a pixel that do not compress: beyond the note's size limit.
    QImage noise(4200, 4200, QImage::Format_ARGB32);
    // A fixed seed gives the same noise on each run. The image has 4200 × 4200 × 4 = 70,560,000
    // bytes, filled as 17,640,000 values of 32 bits; at 4 bytes a pixel the rows need no padding,
    // so one run covers them all.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.bits()), noise.sizeInBytes() / 4);
    // Guards the premise of the case: if the limit were raised above the raw size, the test would
    // stop here instead of failing later with a puzzling result.
    ASSERT_GT(qint64(noise.sizeInBytes()), NVNoteContent::kMaximumSize);

    struct Case
    {
        const char *name;
        std::function<QMimeData *()> mime;
    };
    const QList<Case> cases {
        { "a picture wider than a note's pictures may be",
            [] {
                auto *mime = new QMimeData;
                // One pixel too wide but a single pixel high, so the data is tiny and the limit on
                // the side is what has to refuse it.
                mime->setImageData(QImage(NVNoteContent::kMaximumImageSide + 1, 1, QImage::Format_RGB32));
                return mime;
            } },
        { "a picture too large for a note",
            [&] {
                auto *mime = new QMimeData;
                mime->setImageData(noise);
                return mime;
            } },
        { "the address of a file that is no picture",
            [&] {
                auto *mime = new QMimeData;
                mime->setUrls({ QUrl::fromLocalFile(textFile) });
                return mime;
            } },
    };
    for (const Case &c : cases) {
        const auto note = noteWithPasted(c.mime(), QStringLiteral("kept"));
        // The text must be exactly what was typed. A refused picture leaves no placeholder behind,
        // and a refused file address is not put in as words either.
        EXPECT_EQ(m_body->toPlainText(), QStringLiteral("kept")) << c.name;
        EXPECT_EQ(storedText(note), QStringLiteral("kept")) << c.name;
        EXPECT_TRUE(storedContent(note)->images.isEmpty()) << c.name;
    }
}

// ---- the depot window's notes editor ----

namespace {

// Runs the same editor inside a real depot window. open() shows whatever selection is stored,
// while load() also selects the notes vault. Tests of what is restored must use open(), since
// load() would make the selection itself.
class NotesEditorWindowTest : public DepotWindowFixture
{
protected:
    void SetUp() override
    {
        DepotWindowFixture::SetUp();
        m_notes = manager().notesVault();
        ASSERT_TRUE(m_notes);
    }

    void TearDown() override
    {
        // The window goes while the vault is still held, because dropping it writes what is being
        // typed.
        m_controller.reset();
        m_notes.reset();
        DepotWindowFixture::TearDown();
    }

    NVMainWindowController &load()
    {
        open();
        m_controller->selectNotesVault();
        return *m_controller;
    }

    // A new window, showing what the stored selection says, as an unlock makes it.
    NVMainWindowController &open()
    {
        // The new controller is built before the assignment destroys the former one. Tests that
        // need the old window gone first reset m_controller themselves. References returned for an
        // earlier window are invalid from here on.
        m_controller = std::make_unique<NVMainWindowController>();
        m_controller->loadContents();
        m_controller->window()->show();
        m_controller->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_controller->window()));
        m_controller->notesEditController()->setAutoSaveInterval(1h);
        return *m_controller;
    }

    // Looked up by object name because the window has other line edits, such as the search field.
    // This and body() search on each call, so they follow the current window when a test opens
    // another.
    QLineEdit *titleField() const { return m_controller->window()->findChild<QLineEdit *>("noteTitleField"); }
    NVClickableTextView *body() const { return m_controller->window()->findChild<NVClickableTextView *>(); }
    // Null when no note, or more than one, is selected.
    std::shared_ptr<NVNote> shown() const { return m_controller->notesEditController()->shownNote(); }

    void selectNotes(const QList<int> &rows)
    {
        QTableView *table = m_controller->notesTable();
        // Clearing first means the editor passes through "no note" before the new rows are added.
        // An empty list simply leaves nothing selected, and several rows add up because the
        // selection flags below do not clear.
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(
                table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The note's row as the list arranges it (sorted, so not the order the notes were made in).
    int rowOf(const std::shared_ptr<NVNote> &note) const
    {
        // Gives -1 when the table has another kind of model. An edit can move a note in the list,
        // so the row is worth asking for right before it is used, not kept.
        const auto *arranged = qobject_cast<const NVContentArrayController *>(m_controller->notesTable()->model());
        return arranged ? arranged->rowOfObject(note.get()) : -1;
    }

    std::shared_ptr<NVNotesVault> m_notes;
};

} // namespace

TEST_F(NotesEditorWindowTest, TheEditorShowsTheOneSelectedNote)
{
    const auto apple = noteWithText(*m_notes, QStringLiteral("Apple"), QStringLiteral("red"));
    const auto banana = noteWithText(*m_notes, QStringLiteral("Banana"), QStringLiteral("yellow"));
    auto &controller = load();
    ASSERT_TRUE(body());
    ASSERT_TRUE(body()->isVisibleTo(controller.notesView()));

    ASSERT_GE(rowOf(apple), 0);
    ASSERT_GE(rowOf(banana), 0);
    selectNotes({ rowOf(apple) });
    EXPECT_EQ(shown(), apple);
    EXPECT_EQ(titleField()->text(), QStringLiteral("Apple"));
    EXPECT_EQ(body()->toPlainText(), QStringLiteral("red"));

    // With two notes selected there is no single one to edit, so the editor goes empty and
    // disabled instead of picking one.
    selectNotes({ 0, 1 });
    EXPECT_FALSE(shown());
    EXPECT_FALSE(body()->isEnabled());

    selectNotes({ rowOf(banana) });
    EXPECT_EQ(shown(), banana);
    body()->moveCursor(QTextCursor::End);
    body()->setFocus();
    QTest::keyClicks(body(), QStringLiteral(" and long"));
    // Selecting another note has to write the pending words first; this is the window's
    // counterpart of calling showNote() with the next note.
    selectNotes({ rowOf(apple) });
    EXPECT_EQ(storedText(banana), QStringLiteral("yellow and long"));

    // A new note is shown at once, ready for its title.
    controller.addNote();
    // items() has the new note at its end, wherever the sorted list places it, so last() finds it.
    ASSERT_EQ(m_notes->items().size(), 3);
    EXPECT_EQ(shown(), m_notes->items().last());
    EXPECT_EQ(titleField()->text(), QStringLiteral("Untitled Note"));

    // Another group's row leaves the editor empty.
    controller.selectRow(1);
    EXPECT_FALSE(shown());
}

TEST_F(NotesEditorWindowTest, TheNoteBeingTypedIsWrittenOnCommitAndWhenTheWindowGoes)
{
    NVMainWindowController().commitEditing(); // no window yet: nothing to do

    const auto note = noteWithText(*m_notes, QStringLiteral("Diary"), QString());
    load();
    // There is a single note, so its row is 0 whatever the sort.
    selectNotes({ 0 });
    body()->setFocus();
    QTest::keyClicks(body(), QStringLiteral("Dear diary"));
    m_controller->commitEditing();
    EXPECT_EQ(storedText(note), QStringLiteral("Dear diary"));

    // Leaves work in both fields: ", today" was typed in the body, and "Monday" is still in the
    // focused title when the window goes. Both have to reach the record with no call to
    // commitEditing().
    QTest::keyClicks(body(), QStringLiteral(", today"));
    titleField()->selectAll();
    titleField()->setFocus();
    QTest::keyClicks(titleField(), QStringLiteral("Monday"));
    m_controller.reset(); // the lock drops the window
    EXPECT_EQ(storedText(note), QStringLiteral("Dear diary, today"));
    EXPECT_EQ(storedTitle(note), QStringLiteral("Monday"));
}

TEST_F(NotesEditorWindowTest, DeletingTheShownNoteEmptiesTheEditorAndTheNoteStaysDeleted)
{
    noteWithText(*m_notes, QStringLiteral("Secret"), QStringLiteral("x"));
    auto &controller = load();
    selectNotes({ 0 });
    body()->setFocus();
    // "y" is saved as the first change while "z" still waits, so there is unsaved text at the
    // moment of deletion.
    QTest::keyClicks(body(), QStringLiteral("yz"));
    // Answers yes to the question put before deleting, so the command goes through without a
    // dialog.
    controller.setQuestions({ {}, [](qint64) { return true; }, {}, {} });
    // The menu command works on the clicked row, which has to be set by hand because no real click
    // took place.
    controller.setClickedRow(0);
    controller.deleteNoteFromMenu();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(body()->isEnabled());
    EXPECT_TRUE(m_notes->items().isEmpty());

    // The editor must have let go of the deleted note: a late save of the waiting text could bring
    // it back, so the bundle is read again from disk.
    controller.commitEditing();
    Reader reader(QUrl::fromLocalFile(m_bundle));
    EXPECT_TRUE(reader->items().isEmpty());
}

TEST_F(NotesEditorWindowTest, ADoubleClickOnTheEmptyListMakesANoteShownAndReadyForItsTitle)
{
    (void)noteWithText(*m_notes, QStringLiteral("Old"), QStringLiteral("text"));
    NVMainWindowController &controller = load();
    QTableView *table = controller.notesTable();
    // The middle of the list, five pixels above its lower edge. The check that follows confirms
    // that no row reaches down there, or the double click would open a note instead.
    const QPoint empty(table->viewport()->width() / 2, table->viewport()->height() - 5);
    ASSERT_FALSE(table->indexAt(empty).isValid());

    // The whole double click, as the window system delivers it, release events included.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    ASSERT_TRUE(testsupport::waitFor([&] { return m_notes->items().size() == 2; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return shown() != nullptr; }));
    EXPECT_EQ(shown()->title(), QStringLiteral("Untitled Note"));
    EXPECT_EQ(titleField()->text(), QStringLiteral("Untitled Note"));
    // Checked after the release events too, since these could take the keyboard back to the list.
    EXPECT_TRUE(titleField()->hasFocus());
}

TEST_F(NotesEditorWindowTest, TheFormattingKeysStyleWhatIsTypedNextAndTheSelection)
{
    const auto note = noteWithText(*m_notes, QStringLiteral("Styles"), QString());
    load();
    selectNotes({ 0 });
    body()->setFocus();
    QTest::keyClicks(body(), QStringLiteral("plain "));
    // The key switches bold on for "bold", and the second press switches it off for " after".
    QTest::keySequence(body(), QKeySequence::Bold);
    QTest::keyClicks(body(), QStringLiteral("bold"));
    QTest::keySequence(body(), QKeySequence::Bold);
    QTest::keyClicks(body(), QStringLiteral(" after"));

    // Weight and style of the character at each position, as the document holds them.
    const auto formatAt = [&](int position) {
        // A cursor reports the format of the character before it, hence the + 1. In "plain bold
        // after", position 2 is the "a" of "plain", 7 the "o" of "bold" and 12 the "f" of "after".
        QTextCursor cursor(body()->document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };
    EXPECT_LT(formatAt(2).fontWeight(), QFont::Bold);
    EXPECT_GE(formatAt(7).fontWeight(), QFont::Bold);
    EXPECT_LT(formatAt(12).fontWeight(), QFont::Bold);

    // With a selection the key changes the existing text, not the text typed next, so both ends
    // are checked for italics.
    body()->selectAll();
    QTest::keySequence(body(), QKeySequence::Italic);
    EXPECT_TRUE(formatAt(2).fontItalic());
    EXPECT_TRUE(formatAt(12).fontItalic());

    // What the keys made is what the note keeps.
    m_controller->commitEditing();
    const auto content = storedContent(note);
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->html.contains(QStringLiteral("font-weight")));
    EXPECT_TRUE(content->html.contains(QStringLiteral("font-style:italic")));
}

TEST_F(NotesEditorWindowTest, ANewNoteMadeUnderASearchIsShownSelectedAndReadyForItsTitle)
{
    (void)noteWithText(*m_notes, QStringLiteral("Groceries"), QStringLiteral("milk"));
    (void)noteWithText(*m_notes, QStringLiteral("Passwords"), QStringLiteral("none here"));
    const auto below
        = [](QTableView *table) { return QPoint(table->viewport()->width() / 2, table->viewport()->height() - 5); };
    // One way for a user to ask for a new note; each must end in the same state, so the loop below
    // checks them alike.
    struct Way
    {
        const char *name;
        std::function<void(NVMainWindowController &)> newNote;
    };
    const Way ways[] = {
        // The command Ctrl+N runs.
        { "Ctrl+N", [](NVMainWindowController &controller) { controller.addNoteAction(); } },
        { "the list's context menu",
            [&](NVMainWindowController &controller) {
                QWidget *viewport = controller.notesTable()->viewport();
                // Set before the event is sent, because sending it does not return until the menu
                // is closed. The timer fires while the menu is open, picks the entry and presses
                // Return. A failed ASSERT here leaves just this function.
                QTimer::singleShot(0, [] {
                    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                    ASSERT_TRUE(menu);
                    for (QAction *item : menu->actions()) {
                        // A disabled entry is passed over, so the ASSERT after the loop also fails
                        // when the entry is there but cannot be used.
                        if (item->text() == QStringLiteral("New Note") && item->isEnabled())
                            menu->setActiveAction(item);
                    }
                    ASSERT_TRUE(menu->activeAction());
                    QTest::keyClick(menu, Qt::Key_Return);
                });
                const QPoint at = below(controller.notesTable());
                // The event needs the point in both the viewport's and the screen's coordinates.
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
                QApplication::sendEvent(viewport, &event);
            } },
        { "a double click below the notes",
            [&](NVMainWindowController &controller) {
                QTest::mouseDClick(controller.notesTable()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    below(controller.notesTable()));
            } },
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        NVMainWindowController &controller = load();
        QLineEdit *search = controller.searchFieldView();
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("grocer"));
        // "grocer" matches one note, and "Untitled Note" does not contain it. A new note would
        // therefore stay hidden if the search were left in place.
        ASSERT_EQ(controller.notesTable()->model()->rowCount(), 1);
        // Taken anew in each round, since the notes made by the earlier ways stay in the vault: 2,
        // then 3, then 4.
        const qsizetype before = m_notes->items().size();

        way.newNote(controller);
        ASSERT_TRUE(testsupport::waitFor([&] { return m_notes->items().size() == before + 1; }));
        const auto made = m_notes->items().last();
        EXPECT_EQ(made->title(), QStringLiteral("Untitled Note"));
        // The search is gone, so the note is listed, selected alone and shown with the keyboard in its title.
        EXPECT_TRUE(search->text().isEmpty());
        EXPECT_TRUE(controller.filterPredicateString().isEmpty());
        EXPECT_TRUE(testsupport::waitFor([&] { return shown() == made; }));
        EXPECT_EQ(controller.notesTable()->model()->rowCount(), before + 1);
        EXPECT_EQ(controller.selectedNotes(), QList<std::shared_ptr<NVNote>> { made });
        EXPECT_EQ(titleField()->text(), QStringLiteral("Untitled Note"));
        // The window's keyboard goes to the title (the offscreen platform leaves the closed menu the active window).
        EXPECT_EQ(controller.window()->focusWidget(), titleField());
    }
}

TEST_F(NotesEditorWindowTest, AfterAnUnlockTheNotesViewShowsTheNoteSelectedAtTheLockElseTheFirst)
{
    NVPreferences registered; // the notes list's sort as the application starts with it: the last edited first
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    platform::Clock::setForTesting([&] { return now; });
    // Runs on an early return from a failed ASSERT as well. The clock's function refers to the
    // local `now`, so it must be taken out before that variable goes; the guard is declared later
    // and is thus destroyed first.
    const auto restore = qScopeGuard([] {
        NVPasswordLockManager::resetSharedInstanceForTesting();
        platform::Clock::reset();
    });
    // Moves the clock on by a minute, so that the notes get distinct dates: Apple 9:00, Banana
    // 9:01, Cherry 9:02.
    const auto next = [&] { return now = now.addSecs(60); };
    // Listed by the date each was last edited, the latest first: Cherry, Banana, Apple.
    const auto apple = noteWithText(*m_notes, QStringLiteral("Apple"), QStringLiteral("red"));
    next();
    const auto banana = noteWithText(*m_notes, QStringLiteral("Banana"), QStringLiteral("yellow"));
    next();
    const auto cherry = noteWithText(*m_notes, QStringLiteral("Cherry"), QStringLiteral("dark"));
    auto &lock = NVPasswordLockManager::sharedInstance();

    // The steps are functions because rows exist only once the round has opened its window. A null
    // `shownAfter` means that the first note of the list is expected.
    struct Case
    {
        const char *name;
        std::function<void()> beforeTheLock; // in the notes view of the window
        std::shared_ptr<NVNote> shownAfter;
    };
    const Case cases[] = {
        { "a note selected", [&] { selectNotes({ rowOf(banana) }); }, banana },
        // Typing moves the note to the top of the list without a change of selection.
        { "a note edited after it was selected",
            [&] {
                selectNotes({ rowOf(apple) });
                // Makes sure the edit has a move to cause. Apple starts below the newer notes and
                // its new date, 9:03, takes it to row 0, so a selection remembered by row would
                // come back with a different note.
                ASSERT_GT(rowOf(apple), 0);
                next();
                body()->moveCursor(QTextCursor::End);
                body()->setFocus();
                QTest::keyClicks(body(), QStringLiteral(" and green"));
                ASSERT_TRUE(testsupport::waitFor([&] { return rowOf(apple) == 0; }));
            },
            apple },
        { "no note selected", [&] { m_controller->notesTable()->clearSelection(); }, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A round ends locked, so the next one has to unlock before it can open its window.
        ASSERT_TRUE(lock.unlockWithPassword(kPassword));
        load();
        c.beforeTheLock();
        lock.setLocked(true);
        m_controller.reset(); // the lock drops the window

        ASSERT_TRUE(lock.unlockWithPassword(kPassword));
        // Not load(), which would select the notes vault itself and hide a failure to restore it.
        NVMainWindowController &controller = open();
        ASSERT_TRUE(controller.isNotesVaultSelected());
        // With nothing selected at the lock: the first note of the list.
        const auto expected
            = c.shownAfter ? c.shownAfter : std::dynamic_pointer_cast<NVNote>(controller.contentModel()->objectAt(0));
        ASSERT_TRUE(expected);
        EXPECT_EQ(controller.selectedNotes(), QList<std::shared_ptr<NVNote>> { expected });
        EXPECT_EQ(shown(), expected);
        EXPECT_EQ(titleField()->text(), expected->title());
        EXPECT_TRUE(body()->isEnabled());
        lock.setLocked(true);
        m_controller.reset();
    }
    // The first key was saved at once, which moved the note up. This checks that the rest of the
    // text survived the lock as well.
    EXPECT_EQ(storedText(apple), QStringLiteral("red and green"));
}

TEST_F(NotesEditorWindowTest, AtTheNextStartNotesReadAfterTheWindowOpensShowTheStoredNoteElseTheFirst)
{
    NVPreferences registered; // the notes list's sort as the application starts with it: the last edited first
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    platform::Clock::setForTesting([&] { return now; });
    const auto restore = qScopeGuard([] { platform::Clock::reset(); });
    // Listed Cherry, Banana, Apple.
    const auto apple = noteWithText(*m_notes, QStringLiteral("Apple"), QStringLiteral("red"));
    now = now.addSecs(60);
    const auto banana = noteWithText(*m_notes, QStringLiteral("Banana"), QStringLiteral("yellow"));
    now = now.addSecs(60);
    const auto cherry = noteWithText(*m_notes, QStringLiteral("Cherry"), QStringLiteral("dark"));

    // What should come back is given as a title, since the vault is read again in between. The
    // note pointer serves just to make the selection before the quit.
    const struct
    {
        const char *name;
        std::shared_ptr<NVNote> selected; // at the quit; none: nothing selected
        QString shownAfter;
    } cases[] = {
        { "a note selected", banana, QStringLiteral("Banana") },
        { "no note selected", nullptr, QStringLiteral("Cherry") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load();
        selectNotes(c.selected ? QList<int> { rowOf(c.selected) } : QList<int>());
        // Stores the selection while the window still exists; the next window has nothing else to
        // restore it from.
        m_controller->saveUserStateNow(); // the quit writes it
        m_controller.reset();
        // Unloading makes the next window start without notes, unlike after an unlock, where they
        // are read before it opens.
        m_notes->unload();

        // The next start: the window restores All Notes before the notes are read.
        NVMainWindowController &controller = open();
        ASSERT_TRUE(controller.isNotesVaultSelected());
        // Confirms the order being tested: the view is already selected while its list is empty,
        // so the note can be chosen only once the load below fills it.
        ASSERT_EQ(controller.contentModel()->rowCount(), 0);
        ASSERT_TRUE(m_notes->loadWithPassword(kPassword));
        // The list, the selection and the editor follow the load with some delay, so the test
        // waits until one note is both selected and shown before it compares titles.
        ASSERT_TRUE(testsupport::waitFor([&] { return controller.selectedNotes().size() == 1 && shown(); }));
        EXPECT_EQ(controller.selectedNotes().first()->title(), c.shownAfter);
        EXPECT_EQ(shown()->title(), c.shownAfter);
        EXPECT_EQ(titleField()->text(), c.shownAfter);
        EXPECT_TRUE(body()->isEnabled());
        // Drops the window before the next round, so that the old one is gone when load() builds
        // another.
        m_controller.reset();
    }
}
