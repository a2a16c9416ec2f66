/*
 * Checks how an errno value and the direction of access select a numeric error code, and that an
 * error built from an errno also keeps the domain, the path and the errno itself.
 */
#include "platform/core/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace platform;

struct ErrnoCase
{
    int err;
    // Separates codes for one errno: ENOENT is 260 for reading but 4 for writing.
    bool forWriting;
    qint64 code;
};

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase>
{
};

TEST_P(ErrnoMapping, MapsToTheCodesCallersMatchOn)
{
    const auto c = GetParam();
    EXPECT_EQ(codeForErrno(c.err, c.forWriting), c.code);
}

INSTANTIATE_TEST_SUITE_P(Table, ErrnoMapping,
    ::testing::Values(ErrnoCase { ENOENT, false, 260 }, ErrnoCase { ENOENT, true, 4 }, ErrnoCase { EACCES, false, 257 },
        ErrnoCase { EPERM, true, 513 }, ErrnoCase { EEXIST, true, 516 }, ErrnoCase { ENOSPC, true, 640 },
        ErrnoCase { EDQUOT, true, 640 }, ErrnoCase { EIO, false, 256 }, ErrnoCase { EIO, true, 512 }),
    [](const auto &info) {
        // Builds names such as ENOENT_read. strerrorname_np is a glibc extension that returns null
        // for an unknown errno, which std::string cannot take.
        return std::string(strerrorname_np(info.param.err)) + (info.param.forWriting ? "_write" : "_read");
    });

TEST(Error, FromErrnoCarriesDomainPathAndErrno)
{
    const Error e = Error::fromErrno(ENOSPC, "/tmp/x", true);
    EXPECT_EQ(e.domain, "com.zorvane.Nivello2");
    EXPECT_EQ(e.code, 640);
    EXPECT_EQ(e.userInfo.value(Error::kFilePathKey).toString(), "/tmp/x");
    EXPECT_EQ(e.userInfo.value(Error::kUnderlyingErrnoKey).toInt(), ENOSPC);
    EXPECT_FALSE(e.description().isEmpty());
}
