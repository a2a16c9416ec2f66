#include "platform/core/ContainedPath.h"

#include <QDir>

namespace platform {

namespace {

// Lexical clean-up of an absolute path on bytes: no empty, "." or ".." components, no trailing slash.
QByteArray cleanAbsolute(const QByteArray &path)
{
    QList<QByteArray> kept;
    for (const QByteArray &component : path.split('/')) {
        if (component.isEmpty() || component == ".")
            continue;
        if (component == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(component);
    }
    return '/' + kept.join('/');
}

bool acceptableRelative(const QString &relative)
{
    if (relative.isEmpty() || relative.contains(QChar(0)) || relative.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &component : relative.split(QLatin1Char('/'))) {
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
    }
    return true;
}

bool acceptableRelative(const QByteArray &relative)
{
    if (relative.isEmpty() || relative.contains('\0') || relative.startsWith('/'))
        return false;
    for (const QByteArray &component : relative.split('/')) {
        if (component == "." || component == "..")
            return false;
    }
    return true;
}

// True when `path` lies strictly below `base`, both clean and absolute.
template <typename Text> bool isStrictlyBelow(const Text &path, const Text &base)
{
    if (base.size() == 1) // "/"
        return path.size() > 1;
    return path.size() > base.size() + 1 && path.startsWith(base) && path.at(base.size()) == u'/';
}

} // namespace

std::optional<QString> containedPath(const QString &base, const QString &relative)
{
    if (base.isEmpty() || base.contains(QChar(0)) || !QDir::isAbsolutePath(base) || !acceptableRelative(relative))
        return std::nullopt;
    const QString cleanBase = QDir::cleanPath(base);
    const QString joined = QDir::cleanPath(cleanBase + QLatin1Char('/') + relative);
    if (!isStrictlyBelow(joined, cleanBase))
        return std::nullopt;
    return joined;
}

std::optional<QByteArray> containedPath(const QByteArray &base, const QByteArray &relative)
{
    if (base.isEmpty() || base.contains('\0') || !base.startsWith('/') || !acceptableRelative(relative))
        return std::nullopt;
    const QByteArray cleanBase = cleanAbsolute(base);
    const QByteArray joined = cleanAbsolute(cleanBase + '/' + relative);
    if (!isStrictlyBelow(joined, cleanBase))
        return std::nullopt;
    return joined;
}

} // namespace platform
