// Names between QString and bytes: file-system paths (any bytes) and WTF-8 (any UTF-16), and WTF-8 text
// kept exactly by the SQL store.
#include "platform/core/FileSystemRepresentation.h"
#include "TestSupport.h"
#include "platform/objectstore/Sqlite.h"

#include <QRandomGenerator>
#include <QUrl>

#include <gtest/gtest.h>

using namespace platform;

namespace {

QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

struct BytesCase
{
    const char *name;
    QByteArray bytes;
};

class FileNameBytes : public ::testing::TestWithParam<BytesCase>
{
};

TEST_P(FileNameBytes, comeBackExactly)
{
    const QByteArray bytes = GetParam().bytes;
    const QString string = stringWithFileSystemRepresentation(bytes);
    EXPECT_EQ(fileSystemRepresentation(string), bytes);
    // Valid UTF-8 reads as Qt reads it; anything else never as a replacement character.
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        EXPECT_EQ(string, QString::fromUtf8(bytes));
    else
        EXPECT_FALSE(string.contains(QChar(0xFFFD)));
}

// A file URL as a drop carries it (the bytes percent-encoded), and one made from the path, both give the
// path of exactly those bytes; shown to a person, each stray byte reads as a replacement character.
TEST_P(FileNameBytes, comeBackExactlyFromAFileURL)
{
    const QByteArray path = "/home/u/" + GetParam().bytes;
    const QString string = stringWithFileSystemRepresentation(path);
    const QUrl dropped = QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
    ASSERT_TRUE(dropped.isValid());
    EXPECT_EQ(fileSystemRepresentation(localFilePath(dropped)), path);
    EXPECT_EQ(localFilePath(QUrl::fromLocalFile(string)), string);

    const QString shown = displayPath(string);
    EXPECT_EQ(shown.size(), string.size());
    if (QString::fromUtf8(path).toUtf8() == path) {
        EXPECT_EQ(shown, string);
    } else {
        EXPECT_TRUE(shown.contains(QChar::ReplacementCharacter));
        EXPECT_EQ(QString::fromUtf8(shown.toUtf8()), shown); // well-formed: no lone surrogate left
    }
}

TEST(FileSystemRepresentation, aURLThatIsNoLocalFileHasNoPath)
{
    EXPECT_EQ(localFilePath(QUrl(QStringLiteral("https://example.org/a%FF"))), QString());
    EXPECT_EQ(localFilePath(QUrl()), QString());
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameBytes,
    ::testing::Values(BytesCase { "ascii", "plain name.txt" }, BytesCase { "accent", "caf\xc3\xa9" },
        BytesCase { "emoji", "\xf0\x9f\x98\x80 smile" }, BytesCase { "latin1", "caf\xe9" },
        BytesCase { "invalidBytes", "\xff\xfe\x80" }, BytesCase { "wtf8Surrogate", "\xed\xa0\x80" },
        BytesCase { "wtf8LowSurrogate", "\xed\xb2\x80" }, BytesCase { "overlong", "\xc0\xaf" },
        BytesCase { "beyondUnicode", "\xf4\x90\x80\x80" }, BytesCase { "cutSequence", "ab\xe2\x82" },
        BytesCase { "escapeThenEmoji", "\x80\xf0\x9f\x98\x80" }, BytesCase { "replacementCharacter", "\xef\xbf\xbd" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FileSystemRepresentation, keepsDifferentByteNamesApart)
{
    // Qt's own decoding makes both of these "caf\uFFFD".
    EXPECT_NE(stringWithFileSystemRepresentation("caf\xe9"), stringWithFileSystemRepresentation("caf\xe8"));
    EXPECT_NE(stringWithFileSystemRepresentation("caf\xe9"), stringWithFileSystemRepresentation("caf\xef\xbf\xbd"));
}

TEST(Wtf8, carriesEveryUtf16String)
{
    // Scrambling swaps neighbouring units, which splits pairs: lone surrogates of both kinds, in any order.
    const QList<QString> cases {
        QStringLiteral("plain"),
        units({ 0xDE00, 0xD83D, u'a' }),
        units({ 0xD83D }),
        units({ 0xDC80, 0xDCFF }),
        units({ u'x', 0xD800, 0xDBFF, 0xDFFF }),
        QString::fromUtf8("\xf0\x9f\x98\x80"),
    };
    for (const QString &s : cases) {
        const auto back = stringFromWtf8(wtf8FromString(s));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, s);
    }
    QRandomGenerator random(7);
    for (int round = 0; round < 2000; ++round) {
        QString s;
        for (int i = int(random.bounded(12)); i > 0; --i)
            s.append(QChar(char16_t(random.bounded(2) ? random.bounded(0xD7F0u, 0xE010u) : random.bounded(0x10000u))));
        const auto back = stringFromWtf8(wtf8FromString(s));
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(*back, s);
    }
}

TEST(Wtf8, isUtf8ForValidStringsAndRefusesOtherBytes)
{
    const QString valid = QString::fromUtf8("na\xc3\xafve \xf0\x9f\x98\x80");
    EXPECT_EQ(wtf8FromString(valid), valid.toUtf8());
    EXPECT_FALSE(stringFromWtf8("\xff").has_value());
    EXPECT_FALSE(stringFromWtf8("\xe2\x82").has_value());
    // A pair has one form only: four bytes, never two three-byte halves.
    EXPECT_FALSE(stringFromWtf8("\xed\xa0\xbd\xed\xb8\x80").has_value());
}

TEST(SqliteText, keepsLoneSurrogates)
{
    sqlite::Database db;
    ASSERT_TRUE(db.open(testsupport::testHome() + QStringLiteral("/text.db")).isNull());
    ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT)").isNull());
    const QString scrambled = units({ u'P', u'/', 0xDE00, 0xD83D, u'a' });
    {
        sqlite::Statement insert(db, QStringLiteral("INSERT INTO t VALUES (?)"));
        insert.bindText(1, scrambled);
        insert.step();
        ASSERT_TRUE(insert.finish().isNull());
    }
    sqlite::Statement select(db, QStringLiteral("SELECT v FROM t WHERE v = ?"));
    select.bindText(1, scrambled);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.columnText(0), scrambled);
}

} // namespace
