// The barcode routes: the report of every code, one code's history and
// adding a scanned code to an item.
#include <nlohmann/json.hpp>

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
#include "core/utf8.h"
#include "http/respond.h"
#include "items/items.h"
#include "sheet/xlsx.h"
#include "sqlite/db.h"
#include "stock/reports_codes.h"

namespace zlm::api {
namespace {

// Gives each key its words in English, Hindi and Arabic, in that order. Apart from "all", the
// report's statuses are used as keys unchanged by sendBarcodeReport, so a new status needs an
// entry here under the same name. The static table is built on the first call and shared by later
// ones, which hold only a reference to it.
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

// The cells of a barcode report's row.
std::vector<std::string> barcodeCells(const stock::BarcodeRow& c, std::string_view lang) {
  // An empty Code marks a row for an item without a barcode, so it is tested before Default, which
  // has a meaning only for a real code.
  const std::string kind = c.Code.empty() ? codeWord("no_code", lang) : codeWord(c.Default ? "default" : "other", lang);
  // Without a source voucher number the cell stays empty, rather than showing a voucher name with
  // nothing after it.
  const std::string came = c.FromNo.empty() ? "" : movementName(c.FromType, lang) + " " + c.FromNo;
  // These fourteen cells must keep the order of the headings and widths in sendBarcodeReport; a
  // column added here has to be added to both lists there.
  return {c.Code,    c.Item,     c.Group,      kind,   std::to_string(c.Codes), showDate(c.Added), came, c.Party,
          qty(c.In), qty(c.Out), qty(c.Stock), c.Unit, std::to_string(c.Bills), showDate(c.Last)};
}

// The barcode report workbook whose rows (made by barcodeCells) are in
// spool; rep has the status and the sums.
void sendBarcodeReport(Server& s, ResponseWriter& w, const Request& r, const stock::BarcodeReport& rep,
                       sheet::RowSpool& spool) {
  const std::string lang = langOf(r);
  // The status "all" is stored in the table as "all_codes"; other statuses are looked up by their
  // own name.
  const std::string status = rep.Status == "all" ? "all_codes" : rep.Status;
  std::vector<std::string> head = {codeWord("code_rep", lang) + ": " + codeWord(status, lang),
                                   exportWord("as_on", lang) + " " + showDate(core::LocalDate(core::ProgramClock().now()))};
  // A search of spaces alone trims to nothing and adds no line to the heading.
  const std::string q = core::TrimSpace(r.queryValue("q"));
  if (!q.empty()) head.push_back(lotWord("search_for", lang) + ": " + q);
  std::vector<std::string> heading = {
      codeWord("barcode", lang),  exportWord("item", lang), exportWord("group", lang),   codeWord("kind", lang),
      codeWord("code_rep", lang), codeWord("added", lang),  codeWord("came_with", lang), codeWord("supplier", lang),
      exportWord("in", lang),     exportWord("out", lang),  exportWord("stock", lang),   exportWord("unit", lang),
      codeWord("bills", lang),    codeWord("last", lang)};
  // The total goes into the spool as its last row, so this must come after the data rows and
  // before the sending below starts to read. The label and seven blanks fill eight cells, which
  // puts the sums in columns nine to eleven under in, out and stock. Unit, bills and last use get
  // no cell.
  spool.add(
      {exportWord("total", lang), "", "", "", "", "", "", "", qty(rep.Sum.In), qty(rep.Sum.Out), qty(rep.Sum.Stock)});
  // The rows are pulled from the spool one at a time through the lambda, which holds the caller's
  // spool by reference instead of a copy of the rows.
  sendXLSXFrom(s, w, r, codeWord("code_rep", lang), head, std::move(heading),
               [&spool](std::vector<std::string>& row) { return spool.next(row); },
               {18, 30, 16, 10, 9, 11, 16, 24, 9, 9, 9, 7, 7, 11}, {0});
}

// The code's history workbook whose rows (made by historyCells) are in spool.
void sendBarcodeHistory(Server& s, ResponseWriter& w, const Request& r, const stock::BarcodeHistory& h,
                        sheet::RowSpool& spool) {
  const std::string lang = langOf(r);
  const stock::BarcodeRow& c = h.Head;
  const std::string dot = " \u00b7 ";
  // The line grows by the parts that are known: the code and its kind are always there, then the
  // date added, the source voucher and the supplier.
  std::string line =
      codeWord("barcode", lang) + " " + c.Code + " (" + codeWord(c.Default ? "default" : "other", lang) + ")";
  if (!c.Added.empty()) line += dot + codeWord("added", lang) + " " + showDate(c.Added);
  // The supplier sits inside this test because it is shown as part of where the code came from;
  // with no source voucher number it is left out too.
  if (!c.FromNo.empty()) {
    line += dot + movementName(c.FromType, lang) + " " + c.FromNo;
    if (!c.Party.empty()) line += dot + c.Party;
  }
  std::string codes;
  // The separator goes before each code but the first, so codes A, B and C give "A, B, C" with no
  // comma left at either end.
  for (const auto& k : h.Codes) codes += (codes.empty() ? "" : ", ") + k;
  sendXLSXFrom(s, w, r, c.Item + " " + c.Code,
               {codeWord("code_hist", lang) + ": " + c.Item + " (" + c.Unit + ")", line,
                codeWord("item_codes", lang) + ": " + codes},
               headingsOf({"date", "voucher", "no", "party", "in", "out", "balance", "rate"}, lang),
               historyRows(spool, lang, c.In, c.Out, c.Stock), {12, 18, 10, 34, 10, 10, 12, 12}, {2});
}

// Clears the item's cost and the rate of each opening entry in the given object. addItemBarcode
// calls it on the item returned by the write, after that write has ended, so only the reply
// changes.
void hideCodeItemCost(items::Item& it) {
  it.Cost = 0;
  // Opening may be absent, so it is tested before it is dereferenced.
  if (it.Opening)
    for (auto& o : *it.Opening) o.Rate = 0;
}

}  // namespace

// Answers in one of two forms from the same search and status: a workbook with the rows of the
// whole report, or JSON with the one page chosen by pageOf.
void barcodeReport(Server& s, Request& r, ResponseWriter& w) {
  if (wantsXLSX(r)) {
    // The rows go to a spool on disk as they are read, so a list of any
    // length takes little memory.
    const std::string lang = langOf(r);
    // Declared outside the read, because the rows added inside it are read back after the read has
    // returned.
    sheet::RowSpool spool;
    const stock::BarcodeReport rep = s.read([&](sqlite::Conn& q) {
      const company::SaleContext ctx = saleContext(s, q, "");
      sqlite::BulkReading bulk(q);
      return stock::EachBarcodeRow(q, ctx.Sector, r.queryValue("q"), r.queryValue("status"),
                                   [&](stock::BarcodeRow&& row) { spool.add(barcodeCells(row, lang)); });
    });
    // Sending starts once the read is over, so a slow download does not keep it open. The return
    // stops the JSON reply from being written as well.
    return sendBarcodeReport(s, w, r, rep, spool);
  }
  const stock::BarcodeReport rep = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::BarcodeReportOf(q, ctx.Sector, r.queryValue("q"), r.queryValue("status"), pageOf(r));
  });
  WriteJson(w, 200, stock::BarcodeReportJson(rep));
}

