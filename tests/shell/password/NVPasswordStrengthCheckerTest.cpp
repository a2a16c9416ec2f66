/*
 * Checks the password rating against a table of texts, then against one text that is edited in
 * place. Both tests call strengthOfPassword(), which returns the strength as a number and writes
 * its title through the second argument. The expected number serves twice: it is compared with the
 * result and picks the expected title. The tests share no state, but the steps of the second build
 * on one another and must keep their order.
 */
#include "shell/password/NVPasswordStrengthChecker.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

struct Rated
{
    const char16_t *description;
    // A hex escape takes in every hex digit that follows, so the row with the lone surrogate
    // splits its literal: written as one, the escape would run on into "Abc".
    const char16_t *password;
    // Expected result, 0 to 2: up to one point gives 0, two give 1, three or four give 2. So
    // "abD1" with length, case and digit gives 2, while "aB1", too short for the length point,
    // gives 1.
    unsigned strength;
};

// Points: length ≥ 4 (UTF-16 units), upper and lower case, a digit beside a letter, punctuation.
const Rated kPasswords[] = {
    { u"empty", u"", 0 },
    { u"three lower-case letters earn nothing", u"abc", 0 },
    { u"four lower-case letters earn the length point only", u"abcd", 0 },
    { u"an upper-case letter added", u"abcD", 1 },
    { u"a digit added as well", u"abD1", 2 },
    { u"every point", u"aB1!", 2 },
    { u"three characters at most moderate", u"aB1", 1 },
    { u"three characters with case and punctuation", u"Ab!", 1 },
    { u"long digits alone", u"1234567890123", 0 },
    { u"digits with a lower-case letter", u"1234a", 1 },
    { u"digits with an upper-case letter", u"ABCD1", 1 },
    { u"digits and punctuation without a letter", u"1234!", 1 },
    { u"full stop", u"abcd.", 1 },
    { u"comma", u"abcd,", 1 },
    { u"hyphen", u"abcd-", 1 },
    { u"exclamation mark", u"abcd!", 1 },
    { u"low line", u"abcd_", 1 },
    { u"guillemets", u"\u00ABabc\u00BB", 1 },
    { u"inverted question mark", u"\u00BFabc", 1 },
    { u"dollar sign", u"abcd$", 0 },
    { u"euro sign", u"abcd\u20AC", 0 },
    { u"mathematical signs", u"abcd+=<>", 0 },
    { u"modifier symbols", u"abcd^`", 0 },
    { u"space", u"abc d", 0 },
    { u"lower-case umlauts", u"\u00E4\u00F6\u00FC\u00DF", 0 },
    { u"upper-case umlaut", u"\u00C4\u00F6\u00FC\u00DF", 1 },
    { u"title-case letter counts as upper case", u"\u01C5abc", 1 },
    { u"Greek capital and small letters with a digit", u"\u0391\u03B2\u03B3\u03B41", 2 },
    { u"Arabic-Indic digit beside a letter", u"abcd\u0663", 1 },
    { u"letters without case earn no letter point", u"\u6F22\u5B57\u6F22\u5B571", 0 },
    { u"two emoji are four UTF-16 units", u"\U0001F600\U0001F600", 0 },
    { u"two emoji and two letters of both cases", u"\U0001F600\U0001F600aB", 1 },
    { u"an emoji and a letter are three units", u"\U0001F600a", 0 },
    { u"upper-case letter outside the basic plane", u"\U0001D400bcd", 1 },
    { u"a lone surrogate hides not the letter after it",
        u"\xD835"
        u"Abc",
        1 },
};

const QString kTitles[] = { QStringLiteral("Weak"), QStringLiteral("Moderate"), QStringLiteral("Strong") };

TEST(NVPasswordStrengthChecker, RatesPasswordsByTheirPoints)
{
    for (const Rated &row : kPasswords) {
        const QString password = QString::fromUtf16(row.password);
        // Not one of the titles, so a call that leaves the argument alone fails the title check
        // below.
        QString title = QStringLiteral("unchanged");
        const unsigned strength = NVPasswordStrengthChecker::strengthOfPassword(password, title);
        EXPECT_EQ(strength, row.strength) << QString::fromUtf16(row.description).toStdString();
        // Indexed by the expected strength, not the returned one, so a wrong result cannot read
        // past the three titles.
        EXPECT_EQ(title, kTitles[row.strength]) << QString::fromUtf16(row.description).toStdString();
    }
}

TEST(NVPasswordStrengthChecker, EveryAnswerFollowsTheTextAskedAbout)
{
    // One text edited in place, as a field's contents are while the user types: each answer is that of the
    // text at the time of asking, also when an earlier text of the same string rated differently.
    QString password = QStringLiteral("abcd");
    QString title;
    const struct
    {
        void (*edit)(QString &);
        unsigned strength;
    } steps[] = {
        { [](QString &) {}, 0 },
        { [](QString &text) { text[3] = u'D'; }, 1 },
        { [](QString &text) { text.append(u'7'); }, 2 },
        { [](QString &text) { text.chop(1); }, 1 },
        { [](QString &text) { text = text.toLower(); }, 0 },
        { [](QString &text) { text.append(u"!?"); }, 1 },
        { [](QString &text) { text.clear(); }, 0 },
    };
    for (const auto &step : steps) {
        // The edits add up: "abcd", "abcD", "abcD7", "abcD", "abcd", "abcd!?", then empty.
        step.edit(password);
        EXPECT_EQ(NVPasswordStrengthChecker::strengthOfPassword(password, title), step.strength)
            << password.toStdString();
        EXPECT_EQ(title, kTitles[step.strength]) << password.toStdString();
    }
}

} // namespace
