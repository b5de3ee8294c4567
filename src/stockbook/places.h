#pragma once
// Items by place: each item's figures go to its place in flat tables, so a
// caller that holds its items in a list finds them by position, not by a
// text key.
//
// Thread safety: none; one owner. Ownership: the ids are the caller's and
// must outlive the places. Errors: none.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace zlm::stockbook {

// One flat table of slots probed in turn, each slot holding a place, where
// its id lies and part of its hash: a lookup reads one slot, most often,
// and the id's bytes only when the hashes agree, where a node-based map
// follows pointers through memory for every row of a long list.
class ItemPlaces {
 public:
  explicit ItemPlaces(std::size_t expected = 0) {
    ids_.reserve(expected);
    grow(expected);
  }
  // The next place, for id; an id added again keeps its first place.
  void Add(std::string_view id) {
    if (2 * (ids_.size() + 1) > slots_.size()) grow(ids_.size() + 1);
    add(id, std::hash<std::string_view>{}(id));
  }
  // Add for each of ids in turn. Each slot is asked of memory some ids
  // ahead of its use, so a long list waits for memory once, not per id.
  void AddAll(const std::vector<std::string_view>& ids) {
    grow(ids_.size() + ids.size());
    std::vector<std::size_t> hashes(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) hashes[k] = std::hash<std::string_view>{}(ids[k]);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (k + kAhead < ids.size()) __builtin_prefetch(&slots_[hashes[k + kAhead] & mask_]);
      add(ids[k], hashes[k]);
    }
  }
  std::size_t size() const { return ids_.size(); }
  std::string_view ID(uint32_t place) const { return ids_[place]; }
  // The place of id, or kNone for an item not listed.
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t Find(std::string_view id) const { return find(id, std::hash<std::string_view>{}(id)); }
  // Find of each of ids, in their order. The slots, then the bytes of the
  // ids they hold, are asked of memory some ids ahead of their use.
  std::vector<uint32_t> FindAll(const std::vector<std::string_view>& ids) const {
    const std::size_t n = ids.size();
    std::vector<std::size_t> hashes(n);
    for (std::size_t k = 0; k < n; ++k) hashes[k] = std::hash<std::string_view>{}(ids[k]);
    std::vector<uint32_t> out(n, kNone);
    for (std::size_t k = 0; k < n + 2 * kAhead; ++k) {
      if (k < n) __builtin_prefetch(&slots_[hashes[k] & mask_]);
      if (k >= kAhead && k - kAhead < n) __builtin_prefetch(slots_[hashes[k - kAhead] & mask_].data);
      if (k >= 2 * kAhead && k - 2 * kAhead < n)
        out[k - 2 * kAhead] = find(ids[k - 2 * kAhead], hashes[k - 2 * kAhead]);
    }
    return out;
  }

 private:
  struct Slot {
    const char* data = nullptr;
    uint32_t size = 0;
    uint32_t tag = 0;
    uint32_t place = kNone;

    bool holds(std::string_view id, uint32_t idTag) const {
      return tag == idTag && size == id.size() && std::string_view(data, size) == id;
    }
  };
  static Slot slotOf(std::string_view id, uint32_t tag, uint32_t place) {
    return Slot{id.data(), static_cast<uint32_t>(id.size()), tag, place};
  }
  // How many ids ahead the batch calls ask for memory.
  static constexpr std::size_t kAhead = 8;

  // id's place by its hash h, or kNone.
  uint32_t find(std::string_view id, std::size_t h) const {
    const auto tag = static_cast<uint32_t>(h >> 32);
    for (std::size_t k = h & mask_;; k = (k + 1) & mask_) {
      const Slot& s = slots_[k];
      if (s.place == kNone) return kNone;
      if (s.holds(id, tag)) return s.place;
    }
  }
  // Adds id, of hash h, when it has no place; there is room for it.
  void add(std::string_view id, std::size_t h) {
    const auto tag = static_cast<uint32_t>(h >> 32);
    for (std::size_t k = h & mask_;; k = (k + 1) & mask_) {
      Slot& s = slots_[k];
      if (s.place == kNone) {
        s = slotOf(id, tag, static_cast<uint32_t>(ids_.size()));
        ids_.push_back(id);
        return;
      }
      if (s.holds(id, tag)) return;
    }
  }
  // At least twice as many slots as ids, a power of two, so that a probe
  // soon meets an empty slot.
  void grow(std::size_t ids) {
    std::size_t n = 16;
    while (n < 2 * ids) n *= 2;
    if (n <= slots_.size()) return;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (uint32_t p = 0; p < ids_.size(); ++p) {
      const std::size_t h = std::hash<std::string_view>{}(ids_[p]);
      std::size_t k = h & mask_;
      while (slots_[k].place != kNone) k = (k + 1) & mask_;
      slots_[k] = slotOf(ids_[p], static_cast<uint32_t>(h >> 32), p);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> ids_;
};

}  // namespace zlm::stockbook
