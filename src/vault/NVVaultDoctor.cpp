#include "NVVaultDoctor.h"

#include "FileAttributes.h"
#include "NVFileMetaData.h"
#include "NVVault.h"
#include "foundation/NVFileManager.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/RWFileSizer.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/ContainedPath.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/Format.h"
#include "platform/crypto/MessageDecryptor.h"
#include "platform/dispatch/MainQueue.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/crypto/NVResourceEncryptor.h"
#include "vault/crypto/NVStreamCryptor.h"
#include "vault/eraser/NVSecureEraser.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItem.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using NVFileManager::removeTree;

// How often a repair looks whether the vault's running operations have ended.
constexpr std::chrono::milliseconds kIdleItemsPoll { 50 };

QByteArray native(const QString &path)
{
    return platform::fileSystemRepresentation(path);
}

QString firstComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
}

QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

int componentCount(const QString &path)
{
    return int(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
}

bool lstatPath(const QByteArray &path, struct stat *st)
{
    return ::lstat(path.constData(), st) == 0;
}

bool existsAt(const QByteArray &path)
{
    struct stat st
    {
    };
    return lstatPath(path, &st);
}

bool isFolderAt(const QByteArray &path)
{
    struct stat st
    {
    };
    return lstatPath(path, &st) && S_ISDIR(st.st_mode);
}

// The names in a folder, as bytes; none when it cannot be read or is a link.
QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Names in the data folder are WTF-8 (a scrambled name may split a surrogate pair).
QString dataName(const QByteArray &name)
{
    return platform::stringFromWtf8(name).value_or(platform::stringWithFileSystemRepresentation(name));
}

// ---- the walk of the data folder ----

// The entries of a folder as getdents64 gives them, but "." and "..", in the byte order of their names. The records
// stay in the blocks they were read into; a listing read again reuses its blocks.
class FolderListing
{
public:
    // Reads the folder open at `fd`; false (and no entries) when it cannot be read.
    bool read(int fd)
    {
        m_entries.clear();
        std::size_t used = 0;
        for (;;) {
            if (used == m_blocks.size())
                m_blocks.push_back(std::make_unique<char[]>(kBlockSize));
            char *block = m_blocks[used].get();
            const ssize_t n = ::getdents64(fd, block, kBlockSize);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_entries.clear();
                return false;
            }
            if (n == 0)
                break;
            ++used;
            for (ssize_t at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(block + at);
                at += entry->d_reclen;
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    m_entries.push_back(entry);
            }
        }
        std::sort(m_entries.begin(), m_entries.end(),
            [](const dirent64 *a, const dirent64 *b) { return std::strcmp(a->d_name, b->d_name) < 0; });
        return true;
    }
    const std::vector<const dirent64 *> &entries() const { return m_entries; }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<const dirent64 *> m_entries;
};

// True for a folder open at `fd` on `device` that is no mount point (NVVault::isPlainFolderOn, without a path).
bool isPlainFolderAt(int fd, dev_t device)
{
    struct statx stx
    {
    };
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &stx) != 0 || !S_ISDIR(stx.stx_mode)
        || makedev(stx.stx_dev_major, stx.stx_dev_minor) != device)
        return false;
    return !((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT));
}

// Appends a name of the data folder as an item's key spells it (the WTF-8 of the name read as text); an ASCII name
// is its own spelling.
void appendKeySpelling(QByteArray &key, const char *name)
{
    const QByteArrayView bytes(name);
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        key += bytes;
    else
        key += platform::wtf8FromString(dataName(bytes.toByteArray()));
}

// The items by the keys of their vault copies, spelt in bytes so that names read from the data folder are looked up
// without being made text. Of items sharing a key, the first listed answers. The spellings lie in blocks of 64 KiB:
// a hundred thousand keys are neither a hundred thousand blocks of memory nor one that a large block's release
// would leave the allocator keeping large blocks for.
class ItemsByKey
{
public:
    // `items` outlives the table.
    explicit ItemsByKey(const QList<std::shared_ptr<NVItem>> &items)
        : m_items(items)
    {
        m_keys.reserve(std::size_t(items.size()));
        m_index.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QString key = items.at(i)->vaultResourceKey();
            if (key.isEmpty())
                continue;
            const QByteArrayView spelling = store(platform::wtf8FromString(key));
            if (m_index.contains(spelling))
                continue;
            m_index.insert(spelling, qsizetype(m_keys.size()));
            m_keys.emplace_back(i, std::move(key));
        }
    }
    // The entry of the item of `spelling`; -1 for none.
    qsizetype find(QByteArrayView spelling) const { return m_index.value(spelling, -1); }
    const std::shared_ptr<NVItem> &item(qsizetype entry) const { return m_items.at(m_keys[std::size_t(entry)].first); }
    const QString &key(qsizetype entry) const { return m_keys[std::size_t(entry)].second; }

private:
    static constexpr qsizetype kBlockSize = 64 * 1024;

    // A copy of `bytes` that stays where it is for as long as the table.
    QByteArrayView store(const QByteArray &bytes)
    {
        if (m_blocks.empty() || m_used + bytes.size() > std::max(kBlockSize, bytes.size())) {
            m_blocks.push_back(std::make_unique<char[]>(std::size_t(std::max(kBlockSize, bytes.size()))));
            m_used = 0;
        }
        char *at = m_blocks.back().get() + m_used;
        std::memcpy(at, bytes.constData(), std::size_t(bytes.size()));
        m_used += bytes.size();
        return QByteArrayView(at, bytes.size());
    }

    const QList<std::shared_ptr<NVItem>> &m_items;
    std::vector<std::pair<qsizetype, QString>> m_keys; // the item's place in m_items, its key
    std::vector<std::unique_ptr<char[]>> m_blocks;
    qsizetype m_used = 0;
    QHash<QByteArrayView, qsizetype> m_index;
};

// What the walk of a part of the data folder found. Each finding carries the position of its protector folder, so
// that the parts put together keep the order of the folder's names.
struct WalkFindings
{
    std::vector<std::pair<const NVItem *, const QString *>> found; // an item's copy, under the key it had
    std::vector<std::pair<std::size_t, std::shared_ptr<NVItem>>> inconsistent;
    std::vector<std::tuple<std::size_t, QString, QByteArray>> lost; // subpath, path
    std::vector<std::pair<std::size_t, QByteArray>> unfinished;
};

// How many threads read the data folder's protector folders, and how many folders one takes at a time. Most of a
// folder's read is the kernel's, which runs on the reading thread: a few threads shorten the walk of a large vault.
constexpr std::size_t kWalkThreads = 4;
constexpr std::size_t kWalkBatch = 64;
constexpr std::size_t kFoldersPerWalkThread = 2048;

// True when what is at `origin` is the item: the same kind as its root and, for a file, the size recorded in
// its metadata. Anything else, and a file whose size was never recorded, leaves the doubt with the vault copy.
bool originHoldsItemAt(const std::shared_ptr<NVItem> &item, const QString &origin)
{
    struct stat st
    {
    };
    if (origin.isEmpty() || !lstatPath(native(origin), &st))
        return false;
    const QVariantMap attributes = item->attributes();
    QString type = attributes.value(QString::fromLatin1(FileAttributes::NSFileType)).toString();
    if (type.isEmpty())
        type = QString::fromLatin1(
            item->isFolder() ? FileAttributes::NSFileTypeDirectory : FileAttributes::NSFileTypeRegular);
    if (type == QLatin1String(FileAttributes::NSFileTypeDirectory))
        return S_ISDIR(st.st_mode);
    if (type == QLatin1String(FileAttributes::NSFileTypeSymbolicLink))
        return S_ISLNK(st.st_mode);
    if (type != QLatin1String(FileAttributes::NSFileTypeRegular) || !S_ISREG(st.st_mode))
        return false;
    const QVariant size = attributes.value(QString::fromLatin1(FileAttributes::NSFileSize));
    return size.isValid() && size.toLongLong() == qint64(st.st_size);
}

