#include "PowerCutFs.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#ifdef NIVELLO_HAVE_FUSE3
#define FUSE_USE_VERSION 34
#include <fuse3/fuse_lowlevel.h>

#include <cstdio>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <tuple>
#endif

namespace powercut {

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::AllKept:
        return "all kept";
    case Outcome::AllLost:
        return "all lost";
    case Outcome::DataKeptNamesLost:
        return "data kept, names lost";
    case Outcome::NamesKeptDataLost:
        return "names kept, data lost";
    case Outcome::RandomMixA:
        return "random mix A";
    case Outcome::RandomMixB:
        return "random mix B";
    }
    return "?";
}

namespace {

// ---- the durable model ----

struct Node;
using NodePtr = std::shared_ptr<Node>;

// A change of a file's data not yet durable: a write, or a truncation (or extension) to `size`.
struct DataChange
{
    quint64 sequence = 0;
    bool truncation = false;
    off_t offset = 0; // the write's offset, or the truncation's size
    std::string bytes;
};

// A change of a folder's entries not yet durable. A rename within one folder is one change; a rename between two
// folders is one change in each, under one sequence number: while both are pending they survive together.
struct EntryChange
{
    enum Kind { Set, Remove, Rename, Exchange };
    quint64 sequence = 0;
    Kind kind = Set;
    std::string name, other; // other: the new name of a Rename, the second name of an Exchange
    NodePtr node; // what Set names
};

struct Node
{
    mode_t mode = 0; // type and permissions, as last set
    struct timespec mtime = {};
    std::string target; // a symbolic link's
    std::map<std::string, std::string> xattrs; // as last set
    std::string durableData, liveData;
    std::vector<DataChange> dataChanges;
    std::map<std::string, NodePtr> durableEntries, liveEntries;
    std::vector<EntryChange> entryChanges;

    bool isFolder() const { return S_ISDIR(mode); }
};

void applyData(std::string &data, const DataChange &change)
{
    if (change.truncation) {
        data.resize(size_t(change.offset), '\0');
        return;
    }
    const size_t end = size_t(change.offset) + change.bytes.size();
    if (data.size() < end)
        data.resize(end, '\0');
    data.replace(size_t(change.offset), change.bytes.size(), change.bytes);
}

void applyEntry(std::map<std::string, NodePtr> &entries, const EntryChange &change)
{
    switch (change.kind) {
    case EntryChange::Set:
        if (change.node)
            entries[change.name] = change.node;
        else
            entries.erase(change.name);
        break;
    case EntryChange::Remove:
        entries.erase(change.name);
        break;
    case EntryChange::Rename: {
        auto found = entries.find(change.name);
        if (found == entries.end())
            break;
        NodePtr node = found->second;
        entries.erase(found);
        entries[change.other] = node;
        break;
    }
    case EntryChange::Exchange: {
        auto first = entries.find(change.name);
        auto second = entries.find(change.other);
        if (first != entries.end() && second != entries.end())
            std::swap(first->second, second->second);
        break;
    }
    }
}

quint64 mix(quint64 value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// Whether an unsynced change survives under `outcome`; `data` tells a data change from an entry change.
bool survives(Outcome outcome, bool data, quint64 sequence)
{
    switch (outcome) {
    case Outcome::AllKept:
        return true;
    case Outcome::AllLost:
        return false;
    case Outcome::DataKeptNamesLost:
        return data;
    case Outcome::NamesKeptDataLost:
        return !data;
    case Outcome::RandomMixA:
        return (mix(sequence ^ 0x5eed0001) & 1) != 0;
    case Outcome::RandomMixB:
        return (mix(sequence ^ 0x5eed0002) & 1) != 0;
    }
    return false;
}

std::string dataUnder(const Node &node, Outcome outcome)
{
    std::string data = node.durableData;
    for (const DataChange &change : node.dataChanges) {
        if (survives(outcome, true, change.sequence))
            applyData(data, change);
    }
    return data;
}

std::map<std::string, NodePtr> entriesUnder(const Node &node, Outcome outcome)
{
    std::map<std::string, NodePtr> entries = node.durableEntries;
    for (const EntryChange &change : node.entryChanges) {
        if (survives(outcome, false, change.sequence))
            applyEntry(entries, change);
    }
    return entries;
}

// One entry of an image, parents before children.
struct ImageEntry
{
    std::string path; // relative to the image's root
    const Node *node = nullptr;
    std::string data; // a file's
    std::string linkTo; // a file met before under another name: a hard link to that
};

// The image of `root` under `outcome`. A folder reachable twice (a move between folders whose both sides
// survived) is written once, as a file-system check would keep it; what no name reaches is lost.
std::vector<ImageEntry> imageOf(const NodePtr &root, Outcome outcome)
{
    std::vector<ImageEntry> image;
    std::map<const Node *, std::string> seen;
    std::vector<std::pair<std::string, NodePtr>> pending { { std::string(), root } };
    while (!pending.empty()) {
        auto [path, folder] = pending.back();
        pending.pop_back();
        const auto entries = entriesUnder(*folder, outcome);
        // Reverse order on the stack, so that the image lists each folder's entries by name.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const std::string childPath = path.empty() ? it->first : path + '/' + it->first;
            const Node *node = it->second.get();
            if (node->isFolder()) {
                if (seen.count(node))
                    continue;
                seen.emplace(node, childPath);
                pending.emplace_back(childPath, it->second);
            }
        }
        for (const auto &[name, child] : entries) {
            const std::string childPath = path.empty() ? name : path + '/' + name;
            ImageEntry entry;
            entry.path = childPath;
            entry.node = child.get();
            if (child->isFolder()) {
                if (seen.at(child.get()) != childPath)
                    continue;
            } else if (auto found = seen.find(child.get()); found != seen.end()) {
                entry.linkTo = found->second;
            } else {
                seen.emplace(child.get(), childPath);
                if (S_ISREG(child->mode))
                    entry.data = dataUnder(*child, outcome);
            }
            image.push_back(std::move(entry));
        }
    }
    return image;
}

#ifdef NIVELLO_HAVE_FUSE3

// ---- the FUSE side: passthrough over the backing folder, one O_PATH descriptor per inode ----

struct Inode
{
    int fd = -1;
    ino_t ino = 0;
    dev_t dev = 0;
    quint64 lookups = 0;
    NodePtr node;
};

struct OpenFolder
{
    std::vector<std::pair<std::string, struct stat>> entries;
};

std::string procPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

#endif

} // namespace

