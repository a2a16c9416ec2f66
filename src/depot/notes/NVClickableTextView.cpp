#include "NVClickableTextView.h"

#include "notes/NVNoteContent.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace {

// What the stored HTML of an insertion may add beyond the fragment's own HTML (the formats of the text around
// it, paragraph by paragraph) is covered by counting the fragment's HTML twice, and this much besides.
constexpr qint64 kSizeMargin = 64 * 1024;

QString newImageName()
{
    return QStringLiteral("nivello-image:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What a paste or a drop adds: a fragment and the pictures its images show, by name.
struct Insertion
{
    QTextDocumentFragment fragment;
    QList<std::pair<QString, QImage>> images;
    qint64 imageBytes = 0; // as the note stores them
};

// The picture as the note will read it back from what it stores; a null image when a note could not hold it.
QImage holdablePicture(const QImage &picture, qint64 *bytes)
{
    if (picture.isNull() || picture.width() > NVNoteContent::kMaximumImageSide
        || picture.height() > NVNoteContent::kMaximumImageSide)
        return {};
    const QByteArray data = NVNoteContent::imageData(picture);
    const QImage stored = data.isEmpty() ? QImage() : NVNoteContent::imageFromData(data);
    if (!stored.isNull())
        *bytes += data.size();
    return stored;
}

// The picture a base64 data URL carries; a null image for any other name.
QImage pictureOfDataUrl(const QString &name)
{
    if (!name.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return {};
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    if (comma < 0 || !name.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
        || (name.size() - comma) / 4 * 3 > NVNoteContent::kMaximumSize)
        return {};
    return NVNoteContent::imageFromData(QByteArray::fromBase64(name.mid(comma + 1).toLatin1()));
}

// The pictures of local image files, in order; nothing unless every address is one.
std::optional<QList<QImage>> picturesOfFiles(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return std::nullopt;
    QList<QImage> pictures;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            return std::nullopt;
        const QFileInfo info(url.toLocalFile());
        QFile file(info.filePath());
        if (!info.isFile() || info.size() > NVNoteContent::kMaximumSize || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.read(NVNoteContent::kMaximumSize + 1);
        const QImage picture
            = bytes.size() > NVNoteContent::kMaximumSize ? QImage() : NVNoteContent::imageFromData(bytes);
        if (picture.isNull())
            return std::nullopt;
        pictures << picture;
    }
    return pictures;
}

// The picture a document holds under a name, in any of the forms a document may hold it.
QImage pictureOfResource(const QVariant &resource)
{
    switch (resource.typeId()) {
    case QMetaType::QImage:
        return resource.value<QImage>();
    case QMetaType::QPixmap:
        return resource.value<QPixmap>().toImage();
    case QMetaType::QByteArray:
        return NVNoteContent::imageFromData(resource.toByteArray());
    default:
        return {};
    }
}

struct ImageAt
{
    int position;
    QTextImageFormat format;
};

// Every image of the document, last first, so that replacing or removing one keeps the positions of the rest.
QList<ImageAt> imagesLastFirst(const QTextDocument &document)
{
    QList<ImageAt> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            // Equal images side by side share one fragment, one character each.
            for (int i = 0; i < fragment.length(); ++i)
                found.append({ fragment.position() + i, fragment.charFormat().toImageFormat() });
        }
    }
    std::reverse(found.begin(), found.end());
    return found;
}

QTextCursor selecting(QTextDocument &document, int position)
{
    QTextCursor cursor(&document);
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    return cursor;
}

template <typename Format> Format withoutBackgroundImage(Format format)
{
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    return format;
}

// Background images of tables and their cells: rich text names them, and the note's stored HTML would keep the
// names (those of paragraphs and text it leaves out).
void dropBackgroundImages(QTextFrame *frame)
{
    if (frame->frameFormat().hasProperty(QTextFormat::BackgroundImageUrl))
        frame->setFrameFormat(withoutBackgroundImage(frame->frameFormat()));
    if (auto *table = qobject_cast<QTextTable *>(frame)) {
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                if (cell.format().hasProperty(QTextFormat::BackgroundImageUrl))
                    cell.setFormat(withoutBackgroundImage(cell.format()));
            }
        }
    }
    for (QTextFrame *child : frame->childFrames())
        dropBackgroundImages(child);
}

std::optional<Insertion> insertionOfPictures(const QList<QImage> &pictures)
{
    Insertion insertion;
    NVNoteDocument scratch;
    QTextCursor cursor(&scratch);
    for (const QImage &picture : pictures) {
        const QImage held = holdablePicture(picture, &insertion.imageBytes);
        if (held.isNull())
            return std::nullopt;
        const QString name = newImageName();
        insertion.images.append({ name, held });
        QTextImageFormat format;
        format.setName(name);
        cursor.insertImage(format);
    }
    insertion.fragment = QTextDocumentFragment(&scratch);
    return insertion;
}

