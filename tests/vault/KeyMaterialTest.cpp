// What a new vault key is derived from must not outlive the derivation anywhere in the process's memory.
#include "vault/crypto/NVKeysMaster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Memory of its own, outside the heap, for everything the search needs, so the search neither allocates
// (which could reuse the very chunks it looks at) nor finds its own needles.
class Arena
{
public:
    static constexpr size_t kSize = 8 << 20;
    Arena()
        : m_base(
            static_cast<char *>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    { }
    ~Arena()
    {
        if (m_base != MAP_FAILED)
            ::munmap(m_base, kSize);
    }
    bool isValid() const { return m_base != MAP_FAILED; }
    char *take(size_t size)
    {
        char *at = m_base + m_used;
        m_used += (size + 15) & ~size_t(15);
        return m_used <= kSize ? at : nullptr;
    }
    bool contains(uintptr_t address) const
    {
        return address >= uintptr_t(m_base) && address < uintptr_t(m_base) + kSize;
    }

private:
    char *m_base;
    size_t m_used = 0;
};

struct Needle
{
    const char *bytes;
    size_t size;
    const char *what;
};

// Occurrences of the needles in the writable private memory of the process (heap and anonymous mappings,
// not the main thread's stack), outside the arena. Read through /proc/self/mem, so a mapping that goes away
// meanwhile is only an unreadable range.
[[maybe_unused]] int occurrences(Arena &arena, const Needle *needles, int count, const char **found)
{
    char *maps = arena.take(1 << 20);
    char *chunk = arena.take(1 << 20);
    const int mapsFd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    const int memFd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (!maps || !chunk || mapsFd < 0 || memFd < 0)
        return -1;
    size_t length = 0;
    for (ssize_t n; (n = ::read(mapsFd, maps + length, (1 << 20) - 1 - length)) > 0;)
        length += size_t(n);
    maps[length] = '\0';
    ::close(mapsFd);

    int hits = 0;
    for (char *line = maps; line && *line;) {
        char *next = std::strchr(line, '\n');
        if (next)
            *next++ = '\0';
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        unsigned long offset = 0, inode = 0;
        char device[16] = {};
        int consumed = 0;
        if (std::sscanf(
                line, "%lx-%lx %4s %lx %15s %lu %n", &start, &end, permissions, &offset, device, &inode, &consumed)
            >= 6) {
            const char *name = line + consumed;
            const bool anonymous = *name == '\0' || std::strcmp(name, "[heap]") == 0;
            if (std::strcmp(permissions, "rw-p") == 0 && inode == 0 && anonymous) {
                const size_t overlap = 256;
                for (unsigned long at = start; at < end;) {
                    const size_t size = std::min<unsigned long>(end - at, (1 << 20));
                    const ssize_t got = ::pread(memFd, chunk, size, off_t(at));
                    if (got > 0) {
                        for (int i = 0; i < count; ++i) {
                            const Needle &needle = needles[i];
                            for (size_t k = 0; k + needle.size <= size_t(got); ++k) {
                                if (std::memcmp(chunk + k, needle.bytes, needle.size) == 0 && !arena.contains(at + k)) {
                                    ++hits;
                                    *found = needle.what;
                                }
                            }
                        }
                    }
                    at += size > overlap && size == (1 << 20) ? size - overlap : size;
                }
            }
        }
        line = next;
    }
    ::close(memFd);
    return hits;
}

// A repeatable stream of bytes below 240, so that every byte drawn for the string makes a character.
[[maybe_unused]] unsigned char streamByte(size_t index)
{
    return static_cast<unsigned char>((index * 97 + 41) % 240);
}

} // namespace

TEST(KeyMaterial, TheStringAndSaltOfANewKeyAreWipedFromMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "freed memory stays quarantined, unwiped, under AddressSanitizer; the search needs the "
                    "plain allocator";
#else
    Arena arena;
    ASSERT_TRUE(arena.isValid());
    size_t drawn = 0;
    NVKeysMaster::setRandomSourceForTesting([&drawn](void *data, qsizetype size) {
        for (qsizetype i = 0; i < size; ++i)
            static_cast<unsigned char *>(data)[i] = streamByte(drawn++);
        return true;
    });

    const auto key = NVKeysMaster().generateSecurityKey();
    NVKeysMaster::setRandomSourceForTesting(nullptr);
    ASSERT_TRUE(key);
    ASSERT_EQ(drawn, 40u); // 32 bytes for the string, then 8 for the salt

    // The bytes drawn, the string made of them (as Latin-1/UTF-8 and as UTF-16) and the salt.
    char *raw = arena.take(32);
    char *text = arena.take(32);
    char *utf16 = arena.take(64);
    char *salt = arena.take(8);
    for (size_t i = 0; i < 32; ++i) {
        raw[i] = char(streamByte(i));
        text[i] = char(46 + streamByte(i) % 80);
        utf16[2 * i] = text[i];
        utf16[2 * i + 1] = 0;
    }
    for (size_t i = 0; i < 8; ++i)
        salt[i] = char(streamByte(32 + i));
    const Needle needles[] = { { raw, 32, "the bytes drawn for the string" }, { text, 32, "the string" },
        { utf16, 64, "the string as UTF-16" }, { salt, 8, "the salt" } };
    const char *found = "";
    EXPECT_EQ(occurrences(arena, needles, 4, &found), 0) << "still in memory: " << found;
#endif
}