// True when the origin holds the item (originHoldsItemAt) with the modification time its record holds: what a
// move back of the restored item leaves there, and a new file of the same name and size does not.
bool originHoldsRestoredItem(const std::shared_ptr<NVItem> &item)
{
    const QString origin = item->originPath();
    // As a rule nothing is at a hidden item's origin: that look comes before the record's attributes are decoded,
    // which a check of every hidden item would otherwise do for each one.
    struct stat st
    {
    };
    if (origin.isEmpty() || !lstatPath(native(origin), &st))
        return false;
    const auto modified = FileAttributes::timeOf(
        item->attributes(), FileAttributes::NSFileModificationDate, FileAttributes::NSFileModificationDateNanoseconds);
    return modified && originHoldsItemAt(item, origin) && st.st_mtim.tv_sec == modified->tv_sec
        && st.st_mtim.tv_nsec == modified->tv_nsec;
}

// True when the two regular files hold the same bytes.
bool sameContents(const QByteArray &a, const QByteArray &b)
{
    const platform::FileDescriptor first(::open(a.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const platform::FileDescriptor second(::open(b.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!first || !second)
        return false;
    QByteArray x(1 << 20, Qt::Uninitialized);
    QByteArray y(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(first.get(), x.data(), size_t(x.size()));
        if (n < 0)
            return false;
        qsizetype m = 0;
        while (m < n) {
            const ssize_t r = ::read(second.get(), y.data() + m, size_t(n - m));
            if (r <= 0)
                return false;
            m += r;
        }
        if (std::memcmp(x.constData(), y.constData(), size_t(n)) != 0)
            return false;
        if (n == 0) {
            char extra = 0;
            return ::read(second.get(), &extra, 1) == 0;
        }
    }
}

// True when every entry of the tree at `restored` is at `origin` with its kind, and each file with its bytes and
// each link with its target. More at the origin is fine: nothing of the item is missing there.
bool originHoldsTree(const QByteArray &restored, const QByteArray &origin)
{
    bool holds = true;
    NVFileManager::FTSEnumerateNativePath(
        restored, [&](const NVFileManager::FTSNativeEntry &walked, bool *, bool *stop) {
            struct stat there
            {
            };
            const QByteArray path
                = origin + walked.path.sliced(std::min(restored.size(), walked.path.size())).toByteArray();
            bool same = walked.status && lstatPath(path, &there)
                && (there.st_mode & S_IFMT) == (walked.status->st_mode & S_IFMT);
            if (same && S_ISREG(there.st_mode))
                same = there.st_size == walked.status->st_size && sameContents(walked.path.toByteArray(), path);
            if (same && S_ISLNK(there.st_mode)) {
                char a[4096];
                char b[4096];
                const ssize_t n = ::readlink(walked.path.toByteArray().constData(), a, sizeof a);
                const ssize_t m = ::readlink(path.constData(), b, sizeof b);
                same = n >= 0 && n == m && std::memcmp(a, b, size_t(n)) == 0;
            }
            if (!same) {
                holds = false;
                *stop = true;
            }
        });
    return holds;
}

// A regular file of a walked tree whose name is that of a file being written.
bool isUnfinishedWalkedEntry(const NVFileManager::FTSNativeEntry &walked)
{
    if (!walked.status || !S_ISREG(walked.status->st_mode))
        return false;
    const QByteArray path = walked.path.toByteArray();
    return NVVaultDoctor::isUnfinishedOutputName(
        platform::stringWithFileSystemRepresentation(path.mid(path.lastIndexOf('/') + 1)));
}

// Reads the regular file at `path` a chunk at a time into `take`, and then an empty chunk for its end; false for
// anything but a regular file, when it cannot be read, or as soon as `take` answers false.
template <typename Take> bool readRegularFile(const QByteArray &path, Take take)
{
    const platform::FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QByteArray chunk(
        qsizetype(std::min<qint64>(NVStreamCryptor::kChunkSize, qint64(st.st_size) + 1)), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || !take(QByteArrayView(chunk.constData(), n)))
            return false;
        if (n == 0)
            return true;
    }
}

// The SHA-256 of the regular file at `path`; nothing for anything else, or when it cannot be read.
std::optional<QByteArray> plainDigest(const QByteArray &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!readRegularFile(path, [&](QByteArrayView chunk) {
            hash.addData(chunk);
            return true;
        }))
        return std::nullopt;
    return hash.result();
}

// The SHA-256 of what the object at `path` decrypts to under `key`, the whole file read: only a complete message
// of the format whose authentication holds answers. A file cut short while written, a damaged one, one under
// another key or of another format answer nothing. The plain text stays in memory, a chunk at a time.
std::optional<QByteArray> wholeObjectDigest(const QByteArray &path, const platform::SecureBytes &key)
{
    platform::MessageDecryptor decryptor(key, key);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray out;
    if (!readRegularFile(path, [&](QByteArrayView chunk) {
            out.resize(0);
            const bool ok = chunk.isEmpty() ? decryptor.finish(out) : decryptor.update(chunk, out);
            hash.addData(out);
            out.fill('\0');
            return ok;
        }))
        return std::nullopt;
    return hash.result();
}

// What an entry of the data folder that no item claims is.
enum class UnclaimedEntry {
    Whole, // decrypts whole (a folder: each of its files): it may be the only copy of something and is adopted
    HeldAtOrigin, // all of it is at the origin of a visible item of its name, kind and bytes alike: a leftover
    HalfWritten, // a file cut short while written, or a folder of nothing else: no copy of anything
};

// Sorts the unclaimed entry at `path` of the data folder. `origins` are those of the visible items of the entry's
// plain name and kind. The files of a folder entry that were cut short while written go into `halfWritten`.
UnclaimedEntry sortUnclaimedEntry(
    const QByteArray &path, QStringList origins, const platform::SecureBytes &key, QList<QByteArray> *halfWritten)
{
    struct stat st
    {
    };
    if (!lstatPath(path, &st))
        return UnclaimedEntry::Whole; // gone since it was listed: the adoption passes over it
    if (S_ISREG(st.st_mode)) {
        const auto digest = wholeObjectDigest(path, key);
        if (!digest)
            return UnclaimedEntry::HalfWritten;
        for (const QString &origin : std::as_const(origins)) {
            if (plainDigest(native(origin)) == digest)
                return UnclaimedEntry::HeldAtOrigin;
        }
        return UnclaimedEntry::Whole;
    }
    if (!S_ISDIR(st.st_mode))
        return UnclaimedEntry::Whole; // nothing a hide writes: adopted as it always was
    QList<QByteArray> cut;
    bool keepsSomething = false;
    NVFileManager::FTSEnumerateNativePath(path, [&](const NVFileManager::FTSNativeEntry &walked, bool *, bool *) {
        if (walked.isRoot || !walked.status)
            return;
        const QByteArray entry = walked.path.toByteArray();
        std::optional<QByteArray> digest;
        if (S_ISREG(walked.status->st_mode)) {
            digest = wholeObjectDigest(entry, key);
            if (!digest) {
                cut << entry;
                return;
            }
        }
        if (!S_ISDIR(walked.status->st_mode))
            keepsSomething = true;
        const QString relative = NVPathCryptor::encodePath(dataName(entry.mid(path.size() + 1)));
        origins.removeIf([&](const QString &origin) {
            const QByteArray there = native(origin + QLatin1Char('/') + relative);
            struct stat thereStat
            {
            };
            if (!lstatPath(there, &thereStat) || (thereStat.st_mode & S_IFMT) != (walked.status->st_mode & S_IFMT))
                return true;
            return digest && plainDigest(there) != digest;
        });
    });
    *halfWritten << cut;
    if (!keepsSomething && !cut.isEmpty())
        return UnclaimedEntry::HalfWritten;
    return origins.isEmpty() ? UnclaimedEntry::Whole : UnclaimedEntry::HeldAtOrigin;
}

// Marks a vault's repair for the hide manager, for as long as it runs.
class RepairScope
{
public:
    explicit RepairScope(NVVault &vault)
        : m_vault(vault)
    {
        m_vault.setRepairing(true);
    }
    ~RepairScope() { m_vault.setRepairing(false); }
    RepairScope(const RepairScope &) = delete;
    RepairScope &operator=(const RepairScope &) = delete;

private:
    NVVault &m_vault;
};

} // namespace

