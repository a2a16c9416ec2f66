#include "JournalBufferVfs.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::sqlite {

namespace {

constexpr char kVfsName[] = "nivello-journal-buffer";

// Bytes gathered before they go to the file: 63 records of a 1024-byte page.
constexpr int kBufferCapacity = 64 * 1024;

sqlite3_vfs g_vfs; // ours, registered once
sqlite3_vfs *g_real = nullptr; // the default VFS it wraps

// A main journal: this header, then the real VFS's file in the rest of the block SQLite allocates (szOsFile).
struct alignas(8) JournalFile
{
    sqlite3_file base;
    sqlite3_file *real;
    char *buffer; // allocated at the first write; stays null when that fails, and writes then go straight through
    int buffered; // bytes of buffer not yet in the file
    sqlite3_int64 start; // where buffer[0] belongs in the file
};

JournalFile *journal(sqlite3_file *file)
{
    return reinterpret_cast<JournalFile *>(file);
}

const sqlite3_io_methods *realMethods(sqlite3_file *file)
{
    return journal(file)->real->pMethods;
}

// Writes the buffered run. A run that fails stays buffered, and every later operation tries it again first and
// fails while it does: nothing written after it reaches the file before it, so the journal never has a gap.
int flush(sqlite3_file *file)
{
    JournalFile *f = journal(file);
    if (f->buffered == 0)
        return SQLITE_OK;
    const int rc = f->real->pMethods->xWrite(f->real, f->buffer, f->buffered, f->start);
    if (rc == SQLITE_OK)
        f->buffered = 0;
    return rc;
}

int journalClose(sqlite3_file *file)
{
    JournalFile *f = journal(file);
    // A journal closed after an error stays on disk to be played back: it gets what was written to it.
    const int flushed = flush(file);
    const int closed = f->real->pMethods->xClose(f->real);
    sqlite3_free(f->buffer);
    f->buffer = nullptr;
    f->buffered = 0;
    return flushed != SQLITE_OK ? flushed : closed;
}

int journalRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    return realMethods(file)->xRead(journal(file)->real, data, amount, offset);
}

int journalWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    JournalFile *f = journal(file);
    if (f->buffered > 0 && offset == f->start + f->buffered && amount <= kBufferCapacity - f->buffered) {
        std::memcpy(f->buffer + f->buffered, data, static_cast<size_t>(amount));
        f->buffered += amount;
        return SQLITE_OK;
    }
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    if (!f->buffer && amount < kBufferCapacity)
        f->buffer = static_cast<char *>(sqlite3_malloc(kBufferCapacity));
    if (f->buffer && amount < kBufferCapacity) {
        std::memcpy(f->buffer, data, static_cast<size_t>(amount));
        f->buffered = amount;
        f->start = offset;
        return SQLITE_OK;
    }
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int journalTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    return realMethods(file)->xTruncate(journal(file)->real, size);
}

// SQLite syncs the journal before it writes a page of the database: the buffer goes first.
int journalSync(sqlite3_file *file, int flags)
{
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    return realMethods(file)->xSync(journal(file)->real, flags);
}

int journalFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    return realMethods(file)->xFileSize(journal(file)->real, size);
}

// Locks concern the file, not its contents: they need no flush.
int journalLock(sqlite3_file *file, int level)
{
    return realMethods(file)->xLock(journal(file)->real, level);
}

int journalUnlock(sqlite3_file *file, int level)
{
    return realMethods(file)->xUnlock(journal(file)->real, level);
}

int journalCheckReservedLock(sqlite3_file *file, int *reserved)
{
    return realMethods(file)->xCheckReservedLock(journal(file)->real, reserved);
}

int journalFileControl(sqlite3_file *file, int op, void *arg)
{
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    return realMethods(file)->xFileControl(journal(file)->real, op, arg);
}

int journalSectorSize(sqlite3_file *file)
{
    return realMethods(file)->xSectorSize(journal(file)->real);
}

int journalDeviceCharacteristics(sqlite3_file *file)
{
    return realMethods(file)->xDeviceCharacteristics(journal(file)->real);
}

// SQLite maps and shares memory for a database file only; these complete the set of methods. Only a fetch shows
// the file's contents; the others must release what they hold whatever the buffer's state.
int journalShmMap(sqlite3_file *file, int region, int regionSize, int extend, void volatile **address)
{
    return realMethods(file)->xShmMap(journal(file)->real, region, regionSize, extend, address);
}

int journalShmLock(sqlite3_file *file, int offset, int count, int flags)
{
    return realMethods(file)->xShmLock(journal(file)->real, offset, count, flags);
}

void journalShmBarrier(sqlite3_file *file)
{
    realMethods(file)->xShmBarrier(journal(file)->real);
}

int journalShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return realMethods(file)->xShmUnmap(journal(file)->real, deleteFlag);
}

int journalFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **pointer)
{
    *pointer = nullptr;
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    return realMethods(file)->xFetch(journal(file)->real, offset, amount, pointer);
}

int journalUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    return realMethods(file)->xUnfetch(journal(file)->real, offset, pointer);
}

