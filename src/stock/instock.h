#pragma once
// What of one item is in stock by batch and by serial number, worked out
// from its stock movements (the stock_moves view: opening rows and the
// lines that move stock).
//
// Reads only, through the caller's connection. Errors: database errors
// unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::stock {

struct Lot {
  std::string Batch;   // "batch"
  std::string Mfg;     // "mfg", the greatest stored
  std::string Expiry;  // "expiry", the greatest stored
  double Qty = 0;      // "qty", in the base unit
  int64_t MRP = 0;     // "mrp" of the latest incoming entry with one
};

struct ItemLots {
  std::vector<Lot> Batches;          // "batches": holding stock, by expiry (none last), then batch
  std::vector<std::string> Serials;  // "serials": in stock, byte order
};

// An id that names no item gives two empty lists.
ItemLots ItemLotsOf(sqlite::Conn& c, std::string_view itemID);
core::Json ItemLotsJson(const ItemLots& l);

// How many of the sector's active items that keep stock track batches and
// serial numbers: by their setting, or by any batch or serial on record.
struct LotCounts {
  int64_t Batch = 0;   // "batch"
  int64_t Serial = 0;  // "serial"
};
LotCounts LotCountsOf(sqlite::Conn& c, std::string_view sector);

}  // namespace zlm::stock
