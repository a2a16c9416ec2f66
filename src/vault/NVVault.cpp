/*
 * Creates and opens vault objects, holds the process-wide default vault and gives locked access to
 * each vault's properties. Creation settles on a path, makes the private folders, builds the
 * object through vaultAtURL() and then loads it with the password; vaultAtURL() alone does not
 * load. The default vault sits behind defaultVaultMutex, which is not held while a vault is built
 * or unloaded, so the pointer is checked again afterwards. Most properties of a vault are guarded
 * by its m_mutex, while the item list and unhidden count come from m_listed.
 */
#include "NVVault.h"

#include "NVErrorPresenter.h"
#include "NVVaultConstants.h"
#include "NVVaultDelegate.h"
#include "NVVaultReflectorDelegate.h"
#include "NVVaultShared.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/Format.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/system/AppFolders.h"
#include "platform/system/Trash.h"
#include "platform/system/VolumeService.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/groups/NVCategory.h"
#include "vault/items/NVItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>

using namespace nvvaultparts;

namespace {

std::mutex defaultVaultMutex;
// This reference keeps the default vault alive until it is unloaded or reset.
std::shared_ptr<NVVault> primaryVault;
// Not owned, so the service must stay alive while it is set. Vaults read it in their constructor,
// and a later change does not affect those already made.
std::atomic<const platform::VolumeService *> volumeServiceOverride { nullptr };

// A folder that holds any part of a vault (its key, its index or the index's companions, its data folder,
// its notes, its temporary root) is a vault that creation must not replace, even when parts are missing.
// A part that cannot be looked for counts as present.
bool holdsVaultPart(const QString &path)
{
    static const char *const parts[] = { kNVVaultKeyFileName, kNVVaultIndexFileName, "tabula-journal", "tabula-wal",
        "tabula-shm", kNVNotesDatabaseFileName, kNVVaultDataFolderName, kNVVaultTemporaryFolderName };
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    // lstat() does not follow links, so a link to a folder is answered with false, as are a plain
    // file and a missing path.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    for (const char *part : parts) {
        // errno is looked at only after lstat() has failed. ENOENT alone means the part is absent;
        // an error such as EACCES counts as a part found.
        if (::lstat((native + '/' + part).constData(), &st) == 0 || errno != ENOENT)
            return true;
    }
    return false;
}

} // namespace

NVVault::NVVault(Private, const QUrl &url)
    : m_listed(*this, *this, SELECTOR_KEY(NVVault, items), SELECTOR_KEY(NVVault, unhiddenItemsCount))
{
    // The cleaned path is the base of the data and index URLs, so "/a/b/" and "/a/b" lead to the
    // same places.
    const QString path = QDir::cleanPath(url.toLocalFile());
    m_vaultPath = path;
    m_vaultDataURL = QUrl::fromLocalFile(joined(path, kNVVaultDataFolderName));
    m_vaultIndexURL = QUrl::fromLocalFile(joined(path, kNVVaultIndexFileName));
    const platform::VolumeService *override = volumeServiceOverride.load();
    const platform::VolumeService &volumes = override ? *override : platform::VolumeService::sharedInstance();
    const platform::Volume volume = volumes.volumeForPath(path);
    // m_volumePath stays empty unless the vault lies on a valid volume that the service calls
    // another one.
    if (volume.isValid() && volumes.isOtherVolume(volume))
        m_volumePath = volume.mountPoint;
}

NVVault::~NVVault() = default;

std::shared_ptr<NVVault> NVVault::sharedSelf()
{
    return std::static_pointer_cast<NVVault>(shared_from_this());
}

// ---- class operations ----

std::shared_ptr<NVVault> NVVault::createDefaultVaultAtURL(
    const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    // With a default vault in place, the url, password and delegate are ignored and the existing
    // vault is returned.
    if (!defaultVault()) {
        auto made = createVaultAtURL(url, password, delegate, true);
        std::lock_guard lock(defaultVaultMutex);
        // Another thread may have set a default while this one was creating. The first one stored
        // stays, and both callers get it from the return below. A failed creation stores null, so
        // the result is null too.
        if (!primaryVault)
            primaryVault = made;
    }
    return defaultVault();
}

