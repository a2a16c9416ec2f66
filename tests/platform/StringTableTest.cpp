/*
 * Tests a parser for tables of quoted keys and values, and the lookup of localized text by key.
 * Malformed text gives no table but an error that names the line, while looking up a text that no
 * table holds gives back the key itself.
 */
#include "TestSupport.h"
#include "platform/system/StringTable.h"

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
    // A key without a value stands for itself; an absent key gives a null string, so the two can
    // be told apart.
    EXPECT_EQ(table->value("Alone"), QString("Alone"));
    EXPECT_EQ(table->value("Size: %@"), QString::fromUtf8("Größe: %@"));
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
    EXPECT_EQ(localizedString("PluralForm1_day"), QString("days"));
    EXPECT_EQ(localizedString("No such text in any table"), QString("No such text in any table"));
}
