/*
 * Turns a rich text document into one block of bytes and back. Saving goes from fromDocument,
 * which collects the HTML and the images shown, to serialized, which lays them out; loading goes
 * from fromData, which checks the structure, to document, which decodes the images and sets the
 * HTML. Writer and reader must agree on field order, byte order and limits, since a single field
 * out of line makes the reader refuse everything.
 */
#include "NVNoteContent.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPixmap>
#include <QSet>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

// QTextDocument asks here after failing to find a name among its added resources, so images given
// to addResource still show and other names yield an invalid value.
QVariant NVNoteDocument::loadResource(int, const QUrl &)
{
    return QVariant();
}

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

// The length comes first as four big-endian bytes: "abc" is stored as 00 00 00 03 61 62 63. A null
// array is written as length 0, the same as an empty one.
void writeBlock(QDataStream &stream, const QByteArray &bytes)
{
    stream << quint32(bytes.size());
    stream.writeRawData(bytes.constData(), int(bytes.size()));
}

// One length-prefixed block of at most `limit` bytes; the length is checked against what is left before
// anything is allocated.
bool readBlock(QDataStream &stream, qint64 limit, QByteArray &out)
{
    quint32 length = 0;
    stream >> length;
    // The comparison is made in 64 bits, so a large length cannot turn negative. A length of 5
    // with 3 bytes left is refused. Callers pass limits of at most kMaximumSize, which keeps the
    // cast to int below in range.
    if (stream.status() != QDataStream::Ok || length > limit || length > stream.device()->bytesAvailable())
        return false;
    out = QByteArray(qsizetype(length), Qt::Uninitialized);
    return length == 0 || stream.readRawData(out.data(), int(length)) == int(length);
}

bool decodeUtf8(const QByteArray &bytes, QString &out)
{
    // Stateless makes a character cut off at the end of the bytes an error instead of being held
    // for a next call. The error flag means something only after the assignment below has run the
    // decoding.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out = decoder.decode(bytes);
    return !decoder.hasError();
}

// The result is of use to no caller here: fromData discards it with the comma operator and returns
// nullopt, which keeps each refusal to one statement.
bool fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return false;
}

// Decodes image bytes within the limits; a null image when they are not one.
QImage decodeImage(const QByteArray &bytes, QString *problem)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(NVNoteContent::kImageAllocationLimitMiB);
    // The size is asked for before any pixels are decoded. Passing the side limit is not enough:
    // 16384 by 16384 at four bytes a pixel needs 1024 MiB, over the allocation limit, and then
    // read() fails.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > NVNoteContent::kMaximumImageSide
        || size.height() > NVNoteContent::kMaximumImageSide) {
        fail(problem, QStringLiteral("an image has no size or is too large"));
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull())
        fail(problem, QStringLiteral("an image does not decode: %1").arg(reader.errorString()));
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A failed write may leave part of a picture in the buffer, so it is dropped and an empty
    // array tells the caller.
    return writer.write(image) ? bytes : QByteArray();
}

} // namespace

QByteArray NVNoteContent::serialized() const
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
    // The layout is magic (4 bytes), version (2), the HTML block, the image count (4), then a name
    // block and a data block per image. Empty HTML without images thus takes 4 + 2 + 4 + 4 = 14
    // bytes.
    stream << kMagic << kVersion;
    writeBlock(stream, html.toUtf8());
    stream << quint32(images.size());
    for (const Image &image : images) {
        writeBlock(stream, image.name.toUtf8());
        writeBlock(stream, image.data);
    }
    return out;
}

