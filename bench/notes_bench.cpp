// The notes vault: opening and loading a database of 1,000 notes of 10 KiB of rich text each, and saving one
// edited note until it is on disk. Each stands beside a peer in the same run: the same rows read, or the same
// row updated, on a keyed SQLCipher connection of our own, without the object layer or the note format.
#include "notes/NVNote.h"
#include "notes/NVNoteContent.h"
#include "notes/NVNotesVault.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/Sqlite.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kNotes = 1000;
constexpr int kNoteBytes = 10 * 1024;
const QString kPassword = QStringLiteral("bench password");

// About 10 KiB of text in paragraphs, some of it bold.
std::shared_ptr<QTextDocument> noteText(int seed)
{
    // Text is added until the count of characters reaches kNoteBytes. For seed 0 a paragraph has
    // 223 characters, or 224 from paragraph 10 on, so 46 paragraphs give 10,294. Markup and block
    // breaks are not counted.
    auto document = std::make_shared<QTextDocument>();
    QTextCursor cursor(document.get());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    int written = 0;
    for (int paragraph = 0; written < kNoteBytes; ++paragraph) {
        // The filler letter shifts with paragraph and seed, so neighbouring notes differ:
        // paragraph 3 of note 25 gives 28 % 26 = 2, the letter c.
        const QString text = QStringLiteral("Paragraph %1 of note %2: ").arg(paragraph).arg(seed)
            + QString(200, QLatin1Char('a' + (paragraph + seed) % 26));
        cursor.insertText(text.left(20), bold);
        // The empty format is passed explicitly, or the rest of the paragraph would take on the
        // bold of the text before the cursor.
        cursor.insertText(text.mid(20), QTextCharFormat());
        cursor.insertBlock();
        written += int(text.size());
    }
    return document;
}

struct Database
{
    QTemporaryDir folder;
    QString bundle() const { return folder.path(); }
    // The peers open this file directly, past the vault.
    QString path() const { return folder.path() + QStringLiteral("/rudure"); }

    Database()
    {
        auto vault = NVNotesVault::create(QUrl::fromLocalFile(bundle()));
        vault->loadWithPassword(kPassword);
        for (int i = 0; i < kNotes; ++i) {
            auto note = vault->addNoteWithTitle(QStringLiteral("Note %1").arg(i), nullptr);
            note->setContent(noteText(i));
            note->save();
        }
        // Unloaded here, so that each benchmark starts from a vault it opens itself.
        vault->unload();
    }
};

Database &database()
{
    // Built at the first call. Each benchmark calls this before its timed loop, so writing the
    // 1,000 notes is never measured. The database is then shared: edits saved by one benchmark
    // stay for the next.
    static Database shared;
    return shared;
}

void BM_OpenAndLoad(benchmark::State &state)
{
    Database &db = database();
    for (auto _ : state) {
        auto vault = NVNotesVault::create(QUrl::fromLocalFile(db.bundle()));
        if (!vault->loadWithPassword(kPassword) || vault->items().size() != kNotes)
            state.SkipWithError("load failed");
        // Only opening and loading are compared with the peer, so the unload is kept off the
        // clock.
        state.PauseTiming();
        vault->unload();
        state.ResumeTiming();
    }
}

void BM_PeerReadAllRows(benchmark::State &state)
{
    Database &db = database();
    for (auto _ : state) {
        // A new connection in each iteration, so that opening and keying are timed here as they
        // are for the vault.
        platform::sqlite::Database connection;
        if (!connection.open(db.path()).isNull() || !connection.key(kPassword.toUtf8()).isNull()) {
            state.SkipWithError("open failed");
            return;
        }
        platform::sqlite::Statement st(connection, QStringLiteral("SELECT * FROM NVNoteManagedObject"));
        int rows = 0;
        while (st.step()) {
            benchmark::DoNotOptimize(st.columnBlob(3));
            ++rows;
        }
        // The loop also ends when a step fails, so the statement's result and the row count are
        // both checked. SQLCipher reports a wrong key only when pages are first read, which is
        // here and not at key().
        if (!st.finish().isNull() || rows != kNotes)
            state.SkipWithError("read failed");
    }
}

void BM_SaveOneEditedNote(benchmark::State &state)
{
    Database &db = database();
    auto vault = NVNotesVault::create(QUrl::fromLocalFile(db.bundle()));
    vault->loadWithPassword(kPassword);
    const auto note = vault->items().at(kNotes / 2);
    auto document = note->content();
    // The cursor starts at the beginning of the document and moves on with each insertion, so the
    // note grows by one character per iteration and no save writes unchanged text.
    QTextCursor cursor(document.get());
    for (auto _ : state) {
        cursor.insertText(QStringLiteral("x"));
        note->setContent(document);
        note->save();
        // On disk when the context's queue has run the save.
        vault->context()->performBlockAndWait([] {});
    }
    vault->unload();
}

void BM_PeerUpdateOneRow(benchmark::State &state)
{
    Database &db = database();
    platform::sqlite::Database connection;
    if (!connection.open(db.path()).isNull() || !connection.key(kPassword.toUtf8()).isNull()) {
        state.SkipWithError("open failed");
        return;
    }
    // Converted once, outside the loop: the peer's time holds the row update but not the note
    // format.
    QByteArray content = NVNoteContent::dataFromDocument(*noteText(kNotes / 2));
    for (auto _ : state) {
        content.append('x');
        // The write lock is taken at the start, and the time runs until COMMIT has returned, to
        // match a save that is waited for.
        if (!connection.exec("BEGIN EXCLUSIVE").isNull())
            state.SkipWithError("begin failed");
        platform::sqlite::Statement st(
            connection, QStringLiteral("UPDATE NVNoteManagedObject SET content = ?, lastUsedDate = ? WHERE id = ?"));
        st.bindBlob(1, content);
        st.bindDouble(2, 1.0);
        st.bindInt64(3, kNotes / 2);
        if (!st.run().isNull())
            state.SkipWithError("update failed");
        if (!connection.exec("COMMIT").isNull())
            state.SkipWithError("commit failed");
    }
}

} // namespace

// The reading pair is registered before the writing pair, so in the default order it reads the
// notes as they were built.
BENCHMARK(BM_OpenAndLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeerReadAllRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveOneEditedNote)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerUpdateOneRow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform plug-in when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Set before the benchmarks run, because the first vault is opened only when one of them calls
    // database().
    EncryptedStore::setSQLDebugSource([] { return false; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
