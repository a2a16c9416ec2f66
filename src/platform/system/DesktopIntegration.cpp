/*
 * Fills templates from the program's resources with the quoted program path and writes the results
 * below an XDG data folder. The builders answer an empty byte array when a file cannot be made,
 * and the installing step leaves such a file alone. Nothing is remembered between calls: content
 * and mode on disk are compared again each time, so repeating an installation rewrites only what
 * differs. The paths written are the input for refreshing the desktop caches, which therefore
 * comes after installing.
 */
#include "platform/system/DesktopIntegration.h"

#include "platform/core/AppIdentity.h"
#include "platform/core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// 1 MiB (1048576 bytes). A larger file on disk counts as different without being read into memory,
// so installed data must stay within this size or it would be rewritten at each call.
constexpr qint64 kLargestInstalledFile = 1 << 20;

// A resource that cannot be opened gives empty data, the same sign the builders use for a file
// that cannot be made.
QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/desktop/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True when `path` holds exactly `data` with permissions `mode`.
bool holds(const QString &path, const QByteArray &data, mode_t mode)
{
    // The mask drops the file type bits, so a regular file's 0100644 compares as 0644, while a
    // set-user-ID or sticky bit still counts as a difference. stat follows a symbolic link, so the
    // target's mode is compared.
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 07777) != mode)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestInstalledFile)
        return false;
    return file.readAll() == data;
}

