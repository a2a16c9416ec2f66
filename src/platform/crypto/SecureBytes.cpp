/*
 * Holds key bytes in a vector whose allocator wipes each buffer before freeing it, and provides
 * the wipe and the constant-time comparison.
 */
#include "SecureBytes.h"

#include <openssl/crypto.h>

namespace platform {

void secureWipe(void *data, std::size_t size)
{
    if (data && size)
        OPENSSL_cleanse(data, size);
}

SecureBytes::SecureBytes(qsizetype size)
    : m_bytes(size > 0 ? std::size_t(size) : 0, 0)
{ }

SecureBytes::SecureBytes(const void *data, qsizetype size)
{
    // A null pointer or a size of zero or less leaves the value empty.
    if (data && size > 0) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        m_bytes.assign(bytes, bytes + size);
    }
}

SecureBytes::SecureBytes(QByteArrayView bytes)
    : SecureBytes(bytes.data(), bytes.size())
{ }

void SecureBytes::clear()
{
    // Swapping with an empty vector hands the buffer to the allocator, which wipes it.
    std::vector<unsigned char, WipingAllocator<unsigned char>>().swap(m_bytes);
}

bool SecureBytes::operator==(const SecureBytes &other) const
{
    if (m_bytes.size() != other.m_bytes.size())
        return false;
    // Two empty values are equal without a call, as their data pointers may be null.
    return m_bytes.empty() || CRYPTO_memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size()) == 0;
}

} // namespace platform
