#pragma once

#include <QString>
#include <QStringList>

// Paths as lists of components, the way the earlier products' records split and rebuilt them: "/" as the
// first component of an absolute path, empty components dropped.
namespace PathComponents {

QStringList split(const QString &path);
// The components joined by "/"; a leading "/" component starts an absolute path.
QString join(const QStringList &components);
// The last component; empty for "" and "/".
QString last(const QString &path);
// The path without its last component ("/" for a top-level entry, "" for a single relative name).
QString parent(const QString &path);

} // namespace PathComponents
