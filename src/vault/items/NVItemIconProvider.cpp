/*
 * Keeps the one provider that items take their pictures from, drawing with ImageThumbs until
 * another is installed. Callers receive shared ownership, so a replaced provider lives until its
 * last user lets go.
 */
#include "NVItemIconProvider.h"

#include "foundation/ImageThumbs.h"

#include <mutex>

namespace {

class ThumbsIconProvider final : public NVItemIconProvider
{
public:
    QImage thumbnailWithPath(const QString &path, bool *drawnFromFile, bool isFolder) override
    {
        return ImageThumbs::thumbnailWithPath(path, drawnFromFile, isFolder);
    }
    QImage iconForFileType(const QString &extension, bool isFolder) override
    {
        // A name with only the extension: ImageThumbs then draws the type icon without opening anything.
        bool typeIcon = true;
        // The extension "pdf" gives "/nonexistent/item.pdf"; a folder or an empty extension gives
        // the name without a dot.
        const QString name = isFolder || extension.isEmpty() ? QStringLiteral("/nonexistent/item")
                                                             : QStringLiteral("/nonexistent/item.") + extension;
        return ImageThumbs::thumbnailWithPath(name, &typeIcon, isFolder);
    }
};

std::mutex providerMutex;
// Returns a reference to the shared pointer itself, so callers hold providerMutex while they copy
// or replace it.
std::shared_ptr<NVItemIconProvider> &installedProvider()
{
    static std::shared_ptr<NVItemIconProvider> provider = std::make_shared<ThumbsIconProvider>();
    return provider;
}

} // namespace

std::shared_ptr<NVItemIconProvider> NVItemIconProvider::current()
{
    std::lock_guard lock(providerMutex);
    return installedProvider();
}

void NVItemIconProvider::install(std::shared_ptr<NVItemIconProvider> provider)
{
    std::lock_guard lock(providerMutex);
    installedProvider() = provider ? std::move(provider) : std::make_shared<ThumbsIconProvider>();
}
