#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

class QUrl;

#include <optional>

// Names and paths between QString and the bytes the kernel takes, without loss.
//
// A Linux file name is any bytes but '/' and NUL; a QString is UTF-16. Qt's own conversion replaces bytes
// that are not UTF-8 (and lone surrogates going the other way), so two different names could meet in one
// string and a name could not be found again. Everything that turns a path of the user's files into a
// QString and back goes through the pair below instead.
namespace platform {

// The bytes of a path: UTF-8; a lone surrogate U+DC80..U+DCFF (see below) becomes the byte it stands for;
// any other lone surrogate is written as its three-byte generalized UTF-8 form.
QByteArray fileSystemRepresentation(QStringView path);

// The string of a path's bytes: strict UTF-8, where each byte that is not part of a valid sequence
// becomes the lone surrogate U+DC00 + byte. fileSystemRepresentation() gives back exactly the bytes.
QString stringWithFileSystemRepresentation(QByteArrayView bytes);

// WTF-8: UTF-8 generalized to every UTF-16 string, lone surrogates written as their three-byte forms and
// pairs as one four-byte sequence. Injective, so any QString survives a trip through bytes; a scrambled
// name (whose swapped units may split a surrogate pair) is stored this way on disk and in the index.
QByteArray wtf8FromString(QStringView string);

// The string of WTF-8 bytes; none for bytes that are not WTF-8 (invalid UTF-8, or a surrogate pair
// written as two three-byte forms).
std::optional<QString> stringFromWtf8(QByteArrayView bytes);

// The local path of a file URL, byte for byte. Qt's toLocalFile() decodes the URL's percent-encoded bytes as
// UTF-8 and replaces those that are not with U+FFFD, so a name that is not UTF-8 would name no file; here each
// such byte becomes its lone surrogate, as stringWithFileSystemRepresentation() gives it. A URL made from a
// path by QUrl::fromLocalFile() gives that path back. Empty for a URL that is not a local file.
QString localFilePath(const QUrl &url);

// A path as a person reads it: each byte that is not UTF-8 (a lone surrogate of stringWithFileSystemRepresentation())
// shown as U+FFFD, the way the desktop's file managers show such names. For alerts and labels only: it names no
// file.
QString displayPath(QStringView path);

} // namespace platform
