/*
 * Makes the square picture that stands for a file or folder. A name with an extension is first
 * tried as an image; when that yields nothing, or there is no extension, the picture is an icon
 * for the MIME type. Icons come from the desktop theme on the GUI thread and otherwise from the
 * bundled SVGs, so other threads still get a picture. Previews and icons share one geometry
 * helper, which keeps proportions and centres the result.
 */
#include "ImageThumbs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QThread>

namespace {

// Larger images are not decoded for a preview: a full decode of one would take hundreds of megabytes.
constexpr qint64 kMaximumSourcePixels = 50'000'000;

const QString kFolderType = QStringLiteral("inode/directory");
const QString kUnknownType = QStringLiteral("application/octet-stream");

// Also false without an application object or with a plain QCoreApplication, because the cast then
// gives null.
bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return qobject_cast<const QGuiApplication *>(app) && QThread::currentThread() == app->thread();
}

QImage transparentCanvas(const QSize &size)
{
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised pixels, which would show around the picture drawn on
    // it.
    canvas.fill(Qt::transparent);
    return canvas;
}

// Centres `source` in `box` with its proportions kept. For 1000 by 500 in 250 by 250 the result is
// 250 by 125 at (0, 62). Without `enlarge`, a source that already fits keeps its size.
QRect fitted(const QSize &source, const QSize &box, bool enlarge)
{
    QSize target = source;
    if (enlarge || source.width() > box.width() || source.height() > box.height())
        target = source.scaled(box, Qt::KeepAspectRatio);
    // Very thin images can round to nothing: 10000 by 10 in a box of 250 would get height 0.
    target = target.expandedTo(QSize(1, 1));
    return QRect(QPoint((box.width() - target.width()) / 2, (box.height() - target.height()) / 2), target);
}

// The theme's icon for the type; themes are read through QIcon, which only the GUI thread may use.
QImage themeIcon(const QMimeType &type, const QSize &size)
{
    // The null image makes typeIconPicture fall back to the bundled icon.
    if (!onGuiThread())
        return {};
    // Tried from the most specific name to the most general, ending with a plain folder or file.
    QStringList names { type.iconName(), type.genericIconName() };
    names << (type.name() == kFolderType ? QStringLiteral("folder") : QStringLiteral("text-x-generic"));
    for (const QString &name : names) {
        const QIcon icon = QIcon::fromTheme(name);
        if (icon.isNull())
            continue;
        const QPixmap pixmap = icon.pixmap(size);
        if (!pixmap.isNull())
            return pixmap.toImage();
    }
    return {};
}

QImage bundledIcon(const QMimeType &type, const QSize &size)
{
    const QString resource
        = type.name() == kFolderType ? QStringLiteral(":/icons/folder.svg") : QStringLiteral(":/icons/file.svg");
    // Through Qt's image plugin, which loads the SVG library with the first picture instead of at start.
    QImageReader reader(resource);
    // If the size of the SVG cannot be read, the canvas is returned empty rather than null.
    QImage image = transparentCanvas(size);
    const QSize natural = reader.size();
    if (natural.isValid()) {
        const QRect target = fitted(natural, size, true);
        // Set before reading, so the SVG is rendered at its final size instead of being stretched
        // afterwards.
        reader.setScaledSize(target.size());
        const QImage picture = reader.read();
        QPainter painter(&image);
        painter.drawImage(target.topLeft(), picture);
    }
    return image;
}

QImage typeIconPicture(const QMimeType &type, const QSize &size)
{
    QImage icon = themeIcon(type, size);
    if (icon.isNull())
        return bundledIcon(type, size);
    QImage canvas = transparentCanvas(size);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A theme may deliver a smaller pixmap than requested, so the icon is enlarged to fill the
    // canvas.
    painter.drawImage(fitted(icon.size(), size, true), icon);
    return canvas;
}

} // namespace

QString ImageThumbs::pathExtension(const QString &path)
{
    // Skipping empty sections ignores trailing slashes: "/a/b.app/" yields "b.app".
    const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1), a leading dot as in ".profile", and a trailing one as in "name.". For
    // "a.tar.gz" the extension is "gz".
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1);
}

QImage ImageThumbs::imageWithPreviewOfFileAtPath(const QString &path, const QSize &size, bool asIcon)
{
    // Only regular files: opening a named pipe or a device to sniff its type could block or consume it.
    if (path.isEmpty() || size.isEmpty() || !QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    const QSize source = reader.size();
    // Checked before any pixels are decoded; an image whose size the reader cannot tell is refused
    // too. The product is 64-bit because two int sides could overflow.
    if (!source.isValid() || qint64(source.width()) * source.height() > kMaximumSourcePixels)
        return {};

    // Orientation may swap the sides; the reader scales before it transforms.
    QSize oriented = source;
    // This bit is also set in the 270-degree and the mirrored quarter-turn values, so one test
    // covers every case that swaps the sides.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        oriented.transpose();
    // A 4000 by 3000 image stored with a quarter turn is fitted as 3000 by 4000, giving 187 by
    // 250, then swapped back to 250 by 187 for the reader.
    QSize target = fitted(oriented, size, false).size();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        target.transpose();
    reader.setScaledSize(target);
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};
    if (!asIcon)
        return picture;

    QImage canvas = transparentCanvas(size);
    QPainter painter(&canvas);
    painter.drawImage(fitted(picture.size(), size, false), picture);
    return canvas;
}

QImage ImageThumbs::thumbnailWithPath(const QString &path, bool *isTypeIcon, bool itemIsFolder)
{
    const QSize size(kItemPictureSize, kItemPictureSize);
    const bool hasExtension = !pathExtension(path).isEmpty();
    if (hasExtension) {
        // Success returns without touching `*isTypeIcon`, so the caller must set it beforehand.
        const QImage preview = imageWithPreviewOfFileAtPath(path, size, true);
        if (!preview.isNull())
            return preview;
    }

    const QMimeDatabase mimeDatabase;
    // Without an extension this type stands, and the disk is not consulted.
    QMimeType type = mimeDatabase.mimeTypeForName(itemIsFolder ? kFolderType : kUnknownType);
    if (hasExtension) {
        // Contents are sniffed only from regular files; anything else is typed by its name.
        const QFileInfo info(path);
        const auto mode = info.isFile() || info.isDir() ? QMimeDatabase::MatchDefault : QMimeDatabase::MatchExtension;
        // Replaces the type chosen from `itemIsFolder`: with an extension, what is on disk or the
        // name decides.
        type = mimeDatabase.mimeTypeForFile(path, mode);
    }
    if (isTypeIcon)
        *isTypeIcon = hasExtension;
    return typeIconPicture(type, size);
}
