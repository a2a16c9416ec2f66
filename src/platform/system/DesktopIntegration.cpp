#include "platform/system/DesktopIntegration.h"

#include "platform/core/AppIdentity.h"
#include "platform/core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

constexpr qint64 kLargestInstalledFile = 1 << 20;

QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/desktop/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True when `path` holds exactly `data`.
bool holds(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestInstalledFile)
        return false;
    return file.readAll() == data;
}

QString identifier()
{
    return QString::fromLatin1(kApplicationIdentifier);
}

} // namespace

QString DesktopIntegration::desktopFileName()
{
    return identifier() + QStringLiteral(".desktop");
}

QByteArray DesktopIntegration::execArgument(const QByteArray &argument)
{
    static const QByteArray reserved = QByteArrayLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const char c : argument)
        quote = quote || reserved.contains(c);
    QByteArray out;
    if (quote) {
        out += '"';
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
    out.replace("\\", "\\\\");
    return out;
}

QByteArray DesktopIntegration::desktopEntry(const QString &program)
{
    for (const QChar c : program) {
        if (c.category() == QChar::Other_Control)
            return QByteArray();
    }
    QByteArray entry = resource(desktopFileName());
    // One placeholder, replaced once: the inserted path is never searched again.
    const qsizetype at = entry.indexOf("@EXEC@");
    if (at < 0)
        return QByteArray();
    return entry.replace(at, 6, execArgument(program.toUtf8()));
}

QStringList DesktopIntegration::installDesktopFiles(const QString &program, const QString &dataHome)
{
    const struct
    {
        QString path;
        QByteArray data;
    } files[] = {
        { dataHome + QStringLiteral("/applications/") + desktopFileName(), desktopEntry(program) },
        { dataHome + QStringLiteral("/mime/packages/") + identifier() + QStringLiteral(".xml"),
            resource(identifier() + QStringLiteral(".xml")) },
        { dataHome + QStringLiteral("/icons/hicolor/scalable/apps/") + identifier() + QStringLiteral(".svg"),
            resource(identifier() + QStringLiteral(".svg")) },
    };
    QStringList written;
    for (const auto &file : files) {
        if (file.data.isEmpty() || holds(file.path, file.data))
            continue;
        if (!QDir().mkpath(QFileInfo(file.path).path()))
            continue;
        if (writeFileAtomically(file.path, file.data, 0644))
            written << file.path;
    }
    return written;
}

QStringList DesktopIntegration::installDesktopFiles(const QString &program)
{
    return installDesktopFiles(program, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void DesktopIntegration::refreshDesktopDatabases(const QStringList &written, const QString &dataHome)
{
    const auto refresh = [&](const QString &folder, const QString &tool) {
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
