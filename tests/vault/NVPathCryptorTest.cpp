/*
 * Checks the scrambling of names and paths, which swaps each pair of neighbouring UTF-16 units and
 * leaves an odd last unit in place. Strings are scrambled as a whole, paths component by
 * component. Both suites share one table type of input and expected output, and a last test relies
 * on the swap being its own inverse.
 */
#include "vault/crypto/NVPathCryptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds strings from bare UTF-16 units, since half a surrogate pair has no valid UTF-8 form to
// write in a literal. QString copies the units, so the list may go afterwards.
QString fromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size()));
}

struct Scramble
{
    // Becomes the test's name, so it must be unique within its suite and use only letters, digits
    // and underscores.
    const char *name;
    QString input;
    QString output;
};

void PrintTo(const Scramble &c, std::ostream *os)
{
    *os << c.name;
}

class EncodeString : public ::testing::TestWithParam<Scramble>
{
};

TEST_P(EncodeString, SwapsNeighbouringUnits)
{
    EXPECT_EQ(NVPathCryptor::encodeString(GetParam().input), GetParam().output);
}

// For photo.jpg the pairs ph, ot, o. and jp turn into hp, to, .o and pj, and the single g stays:
// hpto.opjg.
INSTANTIATE_TEST_SUITE_P(Examples, EncodeString,
    ::testing::Values(Scramble { "Empty", "", "" }, Scramble { "OneUnit", "a", "a" }, Scramble { "Two", "ab", "ba" },
        Scramble { "Three", "abc", "bac" }, Scramble { "Four", "abcd", "badc" },
        Scramble { "FileName", "photo.jpg", "hpto.opjg" }, Scramble { "FolderName", "New Folder", "eN woFdlre" },
        Scramble { "SlashIsAUnitLikeAnyOther", "ab/cd", "bac/d" },
        // Outside the Basic Multilingual Plane the two units of a character are swapped like any others.
        Scramble { "SurrogatePair", QString::fromUtf8("😀"), fromUnits({ 0xDE00, 0xD83D }) }),
    [](const auto &info) { return std::string(info.param.name); });

class EncodePath : public ::testing::TestWithParam<Scramble>
{
};

TEST_P(EncodePath, ScramblesEachComponent)
{
    EXPECT_EQ(NVPathCryptor::encodePath(GetParam().input), GetParam().output);
}

// Empty components vanish, so ab//cd/ gives ba/dc. The last case shows that encodePath does not
// undo encodeString: ab/cd scrambled as a string is bac/d, which comes back here as abc/d.
INSTANTIATE_TEST_SUITE_P(Examples, EncodePath,
    ::testing::Values(Scramble { "Relative", "a/bc/def", "a/cb/edf" }, Scramble { "Root", "/", "/" },
        Scramble { "Absolute", "/ab/cd", "/ba/dc" }, Scramble { "Empty", "", "" },
        Scramble { "EmptyComponentsAndTrailingSlash", "ab//cd/", "ba/dc" },
        Scramble { "DoubleLeadingSlash", "//ab", "/ba" }, Scramble { "SingleComponent", "photo.jpg", "hpto.opjg" },
        Scramble { "ScrambledStringWithSlash", "bac/d", "abc/d" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PathCryptor, ScramblingTwiceRestoresAnyString)
{
    // Odd and even lengths are both present, and in a😀 the swap pulls the surrogate pair apart,
    // which the second pass must mend.
    const QString samples[] = {
        QString(),
        QStringLiteral("x"),
        QStringLiteral("odd"),
        QStringLiteral("even"),
        QString::fromUtf8("😀"),
        QString::fromUtf8("a😀"),
        QString::fromUtf8("😀b😀"),
        QString::fromUtf8("Ünïcödé 中文 👩‍👩‍👧 ǅ"),
        fromUnits({ 0xD800, u'a', 0xDFFF }), // lone surrogates
        QStringLiteral("ab/cd/"),
    };
    for (const QString &s : samples)
        EXPECT_EQ(NVPathCryptor::encodeString(NVPathCryptor::encodeString(s)), s) << s.toStdString();

    // Paths come back too once they are in joined form (no empty components, no trailing slash).
    const QString paths[] = { QStringLiteral("/"), QStringLiteral("/Users/abc/Documents/photo.jpg"),
        QString::fromUtf8("relative/😀/x"), QStringLiteral("a") };
    for (const QString &p : paths)
        EXPECT_EQ(NVPathCryptor::encodePath(NVPathCryptor::encodePath(p)), p) << p.toStdString();
}

} // namespace