struct PowerCutFs::State
{
    long cutAt = 0;
    std::atomic<pid_t> victim { 0 };
    std::atomic<long> requests { 0 };
    std::atomic<bool> cut { false };
    quint64 sequence = 0;
    NodePtr root;
    std::map<ino_t, NodePtr> nodesByBackingInode; // the model node of each backing inode
    std::vector<std::weak_ptr<Node>> allNodes; // for a syncfs

    NodePtr newNode(const struct stat &st, const std::string &target = std::string())
    {
        auto node = std::make_shared<Node>();
        node->mode = st.st_mode;
        node->mtime = st.st_mtim;
        node->target = target;
        nodesByBackingInode[st.st_ino] = node;
        allNodes.push_back(node);
        return node;
    }

    void syncAll()
    {
        std::vector<std::weak_ptr<Node>> alive;
        for (const auto &weak : allNodes) {
            const NodePtr node = weak.lock();
            if (!node)
                continue;
            node->durableData = node->liveData;
            node->dataChanges.clear();
            node->durableEntries = node->liveEntries;
            node->entryChanges.clear();
            alive.push_back(node);
        }
        allNodes = std::move(alive);
    }

    void recordData(Node &node, DataChange change)
    {
        change.sequence = ++sequence;
        applyData(node.liveData, change);
        node.dataChanges.push_back(std::move(change));
    }

    // `shared`: the sequence of the other half of the same rename, whose survival this half shares.
    void recordEntry(Node &folder, EntryChange change, quint64 shared = 0)
    {
        change.sequence = shared != 0 ? shared : ++sequence;
        applyEntry(folder.liveEntries, change);
        folder.entryChanges.push_back(std::move(change));
    }

