#include "platform/system/Trash.h"

#include "platform/core/FileDescriptor.h"
#include "platform/system/AppFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kInfoSuffix[] = ".trashinfo";

// One trash folder and how paths are written into its info files.
struct TrashFolder
{
    QByteArray folder;
    QByteArray pathBase; // empty: absolute paths; else the top folder that paths are relative to
};

bool lstatPath(const QByteArray &path, struct stat *st)
{
    return ::lstat(path.constData(), st) == 0;
}

// The highest folder above `path` that is still on the same file system: the top of its mount.
QByteArray topFolderOf(const QByteArray &path, dev_t device)
{
    QByteArray top = path;
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArrayLiteral("/") : top.left(slash);
        struct stat st;
        if (!lstatPath(parent, &st) || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// A folder of the trash that this user may use: made 0700 when missing; an existing one must be a real
// folder (no symbolic link) owned by this user.
bool usableOwnFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return lstatPath(path, &st) && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::optional<TrashFolder> topTrashFor(const QByteArray &top)
{
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray shared = base + "/.Trash";
    struct stat st;
    if (lstatPath(shared, &st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QByteArray own = shared + '/' + uid;
        if (usableOwnFolder(own))
            return TrashFolder { own, top };
    }
    const QByteArray own = base + "/.Trash-" + uid;
    if (usableOwnFolder(own))
        return TrashFolder { own, top };
    return std::nullopt;
}

// The trash that takes the entry at `path` (absolute, clean) without leaving its file system.
std::optional<TrashFolder> trashFor(const QByteArray &path, const struct stat &entry)
{
    const QByteArray home = QFile::encodeName(Trash::homeTrashFolder());
    if (!home.isEmpty() && AppFolders::ensurePrivateFolder(QFile::decodeName(home))) {
        struct stat st;
        if (::stat(home.constData(), &st) == 0 && st.st_dev == entry.st_dev)
            return TrashFolder { home, QByteArray() };
    }
    return topTrashFor(topFolderOf(path, entry.st_dev));
}

// The Path value of the info file: percent-encoded bytes, "/" kept.
QByteArray infoPath(const QByteArray &path, const QByteArray &pathBase)
{
    const QByteArray written = pathBase.isEmpty() ? path : path.mid(pathBase == "/" ? 1 : pathBase.size() + 1);
    return written.toPercentEncoding("/");
}

// `name` cut, at a character boundary, so that it and the info suffix fit in one file name.
QByteArray fittingName(const QByteArray &name, qsizetype reserve)
{
    const qsizetype limit = NAME_MAX - qsizetype(sizeof(kInfoSuffix) - 1) - reserve;
    if (name.size() <= limit)
        return name;
    qsizetype cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name.at(cut)) & 0xC0) == 0x80)
        --cut;
    return name.left(cut);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

QString Trash::homeTrashFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Trash");
}

std::optional<QString> Trash::moveToTrash(const QString &path, Error *error)
{
    auto fail = [&](int err, const QString &where) -> std::optional<QString> {
        if (error)
            *error = Error::fromErrno(err, where, true);
        return std::nullopt;
    };
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    const QByteArray native = QFile::encodeName(clean);
    if (path.isEmpty() || native.contains('\0'))
        return fail(ENOENT, path);
    if (native == "/")
        return fail(EBUSY, path);
    struct stat entry;
    if (!lstatPath(native, &entry))
        return fail(errno, path);

    const auto trash = trashFor(native, entry);
    if (!trash)
        return fail(EXDEV, path);
    const QByteArray files = trash->folder + "/files";
    const QByteArray info = trash->folder + "/info";
    for (const QByteArray &folder : { files, info }) {
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return fail(errno, QFile::decodeName(folder));
    }

    const QByteArray contents = "[Trash Info]\nPath=" + infoPath(native, trash->pathBase) + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
    const QByteArray name = native.mid(native.lastIndexOf('/') + 1);
    for (int n = 1; n < 10000; ++n) {
        const QByteArray suffix = n == 1 ? QByteArray() : '.' + QByteArray::number(n);
        const QByteArray candidate = fittingName(name, suffix.size()) + suffix;
        const QByteArray infoFile = info + '/' + candidate + kInfoSuffix;
        FileDescriptor fd(::open(infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return fail(errno, QFile::decodeName(infoFile));
        }
        if (!writeAll(fd.get(), contents) || ::fsync(fd.get()) != 0) {
            const int err = errno ? errno : EIO;
            fd.reset();
            ::unlink(infoFile.constData());
            return fail(err, QFile::decodeName(infoFile));
        }
        fd.reset();
        // Never over an entry already in the trash, even one that arrives between the check and the move.
        const QByteArray target = files + '/' + candidate;
        int moved = ::renameat2(AT_FDCWD, native.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) { // a file system without RENAME_NOREPLACE
            struct stat taken;
            if (lstatPath(target, &taken))
                errno = EEXIST;
            else
                moved = ::rename(native.constData(), target.constData());
        }
        if (moved != 0) {
            const int err = errno;
            ::unlink(infoFile.constData());
            if (err == EEXIST)
                continue;
            return fail(err, path);
        }
        return QFile::decodeName(target);
    }
    return fail(EEXIST, path);
}

} // namespace platform
