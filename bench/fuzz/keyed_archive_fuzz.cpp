// libFuzzer target for the keyed-archive reader (and the property-list reader beneath it). Any archive it
// accepts must survive being written again and read back unchanged (compared as written bytes, since a NaN
// never equals itself).
#include "vault/archive/KeyedArchive.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto decoded = KeyedArchive::decode(input);
    if (!decoded)
        return 0;
    const auto encoded = KeyedArchive::encode(*decoded);
    if (!encoded)
        return 0; // a value the writer does not carry (a dictionary nested deeper than it writes)
    const auto again = KeyedArchive::decode(*encoded);
    if (!again)
        std::abort();
    const auto twice = KeyedArchive::encode(*again);
    if (!twice || *twice != *encoded)
        std::abort();
    return 0;
}
