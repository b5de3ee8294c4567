#pragma once
// Tying the lines of a supplier's bill to the shop's items: by the line's
// code, by a name learnt from earlier bills (this supplier's first, else
// the latest of any supplier), by an item whose name and size make the same
// words, and last by a likeness of words that must be clearly better than
// the runner-up. Also finding the supplier's party, and learning the pairs
// of bill name and item the user confirmed.
//
// Matching is deterministic: the same lines against the same items give
// the same answers whatever order the items were made in; two candidates
// alike within the margin leave the line for the user.
//
// Thread safety: pure functions and functions on the caller's connection;
// the word tables are constants.
// Ownership: values in, values out.
// Errors: database errors unchanged; nothing else is thrown.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/parties.h"
#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::imports {

// A likeness below this never matches.
inline constexpr double kLikeFloor = 0.6;
// The best likeness must lead the second best by at least this much.
inline constexpr double kLikeMargin = 0.1;
// The longest name key learnt, in bytes.
inline constexpr std::size_t kMaxBillNameKey = 200;

// One bill line to match.
struct BillName {
  std::string Name;  // "name", as on the bill
  std::string Code;  // "code", as on the bill
  void read(const core::JsonIn& in);
};

// The match of one line: the item and how it was found ("code", "learnt",
// "name" or "like"), both empty when nothing matched.
struct BillMatch {
  std::string ItemID;  // "itemId"
  std::string How;     // "how"
  bool operator==(const BillMatch&) const = default;
};

// A confirmed pair of bill name and item.
struct BillPair {
  std::string Name;    // "name"
  std::string ItemID;  // "itemId"
  void read(const core::JsonIn& in);
};

// The supplier of a bill as one text: the tax id (trimmed, upper case),
// else "p:" and the party id, else "n:" and the name key of the name, else
// "" (no supplier).
std::string SupplierKey(std::string_view taxID, std::string_view partyID, std::string_view name);

// The words of an item name: lower case, digits of any script as ASCII,
// numbers apart from letters ("500ml" gives 500 and ml), "1.50" as "1.5",
// and units in one spelling ("gms" gives g).
std::vector<std::string> BillWords(std::string_view name);
// The words joined by single blanks.
std::string BillKey(std::string_view name);

// How alike a bill name and an item are, from their words: 0 to 1.
double Likeness(const std::vector<std::string>& billWords, const std::vector<std::string>& itemWords);

// One match for each line, in order, among the active items of sector that
// are no active item's parent.
std::vector<BillMatch> MatchBill(sqlite::Conn& q, std::string_view sector, std::string_view supplierKey,
                                 const std::vector<BillName>& lines);

// Stores the pairs under the supplier key, replacing an earlier pair of the
// same name; pairs without a name key, without an item, with a key over
// kMaxBillNameKey bytes or naming a missing item are passed over. Nothing
// is stored for an empty supplier key.
void LearnBillNames(sqlite::WriteTx& tx, std::string_view supplierKey, const std::vector<BillPair>& pairs);

// The party of a tax id, else of a name (letter case of ASCII ignored);
// among several, a creditor first, then the latest changed.
std::optional<accounts::Party> FindSupplier(sqlite::Conn& q, std::string_view taxID, std::string_view name);

}  // namespace zlm::imports