std::shared_ptr<NVVault> NVVault::initDefaultVaultWithURL(const QUrl &url)
{
    // An existing default gives null here, unlike createDefaultVaultAtURL(), which returns it. The
    // caller can thus tell that its url was not used.
    if (defaultVault())
        return nullptr;
    auto vault = vaultAtURL(url);
    std::lock_guard lock(defaultVaultMutex);
    // Checked again because the lock was free while the vault was being built; a default set in
    // the meantime is kept and this vault is dropped.
    if (primaryVault)
        return nullptr;
    primaryVault = vault;
    return vault;
}

std::shared_ptr<NVVault> NVVault::defaultVault()
{
    std::lock_guard lock(defaultVaultMutex);
    return primaryVault;
}

std::shared_ptr<NVVault> NVVault::createVaultAtURL(
    const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    return createVaultAtURL(url, password, delegate, false);
}

// With overwrite the vault takes exactly the given path, moving aside what is there; without it, a
// taken path leads to another name. Gives null when creation or the first load fails.
std::shared_ptr<NVVault> NVVault::createVaultAtURL(
    const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate, bool overwrite)
{
    QString path = QDir::cleanPath(url.toLocalFile());
    if (overwrite) {
        if (entryExists(path)) {
            platform::Error error;
            // This check must precede the move to the trash, so that a folder holding even one
            // part of a vault is never moved.
            if (holdsVaultPart(path)) {
                error = platform::Error::make(516, QStringLiteral("A vault exists at this place already."),
                    { { QString::fromLatin1(platform::Error::kFilePathKey), path } });
                DDLogError("Vault Error: cant overwrite old vault %@", error);
                return nullptr;
            }
            // What the user chose to replace stays recoverable; where no trash takes it, it stays in place.
            if (!platform::Trash::moveToTrash(path, &error)) {
                DDLogError("Vault Error: cant overwrite old vault %@", error);
                return nullptr;
            }
        }
    } else {
        // Looks for a free name beside the taken one: if "/d/My.x" exists, "/d/My-2" with the
        // vault extension is tried first. The search ends after n reaches 99, even if the path is
        // still taken.
        for (unsigned long n = 2; QFileInfo::exists(path) && n <= 99; ++n) {
            const QFileInfo info(path);
            const QString name
                = info.completeBaseName() + platform::format("-%lu.", n) + QString::fromLatin1(kNVVaultExtension);
            path = info.path() + QLatin1Char('/') + name;
        }
        // The search can end on a path that exists, so the folder is checked for vault parts
        // before anything is created in it.
        if (holdsVaultPart(path)) {
            const platform::Error error
                = platform::Error::make(516, QStringLiteral("A vault exists at this place already."),
                    { { QString::fromLatin1(platform::Error::kFilePathKey), path } });
            DDLogError("Vault: cant create vault %@", error);
            return nullptr;
        }
    }

    // If errno is 0 after a failure, EACCES is used so that the error still carries a reason. This
    // failure is presented as well as logged.
    if (!platform::AppFolders::ensurePrivateFolder(path)) {
        const platform::Error error = platform::Error::fromErrno(errno ? errno : EACCES, path, true);
        DDLogError("Vault: cant create vault %@", error);
        NVErrorPresenter::current()->presentError(error);
        return nullptr;
    }
    const QString dataFolder = joined(path, kNVVaultDataFolderName);
    if (!platform::AppFolders::ensurePrivateFolder(dataFolder)) {
        const platform::Error error = platform::Error::fromErrno(errno ? errno : EACCES, dataFolder, true);
        DDLogError("Vault: cant create vault %@", error);
        return nullptr;
    }
    // Built from the path settled above, which can differ from the caller's url when another name
    // was chosen. Both folders are in place before the first load begins.
    auto vault = vaultAtURL(QUrl::fromLocalFile(path));
    if (!vault || !vault->firstLoadWithPassword(password, delegate))
        return nullptr;
    return vault;
}

std::shared_ptr<NVVault> NVVault::vaultAtURL(const QUrl &url)
{
    return makeVault<NVVault>(url);
}

void NVVault::unloadDefaultVault()
{
    std::shared_ptr<NVVault> vault;
    {
        std::lock_guard lock(defaultVaultMutex);
        vault = primaryVault;
    }
    // Called on a copy with the mutex released: if unload() asked for the default vault while the
    // mutex was held, the thread would deadlock.
    if (vault)
        vault->unload();
    std::lock_guard lock(defaultVaultMutex);
    // Cleared just when it is still the vault unloaded above, so a default set in the meantime
    // survives.
    if (primaryVault == vault)
        primaryVault.reset();
}

