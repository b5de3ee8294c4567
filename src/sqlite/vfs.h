#pragma once
// The SQLite VFS "adiantum": every file SQLite opens through it (the main
// database, its -wal and -journal, and temporary files) is encrypted with the
// Adiantum cipher, block by block, keeping its length. It sits on top of the
// default VFS.
//
// Keys never travel as text. A data key (32 raw bytes) is registered with the
// VFS, which keeps it in memory that is wiped when it goes, and answers a
// handle with an unguessable id; a connection string names only that id:
//   file:<path>?vfs=adiantum&key=<id>
// (the connection must be opened with SQLITE_OPEN_URI). The VFS looks the key
// up when the main database file opens; the -wal and -journal take the key of
// their own main database from SQLite. A missing, unknown or released id
// refuses the open; there is no fall-back to plain files. A wrong key makes
// the first statement fail with "file is not a database", and the -wal and
// -journal of such a file are never opened, so a wrong key can neither read
// nor wipe the transactions they hold.
//
// Thread safety: everything here may be called from any thread.
// Ownership: copies of a KeyHandle share one registration; it ends when the
// last copy goes or Release() is called, and the key's bytes are wiped once
// it has ended and no open file uses them.
// Errors: RegisterKey throws core::Error for a key that is not 32 bytes. The
// VFS itself never throws into SQLite: it answers SQLite's error codes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zlm::sqlite {

class KeyHandle {
 public:
  // No key: a plain file.
  KeyHandle() = default;

  // The id a connection string names; empty for no key.
  const std::string& id() const;
  bool empty() const { return !reg_; }
  // Ends the registration now, for every copy: no file opens under it any
  // more (files already open keep working).
  void Release();

 private:
  friend KeyHandle RegisterKey(std::string_view key);
  struct Registration;
  std::shared_ptr<Registration> reg_;
};

// Registers a data key of 32 raw bytes with the VFS.
KeyHandle RegisterKey(std::string_view key);

// The pages of encrypted databases and of their -wal files are shared, as
// decrypted, by every connection of the process: a page that did not change
// is not read and decrypted again after another connection's commit. The
// cache assumes that only this process writes a database while it holds the
// database open (as the company's lock ensures); every write and truncation
// through the VFS drops the units it touches. Bytes 0 turns it off (and
// empties it). The default is 64 MiB. A connection whose URI carries
// "&fill=0" reads from the cache but keeps nothing it reads there: a copy or
// a check that reads a whole file once would only push the shop's pages out.
void SetSharedPageCacheBytes(std::size_t bytes);
// The file control (sqlite3_file_control on "main" with an int*: 1 or 0)
// that turns the filling on or off for a connection already open, its -wal
// included; Conn::fillSharedCache wraps it.
constexpr int kFillSharedCacheControl = 0x5A4C4D01;
// The file control (as above, 1 or 0) with which a connection that reads a
// whole main database in order, as a copy's source does, reads its file in
// pieces of 256 KiB rather than one page per call. What it read ahead lasts
// until the connection's next lock, unlock or write; 0 frees it.
constexpr int kReadAheadControl = 0x5A4C4D02;
// The file control (sqlite3_file_control on "main", no argument) that writes
// what a database at a base (ConnOptions::base) has gathered and answers the
// error of any gathered write that failed since it opened, which SQLite may
// have met where it does not answer it (an unlock).
constexpr int kFlushWritesControl = 0x5A4C4D03;
// The file control (sqlite3_file_control on "main" with an int*) that answers
// which read slot of the write-ahead log's index the connection holds now:
// -1 for none. A reader holds slot 0 only when the database file holds every
// committed page; it then reads the file alone, and no checkpoint writes the
// file while any reader holds that slot, so such a reader's snapshot is the
// file's bytes as they stand.
constexpr int kReadSlotControl = 0x5A4C4D04;
struct SharedPageCacheStats {
  uint64_t Hits = 0, Misses = 0;  // unit reads served from the cache, and not
  std::size_t Bytes = 0;          // held now
};
SharedPageCacheStats SharedPageCacheNow();

// The cipher of a main database's pages under a registered key, for code that
// writes whole pages into a file itself: page i (from 0) as the VFS writes it
// at the database's offset i * 4096. One instance serves one thread at a
// time. Throws core::Error for an empty or released key.
class PageCipher {
 public:
  static constexpr std::size_t kPage = 4096;
  explicit PageCipher(const KeyHandle& key);
  ~PageCipher();
  PageCipher(const PageCipher&) = delete;
  PageCipher& operator=(const PageCipher&) = delete;
  // Encrypts count whole pages at p in place, the first being page first.
  void Encrypt(uint64_t first, uint8_t* p, std::size_t count);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes the VFS "adiantum" known to SQLite. Idempotent and thread-safe;
// RegisterKey calls it, so only code that opens files through SQLite's own
// interface without a key needs it.
void RegisterAdiantumVfs();

}  // namespace zlm::sqlite
