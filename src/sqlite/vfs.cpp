#include "sqlite/vfs.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/errors.h"
#include "core/random.h"
#include "crypto/adiantum.h"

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
// Memory-mapped I/O is off for encrypted files (the methods are version 2,
// without xFetch), and the -shm index is passed through as SQLite keeps it: it
// holds page numbers and checksums, no row data.

namespace zlm::sqlite {

using crypto::Adiantum;
namespace {

enum Kind : uint8_t { kMainDb = 1, kWal = 2, kJournal = 3, kOther = 4 };

constexpr int64_t kUnit = 4096;
constexpr int64_t kWalHeader = 32;
constexpr int64_t kWalFrameHeader = 24;
constexpr int64_t kWalFrame = kWalFrameHeader + 4096;
constexpr int64_t kMaxUnit = kWalFrame;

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
    if (n >= Adiantum::kMinLength) {
      uint8_t tweak[16] = {};
      for (int b = 0; b < 8; b++) tweak[b] = uint8_t(index >> (8 * b));
      tweak[8] = kind;
      if (enc)
        cipher.encrypt(tweak, sizeof tweak, p, n);
      else
        cipher.decrypt(tweak, sizeof tweak, p, n);
      return;
    }
    uint8_t nonce[24] = {};
    for (int b = 0; b < 8; b++) nonce[b] = uint8_t(index >> (8 * b));
    nonce[8] = kind;
    nonce[9] = uint8_t(n);
    nonce[16] = 2;
    cipher.streamXor(nonce, p, n);
  }

  Adiantum cipher;
  Kind kind;
  int64_t head = 0;
  int64_t unit = kUnit;
  alignas(32) uint8_t scratch[kMaxUnit];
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
  const char* mainName;  // set for a main database whose key did not verify
};

// Main databases (by the name pointer SQLite gave xOpen) whose first page did
// not decrypt to a database header under the given key. Their -wal and
// -journal are refused, so that a connection with the wrong key never runs
// recovery over them and then, finding nothing it can read, resets or deletes
// them with the committed transactions they hold.
std::mutex badMu;
std::unordered_set<const void*>& badMains() {
  static std::unordered_set<const void*> s;
  return s;
}

int fileSize(sqlite3_file* real, int64_t* size) {
  sqlite3_int64 s = 0;
  int rc = real->pMethods->xFileSize(real, &s);
  *size = s;
  return rc;
}

// ---- io methods ----------------------------------------------------------------

int flush(File* f);

int xClose(sqlite3_file* pf) {
  File* f = reinterpret_cast<File*>(pf);
  int held = flush(f);
  int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  if (rc == SQLITE_OK) rc = held;
  if (f->mainName) {
    std::lock_guard lk(badMu);
    badMains().erase(f->mainName);
  }
  delete f->crypt;  // wipes the keys and the scratch block
  f->crypt = nullptr;
  return rc;
}