// Our methods in each version of the structure, so that a journal offers exactly what its real file offers.
constexpr sqlite3_io_methods methodsOfVersion(int version)
{
    sqlite3_io_methods m {};
    m.iVersion = version;
    m.xClose = journalClose;
    m.xRead = journalRead;
    m.xWrite = journalWrite;
    m.xTruncate = journalTruncate;
    m.xSync = journalSync;
    m.xFileSize = journalFileSize;
    m.xLock = journalLock;
    m.xUnlock = journalUnlock;
    m.xCheckReservedLock = journalCheckReservedLock;
    m.xFileControl = journalFileControl;
    m.xSectorSize = journalSectorSize;
    m.xDeviceCharacteristics = journalDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = journalShmMap;
        m.xShmLock = journalShmLock;
        m.xShmBarrier = journalShmBarrier;
        m.xShmUnmap = journalShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = journalFetch;
        m.xUnfetch = journalUnfetch;
    }
    return m;
}

constexpr sqlite3_io_methods kJournalMethods[] = { methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3) };

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    // Every other file is the real VFS's own, in the start of a block that is larger than it needs.
    if (!(flags & SQLITE_OPEN_MAIN_JOURNAL))
        return g_real->xOpen(g_real, name, file, flags, outFlags);

    JournalFile *f = journal(file);
    *f = JournalFile {};
    f->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + sizeof(JournalFile));
    const int rc = g_real->xOpen(g_real, name, f->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even after a failed open; ours are set exactly when the real
    // file's are, so the real file is closed exactly when it expects to be.
    if (f->real->pMethods) {
        const int version = std::clamp(f->real->pMethods->iVersion, 1, 3);
        f->base.pMethods = &kJournalMethods[version - 1];
    }
    return rc;
}

int vfsDelete(sqlite3_vfs *, const char *name, int syncDirectory)
{
    return g_real->xDelete(g_real, name, syncDirectory);
}

int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *result)
{
    return g_real->xAccess(g_real, name, flags, result);
}

int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return g_real->xFullPathname(g_real, name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *, const char *name)
{
    return g_real->xDlOpen(g_real, name);
}

void vfsDlError(sqlite3_vfs *, int size, char *message)
{
    g_real->xDlError(g_real, size, message);
}

using Symbol = void (*)();

Symbol vfsDlSym(sqlite3_vfs *, void *handle, const char *symbol)
{
    return g_real->xDlSym(g_real, handle, symbol);
}

void vfsDlClose(sqlite3_vfs *, void *handle)
{
    g_real->xDlClose(g_real, handle);
}

int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return g_real->xRandomness(g_real, size, out);
}

int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return g_real->xSleep(g_real, microseconds);
}

int vfsCurrentTime(sqlite3_vfs *, double *now)
{
    return g_real->xCurrentTime(g_real, now);
}

int vfsGetLastError(sqlite3_vfs *, int size, char *message)
{
    return g_real->xGetLastError(g_real, size, message);
}

int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *now)
{
    return g_real->xCurrentTimeInt64(g_real, now);
}

int vfsSetSystemCall(sqlite3_vfs *, const char *name, sqlite3_syscall_ptr call)
{
    return g_real->xSetSystemCall(g_real, name, call);
}

sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs *, const char *name)
{
    return g_real->xGetSystemCall(g_real, name);
}

const char *vfsNextSystemCall(sqlite3_vfs *, const char *name)
{
    return g_real->xNextSystemCall(g_real, name);
}

} // namespace

const char *installJournalBufferVfs()
{
    static std::once_flag once;
    static const char *name = nullptr;
    std::call_once(once, [] {
        g_real = sqlite3_vfs_find(nullptr);
        if (!g_real)
            return;
        // The methods of versions the real VFS lacks are never called: the version says they are not there.
        g_vfs.iVersion = std::min(g_real->iVersion, 3);
        g_vfs.szOsFile = static_cast<int>(sizeof(JournalFile)) + g_real->szOsFile;
        g_vfs.mxPathname = g_real->mxPathname;
        g_vfs.zName = kVfsName;
        g_vfs.xOpen = vfsOpen;
        g_vfs.xDelete = vfsDelete;
        g_vfs.xAccess = vfsAccess;
        g_vfs.xFullPathname = vfsFullPathname;
        g_vfs.xDlOpen = vfsDlOpen;
        g_vfs.xDlError = vfsDlError;
        g_vfs.xDlSym = vfsDlSym;
        g_vfs.xDlClose = vfsDlClose;
        g_vfs.xRandomness = vfsRandomness;
        g_vfs.xSleep = vfsSleep;
        g_vfs.xCurrentTime = vfsCurrentTime;
        g_vfs.xGetLastError = vfsGetLastError;
        g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        g_vfs.xSetSystemCall = vfsSetSystemCall;
        g_vfs.xGetSystemCall = vfsGetSystemCall;
        g_vfs.xNextSystemCall = vfsNextSystemCall;
        if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK)
            name = kVfsName;
    });
    return name;
}

} // namespace platform::sqlite
