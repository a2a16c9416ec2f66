/*
 * Checks the parser for string tables, the lookup of localized texts, and the wording of the
 * English table compiled into the program. The parser is fed texts in memory and must give either
 * the entries or an error naming a line. The wording check works in two directions: no value of
 * the table may name a product of another desktop, and a text in the program's sources that does
 * must be a key of the table. For the second part a small scanner pulls the string literals out of
 * the source tree, and the last test checks that scanner on its own.
 */
#include "platform/system/StringTable.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace platform;

TEST(StringTable, ParsesEntriesCommentsAndEscapes)
{
    const QString text = QString::fromUtf8("\xEF\xBB\xBF/* header\n spanning lines */\n"
                                           "\"Hide\" = \"Verstecken\";\n"
                                           "// line comment\n"
                                           "\"Say \\\"hi\\\"\" = \"a\\\\b\\nc\\td\";\n"
                                           "\"Zero\\U00A0KB\"=\"0\\u00a0KB\";\n"
                                           "\"Alone\";\n"
                                           "\"Size: %@\" = \"Größe: %@\";");
    QString error;
    const auto table = StringTable::parse(text, &error);
    ASSERT_TRUE(table) << error.toStdString();
    EXPECT_EQ(table->size(), 5);
    EXPECT_EQ(table->value("Hide"), QString("Verstecken"));
    EXPECT_EQ(table->value("Say \"hi\""), QString("a\\b\nc\td"));
    EXPECT_EQ(table->value(QString("Zero") + QChar(0xA0) + "KB"), QString("0") + QChar(0xA0) + "KB");
    // An entry without a value stands for its own key.
    EXPECT_EQ(table->value("Alone"), QString("Alone"));
    EXPECT_EQ(table->value("Size: %@"), QString::fromUtf8("Größe: %@"));
    // Null, not merely empty, tells a missing key from an entry with an empty value.
    EXPECT_TRUE(table->value("Missing").isNull());
}

TEST(StringTable, RejectsMalformedTextNamingTheLine)
{
    struct Case
    {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        { "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2: expected ';'" },
        { "\"a\" = \"b;\n", "line 1: expected a quoted value" },
        { "\n\nkey = \"b\";", "line 3: expected a quoted key" },
        { "\"a\" = \"b\"; /* open", "line 1: expected the end of a comment" },
        { "\"bad\\u12\" = \"x\";", "line 1: expected a quoted key" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        EXPECT_FALSE(StringTable::parse(QString::fromUtf8(c.text), &error));
        EXPECT_EQ(error, QString(c.message));
    }
}

TEST(LocalizedString, ReadsTheCompiledInEnglishTableAndFallsBackToTheKey)
{
    EXPECT_TRUE(availableLocalizations().contains("en"));
    EXPECT_EQ(preferredLocalizations().value(0), QString("en"));
    // Key and text differ here, so this passes only if the table was really read; the fallback
    // would give back the key.
    EXPECT_EQ(localizedString("PluralForm1_day"), QString("days"));
    EXPECT_EQ(localizedString("No such text in any table"), QString("No such text in any table"));
}

namespace {

// Words of another desktop platform that a user of this one would not understand.
const char *const kForeignWords[] = { "Finder", "menu bar", "Keychain" };

bool speaksOfAnotherPlatform(const QString &text, Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive)
{
    for (const char *word : kForeignWords) {
        if (text.contains(QLatin1String(word), sensitivity))
            return true;
    }
    return false;
}

// The string literals of a C++ source, adjacent ones joined as the compiler joins them, with their escapes
// resolved. Comments and character literals are passed over.
QStringList stringLiterals(const QString &source)
{
    // Each branch leaves `i` on the last character it consumed, and the loop's own step moves past
    // it. A finished literal stays in `current` until something shows that no further piece
    // belongs to it.
    QStringList literals;
    QString current;
    bool open = false; // a literal was read and is not yet listed
    bool joinable = false; // only blanks since the last literal ended
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == '/' && source.mid(i, 2) == QLatin1String("//")) {
            // An unterminated comment ends the scan; a literal still pending is listed after the
            // loop.
            i = source.indexOf('\n', i);
            if (i < 0)
                break;
        } else if (c == '/' && source.mid(i, 2) == QLatin1String("/*")) {
            i = source.indexOf(QLatin1String("*/"), i + 2);
            if (i < 0)
                break;
            ++i;
        } else if (c == '\'' && (i == 0 || !source[i - 1].isLetterOrNumber())) {
            // Skipped so that '"' does not open a string. A quote after a letter or digit is no
            // character literal but a separator, as in 1'000.
            for (++i; i < source.size() && source[i] != '\''; ++i) {
                if (source[i] == '\\')
                    ++i;
            }
        } else if (c == '"') {
            // With only blanks in between, `current` is kept and grows: "a" "b" becomes ab.
            if (open && !joinable) {
                literals << current;
                current.clear();
            }
            open = true;
            for (++i; i < source.size() && source[i] != '"'; ++i) {
                if (source[i] != '\\') {
                    current += source[i];
                    continue;
                }
                const QChar escaped = ++i < source.size() ? source[i] : QChar();
                // An escaped character other than n and t stands for itself, which covers \" and
                // \\.
                current += escaped == 'n' ? QChar('\n') : escaped == 't' ? QChar('\t') : escaped;
            }
            joinable = true;
            // Goes past the reset of `joinable` at the end of the loop body, as the branch for
            // blanks does.
            continue;
        } else if (c.isSpace()) {
            continue;
        }
        joinable = false;
    }
    if (open)
        literals << current;
    return literals;
}

} // namespace

TEST(EnglishStringTable, SpeaksOfThisDesktopOnly)
{
    const StringTable table = StringTable::load(QStringLiteral(":/strings/en/Localizable.strings"));
    // An empty table would let the loop below pass without checking anything.
    ASSERT_GT(table.size(), 100);
    for (const QString &key : table.keys())
        EXPECT_FALSE(speaksOfAnotherPlatform(table.value(key))) << key.toStdString();

    // A text of the program that names one of those products is an English key, so what the user reads is the
    // table's wording for this desktop. Names without a blank (attribute names and the like) are not texts, and
    // log lines speak of a "keychain" in lower case.
    QDirIterator sources(QStringLiteral(NIVELLO_SOURCE_DIR), { QStringLiteral("*.cpp"), QStringLiteral("*.h") },
        QDir::Files, QDirIterator::Subdirectories);
    int texts = 0;
    while (sources.hasNext()) {
        QFile file(sources.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        for (const QString &literal : stringLiterals(QString::fromUtf8(file.readAll()))) {
            if (!literal.contains(' ') || !speaksOfAnotherPlatform(literal, Qt::CaseSensitive))
                continue;
            ++texts;
            EXPECT_TRUE(table.contains(literal)) << file.fileName().toStdString() << ": " << literal.toStdString();
        }
    }
    EXPECT_GT(texts, 0); // the sources were read
}

TEST(EnglishStringTable, LiteralsAreReadAsTheCompilerJoinsThem)
{
    const QString source = QStringLiteral("// \"not this\"\n"
                                          "call(text(\"one \\\"two\\\" \"\n    \"three\"), '\"', \"four\");\n"
                                          "/* \"nor this\" */ x = 1'000; y(\"five\\\\\");");
    EXPECT_EQ(stringLiterals(source),
        (QStringList { QStringLiteral("one \"two\" three"), QStringLiteral("four"), QStringLiteral("five\\") }));
}