NVVaultDoctor::NVVaultDoctor(const std::shared_ptr<NVVault> &vault)
    : m_vault(vault)
{
    if (vault) {
        if (const auto tempPath = vault->tempPathFunction())
            m_tempURL = tempPath(QString(), QString(), nullptr);
    }
}

NVVaultDoctor::~NVVaultDoctor() = default;

QString NVVaultDoctor::description() const
{
    const auto vault = m_vault.lock();
    return platform::format("<Class %@ : %p Vault: %@ Temp %@>", QStringLiteral("NVVaultDoctor"),
        static_cast<const void *>(this), vault, tempURL().toLocalFile());
}

// ---- accessors ----

NVVaultDoctor::ProgressHandler NVVaultDoctor::progressHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_progressHandler;
}

void NVVaultDoctor::setProgressHandler(ProgressHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_progressHandler = std::move(handler);
}

NVVaultDoctor::EncryptionFailureHandler NVVaultDoctor::encryptionFailureHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_failureHandler;
}

void NVVaultDoctor::setEncryptionFailureHandler(EncryptionFailureHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_failureHandler = std::move(handler);
}

QUrl NVVaultDoctor::tempURL() const
{
    std::lock_guard lock(m_mutex);
    return m_tempURL;
}

QList<std::shared_ptr<NVItem>> NVVaultDoctor::inconsistentItems() const
{
    std::lock_guard lock(m_mutex);
    return m_inconsistentItems;
}

QList<std::shared_ptr<NVItem>> NVVaultDoctor::lostItems() const
{
    std::lock_guard lock(m_mutex);
    return m_lostItems;
}

QList<std::shared_ptr<NVItem>> NVVaultDoctor::movedBackItems() const
{
    std::lock_guard lock(m_mutex);
    return m_movedBackItems;
}

QList<std::shared_ptr<NVItem>> NVVaultDoctor::backUnmarkedItems() const
{
    std::lock_guard lock(m_mutex);
    return m_backUnmarkedItems;
}

QList<std::shared_ptr<NVItem>> NVVaultDoctor::damagedItems() const
{
    std::lock_guard lock(m_mutex);
    return m_damagedItems;
}

QStringList NVVaultDoctor::lostVaultFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_lostVaultFiles;
}

QStringList NVVaultDoctor::tempJunkFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_tempJunkFiles;
}

bool NVVaultDoctor::keepsPutAsideCopies() const
{
    std::lock_guard lock(m_mutex);
    return m_keepsPutAsideCopies;
}

bool NVVaultDoctor::originHoldsItem(const std::shared_ptr<NVItem> &item)
{
    if (item->isMovedBack() && item->attributes().isEmpty()) {
        // The unhide's last step cleared the records (a file's metadata with them), which it does only once its
        // origin holds the item on the disk and its vault copy is put aside: what is there of the item's kind is it.
        struct stat st
        {
        };
        const QString origin = item->originPath();
        return !origin.isEmpty() && lstatPath(native(origin), &st) && S_ISDIR(st.st_mode) == item->isFolder();
    }
    return originHoldsItemAt(item, item->originPath());
}

bool NVVaultDoctor::isUnfinishedOutputName(const QString &name)
{
    static const QRegularExpression unfinished(QStringLiteral("^\\._[0-9a-f]{1,16}\\.part$"));
    return unfinished.match(name).hasMatch();
}

QByteArray NVVaultDoctor::temporaryEntryPath(const QString &entry) const
{
    return native(tempURL().toLocalFile() + QLatin1Char('/') + entry);
}

QByteArray NVVaultDoctor::dataPath() const
{
    const auto vault = m_vault.lock();
    if (!vault)
        return QByteArray();
    const QByteArray data = native(vault->vaultDataURL().toLocalFile());
    if (NVVault::isContainedDataFolder(data))
        return data;
    DDLogError("Vault Doctor: the data folder %@ is a link or on another device; it is left alone",
        vault->vaultDataURL().toLocalFile());
    return QByteArray();
}

// ---- the check ----

bool NVVaultDoctor::vaultIsCorrupted()
{
    return checkVault({}).value_or(false);
}

