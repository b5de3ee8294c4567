// The decrypted units of main databases and their -wal files that every
// connection of the process shares, below SQLite's own page cache: the page
// cache of the encrypting VFS (see vfs.cpp for the layout of its files).
//
// The shared page cache
// ----------------------
// SQLite's own page cache belongs to one connection, and a reader drops all
// of it when another connection has committed; each page it reads again would
// be read and decrypted again. Below it, this VFS keeps decrypted units of
// main databases and -wal files for every connection of the process, keyed by
// the file (device and inode, so each name that leads to the file shares it)
// and the unit's index. A -wal unit is one frame: its offset names it until
// the WAL starts over, which rewrites it through this VFS.
//
// A unit leaves the cache whenever any handle of the file writes or truncates
// it, so a stale unit is never served while the file is written only through
// this VFS in this process (the data folder's lock keeps other processes
// out). A read that raced a write must not put the old bytes back after the
// write has dropped them: each file keeps, per stripe of its units, a count
// of writes begun and one of writes ended. A read caches its unit only when no
// write of the stripe was running as it began and none began before it
// stored the unit (checked under the shard's lock, which the write's drop
// takes after its count is raised). The cache is bounded, in shards with a
// lock each that hits take shared; a clock hand picks the unit to go, one not
// read since the hand last passed it; a unit leaving the cache is wiped. Handles
// whose key differs from the one the file's units were cached under (a wrong
// key) neither read nor fill the cache, but their writes still drop units.
// Whole units only: the short tail of a file is read as before.
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "sqlite/internal.h"
#include "sqlite/vfs.h"

namespace zlm::sqlite {
namespace detail {
namespace {

constexpr int kShards = 16;

std::mutex sharedMu;
std::list<SharedFile*>& sharedFiles() {
  static auto* l = new std::list<SharedFile*>();  // outlives every handle
  return *l;
}

// A cached unit, in its shard's table. file null: an empty slot.
struct CachedUnit {
  const SharedFile* file = nullptr;
  uint64_t index = 0;
  uint8_t* bytes = nullptr;  // len bytes, owned
  int len = 0;
  // Read since the clock hand last passed it. Set by readers under the
  // shard's shared lock, cleared by the hand under its exclusive lock.
  std::atomic<bool> used{false};
};

// Where a unit lives: the low bits pick its shard, the others its slot.
// Every bit of the file and the index moves every bit of the hash (the
// finaliser of MurmurHash3), so neighbouring pages spread over all shards.
uint64_t unitHash(const SharedFile* f, uint64_t index) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(f)) ^ index * 0x9E3779B97F4A7C15ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// A hit takes the shard's lock shared, so readers of one shard never wait
// for each other, and writes nothing that other readers read but the lock
// and the hit count beside it on one cache line (a unit's used flag only when
// it was clear). The units sit in one open-addressed table (linear probing,
// at most half full), so a lookup reads the slot's line and then the bytes.
// Eviction is a clock over the table: the hand skips units read since it last
// passed them, so a hit need not reorder anything.
struct alignas(64) Shard {
  std::shared_mutex mu;
  std::atomic<uint64_t> hits{0};
  alignas(64) std::atomic<uint64_t> misses{0};
  // Guarded by mu (exclusive to change, shared to find and read).
  std::unique_ptr<CachedUnit[]> slots;
  std::size_t mask = 0;  // slots - 1; the count of slots is a power of two
  std::size_t count = 0, bytes = 0;
  std::size_t hand = 0;

  std::size_t home(const SharedFile* f, uint64_t index) const { return (unitHash(f, index) >> 8) & mask; }

  CachedUnit* find(const SharedFile* f, uint64_t index) const {
    if (!slots) return nullptr;
    for (std::size_t p = home(f, index);; p = (p + 1) & mask) {
      CachedUnit& u = slots[p];
      if (!u.file) return nullptr;
      if (u.file == f && u.index == index) return &u;
    }
  }

