#pragma once
// Tables keyed by an id (an item's, a bill's, a party's): the one hash table
// the reports and the cost book share.
//
// Why a table of our own: a shop's history names a hundred thousand items
// and a quarter of a million bills, and a report looks one of them up for
// every row it reads. A node-based map (std::unordered_map) costs an
// allocation per entry and follows pointers through memory on every look-up;
// here the slots lie in one flat array, probed in turn (open addressing,
// linear probing, at most half full), and each slot holds the id's hash
// beside where the id lies, so a look-up most often reads one slot and the
// id's bytes only when the hashes agree. The batch calls ask memory for the
// slots of ids some way ahead of their use, so a long list of look-ups waits
// for memory once rather than per id.
//
// Thread safety: none; one owner, or many readers of a table no one changes.
// Ownership: ItemIndex and ItemPlaces keep views of the caller's ids, which
// must outlive them; ItemTable copies its ids. Errors: std::bad_alloc only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zlm::core {

// Ids (views the caller keeps alive) to numbers.
class ItemIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;  // no number; never kept

  // Room for n ids without growing.
  void Reserve(std::size_t n) { grow(n); }
  std::size_t size() const { return used_; }

  // The number kept for id, or kNone.
  uint32_t Find(std::string_view id) const { return find(id, hashOf(id)); }
  // Find of each of ids, in their order. The slots, then the bytes of the
  // ids they hold, are asked of memory some ids ahead of their use.
  std::vector<uint32_t> FindAll(const std::vector<std::string_view>& ids) const {
    const std::size_t n = ids.size();
    std::vector<std::size_t> hashes(n);
    for (std::size_t k = 0; k < n; ++k) hashes[k] = hashOf(ids[k]);
    std::vector<uint32_t> out(n, kNone);
    if (slots_.empty()) return out;
    for (std::size_t k = 0; k < n + 2 * kAhead; ++k) {
      if (k < n) __builtin_prefetch(&slots_[hashes[k] & mask_]);
      if (k >= kAhead && k - kAhead < n) __builtin_prefetch(slots_[hashes[k - kAhead] & mask_].data);
      if (k >= 2 * kAhead && k - 2 * kAhead < n)
        out[k - 2 * kAhead] = find(ids[k - 2 * kAhead], hashes[k - 2 * kAhead]);
    }
    return out;
  }

  // Keeps v for id, in place of what it held.
  void Set(std::string_view id, uint32_t v) {
    Slot& s = slotFor(id);
    if (s.value == kNone)
      fill(s, id, s.hash, v);
    else
      s.value = v;
  }
  // Keeps v for id when id has no number yet; answers id's number after.
  uint32_t Add(std::string_view id, uint32_t v) {
    return FindOrAdd(id, [&] { return std::pair{id, v}; });
  }
  // id's number; when it has none, make() gives the number and a lasting
  // text equal to id to keep in its place. One probe either way.
  template <class Make>
  uint32_t FindOrAdd(std::string_view id, Make&& make) {
    Slot& s = slotFor(id);
    if (s.value == kNone) {
      const auto [kept, v] = make();
      fill(s, kept, s.hash, v);
    }
    return s.value;
  }
  // Add of each of ids in turn, ids[k] numbered by next(k), which is asked
  // only for an id that has no number yet. The slots are asked of memory
  // some ids ahead of their use.
  template <class Next>
  void AddAll(const std::vector<std::string_view>& ids, Next&& next) {
    grow(used_ + ids.size());
    std::vector<std::size_t> hashes(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) hashes[k] = hashOf(ids[k]);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (k + kAhead < ids.size()) __builtin_prefetch(&slots_[hashes[k + kAhead] & mask_]);
      Slot& s = probe(ids[k], hashes[k]);
      if (s.value == kNone) fill(s, ids[k], hashes[k], next(k));
    }
  }

  // Forgets id, if it is kept.
  void Erase(std::string_view id) {
    if (slots_.empty()) return;
    const std::size_t h = hashOf(id);
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].value == kNone) return;
      if (slots_[i].holds(id, h)) break;
    }
    // Shifts back the entries after it that would no longer be found.
    for (std::size_t j = (i + 1) & mask_; slots_[j].value != kNone; j = (j + 1) & mask_) {
      const std::size_t home = slots_[j].hash & mask_;
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot();
    --used_;
  }

 private:
  struct Slot {
    const char* data = nullptr;
    std::size_t hash = 0;
    uint32_t size = 0;
    uint32_t value = kNone;  // kNone: the slot is free

    bool holds(std::string_view id, std::size_t h) const {
      return hash == h && size == id.size() && std::string_view(data, size) == id;
    }
  };
  // How many ids ahead the batch calls ask for memory.
  static constexpr std::size_t kAhead = 8;

  static std::size_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

  uint32_t find(std::string_view id, std::size_t h) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.holds(id, h)) return s.value;
    }
  }
  // The slot that holds id, or the free one where it would go.
  Slot& probe(std::string_view id, std::size_t h) {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.value == kNone || s.holds(id, h)) return s;
    }
  }
  void fill(Slot& s, std::string_view id, std::size_t h, uint32_t v) {
    s = Slot{id.data(), h, static_cast<uint32_t>(id.size()), v};
    ++used_;
  }
  // The slot of id, or the free one where it goes (its hash set), with room
  // for one more id.
  Slot& slotFor(std::string_view id) {
    if (2 * (used_ + 1) > slots_.size()) grow(used_ + 1);
    const std::size_t h = hashOf(id);
    Slot& s = probe(id, h);
    s.hash = h;
    return s;
  }
  // At least twice as many slots as ids, a power of two, so that a probe
  // soon meets a free slot.
  void grow(std::size_t ids) {
    std::size_t n = 16;
    while (n < 2 * ids) n *= 2;
    if (n <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot());
    mask_ = n - 1;
    for (const Slot& x : old) {
      if (x.value == kNone) continue;
      std::size_t i = x.hash & mask_;
      while (slots_[i].value != kNone) i = (i + 1) & mask_;
      slots_[i] = x;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// Ids in a list, each at its place (0, 1, ...) in the order first added: a
// caller that holds its items' figures in flat tables finds them by place.
class ItemPlaces {
 public:
  static constexpr uint32_t kNone = ItemIndex::kNone;

  explicit ItemPlaces(std::size_t expected = 0) {
    ids_.reserve(expected);
    index_.Reserve(expected);
  }
  // The next place, for id; an id added again keeps its first place.
  void Add(std::string_view id) {
    if (index_.Add(id, static_cast<uint32_t>(ids_.size())) == ids_.size()) ids_.push_back(id);
  }
  // Add for each of ids in turn, a long list waiting for memory once.
  void AddAll(const std::vector<std::string_view>& ids) {
    ids_.reserve(ids_.size() + ids.size());
    index_.AddAll(ids, [&](std::size_t k) {
      const auto place = static_cast<uint32_t>(ids_.size());
      ids_.push_back(ids[k]);
      return place;
    });
  }
  std::size_t size() const { return ids_.size(); }
  std::string_view ID(uint32_t place) const { return ids_[place]; }
  // The place of id, or kNone for an id not listed.
  uint32_t Find(std::string_view id) const { return index_.Find(id); }
  std::vector<uint32_t> FindAll(const std::vector<std::string_view>& ids) const { return index_.FindAll(ids); }

 private:
  ItemIndex index_;
  std::vector<std::string_view> ids_;
};

// Values by id, the ids copied. An entry holds a short id (item ids are 32
// characters) beside its value, so a look-up reads a slot and one entry;
// entries never move, as the index keeps views of their ids.
template <class V>
class ItemTable {
 public:
  // The value of id, or nothing.
  const V* find(std::string_view id) const {
    const uint32_t at = index_.Find(id);
    return at == ItemIndex::kNone ? nullptr : &entry(at).value;
  }
  // The value of id, made empty when it is new.
  V& add(std::string_view id) {
    // A new id is copied into its entry, or when long into long_, whose
    // strings stay where they are.
    auto keep = [&] {
      const auto at = static_cast<uint32_t>(size_);
      if (at == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
      Entry& e = entry(at);
      std::string_view kept;
      if (id.size() > kInline) {
        kept = long_.emplace_back(id);
      } else {
        std::copy(id.begin(), id.end(), e.id);
        kept = std::string_view(e.id, id.size());
      }
      ++size_;
      return std::pair{kept, at};
    };
    return entry(index_.FindOrAdd(id, keep)).value;
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kInline = 32;
  static constexpr std::size_t kBlock = 1024;
  struct Entry {
    char id[kInline];
    V value{};
  };
  Entry& entry(uint32_t at) { return blocks_[at / kBlock][at % kBlock]; }
  const Entry& entry(uint32_t at) const { return blocks_[at / kBlock][at % kBlock]; }

  ItemIndex index_;
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::size_t size_ = 0;
  std::deque<std::string> long_;  // ids longer than kInline
};

}  // namespace zlm::core
