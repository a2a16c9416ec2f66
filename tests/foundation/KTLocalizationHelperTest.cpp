/*
 * Checks how KTLocalizationHelper gets from a count to a worded text: the first localization in
 * the list gives a language code, the code gives a plural rule, and the rule with the count gives
 * a form number that selects the text. The parameterized test follows this chain up to the form
 * number for one language at a time. The later tests cover codes and rules outside its table, the
 * English texts, and the key that appears when a form has no text.
 */
#include "TestSupport.h"
#include "foundation/KTLocalizationHelper.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// `form0`, `form1` and `form2` hold counts expected to give that form number under `rule`; an
// empty list leaves the form unchecked.
struct LanguageCase
{
    const char *label;
    const char *localization;
    quint64 code;
    int rule;
    std::vector<quint64> form0, form1, form2;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// LanguageCase.
void PrintTo(const LanguageCase &c, std::ostream *os)
{
    *os << c.label;
}

class PluralForms : public ::testing::TestWithParam<LanguageCase>
{
};

} // namespace

TEST_P(PluralForms, FirstLocalizationPicksCodeRuleAndForms)
{
    const LanguageCase &c = GetParam();
    KTLocalizationHelper helper(QStringList { c.localization, "en" });
    ASSERT_EQ(helper.currentLanguage(), c.code);
    const int rule = KTLocalizationHelper::pluralRuleForLanguage(helper.currentLanguage());
    // Ends the test on a wrong rule, since the form checks below would all be judged by it.
    ASSERT_EQ(rule, c.rule);
    const std::vector<quint64> *forms[] = { &c.form0, &c.form1, &c.form2 };
    for (int form = 0; form < 3; ++form) {
        for (const quint64 count : *forms[form])
            EXPECT_EQ(KTLocalizationHelper::pluralFormFromCount(count, rule), form) << "count " << count;
    }
}

// Russian and Polish part at 21, which is form 0 under rule 3 but form 2 under rule 4; both put 22
// in form 1 and 12 in form 2. The labels become test names, so they must be unique and cannot hold
// the hyphen of "pt-BR".
INSTANTIATE_TEST_SUITE_P(Languages, PluralForms,
    ::testing::Values(LanguageCase { "English", "en", 0, 1, { 1 }, { 0, 2, 11, 21 }, {} },
        LanguageCase { "Russian", "ru", 1, 3, { 1, 21, 101 }, { 2, 3, 4, 22, 104 }, { 0, 5, 11, 12, 14, 111, 115 } },
        LanguageCase {
            "Polish", "pl", 9, 4, { 1 }, { 2, 3, 4, 22, 24, 102, 1003 }, { 0, 5, 11, 12, 13, 14, 21, 25, 112, 1012 } },
        LanguageCase { "French", "fr", 5, 2, { 0, 1 }, { 2, 100 }, {} },
        LanguageCase { "BrazilianPortuguese", "pt-BR", 8, 2, { 0, 1 }, { 2 }, {} },
        LanguageCase { "Japanese", "ja", 10, 0, { 0, 1, 2, 5, 21, 1000000 }, {}, {} },
        LanguageCase { "GermanTakesTheEnglishCode", "de", 0, 1, { 1 }, { 0, 2 }, {} },
        LanguageCase { "Italian", "it", 4, 1, { 1 }, { 0, 2 }, {} },
        LanguageCase { "Spanish", "es", 6, 1, { 1 }, { 0, 2 }, {} },
        LanguageCase { "UnlistedChinese", "zh-Hans", 0, 1, { 1 }, { 0, 2 }, {} },
        LanguageCase { "PortugueseWithoutRegion", "pt", 0, 1, { 1 }, { 0, 2 }, {} },
        LanguageCase { "ComparisonIsCaseSensitive", "RU", 0, 1, { 1 }, { 0, 2 }, {} }),
    [](const auto &info) { return std::string(info.param.label); });

TEST(PluralRules, UnassignedAndUnknownCodesAndRules)
{
    EXPECT_EQ(KTLocalizationHelper::pluralRuleForLanguage(2), 3);
    EXPECT_EQ(KTLocalizationHelper::pluralRuleForLanguage(3), 1);
    EXPECT_EQ(KTLocalizationHelper::pluralRuleForLanguage(7), 0);
    // An unknown code gives rule -1, which the next check shows to yield form 0, so the two calls
    // can be chained without a test in between.
    EXPECT_EQ(KTLocalizationHelper::pluralRuleForLanguage(11), -1);
    EXPECT_EQ(KTLocalizationHelper::pluralFormFromCount(5, -1), 0);
    EXPECT_EQ(KTLocalizationHelper::pluralFormFromCount(5, 17), 0);
    EXPECT_EQ(KTLocalizationHelper(QStringList {}).currentLanguage(), 0u);
}

TEST(LocalizedCounts, EnglishTextsForEveryCountedWord)
{
    KTLocalizationHelper english(QStringList { "en" });
    EXPECT_EQ(english.pluralFormFromString("second", 1), QString("1 second"));
    EXPECT_EQ(english.pluralFormFromString("second", 2), QString("2 seconds"));
    EXPECT_EQ(english.pluralFormFromString("second", 0), QString("0 seconds"));
    // The smart form leaves the number out for 0 and 1 and writes it for 3, while the plural form
    // above keeps it even for 0 and 1.
    EXPECT_EQ(english.smartFormFromString("Item", 1), QString("Item"));
    EXPECT_EQ(english.smartFormFromString("Item", 3), QString("3 Items"));
    EXPECT_EQ(english.smartFormFromString("Note", 0), QString("Notes"));

    const struct
    {
        const char *word, *one, *many;
    } words[] = { { "Item", "Item", "Items" }, { "Note", "Note", "Notes" }, { "second", "second", "seconds" },
        { "minute", "minute", "minutes" }, { "hour", "hour", "hours" }, { "day", "day", "days" } };
    for (const auto &w : words) {
        EXPECT_EQ(english.formOfString(w.word, 1), QString(w.one));
        EXPECT_EQ(english.formOfString(w.word, 7), QString(w.many));
    }
}

TEST(LocalizedCounts, MissingFormTextYieldsItsKeyAndWordsAreNeverFormatText)
{
    KTLocalizationHelper russian(QStringList { "ru" });
    // 5 falls in form 2 under the Russian rule, and with no such text for "second" the lookup key
    // follows the number instead.
    EXPECT_EQ(russian.pluralFormFromString("second", 5), QString("5 PluralForm2_second"));
    EXPECT_EQ(russian.pluralFormFromString("second", 22), QString("22 seconds")); // the English form-1 text

    KTLocalizationHelper english(QStringList { "en" });
    EXPECT_EQ(english.pluralFormFromString("%@ %s %n", 3), QString("3 PluralForm1_%@ %s %n"));
}

TEST(LocalizedCounts, SharedInstanceUsesTheApplicationLocalization)
{
    KTLocalizationHelper &shared = KTLocalizationHelper::sharedInstance();
    EXPECT_EQ(&shared, &KTLocalizationHelper::sharedInstance());
    // Has to run before the setter below, which changes the one object that every caller of
    // sharedInstance gets.
    EXPECT_EQ(shared.currentLanguage(), 0u); // only an English table is built in
    shared.setCurrentLanguage(9);
    EXPECT_EQ(shared.currentLanguage(), 9u);
}
