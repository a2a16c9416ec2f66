/*
 * Gives tests three ways to look at one stored vault: through the application's own classes,
 * through a direct keyed connection, and through the external sqlcipher program. The helpers meet
 * in one fixed bundle folder, so a vault from makeVault() and the raw readers work on the same
 * database file. Changes to notes are queued, so call drain() before reading that file from
 * outside. richText() and expectRichText() are a pair: what one builds the other checks, and a
 * change to either must be matched in the other.
 */
#pragma once

// A notes vault over a bundle folder in the test's private HOME, an independent reader of its database, and
// rich texts to store.

#include "TestSupport.h"
#include "notes/NVNote.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"
#include "notes/NVNotesVaultReflectorDelegate.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextListFormat>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace notestest {

// Holds no single quote, which sqlcipherShell() relies on when it puts a passphrase between single
// quotes.
inline const QString kPassword = QStringLiteral("correct horse");

// Creates the folder on demand and may be called repeatedly, since mkpath() accepts a folder that
// already exists. Permissions are set again on each call, to owner only (0700); the execute bit is
// what lets the owner enter the folder.
inline QString bundlePath()
{
    const QString path = testsupport::testHome() + QStringLiteral("/MyVault.qvault");
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Calling this creates the bundle folder but not the database file.
inline QString databasePath()
{
    return bundlePath() + QStringLiteral("/rudure");
}

// Each call asks for a vault over the same folder, so a test can reopen what an earlier vault
// stored. The password is not given here.
inline std::shared_ptr<NVNotesVault> makeVault()
{
    return NVNotesVault::create(QUrl::fromLocalFile(bundlePath()));
}

// Lets every queued note change run.
inline void drain()
{
    platform::PersistentStoreCoordinator::drainEveryContext();
}

// Rows of `sql` on a connection of our own (not the store's), columns joined by '|'; NULL reads "<null>".
inline QStringList rawQuery(const QString &passphrase, const QString &sql)
{
    platform::sqlite::Database db;
    // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function.
    EXPECT_TRUE(db.open(databasePath()).isNull());
    // The key has to be set before the first statement touches the encrypted pages.
    EXPECT_TRUE(db.key(passphrase.toUtf8()).isNull());
    platform::sqlite::Statement st(db, sql);
    QStringList rows;
    while (st.step()) {
        QStringList columns;
        // A row holding 1, NULL and 'a' becomes "1|<null>|a". A '|' inside a value looks the same
        // as a separator.
        for (int i = 0; i < sqlite3_column_count(st.handle()); ++i)
            columns << (st.columnType(i) == SQLITE_NULL ? QStringLiteral("<null>") : st.columnText(i));
        rows << columns.join(QLatin1Char('|'));
    }
    // The loop ends when step() answers false; the error from finish() tells a failed query from
    // one that ran out of rows.
    const platform::Error e = st.finish();
    EXPECT_TRUE(e.isNull()) << e.description().toStdString();
    return rows;
}

// A failed ASSERT leaves only this helper, and the calling test runs on.
inline void rawExec(const QString &passphrase, const QString &sql)
{
    platform::sqlite::Database db;
    ASSERT_TRUE(db.open(databasePath()).isNull());
    ASSERT_TRUE(db.key(passphrase.toUtf8()).isNull());
    const platform::Error e = db.exec(sql.toUtf8().constData());
    ASSERT_TRUE(e.isNull()) << e.description().toStdString();
}

// Runs the sqlcipher shell on the database with the key and the cipher settings of our format, then `sql`;
// answers stdout + stderr.
inline QString sqlcipherShell(const QString &passphrase, const QString &sql)
{
    QProcess shell;
    // Merged so that an error message from the shell shows up in the answer instead of being lost.
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("sqlcipher"), { databasePath() });
    EXPECT_TRUE(shell.waitForStarted());
    // The key and cipher settings come before the caller's statements because SQLCipher needs them
    // before it first reads the database. Both values go into one arg() call, so a "%2" inside the
    // passphrase is not replaced in turn.
    shell.write(QStringLiteral("PRAGMA key = '%1';\nPRAGMA kdf_iter = 4000;\nPRAGMA cipher_use_hmac = OFF;\n"
                               "PRAGMA cipher_page_size = 1024;\n%2\n")
                    .arg(passphrase, sql)
                    .toUtf8());
    // End of input makes the shell quit; without it the wait below would run its full ten seconds.
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished(10000));
    return QString::fromUtf8(shell.readAll());
}

