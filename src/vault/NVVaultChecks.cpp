// What a vault checks: paths against its items, the places of vault copies inside its bundle, and its health.
#include "NVVault.h"

#include "NVVaultDoctor.h"
#include "foundation/ChangeNotices.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/ContainedPath.h"
#include "platform/core/FileSystemRepresentation.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVItem.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

NVVaultPathConflict conflictBetween(const QString &path, const QString &origin)
{
    if (origin.isEmpty())
        return NVVaultPathConflictFree;
    if (origin == path)
        return NVVaultPathConflictEqual;
    if (NVString::isSubpathOf(origin, path))
        return NVVaultPathConflictContainsItem;
    if (NVString::isSubpathOf(path, origin))
        return NVVaultPathConflictInsideItem;
    return NVVaultPathConflictFree;
}

} // namespace

NVVaultPathConflict NVVault::conflictInListOrder(const QString &path, const NVItem *except) const
{
    const QList<std::shared_ptr<NVItem>> listed = items();
    for (const auto &other : listed) {
        if (other.get() == except)
            continue;
        const NVVaultPathConflict conflict = conflictBetween(path, QDir::cleanPath(other->originPath()));
        if (conflict != NVVaultPathConflictFree)
            return conflict;
    }
    return NVVaultPathConflictFree;
}

namespace {

// The conflict of a path with the items of the one kind that matched; free when none did.
NVVaultPathConflict onlyConflict(const NVOriginIndex::Matches &matches)
{
    if (matches.equal)
        return NVVaultPathConflictEqual;
    if (matches.containsItem)
        return NVVaultPathConflictContainsItem;
    if (matches.insideItem)
        return NVVaultPathConflictInsideItem;
    return NVVaultPathConflictFree;
}

// The index answers for cleaned absolute paths below the root; the rest (the root lies above every origin, an empty
// or relative path is compared as text) take the pass over the items.
bool indexAnswers(const QString &path)
{
    return path.size() > 1 && path.startsWith(QLatin1Char('/'));
}

} // namespace

NVVaultPathConflict NVVault::validateFilePath(const QString &path) const
{
    const QString cleaned = QDir::cleanPath(path);
    if (!indexAnswers(cleaned))
        return conflictInListOrder(cleaned, nullptr);
    // Items of one kind answer alike whichever comes first; only two kinds need the list order.
    const NVOriginIndex::Matches matches = m_origins.matches(cleaned, nullptr);
    return matches.kinds() > 1 ? conflictInListOrder(cleaned, nullptr) : onlyConflict(matches);
}

NVVaultPathConflict NVVault::validateUnhiddenItem(const std::shared_ptr<NVItem> &item) const
{
    if (!item)
        return NVVaultPathConflictFree;
    const QString origin = QDir::cleanPath(item->originPath());
    if (!item->originPath().isEmpty() && NVString::isSubpathOf(vaultPath(), origin))
        return NVVaultPathConflictContainsVault;
    if (!indexAnswers(origin))
        return conflictInListOrder(origin, item.get());
    const NVOriginIndex::Matches matches = m_origins.matches(origin, item.get());
    return matches.kinds() > 1 ? conflictInListOrder(origin, item.get()) : onlyConflict(matches);
}

void NVVault::itemOriginDidChange(const NVItem &item)
{
    m_origins.update(item);
}

QUrl NVVault::hiddenResourceURLForItem(const std::shared_ptr<NVItem> &item) const
{
    const QString key = item ? item->vaultResourceKey() : QString();
    if (key.isEmpty())
        return QUrl();
    // The key is stored in plain text, so nothing vouches for it: one that leaves the data folder marks a
    // damaged record, which is never followed.
    const auto path = platform::containedPath(vaultDataURL().toLocalFile(), key);
    if (!path) {
        DDLogError("Vault Error: damaged hidden subpath %@ of %@", key, item->description());
        return QUrl();
    }
    if (!containedDataPath(
            platform::fileSystemRepresentation(vaultDataURL().toLocalFile()), platform::wtf8FromString(key))) {
        DDLogError("Vault Error: the vault copy %@ of %@ lies outside the bundle", key, item->description());
        return QUrl();
    }
    return QUrl::fromLocalFile(*path);
}

bool NVVault::isContainedDataFolder(const QByteArray &data)
{
    if (data.isEmpty() || !data.startsWith('/'))
        return false;
    QByteArray folder = data;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    const qsizetype slash = folder.lastIndexOf('/');
    const QByteArray bundle = slash > 0 ? folder.left(slash) : QByteArray("/");
    struct stat bundleStat
    {
    };
    return ::lstat(bundle.constData(), &bundleStat) == 0 && isPlainFolderOn(folder, bundleStat.st_dev);
}

bool NVVault::isPlainFolderOn(const QByteArray &path, dev_t device)
{
    struct statx stx
    {
    };
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0 || !S_ISDIR(stx.stx_mode)
        || makedev(stx.stx_dev_major, stx.stx_dev_minor) != device)
        return false;
    return !((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT));
}

std::optional<QByteArray> NVVault::containedDataPath(const QByteArray &data, const QByteArray &subpath)
{
    const auto path = platform::containedPath(data, subpath);
    if (!path || !isContainedDataFolder(data))
        return std::nullopt;
    struct stat dataStat
    {
    };
    if (::lstat(data.constData(), &dataStat) != 0)
        return std::nullopt;
    // Each folder on the way is looked at through folders already known to be plain ones.
    const QList<QByteArray> components = subpath.split('/');
    QByteArray folder = data;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        if (components[i].isEmpty())
            continue;
        folder += '/' + components[i];
        struct stat st
        {
        };
        if (::lstat(folder.constData(), &st) != 0) {
            if (errno == ENOENT)
                break; // nothing below exists either: the path names no entry, and none outside
            return std::nullopt;
        }
        if (!S_ISDIR(st.st_mode) || !isPlainFolderOn(folder, dataStat.st_dev))
            return std::nullopt;
    }
    return path;
}

bool NVVault::needTreatment() const
{
    std::lock_guard lock(m_mutex);
    return m_needTreatment;
}

void NVVault::setNeedTreatment(bool needTreatment)
{
    willChangeValueForKey(SELECTOR_KEY(NVVault, needTreatment));
    {
        std::lock_guard lock(m_mutex);
        m_needTreatment = needTreatment;
        m_healthChecked = true;
    }
    didChangeValueForKey(SELECTOR_KEY(NVVault, needTreatment));
}

bool NVVault::healthChecked() const
{
    std::lock_guard lock(m_mutex);
    return m_healthChecked;
}

std::shared_ptr<NVVaultDoctor> NVVault::doctor()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_doctor)
            return m_doctor;
    }
    auto made = std::make_shared<NVVaultDoctor>(sharedSelf()); // reads the vault: made outside its lock
    std::lock_guard lock(m_mutex);
    if (!m_doctor)
        m_doctor = std::move(made);
    return m_doctor;
}

bool NVVault::healthCheck()
{
    return healthCheck({}).value_or(false);
}

std::optional<bool> NVVault::healthCheck(const std::function<bool()> &stop)
{
    const std::optional<bool> corrupted = doctor()->checkVault(stop);
    if (!corrupted)
        return std::nullopt;
    setNeedTreatment(*corrupted);
    // Vault copies whose removal an earlier run left unfinished; nothing the check looks at. Unless an item marked
    // back is not at its origin: its put-aside copy may be its only one, and the repair takes it back.
    if (!doctor()->keepsPutAsideCopies())
        NVVaultCopyRemover::sharedInstance().removeLeftovers(vaultPath());
    return corrupted;
}
