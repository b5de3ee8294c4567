// The batch and serial routes: the shop's counts, the batch and expiry
// report, one batch's history, the serial-number report and one serial's
// history, as JSON or one-sheet workbooks.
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
#include "core/fmt.h"
#include "core/utf8.h"
#include "http/respond.h"
#include "items/lots.h"
#include "sheet/xlsx.h"
#include "sqlite/db.h"
#include "stock/instock.h"
#include "stock/reports_lots.h"

namespace zlm::api {
namespace {

// The "as on today" line and, for a search, the search line.
std::vector<std::string> asOnAndSearch(const Request& r, std::string_view lang) {
  // The date line is always first; it is the shop program's clock turned into a local date, not a
  // date taken from the request.
  std::vector<std::string> out = {exportWord("as_on", lang) + " " + showDate(core::LocalDate(core::ProgramClock().now()))};
  const std::string q = core::TrimSpace(r.queryValue("q"));
  // Callers append whatever comes back, so a blank search simply gives them one line instead of
  // two.
  if (!q.empty()) out.push_back(lotWord("search_for", lang) + ": " + q);
  return out;
}

// Puts the number of days into the translated text in place of its first "%d", so each language
// can place the number where its grammar wants it. With 30 days, a text "a %d b" becomes "a 30 b".
std::string expiringText(std::string_view lang, int days) {
  std::string t = lotWord("expiring", lang);
  const auto at = t.find("%d");
  // A text without the mark is returned as it is; calling replace with npos would throw. The 2 is
  // the length of "%d".
  if (at != std::string::npos) t.replace(at, 2, std::to_string(days));
  return t;
}

// The cells of a batch report's row; the value column only with cost.
std::vector<std::string> batchCells(const stock::BatchRow& b, bool cost) {
  // Days is tested for presence, not for zero: a batch with no day count gets an empty cell, while
  // one with 0 days left shows "0".
  std::vector<std::string> row = {b.Item,
                                  b.Group,
                                  b.Batch,
                                  items::ShowLot(b.Mfg),
                                  items::ShowLot(b.Expiry),
                                  b.Days ? std::to_string(*b.Days) : "",
                                  qty(b.In),
                                  qty(b.Out),
                                  qty(b.Stock),
                                  b.Unit};
  // The value is the last column, so leaving it out shifts no other cell. sendBatchReport must add
  // its heading, width and total under the same cost flag.
  if (cost) row.push_back(moneyCell(b.Value));
  return row;
}

// The batch report workbook whose rows (made by batchCells) are in spool;
// rep has the status, the days and the sums.
void sendBatchReport(Server& s, ResponseWriter& w, const Request& r, const stock::BatchReport& rep, bool cost,
                     sheet::RowSpool& spool) {
  const std::string lang = langOf(r);
  // Any status other than the three named ones is titled as in stock. The days in the "soon" title
  // come from the report, not from the request.
  std::string status = rep.Status == "expired" ? lotWord("expired", lang)
                       : rep.Status == "all"   ? lotWord("all_batches", lang)
                       : rep.Status == "soon"  ? expiringText(lang, rep.Days)
                                               : lotWord("in_stock", lang);
  std::vector<std::string> head = {lotWord("batch_rep", lang) + ": " + status};
  for (auto& l : asOnAndSearch(r, lang)) head.push_back(std::move(l));
  std::vector<std::string> heading = {exportWord("item", lang), exportWord("group", lang), lotWord("batch", lang),
                                      lotWord("mfg", lang),     lotWord("expiry", lang),   lotWord("days_left", lang),
                                      exportWord("in", lang),   exportWord("out", lang),   exportWord("stock", lang),
                                      exportWord("unit", lang)};
  std::vector<double> widths = {32, 18, 14, 10, 11, 10, 9, 9, 9, 7};
  // Heading and width grow together here; with the value there are eleven of each, without it ten,
  // the same as the cells made by batchCells.
  if (cost) {
    heading.push_back(exportWord("value", lang));
    widths.push_back(13);
  }
  // The label and five blanks fill the first six columns, so the sums fall under in, out and
  // stock. The blank after them stands under unit and keeps the value sum, when there is one, in
  // the eleventh column.
  std::vector<std::string> total = {exportWord("total", lang), "", "", "", "", "", qty(rep.Sum.In), qty(rep.Sum.Out),
                                    qty(rep.Sum.Stock),        ""};
  if (cost) total.push_back(moneyCell(rep.Sum.Value));
  // Added after the data rows and before the spool is read, which makes it the last row of the
  // sheet.
  spool.add(total);
  sendXLSXFrom(s, w, r, lotWord("batch_rep", lang), head, std::move(heading),
               [&spool](std::vector<std::string>& row) { return spool.next(row); }, std::move(widths), {2});
}

// The eight headings have to match the cells that historyCells makes and the eight widths in
// sendBatchHistory, in number and order.
std::vector<std::string> historyHeading(std::string_view lang) {
  return headingsOf({"date", "voucher", "no", "party", "in", "out", "balance", "rate"}, lang);
}

// Writes the batch's ledger under two heading lines: the item with its unit, then the batch with
// its dates. Rates the user may not see were already cleared by batchHistory before the rows were
// spooled, so nothing is checked here.
void sendBatchHistory(Server& s, ResponseWriter& w, const Request& r, const stock::BatchHistory& h,
                      sheet::RowSpool& spool) {
  const std::string lang = langOf(r);
  std::string lot = lotWord("batch", lang) + " " + h.Batch;
  // Each date is added with its own separator, so a batch with only an expiry date shows no gap
  // where the other would be.
  if (!h.Mfg.empty()) lot += " · " + lotWord("mfg", lang) + " " + items::ShowLot(h.Mfg);
  if (!h.Expiry.empty()) lot += " · " + lotWord("expiry", lang) + " " + items::ShowLot(h.Expiry);
  sendXLSXFrom(s, w, r, h.Item + " " + h.Batch,
               {lotWord("batch_hist", lang) + ": " + h.Item + " (" + h.Unit + ")", lot}, historyHeading(lang),
               historyRows(spool, lang, h.In, h.Out, h.Stock), {12, 18, 10, 34, 10, 10, 12, 12}, {2});
}

// The voucher text of a serial's move: its name and number.
std::string moveVoucher(const stock::SerialMove& m, std::string_view lang) {
  std::string t = movementName(m.Type, lang);
  // A move without a number gives the name alone, with no trailing space.
  if (!m.No.empty()) t += " " + m.No;
  return t;
}

// Appends exactly three cells, date, voucher and party, whether or not there is a move.
void moveCells(std::vector<std::string>& row, const std::optional<stock::SerialMove>& m, std::string_view lang) {
  if (!m) {
    // The blanks hold the place of a missing move. Without them, a serial with no coming-in move
    // would show its going-out date under the coming-in heading.
    row.insert(row.end(), {"", "", ""});
    return;
  }
  row.push_back(showDate(m->Date));
  row.push_back(moveVoucher(*m, lang));
  row.push_back(partyOr(lang, m->Party, m->Type));
}

// The cells of a serial report's row.
std::vector<std::string> serialCells(const stock::SerialRow& sr, std::string_view lang) {
  // Four cells about the serial are followed by three for each move, ten in all, to match the
  // headings and widths in sendSerialReport.
  std::vector<std::string> row = {sr.Serial, sr.Item, sr.Group, lotWord(sr.InStock ? "in_stock" : "sold", lang)};
  // Came has to be added before Went, since the two groups of cells differ only by their position
  // in the row.
  moveCells(row, sr.Came, lang);
  moveCells(row, sr.Went, lang);
  return row;
}

// The serial report workbook whose rows (made by serialCells) are in spool.
void sendSerialReport(Server& s, ResponseWriter& w, const Request& r, const stock::SerialReport& rep,
                      sheet::RowSpool& spool) {
  const std::string lang = langOf(r);
  // The status "out" is shown with the word for sold; a status that is neither "out" nor "all" is
  // titled as in stock.
  const std::string status = rep.Status == "out"   ? lotWord("sold", lang)
                             : rep.Status == "all" ? lotWord("all_serials", lang)
                                                   : lotWord("in_stock", lang);
  std::vector<std::string> head = {lotWord("serial_rep", lang) + ": " + status};
  for (auto& l : asOnAndSearch(r, lang)) head.push_back(std::move(l));
  // Date and voucher appear twice in the heading, so each is prefixed with the word for coming in
  // or going out to tell the two groups apart. The party columns have the words "from" and "to"
  // instead.
  const std::string came = lotWord("came", lang), went = lotWord("went", lang);
  std::vector<std::string> heading = {lotWord("serial", lang),
                                      exportWord("item", lang),
                                      exportWord("group", lang),
                                      exportWord("status", lang),
                                      came + ": " + exportWord("date", lang),
                                      came + ": " + exportWord("voucher", lang),
                                      lotWord("from", lang),
                                      went + ": " + exportWord("date", lang),
                                      went + ": " + exportWord("voucher", lang),
                                      lotWord("to", lang)};
  sendXLSXFrom(s, w, r, lotWord("serial_rep", lang), head, std::move(heading),
               [&spool](std::vector<std::string>& row) { return spool.next(row); },
               {22, 30, 16, 12, 12, 20, 26, 12, 20, 26}, {0});
}

// Takes its rows from the history already held in memory, as one serial's moves need no spool. The
// last cell of each row says whether that move brought the serial in or took it out.
void sendSerialHistory(Server& s, ResponseWriter& w, const Request& r, const stock::SerialHistory& h) {
  const std::string lang = langOf(r);
  // The language is captured by value, so the row function keeps its own copy instead of a
  // reference to this function's local.
  RowSource rows = rowsOf(h.Rows, [lang](const auto& m) -> std::vector<std::string> {
    return {showDate(m.Date), movementName(m.Type, lang), m.No, partyOr(lang, m.Party, m.Type),
            lotWord(m.In ? "came" : "went", lang)};
  });
  std::vector<std::string> headings = headingsOf({"date", "voucher", "no", "party"}, lang);
  // The fifth heading belongs to the in or out cell that ends each row above; the list of five
  // widths counts it too.
  headings.push_back(lotWord("in_or_out", lang));
  sendXLSXFrom(s, w, r, h.Head.Item + " " + h.Head.Serial,
               {lotWord("serial_hist", lang) + ": " + h.Head.Serial,
                h.Head.Item + " · " + lotWord(h.Head.InStock ? "in_stock" : "sold", lang)},
               std::move(headings), std::move(rows), {12, 18, 10, 34, 12}, {2});
}

}  // namespace

// Replies with just two numbers, one for batches and one for serials, counted for the sector of
// the sale context.
void lotCount(Server& s, Request& r, ResponseWriter& w) {
  const stock::LotCounts c = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::LotCountsOf(q, ctx.Sector);
  });
  WriteJson(w, 200, core::Json{{"batch", c.Batch}, {"serial", c.Serial}});
}

