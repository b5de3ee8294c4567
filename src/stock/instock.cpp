#include "stock/instock.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "stock/lots.h"

namespace zlm::stock {

ItemLots ItemLotsOf(sqlite::Conn& c, std::string_view itemID) {
  // The batch check and the bill's MRP read the same batches.
  ItemLots out;
  for (auto& b : BatchStockOf(c, itemID)) {
    if (b.Qty < 0.000001) continue;
    out.Batches.push_back(Lot{std::move(b.Batch), std::move(b.Mfg), std::move(b.Expiry), b.Qty, b.MRP});
  }
  for (auto& [s, n] : SerialStock(c, itemID))
    if (n > 0) out.Serials.push_back(s);
  return out;
}

LotCounts LotCountsOf(sqlite::Conn& c, std::string_view sector) {
  // Any line counts here, also one of a cancelled bill: it is a record of
  // the item's batches or serials, not a movement.
  sqlite::Stmt st = c.query(
      "SELECT COALESCE(SUM(i.track = 'batch' "
      "OR EXISTS (SELECT 1 FROM sale_lines l WHERE l.item_id = i.id AND l.batch <> '') "
      "OR EXISTS (SELECT 1 FROM opening_stock o WHERE o.item_id = i.id AND o.batch <> '')), 0), "
      "COALESCE(SUM(i.track = 'serial' "
      "OR EXISTS (SELECT 1 FROM sale_lines l WHERE l.item_id = i.id AND l.serials <> '') "
      "OR EXISTS (SELECT 1 FROM opening_stock o WHERE o.item_id = i.id AND o.serials <> '')), 0) "
      "FROM items i WHERE i.sector = ?1 AND i.active = 1 AND i.stockable = 1",
      sector);
  LotCounts out;
  if (st.next()) {
    out.Batch = st.int64(0);
    out.Serial = st.int64(1);
  }
  return out;
}

core::Json ItemLotsJSON(const ItemLots& l) {
  core::Json batches = core::Json::array();
  for (const auto& b : l.Batches)
    batches.push_back(
        core::Json{{"batch", b.Batch}, {"mfg", b.Mfg}, {"expiry", b.Expiry}, {"qty", b.Qty}, {"mrp", b.MRP}});
  core::Json serials = core::Json::array();
  for (const auto& s : l.Serials) serials.push_back(s);
  return core::Json{{"batches", std::move(batches)}, {"serials", std::move(serials)}};
}

}  // namespace zlm::stock
