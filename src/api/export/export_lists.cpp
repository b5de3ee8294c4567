// The party list's and the stock report's workbooks, and the stock report
// itself: its rows in JSON for the screen or as the stock workbook.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "accounts/parties.h"
#include "api/auth.h"
#include "api/export.h"
#include "api/export_labels.h"
#include "api/export/handlers_export.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "core/errors.h"
#include "http/respond.h"
#include "sheet/xlsx.h"
#include "sqlite/db.h"
#include "stock/figures.h"
#include "stock/reports_list.h"

namespace zlm::api {
namespace {

// An amount as its money text and side: "Dr" above 0, "Cr" below, none at 0.
std::pair<std::string, std::string> drcrCells(int64_t paise) {
  if (paise == 0) return {"0.00", ""};
  std::string text = moneyCell(paise);
  if (paise > 0) return {text, "Dr"};
  return {text.substr(1), "Cr"};
}

// A string member of a JSON object's text, else "".
std::string attrText(const nlohmann::json& attrs, const char* key) {
  if (!attrs.is_object()) return "";
  const auto it = attrs.find(key);
  return it != attrs.end() && it->is_string() ? it->get<std::string>() : "";
}

// Basis points as a percentage in its shortest form: 1800 is 18, 1250 is 12.5.
std::string percentOf(int bp) {
  const int64_t v = bp;
  const uint64_t a = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  std::string s = std::to_string(a / 100);
  if (a % 100 != 0) {
    s += "." + std::to_string(100 + a % 100).substr(1);
    if (s.back() == '0') s.pop_back();
  }
  return (v < 0 ? "-" : "") + s;
}

// The rows the stock report shows, all at once or one at a time. The one
// place that says where stock rows come from, so moving the stock reads
// changes these lines alone.
std::vector<stock::StockRow> stockRowsOf(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query) {
  return stock::StockReport(q, sector, query);
}
void eachStockRowOf(sqlite::Conn& q, std::string_view sector, const items::ItemQuery& query,
                    const std::function<void(stock::StockRow&&)>& each) {
  stock::EachStockRow(q, sector, query, each);
}

void hideRowCost(items::Item& it) {
  it.Cost = 0;
  if (it.Opening)
    for (auto& o : *it.Opening) o.Rate = 0;
}

}  // namespace

bool itemsRight(const users::Perms& p, const RuleRequest&) { return p.items; }

int64_t stockValue(const stock::StockRow& row) {
  if (!row.item.Stockable || !(row.Stock > 0)) return 0;
  const int64_t rate = row.item.Cost != 0 ? row.item.Cost : row.item.Price;
  // Quantities carry three decimals: in thousandths the product is exact.
  const double milli = std::round(row.Stock * 1000);
  if (!(milli < 9.2e18)) throw core::InvalidError("The stock of an item is too large to value.");
  const __int128 p = static_cast<__int128>(static_cast<int64_t>(milli)) * rate;
  const __int128 v = (p >= 0 ? p + 500 : p - 500) / 1000;
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
    throw core::InvalidError("The stock value of an item is too large to show.");
  }
  return static_cast<int64_t>(v);
}

void exportParties(Server& s, ResponseWriter& w, const Request& r, const std::vector<accounts::Party>& parties) {
  const std::string lang = langOf(r);
  const LabelTable& l = exportLabels();
  const std::string customer = labelOf(l, "customer", lang), supplier = labelOf(l, "supplier", lang);
  RowSource rows = rowsOf(parties, [customer, supplier](const accounts::Party& p) -> std::vector<std::string> {
    const auto attrs = nlohmann::json::parse(p.Attrs, nullptr, false);
    std::string type = p.GroupID;
    if (p.GroupID == "debtors") type = customer;
    if (p.GroupID == "creditors") type = supplier;
    auto [opening, openingSide] = drcrCells(p.Opening);
    auto [balance, balanceSide] = drcrCells(p.Balance);
    return {p.Name,      p.Mobile, type,       attrText(attrs, "city"), attrText(attrs, "taxId"), opening,
            openingSide, balance,  balanceSide};
  });
  std::vector<std::string> heading = headingsOf({"name", "mobile", "type", "city", "tax_id", "opening"}, lang);
  heading.push_back("Dr/Cr");
  heading.push_back(labelOf(l, "balance", lang));
  heading.push_back("Dr/Cr");
  const std::string title = labelOf(l, "parties", lang);
  sendXLSXFrom(s, w, r, title, {title}, std::move(heading), std::move(rows), {30, 13, 12, 16, 18, 13, 6, 13, 6},
               {1, 4});
}

