#pragma once

namespace platform::sqlite {

// Registers, once, a VFS over the process's default one that gathers the rollback journal's sequential appends in
// a buffer and writes them in large pieces; answers its name, for sqlite3_open_v2. SQLite writes every journal
// record as three small writes, which costs one system call each. The buffer reaches the file before any other
// operation on the journal, its sync in particular, so the journal is on disk before any database page is
// written, as without the buffer. Every other file is the default VFS's own. Safe to call from any thread.
const char *installJournalBufferVfs();

} // namespace platform::sqlite
