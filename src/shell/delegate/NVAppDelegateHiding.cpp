// The application delegate's part in hiding: the hide manager's last checks, the radar's bookkeeping, opened
// documents and the files and vaults that wait for the next unlock.

#include "shell/delegate/NVAppDelegate.h"

#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVItemsRadar.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/intake/NVItemValidator.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideManagerDelegate.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/DefaultApplication.h"
#include "platform/system/OpenFiles.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/VolumeService.h"
#include "shell/NVAlertManager.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <QFileInfo>

namespace {

NVAppDelegate::ItemInUseCheck g_itemInUseCheck;

// Who may change `path` (or, for a folder, a file below it) while it is hidden: the application that would open
// it, when one of its processes holds it open (the process's executable is the application's, by full path),
// else any process holding it open for writing, by its command name. Empty when there is none. The default
// application is looked for only for a name with an extension, whose type is known.
QString applicationHoldingOpen(const QString &path)
{
    const QList<platform::OpenFileHolder> holders = platform::processesHoldingOpen(path);
    if (holders.isEmpty())
        return {};
    if (!QFileInfo(path).suffix().isEmpty()) {
        const std::optional<platform::DesktopApplication> application = platform::defaultApplicationForFile(path);
        if (application && !application->executablePath.isEmpty()) {
            for (const platform::OpenFileHolder &holder : holders) {
                if (holder.executablePath == application->executablePath)
                    return application->name.isEmpty() ? holder.name : application->name;
            }
        }
    }
    for (const platform::OpenFileHolder &holder : holders) {
        if (holder.writing)
            return holder.name.isEmpty() ? QString::number(holder.pid) : holder.name;
    }
    return {};
}

// True when the file system holding `path` reports a free size that is known, not 0, and below `needed`.
bool lacksSpace(const QString &path, quint64 needed)
{
    const std::optional<qint64> free = platform::VolumeService::freeSpace(path);
    return free && *free > 0 && quint64(*free) < needed;
}

} // namespace

// The engine holds its delegates shared; this one forwards to the application delegate, and answers only its
// own shared hide manager and radar.
class NVAppDelegate::EngineDelegate final : public NVHideManagerDelegate, public NVItemsRadarDelegate
{
public:
    explicit EngineDelegate(NVAppDelegate *owner)
        : m_owner(owner)
    { }

    bool hideManagerAllowItemHide(NVHideManager *, const std::shared_ptr<NVItem> &item, bool *) override
    {
        return m_owner->hideManagerAllowItemHide(item);
    }
    bool hideManagerAllowItemUnhide(NVHideManager *, const std::shared_ptr<NVItem> &item) override
    {
        return m_owner->hideManagerAllowItemUnhide(item);
    }
    void hideManagerDidStartHideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) override
    {
        if (manager == &NVHideManager::sharedInstance())
            NVItemsRadar::sharedInstance().removeItem(item);
    }
    void hideManagerDidRefusedHideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) override
    {
        NVItemsRadar &radar = NVItemsRadar::sharedInstance();
        if (manager == &NVHideManager::sharedInstance() && item->isFresh() && !radar.itemsIsMonitored(item))
            radar.addItem(item);
    }
    void hideManagerDidFailHideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) override
    {
        if (manager == &NVHideManager::sharedInstance() && !item->removed())
            NVItemsRadar::sharedInstance().addItem(item);
    }
    void hideManagerDidFinishUnhideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) override
    {
        if (manager == &NVHideManager::sharedInstance())
            NVItemsRadar::sharedInstance().addItem(item);
    }
    void radarWillDeleteItem(NVItemsRadar *radar, const std::shared_ptr<NVItem> &item) override
    {
        if (radar == &NVItemsRadar::sharedInstance())
            NVAlertManager::showItemWasDeletedAlert(item->title());
    }

private:
    NVAppDelegate *m_owner;
};