  // Takes the bytes; the unit must not be in the table.
  void insert(const SharedFile* f, uint64_t index, uint8_t* b, int len) {
    if (!slots || (count + 1) * 2 > mask + 1) grow();
    std::size_t p = home(f, index);
    while (slots[p].file) p = (p + 1) & mask;
    CachedUnit& u = slots[p];
    u.file = f;
    u.index = index;
    u.bytes = b;
    u.len = len;
    u.used.store(false, std::memory_order_relaxed);
    count++;
    bytes += std::size_t(len);
  }

  // Wipes and frees the unit at slot p and closes the gap behind it.
  void eraseAt(std::size_t p) {
    CachedUnit& gone = slots[p];
    OPENSSL_cleanse(gone.bytes, std::size_t(gone.len));
    delete[] gone.bytes;
    count--;
    bytes -= std::size_t(gone.len);
    std::size_t hole = p;
    for (std::size_t q = (p + 1) & mask; slots[q].file; q = (q + 1) & mask) {
      std::size_t h = home(slots[q].file, slots[q].index);
      // The unit at q may fill the hole unless its home lies after the hole
      // and up to q (cyclically): then it would sit before its home.
      bool stays = hole <= q ? (h > hole && h <= q) : (h > hole || h <= q);
      if (stays) continue;
      move(slots[hole], slots[q]);
      hole = q;
    }
    slots[hole].file = nullptr;
    slots[hole].bytes = nullptr;
  }

  void erase(const SharedFile* f, uint64_t index) {
    if (CachedUnit* u = find(f, index)) eraseAt(std::size_t(u - slots.get()));
  }

  // Drops the unit the clock hand stops at: the first one not read since the
  // hand last passed. Only with units in the table.
  void evictOne() {
    for (;;) {
      hand = (hand + 1) & mask;
      CachedUnit& u = slots[hand];
      if (!u.file) continue;
      if (!u.used.load(std::memory_order_relaxed)) break;
      u.used.store(false, std::memory_order_relaxed);
    }
    eraseAt(hand);
  }