// Covers tab, newline and DEL among others; a newline in the path would end the Exec line early
// and turn the rest into a line of its own.
bool holdsControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The resource `name` with every `placeholder` replaced by `value`; inserted text is never searched again.
// Empty when the resource lacks the placeholder.
QByteArray filledResource(const QString &name, const QByteArray &placeholder, const QByteArray &value)
{
    QByteArray text = resource(name);
    qsizetype at = text.indexOf(placeholder);
    if (at < 0)
        return QByteArray();
    // The search resumes behind the inserted value: a program path that itself contains the
    // placeholder would otherwise be expanded again without end.
    for (; at >= 0; at = text.indexOf(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// One word for the POSIX shell: single-quoted, a single quote closing, escaped and reopening.
QByteArray shellWord(const QByteArray &text)
{
    QByteArray word = text;
    // For example it's becomes 'it'\''s', which the shell joins into one word again.
    word.replace('\'', "'\\''");
    return '\'' + word + '\'';
}

QString identifier()
{
    return QString::fromLatin1(kApplicationIdentifier);
}

struct InstalledFile
{
    QString path;
    QByteArray data;
    mode_t mode;
};

// Writes each file that is missing or differs in content or mode; answers the paths written. A file without
// data (its program cannot be named) is left alone.
QStringList install(const QList<InstalledFile> &files)
{
    QStringList written;
    for (const auto &file : files) {
        if (file.data.isEmpty() || holds(file.path, file.data, file.mode))
            continue;
        // mkpath also succeeds when the folder is already there. A failure skips this file only;
        // the others are still tried.
        if (!QDir().mkpath(QFileInfo(file.path).path()))
            continue;
        if (writeFileAtomically(file.path, file.data, file.mode))
            written << file.path;
    }
    return written;
}

// The Nautilus script and the KDE service menu starting `program`, executable as both file managers require.
QList<InstalledFile> fileManagerActions(const QString &program, const QString &dataHome)
{
    // The order is shared with fileManagerActionPaths: the Nautilus script first, the service menu
    // second. Changing it there would write each content to the other's path.
    const QStringList paths = DesktopIntegration::fileManagerActionPaths(dataHome);
    return { { paths.at(0), DesktopIntegration::nautilusScript(program), 0755 },
        { paths.at(1), DesktopIntegration::serviceMenu(program), 0755 } };
}

} // namespace

QString DesktopIntegration::desktopFileName()
{
    return identifier() + QStringLiteral(".desktop");
}

QByteArray DesktopIntegration::execArgument(const QByteArray &argument)
{
    static const QByteArray reserved = QByteArrayLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs the quotes too, as "" is the only way it can appear as an argument.
    bool quote = argument.isEmpty();
    for (const char c : argument)
        quote = quote || reserved.contains(c);
    QByteArray out;
    if (quote) {
        out += '"';
        // Inside double quotes these four characters keep a special meaning and take a backslash;
        // the other reserved ones are covered by the quotes alone.
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    } else {
        out = argument;
    }
    out.replace("%", "%%");
    // Comes last so that it also doubles the backslashes added by the quoting. For example a$b
    // becomes "a\$b" and then "a\\$b"; a literal backslash ends up as four. Reading the key file
    // undoes this layer first, then the Exec quoting is undone.
    out.replace("\\", "\\\\");
    return out;
}

QByteArray DesktopIntegration::desktopEntry(const QString &program)
{
    if (holdsControlCharacter(program))
        return QByteArray();
    return filledResource(desktopFileName(), "@EXEC@", execArgument(program.toUtf8()));
}

QByteArray DesktopIntegration::nautilusScript(const QString &program)
{
    if (holdsControlCharacter(program))
        return QByteArray();
    return filledResource(QStringLiteral("nautilus-script.sh"), "@PROGRAM@", shellWord(program.toUtf8()));
}

QByteArray DesktopIntegration::serviceMenu(const QString &program)
{
    if (holdsControlCharacter(program))
        return QByteArray();
    return filledResource(QStringLiteral("kio-servicemenu.desktop"), "@EXEC@", execArgument(program.toUtf8()));
}

QStringList DesktopIntegration::installDesktopFiles(
    const QString &program, const QString &dataHome, bool withFileManagerActions)
{
    QList<InstalledFile> files = {
        { dataHome + QStringLiteral("/applications/") + desktopFileName(), desktopEntry(program), 0644 },
        { dataHome + QStringLiteral("/mime/packages/") + identifier() + QStringLiteral(".xml"),
            resource(identifier() + QStringLiteral(".xml")), 0644 },
        { dataHome + QStringLiteral("/icons/hicolor/scalable/apps/") + identifier() + QStringLiteral(".svg"),
            resource(identifier() + QStringLiteral(".svg")), 0644 },
    };
    // Removed actions do not appear in the answer, which lists written paths only.
    if (withFileManagerActions)
        files << fileManagerActions(program, dataHome);
    else
        (void)removeFileManagerActions(dataHome); // a file manager that still lists one only offers it in vain
    return install(files);
}

QStringList DesktopIntegration::installDesktopFiles(const QString &program)
{
    // Leaves withFileManagerActions at its default, so this form installs both actions as well.
    return installDesktopFiles(program, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QStringList DesktopIntegration::fileManagerActionPaths(const QString &dataHome)
{
    return { dataHome + QStringLiteral("/nautilus/scripts/Hide with Nivello"),
        dataHome + QStringLiteral("/kio/servicemenus/") + identifier() + QStringLiteral(".hide.desktop") };
}

bool DesktopIntegration::hasFileManagerActions(const QString &dataHome)
{
    for (const QString &path : fileManagerActionPaths(dataHome)) {
        // Only presence counts: an action with outdated content, or one starting another program,
        // is found too.
        if (QFileInfo(path).isFile())
            return true;
    }
    return false;
}

bool DesktopIntegration::installFileManagerActions(const QString &program, const QString &dataHome)
{
    // The list install answers cannot tell success, since it also omits files that were already
    // right. Both are therefore read back from disk, and an action without data counts as failure.
    const QList<InstalledFile> files = fileManagerActions(program, dataHome);
    (void)install(files);
    for (const InstalledFile &file : files) {
        if (file.data.isEmpty() || !holds(file.path, file.data, file.mode))
            return false;
    }
    return true;
}

bool DesktopIntegration::removeFileManagerActions(const QString &dataHome)
{
    bool removed = true;
    for (const QString &path : fileManagerActionPaths(dataHome)) {
        const QByteArray native = QFile::encodeName(path);
        // unlink stands before "&& removed" so that the second action is still deleted when the
        // first one fails. A file that was already missing (ENOENT) counts as removed.
        removed = (::unlink(native.constData()) == 0 || errno == ENOENT) && removed;
    }
    return removed;
}

void DesktopIntegration::refreshDesktopDatabases(const QStringList &written, const QString &dataHome)
{
    const auto refresh = [&](const QString &folder, const QString &tool) {
        // The slash limits the match to files below the folder: a written
        // ".../mime/packages/x.xml" refreshes ".../mime", whereas an icon alone starts neither
        // tool.
        if (!written.filter(folder + QLatin1Char('/')).isEmpty()) {
            const QString program = QStandardPaths::findExecutable(tool);
            if (!program.isEmpty())
                (void)QProcess::startDetached(program, { folder }); // an old cache only delays the change
        }
    };
    refresh(dataHome + QStringLiteral("/mime"), QStringLiteral("update-mime-database"));
    refresh(dataHome + QStringLiteral("/applications"), QStringLiteral("update-desktop-database"));
}

} // namespace platform
