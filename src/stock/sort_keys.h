#pragma once
// Sort keys for the stock report orders, built while the rows are read so
// that the rows need not come sorted from SQLite.
//
// Thread safety: plain values. Ownership: a SortKeys owns its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::stock {

// Sort keys for the report orders: each Append adds one field so that whole
// keys compared byte by byte (as std::string compares them) order rows as
// SQLite's ORDER BY on those fields does. The reports read their rows in
// table order and sort one short key per row instead of having SQLite sort
// every selected column of every row. Texts hold no NUL byte, which ends
// each text field, so a text sorts before the longer texts it begins.

// COLLATE NOCASE: only A to Z are folded, every other byte stays.
inline void AppendNocaseKey(std::string& key, std::string_view text) {
  // Copied whole, then folded in place: one append per field, not per byte.
  const std::size_t at = key.size();
  key.append(text);
  for (std::size_t k = at; k < key.size(); ++k)
    if (key[k] >= 'A' && key[k] <= 'Z') key[k] = static_cast<char>(key[k] - 'A' + 'a');
  key.push_back('\0');
}

// BINARY.
inline void AppendTextKey(std::string& key, std::string_view text) {
  key.append(text);
  key.push_back('\0');
}

// An integer, as eight bytes from the highest with the sign bit flipped.
inline void AppendIntKey(std::string& key, int64_t v) {
  const auto u = static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
  char bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<char>((u >> (56 - 8 * k)) & 0xFF);
  key.append(bytes, sizeof bytes);
}

// What orders an item row of the stock summary and valuation beside its own
// fields: the parent's name (the item's own when it has none), size order,
// creation and storage order. Read from a query over items i LEFT JOIN
// items p (the parent).
struct ItemOrder {
  std::string Name;
  int64_t SizeSort = 0;
  std::string Created;
  int64_t RowID = 0;
};

// The keys of many rows end to end in one buffer: a key is appended to
// Bytes with the Append functions and closed with Close, so a list of any
// length costs no allocation per row.
struct SortKeys {
  std::string Bytes;
  std::vector<std::size_t> Ends;

  void Close() { Ends.push_back(Bytes.size()); }
  // The item order the stock summary and valuation share: group text and
  // name without regard to case, then parent id, size order, creation and
  // rowid, so that a plain item and the variants of a parent of the same
  // name stay apart and variants follow their parent's size order.
  void AddItemOrder(std::string_view group, std::string_view parentID, const ItemOrder& o) {
    AppendNocaseKey(Bytes, group);
    AppendNocaseKey(Bytes, o.Name);
    AppendTextKey(Bytes, parentID);
    AppendIntKey(Bytes, o.SizeSort);
    AppendTextKey(Bytes, o.Created);
    AppendIntKey(Bytes, o.RowID);
    Close();
  }
  std::size_t size() const { return Ends.size(); }
  std::string_view At(std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : Ends[k - 1];
    return std::string_view(Bytes).substr(from, Ends[k] - from);
  }
  // The positions of the keys in key order; rows of equal keys keep the
  // order they were read in.
  std::vector<uint32_t> Sorted() const {
    std::vector<uint32_t> at(Ends.size());
    for (uint32_t k = 0; k < at.size(); ++k) at[k] = k;
    std::stable_sort(at.begin(), at.end(), [this](uint32_t a, uint32_t b) { return At(a) < At(b); });
    return at;
  }
  // The positions from..to of Sorted() (to at most size()), in that
  // order, without ordering the rest: a page of a long list costs a pass
  // over its keys, not a sort of them all.
  std::vector<uint32_t> SortedSpan(std::size_t from, std::size_t to) const {
    to = std::min(to, size());
    from = std::min(from, to);
    std::vector<uint32_t> at(Ends.size());
    for (uint32_t k = 0; k < at.size(); ++k) at[k] = k;
    // Equal keys keep their reading order, as in Sorted().
    const auto less = [this](uint32_t a, uint32_t b) {
      const std::string_view x = At(a), y = At(b);
      return x < y || (x == y && a < b);
    };
    const auto first = at.begin() + static_cast<std::ptrdiff_t>(from);
    std::nth_element(at.begin(), first, at.end(), less);
    std::partial_sort(first, at.begin() + static_cast<std::ptrdiff_t>(to), at.end(), less);
    return std::vector<uint32_t>(first, at.begin() + static_cast<std::ptrdiff_t>(to));
  }
};

}  // namespace zlm::stock
