#pragma once
// The encrypting VFS's own parts, for its files alone. As SQLite keeps its
// page cache (pcache.c) apart from its OS layer (os_unix.c), the VFS is
// three files:
//   vfs.cpp         the methods SQLite calls: an encrypted file's layout over
//                   the system's VFS, held-back and gathered writes, read-ahead
//   vfs_pcache.cpp  the decrypted units every connection of the process shares
//   vfs_cipher.cpp  the registered keys, the cipher of one unit and the crew
//                   that shares out the units of one large read or write
//
// Thread safety: as each part says. Ownership: a SharedFile lives while a
// handle has it open; keys live while a handle or a registration holds them.
// Errors: C++ exceptions, which the VFS methods turn into SQLite's codes.
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/crew.h"
#include "core/files.h"
#include "crypto/adiantum.h"

namespace zlm::sqlite::detail {

using crypto::Adiantum;

enum Kind : uint8_t { kMainDb = 1, kWal = 2, kJournal = 3, kOther = 4 };

constexpr int64_t kUnit = 4096;
constexpr int64_t kWalHeader = 32;
constexpr int64_t kWalFrameHeader = 24;
constexpr int64_t kWalFrame = kWalFrameHeader + 4096;
constexpr int64_t kMaxUnit = kWalFrame;
constexpr int64_t kAhead = 1024 * 1024;   // what a bulk reader reads in one call
constexpr int64_t kGather = 1024 * 1024;  // what a copy at a base writes at once
// SQLite's unix layer writes less than 128 KiB in one call.
constexpr int64_t kWritePiece = 64 * 1024;

// A data key's bytes, wiped when the last holder lets go.
struct Secret {
  uint8_t bytes[32];
  ~Secret() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// ---- the keys and the cipher (vfs_cipher.cpp) --------------------------------

// The key registered under the handle id; null when there is none.
std::shared_ptr<const Secret> findKey(const char* id);

// En- or decrypts n >= Adiantum::kMinLength bytes of the unit at index of
// a file of kind.
void cryptUnit(Adiantum& cipher, uint8_t kind, bool enc, uint64_t index, uint8_t* p, std::size_t n);

// A few threads that en- or decrypt the whole units of one large read or
// write together with the calling thread, each with a cipher of its own (a
// cipher serves one thread at a time): a core crew whose helpers hold a
// cipher each. A copy of a database spends most of its time in the cipher;
// shared out, it waits for the disk instead.
class CipherCrew {
 public:
  CipherCrew(const uint8_t key[32], uint8_t kind);

  // Units [0, count) of kUnit bytes from data, of indexes first on; own is
  // the calling thread's cipher. Throws what a cipher threw.
  void run(bool enc, uint64_t first, uint8_t* data, std::size_t count, Adiantum& own);

 private:
  static constexpr std::size_t kStride = 4;  // units taken at once

  uint8_t kind_;
  std::vector<std::unique_ptr<Adiantum>> ciphers_;  // the helpers'; the crew, declared after, ends first
  core::Crew crew_;
};

// ---- the shared page cache (vfs_pcache.cpp) ----------------------------------

constexpr int kStripes = 64;
inline int stripeOf(uint64_t index) { return int(index % kStripes); }

// One file open through the VFS in this process, with every handle on it.
struct SharedFile {
  core::FileId id;
  Kind kind;
  int opens = 0;                      // guarded by sharedMu
  std::shared_ptr<const Secret> key;  // the key its units are cached under
  std::array<std::atomic<uint64_t>, kStripes> begun{}, ended{};
  // Raised after each truncation through any handle: a size a handle saw
  // before it is no longer a floor of the file's size.
  std::atomic<uint64_t> truncations{0};
};

// The shared state of the file just opened as name, made on its first open;
// null when the file cannot be told apart (its status cannot be read).
SharedFile* openShared(const char* name, Kind kind);
// Lets go of f, which goes with its cached units at its last close.
void closeShared(SharedFile* f);
// Whether a handle with key may read and fill the file's cache: the first
// handle's key is the file's; any other key must be the same bytes.
bool mayCache(SharedFile* f, const std::shared_ptr<const Secret>& key);
// Copies the cached unit into out (len bytes); false when it is not cached.
bool cachedRead(SharedFile* f, uint64_t index, uint8_t* out, int len);
// What a read must remember to cache its unit afterwards: the count of
// writes begun on its stripe, or nothing when one was running.
std::optional<uint64_t> beforeRead(SharedFile* f, uint64_t index);
// Keeps a copy of the unit's plain bytes, unless a write of its stripe began
// after begunBefore.
void cacheUnit(SharedFile* f, uint64_t index, const uint8_t* plain, int len, uint64_t begunBefore);
// Counts a read of the unit that the cache did not hold.
void countMiss(SharedFile* f, uint64_t index);

// Marks the units [first, last] as being written while it lives, and drops
// them from the cache; last UINT64_MAX: every unit from first on.
class Writing {
 public:
  Writing(SharedFile* f, uint64_t first, uint64_t last);
  ~Writing();
  Writing(const Writing&) = delete;

 private:
  template <class Fn>
  void forStripes(Fn&& fn) {
    if (last_ == UINT64_MAX || last_ - first_ + 1 >= uint64_t(kStripes)) {
      for (int k = 0; k < kStripes; k++) fn(k);
      return;
    }
    for (uint64_t u = first_; u <= last_; u++) fn(stripeOf(u));
  }
  SharedFile* f_;
  uint64_t first_, last_;
};

}  // namespace zlm::sqlite::detail
