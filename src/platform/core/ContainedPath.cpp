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

char16_t unit(QChar c)
{
    return c.unicode();
}

char16_t unit(char c)
{
    return char16_t(uchar(c));
}

// Not empty, no NUL, not absolute, and no "." or ".." component; scanned in place, as every record's subpath is
// checked when the records are read.
template <typename Text> bool acceptableRelative(const Text &relative)
{
    const qsizetype size = relative.size();
    if (size == 0 || unit(relative.at(0)) == u'/')
        return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= size; ++i) {
        const char16_t c = i < size ? unit(relative.at(i)) : u'/';
        if (c == u'\0')
            return false;
        if (c != u'/')
            continue;
        const qsizetype length = i - start;
        if (length >= 1 && length <= 2 && unit(relative.at(start)) == u'.'
            && unit(relative.at(i - 1)) == u'.')
            return false;
        start = i + 1;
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
