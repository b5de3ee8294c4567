// The reorder report with its workbook, and the sector's racks.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "api/auth.h"
#include "api/export.h"
#include "api/export_labels.h"
#include "api/stock/handlers_stock.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "billing/billing.h"
#include "core/clock.h"
#include "http/respond.h"
#include "sqlite/exact_sum.h"
#include "stock/reorder.h"

namespace zlm::api {
namespace {

// The caller has already cleared the costs when cost is false; here the flag only decides whether
// the two money columns exist. Heading, widths and cells must keep one order, 10 columns or 12
// with cost.
void exportReorder(Server& s, ResponseWriter& w, const Request& r, const std::vector<stock::ReorderRow>& rows,
                   bool cost) {
  const std::string lang = langOf(r);
  const LabelTable& rl = reorderLabels();
  const LabelTable& el = exportLabels();
  std::vector<std::string> heading = {labelOf(rl, "item", lang),     labelOf(el, "group", lang),
                                      labelOf(rl, "location", lang), labelOf(el, "unit", lang),
                                      labelOf(el, "stock", lang),    labelOf(rl, "min", lang),
                                      labelOf(rl, "max", lang),      labelOf(rl, "order", lang),
                                      labelOf(rl, "sold30", lang),   labelOf(el, "supplier", lang)};
  std::vector<double> widths = {34, 20, 14, 8, 10, 10, 10, 12, 12, 26};
  if (cost) {
    heading.push_back(labelOf(el, "cost", lang));
    heading.push_back(labelOf(el, "value", lang));
    widths.insert(widths.end(), {13, 14});
  }
  // Stays empty without the cost right or without rows, and the workbook then has no total row.
  Rows tail;
  if (cost && !rows.empty()) {
    __int128 total = 0;
    // The value is that of the quantity to order, not of the stock in hand, and is summed in 128
    // bits so that it cannot overflow.
    for (const auto& row : rows) total += billing::Value(row.Cost, row.Order);
    std::vector<std::string> last(heading.size());
    last.front() = labelOf(el, "total", lang);
    // The amount lands under the value heading only because that heading was added last.
    last.back() = moneyCell(sqlite::Saturated(total));
    tail.push_back(std::move(last));
  }
  RowSource out = rowsOf(
      rows,
      [cost](const auto& row) {
        // A maximum that is not above 0 is left blank, while the other quantities are written even
        // when they are 0.
        std::vector<std::string> cells = {row.Name,
                                          row.Group,
                                          row.Location,
                                          row.Unit,
                                          qty(row.Stock),
                                          qty(row.MinQty),
                                          row.MaxQty > 0 ? qty(row.MaxQty) : "",
                                          qty(row.Order),
                                          qty(row.Sold30),
                                          row.Supplier};
        if (cost) {
          cells.push_back(moneyCell(row.Cost));
          cells.push_back(moneyCell(billing::Value(row.Cost, row.Order)));
        }
        return cells;
      },
      std::move(tail));
  const std::string title = labelOf(rl, "title", lang);
  sendXLSXFrom(s, w, r, title, {title}, std::move(heading), std::move(out), std::move(widths));
}

}  // namespace

void reorderReport(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const bool cost = seesCost(u);
  stock::ReorderQuery query;
  query.Q = r.queryValue("q");
  query.GroupID = r.queryValue("group");
  query.Location = r.queryValue("location");
  query.Show = r.queryValue("show");
  const bool xlsx = wantsXLSX(r);
  std::vector<std::string> locations;
  // The racks serve the screen's filter and are not part of the workbook, so they are read for the
  // JSON answer alone.
  std::vector<stock::ReorderRow> rows = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    if (!xlsx) locations = stock::Locations(q, ctx.Sector);
    // The report is given today's date in local time, taken from the program's clock.
    return stock::ReorderReport(q, ctx.Sector, query, core::LocalDate(core::ProgramClock().now()));
  });
  // Cleared before either answer is built: the JSON rows then carry a cost of 0, while the
  // workbook drops the cost columns altogether.
  if (!cost)
    for (auto& row : rows) row.Cost = 0;
  if (xlsx) return exportReorder(s, w, r, rows, cost);
  core::Json list = core::Json::array();
  for (const auto& row : rows) list.push_back(stock::ReorderRowJson(row));
  WriteJson(w, 200, core::Json{{"rows", std::move(list)}, {"locations", std::move(locations)}});
}

void itemLocations(Server& s, Request& r, ResponseWriter& w) {
  // The sector is the shop's own, so a request cannot ask for the racks of another one.
  std::vector<std::string> list = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::Locations(q, ctx.Sector);
  });
  WriteJson(w, 200, core::Json(list));
}

}  // namespace zlm::api
