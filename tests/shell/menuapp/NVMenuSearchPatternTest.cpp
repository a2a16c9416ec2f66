/*
 * Runs a table of search texts against item paths and checks what NVMenuSearchPattern answers for
 * each pair. The parameterised test turns a SearchCase from UTF-8 into QStrings, builds a pattern
 * from its text and compares the match with the expected one. The rows fix these rules: a text may
 * match anywhere in the path, letter case and accents do not count, * takes a run of characters or
 * nothing, ? takes one character, and the remaining punctuation in the table is literal. The empty
 * text has a test of its own, since it must also report isEmpty().
 */
#include "shell/menuapp/NVMenuSearchPattern.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct SearchCase
{
    const char *name;
    const char *text; // UTF-8
    const char *path; // UTF-8
    bool matches;
};

// gtest prints a failing row through this operator; without it the report would show the struct's
// raw bytes.
std::ostream &operator<<(std::ostream &os, const SearchCase &c)
{
    return os << c.name;
}

class SearchPatternTest : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(SearchPatternTest, MatchesTheLiteralTextWithItsTwoWildcards)
{
    const SearchCase &c = GetParam();
    const NVMenuSearchPattern pattern(QString::fromUtf8(c.text));
    EXPECT_EQ(pattern.matches(QString::fromUtf8(c.path)), c.matches);
}

// Row names become test names, so they must be unique and free of spaces and punctuation. For
// "20?4", the path part 2024 fits with ? taking the second 2; in 204.pdf the ? would take the 4
// and leave a dot where the 4 is due.
INSTANTIATE_TEST_SUITE_P(Texts, SearchPatternTest,
    ::testing::Values(SearchCase { "Substring", "port", "/home/ana/Reports/2024.pdf", true },
        SearchCase { "CaseIgnored", "REPORTS", "/home/ana/reports/2024.pdf", true },
        SearchCase { "FolderNameFindsItemsUnderIt", "Taxes", "/home/ana/Taxes/receipt.png", true },
        SearchCase { "NoMatch", "invoice", "/home/ana/Reports/2024.pdf", false },
        SearchCase { "AccentInText", "résumé", "/home/ana/Resume.odt", true },
        SearchCase { "AccentInPath", "creme", "/home/ana/Crème brûlée.txt", true },
        SearchCase { "UppercaseAccent", "ÉTÉ", "/home/ana/ete 2023", true },
        SearchCase { "StarTakesAnyRun", "rep*pdf", "/home/ana/Reports/2024.pdf", true },
        SearchCase { "StarKeepsTheOrder", "pdf*rep", "/home/ana/Reports/2024.pdf", false },
        SearchCase { "StarTakesNothingToo", "re*ports", "/home/ana/reports", true },
        SearchCase { "QuestionTakesOne", "20?4", "/home/ana/2024.pdf", true },
        SearchCase { "QuestionTakesExactlyOne", "20?4", "/home/ana/204.pdf", false },
        SearchCase { "QuestionTakesAnAccentedLetter", "caf?.txt", "/home/ana/café.txt", true },
        SearchCase { "OnlyStars", "**", "/any", true },
        // Characters a filter syntax would read are plain characters here.
        SearchCase { "Backslash", "a\\b", "/home/ana/a\\b.txt", true },
        SearchCase { "BackslashIsNotAnEscape", "a\\b", "/home/ana/ab.txt", false },
        SearchCase { "DoubleQuote", "\"quoted\"", "/home/ana/\"quoted\" name", true },
        SearchCase { "Apostrophe", "ana's", "/home/ana/ana's notes", true },
        SearchCase { "ApostropheIsNotABlank", "ana's", "/home/ana/ana s notes", false },
        SearchCase { "Percent", "100%", "/home/ana/100% done", true },
        SearchCase { "PercentIsNotAWildcard", "1%", "/home/ana/100 done", false },
        SearchCase { "Underscore", "a_b", "/home/ana/axb", false },
        SearchCase { "Brackets", "[1]", "/home/ana/photo [1].jpg", true },
        SearchCase { "BracketsAreNotAClass", "[1]", "/home/ana/photo 1.jpg", false }),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

TEST(SearchPattern, EmptyTextMatchesEverything)
{
    // Braces are needed: with round brackets this line would declare a function and not a pattern.
    const NVMenuSearchPattern pattern { QString() };
    EXPECT_TRUE(pattern.isEmpty());
    EXPECT_TRUE(pattern.matches(QStringLiteral("/home/ana/anything")));
}

} // namespace
