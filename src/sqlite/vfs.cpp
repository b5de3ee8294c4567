#include "sqlite/vfs.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/random.h"
#include "sqlite/internal.h"

// Layout of an encrypted file
// ---------------------------
// A file is a row of units, each encrypted on its own with Adiantum under a
// 16-byte tweak: the unit's index (64-bit little endian), then a byte for the
// kind of file (main database, WAL, journal, other), then zeros. So no two
// units of a file share a tweak, and the same index in different kinds of file
// differs. Nothing is added: the file's size is the plain size.
//
// Units are 4096 bytes, one database page; a database with pages of another
// size is refused when its header is written. The WAL is cut along its own
// structure instead: its 32-byte header is unit 0, then each unit is one frame
// (24-byte frame header + 4096-byte page). SQLite appends a frame as two
// writes (header, then page), so this way a commit only rewrites the units of
// its own frames and never a unit that holds a committed frame, which readers
// may be reading at the same time.
//
// The last unit of a file may be shorter than a whole unit. Adiantum is
// length-preserving for any length of 16 bytes or more and binds the length
// into its hash, so such a tail is simply encrypted at its own length; growing
// or shrinking it rewrites it at the new length. A tail shorter than 16 bytes
// (only the journal's small writes produce one, for a moment) is XORed with an
// XChaCha12 keystream of the file key whose nonce holds the unit index, the
// kind, the tail length and a domain byte (2) that Adiantum's own nonces never
// carry.
//
// SQLite writes a WAL frame as its 24-byte header, then its page. When the
// header lands on an existing unit (the WAL is reused after a checkpoint) it
// would cost a read, a decryption and an encryption of the whole old unit,
// and the page write the same again. So a WAL write that starts a unit and
// ends inside it is held back in the handle until the next call: the page
// write that follows completes the unit, which is then encrypted and written
// once, without reading. Any other call on the handle writes the held bytes
// first. Nothing else reads those bytes meanwhile: they belong to a frame
// that is not committed yet, and a crash in between loses only that frame.
//
// Writes beyond the end first fill the gap with encrypted zeros, so every byte
// of the file always decrypts as SQLite expects (holes would decrypt to noise).
//
// Temporary files (no name: sorter spills, temporary tables, statement
// journals) are encrypted too, each under a random key of its own that dies
// with the handle, since they can hold row values. The super-journal of a
// multi-database transaction holds only file names and stays plain, so that
// crash recovery by any connection can read it.
//
// A main database may begin further into its file than byte 0 (the URI's
// "base", in bytes): the file below holds other bytes before it, which this
// VFS never reads nor writes, and every offset and size it hands SQLite is
// counted from the base, so the units and their tweaks are those of a file
// of its own. A backup file holds its copy of the database so. Such a file
// stays out of the shared page cache. It is written by the one connection
// that makes it, a page at a time: whole units written one after another
// are gathered in plain, up to 1 MiB, and encrypted and written to the file
// below together, before any other call of the handle. A gathered write
// that failed is answered to every later kFlushWritesControl.
//
// A copy spends most of its time in the cipher, one page after another:
// the gathered units of a copy, and the read-ahead of a bulk reader
// (kReadAheadControl), are en- or decrypted by the calling thread and a few
// helper threads of the handle together (a CipherCrew, each with a cipher
// of its own), so the copy waits for the disk rather than for one core.
//
// Memory-mapped I/O is off for encrypted files (the methods are version 2,
// without xFetch), and the -shm index is passed through as SQLite keeps it: it
// holds page numbers and checksums, no row data.
//
// Every method catches what the C++ inside it may throw and answers an SQLite
// code instead: SQLITE_NOMEM when memory ran out, else the method's I/O error.
//
// The keys and the cipher live in vfs_cipher.cpp, the page cache every
// connection shares in vfs_pcache.cpp (sqlite/internal.h joins them).

namespace zlm::sqlite {
namespace detail {
namespace {

// Per-handle state of an encrypted file.
struct Crypt {
  explicit Crypt(const uint8_t key[32], Kind k) : cipher(key), kind(k) {
    if (k == kWal) {
      head = kWalHeader;
      unit = kWalFrame;
    }
  }
  ~Crypt() {
    OPENSSL_cleanse(scratch, sizeof scratch);
    OPENSSL_cleanse(held, sizeof held);
    dropAheadBuffer();
    if (gathered) OPENSSL_cleanse(gathered.get(), std::size_t(kGather));
  }
  // The read-ahead holds plain pages once a crew decrypted them.
  void dropAheadBuffer() {
    if (ahead) OPENSSL_cleanse(ahead.get(), std::size_t(kAhead));
    ahead.reset();
  }

  uint64_t indexOf(int64_t off) const {
    if (head == 0) return uint64_t(off / unit);
    return off < head ? 0 : 1 + uint64_t((off - head) / unit);
  }
  int64_t startOf(uint64_t i) const {
    if (head == 0) return int64_t(i) * unit;
    return i == 0 ? 0 : head + int64_t(i - 1) * unit;
  }
  int64_t lengthOf(uint64_t i) const { return head != 0 && i == 0 ? head : unit; }

