#pragma once
// For the stock report files of this library and their tests: the per-item
// sums of the lines that move stock, by the date of their bills. Every line
// carries its bill's date and side, so the sums come from one pass over the
// item-and-date index of the lines, never the bills or the lines' rows.
#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "sqlite/db.h"
#include "stock/reports_ledger.h"
#include "stock/reports_lots.h"
#include "stock/sort_keys.h"

namespace zlm::stock {

struct ItemLineSums {
  double Before = 0;         // lines dated before `from`
  double In = 0;             // positive lines dated from `from` on
  double Out = 0;            // negative lines dated from `from` on, as a positive number
  double BoughtQty = 0;      // positive lines of purchase-type bills
  __int128 BoughtValue = 0;  // their taxable value
  std::string LastSale;      // the latest date of a negative line of a bill not of the purchase side
  std::string FirstDay;      // the earliest bill date
};

struct LotSum {
  double Qty = 0;
  std::string Expiry;  // the greatest
};

struct LineSums {
  std::unordered_map<std::string, ItemLineSums> Items;
  // Item id, then batch: the lines with a batch (only when asked for).
  std::unordered_map<std::string, std::map<std::string, LotSum>> Lots;
};

// The caller's items by place: each item's sums go to its place in flat
// tables, so a caller that holds its items in a list finds them by
// position, not by a text key. The ids are the caller's and must outlive
// the places.
//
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

// Line sums by place; lines of items not listed are left out.
struct PlacedLineSums {
  std::vector<ItemLineSums> Items;  // one per place
  // Place, then batch: the lines with a batch (only when asked for).
  std::unordered_map<uint32_t, std::map<std::string, LotSum>> Lots;
};

// Lines with a stock quantity on bills dated on or before `to`; `from` splits
// them (empty: no line is before).
PlacedLineSums lineSums(sqlite::Conn& q, const ItemPlaces& places, std::string_view from, std::string_view to,
                        bool withLots);

// Lines with a stock quantity on bills dated on or before asOn, as lineSums
// with no `from`, but each item's kept totals (item_line_sums) less the lines
// dated after asOn: only those are read, by date, and for an item whose last
// sale came after asOn its last sale up to it.
PlacedLineSums keptLineSums(sqlite::Conn& q, const ItemPlaces& places, std::string_view asOn, bool withLots);

// lineSums with no `from`, or keptLineSums: whichever end of the lines'
// dates asOn is nearer to.
PlacedLineSums lineSumsAsOn(sqlite::Conn& q, const ItemPlaces& places, std::string_view asOn, bool withLots);

// The same by item id, for every item with kept line totals.
LineSums lineSums(sqlite::Conn& q, std::string_view from, std::string_view to, bool withLots);
LineSums keptLineSums(sqlite::Conn& q, std::string_view asOn, bool withLots);

// One stock move as the ledgers and histories read it. Its columns are read
// from the stock moves "m" (kind 0 an opening row, 1 a bill's line) joined
// to the bill "s" of a line.
struct LedgerMove {
  bool Opening = false;
  std::string Date, ID, Type, No, Party;  // Type "opening" and No "" for an opening row
  double Qty = 0;                         // signed: in above 0
  int64_t Rate = 0;
};
const core::FieldTable<LedgerMove>& ledgerMoveFields();
// A ledger row of a move, its quantities rounded and its balance left to the
// caller.
ItemLedgerRow ledgerRowOf(LedgerMove&& m);
// A serial trail's move: the ledger move's voucher, and whether it brought
// the serial in.
SerialMove serialMoveOf(LedgerMove&& m);

// The fields an ItemOrder is read from (see stock/sort_keys.h).
const core::FieldTable<ItemOrder>& itemOrderFields();

}  // namespace zlm::stock
