// What the item's files share: the keys of its stored record, the stored hidden state of an unfinished unhide, and
// the tests and errors of its stored values. Internal to src/vault.
#pragma once

#include "platform/core/ContainedPath.h"
#include "platform/core/Error.h"

#include <QString>
#include <QStringView>

namespace nvitemparts {

inline const QString kOriginPath = QStringLiteral("originPath");
inline const QString kHiddenState = QStringLiteral("hiddenState");
inline const QString kIcon = QStringLiteral("icon");
inline const QString kSize = QStringLiteral("size");
inline const QString kLastUsedDate = QStringLiteral("lastUsedDate");
inline const QString kCreationDate = QStringLiteral("creationDate");
inline const QString kIsFolder = QStringLiteral("isFolder");
inline const QString kBookmark = QStringLiteral("bookmark");

// The stored hidden state is a number: 0 visible, 1 hidden, 2 hidden and moved back by an unfinished unhide (read
// as hidden by any reader that takes the number as a truth value).
inline constexpr int kMovedBackState = 2;

// A value that could not be encrypted is never stored (an empty value would read back as none).
inline platform::Error unsealedError()
{
    return platform::Error::make(512, QStringLiteral("The value could not be encrypted."));
}

// A hidden subpath read from the index is plain text that nothing vouches for: it must be a relative path
// that stays below the folder it is joined to. Read for every item at an unlock, so the common form (no empty,
// "." or ".." component, no NUL) is recognised by one scan; anything else takes the full test.
inline bool isUsableHiddenSubpath(const QString &subpath)
{
    const auto plainComponents = [](QStringView path) {
        if (path.isEmpty())
            return false;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != u'/') {
                if (path[i] == u'\0')
                    return false;
                continue;
            }
            const QStringView component = path.sliced(start, i - start);
            if (component.isEmpty() || component == u"." || component == u"..")
                return false;
            start = i + 1;
        }
        return true;
    };
    return plainComponents(subpath) || platform::containedPath(QStringLiteral("/"), subpath).has_value();
}

} // namespace nvitemparts