std::optional<bool> NVVaultDoctor::checkVault(const StopTest &stop)
{
    const auto stopped = [&stop] { return stop && stop(); };
    // An operation holds its item from the request to its end; read after the item was looked at, so that a look
    // in the middle of a hide or unhide is never taken for damage.
    const auto busy = [](const std::shared_ptr<NVItem> &item) { return item->locked(); };
    const auto vault = m_vault.lock();
    if (!vault)
        return false;
    // Taken afresh: the owner may install the temporary locations after the doctor was made.
    QUrl tempRoot;
    if (const auto tempPath = vault->tempPathFunction())
        tempRoot = tempPath(QString(), QString(), nullptr);
    const QString root = tempRoot.toLocalFile();
    // Empty when the data folder would lead out of the bundle: nothing in it is then looked at.
    const QByteArray data = dataPath();
    struct stat dataStat
    {
    };
    const dev_t device = !data.isEmpty() && lstatPath(data, &dataStat) ? dataStat.st_dev : dev_t(0);
    const QList<std::shared_ptr<NVItem>> items = vault->items();
    QList<std::shared_ptr<NVItem>> working = items;
    const ItemsByKey byKey(items);

    // The protector folders are read on a few threads, each taking the next batch of folders; only the calling
    // thread asks `stop`, and the others end at their next folder once it answered true.
    const platform::FileDescriptor dataFolder(
        data.isEmpty() ? -1 : ::open(data.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FolderListing protectors;
    if (dataFolder)
        (void)protectors.read(dataFolder.get()); // an unreadable data folder holds nothing the walk can find
    const std::vector<const dirent64 *> &protectorEntries = protectors.entries();
    std::atomic<std::size_t> nextBatch { 0 };
    std::atomic<bool> halted { false };
    const auto walk = [&](WalkFindings &findings, bool asksStop) {
        FolderListing listing;
        QByteArray spelling;
        // Claims the entry `spelling` names for its item; an item listed visible whose copy is there is inconsistent.
        const auto claim = [&](std::size_t position) {
            const qsizetype index = byKey.find(spelling);
            if (index < 0)
                return false;
            const auto &item = byKey.item(index);
            findings.found.emplace_back(item.get(), &byKey.key(index));
            if (!item->isHidden() && !busy(item))
                findings.inconsistent.emplace_back(position, item);
            return true;
        };
        for (;;) {
            const std::size_t begin = nextBatch.fetch_add(kWalkBatch);
            if (begin >= protectorEntries.size())
                return;
            const std::size_t end = std::min(begin + kWalkBatch, protectorEntries.size());
            for (std::size_t position = begin; position < end; ++position) {
                if (halted.load(std::memory_order_relaxed))
                    return;
                if (asksStop && stopped()) {
                    halted.store(true);
                    return;
                }
                const dirent64 *protector = protectorEntries[position];
                spelling.clear();
                appendKeySpelling(spelling, protector->d_name);
                // A walk of the bundle enters nothing but its own folders.
                if (claim(position) || (protector->d_type != DT_DIR && protector->d_type != DT_UNKNOWN))
                    continue;
                const platform::FileDescriptor folder(
                    ::openat(dataFolder.get(), protector->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!folder || !isPlainFolderAt(folder.get(), device) || !listing.read(folder.get()))
                    continue;
                const qsizetype firstLength = spelling.size();
                for (const dirent64 *entry : listing.entries()) {
                    spelling.truncate(firstLength);
                    spelling += '/';
                    appendKeySpelling(spelling, entry->d_name);
                    if (claim(position))
                        continue;
                    const QString name = dataName(QByteArray(entry->d_name));
                    const QString subpath = dataName(QByteArray(protector->d_name)) + QLatin1Char('/') + name;
                    const QByteArray entryPath = data + '/' + protector->d_name + '/' + entry->d_name;
                    // A link or a mount point is never ours to adopt: it leads out of the bundle.
                    struct stat entryStat
                    {
                    };
                    if (::fstatat(folder.get(), entry->d_name, &entryStat, AT_SYMLINK_NOFOLLOW) != 0
                        || S_ISLNK(entryStat.st_mode)
                        || (S_ISDIR(entryStat.st_mode) && !NVVault::isPlainFolderOn(entryPath, device))
                        || entryStat.st_dev != device) {
                        DDLogError("Vault Doctor: not adopting %@, a link or another device", subpath);
                        continue;
                    }
                    // A file still being written when the run was cut short is no copy of anything: never adopted.
                    if (S_ISREG(entryStat.st_mode) && isUnfinishedOutputName(name)) {
                        findings.unfinished.emplace_back(position, entryPath);
                        continue;
                    }
                    // Every vault adopts what no item claims: the entry may be the only copy of a file.
                    findings.lost.emplace_back(position, subpath, entryPath);
                }
            }
        }
    };
    const std::size_t threadCount = std::clamp<std::size_t>(protectorEntries.size() / kFoldersPerWalkThread, 1,
        std::min<std::size_t>(kWalkThreads, std::max(1U, std::thread::hardware_concurrency())));
    std::vector<WalkFindings> parts(threadCount);
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threadCount; ++t) {
            try {
                helpers.emplace_back(walk, std::ref(parts[t]), false);
            } catch (const std::system_error &) {
                break; // no thread to spare: the calling thread reads the rest
            }
        }
        walk(parts[0], true);
    }
    if (halted.load())
        return std::nullopt;

    QList<std::shared_ptr<NVItem>> inconsistent;
    QStringList lostFiles;
    QHash<QString, QByteArray> lostFilePaths;
    QList<QByteArray> unfinished;
    // The items whose vault copy the walk found, with the key it was found under: the walk looked only through
    // plain folders of the bundle, so such a copy needs no look of its own.
    QHash<const NVItem *, const QString *> found;
    {
        std::vector<std::pair<std::size_t, std::shared_ptr<NVItem>>> inconsistentFound;
        std::vector<std::tuple<std::size_t, QString, QByteArray>> lostFound;
        std::vector<std::pair<std::size_t, QByteArray>> unfinishedFound;
        std::size_t copies = 0;
        for (const WalkFindings &part : parts)
            copies += part.found.size();
        found.reserve(qsizetype(copies));
        for (WalkFindings &part : parts) {
            for (const auto &[item, key] : part.found)
                found.insert(item, key);
            std::move(part.inconsistent.begin(), part.inconsistent.end(), std::back_inserter(inconsistentFound));
            std::move(part.lost.begin(), part.lost.end(), std::back_inserter(lostFound));
            std::move(part.unfinished.begin(), part.unfinished.end(), std::back_inserter(unfinishedFound));
        }
        const auto byPosition = [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); };
        std::stable_sort(inconsistentFound.begin(), inconsistentFound.end(), byPosition);
        std::stable_sort(lostFound.begin(), lostFound.end(), byPosition);
        std::stable_sort(unfinishedFound.begin(), unfinishedFound.end(), byPosition);
        for (const auto &[position, item] : inconsistentFound) {
            inconsistent << item;
            working.removeAll(item);
        }
        for (const auto &[position, subpath, path] : lostFound) {
            lostFiles << subpath;
            lostFilePaths.insert(subpath, path);
        }
        for (const auto &[position, path] : unfinishedFound)
            unfinished << path;
    }

    QList<std::shared_ptr<NVItem>> lost;
    QList<std::shared_ptr<NVItem>> movedBack;
    QList<std::shared_ptr<NVItem>> backUnmarked;
    bool keepsPutAside = false;
    QList<std::shared_ptr<NVItem>> damaged;
    QStringList damagedPaths;
    QStringList lostHiddenPaths;
    QStringList lostVisiblePaths;
    // An item that got its key after the look-up was made (a hide that began meanwhile) claims its entry too.
    if (!lostFiles.isEmpty()) {
        QSet<QString> keys;
        for (const auto &item : vault->items())
            keys.insert(item->vaultResourceKey());
        for (qsizetype i = lostFiles.size() - 1; i >= 0; --i) {
            if (keys.contains(lostFiles.at(i)))
                lostFilePaths.remove(lostFiles.takeAt(i));
        }
    }

    // Only a whole object is an item: one no record claims may be a write cut short (its plain text was never
    // erased, for that waits until the object is durable and its record is in the index), or a leftover of an item
    // whose origin holds it. Either goes; what decrypts whole and is nowhere else is adopted.
    QList<QByteArray> stray;
    if (!lostFiles.isEmpty()) {
        if (const auto key = vault->key()) {
            QMultiHash<QString, std::shared_ptr<NVItem>> visible;
            for (const auto &item : items) {
                if (!item->isHidden() && !busy(item))
                    visible.insert(lastComponent(item->originPath()), item);
            }
            for (qsizetype i = 0; i < lostFiles.size();) {
                if (stopped())
                    return std::nullopt;
                const QString subpath = lostFiles.at(i);
                const QByteArray path = lostFilePaths.value(subpath);
                QStringList origins;
                const bool isFolder = isFolderAt(path);
                for (const auto &item : visible.values(NVPathCryptor::encodeString(lastComponent(subpath)))) {
                    if (item->isFolder() == isFolder)
                        origins << item->originPath();
                }
                QList<QByteArray> cut;
                const UnclaimedEntry sorted = sortUnclaimedEntry(path, origins, *key, &cut);
                if (sorted == UnclaimedEntry::Whole) {
                    stray << cut;
                    ++i;
                    continue;
                }
                DDLogInfo("Vault Doctor: not adopting %@, %@", subpath,
                    sorted == UnclaimedEntry::HeldAtOrigin ? QStringLiteral("its origin holds it")
                                                           : QStringLiteral("cut short while written"));
                stray << path;
                lostFilePaths.remove(subpath);
                lostFiles.removeAt(i);
            }
        }
    }

    for (const auto &item : std::as_const(working)) {
        if (stopped())
            return std::nullopt;
        if (item->isHidden() && item->isMovedBack()) {
            if (busy(item))
                continue;
            movedBack << item;
            if (!originHoldsItem(item))
                keepsPutAside = true;
            continue;
        }
        if (item->isHidden()) {
            if (data.isEmpty())
                continue; // a data folder that leads elsewhere says nothing about the vault copies
            const QString key = item->vaultResourceKey();
            // Found by the walk under the key the item still has; else (keyed since, or not found) looked for.
            const auto walked = found.constFind(item.get());
            const bool present = (walked != found.cend() && **walked == key) || [&] {
                const auto copy
                    = key.isEmpty() ? std::nullopt : NVVault::containedDataPath(data, platform::wtf8FromString(key));
                return copy && existsAt(*copy);
            }();
            if (!present) {
                if (busy(item))
                    continue;
                lost << item;
                lostHiddenPaths << item->originPath();
            } else if (!item->vaultCopyFoundDamaged()) {
                // An unhide cut short between the move back and its mark: the item is back, and still listed
                // hidden.
                if (!busy(item) && originHoldsRestoredItem(item))
                    backUnmarked << item;
            } else {
                // Only copies an unhide refused are read again: a check of every copy would read every object.
                if (const auto damage = NVResourceDecryptor::verifyVaultCopy(item)) {
                    damaged << item;
                    damagedPaths << item->originPath() + QStringLiteral(": ") + damage->description();
                } else {
                    item->setVaultCopyFoundDamaged(false);
                }
            }
            continue;
        }
        if (busy(item))
            continue;
        // A moved origin is followed through its bookmark, never into the temporary root.
        if (!existsAt(native(item->originPath())))
            (void)item->synchronizeOriginLocationAvoidFolderPath(root); // a failure leaves the stored path
        if (!existsAt(native(item->originPath())) && !busy(item)) {
            lost << item;
            lostVisiblePaths << item->originPath();
        }
    }

    QStringList junk;
    if (!root.isEmpty()) {
        const QByteArray rootPath = native(root);
        for (const QByteArray &holding : namesIn(rootPath)) {
            if (stopped())
                return std::nullopt;
            const QByteArray holdingPath = rootPath + '/' + holding;
            if (!isFolderAt(holdingPath))
                continue;
            for (const QByteArray &name : namesIn(holdingPath)) {
                junk << platform::stringWithFileSystemRepresentation(holding) + QLatin1Char('/')
                        + platform::stringWithFileSystemRepresentation(name);
            }
        }
    }

    {
        std::lock_guard lock(m_mutex);
        m_tempURL = tempRoot;
        m_inconsistentItems = inconsistent;
        m_lostItems = lost;
        m_movedBackItems = movedBack;
        m_backUnmarkedItems = backUnmarked;
        m_damagedItems = damaged;
        m_lostVaultFiles = lostFiles;
        m_lostVaultFilePaths = lostFilePaths;
        m_tempJunkFiles = junk;
        m_unfinishedVaultFiles = unfinished;
        m_strayVaultFiles = stray;
        m_keepsPutAsideCopies = keepsPutAside;
    }

    DDLogInfo("Vault Doctor: checking [%@]", vault->vaultDataURL().toLocalFile());
    if (!inconsistent.isEmpty()) {
        QStringList described;
        for (const auto &item : std::as_const(inconsistent))
            described << item->description();
        DDLogInfo("Vault Doctor: unhidden items with db files %@", described);
    }
    if (!lostVisiblePaths.isEmpty())
        DDLogInfo("Vault Doctor: unhidden items without origin paths and files in db %@", lostVisiblePaths);
    if (!lostHiddenPaths.isEmpty())
        DDLogInfo("Vault Doctor: hidden items without files in db %@", lostHiddenPaths);
    if (!movedBack.isEmpty()) {
        QStringList described;
        for (const auto &item : std::as_const(movedBack))
            described << item->description();
        DDLogInfo("Vault Doctor: hidden items an unhide had moved back %@", described);
    }
    if (!backUnmarked.isEmpty()) {
        QStringList described;
        for (const auto &item : std::as_const(backUnmarked))
            described << item->description();
        DDLogInfo("Vault Doctor: hidden items back at their origin %@", described);
    }
    if (!damagedPaths.isEmpty())
        DDLogError("Vault Doctor: hidden items whose vault copy is damaged %@", damagedPaths);
    if (!lostFiles.isEmpty())
        DDLogInfo("Vault Doctor: junk files inside vault %@", lostFiles);
    if (!unfinished.isEmpty())
        DDLogInfo("Vault Doctor: unfinished files inside vault %@", unfinished.size());
    if (!stray.isEmpty())
        DDLogInfo("Vault Doctor: vault files that are no item %@", stray.size());
    if (!junk.isEmpty())
        DDLogInfo("Vault Doctor: files inside temp folder %@", junk);
    QStringList damagedRecords;
    for (const auto &item : items) {
        if (item->isDamaged())
            damagedRecords << item->description();
    }
    if (!damagedRecords.isEmpty())
        DDLogInfo("Vault Doctor: items with damaged records %@", damagedRecords);
    return !inconsistent.isEmpty() || !lost.isEmpty() || !movedBack.isEmpty() || !backUnmarked.isEmpty()
        || !lostFiles.isEmpty() || !stray.isEmpty() || !damagedRecords.isEmpty();
}

