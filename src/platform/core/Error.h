#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {

// An error as a value: a domain, a code and user info. Errors of this application carry the
// application identifier as domain; file-system failures carry the codes of `codeForErrno`.
struct [[nodiscard]] Error
{
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    // User-info keys.
    static constexpr char kDescriptionKey[] = "NSLocalizedDescription";
    static constexpr char kFilePathKey[] = "NSFilePath";
    static constexpr char kUnderlyingErrnoKey[] = "errno";

    static QString applicationDomain();

    // An error in the application's domain.
    static Error make(qint64 code, const QString &description = QString(), const QVariantMap &userInfo = {});

    // A file-system error: code from `codeForErrno(err, forWriting)`, the path and errno in user info,
    // the description from strerror.
    static Error fromErrno(int err, const QString &path = QString(), bool forWriting = false);

    QString description() const;
    bool isNull() const { return domain.isEmpty() && code == 0; }

    bool operator==(const Error &other) const { return domain == other.domain && code == other.code; }
};

// The codes that code matching on file-system failures tells apart.
namespace FileErrorCode {
inline constexpr qint64 NoSuchFile = 4; // reading a missing file
inline constexpr qint64 ReadNoSuchFile = 260; // the same, reported by a read
inline constexpr qint64 NoPermission = 13;
inline constexpr qint64 ReadNoPermission = 257;
inline constexpr qint64 WriteNoPermission = 513;
inline constexpr qint64 PosixNoPermission = 100013; // 100000 + EACCES
inline constexpr qint64 FileExists = 516;
inline constexpr qint64 OutOfSpace = 640;
inline constexpr qint64 VolumeReadOnly = 642;
inline constexpr qint64 WriteUnknown = 512;
inline constexpr qint64 ReadUnknown = 256;
inline constexpr qint64 InvalidFileName = 514;
} // namespace FileErrorCode

// Maps errno to the code callers match on. Reads and writes differ where the codes do
// (260 vs 4 for a missing file, 257 vs 513 for a denied access); unknown errors map to 256/512.
qint64 codeForErrno(int err, bool forWriting = false);

} // namespace platform