    // Reads what `path` holds into the model as durable; the root is `node`.
    bool scan(const std::string &path, Node &folder)
    {
        DIR *dir = ::opendir(path.c_str());
        if (!dir)
            return false;
        bool ok = true;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string childPath = path + '/' + name;
            struct stat st = {};
            if (::lstat(childPath.c_str(), &st) != 0) {
                ok = false;
                continue;
            }
            NodePtr child;
            if (auto found = nodesByBackingInode.find(st.st_ino); found != nodesByBackingInode.end()) {
                child = found->second; // a hard link
            } else {
                std::string target;
                if (S_ISLNK(st.st_mode)) {
                    char buffer[PATH_MAX];
                    const ssize_t length = ::readlink(childPath.c_str(), buffer, sizeof buffer);
                    target.assign(buffer, size_t(std::max<ssize_t>(length, 0)));
                }
                child = newNode(st, target);
                if (S_ISREG(st.st_mode)) {
                    QFile file(QString::fromStdString(childPath));
                    if (!file.open(QIODevice::ReadOnly))
                        ok = false;
                    child->liveData = file.readAll().toStdString();
                    child->durableData = child->liveData;
                } else if (S_ISDIR(st.st_mode)) {
                    ok = scan(childPath, *child) && ok;
                }
            }
            folder.liveEntries[name] = child;
            folder.durableEntries[name] = child;
        }
        ::closedir(dir);
        return ok;
    }

