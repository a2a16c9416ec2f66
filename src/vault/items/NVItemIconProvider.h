#pragma once

#include <QImage>
#include <QString>

#include <memory>

// Where items take their pictures from. The default draws with ImageThumbs, which is safe on any thread; the
// windows may install one of their own (called from the thread that asks an item for its icon: the main thread
// for the getter, a background queue for an item's set-up).
class NVItemIconProvider
{
public:
    virtual ~NVItemIconProvider() = default;
    // The picture of the entry at `path`; `*drawnFromFile` (which starts as true) becomes false when the
    // picture is only the generic icon of an entry without a name extension.
    virtual QImage thumbnailWithPath(const QString &path, bool *drawnFromFile, bool isFolder) = 0;
    // The icon of a folder, or of files with the name extension `extension`.
    virtual QImage iconForFileType(const QString &extension, bool isFolder) = 0;

    static std::shared_ptr<NVItemIconProvider> current();
    // Installs `provider`; null restores the default.
    static void install(std::shared_ptr<NVItemIconProvider> provider);
};
