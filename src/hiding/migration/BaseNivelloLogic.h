#pragma once

#include <QString>

// The name rules of the earlier products, whose data the migration reads: a hidden item named N in folder F
// lives in F/.SYS_INDEX under the reversed name of N, and hidden items may nest (a path may hold several
// ".SYS_INDEX" components, each followed by a reversed name). Paths are split into components as the earlier
// products did: empty components (doubled or trailing "/") are dropped, a leading "/" is kept.
class BaseNivelloLogic
{
public:
    BaseNivelloLogic() = delete;

    // The component name of the earlier products' hiding folders.
    static const QString &hidingFolderName();

    // `name` without its extension written backwards by UTF-16 code unit, then "." and the unchanged extension
    // when there is a non-empty one. The extension follows the last "." unless that "." leads the name.
    // Its own inverse.
    static QString encryptFileName(const QString &name);

    // Every ".SYS_INDEX" component dropped and the component right after it passed through encryptFileName();
    // the other components as they are. `nivelloDirectory` is not used.
    static QString constructOriginalFullFileName(const QString &path, const QString &nivelloDirectory);
    // The same, with nivelloDirectory() of `path`.
    static QString constructOriginalFullFileName(const QString &path);
    // The path without its last two components, then encryptFileName() of its last component.
    static QString constructOriginalFullFileNameForUnhide(const QString &path, const QString &nivelloDirectory);
    // `nivelloDirectory`, then encryptFileName() of the last component of `path`.
    static QString constructHidenFullFileName(const QString &path, const QString &nivelloDirectory);

    // The path up to and including its last ".SYS_INDEX" component; a null string when it has none.
    static QString nivelloDirectory(const QString &path);
};
