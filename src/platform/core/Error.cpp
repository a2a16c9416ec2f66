/*
 * Builds error values and turns errno numbers into the codes callers compare. A file-system
 * failure goes through codeForErrno for its code, then through make, which adds the domain and the
 * description.
 */
#include "platform/core/Error.h"

#include "platform/core/AppIdentity.h"

#include <cerrno>
#include <cstring>

namespace platform {

QString Error::applicationDomain()
{
    return QString::fromLatin1(kApplicationIdentifier);
}

Error Error::make(qint64 code, const QString &description, const QVariantMap &userInfo)
{
    Error e { applicationDomain(), code, userInfo };
    // A nonempty description replaces one already in userInfo; an empty one leaves it alone.
    if (!description.isEmpty())
        e.userInfo.insert(QString::fromLatin1(kDescriptionKey), description);
    return e;
}

Error Error::fromErrno(int err, const QString &path, bool forWriting)
{
    QVariantMap info;
    // Several errno values share one code, so the original number is kept here.
    info.insert(QString::fromLatin1(kUnderlyingErrnoKey), err);
    if (!path.isEmpty())
        info.insert(QString::fromLatin1(kFilePathKey), path);
    return make(codeForErrno(err, forWriting), QString::fromLocal8Bit(std::strerror(err)), info);
}

QString Error::description() const
{
    // A missing key yields an empty string, which leads to the generic text with domain and code.
    const QString text = userInfo.value(QString::fromLatin1(kDescriptionKey)).toString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("Error Domain=%1 Code=%2").arg(domain).arg(code);
}

qint64 codeForErrno(int err, bool forWriting)
{
    // The direction matters only for missing files, denied access and the default: EACCES gives
    // 513 when writing and 257 when reading, while ENOSPC gives 640 either way.
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return forWriting ? FileErrorCode::NoSuchFile : FileErrorCode::ReadNoSuchFile;
    case EACCES:
    case EPERM:
        return forWriting ? FileErrorCode::WriteNoPermission : FileErrorCode::ReadNoPermission;
    case EEXIST:
    case ENOTEMPTY:
        return FileErrorCode::FileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileErrorCode::OutOfSpace;
    case EROFS:
        return FileErrorCode::VolumeReadOnly;
    case ENAMETOOLONG:
    case EILSEQ:
        return FileErrorCode::InvalidFileName;
    default:
        return forWriting ? FileErrorCode::WriteUnknown : FileErrorCode::ReadUnknown;
    }
}

} // namespace platform
