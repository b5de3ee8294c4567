#include "stock/reports_codes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "billing/billing.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "items/search.h"
#include "stock/internal.h"

namespace zlm::stock {
namespace {

using billing::RoundQty;

// One row per code of the report's items: the main code and every extra
// code, with the bill that brought it and what moved under it.
constexpr const char* kCodeWith =
    "WITH mv AS (SELECT l.item_id, l.barcode, SUM(CASE WHEN l.stock_qty > 0 THEN l.stock_qty ELSE 0 END) AS qin, "
    "    -SUM(CASE WHEN l.stock_qty < 0 THEN l.stock_qty ELSE 0 END) AS qout, COUNT(DISTINCT l.sale_id) AS bills, "
    "    MAX(s.bill_date) AS last "
    "  FROM sale_lines l JOIN sales s ON s.id = l.sale_id "
    "  WHERE l.barcode <> '' AND l.stock_qty <> 0 GROUP BY l.item_id, l.barcode), "
    "codes AS (SELECT id AS item_id, barcode AS code, 1 AS def, substr(created_at, 1, 10) AS added, '' AS sale_id, "
    "    0 AS ord FROM items WHERE barcode <> '' "
    "  UNION ALL SELECT item_id, code, 0, substr(added, 1, 10), sale_id, id FROM item_barcodes) "
    "SELECT ";
constexpr const char* kCodeFrom =
    " FROM codes c JOIN items i ON i.id = c.item_id "
    "LEFT JOIN sales s ON c.sale_id <> '' AND s.id = c.sale_id "
    "LEFT JOIN mv m ON m.item_id = c.item_id AND m.barcode = c.code "
    "WHERE ";
constexpr const char* kCodeOrder = " ORDER BY i.name COLLATE NOCASE, i.id, c.def DESC, c.ord";

// The report's stock items without a main code, with all their stock.
constexpr const char* kNoCodeRows =
    " FROM items i JOIN item_stock k ON k.item_id = i.id "
    "WHERE i.barcode = '' AND i.stockable = 1 AND ";

bool codeMatch(const std::string& needle, const BarcodeRow& r) {
  return needle.empty() || core::ToLower(r.Code + '\0' + r.Item + '\0' + r.Group).find(needle) != std::string::npos;
}

// A code's row and the columns of the report's query it is read from: the
// code "c", its item "i", the bill that brought it "s" and what moved under
// it "m". "in" and "out" are read unrounded; "added" is the bill's date when
// a bill brought the code.
const core::FieldTable<BarcodeRow>& barcodeRowFields() {
  using core::Field;
  using R = BarcodeRow;
  static const core::FieldTable<R> table{
      Field("code", &R::Code).column("c.code"),
      Field("itemId", &R::ItemID).column("i.id"),
      Field("item", &R::Item).column("i.name"),
      Field("group", &R::Group).column("i.grp"),
      Field("unit", &R::Unit).column("i.unit"),
      Field("default", &R::Default).column("c.def"),
      Field("codes", &R::Codes)
          .column("(SELECT count(*) FROM item_barcodes x WHERE x.item_id = i.id) + (i.barcode <> '')"),
      Field("added", &R::Added).column("COALESCE(NULLIF(s.bill_date, ''), c.added)"),
      Field("fromId", &R::FromID).column("c.sale_id"),
      Field("fromType", &R::FromType).column("COALESCE(s.vtype, '')"),
      Field("fromNo", &R::FromNo).column("COALESCE(COALESCE(s.series, '') || '-' || s.bill_no, '')"),
      Field("party", &R::Party).column("COALESCE(s.party_name, '')"),
      Field("in", &R::In)
          .column("COALESCE(m.qin, 0) + CASE WHEN c.def = 1 THEN "
                  "COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = i.id), 0) ELSE 0 END"),
      Field("out", &R::Out).column("COALESCE(m.qout, 0)"),
      Field("stock", &R::Stock),
      Field("bills", &R::Bills).column("COALESCE(m.bills, 0)"),
      Field("last", &R::Last).column("COALESCE(m.last, '')"),
  };
  return table;
}

// The row of a stock item without a main code: the item "i" and its stock "k".
const core::FieldTable<BarcodeRow>& noCodeRowFields() {
  using core::Field;
  using R = BarcodeRow;
  static const core::FieldTable<R> table{
      Field("itemId", &R::ItemID).column("i.id"),
      Field("item", &R::Item).column("i.name"),
      Field("group", &R::Group).column("i.grp"),
      Field("unit", &R::Unit).column("i.unit"),
      Field("in", &R::In).column("k.opening + k.stock_in"),
      Field("out", &R::Out).column("k.stock_out"),
      Field("codes", &R::Codes).column("(SELECT count(*) FROM item_barcodes x WHERE x.item_id = i.id)"),
  };
  return table;
}

// Where an extra code came from: the code "b" and the bill that brought it "s".
const core::FieldTable<BarcodeRow>& codeSourceFields() {
  using core::Field;
  using R = BarcodeRow;
  static const core::FieldTable<R> table{
      Field("added", &R::Added).column("COALESCE(NULLIF(s.bill_date, ''), substr(b.added, 1, 10))"),
      Field("fromId", &R::FromID).column("b.sale_id"),
      Field("fromType", &R::FromType).column("COALESCE(s.vtype, '')"),
      Field("fromNo", &R::FromNo).column("COALESCE(COALESCE(s.series, '') || '-' || s.bill_no, '')"),
      Field("party", &R::Party).column("COALESCE(s.party_name, '')"),
  };
  return table;
}

// The item a code history is of, with its main code and the day it was made.
struct CodeItem {
  std::string ItemID, Item, Group, Unit, Main, Created;
};

const core::FieldTable<CodeItem>& codeItemFields() {
  using core::Field;
  using R = CodeItem;
  static const core::FieldTable<R> table{
      Field("itemId", &R::ItemID).column("id"),  Field("item", &R::Item).column("name"),
      Field("group", &R::Group).column("grp"),   Field("unit", &R::Unit).column("unit"),
      Field("main", &R::Main).column("barcode"), Field("created", &R::Created).column("substr(created_at, 1, 10)"),
  };
  return table;
}

// Rounds a row's quantities read unrounded and works out its stock.
void settle(BarcodeRow& r) {
  const double in = r.In, out = r.Out;
  r.In = RoundQty(in);
  r.Out = RoundQty(out);
  r.Stock = RoundQty(in - out);
}

const core::FieldTable<BarcodeCounts>& barcodeCountFields() {
  using core::Field;
  using R = BarcodeCounts;
  static const core::FieldTable<R> table{
      Field("all", &R::All),       Field("many", &R::Many), Field("new", &R::New),
      Field("unused", &R::Unused), Field("none", &R::None),
  };
  return table;
}

const core::FieldTable<BarcodeReport>& barcodeReportFields() {
  using core::Field;
  using R = BarcodeReport;
  static const core::FieldTable<R> table{
      Field("status", &R::Status),
      Field("counts", &R::Counts, barcodeCountFields()),
      Field("total", &R::Total),
      Field("sum", &R::Sum, barcodeRowFields()),
      Field("rows", &R::Rows, barcodeRowFields()),
  };
  return table;
}

}  // namespace

BarcodeReport EachBarcodeRow(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                             const std::function<void(BarcodeRow&&)>& each) {
  BarcodeReport out;
  out.Status =
      status == "many" || status == "new" || status == "unused" || status == "none" ? std::string(status) : "all";
  const std::string needle = core::ToLower(core::TrimSpace(search));
  const items::SqlWhere where = items::ItemWhere(q, sector, items::ItemQuery{});
  int64_t listed = 0;
  double in = 0, outQty = 0, stock = 0;
  auto list = [&](BarcodeRow&& r) {
    in += r.In;
    outQty += r.Out;
    stock += r.Stock;
    ++listed;
    each(std::move(r));
  };
  {
    sqlite::Stmt st = q.prepare(std::string(kCodeWith) + barcodeRowFields().Columns() + kCodeFrom + "(" + where.sql +
                                ")" + kCodeOrder);
    items::BindArgs(st, where.args);
    while (st.next()) {
      BarcodeRow r;
      barcodeRowFields().ReadColumns(sqlite::StmtRow(st), r);
      if (!codeMatch(needle, r)) continue;
      const bool unused = r.Bills == 0 && r.In == 0;
      settle(r);
      const bool many = r.Codes > 1, fresh = !r.FromID.empty();
      ++out.Counts.All;
      out.Counts.Many += many;
      out.Counts.New += fresh;
      out.Counts.Unused += unused;
      if (out.Status == "all" || (out.Status == "many" && many) || (out.Status == "new" && fresh) ||
          (out.Status == "unused" && unused)) {
        list(std::move(r));
      }
    }
  }
  {
    sqlite::Stmt st = q.prepare("SELECT " + noCodeRowFields().Columns() + kNoCodeRows + "(" + where.sql +
                                ") ORDER BY i.name COLLATE NOCASE");
    items::BindArgs(st, where.args);
    while (st.next()) {
      BarcodeRow r;
      noCodeRowFields().ReadColumns(sqlite::StmtRow(st), r);
      if (!codeMatch(needle, r)) continue;
      settle(r);
      ++out.Counts.None;
      if (out.Status == "none") list(std::move(r));
    }
  }
  out.Sum.In = in;
  out.Sum.Out = outQty;
  out.Sum.Stock = stock;
  out.Total = listed;
  return out;
}

BarcodeReport BarcodeReportOf(sqlite::Conn& q, std::string_view sector, std::string_view search,
                              std::string_view status, const store::Page& page) {
  std::vector<BarcodeRow> listed;
  BarcodeReport out =
      EachBarcodeRow(q, sector, search, status, [&listed](BarcodeRow&& r) { listed.push_back(std::move(r)); });
  const auto [a, b] = page.span(listed.size());
  out.Rows.assign(std::make_move_iterator(listed.begin() + static_cast<std::ptrdiff_t>(a)),
                  std::make_move_iterator(listed.begin() + static_cast<std::ptrdiff_t>(b)));
  return out;
}

core::Json BarcodeReportJson(const BarcodeReport& r) {
  core::Json o;
  barcodeReportFields().Write(r, o);
  return o;
}

BarcodeHistory EachBarcodeHistoryRow(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                                     std::string_view code, const std::function<void(ItemLedgerRow&&)>& each) {
  BarcodeHistory h;
  BarcodeRow& r = h.Head;
  r.Code = core::TrimSpace(code);
  CodeItem item;
  {
    sqlite::Stmt st =
        q.query("SELECT " + codeItemFields().Columns() + " FROM items WHERE id = ? AND sector = ?", itemID, sector);
    if (!st.next()) throw core::NotFoundError();
    codeItemFields().ReadColumns(sqlite::StmtRow(st), item);
  }
  r.ItemID = item.ItemID;
  r.Item = item.Item;
  r.Group = item.Group;
  r.Unit = item.Unit;
  const std::string& main = item.Main;
  if (!main.empty()) h.Codes.push_back(main);
  {
    sqlite::Stmt st = q.query("SELECT code FROM item_barcodes WHERE item_id = ? ORDER BY id", r.ItemID);
    while (st.next()) h.Codes.push_back(st.text(0));
  }
  r.Default = r.Code == main;
  if (r.Default) {
    r.Added = item.Created;
  } else {
    sqlite::Stmt st = q.query("SELECT " + codeSourceFields().Columns() +
                                  " FROM item_barcodes b LEFT JOIN sales s ON b.sale_id <> '' AND s.id = b.sale_id "
                                  "WHERE b.item_id = ? AND b.code = ? ORDER BY b.id LIMIT 1",
                              r.ItemID, r.Code);
    if (st.next()) codeSourceFields().ReadColumns(sqlite::StmtRow(st), r);
  }
  // The lines under the code and, for the main code, the opening rows, in
  // the order of the books.
  sqlite::Stmt st =
      q.query("SELECT " + ledgerMoveFields().Columns() +
                  " FROM (SELECT 0 AS kind, o.date AS day, '' AS sale_id, o.qty AS qty, o.rate AS rate, o.id AS ln "
                  "      FROM opening_stock o WHERE ?3 AND o.item_id = ?1 "
                  "      UNION ALL "
                  "      SELECT 1, s.bill_date, l.sale_id, l.stock_qty, l.price, l.ln "
                  "      FROM sale_lines l JOIN sales s ON s.id = l.sale_id "
                  "      WHERE l.item_id = ?1 AND l.barcode = ?2 AND l.stock_qty <> 0) m "
                  "LEFT JOIN sales s ON m.kind = 1 AND s.id = m.sale_id "
                  "ORDER BY m.kind, m.day, s.created_at, s.rowid, m.ln",
              r.ItemID, r.Code, r.Default);
  double in = 0, out = 0;
  bool any = false;
  while (st.next()) {
    LedgerMove m;
    ledgerMoveFields().ReadColumns(sqlite::StmtRow(st), m);
    if (m.Qty > 0)
      in += m.Qty;
    else
      out -= m.Qty;
    ItemLedgerRow row = ledgerRowOf(std::move(m));
    row.Balance = RoundQty(in - out);
    any = true;
    each(std::move(row));
  }
  if (!any && std::find(h.Codes.begin(), h.Codes.end(), r.Code) == h.Codes.end()) {
    throw core::NotFoundError();
  }
  r.In = RoundQty(in);
  r.Out = RoundQty(out);
  r.Stock = RoundQty(r.In - r.Out);
  return h;
}

BarcodeHistory BarcodeHistoryOf(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                                std::string_view code) {
  std::vector<ItemLedgerRow> rows;
  BarcodeHistory h =
      EachBarcodeHistoryRow(q, sector, itemID, code, [&rows](ItemLedgerRow&& r) { rows.push_back(std::move(r)); });
  h.Rows = std::move(rows);
  return h;
}

core::Json BarcodeHistoryJson(const BarcodeHistory& h) {
  // The head row, its codes listed where the row counts them, without the
  // row's bill count and last sale; the ledger's rows after it.
  core::Json o;
  barcodeRowFields().Write(h.Head, o);
  o["codes"] = h.Codes;
  o.erase("bills");
  o.erase("last");
  core::Json& rows = o["rows"] = core::Json::array();
  for (const auto& r : h.Rows) rows.push_back(ItemLedgerRowJson(r));
  return o;
}

}  // namespace zlm::stock
