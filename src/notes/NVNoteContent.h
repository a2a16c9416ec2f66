#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QTextDocument>
#include <QVariant>

#include <memory>
#include <optional>

// A note's text. Resources come only from the note itself: a name the note does not hold loads nothing, so a
// stored note never reads a file or decodes a data URL outside the bounded reader below.
class NVNoteDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// The stored form of a note's rich text: the document as Qt rich text (QTextDocument HTML, UTF-8) and every
// image it shows, as encoded image bytes, in one self-contained, versioned container (layout in
// docs/architecture.md, "Notes").
//
// Reading is bounded: the container's size, every length (checked against the bytes left before anything is
// allocated), the number of images, their names and their pixel sizes are limited, the version must be known,
// and images are decoded only through QImageReader with an allocation limit. Anything out of line refuses the
// whole content.
//
// Documents are built and read on the main thread.
struct NVNoteContent
{
    static constexpr quint32 kMagic = 0x4E564E54; // "NVNT"
    static constexpr quint16 kVersion = 1;
    static constexpr qint64 kMaximumSize = 64 * 1024 * 1024;
    static constexpr int kMaximumImages = 4096;
    static constexpr int kMaximumNameLength = 1024;
    static constexpr int kMaximumImageSide = 16384;
    static constexpr int kImageAllocationLimitMiB = 256;

    struct Image
    {
        QString name;
        QByteArray data;
    };

    QString html;
    QList<Image> images;

    // The container bytes.
    QByteArray serialized() const;
    // The content of container bytes; nothing, and why, when they are not a well-formed container of a known
    // version.
    static std::optional<NVNoteContent> fromData(const QByteArray &data, QString *problem = nullptr);

    // The content of a document: its HTML and every image it shows that it holds (encoded as PNG unless it is
    // already held as encoded bytes).
    static NVNoteContent fromDocument(const QTextDocument &document);
    // A new document showing the content; nothing, and why, when an image does not decode within the limits.
    std::shared_ptr<QTextDocument> document(QString *problem = nullptr) const;

    // The bytes a note stores for a picture (PNG); empty when it cannot be encoded.
    static QByteArray imageData(const QImage &image);
    // The picture of image bytes, decoded within the limits above; a null image, and why, when a note could not
    // hold them.
    static QImage imageFromData(const QByteArray &data, QString *problem = nullptr);

    // fromDocument(...).serialized() and fromData(...)->document().
    static QByteArray dataFromDocument(const QTextDocument &document);
    static std::shared_ptr<QTextDocument> documentFromData(const QByteArray &data, QString *problem = nullptr);
};
