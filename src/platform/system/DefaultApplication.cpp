/*
 * Finds the application that opens a file or MIME type by reading the desktop's own association
 * files, and finds the running processes of such an application through /proc. A lookup goes from
 * the MIME type and its ancestors to desktop IDs in the association lists, from an ID to its
 * desktop entry, and from the entry's Exec value to a canonical executable path. That last path is
 * what ties the two halves together, since it is compared with the executable links of processes.
 * Nothing is cached between calls, so a changed association or a new installation is seen by the
 * next lookup.
 */
#include "platform/system/DefaultApplication.h"

#include "platform/core/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace platform {

namespace {

// The size limit handed to readSmallRegularFile(): 4 << 20 is 4,194,304 bytes.
constexpr qint64 kLargestKeyFile = 4 << 20;

using KeyGroup = QHash<QString, QString>;
using KeyFile = QHash<QString, KeyGroup>;

// A desktop entry or a mimeapps.list, groups to keys to raw values. Links are followed (such files are often
// links into a package's folder); anything but a regular file is not opened. The first value of a key counts.
std::optional<KeyFile> readKeyFile(const QString &path)
{
    // canonicalFilePath() is empty when the file does not exist or a link dangles, which ends the
    // read here.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = readSmallRegularFile(target, kLargestKeyFile);
    if (!bytes)
        return std::nullopt;
    KeyFile file;
    // Points into `file`. Only a group header inserts there, and it sets this pointer anew, so a
    // rehash cannot leave it stale.
    KeyGroup *group = nullptr;
    for (const QByteArray &rawLine : bytes->split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // A header without its closing bracket leaves no current group, so the lines below it
            // are dropped until the next header instead of landing in the group before. A repeated
            // header continues the earlier group.
            group = line.endsWith(QLatin1Char(']')) ? &file[line.mid(1, line.size() - 2)] : nullptr;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines before the first group, lines without "=" and lines with nothing before it.
        if (!group || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!group->contains(key))
            group->insert(key, line.mid(equals + 1).trimmed());
    }
    return file;
}

// The string escapes of key-file values: \s \n \t \r \\; any other backslash stays as it is, for the Exec
// quoting rules to read.
QString unescapeValue(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw.at(i) != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += raw.at(i);
            continue;
        }
        switch (raw.at(i + 1).unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += raw.at(i);
            // Goes on without the extra step below, so the character after the backslash is read
            // in its own right: "\$" stays "\$".
            continue;
        }
        ++i;
    }
    return out;
}

// A list value ("a.desktop;b.desktop;"): split at ';' that is not escaped; empty items dropped.
QStringList listValue(const QString &raw)
{
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // Only "\;" is resolved at this stage; other escapes stay for unescapeValue(). So
        // "a\;b;c;" gives "a;b" and "c", and the empty piece after the last ";" is removed at the
        // end.
        if (raw.at(i) == QLatin1Char('\\') && i + 1 < raw.size() && raw.at(i + 1) == QLatin1Char(';')) {
            current += QLatin1Char(';');
            ++i;
        } else if (raw.at(i) == QLatin1Char(';')) {
            items << unescapeValue(current).trimmed();
            current.clear();
        } else {
            current += raw.at(i);
        }
    }
    items << unescapeValue(current).trimmed();
    items.removeAll(QString());
    return items;
}

// The arguments of an Exec value: separated by blanks; double quotes group (with \" \` \$ \\ escaped inside);
// single quotes and a backslash outside quotes are taken as a shell would, as entries in the wild use them.
// Field codes are dropped, "%%" is "%".
QStringList execArguments(const QString &exec)
{
    // Two layers of escaping are undone in turn: in the file, "a\\$b" within double quotes becomes
    // "a\$b" here and "a$b" in the loop below.
    const QString text = unescapeValue(exec);
    QStringList arguments;
    QString current;
    // Tells an empty quoted argument, which counts, from a run of blanks, which does not.
    bool inArgument = false;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Runs before the quote handling, so field codes are dropped inside quotes too. A lone
        // "%f" leaves no argument behind, while "--file=%f" leaves "--file=". A "%" at the very
        // end is an ordinary character.
        if (c == QLatin1Char('%') && i + 1 < text.size()) {
            if (text.at(++i) == QLatin1Char('%')) {
                current += c;
                inArgument = true;
            }
            continue;
        }
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (quote == QLatin1Char('"') && c == QLatin1Char('\\') && i + 1 < text.size())
                current += text.at(++i);
            else
                current += c;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            inArgument = true;
        } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            current += text.at(++i);
            inArgument = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no blank after it to close it. An unclosed quote ends here as well,
    // keeping what was gathered.
    if (inArgument)
        arguments << current;
    return arguments;
}

