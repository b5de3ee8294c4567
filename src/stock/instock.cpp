#include "stock/instock.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/fields.h"
#include "stock/lots.h"

namespace zlm::stock {

namespace {

const core::FieldTable<Lot>& lotFields() {
  using core::Field;
  static const core::FieldTable<Lot> table{
      Field("batch", &Lot::Batch), Field("mfg", &Lot::Mfg), Field("expiry", &Lot::Expiry),
      Field("qty", &Lot::Qty),     Field("mrp", &Lot::MRP),
  };
  return table;
}

const core::FieldTable<ItemLots>& itemLotsFields() {
  using core::Field;
  static const core::FieldTable<ItemLots> table{
      Field("batches", &ItemLots::Batches, lotFields()),
      Field("serials", &ItemLots::Serials),
  };
  return table;
}

// The items of a sector that keep batches, and those that keep serials.
const core::FieldTable<LotCounts>& itemLotCountFields() {
  using core::Field;
  static const core::FieldTable<LotCounts> table{
      Field("batch", &LotCounts::Batch)
          .column("COALESCE(SUM(i.track = 'batch' "
                  "OR EXISTS (SELECT 1 FROM sale_lines l WHERE l.item_id = i.id AND l.batch <> '') "
                  "OR EXISTS (SELECT 1 FROM opening_stock o WHERE o.item_id = i.id AND o.batch <> '')), 0)"),
      Field("serial", &LotCounts::Serial)
          .column("COALESCE(SUM(i.track = 'serial' "
                  "OR EXISTS (SELECT 1 FROM sale_lines l WHERE l.item_id = i.id AND l.serials <> '') "
                  "OR EXISTS (SELECT 1 FROM opening_stock o WHERE o.item_id = i.id AND o.serials <> '')), 0)"),
  };
  return table;
}

}  // namespace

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
  sqlite::Stmt st = c.query("SELECT " + itemLotCountFields().Columns() +
                                " FROM items i WHERE i.sector = ?1 AND i.active = 1 AND i.stockable = 1",
                            sector);
  LotCounts out;
  if (st.next()) itemLotCountFields().ReadColumns(sqlite::StmtRow(st), out);
  return out;
}

core::Json ItemLotsJson(const ItemLots& l) {
  core::Json out;
  itemLotsFields().Write(l, out);
  return out;
}

}  // namespace zlm::stock