// Images given inline become the note's own; every other image, and every background image, is left out.
Insertion insertionOfHtml(const QString &html)
{
    Insertion insertion;
    NVNoteDocument scratch; // follows no name while the HTML is read
    scratch.setHtml(html);
    QHash<QString, QString> names; // data URL → image name
    for (const ImageAt &image : imagesLastFirst(scratch)) {
        QTextCursor cursor = selecting(scratch, image.position);
        const QString source = image.format.name();
        QString name = names.value(source);
        if (name.isEmpty()) {
            const QImage held = holdablePicture(pictureOfDataUrl(source), &insertion.imageBytes);
            if (held.isNull()) {
                cursor.removeSelectedText();
                continue;
            }
            name = newImageName();
            names.insert(source, name);
            insertion.images.append({ name, held });
        }
        QTextImageFormat format = image.format;
        format.setName(name);
        cursor.setCharFormat(format);
    }
    dropBackgroundImages(scratch.rootFrame());
    insertion.fragment = QTextDocumentFragment(&scratch);
    return insertion;
}

// Adds the insertion at the cursor as one undo step; false, changing nothing, when the stored note would be too
// large to be read back.
bool insert(QTextEdit &view, const Insertion &insertion)
{
    QTextDocument *document = view.document();
    const qint64 added = 2 * qint64(insertion.fragment.toHtml().toUtf8().size()) + insertion.imageBytes + kSizeMargin;
    if (NVNoteContent::dataFromDocument(*document).size() + added > NVNoteContent::kMaximumSize)
        return false;
    for (const auto &[name, picture] : insertion.images)
        document->addResource(QTextDocument::ImageResource, QUrl(name), picture);
    QTextCursor cursor = view.textCursor();
    cursor.beginEditBlock();
    cursor.insertFragment(insertion.fragment);
    cursor.endEditBlock();
    view.setTextCursor(cursor);
    view.ensureCursorVisible();
    return true;
}

} // namespace

NVClickableTextView::NVClickableTextView(QWidget *parent)
    : QTextEdit(parent)
{
    // Until a note's text is shown: a document that loads nothing from outside.
    setDocument(new NVNoteDocument(this));
}

bool NVClickableTextView::canInsertFromMimeData(const QMimeData *source) const
{
    if (!source)
        return false;
    const QList<QUrl> urls = source->urls();
    return source->hasImage()
        || (!urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); }))
        || QTextEdit::canInsertFromMimeData(source);
}

void NVClickableTextView::insertFromMimeData(const QMimeData *source)
{
    if (!source)
        return;
    std::optional<Insertion> insertion;
    if (source->hasImage()) {
        insertion = insertionOfPictures({ qvariant_cast<QImage>(source->imageData()) });
    } else if (const auto pictures = picturesOfFiles(source->urls())) {
        insertion = insertionOfPictures(*pictures);
    } else if (source->hasHtml() && acceptRichText()) {
        insertion = insertionOfHtml(source->html());
    } else if (source->hasFormat(QStringLiteral("text/plain"))) {
        insertion = Insertion { QTextDocumentFragment::fromPlainText(source->text()), {}, 0 };
    } else {
        return; // only addresses of files that are no pictures (Qt would give them as text): nothing to hold
    }
    if (!insertion || !insert(*this, *insertion))
        QApplication::beep();
}

QMimeData *NVClickableTextView::createMimeDataFromSelection() const
{
    const QTextDocumentFragment selection = textCursor().selection();
    // The images go inline, so that a paste into any note holds them again.
    NVNoteDocument copy;
    QTextCursor(&copy).insertFragment(selection);
    for (const ImageAt &image : imagesLastFirst(copy)) {
        const QImage picture
            = pictureOfResource(document()->resource(QTextDocument::ImageResource, QUrl(image.format.name())));
        QTextCursor cursor = selecting(copy, image.position);
        const QByteArray data = picture.isNull() ? QByteArray() : NVNoteContent::imageData(picture);
        if (data.isEmpty()) {
            cursor.removeSelectedText();
            continue;
        }
        QTextImageFormat format = image.format;
        format.setName(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(data.toBase64()));
        cursor.setCharFormat(format);
    }
    auto *data = new QMimeData;
    data->setHtml(copy.toHtml());
    data->setText(selection.toPlainText().remove(QChar::ObjectReplacementCharacter));
    return data;
}

void NVClickableTextView::focusOutEvent(QFocusEvent *event)
{
    QTextEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        emit didLoseFocus();
}

void NVClickableTextView::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly()) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    QTextCharFormat format;
    const QTextCharFormat current = currentCharFormat();
    if (event->matches(QKeySequence::Bold))
        format.setFontWeight(current.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    else if (event->matches(QKeySequence::Italic))
        format.setFontItalic(!current.fontItalic());
    else if (event->matches(QKeySequence::Underline))
        format.setFontUnderline(!current.fontUnderline());
    else {
        QTextEdit::keyPressEvent(event);
        return;
    }
    mergeCurrentCharFormat(format);
    event->accept();
}