// ---- the repair ----

QString NVVaultDoctor::claimTemporaryEntry(
    const std::shared_ptr<NVItem> &item, QStringList &pool, const QSet<QString> &protectors, bool byKeyOnly) const
{
    // Where a hide or unhide holds the item: the holding folder named after its protector, the plain name.
    const QString key = item->vaultResourceKey();
    if (componentCount(key) >= 2) {
        const QString protector = firstComponent(key);
        const QString name = NVPathCryptor::encodeString(lastComponent(key));
        for (const QString &entry : std::as_const(pool)) {
            if (firstComponent(entry) == protector && lastComponent(entry) == name) {
                const QString found = entry; // `entry` refers into the pool
                pool.removeOne(found);
                return found;
            }
        }
    }
    // (A hidden item's plain copy is always under its protector, but for an unhide that had marked it back.)
    if (byKeyOnly || (item->isHidden() && !item->isMovedBack()))
        return QString();
    // A hide cut short before its records reached the index left no key: the holding folder is a fresh one
    // that no item's protector names, holding an entry of the origin's name and kind.
    const QString name = lastComponent(item->originPath());
    const quint64 size = item->size();
    QString found;
    for (const QString &entry : std::as_const(pool)) {
        if (lastComponent(entry) != name || protectors.contains(firstComponent(entry)))
            continue;
        if (isFolderAt(temporaryEntryPath(entry)) != item->isFolder())
            continue;
        if (found.isEmpty())
            found = entry;
        if (RWFileSizer::itemSizeAtPath(tempURL().toLocalFile() + QLatin1Char('/') + entry) == size) {
            found = entry;
            break;
        }
    }
    if (!found.isEmpty())
        pool.removeOne(found);
    return found;
}

bool NVVaultDoctor::vaultCopyHoldsEntry(const std::shared_ptr<NVItem> &item, const QString &entry) const
{
    const QString key = item->vaultResourceKey();
    if (componentCount(key) < 2)
        return false;
    const QString protector = firstComponent(key);
    const QByteArray data = dataPath();
    const QByteArray source = temporaryEntryPath(entry);
    item->reloadFilesRecordsFromContext();
    const auto records = item->childrenFilesRecords();
    const qsizetype relativeStart = source.lastIndexOf('/') + 1;
    bool holds = true;
    NVFileManager::FTSEnumerateNativePath(source, [&](const NVFileManager::FTSNativeEntry &walked, bool *, bool *stop) {
        if (!walked.isRoot && isUnfinishedWalkedEntry(walked))
            return; // a restore's file cut short: the vault copy it came from is the whole one
        const QString scrambled = NVPathCryptor::encodePath(platform::stringWithFileSystemRepresentation(
            walked.path.sliced(std::min(relativeStart, walked.path.size()))));
        const QString hiddenSubpath = protector + QLatin1Char('/') + scrambled;
        struct stat copy
        {
        };
        const QByteArray copyPath
            = data + '/' + platform::wtf8FromString(protector) + '/' + platform::wtf8FromString(scrambled);
        bool same = walked.status && lstatPath(copyPath, &copy);
        // A file of the vault copy gets its name only once it is whole, so being there is enough; the plain
        // copy may already be partly erased and is not compared byte for byte.
        if (same)
            same = (copy.st_mode & S_IFMT) == (walked.status->st_mode & S_IFMT);
        if (same)
            same = walked.isRoot ? hiddenSubpath == key : (records && records->contains(hiddenSubpath));
        if (!same) {
            holds = false;
            *stop = true;
        }
    });
    item->clearFilesRecords();
    return holds;
}

void NVVaultDoctor::cleanTemporaryEntry(const std::shared_ptr<NVVault> &vault, const QString &entry) const
{
    if (const auto clean = vault->tempPathCleaningFunction())
        clean(tempURL().toLocalFile() + QLatin1Char('/') + entry);
}

