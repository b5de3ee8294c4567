#pragma once
// Reading the data rows of an uploaded sheet into records to store: one
// reader per kind checks every cell, refuses a bad row with an English row
// error, leaves the template's own example rows out, catches rows that
// repeat an earlier row of the file, and notes which cells a row filled so
// that an update overwrites only those.
//
// Thread safety: pure functions over their arguments. Ownership: plain
// values. Errors: none thrown; every problem is a RowError.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/chart.h"
#include "accounts/parties.h"
#include "imports/columns.h"
#include "items/items.h"

namespace zlm::imports {

struct RowError {
  int Row = 0;      // "row", the sheet's row number from 1
  std::string Msg;  // "msg", one English sentence
};

// The cell keys a row supplied, out of those an update of a matched record
// looks at. A set of bits: a file of 20,000 rows fills one per row.
class Has {
 public:
  void insert(std::string_view key) { bits_ |= bit(key); }
  bool count(std::string_view key) const { return (bits_ & bit(key)) != 0; }

 private:
  // core::InternalError for a key not in the list.
  static uint32_t bit(std::string_view key);
  uint32_t bits_ = 0;
};

struct ItemRow {
  int Row = 0;
  items::Item Item;
  Has Supplied;
};

struct GroupRow {
  int Row = 0;
  std::vector<std::string> Path;  // levels, outermost first, untidied
  std::optional<int64_t> TaxBP;
  std::optional<std::string> HSN;
};

struct PartyRow {
  int Row = 0;
  accounts::Party Party;
  bool Indian = false;
  Has Supplied;
};

struct AccountRow {
  int Row = 0;
  accounts::Account Account;
  std::string Group;      // as typed, may be blank
  bool Explicit = false;  // the file fixed the balance's side
  Has Supplied;
};

// What every reader answers besides its records.
struct ReadCounts {
  std::vector<RowError> Errors;
  int Rows = 0;      // data rows, also those beyond the limit
  int Examples = 0;  // template example rows left out
  int Repeats = 0;   // groups only: rows repeating an earlier group
};

// What item rows take from the company and its business type.
struct ItemOptions {
  bool StockByDefault = true;
  std::string Track, Unit, HSN, LooseUnit;  // the business type's item defaults
  int64_t DefaultTaxBP = 0;                 // the company's usual rate
  std::string OpeningDate;                  // ISO day of opening stock
  std::set<std::string> Examples;           // ExampleKey of each template example
};

std::vector<ItemRow> ReadItems(const Table& t, const ImportKind& kind, const ItemOptions& o, ReadCounts& out);
std::vector<GroupRow> ReadGroups(const Table& t, const std::set<std::string>& examples, ReadCounts& out);
// country and currency decide whether mobiles are Indian.
std::vector<PartyRow> ReadParties(const Table& t, std::string_view country, std::string_view currency,
                                  std::string_view openingDate, const std::set<std::string>& examples,
                                  ReadCounts& out);
std::vector<AccountRow> ReadAccounts(const Table& t, std::string_view openingDate,
                                     const std::set<std::string>& examples, ReadCounts& out);

// A JSON object of the map, keys in sorted order; "{}" for none.
std::string AttrsJson(const std::map<std::string, std::string>& m);

}  // namespace zlm::imports
