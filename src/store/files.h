#pragma once
// A company database as a closed file: its summary before a restore and its
// logo for the company list, read without opening the company.
//
// Thread safety: each call reads through a connection of its own. Errors:
// the database layer's errors (sqlite/dbfile.h); the key (32 raw bytes, empty
// for a plain file) is registered only while the call runs.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::store {

// The summary of a database shown before a restore.
struct ShopInfo {
  std::string Shop;      // "shop"
  std::string Sector;    // "sector"
  int64_t Bills = 0;     // "bills"
  std::string LastBill;  // "lastBill"
  int64_t Parties = 0;   // "parties"
  int64_t Items = 0;     // "items"
};
void to_json(core::Json& j, const ShopInfo& s);

// Checks a closed file and reads its summary.
ShopInfo Inspect(const std::string& path, std::string_view key);

// The summary of the company open on c.
ShopInfo ReadShopInfo(sqlite::Conn& c);

// The "logo" setting of a closed file; empty when there is none.
std::string FileLogo(const std::string& path, std::string_view key);

}  // namespace zlm::store
