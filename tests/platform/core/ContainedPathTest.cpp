/*
 * Checks the joining of a relative path to a base folder, which must give a path below the base or
 * nothing. One table of byte strings drives the test, and each case goes through the byte form
 * and, where possible, the text form too.
 */
#include "platform/core/ContainedPath.h"

#include <gtest/gtest.h>

#include <optional>

using namespace platform;

namespace {

struct ContainmentCase
{
    const char *name;
    QByteArray base;
    QByteArray relative;
    std::optional<QByteArray> joined;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const ContainmentCase &c, std::ostream *os)
{
    *os << c.name;
}

class Containment : public ::testing::TestWithParam<ContainmentCase>
{
};

// Components decide, not the place where the path ends up: "../Vorudoru/P" would land inside the
// base again and is still refused. Doubled slashes are merely collapsed. The embedded_nul case
// gives its length because a plain C string would end at the NUL.
const ContainmentCase kCases[] = {
    { "plain", "/v/Vorudoru", "P/name", QByteArray("/v/Vorudoru/P/name") },
    { "doubled_slash_and_trailing_base_slash", "/v/Vorudoru/", "P//name", QByteArray("/v/Vorudoru/P/name") },
    { "root_base", "/", "etc", QByteArray("/etc") },
    { "any_bytes_in_names", "/v", QByteArray("n\xff\x01 a%b"), QByteArray("/v/n\xff\x01 a%b") },
    { "climbs_out", "/v/Vorudoru", "../../../tmp/x", std::nullopt },
    { "climbs_out_midway", "/v/Vorudoru", "P/../../x", std::nullopt },
    { "climbs_and_returns", "/v/Vorudoru", "../Vorudoru/P", std::nullopt },
    { "parent_only", "/v/Vorudoru", "..", std::nullopt },
    { "dot_component", "/v/Vorudoru", "P/./x", std::nullopt },
    { "absolute", "/v/Vorudoru", "/etc/passwd", std::nullopt },
    { "empty", "/v/Vorudoru", "", std::nullopt },
    { "back_to_the_base_itself", "/v/Vorudoru", "P/..", std::nullopt },
    { "embedded_nul", "/v/Vorudoru", QByteArray("P/x\0/../../etc", 15), std::nullopt },
    { "relative_base", "v/Vorudoru", "P", std::nullopt },
};

} // namespace

TEST_P(Containment, JoinsOnlyPathsThatStayInside)
{
    const ContainmentCase &c = GetParam();
    EXPECT_EQ(containedPath(c.base, c.relative), c.joined);
    // The text form agrees wherever the bytes are text.
    const QString base = QString::fromUtf8(c.base);
    const QString relative = QString::fromUtf8(c.relative);
    // The round trip shows whether the bytes are valid UTF-8: \xff decodes to a replacement
    // character and comes back as three other bytes, so that case skips the text form.
    if (base.toUtf8() == c.base && relative.toUtf8() == c.relative) {
        const auto text = containedPath(base, relative);
        EXPECT_EQ(text.has_value(), c.joined.has_value());
        if (text && c.joined) {
            EXPECT_EQ(text->toUtf8(), *c.joined);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ContainedPath, Containment, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.name); });