// The program among Exec's arguments: the first, or for "env" the first after its options and assignments.
QString programOfExec(const QString &exec)
{
    const QStringList arguments = execArguments(exec);
    if (arguments.isEmpty())
        return QString();
    if (QFileInfo(arguments.first()).fileName() != QLatin1String("env"))
        return arguments.first();
    // Options whose value is the next argument, which must not be mistaken for the program. In
    // "env -u FOO BAR=1 prog", "-u" skips "FOO", "BAR=1" is passed over as an assignment, and
    // "prog" is the answer.
    static const QStringList optionsWithValue { QStringLiteral("-u"), QStringLiteral("--unset"), QStringLiteral("-C"),
        QStringLiteral("--chdir") };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            return arguments.value(i + 1);
        if (optionsWithValue.contains(argument))
            ++i;
        else if (!argument.startsWith(QLatin1Char('-')) && !argument.contains(QLatin1Char('=')))
            return argument;
    }
    return QString();
}

QStringList dataFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

// The entry of desktop ID `id` below `folder`: "a-b-c.desktop" may also be "a/b-c.desktop" or "a/b/c.desktop".
QString findDesktopFile(const QString &folder, const QString &id)
{
    const QString direct = folder + QLatin1Char('/') + id;
    if (QFileInfo(direct).isFile())
        return direct;
    // Tries the dashes from left to right: "a-b-c.desktop" looks for "b-c.desktop" in "a", then
    // for "c.desktop" in "a-b". The recursion ends because the ID gets shorter with each level.
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0; dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        const QString subfolder = folder + QLatin1Char('/') + id.left(dash);
        if (QFileInfo(subfolder).isDir()) {
            const QString found = findDesktopFile(subfolder, id.mid(dash + 1));
            if (!found.isEmpty())
                return found;
        }
    }
    return QString();
}

// For locale de_CH and key "Name" this tries "Name[de_CH]", "Name[de]" and "Name", and answers
// with the first one present, or a null string.
QString localizedValue(const KeyGroup &group, const QString &key)
{
    const QString locale = QLocale::system().name(); // "de_CH"
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    for (const QString &candidate : { key + QLatin1Char('[') + locale + QLatin1Char(']'),
             key + QLatin1Char('[') + language + QLatin1Char(']'), key }) {
        const auto it = group.constFind(candidate);
        if (it != group.cend())
            return unescapeValue(*it);
    }
    return QString();
}

// The installed application of desktop ID `id`: the first entry of that ID in the data folders decides.
std::optional<DesktopApplication> installedApplication(const QString &id)
{
    // An ID is a bare file name; refusing "/" keeps one taken from a list from leading out of the
    // applications folders.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || !id.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    for (const QString &folder : dataFolders()) {
        const QString path = findDesktopFile(folder + QStringLiteral("/applications"), id);
        if (path.isEmpty())
            continue;
        const std::optional<KeyFile> file = readKeyFile(path);
        if (!file || !file->contains(QStringLiteral("Desktop Entry")))
            return std::nullopt;
        const KeyGroup &entry = file->value(QStringLiteral("Desktop Entry"));
        // Returns instead of trying the next folder, so an entry in the user's data folder can
        // hide a system-wide one of the same ID.
        if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
            return std::nullopt;
        // An entry whose Exec leads to no executable still counts as installed, with an empty
        // executable path.
        return DesktopApplication { id, path, localizedValue(entry, QStringLiteral("Name")),
            executableForExec(entry.value(QStringLiteral("Exec"))) };
    }
    return std::nullopt;
}

// The mimeapps.list files in the order of precedence.
QStringList mimeAppsLists()
{
    QStringList names;
    const QStringList desktops
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &desktop : desktops)
        names << desktop.toLower() + QStringLiteral("-mimeapps.list");
    // The plain name comes after the desktop-specific ones: with XDG_CURRENT_DESKTOP set to "A:B",
    // a folder is asked for a-mimeapps.list, b-mimeapps.list and then mimeapps.list.
    names << QStringLiteral("mimeapps.list");

    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString &folder : dataFolders())
        folders << folder + QStringLiteral("/applications");
    QStringList lists;
    // The folder is the outer loop, so a plain list in an earlier folder outranks a
    // desktop-specific list in a later one.
    for (const QString &folder : folders) {
        for (const QString &name : names)
            lists << folder + QLatin1Char('/') + name;
    }
    return lists;
}

// The first installed application among the IDs listed for any of `typeNames` in `group` of `files`, file by file.
std::optional<DesktopApplication> firstInstalled(
    const QList<KeyFile> &files, const QString &group, const QStringList &typeNames)
{
    for (const KeyFile &file : files) {
        const auto found = file.constFind(group);
        if (found == file.cend())
            continue;
        for (const QString &typeName : typeNames) {
            const auto listed = found->constFind(typeName);
            if (listed == found->cend())
                continue;
            for (const QString &id : listValue(*listed)) {
                // IDs of applications that are no longer installed are passed over, and the search
                // goes on with the next ID, name or file.
                if (std::optional<DesktopApplication> application = installedApplication(id))
                    return application;
            }
        }
    }
    return std::nullopt;
}

