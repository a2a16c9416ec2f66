/*
 * Checks the extension lookup and the 250 by 250 picture that ImageThumbs makes for a path, either
 * a preview or a type icon. The picture tests write their own files under the test home, call
 * thumbnailWithPath and then judge the result by size, colour and alpha. The bool passed by
 * pointer ends true for the icon of a name with an extension, and false for previews and for names
 * without one.
 */
#include "foundation/ImageThumbs.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <thread>

#include <sys/stat.h>

namespace {

// A null image also counts as blank, since the loops then do not run, so expecting false here also
// demands that there is a picture.
bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and
        // disturb the upper 24 bits.
        crc ^= quint8(byte);
        // A set low bit makes the mask all ones and mixes the polynomial in; a clear one makes it
        // 0, leaving a plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims the given size, with no image data: decoding it would need a huge buffer.
QByteArray pngHeaderClaiming(quint32 width, quint32 height)
{
    QByteArray chunk("IHDR");
    char be[4];
    qToBigEndian(width, be);
    chunk.append(be, 4);
    qToBigEndian(height, be);
    chunk.append(be, 4);
    chunk.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The length field counts the 13 data bytes alone (4 + 4 + 5), while the checksum covers all
    // 17 bytes of `chunk`, its type name included.
    qToBigEndian(quint32(13), be);
    png.append(be, 4);
    png.append(chunk);
    qToBigEndian(crc32(chunk), be);
    png.append(be, 4);
    return png;
}

class ItemPicture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testsupport::testHome() + "/items";
        ASSERT_TRUE(QDir().mkpath(dir));
    }
    QString dir;
};

} // namespace

TEST(PathExtension, IsTheTextAfterTheLastDotOfTheName)
{
    const struct
    {
        const char *path, *extension;
    } cases[]
        = { { "/a/notes.txt", "txt" }, { "/a/Photo.JPG", "JPG" }, { "/a/b.tar.gz", "gz" }, { "/a/Bundle.app/", "app" },
              { "/a/.bashrc", "" }, { "/a/name.", "" }, { "/a/Folder", "" }, { "/dir.d/file", "" }, { "", "" } };
    for (const auto &c : cases)
        EXPECT_EQ(ImageThumbs::pathExtension(c.path), QString(c.extension)) << c.path;
}

TEST_F(ItemPicture, ImageFileGetsAPreviewAndLeavesTheFlagAlone)
{
    QImage wide(600, 300, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(dir + "/photo.png"));

    bool isTypeIcon = false;
    const QImage picture = ImageThumbs::thumbnailWithPath(dir + "/photo.png", &isTypeIcon, false);
    EXPECT_FALSE(isTypeIcon);
    ASSERT_EQ(picture.size(), QSize(250, 250));
    EXPECT_EQ(picture.pixelColor(125, 125), QColor(Qt::red));
    EXPECT_EQ(qAlpha(picture.pixel(125, 10)), 0); // 250 by 125, centred: the top band stays clear
    // The scaled picture begins near row 62, half of the 125 spare rows, so row 70 is already
    // coloured.
    EXPECT_EQ(picture.pixelColor(0, 70), QColor(Qt::red));
    EXPECT_FALSE(QDir(testsupport::testHome() + "/.cache/thumbnails").exists());
}

TEST_F(ItemPicture, NamesWithoutAnExtensionGetTheTypeIconAndFlagNo)
{
    QDir().mkpath(dir + "/Folder");
    QFile plain(dir + "/README");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("text");
    plain.close();

    for (const bool folder : { true, false }) {
        // Preset to the opposite of the expected value, so the call itself has to write false.
        bool isTypeIcon = true;
        const QImage picture
            = ImageThumbs::thumbnailWithPath(dir + (folder ? "/Folder" : "/README"), &isTypeIcon, folder);
        EXPECT_FALSE(isTypeIcon);
        EXPECT_EQ(picture.size(), QSize(250, 250));
        EXPECT_FALSE(isBlank(picture));
    }
}

TEST_F(ItemPicture, FilesThatAreNotPreviewedGetTheirTypeIconAndFlagYes)
{
    QFile text(dir + "/notes.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    QFile huge(dir + "/huge.png");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(pngHeaderClaiming(100000, 100000));
    huge.close();
    QDir().mkpath(dir + "/Photos.library");
    // Opening a FIFO for reading normally blocks until a writer comes, so a lookup that did so
    // would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.png").constData(), 0600), 0); // never opened

    for (const char *name : { "/notes.txt", "/huge.png", "/Photos.library", "/missing.doc", "/pipe.png" }) {
        SCOPED_TRACE(name);
        bool isTypeIcon = false;
        const QImage picture = ImageThumbs::thumbnailWithPath(dir + name, &isTypeIcon, false);
        EXPECT_TRUE(isTypeIcon);
        EXPECT_EQ(picture.size(), QSize(250, 250));
        EXPECT_FALSE(isBlank(picture));
    }
}

TEST_F(ItemPicture, PicturesAreMadeOffTheGuiThreadToo)
{
    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(dir + "/small.png"));
    QDir().mkpath(dir + "/Folder");

    QImage preview, folder;
    bool previewFlag = false, folderFlag = true;
    // Joining at once keeps the captured locals alive while the thread uses them and lets the
    // checks below read them without a race.
    std::thread([&] {
        preview = ImageThumbs::thumbnailWithPath(dir + "/small.png", &previewFlag, false);
        folder = ImageThumbs::thumbnailWithPath(dir + "/Folder", &folderFlag, true);
    }).join();

    ASSERT_EQ(preview.size(), QSize(250, 250));
    EXPECT_EQ(preview.pixelColor(125, 125), QColor(Qt::blue));
    // 40 pixels centred in 250 cover columns 105 to 144, so column 104 is the nearest clear one on
    // the left.
    EXPECT_EQ(qAlpha(preview.pixel(125 - 21, 125)), 0); // small pictures are not enlarged
    EXPECT_FALSE(folderFlag);
    EXPECT_FALSE(isBlank(folder));
}