// Cost is decided once, before the two forms part. The workbook drops the value column for a user
// who may not see it, while the JSON keeps the fields and sends zeros.
void batchReport(Server& s, Request& r, ResponseWriter& w) {
  const bool cost = seesCost(userOf(r));
  // A missing or unreadable number of days becomes 0 instead of failing the request, and is passed
  // on to the report in that form.
  const int64_t days = core::ParseInt(r.queryValue("days")).value_or(0);
  if (wantsXLSX(r)) {
    // The rows go to a spool on disk as they are read, so a list of any
    // length takes little memory.
    sheet::RowSpool spool;
    stock::BatchReport rep = s.read([&](sqlite::Conn& q) {
      const company::SaleContext ctx = saleContext(s, q, "");
      sqlite::BulkReading bulk(q);
      // The cost flag is applied as each row is spooled, so without the right to see cost no row's
      // value reaches the disk. The same flag must go to sendBatchReport, or the headings would
      // not fit the rows.
      return stock::EachBatchRow(q, ctx.Sector, r.queryValue("q"), r.queryValue("status"), days,
                                 [&spool, cost](stock::BatchRow&& row) { spool.add(batchCells(row, cost)); });
    });
    return sendBatchReport(s, w, r, rep, cost, spool);
  }
  stock::BatchReport rep = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::BatchReportOf(q, ctx.Sector, r.queryValue("q"), r.queryValue("status"), days, pageOf(r));
  });
  if (!cost) {
    for (auto& row : rep.Rows) row.Value = 0;
    // The sums need clearing as well as the rows, because a total would still tell what the stock
    // cost. A further value field in the report would have to be added to this line.
    rep.Sum.Value = rep.Stock.Value = rep.Soon.Value = rep.Expired.Value = 0;
  }
  WriteJson(w, 200, stock::BatchReportJson(rep));
}

