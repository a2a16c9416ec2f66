#pragma once

#include <QString>

// The keyless name scrambler: neighbouring UTF-16 units swap places pairwise, an odd last unit stays.
// Scrambling is its own inverse. It disguises names inside a vault's data folder and holds the master
// password in memory in scrambled form.
class NVPathCryptor
{
public:
    NVPathCryptor() = delete;

    // Each component scrambled on its own; a leading "/" stays, empty components and trailing slashes
    // are dropped. "a/bc/def" becomes "a/cb/edf".
    static QString encodePath(const QString &path);

    // The whole string scrambled, separators included. "photo.jpg" becomes "hpto.opjg".
    static QString encodeString(const QString &string);
};