  void crypt(bool enc, uint64_t index, uint8_t* p, std::size_t n) {
    if (n >= Adiantum::kMinLength) return cryptUnit(cipher, kind, enc, index, p, n);
    uint8_t nonce[24] = {};
    for (int b = 0; b < 8; b++) nonce[b] = uint8_t(index >> (8 * b));
    nonce[8] = kind;
    nonce[9] = uint8_t(n);
    nonce[16] = 2;
    cipher.StreamXor(nonce, p, n);
  }

  Adiantum cipher;
  Kind kind;
  // Main databases only: the key, for the -wal and -journal that open later,
  // and whether the first page read as a database under it.
  std::shared_ptr<const Secret> key;
  bool keyFits = true;
  // Main databases and their -wal: the file as every handle of the process
  // shares it, and whether this handle reads through the shared cache.
  SharedFile* shared = nullptr;
  bool cacheReads = false;
  // Whether what this handle reads is kept in the shared cache; a bulk
  // reader (a copy, its check, a workbook) would only push the shop's pages
  // out. A -wal shares the flag of its main file, whose connection sets it.
  std::shared_ptr<std::atomic<bool>> fillCache = std::make_shared<std::atomic<bool>>(true);
  int64_t head = 0;
  int64_t unit = kUnit;
  // Main databases only: where the database begins in the file below, and
  // for one at a base, the whole units gathered in plain for one write from
  // gatheredAt on, encrypted when they are written.
  int64_t base = 0;
  std::unique_ptr<uint8_t[]> gathered;
  int64_t gatheredAt = 0;
  int64_t gatheredLen = 0;
  // Helpers of the cipher for the large reads of read-ahead and the gathered
  // writes; made when those begin.
  std::unique_ptr<CipherCrew> crew;
  int lostWrite = SQLITE_OK;
  alignas(32) uint8_t scratch[kMaxUnit];
  // A size the file had at least when truncations stood at sizeSeenAt
  // (files only grow between truncations); -1: none known.
  int64_t sizeSeen = -1;
  uint64_t sizeSeenAt = 0;
  // Main databases of a bulk reader (kReadAheadControl): the ciphertext of
  // aheadLen bytes from aheadAt, read in one call ahead of the units asked
  // for. Bytes of the file change only in a write or at the end of a read
  // transaction, which end with a call of this handle (a write, a lock or
  // unlock): every such call drops them.
  // With a crew, the whole units of the read-ahead are decrypted as they are
  // read (aheadPlain).
  bool readAhead = false;
  std::unique_ptr<uint8_t[]> ahead;
  int64_t aheadAt = 0;
  int64_t aheadLen = 0;
  bool aheadPlain = false;
  // A held-back write: the first heldLen plain bytes of the unit at heldAt.
  bool holding = false;
  int64_t heldAt = 0;
  int64_t heldLen = 0;
  alignas(32) uint8_t held[kMaxUnit];
};

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  Crypt* crypt;  // null: passed through plain
  int readSlot;  // the log index's read slot this handle holds; -1: none
};

// Runs the body of a method: what it throws becomes SQLite's code for running
// out of memory, or failCode.
template <class F>
int guarded(int failCode, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return failCode;
  }
}

// The file below, at the database's own offsets (see Crypt::base).
int64_t baseOf(const File* f) { return f->crypt ? f->crypt->base : 0; }

// Encrypts and writes the gathered units, if any.
int writeGathered(File* f) {
  Crypt* c = f->crypt;
  if (!c || c->gatheredLen == 0) return SQLITE_OK;
  const int64_t n = c->gatheredLen;
  c->gatheredLen = 0;
  try {
    const uint64_t first = c->indexOf(c->gatheredAt);
    if (!c->crew && c->key) c->crew = std::make_unique<CipherCrew>(c->key->bytes, c->kind);
    if (c->crew) {
      c->crew->run(true, first, c->gathered.get(), std::size_t(n / kUnit), c->cipher);
    } else {
      for (int64_t i = 0; i < n / kUnit; ++i) c->crypt(true, first + uint64_t(i), c->gathered.get() + i * kUnit, kUnit);
    }
  } catch (...) {
    if (c->lostWrite == SQLITE_OK) c->lostWrite = SQLITE_IOERR_WRITE;
    throw;
  }
  int rc = SQLITE_OK;
  for (int64_t at = 0; at < n && rc == SQLITE_OK; at += kWritePiece)
    rc = f->real->pMethods->xWrite(f->real, c->gathered.get() + at, int(std::min(kWritePiece, n - at)),
                                   c->gatheredAt + c->base + at);
  if (rc != SQLITE_OK && c->lostWrite == SQLITE_OK) c->lostWrite = rc;
  return rc;
}

int fileSize(File* f, int64_t* size) {
  if (int rc = writeGathered(f); rc != SQLITE_OK) return rc;
  sqlite3_int64 s = 0;
  int rc = f->real->pMethods->xFileSize(f->real, &s);
  *size = std::max<int64_t>(s - baseOf(f), 0);
  return rc;
}
int lowRead(File* f, void* buf, int64_t n, int64_t off) {
  if (int rc = writeGathered(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, buf, int(n), off + baseOf(f));
}
// Gathers the plain whole unit at us of a database at a base for one later
// write; the units of one write follow each other.
int gatherUnit(File* f, const uint8_t* plain, int64_t us) {
  Crypt* c = f->crypt;
  if (c->gatheredLen > 0 && (us != c->gatheredAt + c->gatheredLen || c->gatheredLen + kUnit > kGather)) {
    if (int rc = writeGathered(f); rc != SQLITE_OK) return rc;
  }
  if (!c->gathered) c->gathered.reset(new uint8_t[kGather]);
  if (c->gatheredLen == 0) c->gatheredAt = us;
  std::memcpy(c->gathered.get() + c->gatheredLen, plain, std::size_t(kUnit));
  c->gatheredLen += kUnit;
  return SQLITE_OK;
}
int lowWrite(File* f, const void* buf, int64_t n, int64_t off) {
  if (int rc = writeGathered(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xWrite(f->real, buf, int(n), off + baseOf(f));
}

// ---- io methods ----------------------------------------------------------------
// The helpers below may throw (the cipher's own failure, memory); only the
// x... methods face SQLite, each through guarded().

int flush(File* f);

int doClose(File* f) {
  int held = SQLITE_OK;
  try {
    held = flush(f);
  } catch (...) {
    held = SQLITE_IOERR_CLOSE;  // the file below is closed all the same
  }
  int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  f->real->pMethods = nullptr;
  if (rc == SQLITE_OK) rc = held;
  if (f->crypt) closeShared(f->crypt->shared);
  delete f->crypt;  // wipes the keys and the scratch block
  f->crypt = nullptr;
  return rc;
}

int xClose(sqlite3_file* pf) noexcept {
  assert(pf);
  return doClose(reinterpret_cast<File*>(pf));
}

// Reads the whole unit at us (a main database's) into buf from the
// read-ahead, filling it from us on when it does not hold the unit; plain
// tells whether buf holds it decrypted already, else its ciphertext.
int readAheadUnit(File* f, uint8_t* buf, int64_t us, bool* plain) {
  Crypt* c = f->crypt;
  *plain = false;
  if (us < c->aheadAt || us + kUnit > c->aheadAt + c->aheadLen) {
    c->aheadLen = 0;
    c->aheadPlain = false;
    if (!c->ahead) c->ahead.reset(new uint8_t[kAhead]);
    int64_t got = kAhead;
    int rc = lowRead(f, c->ahead.get(), kAhead, us);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      int64_t size = 0;
      if ((rc = fileSize(f, &size)) != SQLITE_OK) return rc;
      got = std::clamp<int64_t>(size - us, 0, kAhead);
    } else if (rc != SQLITE_OK) {
      return rc;
    }
    // The file's short tail is read as without read-ahead.
    if (got < kUnit) return lowRead(f, buf, kUnit, us);
    if (c->crew) c->crew->run(false, c->indexOf(us), c->ahead.get(), std::size_t(got / kUnit), c->cipher);
    c->aheadAt = us;
    c->aheadLen = got;
    c->aheadPlain = c->crew != nullptr;
  }
  std::memcpy(buf, c->ahead.get() + (us - c->aheadAt), std::size_t(kUnit));
  *plain = c->aheadPlain;
  return SQLITE_OK;
}

void dropAhead(File* f) {
  if (f->crypt) f->crypt->aheadLen = 0;
}

int readCrypted(File* f, uint8_t* dst, int amt, int64_t off) {
  Crypt* c = f->crypt;
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  // Many whole pages at once (a copy reading the file itself, never SQLite)
  // come from the file in one call and are decrypted in place; a file that
  // ends early is read again unit by unit below.
  if (c->kind == kMainDb && !c->readAhead && amt > kUnit && off % kUnit == 0 && amt % kUnit == 0) {
    int rc = lowRead(f, dst, amt, off);
    if (rc == SQLITE_OK) {
      for (int64_t at = 0; at < amt; at += kUnit) c->crypt(false, c->indexOf(off + at), dst + at, std::size_t(kUnit));
      return SQLITE_OK;
    }
    if (rc != SQLITE_IOERR_SHORT_READ) return rc;
  }
  const int64_t end = off + amt;
  int64_t size = -1;
  bool shortRead = false;
  for (int64_t pos = off; pos < end;) {
    uint64_t u = c->indexOf(pos);
    int64_t us = c->startOf(u), ul = c->lengthOf(u);
    int64_t a = pos - us, b = std::min(end - us, ul);
    bool direct = a == 0 && b == ul;  // the whole unit lands in the caller's buffer
    uint8_t* buf = direct ? dst + (pos - off) : c->scratch;
    int64_t n = ul;
    // A bulk reader reading ahead takes each unit from the file: the file
    // holds what the cache would, and the cache's lookups would cost it
    // more than its own reads.
    if (!c->cacheReads || c->readAhead || !cachedRead(c->shared, u, buf, int(ul))) {
      std::optional<uint64_t> begun;
      if (c->cacheReads && !c->readAhead) {
        if (c->fillCache->load(std::memory_order_relaxed)) begun = beforeRead(c->shared, u);
        countMiss(c->shared, u);
      }
      bool plain = false;
      int rc =
          c->readAhead && c->head == 0 && ul == kUnit ? readAheadUnit(f, buf, us, &plain) : lowRead(f, buf, ul, us);
      if (rc == SQLITE_IOERR_SHORT_READ) {
        if (size < 0 && (rc = fileSize(f, &size)) != SQLITE_OK) return rc;
        n = std::clamp<int64_t>(size - us, 0, ul);
      } else if (rc != SQLITE_OK) {
        return rc;
      }
      if (n > 0 && !plain) c->crypt(false, u, buf, std::size_t(n));
      if (begun && n == ul) cacheUnit(c->shared, u, buf, int(ul), *begun);
    }
    if (n < b) {
      shortRead = true;
      if (direct) std::memset(buf + n, 0, std::size_t(ul - n));
    }
    if (!direct) {
      uint8_t* d = dst + (pos - off);
      int64_t have = std::clamp<int64_t>(n - a, 0, b - a);
      std::memcpy(d, buf + a, std::size_t(have));
      std::memset(d + have, 0, std::size_t(b - a - have));
    }
    pos = us + b;
  }
  return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int xRead(sqlite3_file* pf, void* out, int amt, sqlite3_int64 off) noexcept {
  assert(pf && out && amt > 0 && off >= 0);
  File* f = reinterpret_cast<File*>(pf);
  if (!f->crypt) return f->real->pMethods->xRead(f->real, out, amt, off);
  return guarded(SQLITE_IOERR_READ, [&] { return readCrypted(f, static_cast<uint8_t*>(out), amt, off); });
}

// The truncation count of the file a handle's sizes are measured against:
// the shared one of a main database or -wal; a temporary file has no other
// handle; a journal's size is never remembered (UINT64_MAX).
uint64_t truncationsOf(const Crypt* c) {
  if (c->shared) return c->shared->truncations.load();
  // A temporary file has no other handle; a database at a base is written
  // by the one connection that makes it (a copy), whoever else reads it.
  return c->kind == kOther || c->base > 0 ? 0 : UINT64_MAX;
}

// A size the file has at least, without asking the file system; -1 when none
// is known.
int64_t sizeFloor(const Crypt* c) {
  if (c->sizeSeen < 0) return -1;
  uint64_t t = truncationsOf(c);
  return t != UINT64_MAX && t == c->sizeSeenAt ? c->sizeSeen : -1;
}

// The file's size from the file system, remembered as a floor.
int sizeNow(File* f, int64_t* size) {
  Crypt* c = f->crypt;
  uint64_t t = truncationsOf(c);  // read before the size: a truncation between makes the floor void
  int rc = fileSize(f, size);
  if (rc == SQLITE_OK && t != UINT64_MAX) {
    c->sizeSeen = *size;
    c->sizeSeenAt = t;
  } else {
    c->sizeSeen = -1;
  }
  return rc;
}

// Writes amt bytes at off; size is the file's size before, and after. With
// wholeUnits, every unit of the range is written whole and size may be only
// a floor of the real size (no old bytes are kept, so none are read).
int writeRange(File* f, const uint8_t* src, int64_t amt, int64_t off, int64_t& size) {
  Crypt* c = f->crypt;
  const int64_t end = off + amt;
  for (int64_t pos = off; pos < end;) {
    uint64_t u = c->indexOf(pos);
    int64_t us = c->startOf(u), ul = c->lengthOf(u);
    int64_t a = pos - us, b = std::min(end - us, ul);
    int64_t existing = std::clamp<int64_t>(size - us, 0, ul);
    int64_t len = std::max(existing, b);
    if (c->base > 0 && a == 0 && b == kUnit && ul == kUnit) {  // a whole page of a copy: encrypted with others
      if (int rc = gatherUnit(f, src + (pos - off), us); rc != SQLITE_OK) return rc;
      size = std::max(size, us + kUnit);
      pos = us + b;
      continue;
    }
    uint8_t* buf = c->scratch;
    if (a > 0 || b < existing) {  // some old bytes of the unit stay
      int rc = lowRead(f, buf, existing, us);
      if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_IOERR_WRITE;  // shrank under us
      if (rc != SQLITE_OK) return rc;
      c->crypt(false, u, buf, std::size_t(existing));
      if (a > existing) std::memset(buf + existing, 0, std::size_t(a - existing));
    }
    std::memcpy(buf + a, src + (pos - off), std::size_t(b - a));
    c->crypt(true, u, buf, std::size_t(len));
    Writing writing(c->shared, u, u);
    int rc = lowWrite(f, buf, len, us);
    if (rc != SQLITE_OK) return rc;
    size = std::max(size, us + len);
    pos = us + b;
  }
  return SQLITE_OK;
}

// Grows the file from size to to with encrypted zeros.
int fillZeros(File* f, int64_t to, int64_t& size) {
  static const uint8_t zeros[65536] = {};
  while (size < to) {
    int64_t n = std::min<int64_t>(to - size, sizeof zeros);
    if (int rc = writeRange(f, zeros, n, size, size); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Writes amt bytes at off. With mayHold, a write that starts a unit and ends
// inside it is held back.
int writeAt(File* f, const uint8_t* src, int64_t amt, int64_t off, bool mayHold) {
  Crypt* c = f->crypt;
  c->aheadLen = 0;
  const uint64_t first = c->indexOf(off), last = c->indexOf(off + amt - 1);
  const bool startsUnit = c->startOf(first) == off;
  if (mayHold && startsUnit && first == last && amt < c->lengthOf(first)) {
    std::memcpy(c->held, src, std::size_t(amt));
    c->holding = true;
    c->heldAt = off;
    c->heldLen = amt;
    return SQLITE_OK;
  }
  // Whole units at or before a known end need not know the real size: no old
  // bytes of theirs stay and no gap is left. A page or frame appended or
  // rewritten costs no call for the size then.
  int64_t size = sizeFloor(c);
  const bool whole = startsUnit && c->startOf(last) + c->lengthOf(last) == off + amt;
  if (!whole || size < off) {
    if (int rc = sizeNow(f, &size); rc != SQLITE_OK) return rc;
    if (off > size) {
      if (int rc = fillZeros(f, off, size); rc != SQLITE_OK) return rc;
    }
  }
  int rc = writeRange(f, src, amt, off, size);
  if (rc == SQLITE_OK && c->sizeSeen >= 0) {
    c->sizeSeen = std::max(c->sizeSeen, size);
  } else if (rc != SQLITE_OK) {
    c->sizeSeen = -1;  // a write cut short may have left any size
  }
  return rc;
}

// Writes what is held back, if anything.
int flush(File* f) {
  Crypt* c = f->crypt;
  if (!c) return SQLITE_OK;
  if (c->holding) {
    c->holding = false;
    if (int rc = writeAt(f, c->held, c->heldLen, c->heldAt, false); rc != SQLITE_OK) return rc;
  }
  return writeGathered(f);
}

int writeCrypted(File* f, const uint8_t* src, int64_t n, int64_t off) {
  Crypt* c = f->crypt;
  // The units are laid along 4096-byte pages; with any other page size a unit
  // holds parts of several pages (or WAL frames) and is rewritten while other
  // connections read the committed ones beside it. Such a database is never
  // written. (Bytes 16 and 17 of the header: the page size, big endian.)
  if (c->kind == kMainDb && off == 0 && n >= 18 && !(src[16] == 0x10 && src[17] == 0x00))
    return SQLITE_IOERR_WRITE;
  if (c->holding) {
    int64_t unitEnd = c->heldAt + c->lengthOf(c->indexOf(c->heldAt));
    if (off == c->heldAt + c->heldLen && off < unitEnd) {
      // The rest of the held unit (the page after its frame header).
      int64_t take = std::min<int64_t>(n, unitEnd - off);
      std::memcpy(c->held + c->heldLen, src, std::size_t(take));
      c->heldLen += take;
      if (int rc = flush(f); rc != SQLITE_OK || take == n) return rc;
      src += take, off += take, n -= take;
    } else if (int rc = flush(f); rc != SQLITE_OK) {
      return rc;
    }
  }
  // Only a frame header is held: the page that completes its frame always
  // follows. A held piece of anything else could still be in memory when a
  // commit ends, with other connections reading the frame from the file.
  return writeAt(f, src, n, off, c->kind == kWal && n == kWalFrameHeader);
}

int xWrite(sqlite3_file* pf, const void* in, int amt, sqlite3_int64 off) noexcept {
  assert(pf && in && amt > 0 && off >= 0);
  File* f = reinterpret_cast<File*>(pf);
  if (!f->crypt) return f->real->pMethods->xWrite(f->real, in, amt, off);
  return guarded(SQLITE_IOERR_WRITE, [&] { return writeCrypted(f, static_cast<const uint8_t*>(in), amt, off); });
}

int truncateCrypted(File* f, int64_t to) {
  sqlite3_file* real = f->real;
  Crypt* c = f->crypt;
  c->aheadLen = 0;
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  int64_t size;
  if (int rc = fileSize(f, &size); rc != SQLITE_OK) return rc;
  if (to > size) return fillZeros(f, to, size);
  if (to == size) return SQLITE_OK;
  uint64_t u = c->indexOf(to);
  int64_t us = c->startOf(u);
  Writing writing(c->shared, u, UINT64_MAX);
  // Whatever happens below, no size seen before holds as a floor any more.
  struct Counted {
    Crypt* c;
    ~Counted() {
      c->sizeSeen = -1;
      if (c->shared) c->shared->truncations.fetch_add(1);
    }
  } counted{c};
  if (to > us) {  // the new last unit is cut short: rewrite it at its new length
    int64_t existing = std::min(size - us, c->lengthOf(u));
    int rc = lowRead(f, c->scratch, existing, us);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_TRUNCATE : rc;
    c->crypt(false, u, c->scratch, std::size_t(existing));
    c->crypt(true, u, c->scratch, std::size_t(to - us));
    if ((rc = lowWrite(f, c->scratch, to - us, us)) != SQLITE_OK) return rc;
  }
  return real->pMethods->xTruncate(real, to + c->base);
}

int xTruncate(sqlite3_file* pf, sqlite3_int64 to) noexcept {
  assert(pf && to >= 0);
  File* f = reinterpret_cast<File*>(pf);
  if (!f->crypt) return f->real->pMethods->xTruncate(f->real, to);
  return guarded(SQLITE_IOERR_TRUNCATE, [&] { return truncateCrypted(f, to); });
}

// Hands a call to the file below, after writing what is held back; failCode
// answers a failure of that write.
template <auto Method, int failCode, class... A>
int down(sqlite3_file* pf, A... args) noexcept {
  File* f = reinterpret_cast<File*>(pf);
  if (int rc = guarded(failCode, [&] { return flush(f); }); rc != SQLITE_OK) return rc;
  return (f->real->pMethods->*Method)(f->real, args...);
}
// A lock or unlock: the read-ahead goes first (see Crypt::readAhead).
template <auto Method, int failCode, class... A>
int locking(sqlite3_file* pf, A... args) noexcept {
  dropAhead(reinterpret_cast<File*>(pf));
  return down<Method, failCode, A...>(pf, args...);
}
// The first of the log index's locks that are read slots, as the
// write-ahead log's format lays them out.
constexpr int kFirstReadSlotLock = 3;
int xShmLock(sqlite3_file* pf, int offset, int n, int flags) noexcept {
  File* f = reinterpret_cast<File*>(pf);
  dropAhead(f);
  sqlite3_file* r = f->real;
  const int rc = r->pMethods->xShmLock(r, offset, n, flags);
  // A reader holds one slot shared for its whole read transaction; the
  // exclusive locks on slots are brief and hold no snapshot.
  const int slotLock = f->readSlot + kFirstReadSlotLock;
  if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_SHARED) && n == 1 && offset >= kFirstReadSlotLock && rc == SQLITE_OK)
    f->readSlot = offset - kFirstReadSlotLock;
  else if ((flags & SQLITE_SHM_UNLOCK) && (flags & SQLITE_SHM_SHARED) && f->readSlot >= 0 && offset <= slotLock &&
           slotLock < offset + n)
    f->readSlot = -1;
  return rc;
}
// Hands a call to the file below as it is.
template <auto Method, class... A>
auto pass(sqlite3_file* pf, A... args) noexcept {
  sqlite3_file* r = reinterpret_cast<File*>(pf)->real;
  return (r->pMethods->*Method)(r, args...);
}

int xFileSize(sqlite3_file* pf, sqlite3_int64* out) noexcept {
  assert(pf && out);
  File* f = reinterpret_cast<File*>(pf);
  if (int rc = guarded(SQLITE_IOERR_FSTAT, [&] { return flush(f); }); rc != SQLITE_OK) return rc;
  int64_t size = 0;
  int rc = fileSize(f, &size);
  *out = size;
  return rc;
}

int xFileControl(sqlite3_file* pf, int op, void* arg) noexcept {
  File* f = reinterpret_cast<File*>(pf);
  if (int rc = guarded(SQLITE_IOERR, [&] { return flush(f); }); rc != SQLITE_OK) return rc;
  if (f->crypt) {
    switch (op) {
      case kFillSharedCacheControl:
        if (f->crypt->kind != kMainDb || !arg) return SQLITE_NOTFOUND;
        f->crypt->fillCache->store(*static_cast<int*>(arg) != 0);
        return SQLITE_OK;
      case kReadAheadControl:
        if (f->crypt->kind != kMainDb || !arg) return SQLITE_NOTFOUND;
        f->crypt->readAhead = *static_cast<int*>(arg) != 0;
        f->crypt->aheadLen = 0;
        if (!f->crypt->readAhead) {
          f->crypt->dropAheadBuffer();
          f->crypt->crew.reset();
          return SQLITE_OK;
        }
        if (!f->crypt->crew && f->crypt->key)
          return guarded(SQLITE_IOERR, [&] {
            f->crypt->crew = std::make_unique<CipherCrew>(f->crypt->key->bytes, f->crypt->kind);
            return SQLITE_OK;
          });
        return SQLITE_OK;
      case kFlushWritesControl:  // written above; a gathered write that failed before
        return f->crypt->lostWrite;
      case kReadSlotControl:
        if (f->crypt->kind != kMainDb || !arg) return SQLITE_NOTFOUND;
        *static_cast<int*>(arg) = f->readSlot;
        return SQLITE_OK;
      case SQLITE_FCNTL_MMAP_SIZE:  // no memory mapping of ciphertext
        return SQLITE_NOTFOUND;
      case SQLITE_FCNTL_SIZE_HINT:   // the layer below would grow the file
      case SQLITE_FCNTL_CHUNK_SIZE:  // with holes that do not decrypt
        return SQLITE_OK;
      default:
        break;
    }
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}
int xDeviceCharacteristics(sqlite3_file* pf) noexcept {
  File* f = reinterpret_cast<File*>(pf);
  int dc = f->real->pMethods->xDeviceCharacteristics(f->real);
  if (f->crypt) {
    // A partial write rewrites its whole unit, so neither atomic writes nor
    // "a torn write leaves the neighbouring bytes alone" can be promised.
    dc &= ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K | SQLITE_IOCAP_ATOMIC2K |
            SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K | SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K |
            SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_BATCH_ATOMIC);
  }
  return dc;
}
const sqlite3_io_methods kMethods = {
    2,  // no xFetch/xUnfetch: SQLite must not map the ciphertext into memory
    xClose,
    xRead,
    xWrite,
    xTruncate,
    down<&sqlite3_io_methods::xSync, SQLITE_IOERR_FSYNC, int>,
    xFileSize,
    locking<&sqlite3_io_methods::xLock, SQLITE_IOERR_LOCK, int>,
    locking<&sqlite3_io_methods::xUnlock, SQLITE_IOERR_UNLOCK, int>,
    down<&sqlite3_io_methods::xCheckReservedLock, SQLITE_IOERR_CHECKRESERVEDLOCK, int*>,
    xFileControl,
    pass<&sqlite3_io_methods::xSectorSize>,
    xDeviceCharacteristics,
    pass<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>,
    xShmLock,
    pass<&sqlite3_io_methods::xShmBarrier>,
    pass<&sqlite3_io_methods::xShmUnmap, int>,
    nullptr,
    nullptr,
};

// ---- vfs methods -------------------------------------------------------------

// Whether the first page of a main database reads as a database under the
// file's key (an empty file passes: there is nothing to check yet).
int keyFits(File* f, bool* fits) {
  *fits = true;
  int64_t size;
  if (int rc = fileSize(f, &size); rc != SQLITE_OK) return rc;
  if (size < 16) return SQLITE_OK;
  uint8_t* buf = f->crypt->scratch;
  int64_t n = std::min(size, f->crypt->lengthOf(0));
  if (int rc = lowRead(f, buf, n, 0); rc != SQLITE_OK) {
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
  }
  f->crypt->crypt(false, 0, buf, std::size_t(n));
  *fits = std::memcmp(buf, "SQLite format 3", 16) == 0;
  OPENSSL_cleanse(buf, std::size_t(n));
  return SQLITE_OK;
}

// The cipher state of a file about to open, or null for one passed through
// plain; rc tells why there is none when the file must not open.
std::unique_ptr<Crypt> cryptFor(sqlite3_filename name, int flags, Kind kind, int* rc) {
  *rc = SQLITE_OK;
  if (flags & SQLITE_OPEN_SUPER_JOURNAL) return nullptr;  // plain: file names only
  if (kind == kOther) {
    // A temporary file: a random key of its own, gone with the handle.
    std::string k = core::RandomBytes(32);
    auto c = std::make_unique<Crypt>(reinterpret_cast<const uint8_t*>(k.data()), kind);
    OPENSSL_cleanse(k.data(), k.size());
    return c;
  }
  *rc = SQLITE_CANTOPEN;
  if (!name) return nullptr;
  if (kind == kMainDb) {
    std::shared_ptr<const Secret> key = findKey(sqlite3_uri_parameter(name, "key"));
    if (!key) return nullptr;
    auto c = std::make_unique<Crypt>(key->bytes, kind);
    c->key = std::move(key);
    c->fillCache->store(sqlite3_uri_boolean(name, "fill", 1) != 0);
    c->base = sqlite3_uri_int64(name, "base", 0);
    if (c->base < 0) return nullptr;
    *rc = SQLITE_OK;
    return c;
  }
  // A -wal or -journal: the key of its main database, which SQLite opened
  // through this VFS before it.
  sqlite3_file* mainFile = sqlite3_database_file_object(name);
  if (!mainFile || mainFile->pMethods != &kMethods) return nullptr;
  const Crypt* main = reinterpret_cast<File*>(mainFile)->crypt;
  if (!main || !main->key) return nullptr;
  if (!main->keyFits) {
    *rc = SQLITE_NOTADB;
    return nullptr;
  }
  *rc = SQLITE_OK;
  auto c = std::make_unique<Crypt>(main->key->bytes, kind);
  c->key = main->key;
  c->fillCache = main->fillCache;
  return c;
}

int openAny(sqlite3_vfs* vfs, sqlite3_filename name, File* f, int flags, int* outFlags) {
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  Kind kind = kOther;
  if (flags & SQLITE_OPEN_MAIN_DB)
    kind = kMainDb;
  else if (flags & SQLITE_OPEN_WAL)
    kind = kWal;
  else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
    kind = kJournal;

  int rc;
  std::unique_ptr<Crypt> crypt = cryptFor(name, flags, kind, &rc);
  if (rc != SQLITE_OK) return rc;

  rc = below->xOpen(below, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->real->pMethods = nullptr;
    return rc;
  }
  f->crypt = crypt.release();
  f->base.pMethods = &kMethods;
  // A database at a base shares its file with other bytes: its units are
  // not those of the file's own, so it keeps out of the shared cache.
  if (f->crypt && (kind == kMainDb || kind == kWal) && f->crypt->base == 0) f->crypt->shared = openShared(name, kind);
  if (kind == kMainDb && f->crypt) {
    bool fits = true;
    try {
      rc = keyFits(f, &fits);
    } catch (...) {
      doClose(f);
      f->base.pMethods = nullptr;
      throw;
    }
    if (rc != SQLITE_OK) {
      doClose(f);
      f->base.pMethods = nullptr;
      return rc;
    }
    f->crypt->keyFits = fits;
  }
  // A main file whose first page does not read under the key caches nothing;
  // a -wal opens only beside one that did.
  if (f->crypt && f->crypt->keyFits) f->crypt->cacheReads = mayCache(f->crypt->shared, f->crypt->key);
  return SQLITE_OK;
}

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* pf, int flags, int* outFlags) noexcept {
  assert(vfs && pf);
  File* f = reinterpret_cast<File*>(pf);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->real->pMethods = nullptr;
  f->crypt = nullptr;
  f->readSlot = -1;
  return guarded(SQLITE_CANTOPEN, [&] { return openAny(vfs, name, f, flags, outFlags); });
}

// Hands a call to the file system below.
template <auto Method, class... A>
auto low(sqlite3_vfs* vfs, A... args) noexcept {
  sqlite3_vfs* l = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return (l->*Method)(l, args...);
}

int xGetLastError(sqlite3_vfs* vfs, int n, char* out) noexcept {
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return below->xGetLastError ? below->xGetLastError(below, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) noexcept {
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  if (below->iVersion >= 2 && below->xCurrentTimeInt64) return below->xCurrentTimeInt64(below, out);
  double d = 0;
  int rc = below->xCurrentTime(below, &d);
  *out = sqlite3_int64(d * 86400000.0);
  return rc;
}

}  // namespace
}  // namespace detail

void RegisterAdiantumVfs() {
  using namespace detail;
  static std::once_flag once;
  std::call_once(once, [] {
    // SQLite's memory statistics take one process-wide lock on every
    // allocation; readers on many cores would queue on it. Settable only
    // before SQLite initialises, which finding a VFS does.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Every temporary b-tree of a statement (an IN list, a UNION, a
    // materialised subquery) opens a page cache of its own, which by default
    // starts with one allocation of 20 pages, some 90 KiB. A search runs
    // several such statements; those blocks came and went at the heap top,
    // which the C library handed back to the system each time (in a worker
    // thread by madvise, whose flush of every core's address cache waits on
    // all of them, so it cost most under load). Pages are taken one at a time
    // instead, as a small temporary b-tree needs one or two.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
#ifdef __GLIBC__
    // The heap top is handed back only past 8 MiB, and blocks up to 2 MiB
    // come from the heap rather than from mmap, whose unmapping flushes the
    // same caches. Setting either fixes both, which the C library otherwise
    // moves itself only after the first large block is freed. Statement
    // journals (one per statement that may have to undo itself inside a
    // longer transaction, such as a counter's upsert) keep SQLite's 64 KiB
    // memory chunk: below the old trim threshold that chunk handed the heap
    // top back at every such statement, which no longer happens.
    mallopt(M_MMAP_THRESHOLD, 2 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
    static sqlite3_vfs vfs{};
    sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
    if (!below) throw core::Error("adiantum: no default SQLite file system");
    vfs.iVersion = 2;
    vfs.szOsFile = int(sizeof(File)) + below->szOsFile;
    vfs.mxPathname = below->mxPathname;
    vfs.zName = "adiantum";
    vfs.pAppData = below;
    vfs.xOpen = xOpen;
    vfs.xDelete = low<&sqlite3_vfs::xDelete, const char*, int>;
    vfs.xAccess = low<&sqlite3_vfs::xAccess, const char*, int, int*>;
    vfs.xFullPathname = low<&sqlite3_vfs::xFullPathname, const char*, int, char*>;
    vfs.xDlOpen = low<&sqlite3_vfs::xDlOpen, const char*>;
    vfs.xDlError = low<&sqlite3_vfs::xDlError, int, char*>;
    vfs.xDlSym = low<&sqlite3_vfs::xDlSym, void*, const char*>;
    vfs.xDlClose = low<&sqlite3_vfs::xDlClose, void*>;
    vfs.xRandomness = low<&sqlite3_vfs::xRandomness, int, char*>;
    vfs.xSleep = low<&sqlite3_vfs::xSleep, int>;
    vfs.xCurrentTime = low<&sqlite3_vfs::xCurrentTime, double*>;
    vfs.xGetLastError = xGetLastError;
    vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    if (int rc = sqlite3_vfs_register(&vfs, 0); rc != SQLITE_OK)
      throw core::Error("adiantum: registering the file system failed: " + std::string(sqlite3_errstr(rc)));
  });
}

}  // namespace zlm::sqlite