// As with a barcode's history, rates are cleared only on rows whose type costRate picks, and only
// for a user without the right to see cost.
void batchHistory(Server& s, Request& r, ResponseWriter& w) {
  const bool cost = seesCost(userOf(r));
  if (wantsXLSX(r)) {
    const std::string lang = langOf(r);
    sheet::RowSpool spool;
    const stock::BatchHistory h = s.read([&](sqlite::Conn& q) {
      sqlite::BulkReading bulk(q);
      return stock::EachBatchHistoryRow(q, r.queryValue("item"), r.queryValue("batch"),
                                        [&](stock::ItemLedgerRow&& row) {
                                          // This has to come before the row is made into cells;
                                          // after that the rate is only text in the spool.
                                          if (!cost && costRate(row.Type)) row.Rate = 0;
                                          spool.add(historyCells(row, lang));
                                        });
    });
    return sendBatchHistory(s, w, r, h, spool);
  }
  // Not const, unlike the workbook's history above, because the rates are cleared in place before
  // the JSON is made.
  stock::BatchHistory h =
      s.read([&](sqlite::Conn& q) { return stock::BatchHistoryOf(q, r.queryValue("item"), r.queryValue("batch")); });
  if (!cost) {
    for (auto& row : h.Rows)
      if (costRate(row.Type)) row.Rate = 0;
  }
  WriteJson(w, 200, stock::BatchHistoryJson(h));
}

