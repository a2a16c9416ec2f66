/*
 * Looks up the home folder of the real user ID with the reentrant password-database call, growing
 * the buffer until the entry fits.
 */
#include "platform/system/UserAccount.h"

#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

QString UserAccount::homeFolder()
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        struct passwd entry;
        struct passwd *result = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
        // ERANGE means the buffer was too small. Doubling stops at 1048576 bytes; past that the
        // result is a null string.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !result || !result->pw_dir)
            return QString();
        return QFile::decodeName(result->pw_dir);
    }
}

} // namespace platform