void NVVaultDoctor::treatVaultWithSession(const SessionHandler &session)
{
    const auto vault = m_vault.lock();
    if (!vault)
        return;
    RepairScope repairing(*vault);
    if (!waitForIdleItems(*vault, session)) {
        m_cancelled.store(true);
        return;
    }
    (void)vaultIsCorrupted(); // the lists below are the vault's as it is now
    QList<std::shared_ptr<NVItem>> inconsistent;
    QList<std::shared_ptr<NVItem>> lost;
    QList<std::shared_ptr<NVItem>> movedBack;
    QList<std::shared_ptr<NVItem>> backUnmarked;
    QStringList lostFiles;
    QHash<QString, QByteArray> lostFilePaths;
    QStringList pool;
    {
        std::lock_guard lock(m_mutex);
        inconsistent = m_inconsistentItems;
        lost = m_lostItems;
        movedBack = m_movedBackItems;
        backUnmarked = m_backUnmarkedItems;
        lostFiles = m_lostVaultFiles;
        lostFilePaths = m_lostVaultFilePaths;
        pool = m_tempJunkFiles;
    }
    QList<QByteArray> unfinished;
    QList<QByteArray> stray;
    {
        std::lock_guard lock(m_mutex);
        unfinished = m_unfinishedVaultFiles;
        stray = m_strayVaultFiles;
    }
    const QByteArray data = dataPath();
    // Holding folders named after an item's protector belong to that item's hides and unhides.
    QSet<QString> protectors;
    for (const auto &item : vault->items()) {
        const QString key = item->vaultResourceKey();
        if (componentCount(key) >= 2)
            protectors.insert(firstComponent(key));
    }
    // The item is at its origin and what is left of its vault copy may be partial: the unhide is finished, the
    // copy never handed out. Where the origin does not hold it, it is put there from its plain copy, or stays hidden.
    for (const auto &item : std::as_const(movedBack))
        finishUnhide(vault, item, pool, protectors);
    for (const auto &item : std::as_const(backUnmarked)) {
        if (m_cancelled.load())
            return;
        finishUnmarkedUnhide(vault, item);
    }
    // Files of the data folder cut short while written: no record names them, and the plain text they were made
    // from was never erased.
    for (const QByteArray &path : std::as_const(unfinished)) {
        if (::unlink(path.constData()) == 0)
            std::ignore = ::rmdir(path.left(path.lastIndexOf('/')).constData()); // only when empty
    }
    // Vault files that are no item: cut short while written, or leftovers of items their origins hold.
    for (const QByteArray &path : std::as_const(stray)) {
        if (removeTree(path) != 0)
            continue;
        const QByteArray folder = path.left(path.lastIndexOf('/'));
        if (folder.left(folder.lastIndexOf('/')) == data)
            std::ignore = ::rmdir(folder.constData()); // a protector folder, only when empty
    }
    // Entries found by key first, so that the name rule never takes another item's entry.
    QHash<NVItem *, QString> entries;
    for (const auto &item : inconsistent + lost) {
        const QString entry = claimTemporaryEntry(item, pool, protectors, true);
        if (!entry.isEmpty())
            entries.insert(item.get(), entry);
    }
    const auto entryFor = [&](const std::shared_ptr<NVItem> &item) {
        QString entry = entries.value(item.get());
        if (entry.isEmpty())
            entry = claimTemporaryEntry(item, pool, protectors, false);
        return entry;
    };
    const auto vaultCopyOf = [&](const std::shared_ptr<NVItem> &item) -> std::optional<QByteArray> {
        const QString key = item->vaultResourceKey();
        if (key.isEmpty())
            return std::nullopt;
        return NVVault::containedDataPath(data, platform::wtf8FromString(key));
    };

    QList<Reencryption> queue;
    for (const auto &item : std::as_const(inconsistent)) {
        if (!existsAt(native(item->originPath())))
            (void)item->synchronizeOriginLocationAvoidFolderPath(tempURL().toLocalFile()); // keeps the stored path
        const auto copy = vaultCopyOf(item);
        const QString entry = entryFor(item);
        if (originHoldsItemAt(item, item->originPath())) {
            // The item really is at its origin: the vault copy is a leftover.
            if (const int err = copy ? removeTree(*copy) : 0; err && err != ENOENT) {
                DDLogError("Vault Doctor: cant remove junk vault file %@", item->vaultResourceKey());
                continue;
            }
            if (copy && componentCount(item->vaultResourceKey()) >= 2)
                std::ignore = ::rmdir(copy->left(copy->lastIndexOf('/')).constData()); // only when empty
            item->clearPersistentFileRecords();
            vault->save();
            continue;
        }
        if (!entry.isEmpty() && !vaultCopyHoldsEntry(item, entry)) {
            // The hide was cut short while encrypting: the plain copy is whole, the vault copy is not.
            if (copy)
                std::ignore = removeTree(*copy);
            queue << Reencryption { item, entry };
            continue;
        }
        // The vault copy is the only whole copy: the item is hidden.
        if (item->setIsHidden(true)) {
            vault->save();
            if (!entry.isEmpty())
                cleanTemporaryEntry(vault, entry);
        }
    }

    QList<std::shared_ptr<NVItem>> drop;
    for (const auto &item : std::as_const(lost)) {
        if (item->isHidden() && originHoldsItemAt(item, item->originPath())) {
            // An unhide cut short after the item was back: it is visible.
            item->clearPersistentFileRecords();
            (void)item->setIsHidden(false); // a failure is logged by the item
            continue;
        }
        const QString entry = entryFor(item);
        if (!entry.isEmpty())
            queue << Reencryption { item, entry };
        else
            drop << item;
    }

    if (!drop.isEmpty()) {
        const bool reached = platform::runOnMainQueueSync([&] {
            for (const auto &item : std::as_const(drop)) {
                if (session && !session()) {
                    m_cancelled.store(true);
                    break;
                }
                vault->removeItemSilent(item);
            }
        });
        if (!reached)
            m_cancelled.store(true);
    }
    if (m_cancelled.load())
        return;
    vault->save();

    // A hide cut short before its key was stored left a partial vault copy no item claims, exactly where the
    // re-encryption of its plain copy writes: that copy goes, it is not adopted.
    for (const auto &job : std::as_const(queue)) {
        const QString partial
            = firstComponent(job.entry) + QLatin1Char('/') + NVPathCryptor::encodeString(lastComponent(job.entry));
        if (lostFiles.removeOne(partial))
            std::ignore = removeTree(lostFilePaths.value(partial));
    }

    quint64 total = 0;
    for (const auto &job : std::as_const(queue)) {
        job.item->clearPersistentFileRecords();
        total += RWFileSizer::itemSizeAtPath(tempURL().toLocalFile() + QLatin1Char('/') + job.entry);
        if (m_cancelled.load())
            return;
    }
    for (const auto &job : std::as_const(queue)) {
        if (m_cancelled.load())
            break;
        reencrypt(vault, job, total);
    }
    if (m_cancelled.load())
        return;
    // No plain text stays where it is whole elsewhere: a partial copy of an unhide cut short while decrypting, a
    // hide's holding folder whose erasure never began, a copy left by a move across volumes.
    eraseAccountedTemporaryEntries();
    {
        std::lock_guard lock(m_mutex);
        m_lostVaultFilePaths = lostFilePaths;
    }
    addVaultLostFiles(lostFiles);
    if (!m_cancelled.load())
        vault->setNeedTreatment(false);
}

bool NVVaultDoctor::waitForIdleItems(const NVVault &vault, const SessionHandler &session)
{
    const auto anyBusy = [&vault] {
        const QList<std::shared_ptr<NVItem>> items = vault.items();
        return std::any_of(items.begin(), items.end(), [](const auto &item) { return item->locked(); });
    };
    while (anyBusy()) {
        bool goOn = !m_cancelled.load();
        if (goOn && session && !platform::runOnMainQueueSync([&] { goOn = session(); }))
            goOn = false;
        if (!goOn)
            return false;
        std::this_thread::sleep_for(kIdleItemsPoll);
    }
    return !m_cancelled.load();
}