// The workbook gets every row that the search, status and item select, while the JSON gets one
// page of them. No cost check is needed for the workbook, as serialCells writes neither rate nor
// value.
void serialReport(Server& s, Request& r, ResponseWriter& w) {
  if (wantsXLSX(r)) {
    // The rows go to a spool on disk as the moves are read, an item name at
    // a time, so a shop of any number of serials takes little memory.
    const std::string lang = langOf(r);
    sheet::RowSpool spool;
    const stock::SerialReport rep = s.read([&](sqlite::Conn& q) {
      const company::SaleContext ctx = saleContext(s, q, "");
      sqlite::BulkReading bulk(q);
      // Each row is turned into cells and spooled inside the callback, so the rows are never
      // gathered in a list; rep then brings back the status for the title.
      return stock::EachSerialRow(q, ctx.Sector, r.queryValue("q"), r.queryValue("status"), r.queryValue("item"),
                                  [&spool, &lang](stock::SerialRow&& row) { spool.add(serialCells(row, lang)); });
    });
    return sendSerialReport(s, w, r, rep, spool);
  }
  const stock::SerialReport rep = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::SerialReportOf(q, ctx.Sector, r.queryValue("q"), r.queryValue("status"), r.queryValue("item"),
                                 pageOf(r));
  });
  WriteJson(w, 200, stock::SerialReportJson(rep));
}

// The history is read once, before the form of the reply is chosen, so the workbook and the JSON
// are made from the same data.
void serialHistory(Server& s, Request& r, ResponseWriter& w) {
  const stock::SerialHistory h = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    return stock::SerialHistoryOf(q, ctx.Sector, r.queryValue("item"), r.queryValue("serial"));
  });
  if (wantsXLSX(r)) return sendSerialHistory(s, w, r, h);
  WriteJson(w, 200, stock::SerialHistoryJson(h));
}

}  // namespace zlm::api
