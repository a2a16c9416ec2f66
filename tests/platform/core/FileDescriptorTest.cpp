/*
 * Covers reading a small regular file whole while refusing other kinds of path, and a descriptor
 * owner that closes on destruction and gives up its descriptor when moved from. The refusals are
 * tried on real links, pipes and folders in the test home, and each must report the expected code.
 */
#include "platform/core/FileDescriptor.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file is closed on return, so its bytes are written out before the caller opens the path.
QString writeFile(const QString &name, const QByteArray &data)
{
    const QString path = testsupport::testHome() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
}

} // namespace

TEST(ReadSmallRegularFile, ReadsARegularFileWithinTheLimit)
{
    const QString path = writeFile("key", QByteArray(100, 'k'));
    platform::Error error;
    // The limit is inclusive: 100 bytes pass with a limit of 100, and the next test has 101
    // refused.
    const auto data = platform::readSmallRegularFile(path, 100, &error);
    ASSERT_TRUE(data.has_value()) << error.description().toStdString();
    EXPECT_EQ(*data, QByteArray(100, 'k'));
    // An empty file gives an empty array, not nullopt, which is kept for failures.
    EXPECT_EQ(platform::readSmallRegularFile(writeFile("empty", {}), 100), QByteArray());
}

// What a hostile bundle can put where a small file is expected: none may hang, abort or be read.
TEST(ReadSmallRegularFile, RefusesEverythingButASmallRegularFile)
{
    const QString home = testsupport::testHome();
    const QString toZero = home + "/zero", fifo = home + "/fifo", sparse = home + "/sparse",
                  toKey = home + "/link", folder = home + "/folder";
    ASSERT_EQ(::symlink("/dev/zero", toZero.toLocal8Bit().constData()), 0);
    // A plain blocking open of a FIFO for reading waits until a writer appears, and none does
    // here.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Extends the empty file to 1 TiB without writing data, so its reported size is far over the
    // limit though almost nothing is stored.
    ASSERT_EQ(::truncate(writeFile("sparse", {}).toLocal8Bit().constData(), qint64(1) << 40), 0);
    ASSERT_EQ(::symlink(writeFile("target", "x").toLocal8Bit().constData(), toKey.toLocal8Bit().constData()), 0);
    ASSERT_EQ(::mkdir(folder.toLocal8Bit().constData(), 0700), 0);

    // The last path has a NUL inside; cut there as a C string it would name another file, so it
    // must count as missing.
    const struct {
        QString path;
        qint64 code;
    } cases[] = {
        { toZero, platform::FileErrorCode::ReadUnknown }, // link, not followed
        { toKey, platform::FileErrorCode::ReadUnknown }, // link to a regular file, not followed either
        { fifo, platform::FileErrorCode::ReadUnknown },
        { folder, platform::FileErrorCode::ReadUnknown },
        { "/dev/zero", platform::FileErrorCode::ReadUnknown },
        { sparse, platform::FileErrorCode::OutOfSpace }, // over the limit: EFBIG
        { writeFile("big", QByteArray(101, 'b')), platform::FileErrorCode::OutOfSpace },
        { home + "/missing", platform::FileErrorCode::ReadNoSuchFile },
        { home + QString::fromLatin1("/nul\0x", 6), platform::FileErrorCode::ReadNoSuchFile },
    };
    for (const auto &c : cases) {
        platform::Error error;
        EXPECT_FALSE(platform::readSmallRegularFile(c.path, 100, &error).has_value()) << c.path.toStdString();
        EXPECT_EQ(error.code, c.code) << c.path.toStdString();
    }
}

TEST(FileDescriptor, ClosesWhatItOwnsAndHandsOverOnMove)
{
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        platform::FileDescriptor a(raw);
        platform::FileDescriptor b(std::move(a));
        EXPECT_FALSE(a.isValid());
        EXPECT_EQ(b.get(), raw);
    }
    // F_GETFD fails with EBADF on a closed number, which shows that b closed it. Nothing may open
    // a file in between, as the number could be reused.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}