// Keeps the order of `notes`, so a test can check sorting too.
inline QStringList titles(const QList<std::shared_ptr<NVNote>> &notes)
{
    QStringList list;
    for (const auto &note : notes)
        list << note->title();
    return list;
}

// A picture no encoder invents: every pixel differs from its neighbours.
inline QImage testPicture()
{
    // ARGB32 is not premultiplied, so setPixel() keeps the colours exactly although most pixels
    // are slightly transparent. Pixel (2, 3) gets red 60, green 150, blue 100 and alpha 249; the
    // largest values, at (6, 4), stay below 256.
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 30, y * 50, (x + y) * 20, 255 - x * y));
    return image;
}

// "Bold" in bold, a two-item list and an embedded picture named "picture.png".
inline std::shared_ptr<QTextDocument> richText()
{
    auto document = std::make_shared<QTextDocument>();
    // The text will hold only the picture's name; the pixels are found through this resource, so
    // both names must agree.
    document->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("picture.png")), testPicture());
    QTextCursor cursor(document.get());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("Bold"), bold);
    // The explicit empty format ends the bold run, which would otherwise carry on into the
    // following text.
    cursor.insertText(QStringLiteral(" and plain"), QTextCharFormat());
    cursor.insertList(QTextListFormat::ListDisc);
    cursor.insertText(QStringLiteral("first item"));
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("second item"));
    // A block inserted inside a list becomes its next item, so this third one is taken out again
    // to leave two items. The default block format then clears formatting carried over from the
    // list.
    cursor.insertBlock();
    if (QTextList *list = cursor.currentList())
        list->remove(cursor.block());
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.insertImage(QStringLiteral("picture.png"));
    return document;
}

// Checks that `document` shows what richText() made.
inline void expectRichText(const QTextDocument *document)
{
    ASSERT_TRUE(document);
    // Only the start is compared, because the picture follows as a placeholder character.
    EXPECT_TRUE(document->toPlainText().startsWith(QStringLiteral("Bold and plain\nfirst item\nsecond item\n")))
        << document->toPlainText().toStdString();
    QTextBlock first = document->begin();
    EXPECT_EQ(first.begin().fragment().text(), QStringLiteral("Bold"));
    EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    const QTextBlock second = first.next();
    ASSERT_TRUE(second.textList());
    EXPECT_EQ(second.textList()->count(), 2);
    EXPECT_EQ(second.textList()->format().style(), QTextListFormat::ListDisc);
    bool imageFound = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            imageFound = true;
            // Looks the picture up by the name found in the text, so storage may rename it. A
            // missing resource gives a null image, which fails the comparison.
            const QVariant picture
                = document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
            EXPECT_EQ(picture.value<QImage>().convertToFormat(QImage::Format_ARGB32), testPicture());
        }
    }
    // Without this, a document that lost its picture would pass, as the loop would have compared
    // nothing.
    EXPECT_TRUE(imageFound);
}

// Keeps what the vault reports in order of arrival. The shared pointers hold a removed category
// alive, so a test can still inspect it afterwards.
class RecordingReflector : public NVNotesVaultReflectorDelegate
{
public:
    void vaultDidAddCategory(NVNotesVault *vault, const std::shared_ptr<NVNoteCategory> &category) override
    {
        added << category;
        categoriesSeenOnAdd = vault->categories().size();
    }
    void vaultDidRemoveCategory(NVNotesVault *, const std::shared_ptr<NVNoteCategory> &category) override
    {
        removed << category;
    }
    QList<std::shared_ptr<NVNoteCategory>> added;
    QList<std::shared_ptr<NVNoteCategory>> removed;
    // Size of the vault's category list during the latest add callback, showing whether the new
    // category was already in it. It stays -1 until an add is reported, which keeps "never called"
    // apart from an empty list.
    qsizetype categoriesSeenOnAdd = -1;
};

} // namespace notestest