 private:
  static void move(CachedUnit& to, CachedUnit& from) {
    to.file = from.file;
    to.index = from.index;
    to.bytes = from.bytes;
    to.len = from.len;
    to.used.store(from.used.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  void grow() {
    std::size_t oldSize = slots ? mask + 1 : 0;
    std::size_t n = oldSize ? 2 * oldSize : 64;
    std::unique_ptr<CachedUnit[]> old = std::exchange(slots, std::make_unique<CachedUnit[]>(n));
    mask = n - 1;
    hand = 0;
    for (std::size_t p = 0; p < oldSize; p++) {
      CachedUnit& u = old[p];
      if (!u.file) continue;
      std::size_t q = home(u.file, u.index);
      while (slots[q].file) q = (q + 1) & mask;
      move(slots[q], u);
    }
  }
};

std::atomic<std::size_t> cacheLimit{64u << 20};

std::array<Shard, kShards>& shards() {
  static auto* all = new std::array<Shard, kShards>();  // outlives every handle
  return *all;
}
Shard& shardOf(const SharedFile* f, uint64_t index) { return shards()[unitHash(f, index) % kShards]; }

// Drops every cached unit of f from index first on (all of them with 0).
void dropFrom(SharedFile* f, uint64_t first) {
  for (Shard& sh : shards()) {
    std::unique_lock lk(sh.mu);
    for (std::size_t p = 0; sh.slots && p <= sh.mask;) {
      const CachedUnit& u = sh.slots[p];
      if (u.file == f && u.index >= first)
        sh.eraseAt(p);  // a unit from further on may have moved here: look again
      else
        p++;
    }
  }
}

}  // namespace

// Copies the cached unit into out (len bytes); false when it is not cached.
bool cachedRead(SharedFile* f, uint64_t index, uint8_t* out, int len) {
  Shard& sh = shardOf(f, index);
  std::shared_lock lk(sh.mu);
  CachedUnit* found = sh.find(f, index);
  if (!found || found->len != len) return false;
  CachedUnit& u = *found;
  // Written only when clear: a hot unit's line stays shared between cores.
  if (!u.used.load(std::memory_order_relaxed)) u.used.store(true, std::memory_order_relaxed);
  std::memcpy(out, u.bytes, std::size_t(len));
  sh.hits.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// What a read must remember to cache its unit afterwards: the count of
// writes begun on its stripe, or nothing when one was running.
std::optional<uint64_t> beforeRead(SharedFile* f, uint64_t index) {
  int k = stripeOf(index);
  uint64_t begun = f->begun[k].load();
  if (f->ended[k].load() != begun) return std::nullopt;
  return begun;
}

void cacheUnit(SharedFile* f, uint64_t index, const uint8_t* plain, int len, uint64_t begunBefore) {
  std::size_t limit = cacheLimit.load(std::memory_order_relaxed) / kShards;
  if (std::size_t(len) > limit) return;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[std::size_t(len)]);
  std::memcpy(copy.get(), plain, std::size_t(len));
  Shard& sh = shardOf(f, index);
  std::unique_lock lk(sh.mu);
  if (f->begun[stripeOf(index)].load() != begunBefore) {  // a write began since: the bytes may be old
    OPENSSL_cleanse(copy.get(), std::size_t(len));
    return;
  }
  sh.erase(f, index);
  while (sh.count > 0 && sh.bytes + std::size_t(len) > limit) sh.evictOne();
  try {
    sh.insert(f, index, copy.get(), len);
  } catch (...) {
    OPENSSL_cleanse(copy.get(), std::size_t(len));
    throw;
  }
  copy.release();
}

// The shared state of the file just opened as name, made on its first open;
// null when the file cannot be told apart (its status cannot be read).
SharedFile* openShared(const char* name, Kind kind) {
  core::FileId id;
  if (!name || !core::FileIdOf(name, id)) return nullptr;
  std::lock_guard lk(sharedMu);
  for (SharedFile* f : sharedFiles()) {
    if (f->id == id && f->kind == kind) {
      f->opens++;
      return f;
    }
  }
  auto* f = new SharedFile{};
  f->id = id;
  f->kind = kind;
  f->opens = 1;
  sharedFiles().push_back(f);
  return f;
}

void closeShared(SharedFile* f) {
  if (!f) return;
  {
    std::lock_guard lk(sharedMu);
    if (--f->opens > 0) return;
    sharedFiles().remove(f);
  }
  dropFrom(f, 0);
  delete f;
}

// Whether a handle with key may read and fill the file's cache: the first
// handle's key is the file's; any other key must be the same bytes.
bool mayCache(SharedFile* f, const std::shared_ptr<const Secret>& key) {
  if (!f || !key) return false;
  std::lock_guard lk(sharedMu);
  if (!f->key) f->key = key;
  return CRYPTO_memcmp(f->key->bytes, key->bytes, sizeof key->bytes) == 0;
}

void countMiss(SharedFile* f, uint64_t index) { shardOf(f, index).misses.fetch_add(1, std::memory_order_relaxed); }

Writing::Writing(SharedFile* f, uint64_t first, uint64_t last) : f_(f), first_(first), last_(last) {
  if (!f_) return;
  forStripes([&](int k) { f_->begun[k].fetch_add(1); });
  if (last_ == UINT64_MAX || last_ - first_ >= 64) {
    dropFrom(f_, first_);  // rare: a truncation or a long write (past last, too: harmless)
    return;
  }
  for (uint64_t u = first_; u <= last_; u++) {
    Shard& sh = shardOf(f_, u);
    std::unique_lock lk(sh.mu);
    sh.erase(f_, u);
  }
}
Writing::~Writing() {
  if (f_) forStripes([&](int k) { f_->ended[k].fetch_add(1); });
}

}  // namespace detail

void SetSharedPageCacheBytes(std::size_t bytes) {
  detail::cacheLimit.store(bytes);
  for (detail::Shard& sh : detail::shards()) {
    std::unique_lock lk(sh.mu);
    while (sh.count > 0 && sh.bytes > bytes / detail::kShards) sh.evictOne();
  }
}

SharedPageCacheStats SharedPageCacheNow() {
  SharedPageCacheStats s;
  for (detail::Shard& sh : detail::shards()) {
    s.Hits += sh.hits.load();
    s.Misses += sh.misses.load();
    std::shared_lock lk(sh.mu);
    s.Bytes += sh.bytes;
  }
  return s;
}

}  // namespace zlm::sqlite
