#pragma once
// How much a company holds, and starting afresh: clearing every bill and
// voucher (items, parties and settings stay), or everything that was entered
// (settings, users and the chart of accounts stay).
//
// Thread safety: each function works on the caller's connection. Errors:
// InvalidError for a mode that is neither "bills" nor "all"; the database
// layer's errors, after which the caller's transaction must roll back.
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::store {

struct DataCounts {
  int64_t Bills = 0;    // "bills": every voucher of the bill table, cancelled ones too
  int64_t Entries = 0;  // "entries": money vouchers
  int64_t Items = 0;    // "items": variants and inactive items too
  int64_t Groups = 0;   // "groups": item groups
  int64_t Parties = 0;  // "parties"
  int64_t People = 0;   // "people": the people lists
};
void to_json(core::Json& j, const DataCounts& d);

// The counts, read in one statement.
DataCounts CountData(sqlite::Conn& c);

// Clears what mode names ("bills" or "all") inside the caller's write
// transaction; the first failing statement throws, and the caller's
// rollback leaves everything as it was.
void ClearData(sqlite::WriteTx& tx, std::string_view mode);

}  // namespace zlm::store
