#pragma once
// The SQLite VFS "adiantum": every file SQLite opens through it (the main
// database, its -wal and -journal, and temporary files) is encrypted with the
// Adiantum cipher, block by block, keeping its length. It sits on top of the
// default VFS.
//
// A database is opened through it with a URI file name
//   file:<path>?vfs=adiantum&hexkey=<64 lower-case hex characters>
// (the connection must be opened with SQLITE_OPEN_URI). A missing or malformed
// hexkey refuses the open; there is no fall-back to plain files. A wrong key
// makes the first statement fail with "file is not a database".

namespace zlm::sqlite {

// Makes the VFS "adiantum" known to SQLite. Idempotent and thread-safe; call
// it before opening a connection that names it.
void registerAdiantumVfs();

}  // namespace zlm::sqlite
