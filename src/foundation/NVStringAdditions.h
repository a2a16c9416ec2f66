#pragma once

#include <QString>

// Path tests on strings. They look at the text only: nothing is resolved or read from disk.
namespace NVString {

// True when `path` equals `folder` or lies below it by whole path components ("/a/bc" is not below "/a/b").
// Trailing slashes of `folder` do not count; below "/" lies every path that contains a "/".
bool isSubpathOf(const QString &path, const QString &folder);

// The first component of `path`: "/" for an absolute path, "p" for "p/q", and `path` itself when it has no
// components (the empty string).
QString firstPathComponent(const QString &path);

// `path` without its trailing slashes; "/" stays "/".
QString withoutTrailingSlashes(QString path);

// For absolute paths. The last component of `path`, trailing slashes left out: "c" for "/a/b/c/", empty for "/".
QString lastPathComponent(const QString &path);

// For absolute paths. `path` without its last component, trailing slashes left out: "/a/b" for "/a/b/c/", "/" for
// "/a" and "/".
QString deletingLastPathComponent(const QString &path);

} // namespace NVString
