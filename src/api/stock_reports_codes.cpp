// The barcode routes: the report of every code, one code's history and
// adding a scanned code to an item.
#include <nlohmann/json.hpp>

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
#include "core/utf8.h"
#include "http/respond.h"
#include "items/items.h"
#include "stock/reports_codes.h"

namespace zlm::api {
namespace {

const LabelTable& codeLabels() {
  static const LabelTable t = {
      {"barcode", {"Barcode", "बारकोड", "الباركود"}},
      {"code_rep", {"Barcodes", "बारकोड", "الباركودات"}},
      {"code_hist", {"Barcode history", "बारकोड इतिहास", "سجل الباركود"}},
      {"default", {"Default", "मुख्य", "الأساسي"}},
      {"other", {"Other", "दूसरा", "آخر"}},
      {"kind", {"Type", "प्रकार", "النوع"}},
      {"added", {"Added on", "जोड़ा गया", "أضيف في"}},
      {"came_with", {"Came with", "किसके साथ आया", "وصل مع"}},
      {"supplier", {"Supplier", "सप्लायर", "المورد"}},
      {"bills", {"Bills", "बिल", "الفواتير"}},
      {"last", {"Last used", "आख़िरी बार", "آخر استخدام"}},
      {"all_codes", {"All barcodes", "सभी बारकोड", "كل الباركودات"}},
      {"many", {"Items with many barcodes", "कई बारकोड वाले आइटम", "أصناف بعدة باركودات"}},
      {"new", {"New barcodes from purchases", "ख़रीद से आए नए बारकोड", "باركودات جديدة من المشتريات"}},
      {"unused", {"Never bought or sold", "कभी ख़रीदा या बेचा नहीं", "لم يُشترَ أو يُبع أبداً"}},
      {"none", {"Items without a barcode", "बिना बारकोड के आइटम", "أصناف بلا باركود"}},
      {"no_code", {"No barcode", "बारकोड नहीं", "بلا باركود"}},
      {"item_codes", {"All barcodes of this item", "इस आइटम के सभी बारकोड", "كل باركودات هذا الصنف"}},
  };
  return t;
}

std::string codeWord(std::string_view key, std::string_view lang) { return labelOf(codeLabels(), key, lang); }

void sendBarcodeReport(Server& s, ResponseWriter& w, const Request& r, const stock::BarcodeReport& rep) {
  const std::string lang = langOf(r);
  const std::string status = rep.Status == "all" ? "all_codes" : rep.Status;
  std::vector<std::string> head = {codeWord("code_rep", lang) + ": " + codeWord(status, lang),
                                   exportWord("as_on", lang) + " " + showDate(core::LocalDate(core::ProgramClock().now()))};
  const std::string q = core::TrimSpace(r.queryValue("q"));
  if (!q.empty()) head.push_back(lotWord("search_for", lang) + ": " + q);
  std::vector<std::string> heading = {
      codeWord("barcode", lang),  exportWord("item", lang), exportWord("group", lang),   codeWord("kind", lang),
      codeWord("code_rep", lang), codeWord("added", lang),  codeWord("came_with", lang), codeWord("supplier", lang),
      exportWord("in", lang),     exportWord("out", lang),  exportWord("stock", lang),   exportWord("unit", lang),
      codeWord("bills", lang),    codeWord("last", lang)};
  RowSource rows = rowsOf(
      rep.Rows,
      [lang](const auto& c) -> std::vector<std::string> {
        const std::string kind =
            c.Code.empty() ? codeWord("no_code", lang) : codeWord(c.Default ? "default" : "other", lang);
        const std::string came = c.FromNo.empty() ? "" : movementName(c.FromType, lang) + " " + c.FromNo;
        return {c.Code,    c.Item,     c.Group,      kind,   std::to_string(c.Codes), showDate(c.Added), came, c.Party,
                qty(c.In), qty(c.Out), qty(c.Stock), c.Unit, std::to_string(c.Bills), showDate(c.Last)};
      },
      Rows{{exportWord("total", lang), "", "", "", "", "", "", "", qty(rep.Sum.In), qty(rep.Sum.Out),
            qty(rep.Sum.Stock)}});
  sendXLSXFrom(s, w, r, codeWord("code_rep", lang), head, std::move(heading), std::move(rows),
               {18, 30, 16, 10, 9, 11, 16, 24, 9, 9, 9, 7, 7, 11}, {0});
}

void sendBarcodeHistory(Server& s, ResponseWriter& w, const Request& r, const stock::BarcodeHistory& h) {
  const std::string lang = langOf(r);
  const stock::BarcodeRow& c = h.Head;
  const std::string dot = " \u00b7 ";
  std::string line =
      codeWord("barcode", lang) + " " + c.Code + " (" + codeWord(c.Default ? "default" : "other", lang) + ")";
  if (!c.Added.empty()) line += dot + codeWord("added", lang) + " " + showDate(c.Added);
  if (!c.FromNo.empty()) {
    line += dot + movementName(c.FromType, lang) + " " + c.FromNo;
    if (!c.Party.empty()) line += dot + c.Party;
  }
  std::string codes;
  for (const auto& k : h.Codes) codes += (codes.empty() ? "" : ", ") + k;
  RowSource rows = rowsOf(
      h.Rows,
      [lang](const auto& m) -> std::vector<std::string> {
        return {showDate(m.Date),  movementName(m.Type, lang), m.No,           partyOr(lang, m.Party, m.Type),
                qtyIfAbove0(m.In), qtyIfAbove0(m.Out),         qty(m.Balance), moneyIfAbove0(m.Rate)};
      },
      Rows{{"", "", "", exportWord("total", lang), qty(c.In), qty(c.Out), qty(c.Stock), ""}});
  sendXLSXFrom(s, w, r, c.Item + " " + c.Code,
               {codeWord("code_hist", lang) + ": " + c.Item + " (" + c.Unit + ")", line,
                codeWord("item_codes", lang) + ": " + codes},
               headingsOf({"date", "voucher", "no", "party", "in", "out", "balance", "rate"}, lang), std::move(rows),
               {12, 18, 10, 34, 10, 10, 12, 12}, {2});
}

void hideCodeItemCost(items::Item& it) {
  it.Cost = 0;
  if (it.Opening)
    for (auto& o : *it.Opening) o.Rate = 0;
}

}  // namespace

void barcodeReport(Server& s, Request& r, ResponseWriter& w) {
  const stock::BarcodeReport rep = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::BarcodeReportOf(q, ctx.Sector, r.queryValue("q"), r.queryValue("status"), pageOf(r));
  });
  if (wantsXLSX(r)) return sendBarcodeReport(s, w, r, rep);
  WriteJSON(w, 200, stock::BarcodeReportJSON(rep));
}

void barcodeHistory(Server& s, Request& r, ResponseWriter& w) {
  stock::BarcodeHistory h = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::BarcodeHistoryOf(q, ctx.Sector, r.queryValue("item"), r.queryValue("code"));
  });
  if (!seesCost(userOf(r))) {
    for (auto& row : h.Rows)
      if (costRate(row.Type)) row.Rate = 0;
  }
  if (wantsXLSX(r)) return sendBarcodeHistory(s, w, r, h);
  WriteJSON(w, 200, stock::BarcodeHistoryJSON(h));
}

void addItemBarcode(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  items::Item it = s.write([&](sqlite::WriteTx& tx) {
    const company::SaleContext ctx = saleContext(s, tx, "");
    const core::Json body = ReadJSONValue(r);
    if (!body.is_object()) core::JsonIn::fail();
    std::string code;
    core::JsonIn(body).get("code", code);
    return items::AddItemBarcode(tx, ctx.Sector, r.pathValue("id"), code);
  });
  if (!seesCost(u)) hideCodeItemCost(it);
  WriteJSON(w, 200, items::ItemJSON(it));
}

}  // namespace zlm::api
