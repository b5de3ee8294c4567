// The variant report and stock by size, colour or attribute.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "api/auth.h"
#include "api/export.h"
#include "api/stock/handlers_stock_reports.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "api/stock/stock_report_words.h"
#include "api/voucher_rights.h"
#include "core/clock.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "http/respond.h"
#include "sheet/xlsx.h"
#include "sqlite/db.h"
#include "stock/reports_variants.h"

namespace zlm::api {
namespace {

const LabelTable& attrStockLabels() {
  static const LabelTable t = {
      {"title", {"Stock by %s", "%s वाइज़ स्टॉक", "المخزون حسب %s"}},
      {"size", {"Size", "साइज़", "المقاس"}},
      {"colour", {"Colour", "रंग", "اللون"}},
      {"items", {"Items", "आइटम", "الأصناف"}},
      {"not_set", {"Not filled", "भरा नहीं", "غير محدد"}},
  };
  return t;
}

// The words and columns of the stock by attribute workbook, from the
// request alone, so each row's cells can be made as the row is read.
struct AttrStockSheet {
  std::string Lang;
  bool ItemsMode = false;
  bool Cost = false;
  std::string NotSet;

  AttrStockSheet(const Request& r, bool withCost)
      : Lang(langOf(r)),
        ItemsMode(!r.queryValue("value").empty()),
        Cost(withCost),
        NotSet(labelOf(attrStockLabels(), "not_set", Lang)) {}

  std::vector<std::string> cells(const stock::AttrStockRow& x) const {
    std::vector<std::string> row = {x.ID == "-" && !ItemsMode ? NotSet : x.Name,
                                    ItemsMode ? x.Unit : std::to_string(x.Items), qty(x.In), qty(x.Out), qty(x.Stock)};
    if (Cost) row.push_back(moneyCell(x.Value));
    return row;
  }
};

// The workbook of rep whose rows (made by AttrStockSheet::cells) are in
// spool: its title names the dimension, and a total row ends it.
void sendAttrStock(Server& s, ResponseWriter& w, const Request& r, const stock::AttrStockReport& rep,
                   const AttrStockSheet& sh, sheet::RowSpool& spool) {
  const std::string& lang = sh.Lang;
  auto own = [&](std::string_view key) { return labelOf(attrStockLabels(), key, lang); };
  std::string dim;
  if (rep.By == "group") {
    dim = exportWord("group", lang);
  } else if (rep.By == "size" || rep.By == "colour") {
    dim = own(rep.By);
  } else {
    for (const auto& d : rep.Dims)
      if (d.By == rep.By) dim = d.Name;
  }
  std::string title = own("title");
  if (const auto at = title.find("%s"); at != std::string::npos) title.replace(at, 2, dim);
  const bool itemsMode = sh.ItemsMode;
  std::vector<std::string> head = {title};
  if (itemsMode && !r.queryValue("name").empty()) head[0] += ": " + r.queryValue("name");
  head.push_back(exportWord("as_on", lang) + " " + showDate(core::LocalDate(core::ProgramClock().now())));
  const std::string q = core::TrimSpace(r.queryValue("q"));
  if (!q.empty()) head.push_back(lotWord("search_for", lang) + ": " + q);
  std::vector<std::string> heading = {itemsMode ? exportWord("item", lang) : dim,
                                      itemsMode ? exportWord("unit", lang) : own("items"), lotWord("came", lang),
                                      lotWord("went", lang), exportWord("stock", lang)};
  std::vector<double> widths = {32, itemsMode ? 7.0 : 8.0, 10, 10, 10};
  if (sh.Cost) {
    heading.push_back(exportWord("value", lang));
    widths.push_back(14);
  }
  std::vector<std::string> total = {exportWord("total", lang), std::to_string(rep.Sum.Items), qty(rep.Sum.In),
                                    qty(rep.Sum.Out), qty(rep.Sum.Stock)};
  if (sh.Cost) total.push_back(moneyCell(rep.Sum.Value));
  spool.add(total);
  sendXLSXFrom(
      s, w, r, title, head, std::move(heading), [&spool](std::vector<std::string>& row) { return spool.next(row); },
      std::move(widths));
}

}  // namespace

void variantReport(Server& s, Request& r, ResponseWriter& w) {
  int64_t low = core::ParseInt(r.queryValue("low")).value_or(2);
  low = std::clamp<int64_t>(low, 0, 100000);
  stock::VariantReport rep = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::VariantReportOf(q, ctx.Sector, r.queryValue("from"), r.queryValue("to"), low);
  });
  const UserRef u = userOf(r);
  if (!(u && (u->Admin() || u->perms.bills))) {
    for (auto& it : rep.Items) {
      it.Amount = 0;
      for (auto& c : it.Cells) c.Amount = 0;
    }
    for (auto& t : rep.Sizes) t.Amount = 0;
    for (auto& t : rep.Colours) t.Amount = 0;
  }
  WriteJson(w, 200, stock::VariantReportJson(rep));
}

void attrStock(Server& s, Request& r, ResponseWriter& w) {
  const bool cost = seesCost(userOf(r));
  if (wantsXLSX(r)) {
    // The rows go to a spool on disk as the report hands them, and the
    // report's sums are gone before the sheet is written.
    const AttrStockSheet sh(r, cost);
    sheet::RowSpool spool;
    const stock::AttrStockReport rep = s.read([&](sqlite::Conn& q) {
      const company::SaleContext ctx = saleContext(s, q, "");
      sqlite::BulkReading bulk(q);
      return stock::EachAttrStockRow(q, ctx.Sector, r.queryValue("by"), r.queryValue("q"), r.queryValue("value"),
                                     [&](stock::AttrStockRow&& x) { spool.add(sh.cells(x)); });
    });
    return sendAttrStock(s, w, r, rep, sh, spool);
  }
  stock::AttrStockReport rep = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::AttrStockOf(q, ctx.Sector, r.queryValue("by"), r.queryValue("q"), r.queryValue("value"), pageOf(r));
  });
  if (!cost) {
    for (auto& x : rep.Rows) x.Value = 0;
    rep.Sum.Value = 0;
  }
  WriteJson(w, 200, stock::AttrStockJson(rep));
}

}  // namespace zlm::api