void NVVaultDoctor::finishUnhide(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item,
    QStringList &pool, const QSet<QString> &protectors)
{
    const QString origin = item->originPath();
    if (!originHoldsItem(item)) {
        // The mark reached the disk and the move back did not: the plain copy is still in a holding folder. It goes
        // to the origin only when nothing is there and it has the item's kind and, for a file, its size in bytes
        // (the item's measured size counts blocks, which differ between file systems and copies).
        const QString entry = claimTemporaryEntry(item, pool, protectors, false);
        const QString held = tempURL().toLocalFile() + QLatin1Char('/') + entry;
        if (!entry.isEmpty() && !origin.isEmpty() && !existsAt(native(origin)) && originHoldsItemAt(item, held)) {
            if (::renameat2(AT_FDCWD, temporaryEntryPath(entry).constData(), AT_FDCWD, native(origin).constData(),
                    RENAME_NOREPLACE)
                == 0) {
                DDLogInfo("Vault Doctor: %@ is put back at its origin from its plain copy", item->description());
                const QByteArray holding = temporaryEntryPath(entry);
                std::ignore = ::rmdir(holding.left(holding.lastIndexOf('/')).constData()); // only when empty
            }
        }
    }
    // The vault copy goes only once the origin holds the item on the disk.
    const int unsynced = originHoldsItem(item)
        ? platform::syncFileSystemOf(native(NVString::deletingLastPathComponent(origin)))
        : ENOENT;
    if (unsynced) {
        DDLogError("Vault Doctor: %@ is not at its origin, it stays hidden %@", item->description(),
            platform::Error::fromErrno(unsynced, origin, false));
        keepHidden(vault, item);
        return;
    }
    dropVaultCopy(vault, item);
}

void NVVaultDoctor::dropVaultCopy(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item)
{
    const QString key = item->vaultResourceKey();
    if (!key.isEmpty()) {
        if (const auto copy = platform::containedPath(dataPath(), platform::wtf8FromString(key))) {
            if (const int err = removeTree(*copy); err && err != ENOENT) {
                // The records stay with the copy; the next check finds the item again.
                DDLogError("Vault Doctor: cant remove the vault copy of %@ %@", item->description(),
                    platform::Error::fromErrno(err, platform::stringWithFileSystemRepresentation(*copy), true));
                return;
            }
            if (componentCount(key) >= 2)
                std::ignore = ::rmdir(copy->left(copy->lastIndexOf('/')).constData()); // only when empty
        }
    }
    item->clearPersistentFileRecords();
    (void)item->setIsHidden(false); // a failure is logged by the item
    vault->save();
}

void NVVaultDoctor::finishUnmarkedUnhide(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item)
{
    // The vault copy is restored beside the origin's item and compared with it entry by entry, byte by byte; it
    // goes only when the origin holds all of it. The restored copy is erased either way: the vault copy is whole.
    const QString origin = item->originPath();
    const auto makePlace = vault->tempPathFunction();
    const auto clean = vault->tempPathCleaningFunction();
    if (!makePlace || !clean || dataPath().isEmpty())
        return;
    platform::Error placeError;
    const QString restored = makePlace(lastComponent(origin), QString(), &placeError).toLocalFile();
    if (restored.isEmpty())
        return;
    item->clearFilesRecords();
    const auto decryptor = std::make_shared<NVResourceDecryptor>(
        item, QUrl::fromLocalFile(NVString::deletingLastPathComponent(restored)));
    decryptor->setReadsRecordsFromIndex(true);
    decryptor->setDurability(NVResourceCryptor::Durability::ByCaller);
    std::atomic<bool> failed { false };
    decryptor->setFailureHandler([&failed](const QString &, const std::optional<platform::Error> &) { failed = true; });
    decryptor->process();
    const bool same = !failed.load() && !decryptor->isCancelled() && originHoldsTree(native(restored), native(origin));
    item->clearFilesRecords();
    clean(restored);
    if (!same) {
        DDLogInfo("Vault Doctor: %@ stays hidden, its origin holds something else", item->description());
        return;
    }
    if (const int err = platform::syncFileSystemOf(native(NVString::deletingLastPathComponent(origin)))) {
        DDLogError(
            "Vault Doctor: %@ stays hidden %@", item->description(), platform::Error::fromErrno(err, origin, false));
        return;
    }
    DDLogInfo("Vault Doctor: %@ is back at its origin, its unhide is finished", item->description());
    dropVaultCopy(vault, item);
}

void NVVaultDoctor::keepHidden(const std::shared_ptr<NVVault> &vault, const std::shared_ptr<NVItem> &item)
{
    const QString key = item->vaultResourceKey();
    const QByteArray data = dataPath();
    const auto copy
        = key.isEmpty() || data.isEmpty() ? std::nullopt : platform::containedPath(data, platform::wtf8FromString(key));
    if (copy && !existsAt(*copy) && componentCount(key) >= 2) {
        // Put into the removal folder by the unhide: its protector folder, under a name of its own, holding the
        // copy under its own name. It comes back in one rename.
        const QByteArray removal = native(NVVaultCopyRemover::removalFolderPath(vault->vaultPath()));
        const QByteArray name = platform::wtf8FromString(lastComponent(key));
        const QByteArray protector = copy->left(copy->lastIndexOf('/'));
        for (const QByteArray &aside : namesIn(removal)) {
            const QByteArray asidePath = removal + '/' + aside;
            if (!existsAt(asidePath + '/' + name))
                continue;
            if (::renameat2(AT_FDCWD, asidePath.constData(), AT_FDCWD, protector.constData(), RENAME_NOREPLACE) == 0
                && platform::syncFolder(data) == 0)
                DDLogInfo("Vault Doctor: the vault copy of %@ is taken back from removal", item->description());
            break;
        }
    }
    if (!copy || !existsAt(*copy)) {
        // Neither at its origin nor in the vault: the mark stays, and so does the item.
        DDLogError("Vault Doctor: %@ has no whole copy at its origin nor in the vault", item->description());
        return;
    }
    if (item->setIsHidden(true))
        vault->save();
}

bool NVVaultDoctor::originHoldsEntry(const std::shared_ptr<NVItem> &item, const QString &entry) const
{
    const QString origin = item->originPath();
    if (origin.isEmpty())
        return false;
    const QByteArray source = temporaryEntryPath(entry);
    const QByteArray target = native(origin);
    bool holds = true;
    NVFileManager::FTSEnumerateNativePath(source, [&](const NVFileManager::FTSNativeEntry &walked, bool *, bool *stop) {
        if (!walked.isRoot && isUnfinishedWalkedEntry(walked))
            return; // a restore's file cut short, of an item whose move back had not begun
        struct stat there
        {
        };
        const QByteArray path = target + walked.path.sliced(std::min(source.size(), walked.path.size())).toByteArray();
        bool same
            = walked.status && lstatPath(path, &there) && (there.st_mode & S_IFMT) == (walked.status->st_mode & S_IFMT);
        if (same && S_ISREG(there.st_mode))
            same = there.st_size == walked.status->st_size;
        if (!same) {
            holds = false;
            *stop = true;
        }
    });
    return holds;
}