void NVAppDelegate::installEngineDelegate()
{
    m_engineDelegate = std::make_shared<EngineDelegate>(this);
    NVHideManager::sharedInstance().setDelegate(m_engineDelegate);
    NVItemsRadar::sharedInstance().setDelegate(std::weak_ptr<NVItemsRadarDelegate>(m_engineDelegate));
    // The radar follows every visible item a load lists; one renamed while the program was not running is looked
    // for as it is loaded.
    NVVaultManager::sharedInstance().setItemsRadar(NVItemsRadar::sharedPointer());
}

void NVAppDelegate::uninstallEngineDelegate()
{
    if (!m_engineDelegate)
        return;
    NVHideManager &manager = NVHideManager::sharedInstance();
    if (manager.delegate().get() == static_cast<NVHideManagerDelegate *>(m_engineDelegate.get()))
        manager.setDelegate(nullptr);
    NVItemsRadar &radar = NVItemsRadar::sharedInstance();
    if (radar.delegate().get() == static_cast<NVItemsRadarDelegate *>(m_engineDelegate.get()))
        radar.setDelegate({});
    // The items leave the radar with the program that watched them.
    NVVaultManager &vaults = NVVaultManager::sharedInstance();
    if (vaults.itemsRadar() == NVItemsRadar::sharedPointer())
        vaults.setItemsRadar(nullptr);
    m_engineDelegate.reset();
}

void NVAppDelegate::setItemInUseCheckForTesting(ItemInUseCheck check)
{
    g_itemInUseCheck = std::move(check);
}

bool NVAppDelegate::hideManagerAllowItemHide(const std::shared_ptr<NVItem> &item)
{
    if (!NVItemValidator().validateUnhiddenItem(item))
        return false; // the validator has told the user

    const QString origin = item->originPath();
    if (const auto vault = item->parentVault()) {
        if (lacksSpace(vault->vaultDataURL().toLocalFile(), item->size())) {
            activateApplication();
            NVAlertManager::showOutOfSpaceToHideAlert(origin);
            return false;
        }
    }

    if (platform::UserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(kNVDontShowItemMayBeUsedAlert)))
        return true;
    const QString application = g_itemInUseCheck ? g_itemInUseCheck(origin) : applicationHoldingOpen(origin);
    if (application.isEmpty())
        return true;
    activateApplication();
    // "Hide Anyway" is 1; the alert remembers a ticked box with that answer itself.
    return NVAlertManager::runItemMayBeUsedAlert(item->title(), application) == 1;
}

bool NVAppDelegate::hideManagerAllowItemUnhide(const std::shared_ptr<NVItem> &item)
{
    const QString origin = item->originPath();
    if (lacksSpace(QFileInfo(origin).path(), item->size())) {
        NVAlertManager::showOutOfSpaceToUnhideAlert(origin);
        return false;
    }
    return true;
}

bool NVAppDelegate::applicationOpenFile(const QString &path)
{
    openFiles({ path });
    return true;
}

bool NVAppDelegate::isVaultBundlePath(const QString &path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("qvault");
}

void NVAppDelegate::hideFilesAfterUnlock(const QList<QUrl> &urls)
{
    if (NVPasswordLockManager::sharedInstance().isLocked()) {
        m_filesToHideOnUnlock += urls;
        showNivelloWindow();
        return;
    }
    showNivelloWindow();
    queueOrAddFiles(urls);
}

void NVAppDelegate::queueOrAddFiles(const QList<QUrl> &urls)
{
    if (m_mainWindowController)
        m_mainWindowController->addFiles(urls);
    else
        m_filesToHideOnUnlock += urls; // the first-run tutorial is still up: they wait for its unlock
}

void NVAppDelegate::mountVaultAfterUnlock(const QUrl &url)
{
    if (NVPasswordLockManager::sharedInstance().isLocked()) {
        m_volumesToMountOnUnlock << url;
        showNivelloWindow();
        return;
    }
    showNivelloWindow();
    (void)NVVaultManager::sharedInstance().mountVaultAtURL(url);
}
