/*
 * Takes paths apart at their slashes; the folder test and both last-component functions strip
 * trailing slashes through withoutTrailingSlashes first, so "/a/b" and "/a/b/" get the same
 * answer.
 */
#include "NVStringAdditions.h"

namespace NVString {

bool isSubpathOf(const QString &path, const QString &folder)
{
    const QString base = withoutTrailingSlashes(folder);
    if (base == QLatin1String("/"))
        return path.contains(QLatin1Char('/'));
    if (path == base)
        return true;
    // The size test comes first so that at() stays inside the text. With base "/a/b", the path
    // "/a/bc" fails because index 4 holds "c".
    return path.size() > base.size() && path.startsWith(base) && path.at(base.size()) == QLatin1Char('/');
}

QString firstPathComponent(const QString &path)
{
    if (path.isEmpty())
        return path;
    if (path.startsWith(QLatin1Char('/')))
        return QStringLiteral("/");
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString lastPathComponent(const QString &path)
{
    const QString cleaned = withoutTrailingSlashes(path);
    return cleaned.mid(cleaned.lastIndexOf(QLatin1Char('/')) + 1);
}

QString deletingLastPathComponent(const QString &path)
{
    const QString cleaned = withoutTrailingSlashes(path);
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    // Without any slash the index is -1, so a bare name answers "/" as well.
    return slash <= 0 ? QStringLiteral("/") : cleaned.left(slash);
}

} // namespace NVString