void NVVaultDoctor::eraseAccountedTemporaryEntries()
{
    const auto vault = m_vault.lock();
    if (!vault)
        return;
    QUrl tempRoot;
    if (const auto tempPath = vault->tempPathFunction())
        tempRoot = tempPath(QString(), QString(), nullptr);
    const QString root = tempRoot.toLocalFile();
    if (root.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_tempURL = tempRoot;
    }
    const QStringList queued = NVSecureEraser::sharedInstance().queuedPaths();
    const QByteArray rootPath = native(root);
    QHash<QString, int> unaccounted; // holding folder → entries not (yet) found whole elsewhere
    QStringList pool;
    for (const QByteArray &holding : namesIn(rootPath)) {
        const QByteArray holdingPath = rootPath + '/' + holding;
        const QString holdingName = platform::stringWithFileSystemRepresentation(holding);
        if (!isFolderAt(holdingPath) || queued.contains(root + QLatin1Char('/') + holdingName))
            continue;
        for (const QByteArray &name : namesIn(holdingPath)) {
            pool << holdingName + QLatin1Char('/') + platform::stringWithFileSystemRepresentation(name);
            unaccounted[holdingName] += 1;
        }
    }
    // An empty root (the common case) is settled without a look at the items.
    if (pool.isEmpty())
        return;
    const QList<std::shared_ptr<NVItem>> items = vault->items();
    for (const auto &item : items) {
        if (item->locked())
            return; // its holding folder may be in use
    }
    QSet<QString> protectors;
    for (const auto &item : items) {
        const QString key = item->vaultResourceKey();
        if (componentCount(key) >= 2)
            protectors.insert(firstComponent(key));
    }
    const QByteArray data = dataPath();
    const auto accounted = [&](const std::shared_ptr<NVItem> &item, const QString &entry) {
        if (item->isHidden() && !item->isMovedBack()) {
            const QString key = item->vaultResourceKey();
            const auto copy
                = key.isEmpty() ? std::nullopt : platform::containedPath(data, platform::wtf8FromString(key));
            return copy && existsAt(*copy) && vaultCopyHoldsEntry(item, entry);
        }
        return originHoldsEntry(item, entry);
    };
    // Entries found by key first, so that the name rule never takes another item's entry; then, in holding
    // folders no protector names (a hide's before its key was stored, an unhide's when the named one was taken),
    // every entry of the item's name that is whole elsewhere.
    QList<std::pair<std::shared_ptr<NVItem>, QString>> erasable;
    for (const auto &item : items) {
        const QString entry = claimTemporaryEntry(item, pool, protectors, true);
        if (!entry.isEmpty() && accounted(item, entry))
            erasable << std::make_pair(item, entry);
    }
    for (const auto &item : items) {
        const QString name = lastComponent(item->originPath());
        const QStringList candidates = pool;
        for (const QString &entry : candidates) {
            if (name.isEmpty() || lastComponent(entry) != name || protectors.contains(firstComponent(entry)))
                continue;
            if (accounted(item, entry)) {
                erasable << std::make_pair(item, entry);
                pool.removeOne(entry);
            }
        }
    }
    for (const auto &[item, entry] : std::as_const(erasable))
        unaccounted[firstComponent(entry)] -= 1;
    // A restore's file cut short before it got its name: its vault copy was still whole (a copy goes only after its
    // item is back and marked so), and it is the whole copy of nothing.
    QStringList unfinished;
    for (const QString &entry : std::as_const(pool)) {
        if (isUnfinishedOutputName(lastComponent(entry))) {
            unaccounted[firstComponent(entry)] -= 1;
            unfinished << entry;
        }
    }
    for (const auto &[item, entry] : std::as_const(erasable)) {
        const QString holding = firstComponent(entry);
        if (unaccounted.value(holding) == 0 && unaccounted.remove(holding)) {
            DDLogInfo("Vault Doctor: erasing the plain copy of %@, whole elsewhere", item->description());
            cleanTemporaryEntry(vault, entry);
        }
    }
    for (const QString &entry : std::as_const(unfinished)) {
        if (unaccounted.value(firstComponent(entry)) == 0 && unaccounted.remove(firstComponent(entry))) {
            DDLogInfo("Vault Doctor: erasing an unfinished restore %@", entry);
            cleanTemporaryEntry(vault, entry);
        }
    }
}

void NVVaultDoctor::reencrypt(const std::shared_ptr<NVVault> &vault, const Reencryption &job, quint64 total)
{
    const auto &item = job.item;
    item->clearFilesRecords();
    if (dataPath().isEmpty())
        return; // nothing is written through a data folder that leads elsewhere: the plain copy stays the item
    const QString source = tempURL().toLocalFile() + QLatin1Char('/') + job.entry;
    auto encryptor
        = std::make_shared<NVResourceEncryptor>(QUrl::fromLocalFile(source), vault->vaultDataURL(), vault->key());
    {
        std::lock_guard lock(m_mutex);
        m_encryptor = encryptor;
    }
    if (m_cancelled.load())
        encryptor->cancel();
    encryptor->setProtector(componentCount(job.entry) >= 2 ? firstComponent(job.entry) : QString());
    encryptor->setValueCryptor(item->valueCryptor());
    const auto progress = localProgressHandler(total);
    encryptor->setProgressHandler([progress](quint64 bytes, quint64) { progress(bytes); });
    const std::weak_ptr<NVItem> weakItem = item;
    encryptor->setCompletionHandler([weakItem](const QString &subpath, const NVFileMetaData &metadata, bool isRoot) {
        const auto entryItem = weakItem.lock();
        if (!entryItem)
            return;
        if (isRoot)
            entryItem->setRelatedFileRecordWithSubpath(subpath, metadata);
        else
            entryItem->addChildFileRecordWithSubpath(subpath, metadata);
    });
    std::atomic<bool> failed { false };
    const auto failure = encryptionFailureHandler();
    encryptor->setFailureHandler(
        [&failed, failure, weakItem](const QString &, const std::optional<platform::Error> &error) {
            failed.store(true);
            if (failure)
                failure(weakItem.lock(), error.value_or(platform::Error()));
        });
    encryptor->calculateSize();
    encryptor->process();

    bool placed = false;
    if (!failed.load() && !m_cancelled.load() && !encryptor->isCancelled()) {
        // The plain copy is erased only once the index on disk knows the complete vault copy.
        platform::Error error;
        if (!item->commitFilesRecordsToStore(&error))
            DDLogError("Vault Doctor: cant store the records of %@ %@", item->description(), error);
        else if (item->setIsHidden(true))
            placed = true;
    }
    if (placed) {
        vault->save();
        cleanTemporaryEntry(vault, job.entry);
    } else {
        // The plain copy stays the item; what was written of the vault copy goes.
        if (const QString key = item->vaultResourceKey(); !key.isEmpty()) {
            if (const auto copy = NVVault::containedDataPath(dataPath(), platform::wtf8FromString(key)))
                std::ignore = removeTree(*copy);
        }
        item->clearPersistentFileRecords();
    }
    item->clearFilesRecords();
    std::lock_guard lock(m_mutex);
    m_encryptor.reset();
}

void NVVaultDoctor::addVaultLostFiles(const QStringList &subpaths)
{
    const auto vault = m_vault.lock();
    if (!vault)
        return;
    const QByteArray data = dataPath();
    if (data.isEmpty())
        return;
    QHash<QString, QByteArray> paths;
    {
        std::lock_guard lock(m_mutex);
        paths = m_lostVaultFilePaths;
    }
    for (const QString &subpath : subpaths) {
        if (m_cancelled.load())
            break;
        const QByteArray path = paths.value(subpath, data + '/' + platform::wtf8FromString(subpath));
        if (!existsAt(path))
            continue;
        const bool isFolder = isFolderAt(path);
        std::shared_ptr<NVItem> item;
        if (!platform::runOnMainQueueSync([&] {
                item = vault->addBrokenHiddenItemWithTitle(
                    NVPathCryptor::encodeString(lastComponent(subpath)), isFolder);
            })
            || !item) {
            continue;
        }
        item->clearFilesRecords();
        const quint64 size = RWFileSizer::itemSizeAtPath(platform::stringWithFileSystemRepresentation(path));
        NVFileManager::FTSEnumerateNativePath(path, [&](const NVFileManager::FTSNativeEntry &entry, bool *, bool *) {
            const QString relative
                = dataName(entry.path.sliced(std::min(data.size() + 1, entry.path.size())).toByteArray());
            NVFileMetaData metadata;
            if (entry.isRoot) {
                metadata.setCalculatedSize(size);
                item->setRelatedFileRecordWithSubpath(relative, metadata);
            } else {
                item->addChildFileRecordWithSubpath(relative, metadata);
            }
        });
        item->commitFilesRecordsToContext();
    }
    if (!m_cancelled.load())
        vault->save();
}

// ---- progress and cancellation ----

std::function<void(quint64)> NVVaultDoctor::localProgressHandler(quint64 total)
{
    auto sum = std::make_shared<double>(0.0);
    return [this, sum, total](quint64 bytes) {
        if (total == 0)
            return;
        std::lock_guard lock(m_progressMutex);
        *sum += double(bytes);
        const double percent = *sum / double(total) * 100.0;
        if (percent > 1.0) {
            if (const auto handler = progressHandler())
                handler(percent);
            *sum = 0;
        }
    };
}

void NVVaultDoctor::cancelTreating()
{
    m_cancelled.store(true);
    std::shared_ptr<NVResourceEncryptor> encryptor;
    {
        std::lock_guard lock(m_mutex);
        encryptor = m_encryptor;
    }
    if (encryptor)
        encryptor->cancel();
}
