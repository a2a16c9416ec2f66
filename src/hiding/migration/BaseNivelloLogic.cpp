/*
 * Maps paths between their visible and hidden forms by rewriting components as strings, keeping no
 * state between calls. Names pass through encryptFileName() in both directions, since a second
 * reversal undoes the first.
 */
#include "BaseNivelloLogic.h"

#include "PathComponents.h"

#include <algorithm>

const QString &BaseNivelloLogic::hidingFolderName()
{
    static const QString name = QStringLiteral(".SYS_INDEX");
    return name;
}

QString BaseNivelloLogic::encryptFileName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at either end counts as part of the name: "report.txt" becomes "troper.txt", while
    // ".rc" becomes "cr." and a second pass gives ".rc" again.
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    QString reversed = hasExtension ? name.left(dot) : name;
    std::reverse(reversed.begin(), reversed.end());
    if (hasExtension)
        reversed += name.mid(dot);
    return reversed;
}

QString BaseNivelloLogic::constructOriginalFullFileName(const QString &path, const QString &nivelloDirectory)
{
    Q_UNUSED(nivelloDirectory);
    const QStringList components = PathComponents::split(path);
    QStringList original;
    for (qsizetype i = 0; i < components.size(); ++i) {
        if (components.at(i) == hidingFolderName()) {
            // Consuming the next component here keeps it from being tested as a marker itself. A
            // path that ends in the hiding folder just loses that component.
            if (++i < components.size())
                original.append(encryptFileName(components.at(i)));
        } else {
            original.append(components.at(i));
        }
    }
    return PathComponents::join(original);
}

QString BaseNivelloLogic::constructOriginalFullFileName(const QString &path)
{
    return constructOriginalFullFileName(path, nivelloDirectory(path));
}

// Undoes the innermost level only and trusts the caller that the second-last component is the
// hiding folder: "/a/.SYS_INDEX/b/.SYS_INDEX/dc" gives "/a/.SYS_INDEX/b/cd".
QString BaseNivelloLogic::constructOriginalFullFileNameForUnhide(const QString &path, const QString &nivelloDirectory)
{
    Q_UNUSED(nivelloDirectory);
    const QStringList components = PathComponents::split(path);
    const QString last = components.isEmpty() ? QString() : components.last();
    // For a single component the length would be -1, which mid() reads as "to the end"; the clamp
    // makes it an empty list.
    return PathComponents::join(components.mid(0, std::max<qsizetype>(0, components.size() - 2))) + QLatin1Char('/')
        + encryptFileName(last);
}

QString BaseNivelloLogic::constructHidenFullFileName(const QString &path, const QString &nivelloDirectory)
{
    const QStringList components = PathComponents::split(path);
    return nivelloDirectory + QLatin1Char('/') + encryptFileName(components.isEmpty() ? QString() : components.last());
}

QString BaseNivelloLogic::nivelloDirectory(const QString &path)
{
    const QStringList components = PathComponents::split(path);
    const qsizetype last = components.lastIndexOf(hidingFolderName());
    if (last < 0)
        return QString();
    return PathComponents::join(components.mid(0, last + 1));
}
