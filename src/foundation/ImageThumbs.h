#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The picture an item shows for its file or folder. Pictures are QImages so they can be made on any thread.
// Image files are decoded in-process at a bounded size; nothing is read from or written to the desktop's
// thumbnail cache.
class ImageThumbs
{
public:
    ImageThumbs() = delete;

    static constexpr int kItemPictureSize = 250;

    // The 250 by 250 picture of the item at `path`. A name with an extension gets a preview of the file
    // when it is an image, and `*isTypeIcon` is left as it was. Otherwise the picture is a type icon: a
    // folder's or a generic file's for a name without an extension (by `itemIsFolder`), the icon of the
    // file's type for a name with one; `*isTypeIcon` becomes YES exactly when the name has an extension.
    static QImage thumbnailWithPath(const QString &path, bool *isTypeIcon, bool itemIsFolder);

    // A preview of the image file at `path` fitted into `size` (never enlarged), centred on a transparent
    // canvas of `size` when `asIcon` is set; a null image when there is no path, the file is not an image,
    // or the image is too large to decode safely.
    static QImage imageWithPreviewOfFileAtPath(const QString &path, const QSize &size, bool asIcon);

    // The extension of the last path component: the text after its last dot, when that dot is neither
    // its first nor its last character.
    static QString pathExtension(const QString &path);
};