namespace {

// The cells of a stock list row; costs (purchase rate and value) only when showCost.
std::vector<std::string> stockListCells(const stock::StockRow& row, bool showCost) {
  const items::Item& it = row.item;
  std::vector<std::string> cells = {it.Name, it.Group, it.Barcode, it.Unit, moneyCell(it.Price), moneyCell(it.MRP)};
  if (showCost) cells.push_back(moneyCell(it.Cost));
  cells.push_back(percentOf(it.TaxBP));
  for (double q : {row.Opening, row.In, row.Out, row.Stock}) cells.push_back(it.Stockable ? qty(q) : "");
  if (showCost) cells.push_back(moneyCell(stockValue(row)));
  cells.push_back(it.MinQty != 0 ? qty(it.MinQty) : "");
  cells.push_back(it.MaxQty != 0 ? qty(it.MaxQty) : "");
  cells.push_back(it.Location);
  return cells;
}

// The stock workbook with its data rows (made by stockListCells) coming from
// out while the sheet is written.
void sendStockList(Server& s, ResponseWriter& w, const Request& r, RowSource out, bool showCost) {
  const std::string lang = langOf(r);
  const LabelTable& l = exportLabels();
  const LabelTable& place = reorderLabels();
  std::vector<std::string> heading = headingsOf({"item", "group", "barcode", "unit", "rate", "mrp"}, lang);
  std::vector<double> widths = {32, 22, 16, 7, 12, 12};
  if (showCost) {
    heading.push_back(labelOf(l, "cost", lang));
    widths.push_back(12);
  }
  for (const char* k : {"tax", "opening", "in", "out", "stock"}) heading.push_back(labelOf(l, k, lang));
  for (double wd : {7, 10, 10, 10, 10}) widths.push_back(wd);
  if (showCost) {
    heading.push_back(labelOf(l, "value", lang));
    widths.push_back(14);
  }
  for (const char* k : {"min", "max", "location"}) heading.push_back(labelOf(place, k, lang));
  for (double wd : {10, 10, 16}) widths.push_back(wd);
  const std::string title = labelOf(l, "stock_list", lang);
  sendXLSXFrom(s, w, r, title, {title}, std::move(heading), std::move(out), std::move(widths), {2});
}

}  // namespace

void exportStock(Server& s, ResponseWriter& w, const Request& r, const std::vector<stock::StockRow>& rows,
                 bool showCost) {
  sendStockList(s, w, r, rowsOf(rows, [showCost](const stock::StockRow& row) { return stockListCells(row, showCost); }),
                showCost);
}

namespace {

// The paged stock list, folded or not: every row's figures from the sums
// kept per item, the item records for the page alone.
void stockPage(Server& s, Request& r, ResponseWriter& w, bool cost) {
  const std::string which = r.queryValue("stock");
  __int128 value = 0;
  std::size_t total = 0;
  std::vector<stock::StockRow> rows = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    std::function<bool(const stock::StockFigure&)> keep;
    if (which == "in" || which == "out") {
      keep = [&](const stock::StockFigure& f) {
        return !(f.Stockable && (which == "in" ? !(f.Stock > 0) : f.Stock > 0));
      };
    }
    const stock::StockFigureList all = stock::StockFigureRows(q, ctx.Sector, itemQuery(r), keep);
    stock::StockRow one;
    for (const auto& f : all.Rows) {
      one.item.Stockable = f.Stockable;
      one.item.Cost = f.Cost;
      one.item.Price = f.Price;
      one.Stock = f.Stock;
      value += stockValue(one);
    }
    total = all.Rows.size();
    const auto [from, to] = pageOf(r).span(total);
    return stock::StockRowsOf(q, all.Span(from, to));
  });
  core::Json list = core::Json::array();
  for (auto& row : rows) {
    if (!cost) hideRowCost(row.item);
    list.push_back(stock::StockRowJson(row));
  }
  std::map<std::string, int64_t> sums;
  if (cost) {
    if (value > std::numeric_limits<int64_t>::max()) {
      throw core::InvalidError("The stock value is too large to show.");
    }
    sums["value"] = static_cast<int64_t>(value);
  }
  WriteJsonText(w, 200, pagedText(core::DumpJson(list), static_cast<int64_t>(total), sums));
}

}  // namespace

void stockReport(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const bool cost = seesCost(u);
  if (r.queryValue("paged") == "1" && !wantsXLSX(r)) return stockPage(s, r, w, cost);
  const std::string which = r.queryValue("stock");
  // Items whose stock is not tracked stay in both the in and the out list.
  auto left = [&which](const stock::StockRow& row) {
    return (which == "in" || which == "out") && row.item.Stockable &&
           (which == "in" ? !(row.Stock > 0) : row.Stock > 0);
  };
  if (wantsXLSX(r)) {
    // The rows go to a spool on disk as they are read: a list of any length
    // takes little memory, and the database is not held while the client
    // downloads.
    sheet::RowSpool spool;
    s.read([&](sqlite::Conn& q) {
      const company::SaleContext ctx = saleContext(s, q, "");
      sqlite::BulkReading bulk(q);
      eachStockRowOf(q, ctx.Sector, itemQuery(r), [&](stock::StockRow&& row) {
        if (!left(row)) spool.add(stockListCells(row, cost));
      });
    });
    return sendStockList(
        s, w, r, [&spool](std::vector<std::string>& row) { return spool.next(row); }, cost);
  }
  std::vector<stock::StockRow> rows = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stockRowsOf(q, ctx.Sector, itemQuery(r));
  });
  std::erase_if(rows, left);
  // Without the paged form the answer is every row: offset and limit page
  // only the paged form.
  core::Json list = core::Json::array();
  for (auto& row : rows) {
    if (!cost) hideRowCost(row.item);
    list.push_back(stock::StockRowJson(row));
  }
  WriteJson(w, 200, list);
}

}  // namespace zlm::api