// Drops the pointer without calling unload() on the vault.
void NVVault::resetDefaultVaultForTesting()
{
    std::lock_guard lock(defaultVaultMutex);
    primaryVault.reset();
}

// Passing null brings back the shared volume service for vaults made afterwards.
void NVVault::setVolumeService(const platform::VolumeService *service)
{
    volumeServiceOverride.store(service);
}

// Takes defaultVaultMutex through defaultVault(), so it must not be called while that mutex is
// held.
bool NVVault::isDefault() const
{
    return defaultVault().get() == this;
}

QString NVVault::description() const
{
    return platform::format(
        "<Class %@ : %p [%@]> ", QStringLiteral("NVVault"), static_cast<const void *>(this), vaultIndexURL());
}

// ---- properties ----

QUrl NVVault::vaultDataURL() const
{
    std::lock_guard lock(m_mutex);
    return m_vaultDataURL;
}

QUrl NVVault::vaultIndexURL() const
{
    std::lock_guard lock(m_mutex);
    return m_vaultIndexURL;
}

QString NVVault::vaultPath() const
{
    std::lock_guard lock(m_mutex);
    return m_vaultPath;
}

// Empty when no key is set. The caller gets its own copy, which a later setKey() does not change.
std::optional<platform::SecureBytes> NVVault::key() const
{
    std::lock_guard lock(m_mutex);
    return m_key;
}

void NVVault::setKey(const std::optional<platform::SecureBytes> &key)
{
    std::lock_guard lock(m_mutex);
    m_key = key;
}

QString NVVault::volumePath() const
{
    std::lock_guard lock(m_mutex);
    return m_volumePath;
}

std::shared_ptr<NVVaultDelegate> NVVault::delegate() const
{
    std::lock_guard lock(m_mutex);
    // The delegate is held weakly: the vault does not keep it alive, and the result is null once
    // its owners have let go.
    return m_delegate.lock();
}

void NVVault::setDelegate(const std::shared_ptr<NVVaultDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

// Held weakly like the delegate, so callers must be ready for null.
std::shared_ptr<NVVaultReflectorDelegate> NVVault::reflector() const
{
    std::lock_guard lock(m_mutex);
    return m_reflector.lock();
}

void NVVault::setReflector(const std::shared_ptr<NVVaultReflectorDelegate> &reflector)
{
    std::lock_guard lock(m_mutex);
    m_reflector = reflector;
}

// The returned pointer keeps the context alive for the caller even if setContext() replaces it
// meanwhile.
std::shared_ptr<platform::ObjectContext> NVVault::context() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

void NVVault::setContext(const std::shared_ptr<platform::ObjectContext> &context)
{
    std::lock_guard lock(m_mutex);
    m_context = context;
}

// Asks m_listed without taking m_mutex, as unhiddenItemsCount() does.
QList<std::shared_ptr<NVItem>> NVVault::items() const
{
    return m_listed.items();
}

QList<std::shared_ptr<NVCategory>> NVVault::categories() const
{
    std::lock_guard lock(m_mutex);
    return m_categories;
}

quint64 NVVault::unhiddenItemsCount() const
{
    return m_listed.unhiddenItemsCount();
}

bool NVVault::loaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

std::shared_ptr<NVValueCryptor> NVVault::valueCryptor() const
{
    std::lock_guard lock(m_mutex);
    return m_valueCryptor;
}

// The function is copied out so that the caller runs it after m_mutex is released; one that calls
// back into the vault would otherwise deadlock.
NVVault::TempPathFunction NVVault::tempPathFunction() const
{
    std::lock_guard lock(m_mutex);
    return m_tempPathFunction;
}

void NVVault::setTempPathFunction(TempPathFunction function)
{
    std::lock_guard lock(m_mutex);
    m_tempPathFunction = std::move(function);
}

// Copied out for the same reason as tempPathFunction().
NVVault::TempPathCleaningFunction NVVault::tempPathCleaningFunction() const
{
    std::lock_guard lock(m_mutex);
    return m_tempPathCleaningFunction;
}

void NVVault::setTempPathCleaningFunction(TempPathCleaningFunction function)
{
    std::lock_guard lock(m_mutex);
    m_tempPathCleaningFunction = std::move(function);
}

bool NVVault::fresh() const
{
    std::lock_guard lock(m_mutex);
    return m_fresh;
}
