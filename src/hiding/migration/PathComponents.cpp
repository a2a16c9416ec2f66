/*
 * Works on paths purely as text, without touching the file system. last and parent both go through
 * split, and parent rebuilds its result with join.
 */
#include "PathComponents.h"

#include <algorithm>

namespace PathComponents {

namespace {
const QString kRoot = QStringLiteral("/");
}

QStringList split(const QString &path)
{
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/')))
        components.prepend(kRoot);
    return components;
}

QString join(const QStringList &components)
{
    if (components.isEmpty())
        return QString(QLatin1String(""));
    // A plain join would double the slash: "/", "a", "b" must give "/a/b", not "//a/b".
    if (components.first() == kRoot)
        return kRoot + components.mid(1).join(QLatin1Char('/'));
    return components.join(QLatin1Char('/'));
}

QString last(const QString &path)
{
    const QStringList components = split(path);
    return components.isEmpty() || components.last() == kRoot ? QString(QLatin1String("")) : components.last();
}

QString parent(const QString &path)
{
    const QStringList components = split(path);
    // "/a" keeps "/", while "/" loses its only component and gives "".
    return join(components.mid(0, std::max<qsizetype>(0, components.size() - 1)));
}

} // namespace PathComponents
