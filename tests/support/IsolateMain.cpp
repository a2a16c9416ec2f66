// nivello-test-isolate [--keep PATH]... -- COMMAND [ARGUMENT]...
// Runs the command in a mount namespace of its own where the machine's other volumes are out of sight (see
// PrivateMounts.h), keeping the mounts that hold the given paths, the current folder and the temporary folder.
// Where that is impossible (not root), it says why and runs the command as it is.
#include "PrivateMounts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    QStringList keep { QDir::currentPath(), QDir::tempPath() };
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep << QFile::decodeName(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--keep PATH]... -- COMMAND [ARGUMENT]...\n", argv[0]);
            return 2;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: %s [--keep PATH]... -- COMMAND [ARGUMENT]...\n", argv[0]);
        return 2;
    }
    if (const std::string why = privatemounts::hideOtherMounts(keep); !why.empty())
        std::fprintf(stderr, "nivello-test-isolate: the machine's other volumes stay in sight: %s\n", why.c_str());
    ::execvp(argv[i + 1], argv + i + 1);
    std::fprintf(stderr, "nivello-test-isolate: cannot run %s: %s\n", argv[i + 1], std::strerror(errno));
    return 127;
}
