#include "stock/reports_codes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "billing/billing.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "items/search.h"

namespace zlm::stock {
namespace {

using billing::RoundQty;

// One row per code of the report's items: the main code and every extra
// code, with the bill that brought it and what moved under it.
constexpr const char* kCodeRows =
    "WITH mv AS (SELECT l.item_id, l.barcode, SUM(CASE WHEN l.stock_qty > 0 THEN l.stock_qty ELSE 0 END) AS qin, "
    "    -SUM(CASE WHEN l.stock_qty < 0 THEN l.stock_qty ELSE 0 END) AS qout, COUNT(DISTINCT l.sale_id) AS bills, "
    "    MAX(s.bill_date) AS last "
    "  FROM sale_lines l JOIN sales s ON s.id = l.sale_id "
    "  WHERE l.barcode <> '' AND l.stock_qty <> 0 GROUP BY l.item_id, l.barcode), "
    "codes AS (SELECT id AS item_id, barcode AS code, 1 AS def, substr(created_at, 1, 10) AS added, '' AS sale_id, "
    "    0 AS ord FROM items WHERE barcode <> '' "
    "  UNION ALL SELECT item_id, code, 0, substr(added, 1, 10), sale_id, id FROM item_barcodes) "
    "SELECT c.code, i.id, i.name, i.grp, i.unit, c.def, "
    "  (SELECT count(*) FROM item_barcodes x WHERE x.item_id = i.id) + (i.barcode <> ''), c.added, c.sale_id, "
    "  COALESCE(s.vtype, ''), COALESCE(s.series, ''), s.bill_no, COALESCE(s.party_name, ''), "
    "  COALESCE(s.bill_date, ''), "
    "  COALESCE(m.qin, 0) + CASE WHEN c.def = 1 THEN "
    "    COALESCE((SELECT SUM(o.qty) FROM opening_stock o WHERE o.item_id = i.id), 0) ELSE 0 END, "
    "  COALESCE(m.qout, 0), COALESCE(m.bills, 0), COALESCE(m.last, '') "
    "FROM codes c JOIN items i ON i.id = c.item_id "
    "LEFT JOIN sales s ON c.sale_id <> '' AND s.id = c.sale_id "
    "LEFT JOIN mv m ON m.item_id = c.item_id AND m.barcode = c.code "
    "WHERE ";
constexpr const char* kCodeOrder = " ORDER BY i.name COLLATE NOCASE, i.id, c.def DESC, c.ord";

// The report's stock items without a main code, with all their stock.
constexpr const char* kNoCodeRows =
    "SELECT i.id, i.name, i.grp, i.unit, k.opening + k.stock_in, k.stock_out, "
    "  (SELECT count(*) FROM item_barcodes x WHERE x.item_id = i.id) "
    "FROM items i JOIN item_stock k ON k.item_id = i.id "
    "WHERE i.barcode = '' AND i.stockable = 1 AND ";

bool codeMatch(const std::string& needle, const BarcodeRow& r) {
  return needle.empty() || core::ToLower(r.Code + '\0' + r.Item + '\0' + r.Group).find(needle) != std::string::npos;
}

std::string billNoOf(const sqlite::Stmt& st, int series) {
  return st.isNull(series + 1) ? "" : st.text(series) + "-" + std::to_string(st.int64(series + 1));
}

const core::FieldTable<BarcodeRow>& barcodeRowFields() {
  using core::Field;
  using R = BarcodeRow;
  static const core::FieldTable<R> table{
      Field("code", &R::Code),         Field("itemId", &R::ItemID),     Field("item", &R::Item),
      Field("group", &R::Group),       Field("unit", &R::Unit),         Field("default", &R::Default),
      Field("codes", &R::Codes),       Field("added", &R::Added),       Field("fromId", &R::FromID),
      Field("fromType", &R::FromType), Field("fromNo", &R::FromNo),     Field("party", &R::Party),
      Field("in", &R::In),             Field("out", &R::Out),           Field("stock", &R::Stock),
      Field("bills", &R::Bills),       Field("last", &R::Last),
  };
  return table;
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

BarcodeReport EachBarcodeRow(sqlite::Conn& q, std::string_view sector, std::string_view search,
                             std::string_view status, const std::function<void(BarcodeRow&&)>& each) {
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
    sqlite::Stmt st = q.prepare(std::string(kCodeRows) + "(" + where.sql + ")" + kCodeOrder);
    items::BindArgs(st, where.args);
    while (st.next()) {
      BarcodeRow r;
      r.Code = st.text(0);
      r.ItemID = st.text(1);
      r.Item = st.text(2);
      r.Group = st.text(3);
      if (!codeMatch(needle, r)) continue;
      r.Unit = st.text(4);
      r.Default = st.int64(5) != 0;
      r.Codes = st.int64(6);
      r.Added = st.text(7);
      r.FromID = st.text(8);
      r.FromType = st.text(9);
      r.FromNo = billNoOf(st, 10);
      r.Party = st.text(12);
      if (!r.FromID.empty() && !st.text(13).empty()) r.Added = st.text(13);
      r.In = RoundQty(st.real(14));
      r.Out = RoundQty(st.real(15));
      r.Stock = RoundQty(st.real(14) - st.real(15));
      r.Bills = st.int64(16);
      r.Last = st.text(17);
      const bool many = r.Codes > 1, fresh = !r.FromID.empty(), unused = r.Bills == 0 && st.real(14) == 0;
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
    sqlite::Stmt st = q.prepare(std::string(kNoCodeRows) + "(" + where.sql + ") ORDER BY i.name COLLATE NOCASE");
    items::BindArgs(st, where.args);
    while (st.next()) {
      BarcodeRow r;
      r.ItemID = st.text(0);
      r.Item = st.text(1);
      r.Group = st.text(2);
      if (!codeMatch(needle, r)) continue;
      r.Unit = st.text(3);
      r.In = RoundQty(st.real(4));
      r.Out = RoundQty(st.real(5));
      r.Stock = RoundQty(st.real(4) - st.real(5));
      r.Codes = st.int64(6);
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

core::Json BarcodeReportJSON(const BarcodeReport& r) {
  core::Json o;
  barcodeReportFields().Write(r, o);
  return o;
}

BarcodeHistory EachBarcodeHistoryRow(sqlite::Conn& q, std::string_view sector, std::string_view itemID,
                                     std::string_view code, const std::function<void(ItemLedgerRow&&)>& each) {
  BarcodeHistory h;
  BarcodeRow& r = h.Head;
  r.Code = core::TrimSpace(code);
  std::string main, created;
  {
    sqlite::Stmt st =
        q.query("SELECT id, name, grp, unit, barcode, substr(created_at, 1, 10) FROM items WHERE id = ? AND sector = ?",
                itemID, sector);
    if (!st.next()) throw core::NotFoundError();
    r.ItemID = st.text(0);
    r.Item = st.text(1);
    r.Group = st.text(2);
    r.Unit = st.text(3);
    main = st.text(4);
    created = st.text(5);
  }
  if (!main.empty()) h.Codes.push_back(main);
  {
    sqlite::Stmt st = q.query("SELECT code FROM item_barcodes WHERE item_id = ? ORDER BY id", r.ItemID);
    while (st.next()) h.Codes.push_back(st.text(0));
  }
  r.Default = r.Code == main;
  if (r.Default) {
    r.Added = created;
  } else {
    sqlite::Stmt st = q.query(
        "SELECT substr(b.added, 1, 10), b.sale_id, COALESCE(s.vtype, ''), COALESCE(s.series, ''), s.bill_no, "
        "COALESCE(s.party_name, ''), COALESCE(s.bill_date, '') FROM item_barcodes b "
        "LEFT JOIN sales s ON b.sale_id <> '' AND s.id = b.sale_id WHERE b.item_id = ? AND b.code = ? "
        "ORDER BY b.id LIMIT 1",
        r.ItemID, r.Code);
    if (st.next()) {
      r.Added = st.text(0);
      r.FromID = st.text(1);
      r.FromType = st.text(2);
      r.FromNo = billNoOf(st, 3);
      r.Party = st.text(5);
      if (!st.text(6).empty()) r.Added = st.text(6);
    }
  }
  // The lines under the code and, for the main code, the opening rows.
  sqlite::Stmt st = q.query(
      "SELECT 0 AS kind, o.date, '' AS id, 'opening', '' AS series, NULL AS no, '' AS party, o.qty, o.rate, '' AS at, "
      "       0 AS seq, o.id AS ln FROM opening_stock o WHERE ?3 AND o.item_id = ?1 "
      "UNION ALL "
      "SELECT 1, s.bill_date, s.id, s.vtype, s.series, s.bill_no, s.party_name, l.stock_qty, l.price, s.created_at, "
      "       s.rowid, l.ln FROM sale_lines l JOIN sales s ON s.id = l.sale_id "
      "WHERE l.item_id = ?1 AND l.barcode = ?2 AND l.stock_qty <> 0 "
      "ORDER BY kind, 2, at, seq, ln",
      r.ItemID, r.Code, r.Default);
  double in = 0, out = 0;
  bool any = false;
  while (st.next()) {
    ItemLedgerRow m;
    m.Date = st.text(1);
    m.ID = st.text(2);
    m.Type = st.text(3);
    m.No = billNoOf(st, 4);
    m.Party = st.text(6);
    const double qty = st.real(7);
    if (qty > 0) {
      m.In = RoundQty(qty);
      in += qty;
    } else {
      m.Out = RoundQty(-qty);
      out -= qty;
    }
    m.Rate = st.int64(8);
    m.Balance = RoundQty(in - out);
    any = true;
    each(std::move(m));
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

core::Json BarcodeHistoryJSON(const BarcodeHistory& h) {
  // The head row, its codes listed where the row counts them, without the
  // row's bill count and last sale; the ledger's rows after it.
  core::Json o;
  barcodeRowFields().Write(h.Head, o);
  o["codes"] = h.Codes;
  o.erase("bills");
  o.erase("last");
  core::Json& rows = o["rows"] = core::Json::array();
  for (const auto& r : h.Rows) rows.push_back(ItemLedgerRowJSON(r));
  return o;
}

}  // namespace zlm::stock