#ifdef NIVELLO_HAVE_FUSE3
    std::mutex mutex; // the model, against the test's thread
    fuse_session *session = nullptr;
    std::thread loop;
    int stopPipe[2] = { -1, -1 };
    QString mountPoint;
    Inode rootInode;
    std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Inode>> inodes;

    static State &of(fuse_req_t req)
    {
        return *static_cast<State *>(fuse_req_userdata(req));
    }

    Inode &inode(fuse_ino_t ino)
    {
        return ino == FUSE_ROOT_ID ? rootInode : *reinterpret_cast<Inode *>(uintptr_t(ino));
    }

    // Counts a mutating request; false once the cut has come (the request then fails with EIO).
    bool admit()
    {
        const long count = ++requests;
        if (cutAt <= 0 || count < cutAt)
            return true;
        if (!cut.exchange(true) && victim.load() > 0)
            ::kill(victim.load(), SIGKILL);
        return false;
    }

    NodePtr nodeFor(const struct stat &st, int fd)
    {
        if (auto found = nodesByBackingInode.find(st.st_ino); found != nodesByBackingInode.end())
            return found->second;
        // An inode the model never saw made: what the backing holds counts as durable.
        std::string target;
        if (S_ISLNK(st.st_mode)) {
            char buffer[PATH_MAX];
            const ssize_t length = ::readlinkat(fd, "", buffer, sizeof buffer);
            target.assign(buffer, size_t(std::max<ssize_t>(length, 0)));
        }
        return newNode(st, target);
    }

    // Looks `name` up in `parent`; fills `entry`. 0 or an errno.
    int lookup(fuse_ino_t parent, const char *name, fuse_entry_param *entry)
    {
        *entry = {};
        entry->attr_timeout = 1.0;
        entry->entry_timeout = 1.0;
        const int fd = ::openat(inode(parent).fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno;
        if (::fstatat(fd, "", &entry->attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        const auto key = std::make_pair(entry->attr.st_dev, entry->attr.st_ino);
        Inode *found = nullptr;
        if (auto it = inodes.find(key); it != inodes.end()) {
            found = it->second.get();
            ::close(fd);
        } else {
            auto made = std::make_unique<Inode>();
            made->fd = fd;
            made->ino = entry->attr.st_ino;
            made->dev = entry->attr.st_dev;
            made->node = nodeFor(entry->attr, fd);
            found = made.get();
            inodes.emplace(key, std::move(made));
        }
        ++found->lookups;
        entry->ino = fuse_ino_t(uintptr_t(found));
        return 0;
    }

    void refreshAttributes(Node &node, int fd)
    {
        struct stat st = {};
        if (::fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0) {
            node.mode = st.st_mode;
            node.mtime = st.st_mtim;
        }
    }

    // A new object `name` in `parent`, made by `make` on the backing folder (0 or an errno).
    void made(fuse_req_t req, fuse_ino_t parent, const char *name, int error, const std::string &target = {})
    {
        if (error != 0) {
            fuse_reply_err(req, error);
            return;
        }
        Inode &folder = inode(parent);
        struct stat st = {};
        if (::fstatat(folder.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        const NodePtr node = newNode(st, target);
        recordEntry(*folder.node, EntryChange { 0, EntryChange::Set, name, std::string(), node });
        fuse_entry_param entry;
        error = lookup(parent, name, &entry);
        if (error != 0)
            fuse_reply_err(req, error);
        else
            fuse_reply_entry(req, &entry);
    }

    static void init(void *, fuse_conn_info *connection)
    {
        // Every write reaches the file system when it is made, and a truncation at open comes as its own request.
        connection->want &= ~(FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_ATOMIC_O_TRUNC);
    }

    static void doLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        fuse_entry_param entry;
        const int error = s.lookup(parent, name, &entry);
        if (error == ENOENT) {
            entry = {};
            entry.entry_timeout = 1.0;
            fuse_reply_entry(req, &entry);
        } else if (error != 0) {
            fuse_reply_err(req, error);
        } else {
            fuse_reply_entry(req, &entry);
        }
    }

    void forgetOne(fuse_ino_t ino, quint64 count)
    {
        if (ino == FUSE_ROOT_ID)
            return;
        Inode &found = inode(ino);
        found.lookups -= std::min(found.lookups, count);
        if (found.lookups == 0) {
            ::close(found.fd);
            inodes.erase(std::make_pair(found.dev, found.ino));
        }
    }

    static void doForget(fuse_req_t req, fuse_ino_t ino, uint64_t count)
    {
        State &s = of(req);
        {
            std::lock_guard lock(s.mutex);
            s.forgetOne(ino, count);
        }
        fuse_reply_none(req);
    }

    static void doForgetMulti(fuse_req_t req, size_t count, fuse_forget_data *forgets)
    {
        State &s = of(req);
        {
            std::lock_guard lock(s.mutex);
            for (size_t i = 0; i < count; ++i)
                s.forgetOne(forgets[i].ino, forgets[i].nlookup);
        }
        fuse_reply_none(req);
    }

    static void doGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        struct stat st = {};
        if (::fstatat(s.inode(ino).fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            fuse_reply_err(req, errno);
        else
            fuse_reply_attr(req, &st, 1.0);
    }

    static void doSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int valid, fuse_file_info *fi)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit()) {
            fuse_reply_err(req, EIO);
            return;
        }
        Inode &found = s.inode(ino);
        const std::string path = procPath(found.fd);
        int result = 0;
        if (valid & FUSE_SET_ATTR_MODE)
            result = fi ? ::fchmod(int(fi->fh), attr->st_mode) : ::chmod(path.c_str(), attr->st_mode);
        if (result == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
            const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : uid_t(-1);
            const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : gid_t(-1);
            result = ::fchownat(found.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
        }
        if (result == 0 && (valid & FUSE_SET_ATTR_SIZE)) {
            result = fi ? ::ftruncate(int(fi->fh), attr->st_size) : ::truncate(path.c_str(), attr->st_size);
            if (result == 0)
                s.recordData(*found.node, DataChange { 0, true, attr->st_size, std::string() });
        }
        if (result == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
            struct timespec times[2] = { { 0, UTIME_OMIT }, { 0, UTIME_OMIT } };
            if (valid & FUSE_SET_ATTR_ATIME_NOW)
                times[0].tv_nsec = UTIME_NOW;
            else if (valid & FUSE_SET_ATTR_ATIME)
                times[0] = attr->st_atim;
            if (valid & FUSE_SET_ATTR_MTIME_NOW)
                times[1].tv_nsec = UTIME_NOW;
            else if (valid & FUSE_SET_ATTR_MTIME)
                times[1] = attr->st_mtim;
            result = S_ISLNK(found.node->mode) ? 0 : ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        if (result != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        s.refreshAttributes(*found.node, found.fd);
        struct stat st = {};
        if (::fstatat(found.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            fuse_reply_err(req, errno);
        else
            fuse_reply_attr(req, &st, 1.0);
    }

    static void doReadlink(fuse_req_t req, fuse_ino_t ino)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        char buffer[PATH_MAX + 1];
        const ssize_t length = ::readlinkat(s.inode(ino).fd, "", buffer, PATH_MAX);
        if (length < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        buffer[length] = '\0';
        fuse_reply_readlink(req, buffer);
    }

    static void doMknod(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, dev_t rdev)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        s.made(req, parent, name, ::mknodat(s.inode(parent).fd, name, mode, rdev) == 0 ? 0 : errno);
    }

    static void doMkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        s.made(req, parent, name, ::mkdirat(s.inode(parent).fd, name, mode) == 0 ? 0 : errno);
    }

    static void doSymlink(fuse_req_t req, const char *target, fuse_ino_t parent, const char *name)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        s.made(req, parent, name, ::symlinkat(target, s.inode(parent).fd, name) == 0 ? 0 : errno, target);
    }

    static void doLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char *name)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        Inode &found = s.inode(ino);
        if (::linkat(AT_FDCWD, procPath(found.fd).c_str(), s.inode(parent).fd, name, AT_SYMLINK_FOLLOW) != 0)
            return (void)fuse_reply_err(req, errno);
        s.recordEntry(*s.inode(parent).node, EntryChange { 0, EntryChange::Set, name, std::string(), found.node });
        fuse_entry_param entry;
        const int error = s.lookup(parent, name, &entry);
        if (error != 0)
            fuse_reply_err(req, error);
        else
            fuse_reply_entry(req, &entry);
    }

    static void removal(fuse_req_t req, fuse_ino_t parent, const char *name, int flags)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        Inode &folder = s.inode(parent);
        if (::unlinkat(folder.fd, name, flags) != 0)
            return (void)fuse_reply_err(req, errno);
        s.recordEntry(*folder.node, EntryChange { 0, EntryChange::Remove, name, std::string(), nullptr });
        fuse_reply_err(req, 0);
    }

    static void doUnlink(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        removal(req, parent, name, 0);
    }
    static void doRmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        removal(req, parent, name, AT_REMOVEDIR);
    }

    static void doRename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newParent, const char *newName,
        unsigned int flags)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        Node &from = *s.inode(parent).node;
        Node &to = *s.inode(newParent).node;
        if (::renameat2(s.inode(parent).fd, name, s.inode(newParent).fd, newName, flags) != 0)
            return (void)fuse_reply_err(req, errno);
        const bool exchange = (flags & RENAME_EXCHANGE) != 0;
        if (&from == &to) {
            s.recordEntry(from,
                EntryChange { 0, exchange ? EntryChange::Exchange : EntryChange::Rename, name, newName, nullptr });
        } else {
            const auto movedAt = from.liveEntries.find(name);
            const auto otherAt = to.liveEntries.find(newName);
            const NodePtr moved = movedAt != from.liveEntries.end() ? movedAt->second : nullptr;
            const NodePtr other = exchange && otherAt != to.liveEntries.end() ? otherAt->second : nullptr;
            // A rename is atomic: until a folder's fsync makes its half durable, both halves survive or neither.
            if (exchange)
                s.recordEntry(from, EntryChange { 0, EntryChange::Set, name, std::string(), other });
            else
                s.recordEntry(from, EntryChange { 0, EntryChange::Remove, name, std::string(), nullptr });
            s.recordEntry(to, EntryChange { 0, EntryChange::Set, newName, std::string(), moved }, s.sequence);
        }
        fuse_reply_err(req, 0);
    }

    static void doOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        // Writes land at the offset the kernel names, which knows the size for O_APPEND.
        const int fd = ::open(procPath(s.inode(ino).fd).c_str(), fi->flags & ~(O_NOFOLLOW | O_APPEND | O_TRUNC));
        if (fd < 0)
            return (void)fuse_reply_err(req, errno);
        fi->fh = uint64_t(fd);
        fuse_reply_open(req, fi);
    }

    static void doCreate(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *fi)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        Inode &folder = s.inode(parent);
        const int fd = ::openat(folder.fd, name, (fi->flags | O_CREAT) & ~(O_NOFOLLOW | O_APPEND), mode);
        if (fd < 0)
            return (void)fuse_reply_err(req, errno);
        struct stat st = {};
        ::fstat(fd, &st);
        const NodePtr node = s.newNode(st);
        s.recordEntry(*folder.node, EntryChange { 0, EntryChange::Set, name, std::string(), node });
        fuse_entry_param entry;
        const int error = s.lookup(parent, name, &entry);
        if (error != 0) {
            ::close(fd);
            return (void)fuse_reply_err(req, error);
        }
        fi->fh = uint64_t(fd);
        fuse_reply_create(req, &entry, fi);
    }

    static void doRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi)
    {
        std::vector<char> buffer(size);
        const ssize_t length = ::pread(int(fi->fh), buffer.data(), size, offset);
        if (length < 0)
            fuse_reply_err(req, errno);
        else
            fuse_reply_buf(req, buffer.data(), size_t(length));
    }

    static void doWrite(
        fuse_req_t req, fuse_ino_t ino, const char *bytes, size_t size, off_t offset, fuse_file_info *fi)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        const ssize_t written = ::pwrite(int(fi->fh), bytes, size, offset);
        if (written < 0)
            return (void)fuse_reply_err(req, errno);
        Node &node = *s.inode(ino).node;
        s.recordData(node, DataChange { 0, false, offset, std::string(bytes, size_t(written)) });
        s.refreshAttributes(node, s.inode(ino).fd);
        fuse_reply_write(req, size_t(written));
    }

    static void doFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *)
    {
        fuse_reply_err(req, 0);
    }

    static void doRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        ::close(int(fi->fh));
        fuse_reply_err(req, 0);
    }

    // An fsync of a file makes its data durable, of a folder its entries. The backing folder needs no real flush:
    // the model is what a cut leaves.
    static void makeDurable(fuse_req_t req, fuse_ino_t ino, bool folder)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        Node &node = *s.inode(ino).node;
        if (folder) {
            node.durableEntries = node.liveEntries;
            node.entryChanges.clear();
        } else {
            node.durableData = node.liveData;
            node.dataChanges.clear();
        }
        fuse_reply_err(req, 0);
    }

    static void doFsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info *)
    {
        makeDurable(req, ino, false);
    }
    static void doFsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info *)
    {
        makeDurable(req, ino, true);
    }

    static void doOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        const int fd = ::openat(s.inode(ino).fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            return (void)fuse_reply_err(req, error);
        }
        auto *open = new OpenFolder;
        while (const dirent *entry = ::readdir(dir)) {
            struct stat st = {};
            st.st_ino = entry->d_ino;
            st.st_mode = mode_t(entry->d_type) << 12;
            open->entries.emplace_back(entry->d_name, st);
        }
        ::closedir(dir);
        fi->fh = uint64_t(uintptr_t(open));
        fuse_reply_open(req, fi);
    }

    static void doReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi)
    {
        const auto *open = reinterpret_cast<const OpenFolder *>(uintptr_t(fi->fh));
        std::vector<char> buffer(size);
        size_t used = 0;
        for (size_t i = size_t(offset); i < open->entries.size(); ++i) {
            const auto &[name, st] = open->entries[i];
            const size_t length
                = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st, off_t(i + 1));
            if (length > size - used)
                break;
            used += length;
        }
        fuse_reply_buf(req, buffer.data(), used);
    }

    static void doReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        delete reinterpret_cast<OpenFolder *>(uintptr_t(fi->fh));
        fuse_reply_err(req, 0);
    }

    static void doStatfs(fuse_req_t req, fuse_ino_t)
    {
        State &s = of(req);
        struct statvfs st = {};
        if (::fstatvfs(s.rootInode.fd, &st) != 0)
            fuse_reply_err(req, errno);
        else
            fuse_reply_statfs(req, &st);
    }

    static void doSetxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *value, size_t size, int flags)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        if (ino == FUSE_ROOT_ID && std::strcmp(name, kSyncfsAttribute) == 0) {
            s.syncAll();
            return (void)fuse_reply_err(req, 0);
        }
        Inode &found = s.inode(ino);
        if (::setxattr(procPath(found.fd).c_str(), name, value, size, flags) != 0)
            return (void)fuse_reply_err(req, errno);
        found.node->xattrs[name] = std::string(value, size);
        fuse_reply_err(req, 0);
    }

    // The answer to a getxattr or a listxattr that found `length` bytes (or an errno), `size` asked for.
    static void replyAttributes(fuse_req_t req, ssize_t length, const std::vector<char> &buffer, size_t size)
    {
        if (length < 0)
            fuse_reply_err(req, errno);
        else if (size == 0)
            fuse_reply_xattr(req, size_t(length));
        else
            fuse_reply_buf(req, buffer.data(), size_t(length));
    }

    static void doGetxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        std::vector<char> buffer(size);
        replyAttributes(req, ::getxattr(procPath(s.inode(ino).fd).c_str(), name, buffer.data(), size), buffer, size);
    }

    static void doListxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        std::vector<char> buffer(size);
        replyAttributes(req, ::listxattr(procPath(s.inode(ino).fd).c_str(), buffer.data(), size), buffer, size);
    }

    static void doRemovexattr(fuse_req_t req, fuse_ino_t ino, const char *name)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        Inode &found = s.inode(ino);
        if (::removexattr(procPath(found.fd).c_str(), name) != 0)
            return (void)fuse_reply_err(req, errno);
        found.node->xattrs.erase(name);
        fuse_reply_err(req, 0);
    }

    static void doFallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, fuse_file_info *fi)
    {
        State &s = of(req);
        std::lock_guard lock(s.mutex);
        if (!s.admit())
            return (void)fuse_reply_err(req, EIO);
        if (mode != 0 && mode != FALLOC_FL_KEEP_SIZE)
            return (void)fuse_reply_err(req, EOPNOTSUPP);
        if (::fallocate(int(fi->fh), mode, offset, length) != 0)
            return (void)fuse_reply_err(req, errno);
        Node &node = *s.inode(ino).node;
        if (mode == 0 && size_t(offset + length) > node.liveData.size())
            s.recordData(node, DataChange { 0, true, offset + length, std::string() });
        fuse_reply_err(req, 0);
    }

    void serve()
    {
        fuse_buf buffer = {};
        const int fd = fuse_session_fd(session);
        while (!fuse_session_exited(session)) {
            pollfd polled[2] = { { fd, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
            if (::poll(polled, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (polled[1].revents)
                break;
            const int received = fuse_session_receive_buf(session, &buffer);
            if (received == -EINTR)
                continue;
            if (received <= 0)
                break;
            fuse_session_process_buf(session, &buffer);
        }
        std::free(buffer.mem);
    }
#endif
};

PowerCutFs::PowerCutFs()
    : m_state(std::make_unique<State>())
{ }

PowerCutFs::~PowerCutFs()
{
    unmount();
}

std::string PowerCutFs::unavailable()
{
#ifdef NIVELLO_HAVE_FUSE3
    if (::geteuid() != 0)
        return "a FUSE mount in a private mount namespace needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse on this machine";
    return std::string();
#else
    return "built without libfuse3 (scripts/packages.sh installs libfuse3-dev and fuse3)";
#endif
}

void PowerCutFs::setCut(long request)
{
    m_state->cutAt = request;
}

void PowerCutFs::setVictim(pid_t victim)
{
    m_state->victim = victim;
}

long PowerCutFs::mutatingRequests() const
{
    return m_state->requests.load();
}

bool PowerCutFs::cutReached() const
{
    return m_state->cut.load();
}

std::string PowerCutFs::mount(const QString &backing, const QString &mountPoint)
{
#ifdef NIVELLO_HAVE_FUSE3
    State &s = *m_state;
    const std::string backingPath = QFile::encodeName(backing).toStdString();
    struct stat st = {};
    if (::lstat(backingPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "no backing folder " + backingPath;
    s.root = s.newNode(st);
    if (!s.scan(backingPath, *s.root))
        return "cannot read the backing folder " + backingPath;
    s.rootInode.fd = ::open(backingPath.c_str(), O_PATH | O_CLOEXEC);
    s.rootInode.node = s.root;
    s.rootInode.ino = st.st_ino;
    s.rootInode.dev = st.st_dev;
    s.rootInode.lookups = 2;

    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops = {};
        ops.init = State::init;
        ops.lookup = State::doLookup;
        ops.forget = State::doForget;
        ops.forget_multi = State::doForgetMulti;
        ops.getattr = State::doGetattr;
        ops.setattr = State::doSetattr;
        ops.readlink = State::doReadlink;
        ops.mknod = State::doMknod;
        ops.mkdir = State::doMkdir;
        ops.symlink = State::doSymlink;
        ops.link = State::doLink;
        ops.unlink = State::doUnlink;
        ops.rmdir = State::doRmdir;
        ops.rename = State::doRename;
        ops.open = State::doOpen;
        ops.create = State::doCreate;
        ops.read = State::doRead;
        ops.write = State::doWrite;
        ops.flush = State::doFlush;
        ops.release = State::doRelease;
        ops.fsync = State::doFsync;
        ops.opendir = State::doOpendir;
        ops.readdir = State::doReaddir;
        ops.releasedir = State::doReleasedir;
        ops.fsyncdir = State::doFsyncdir;
        ops.statfs = State::doStatfs;
        ops.setxattr = State::doSetxattr;
        ops.getxattr = State::doGetxattr;
        ops.listxattr = State::doListxattr;
        ops.removexattr = State::doRemovexattr;
        ops.fallocate = State::doFallocate;
        return ops;
    }();
    char program[] = "powercut";
    char option[] = "-o";
    char options[] = "fsname=powercut,subtype=powercut";
    char *argv[] = { program, option, options, nullptr };
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    s.session = fuse_session_new(&args, &operations, sizeof operations, &s);
    if (!s.session)
        return "cannot start a FUSE session";
    s.mountPoint = mountPoint;
    if (fuse_session_mount(s.session, QFile::encodeName(mountPoint).constData()) != 0) {
        fuse_session_destroy(s.session);
        s.session = nullptr;
        return "cannot mount the FUSE file system at " + mountPoint.toStdString();
    }
    if (::pipe2(s.stopPipe, O_CLOEXEC) != 0)
        return "no pipe";
    s.loop = std::thread([&s] { s.serve(); });
    return std::string();
#else
    (void)backing;
    (void)mountPoint;
    return unavailable();
#endif
}

void PowerCutFs::unmount()
{
#ifdef NIVELLO_HAVE_FUSE3
    State &s = *m_state;
    if (!s.session)
        return;
    if (s.loop.joinable()) {
        const char stop = 1;
        std::ignore = ::write(s.stopPipe[1], &stop, 1);
        s.loop.join();
    }
    ::umount2(QFile::encodeName(s.mountPoint).constData(), MNT_DETACH);
    // Closing the device ends the connection: anything still waiting on it fails.
    fuse_session_destroy(s.session);
    s.session = nullptr;
    for (int &fd : s.stopPipe) {
        ::close(fd);
        fd = -1;
    }
    for (const auto &[key, found] : s.inodes)
        ::close(found->fd);
    s.inodes.clear();
    ::close(s.rootInode.fd);
    s.rootInode.fd = -1;
#endif
}

QByteArray PowerCutFs::imageDigest(Outcome outcome) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!m_state->root)
        return QByteArray();
    for (const ImageEntry &entry : imageOf(m_state->root, outcome)) {
        const mode_t type = entry.node->mode & S_IFMT;
        hash.addData(QByteArrayView(entry.path.data(), qsizetype(entry.path.size() + 1)));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&type), sizeof type));
        hash.addData(QByteArrayView(entry.linkTo.data(), qsizetype(entry.linkTo.size() + 1)));
        hash.addData(QByteArrayView(entry.node->target.data(), qsizetype(entry.node->target.size() + 1)));
        const quint64 size = entry.data.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(QByteArrayView(entry.data.data(), qsizetype(entry.data.size())));
    }
    return hash.result();
}

