// The variant report and stock by size, colour or attribute.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "api/auth.h"
#include "api/export.h"
#include "api/handlers_stock_reports.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "api/stock_report_words.h"
#include "api/voucher_rights.h"
#include "core/clock.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "http/respond.h"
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

void sendAttrStock(Server& s, ResponseWriter& w, const Request& r, const stock::AttrStockReport& rep, bool cost) {
  const std::string lang = langOf(r);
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
  const bool itemsMode = !r.queryValue("value").empty();
  std::vector<std::string> head = {title};
  if (itemsMode && !r.queryValue("name").empty()) head[0] += ": " + r.queryValue("name");
  head.push_back(exportWord("as_on", lang) + " " + showDate(core::LocalDate(core::ProgramClock().now())));
  const std::string q = core::TrimSpace(r.queryValue("q"));
  if (!q.empty()) head.push_back(lotWord("search_for", lang) + ": " + q);
  std::vector<std::string> heading = {itemsMode ? exportWord("item", lang) : dim,
                                      itemsMode ? exportWord("unit", lang) : own("items"), lotWord("came", lang),
                                      lotWord("went", lang), exportWord("stock", lang)};
  std::vector<double> widths = {32, itemsMode ? 7.0 : 8.0, 10, 10, 10};
  if (cost) {
    heading.push_back(exportWord("value", lang));
    widths.push_back(14);
  }
  std::vector<std::string> total = {exportWord("total", lang), std::to_string(rep.Sum.Items), qty(rep.Sum.In),
                                    qty(rep.Sum.Out), qty(rep.Sum.Stock)};
  if (cost) total.push_back(moneyCell(rep.Sum.Value));
  const std::string notSet = own("not_set");
  RowSource rows = rowsOf(
      rep.Rows,
      [itemsMode, cost, notSet](const auto& x) {
        std::vector<std::string> row = {x.ID == "-" && !itemsMode ? notSet : x.Name,
                                        itemsMode ? x.Unit : std::to_string(x.Items), qty(x.In), qty(x.Out),
                                        qty(x.Stock)};
        if (cost) row.push_back(moneyCell(x.Value));
        return row;
      },
      Rows{std::move(total)});
  sendXLSXFrom(s, w, r, title, head, std::move(heading), std::move(rows), std::move(widths));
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
  WriteJSON(w, 200, stock::VariantReportJSON(rep));
}

void attrStock(Server& s, Request& r, ResponseWriter& w) {
  stock::AttrStockReport rep = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::AttrStockOf(q, ctx.Sector, r.queryValue("by"), r.queryValue("q"), r.queryValue("value"), pageOf(r));
  });
  const bool cost = seesCost(userOf(r));
  if (!cost) {
    for (auto& x : rep.Rows) x.Value = 0;
    rep.Sum.Value = 0;
  }
  if (wantsXLSX(r)) return sendAttrStock(s, w, r, rep, cost);
  WriteJSON(w, 200, stock::AttrStockJSON(rep));
}

}  // namespace zlm::api