// Files that are missing or unreadable are left out; the others keep their order, on which
// precedence rests.
QList<KeyFile> readAll(const QStringList &paths)
{
    QList<KeyFile> files;
    for (const QString &path : paths) {
        if (std::optional<KeyFile> file = readKeyFile(path))
            files << std::move(*file);
    }
    return files;
}

// The name the kernel keeps for the process, empty when the process has ended by now.
QString processName(const QByteArray &procFolder)
{
    QFile comm(QFile::decodeName(procFolder + "/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.read(64)).trimmed() : QString();
}

} // namespace

std::optional<DesktopApplication> defaultApplicationForFile(const QString &path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (!type.isValid())
        return std::nullopt;
    return defaultApplicationForMimeType(type.name());
}

std::optional<DesktopApplication> defaultApplicationForMimeType(const QString &mimeType)
{
    if (mimeType.isEmpty())
        return std::nullopt;
    // Each type with the names it is known by: canonical name first, then its aliases.
    QList<QStringList> types;
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(mimeType);
    if (type.isValid()) {
        // The type itself comes before its ancestors, so a source file without an association of
        // its own can fall back to the application for plain text.
        QStringList chain { type.name() };
        chain += type.allAncestors();
        for (const QString &name : chain) {
            const QMimeType member = database.mimeTypeForName(name);
            types << (QStringList { name } + member.aliases());
        }
    } else {
        // A type unknown to the database may still be listed by that very name, so it is looked up
        // without aliases or ancestors.
        types << QStringList { mimeType };
    }

    // Read once before the loops, which go through the same files again for each type and group.
    const QList<KeyFile> lists = readAll(mimeAppsLists());
    QStringList caches;
    for (const QString &folder : dataFolders())
        caches << folder + QStringLiteral("/applications/mimeinfo.cache");
    const QList<KeyFile> cacheFiles = readAll(caches);
    // The type is the outer loop: even a mere cache entry for the exact type wins over a default
    // set for one of its ancestors.
    for (const QStringList &typeNames : types) {
        for (const auto &[files, group] : { std::pair { &lists, QStringLiteral("Default Applications") },
                 std::pair { &lists, QStringLiteral("Added Associations") },
                 std::pair { &cacheFiles, QStringLiteral("MIME Cache") } }) {
            if (std::optional<DesktopApplication> application = firstInstalled(*files, group, typeNames))
                return application;
        }
    }
    return std::nullopt;
}

QString executableForExec(const QString &exec)
{
    const QString program = programOfExec(exec);
    if (program.isEmpty())
        return QString();
    QString path;
    if (program.contains(QLatin1Char('/'))) {
        // A relative path with a slash would depend on the current folder, so it is refused; a
        // bare name is searched for in PATH.
        if (!QDir::isAbsolutePath(program))
            return QString();
        path = program;
    } else {
        path = QStandardPaths::findExecutable(program);
    }
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isExecutable())
        return QString();
    // Links are resolved because the /proc links that runningInstances() compares with this path
    // name the real file.
    return info.canonicalFilePath();
}

QList<RunningApplication> runningInstances(const DesktopApplication &application)
{
    QList<RunningApplication> running;
    if (application.executablePath.isEmpty())
        return running;
    const QByteArray executable = QFile::encodeName(application.executablePath);
    // The kernel adds this suffix to the link once the running file has been unlinked, as when an
    // upgrade replaces it, so such processes are still recognised.
    const QByteArray deleted = executable + " (deleted)";
    const uid_t user = ::getuid();
    const pid_t self = ::getpid();
    const std::unique_ptr<DIR, int (*)(DIR *)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return running;
    while (const dirent *entry = ::readdir(proc.get())) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Process folders have purely numeric names; "self", "12a" and "." fail this test. The
        // calling process is left out too.
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const QByteArray folder = QByteArray("/proc/") + entry->d_name;
        struct stat st = {};
        // Passes over other users' processes and those that ended since the folder was listed.
        if (::stat(folder.constData(), &st) != 0 || st.st_uid != user)
            continue;
        char target[4096];
        const ssize_t length = ::readlink((folder + "/exe").constData(), target, sizeof target);
        // readlink() adds no NUL and does not report truncation, so a completely filled buffer is
        // treated as a cut-off path and skipped.
        if (length <= 0 || size_t(length) == sizeof target)
            continue;
        const QByteArray link(target, length);
        if (link != executable && link != deleted)
            continue;
        // An entry without a name falls back to the process's own name.
        running.append({ pid, application.name.isEmpty() ? processName(folder) : application.name });
    }
    return running;
}

} // namespace platform