// Both forms hide the same rates from a user who may not see cost: the workbook row by row before
// spooling, the JSON on the finished list.
void barcodeHistory(Server& s, Request& r, ResponseWriter& w) {
  const bool cost = seesCost(userOf(r));
  if (wantsXLSX(r)) {
    const std::string lang = langOf(r);
    sheet::RowSpool spool;
    const stock::BarcodeHistory h = s.read([&](sqlite::Conn& q) {
      const company::SaleContext ctx = saleContext(s, q, "");
      sqlite::BulkReading bulk(q);
      return stock::EachBarcodeHistoryRow(q, ctx.Sector, r.queryValue("item"), r.queryValue("code"),
                                          [&](stock::ItemLedgerRow&& row) {
                                            // The rate must be cleared before historyCells turns
                                            // it into text, since the spooled cells are sent as
                                            // they are. Rows whose type costRate does not pick
                                            // keep their rate.
                                            if (!cost && costRate(row.Type)) row.Rate = 0;
                                            spool.add(historyCells(row, lang));
                                          });
    });
    return sendBarcodeHistory(s, w, r, h, spool);
  }
  stock::BarcodeHistory h = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::BarcodeHistoryOf(q, ctx.Sector, r.queryValue("item"), r.queryValue("code"));
  });
  if (!cost) {
    for (auto& row : h.Rows)
      if (costRate(row.Type)) row.Rate = 0;
  }
  WriteJson(w, 200, stock::BarcodeHistoryJson(h));
}

// The item comes from the path and the new code from the JSON body. The reply is the whole item as
// AddItemBarcode returned it, with its costs cleared if the user may not see them.
void addItemBarcode(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  items::Item it = s.write([&](sqlite::WriteTx& tx) {
    const company::SaleContext ctx = saleContext(s, tx, "");
    const core::Json body = ReadJsonValue(r);
    // Checked before the field is read, because a body may be valid JSON and still be a list or a
    // plain value.
    if (!body.is_object()) core::JsonIn::fail();
    std::string code;
    core::JsonIn(body).get("code", code);
    return items::AddItemBarcode(tx, ctx.Sector, r.pathValue("id"), code);
  });
  if (!seesCost(u)) hideCodeItemCost(it);
  WriteJson(w, 200, items::ItemJson(it));
}

}  // namespace zlm::api
