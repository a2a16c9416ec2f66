/*
 * Copies two compile-time constants into QCoreApplication's process-wide names, so later path
 * lookups see them.
 */
#include "platform/core/AppIdentity.h"

#include <QCoreApplication>

namespace platform {

void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
}

} // namespace platform
