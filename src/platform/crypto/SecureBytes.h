#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <new>
#include <vector>

namespace platform {

// Overwrites `size` bytes at `data` in a way the compiler may not optimise away.
void secureWipe(void *data, std::size_t size);

// An allocator whose memory is wiped before it is given back, so no copy left behind by a reallocation
// keeps a key.
template <typename T> struct WipingAllocator
{
    using value_type = T;

    WipingAllocator() = default;
    template <typename U> WipingAllocator(const WipingAllocator<U> &) { }

    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n)
    {
        secureWipe(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <typename U> bool operator==(const WipingAllocator<U> &) const { return true; }
};

// Key material: bytes that are wiped from memory when dropped, resized or cleared. Copies are deep and
// each copy wipes its own bytes. Conversions to and from QByteArray copy; wiping the QByteArray side is
// the caller's business.
class SecureBytes
{
public:
    SecureBytes() = default;
    explicit SecureBytes(qsizetype size); // zero-filled
    SecureBytes(const void *data, qsizetype size);
    explicit SecureBytes(QByteArrayView bytes);

    const unsigned char *data() const { return m_bytes.data(); }
    unsigned char *data() { return m_bytes.data(); }
    const char *constData() const { return reinterpret_cast<const char *>(m_bytes.data()); }
    qsizetype size() const { return qsizetype(m_bytes.size()); }
    bool isEmpty() const { return m_bytes.empty(); }

    QByteArrayView view() const { return QByteArrayView(constData(), size()); }
    QByteArray toByteArray() const { return QByteArray(constData(), size()); }

    // Wipes the bytes and leaves the value empty.
    void clear();

    // Compares in time that depends on the lengths only.
    bool operator==(const SecureBytes &other) const;

private:
    std::vector<unsigned char, WipingAllocator<unsigned char>> m_bytes;
};

} // namespace platform