std::optional<NVNoteContent> NVNoteContent::fromData(const QByteArray &data, QString *problem)
{
    if (data.size() > kMaximumSize)
        return fail(problem, QStringLiteral("the content is larger than %1 bytes").arg(kMaximumSize)), std::nullopt;
    QDataStream stream(data);
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
    quint32 magic = 0;
    quint16 version = 0;
    stream >> magic >> version;
    // Data shorter than the six header bytes fails on the stream status. The magic is tested
    // before the version, so foreign data is not reported as an unknown version.
    if (stream.status() != QDataStream::Ok || magic != kMagic)
        return fail(problem, QStringLiteral("the content is not a note")), std::nullopt;
    if (version != kVersion)
        return fail(problem, QStringLiteral("the content has the unknown version %1").arg(version)), std::nullopt;

    NVNoteContent content;
    QByteArray bytes;
    if (!readBlock(stream, kMaximumSize, bytes) || !decodeUtf8(bytes, content.html))
        return fail(problem, QStringLiteral("the text is damaged")), std::nullopt;
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count > quint32(kMaximumImages))
        return fail(problem, QStringLiteral("the image count is damaged")), std::nullopt;
    QSet<QString> names;
    for (quint32 i = 0; i < count; ++i) {
        Image image;
        // The order of the tests matters: the name is read and checked before the data that
        // follows it. Duplicates are refused because a second resource of the same name would
        // replace the first in the document.
        if (!readBlock(stream, kMaximumNameLength, bytes) || !decodeUtf8(bytes, image.name) || image.name.isEmpty()
            || names.contains(image.name) || !readBlock(stream, kMaximumSize, image.data) || image.data.isEmpty())
            return fail(problem, QStringLiteral("image %1 is damaged").arg(i)), std::nullopt;
        names.insert(image.name);
        content.images.append(image);
    }
    if (!stream.atEnd())
        return fail(problem, QStringLiteral("the content has trailing bytes")), std::nullopt;
    return content;
}

NVNoteContent NVNoteContent::fromDocument(const QTextDocument &document)
{
    NVNoteContent content;
    content.html = document.toHtml();
    // A picture shown several times is stored once, as the reader refuses repeated names.
    QSet<QString> seen;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            if (name.isEmpty() || seen.contains(name))
                continue;
            seen.insert(name);
            // A picture the document does not hold gives no bytes and is left out, while its
            // reference stays in the HTML.
            const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(name));
            QByteArray bytes;
            if (resource.typeId() == QMetaType::QByteArray) {
                // Already encoded: kept as it is when it reads as an image.
                QBuffer buffer;
                buffer.setData(resource.toByteArray());
                buffer.open(QIODevice::ReadOnly);
                if (QImageReader(&buffer).canRead())
                    bytes = resource.toByteArray();
            } else if (resource.typeId() == QMetaType::QImage) {
                bytes = pngBytes(resource.value<QImage>());
            } else if (resource.typeId() == QMetaType::QPixmap) {
                bytes = pngBytes(resource.value<QPixmap>().toImage());
            }
            // The length is counted in UTF-8 bytes, as the reader does: 400 characters of three
            // bytes make 1200, over 1024. Storing such a name would make the whole note
            // unreadable.
            if (!bytes.isEmpty() && name.toUtf8().size() <= kMaximumNameLength)
                content.images.append({ name, bytes });
        }
    }
    return content;
}

std::shared_ptr<QTextDocument> NVNoteContent::document(QString *problem) const
{
    auto document = std::make_shared<NVNoteDocument>();
    // Images are added before the HTML so that their names resolve once it is laid out. They are
    // held decoded, so the next fromDocument encodes them as PNG whatever format they were stored
    // in.
    for (const Image &image : images) {
        const QImage decoded = decodeImage(image.data, problem);
        if (decoded.isNull())
            return nullptr;
        document->addResource(QTextDocument::ImageResource, QUrl(image.name), decoded);
    }
    document->setHtml(html);
    return document;
}

QByteArray NVNoteContent::imageData(const QImage &image)
{
    return pngBytes(image);
}

// This applies the same check as document(), so bytes refused here would also make a note holding
// them fail to open.
QImage NVNoteContent::imageFromData(const QByteArray &data, QString *problem)
{
    return decodeImage(data, problem);
}

QByteArray NVNoteContent::dataFromDocument(const QTextDocument &document)
{
    return fromDocument(document).serialized();
}

std::shared_ptr<QTextDocument> NVNoteContent::documentFromData(const QByteArray &data, QString *problem)
{
    const auto content = fromData(data, problem);
    return content ? content->document(problem) : nullptr;
}