bool PowerCutFs::writeImage(Outcome outcome, const QString &folder, std::string *why) const
{
    const std::string root = QFile::encodeName(folder).toStdString();
    auto fail = [&](const std::string &what, const std::string &path) {
        if (why)
            *why = what + " " + path + ": " + std::strerror(errno);
        return false;
    };
    if (!m_state->root)
        return fail("nothing mounted for", root);
    std::vector<std::pair<std::string, const Node *>> folders;
    for (const ImageEntry &entry : imageOf(m_state->root, outcome)) {
        const std::string path = root + '/' + entry.path;
        const Node &node = *entry.node;
        if (!entry.linkTo.empty()) {
            if (::link((root + '/' + entry.linkTo).c_str(), path.c_str()) != 0)
                return fail("cannot link", path);
            continue;
        }
        if (S_ISDIR(node.mode)) {
            if (::mkdir(path.c_str(), 0700) != 0)
                return fail("cannot make", path);
            folders.emplace_back(path, &node);
            continue;
        }
        if (S_ISLNK(node.mode)) {
            if (::symlink(node.target.c_str(), path.c_str()) != 0)
                return fail("cannot make", path);
            continue;
        }
        if (!S_ISREG(node.mode)) {
            if (::mknod(path.c_str(), node.mode, 0) != 0)
                return fail("cannot make", path);
            continue;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, node.mode & 07777);
        if (fd < 0)
            return fail("cannot make", path);
        size_t done = 0;
        while (done < entry.data.size()) {
            const ssize_t written = ::write(fd, entry.data.data() + done, entry.data.size() - done);
            if (written <= 0) {
                ::close(fd);
                return fail("cannot write", path);
            }
            done += size_t(written);
        }
        for (const auto &[name, value] : node.xattrs)
            ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
        const struct timespec times[2] = { node.mtime, node.mtime };
        ::futimens(fd, times);
        ::fchmod(fd, node.mode & 07777);
        ::close(fd);
    }
    // Folders get their modes and times once everything is in them.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const Node &node = *it->second;
        for (const auto &[name, value] : node.xattrs)
            ::setxattr(it->first.c_str(), name.c_str(), value.data(), value.size(), 0);
        ::chmod(it->first.c_str(), node.mode & 07777);
        const struct timespec times[2] = { node.mtime, node.mtime };
        ::utimensat(AT_FDCWD, it->first.c_str(), times, 0);
    }
    return true;
}

} // namespace powercut