int xRead(sqlite3_file* pf, void* out, int amt, sqlite3_int64 off) {
  File* f = reinterpret_cast<File*>(pf);
  sqlite3_file* real = f->real;
  Crypt* c = f->crypt;
  if (!c) return real->pMethods->xRead(real, out, amt, off);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  uint8_t* dst = static_cast<uint8_t*>(out);
  const int64_t end = off + amt;
  int64_t size = -1;
  bool shortRead = false;
  for (int64_t pos = off; pos < end;) {
    uint64_t u = c->indexOf(pos);
    int64_t us = c->startOf(u), ul = c->lengthOf(u);
    int64_t a = pos - us, b = std::min(end - us, ul);
    bool direct = a == 0 && b == ul;  // the whole unit lands in the caller's buffer
    uint8_t* buf = direct ? dst + (pos - off) : c->scratch;
    int rc = real->pMethods->xRead(real, buf, int(ul), us);
    int64_t n = ul;
    if (rc == SQLITE_IOERR_SHORT_READ) {
      if (size < 0 && (rc = fileSize(real, &size)) != SQLITE_OK) return rc;
      n = std::clamp<int64_t>(size - us, 0, ul);
    } else if (rc != SQLITE_OK) {
      return rc;
    }
    if (n > 0) c->crypt(false, u, buf, std::size_t(n));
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

// Writes amt bytes at off; size is the file's size before, and after. With
// mayHold, a write that starts a unit and ends inside it is held back.
int writeRange(File* f, const uint8_t* src, int64_t amt, int64_t off, int64_t& size, bool mayHold = false) {
  Crypt* c = f->crypt;
  sqlite3_file* real = f->real;
  const int64_t end = off + amt;
  for (int64_t pos = off; pos < end;) {
    uint64_t u = c->indexOf(pos);
    int64_t us = c->startOf(u), ul = c->lengthOf(u);
    int64_t a = pos - us, b = std::min(end - us, ul);
    if (mayHold && pos == off && a == 0 && b < ul) {  // the whole write starts a unit
      std::memcpy(c->held, src + (pos - off), std::size_t(b));
      c->holding = true;
      c->heldAt = us;
      c->heldLen = b;
      return SQLITE_OK;
    }
    int64_t existing = std::clamp<int64_t>(size - us, 0, ul);
    int64_t len = std::max(existing, b);
    uint8_t* buf = c->scratch;
    if (a > 0 || b < existing) {  // some old bytes of the unit stay
      int rc = real->pMethods->xRead(real, buf, int(existing), us);
      if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_IOERR_WRITE;  // shrank under us
      if (rc != SQLITE_OK) return rc;
      c->crypt(false, u, buf, std::size_t(existing));
      if (a > existing) std::memset(buf + existing, 0, std::size_t(a - existing));
    }
    std::memcpy(buf + a, src + (pos - off), std::size_t(b - a));
    c->crypt(true, u, buf, std::size_t(len));
    int rc = real->pMethods->xWrite(real, buf, int(len), us);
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

int writeAt(File* f, const uint8_t* src, int64_t amt, int64_t off, bool mayHold) {
  int64_t size;
  if (int rc = fileSize(f->real, &size); rc != SQLITE_OK) return rc;
  if (off > size) {
    if (int rc = fillZeros(f, off, size); rc != SQLITE_OK) return rc;
  }
  return writeRange(f, src, amt, off, size, mayHold);
}

// Writes what is held back, if anything.
int flush(File* f) {
  Crypt* c = f->crypt;
  if (!c || !c->holding) return SQLITE_OK;
  c->holding = false;
  return writeAt(f, c->held, c->heldLen, c->heldAt, false);
}

int xWrite(sqlite3_file* pf, const void* in, int amt, sqlite3_int64 off) {
  File* f = reinterpret_cast<File*>(pf);
  Crypt* c = f->crypt;
  if (!c) return f->real->pMethods->xWrite(f->real, in, amt, off);
  const uint8_t* src = static_cast<const uint8_t*>(in);
  int64_t n = amt;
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

int xTruncate(sqlite3_file* pf, sqlite3_int64 to) {
  File* f = reinterpret_cast<File*>(pf);
  sqlite3_file* real = f->real;
  Crypt* c = f->crypt;
  if (!c) return real->pMethods->xTruncate(real, to);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  int64_t size;
  if (int rc = fileSize(real, &size); rc != SQLITE_OK) return rc;
  if (to > size) return fillZeros(f, to, size);
  if (to == size) return SQLITE_OK;
  uint64_t u = c->indexOf(to);
  int64_t us = c->startOf(u);
  if (to > us) {  // the new last unit is cut short: rewrite it at its new length
    int64_t existing = std::min(size - us, c->lengthOf(u));
    int rc = real->pMethods->xRead(real, c->scratch, int(existing), us);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_TRUNCATE : rc;
    c->crypt(false, u, c->scratch, std::size_t(existing));
    c->crypt(true, u, c->scratch, std::size_t(to - us));
    if ((rc = real->pMethods->xWrite(real, c->scratch, int(to - us), us)) != SQLITE_OK) return rc;
  }
  return real->pMethods->xTruncate(real, to);
}

// Hands a call to the file below, after writing what is held back.
template <auto Method, class... A>
int down(sqlite3_file* pf, A... args) {
  File* f = reinterpret_cast<File*>(pf);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return (f->real->pMethods->*Method)(f->real, args...);
}
// Hands a call to the file below as it is.
template <auto Method, class... A>
auto pass(sqlite3_file* pf, A... args) {
  sqlite3_file* r = reinterpret_cast<File*>(pf)->real;
  return (r->pMethods->*Method)(r, args...);
}

int xFileControl(sqlite3_file* pf, int op, void* arg) {
  File* f = reinterpret_cast<File*>(pf);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  if (f->crypt) {
    switch (op) {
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
int xDeviceCharacteristics(sqlite3_file* pf) {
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
    down<&sqlite3_io_methods::xSync, int>,
    down<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
    down<&sqlite3_io_methods::xLock, int>,
    down<&sqlite3_io_methods::xUnlock, int>,
    down<&sqlite3_io_methods::xCheckReservedLock, int*>,
    xFileControl,
    pass<&sqlite3_io_methods::xSectorSize>,
    xDeviceCharacteristics,
    pass<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>,
    pass<&sqlite3_io_methods::xShmLock, int, int, int>,
    pass<&sqlite3_io_methods::xShmBarrier>,
    pass<&sqlite3_io_methods::xShmUnmap, int>,
    nullptr,
    nullptr,
};

// ---- vfs methods -------------------------------------------------------------

// Exactly 64 lower-case hexadecimal characters.
bool parseKey(const char* hex, uint8_t key[32]) {
  if (!hex || std::strlen(hex) != 64) return false;
  for (int i = 0; i < 64; i++) {
    char ch = hex[i];
    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
    if (v < 0) {
      OPENSSL_cleanse(key, 32);
      return false;
    }
    if (i % 2 == 0)
      key[i / 2] = uint8_t(v << 4);
    else
      key[i / 2] |= uint8_t(v);
  }
  return true;
}

// Whether the first page of a main database reads as a database under the
// file's key (an empty file passes: there is nothing to check yet).
int keyFits(File* f, bool* fits) {
  *fits = true;
  int64_t size;
  if (int rc = fileSize(f->real, &size); rc != SQLITE_OK) return rc;
  if (size < 16) return SQLITE_OK;
  uint8_t* buf = f->crypt->scratch;
  int64_t n = std::min(size, f->crypt->lengthOf(0));
  if (int rc = f->real->pMethods->xRead(f->real, buf, int(n), 0); rc != SQLITE_OK) {
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
  }
  f->crypt->crypt(false, 0, buf, std::size_t(n));
  *fits = std::memcmp(buf, "SQLite format 3", 16) == 0;
  OPENSSL_cleanse(buf, std::size_t(n));
  return SQLITE_OK;
}

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* pf, int flags, int* outFlags) {
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  File* f = reinterpret_cast<File*>(pf);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->real->pMethods = nullptr;
  f->crypt = nullptr;
  f->mainName = nullptr;

  Kind kind = kOther;
  if (flags & SQLITE_OPEN_MAIN_DB)
    kind = kMainDb;
  else if (flags & SQLITE_OPEN_WAL)
    kind = kWal;
  else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
    kind = kJournal;

  std::unique_ptr<Crypt> crypt;
  if (flags & SQLITE_OPEN_SUPER_JOURNAL) {
    // plain: file names only
  } else if (kind == kOther) {
    std::string k = core::randomBytes(32);
    crypt = std::make_unique<Crypt>(reinterpret_cast<const uint8_t*>(k.data()), kind);
    OPENSSL_cleanse(k.data(), k.size());
  } else {
    if (!name) return SQLITE_CANTOPEN;
    if (kind != kMainDb) {
      std::lock_guard lk(badMu);
      if (badMains().count(sqlite3_filename_database(name))) return SQLITE_NOTADB;
    }
    uint8_t key[32];
    if (!parseKey(sqlite3_uri_parameter(name, "hexkey"), key)) return SQLITE_CANTOPEN;
    crypt = std::make_unique<Crypt>(key, kind);
    OPENSSL_cleanse(key, sizeof key);
  }

  int rc = below->xOpen(below, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->real->pMethods = nullptr;
    return rc;
  }
  f->crypt = crypt.release();
  f->base.pMethods = &kMethods;
  if (kind == kMainDb && f->crypt) {
    bool fits = true;
    if ((rc = keyFits(f, &fits)) != SQLITE_OK) {
      xClose(pf);
      f->base.pMethods = nullptr;
      return rc;
    }
    if (!fits) {
      f->mainName = name;
      std::lock_guard lk(badMu);
      badMains().insert(name);
    }
  }
  return SQLITE_OK;
}

// Hands a call to the file system below.
template <auto Method, class... A>
auto low(sqlite3_vfs* vfs, A... args) {
  sqlite3_vfs* l = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return (l->*Method)(l, args...);
}

int xGetLastError(sqlite3_vfs* vfs, int n, char* out) {
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return below->xGetLastError ? below->xGetLastError(below, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  if (below->iVersion >= 2 && below->xCurrentTimeInt64) return below->xCurrentTimeInt64(below, out);
  double d = 0;
  int rc = below->xCurrentTime(below, &d);
  *out = sqlite3_int64(d * 86400000.0);
  return rc;
}

}  // namespace

void registerAdiantumVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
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
