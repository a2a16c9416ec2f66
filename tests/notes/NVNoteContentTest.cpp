/*
 * Checks the stored form of a rich-text note: documents are written to bytes and read back, and
 * containers built by hand feed the reader damaged input. Container lays the format out from the
 * bytes up: header, text as a length-prefixed block, image count, then a name block and a picture
 * block for each image. The last test turns to what a document may reach once it is laid out and
 * painted: pictures the note does not carry must stay unavailable.
 */
#include "notes/NVNoteContent.h"
#include "NotesTestSupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QImageWriter>
#include <QPainter>
#include <QTextEdit>

using namespace notestest;

namespace {

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// A container written by hand: magic, version, then the given blocks and numbers in order.
struct Container
{
    // Declared before `stream`, which holds its address: members are built in this order and
    // destroyed in reverse.
    QByteArray bytes;
    QDataStream stream { &bytes, QIODevice::WriteOnly };
    Container(quint32 magic = NVNoteContent::kMagic, quint16 version = NVNoteContent::kVersion)
    {
        stream.setByteOrder(QDataStream::BigEndian);
        stream << magic << version;
    }
    Container &block(const QByteArray &data)
    {
        stream << quint32(data.size());
        // Raw, for the length is already written: `stream << data` would put a second one before
        // the bytes. An empty block is thus four zero bytes.
        stream.writeRawData(data.constData(), int(data.size()));
        return *this;
    }
    Container &number(quint32 value)
    {
        stream << value;
        return *this;
    }
};

} // namespace

TEST(NVNoteContent, BoldTextAListAndAnEmbeddedPictureReadBackTheSame)
{
    const auto original = richText();
    const QByteArray data = NVNoteContent::dataFromDocument(*original);
    // Six bytes of header: the 32-bit magic 4E564E54, then the 16-bit version 0001.
    EXPECT_TRUE(data.startsWith(QByteArray::fromHex("4E564E540001")));

    QString problem;
    const auto copy = NVNoteContent::documentFromData(data, &problem);
    ASSERT_TRUE(copy) << problem.toStdString();
    expectRichText(copy.get());
    // What was read back writes the same text and picture again.
    const auto again = NVNoteContent::fromData(NVNoteContent::dataFromDocument(*copy));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->html, NVNoteContent::fromDocument(*original).html);
    ASSERT_EQ(again->images.size(), 1);
}

TEST(NVNoteContent, DamagedContentIsRefusedWithAReason)
{
    const QByteArray picture = png(testPicture());
    const QByteArray html = QByteArrayLiteral("<p>text</p>");
    // The 11-byte text fixes the offsets: bytes 0 to 5 are the header, 6 to 9 the text length, 10
    // to 20 the text, and the image count starts at 21. So left(5) ends inside the version and
    // left(12) two bytes into the text.
    const QByteArray valid = Container().block(html).number(1).block("a.png").block(picture).bytes;
    ASSERT_TRUE(NVNoteContent::documentFromData(valid)) << "the fixture itself must be valid";

    QByteArray tooLarge(NVNoteContent::kMaximumSize + 1, '\0');
    tooLarge.replace(0, valid.size(), valid);
    // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. The length stays 11, so the
    // encoding alone is wrong.
    QByteArray badUtf8 = html;
    badUtf8[3] = char(0xC3);
    badUtf8[4] = char(0x28);
    // One pixel past the side limit, but a single row of one-bit pixels: the data stays small and
    // the width is what breaks the rule.
    const QByteArray hugeImage = png(QImage(NVNoteContent::kMaximumImageSide + 1, 1, QImage::Format_Mono));

    const struct
    {
        const char *name;
        QByteArray data;
    } cases[] = {
        { "empty", QByteArray() },
        { "header cut short", valid.left(5) },
        { "not our magic", Container(0x89504E47).block(html).number(0).bytes },
        { "unknown version", Container(NVNoteContent::kMagic, 2).block(html).number(0).bytes },
        { "text length beyond the end", Container().number(0xFFFFFFFF).bytes + html },
        { "text cut short", valid.left(12) },
        { "text not UTF-8", Container().block(badUtf8).number(0).bytes },
        { "no image count", Container().block(html).bytes },
        { "image count beyond the limit", Container().block(html).number(0xFFFFFFFF).bytes },
        { "fewer images than counted", Container().block(html).number(2).block("a.png").block(picture).bytes },
        { "image name empty", Container().block(html).number(1).block("").block(picture).bytes },
        { "image name too long",
            Container()
                .block(html)
                .number(1)
                .block(QByteArray(NVNoteContent::kMaximumNameLength + 1, 'n'))
                .block(picture)
                .bytes },
        { "same image name twice",
            Container().block(html).number(2).block("a.png").block(picture).block("a.png").block(picture).bytes },
        { "image bytes empty", Container().block(html).number(1).block("a.png").block("").bytes },
        { "image bytes not a picture", Container().block(html).number(1).block("a.png").block("not a picture").bytes },
        { "image damaged", Container().block(html).number(1).block("a.png").block(picture.left(60)).bytes },
        { "image wider than the limit", Container().block(html).number(1).block("a.png").block(hugeImage).bytes },
        { "trailing bytes", valid + QByteArrayLiteral("x") },
        { "larger than the limit", tooLarge },
    };
    // A refusal is a null document together with a reason; a case that gives one without the other
    // fails under its own name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        EXPECT_FALSE(NVNoteContent::documentFromData(c.data, &problem));
        EXPECT_FALSE(problem.isEmpty());
    }
}

TEST(NVNoteContent, AStoredNoteLoadsNothingFromOutsideIt)
{
    const QString outside = testsupport::testHome() + QStringLiteral("/outside.png");
    ASSERT_TRUE(testPicture().save(outside));
    // Four ways to name a picture that exists: file URL, relative name, data URL and plain path.
    // The three-argument arg() fills the places in one pass, so a percent sign in an inserted URL
    // is not taken for a place.
    const QString html = QStringLiteral("<p>see <img src=\"%1\"/> and <img src=\"outside.png\"/> and "
                                        "<img src=\"data:image/png;base64,%2\"/> and <img src=\"%3\"/></p>")
                             .arg(QUrl::fromLocalFile(outside).toString(),
                                 QString::fromLatin1(png(testPicture()).toBase64()), outside);
    NVNoteContent content;
    content.html = html;
    const auto document = NVNoteContent::documentFromData(content.serialized());
    ASSERT_TRUE(document);
    // With this base the relative outside.png points at the real file, so it cannot fail merely
    // for want of a folder.
    document->setBaseUrl(QUrl::fromLocalFile(testsupport::testHome() + QLatin1Char('/')));
    // Laid out and painted, as the editor shows it: the layout asks for every picture by name.
    QTextEdit view;
    view.setDocument(document.get());
    view.resize(400, 200);
    view.show();
    QImage canvas(400, 200, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        document->drawContents(&painter);
    }
    view.grab();
    for (const QString &name : { QUrl::fromLocalFile(outside).toString(), QStringLiteral("outside.png"),
             QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png(testPicture()).toBase64()), outside }) {
        SCOPED_TRACE(name.left(40).toStdString());
        EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl(name)).isValid());
    }
    // Nothing from outside is taken into the note when it is written again.
    EXPECT_TRUE(NVNoteContent::fromDocument(*document).images.isEmpty());
}
