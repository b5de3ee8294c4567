// The bill list (JSON, paged with count and sums, or a workbook of bills or
// of bill lines) and the counter screen's day summary.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/auth.h"
#include "api/export.h"
#include "api/export_labels.h"
#include "api/sales/handlers_sales.h"
#include "api/voucher_rights.h"
#include "api/server.h"
#include "company/company.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "sqlite/db.h"
#include "users/checks.h"
#include "core/log.h"
#include "core/utf8.h"
#include "sales/lists.h"
#include "sales/search_cache.h"

namespace zlm::api {
namespace {

using sales::SaleSummary;
using sqlite::Conn;

using users::kNotAllowed;

// The ten bill-type voucher types a list may show.
const std::vector<std::string> kBillTypes = {"sale",        "sale_order",          "sale_challan",
                                             "purchase",    "purchase_order",      "purchase_challan",
                                             "sale_return", "sale_challan_return", "purchase_return",
                                             "purchase_challan_return"};

// Splits at commas, trims each part and drops blank ones: " sale, ,purchase" gives sale and
// purchase. Names are not compared with the known types here.
std::vector<std::string> splitTypes(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const auto comma = s.find(',');
    std::string_view part = s.substr(0, comma);
    const auto b = part.find_first_not_of(" \t\r\n");
    if (b != std::string_view::npos) out.emplace_back(part.substr(b, part.find_last_not_of(" \t\r\n") - b + 1));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// A number parameter; text that is not a number counts as 0.
int64_t number(std::string_view s) { return core::ParseInt(s).value_or(0); }

// Staff see only the voucher types they may make, never a purchase-side
// type without the see-cost right; when none is left the list selects none.
std::vector<std::string> allowedTypes(const UserRef& u, std::vector<std::string> asked) {
  // An admin's list goes through unchanged, even when it is empty.
  if (u && u->Admin()) return asked;
  // For staff, no types asked means all bill types. The list is written out so that the loop below
  // can strike the ones this user may not see.
  if (asked.empty()) asked = kBillTypes;
  std::vector<std::string> kept;
  for (auto& t : asked) {
    if (!u || !u->perms.Can(t)) continue;
    if (!u->perms.seeCost && sales::PurchaseSide(t)) continue;
    kept.push_back(std::move(t));
  }
  // An empty list is what an admin who asked for no type sends, so it cannot also stand for
  // "nothing allowed". This name is not among the bill types and keeps the two cases apart.
  if (kept.empty()) kept.push_back("none");
  return kept;
}

// Cells shared by both workbooks.
struct BillCells {
  std::string lang;
  std::string date(const SaleSummary& b) const { return showDate(b.BillDate); }
  std::string voucher(const SaleSummary& b) const { return labelOf(voucherNames(), b.VType, lang); }
  static std::string no(const SaleSummary& b) { return b.Series + "-" + std::to_string(b.BillNo); }
  std::string party(const SaleSummary& b) const {
    // The walk-in label is used only when both name and mobile are missing. A party known by
    // mobile alone gets an empty name cell, as the mobile has its own column.
    if (!b.PartyName.empty() || !b.PartyMobile.empty()) return b.PartyName;
    return labelOf(exportLabels(), sales::PurchaseSide(b.VType) ? "walkin_buy" : "walkin", lang);
  }
  static std::string paid(const SaleSummary& b) { return moneyCell(b.Paid + b.Adjusted); }
  static std::string cancelled(const SaleSummary& b) { return b.Cancelled.empty() ? "" : showDate(b.Cancelled); }
};

// TaxBP / 100 in its shortest form: 1800 gives 18, 250 gives 2.5.
std::string ratePercent(int64_t bp) {
  std::string s = std::to_string(bp / 100);
  // Adding 100 keeps the leading zero of the fraction: 1805 has rest 5, 105 loses its first digit
  // and gives "18.05". For 250 the rest gives "50", whose last zero is dropped for "2.5". One drop
  // is enough because the rest is not 0.
  if (int64_t rest = bp % 100; rest != 0) {
    s += "." + std::to_string(100 + rest).substr(1);
    if (s.back() == '0') s.pop_back();
  }
  return s;
}

// The title lines of both workbooks: the title, then the period asked, if any.
std::vector<std::string> billsTitle(const Request& r, const std::string& title) {
  std::vector<std::string> lines{title};
  const std::string from = r.queryValue("from"), to = r.queryValue("to");
  if (!from.empty() && !to.empty())
    lines.push_back(showDate(from) + " \u2013 " + showDate(to));
  else if (!from.empty())
    lines.push_back(showDate(from) + " \u2013");
  else if (!to.empty())
    lines.push_back("\u2013 " + showDate(to));
  return lines;
}

// Declared ahead because listSales calls them, while their definitions stand in the second unnamed
// namespace below.
void exportSales(Server& s, ResponseWriter& w, const Request& r, const sales::SaleFilter& f);
void exportSaleLines(Server& s, ResponseWriter& w, const Request& r, const sales::SaleFilter& f);

}  // namespace

bool billsRight(const users::Perms& p, const RuleRequest&) { return p.bills; }
bool todayRight(const users::Perms& p, const RuleRequest&) { return p.today; }

void listSales(Server& s, Request& r, ResponseWriter& w) {
  sales::SaleFilter f;
  f.Q = r.queryValue("q");
  f.Unpaid = r.queryValue("unpaid") == "1";
  f.Pending = r.queryValue("pending") == "1";
  f.Status = r.queryValue("status");
  f.From = r.queryValue("from");
  f.To = r.queryValue("to");
  f.Limit = number(r.queryValue("limit"));
  f.Offset = number(r.queryValue("offset"));
  f.All = wantsXLSX(r);
  // Narrowed before the paths part, so the page, its sums and both workbooks are all held to the
  // same voucher types.
  f.Types = allowedTypes(userOf(r), splitTypes(r.queryValue("types")));

  if (wantsXLSX(r)) {
    if (r.queryValue("detail") == "1")
      exportSaleLines(s, w, r, f);
    else
      exportSales(s, w, r, f);
    return;
  }
  // Only the first page counts and sums: later pages keep what it showed.
  const bool pagedList = r.queryValue("paged") == "1";
  // An offset that is not a number reads as 0 and so counts as the first page.
  const bool counted = pagedList && number(r.queryValue("offset")) == 0;
  sales::SalePage page = s.read([&](Conn& q) {
    // A searched page is found among the texts held in memory, its count
    // and sums with it; a later page drops them.
    if (!core::TrimSpace(f.Q).empty()) {
      // The search brings its totals along in any case; they are cleared on later pages so that
      // both paths answer alike.
      sales::SalePage found = sales::PageOfSales(q, f, s.saleSearch());
      if (!counted) found.Totals = {};
      return found;
    }
    if (counted) return sales::PageOfSales(q, f);
    return sales::SalePage{sales::ListSales(q, f), {}};
  });
  std::string list = sales::SaleSummariesText(page.Rows);
  // Without paged=1 the answer is the bare list, with no count or sums around it.
  if (!pagedList) {
    WriteJsonText(w, 200, std::move(list));
    return;
  }
  // Stays -1 when nothing was counted, which keeps a later page apart from a first page that found
  // 0 bills.
  int64_t total = -1;
  std::map<std::string, int64_t> sums;
  if (counted) {
    total = page.Totals.Count;
    for (const auto& sum : page.Totals.Sums) {
      // The sums are flattened into one map with the voucher type as prefix, such as "sale.n" and
      // "sale.due", so types never share a figure.
      sums[sum.VType + ".n"] = sum.Count;
      sums[sum.VType + ".total"] = sum.Total;
      sums[sum.VType + ".got"] = sum.Got;
      sums[sum.VType + ".due"] = sum.Due;
      sums[sum.VType + ".open"] = sum.Open;
    }
  }
  WriteJsonText(w, 200, pagedText(list, total, sums));
}

void daySummary(Server& s, Request& r, ResponseWriter& w) {
  std::string date = r.queryValue("date");
  if (!core::IsDate(date)) date = core::LocalDate(core::ProgramClock().now());
  // Any value other than "purchase" means the sale side, so only these two words reach the query.
  const std::string side = r.queryValue("side") == "purchase" ? "purchase" : "sale";
  // The purchase side shows costs, so it is refused outright without the see-cost right.
  if (side == "purchase" && !seesCost(userOf(r))) throw core::DeniedError("not_allowed", kNotAllowed);
  const auto d = s.read([&](Conn& q) { return sales::DaySummaryOf(q, date, side); });
  WriteJson(w, 200, sales::DaySummaryJson(d));
}

namespace {

// The workbooks read their rows into a spool on disk in one read, then write
// them from there: a list of any length takes the same little memory, and the
// database is not held while the client downloads.
void sendSpooled(Server& s, ResponseWriter& w, const Request& r, const std::string& title,
                 std::vector<std::string> heading, sheet::RowSpool& spool,
                 std::function<bool(std::vector<std::string>&)> more, std::vector<double> widths,
                 std::set<int> textCols) {
  std::vector<sheet::Sheet> sheets;
  // The sheet is built with no rows of its own; they are pulled one at a time through More while
  // the workbook is written.
  sheets.push_back(titled(s, r, title, billsTitle(r, title), std::move(textCols), std::move(heading), Rows{},
                          std::move(widths)));
  // Without a function from the caller the rows go out as spooled. The spool is held by reference
  // and belongs to the caller, so More may be used only while the caller is still running.
  sheets.back().More = more ? std::move(more) : [&spool](std::vector<std::string>& row) { return spool.next(row); };
  sendSheets(s, w, r, title, std::move(sheets));
}

void exportSales(Server& s, ResponseWriter& w, const Request& r, const sales::SaleFilter& f) {
  const BillCells cell{langOf(r)};
  std::map<std::string, std::string> statusNames;
  // The status names are read on their own, ahead of the bills, so a failure here costs only the
  // names and not the workbook. A status without a name of its own takes the label under "st_" and
  // its id.
  try {
    const auto c = s.read([](Conn& q) { return company::LoadCompany(q); });
    for (const auto& st : c.Statuses.value_or(std::vector<company::StatusDef>{}))
      statusNames[st.ID] = st.Name.empty() ? labelOf(exportLabels(), "st_" + st.ID, cell.lang) : st.Name;
  } catch (const std::exception& e) {
    // The workbook still goes out, with empty status cells.
    core::Logf("export bills: company profile: %v", e);
  }
  sheet::RowSpool spool;
  s.read([&](Conn& q) {
    sqlite::BulkReading bulk(q);
    sales::EachSale(q, f, [&](SaleSummary&& b) {
      const auto st = statusNames.find(b.Status);
      // The cells stand in the order of the headings and widths given to sendSpooled below; a
      // column added or moved must change in all three, and in the text column numbers.
      spool.add({cell.date(b), cell.voucher(b), cell.no(b), cell.party(b), b.PartyMobile, std::to_string(b.Items),
                 b.FirstItem, moneyCell(b.Total), cell.paid(b), moneyCell(b.Due),
                 st == statusNames.end() ? "" : st->second, cell.cancelled(b), b.UserName});
    });
  });
  const std::string title = labelOf(exportLabels(), "bills", cell.lang);
  // The last argument counts columns from 0: 2 and 4 are the bill number and the mobile, which are
  // marked as text.
  sendSpooled(s, w, r, title,
              headingsOf({"date", "voucher", "no", "party", "mobile", "items", "first_item", "total", "paid", "due",
                          "status", "cancelled", "made_by"},
                         cell.lang),
              spool, nullptr, {12, 16, 10, 28, 13, 7, 26, 13, 13, 13, 12, 12, 14}, {2, 4});
}

// A column of the line workbook.
struct LineColumn {
  // A droppable column is left out when no row has a cell in it; text marks a column whose cells
  // are to be kept as text.
  std::string_view key;
  double width;
  bool droppable;
  bool text;
};

// The order is fixed by lineRow, which fills cells by their position here: item is 5, qty is 12,
// bill_total is 20. Inserting or moving an entry means renumbering there.
constexpr LineColumn kLineColumns[] = {
    {"date", 12, false, false},      {"voucher", 16, false, false},   {"no", 10, false, true},
    {"party", 26, false, false},     {"mobile", 13, true, true},      {"item", 30, false, false},
    {"item_note", 24, true, true},   {"barcode", 16, true, true},     {"hsn", 10, true, true},
    {"batch", 12, true, true},       {"expiry", 11, true, false},     {"serials", 18, true, true},
    {"qty", 8, false, false},        {"unit", 7, false, false},       {"rate", 12, false, false},
    {"disc", 11, true, false},       {"taxable", 13, false, false},   {"tax", 7, true, false},
    {"tax_amt", 12, true, false},    {"amount", 13, false, false},    {"bill_total", 13, false, false},
    {"paid", 13, false, false},      {"due", 13, false, false},       {"cancelled", 12, true, false},
};
constexpr std::size_t kLineCols = std::size(kLineColumns);

// Builds one row with a cell for each entry of kLineColumns, dropped columns included, since which
// ones go is known only after the last row. A null l stands for a bill without lines and leaves
// the line cells empty.
std::vector<std::string> lineRow(const BillCells& cell, const SaleSummary& b, const sales::SaleLine* l,
                                 bool hideMoney, bool first) {
  std::vector<std::string> row{cell.date(b), cell.voucher(b), cell.no(b), cell.party(b), b.PartyMobile};
  row.resize(kLineCols);
  if (l != nullptr) {
    // A line without a name shows neither quantity nor amounts, while its note and other texts
    // still appear.
    const bool named = !l->Name.empty();
    const bool money = named && !hideMoney;
    // A zero is left blank and not written as an amount, so a column such as disc or tax_amt stays
    // empty, and can be dropped, when no line has a value for it.
    auto amount = [&](int64_t v) { return money && v != 0 ? moneyCell(v) : std::string(); };
    row[5] = l->Name;
    row[6] = l->Note;
    row[7] = l->Barcode;
    row[8] = l->HSN;
    row[9] = l->Batch;
    row[10] = l->Expiry.empty() ? "" : showDate(l->Expiry);
    row[11] = l->Serials;
    row[12] = named ? qty(l->Qty) : "";
    row[13] = l->Unit;
    row[14] = amount(l->Price);
    // The line's own discount and its BillDisc are shown as one figure.
    row[15] = amount(l->Disc + l->BillDisc);
    row[16] = amount(l->Taxable);
    row[17] = l->TaxBP > 0 ? ratePercent(l->TaxBP) : "";
    row[18] = amount(l->Tax);
    row[19] = amount(l->Amount);
  }
  // The bill's own figures go on its first row only, so adding up the column counts each bill
  // once: a bill of 900 with three lines adds 900 and not 2700.
  if (first) {
    row[20] = moneyCell(b.Total);
    row[21] = cell.paid(b);
    row[22] = moneyCell(b.Due);
    row[23] = cell.cancelled(b);
  }
  return row;
}

void exportSaleLines(Server& s, ResponseWriter& w, const Request& r, const sales::SaleFilter& f) {
  const BillCells cell{langOf(r)};
  const bool costs = seesCost(userOf(r));
  sheet::RowSpool spool;
  // Droppable columns that are empty in every row go: whether each has a
  // cell is learnt while the rows are spooled.
  std::vector<bool> keep(kLineCols);
  // Columns that may not be dropped are kept from the start; the others begin as unwanted.
  for (std::size_t c = 0; c < kLineCols; ++c) keep[c] = !kLineColumns[c].droppable;
  auto add = [&](const std::vector<std::string>& row) {
    // A flag only ever turns from false to true, so one filled cell anywhere keeps the column for
    // the whole workbook.
    for (std::size_t c = 0; c < kLineCols; ++c)
      if (!keep[c] && !row[c].empty()) keep[c] = true;
    spool.add(row);
  };
  // The lines are read a batch of bills at a time, so only one batch of
  // bills and their lines is held.
  constexpr std::size_t kBatch = 500;
  std::vector<SaleSummary> batch;
  batch.reserve(kBatch);
  // Fetches the lines of all bills in the batch with one call, then spools the rows and empties
  // the batch for the next round.
  auto flush = [&](Conn& q) {
    std::vector<std::string> ids;
    ids.reserve(batch.size());
    for (const auto& b : batch) ids.push_back(b.ID);
    const auto lines = sales::SaleLinesOf(q, ids);
    // Goes through the batch and not the lines found, which keeps the bills in the order EachSale
    // gave them and reaches those without lines.
    for (const SaleSummary& b : batch) {
      // Decided for each bill, as one list can mix both sides: without the see-cost right, only
      // the line amounts of purchase-side vouchers are blanked.
      const bool hide = !costs && sales::PurchaseSide(b.VType);
      const auto found = lines.find(b.ID);
      // A bill without lines still gets one row, so its total, paid and due are not lost from the
      // workbook.
      if (found == lines.end() || found->second.empty()) {
        add(lineRow(cell, b, nullptr, hide, true));
        continue;
      }
      bool first = true;
      for (const auto& l : found->second) {
        add(lineRow(cell, b, &l, hide, first));
        first = false;
      }
    }
    batch.clear();
  };
  s.read([&](Conn& q) {
    sqlite::BulkReading bulk(q);
    sales::EachSale(q, f, [&](SaleSummary&& b) {
      batch.push_back(std::move(b));
      if (batch.size() == kBatch) flush(q);
    });
    // Writes what is left after the last full batch: 1200 bills go out as 500, 500 and 200. It has
    // to run inside the read, because flush queries the database.
    if (!batch.empty()) flush(q);
  });

  std::vector<std::string_view> keys;
  std::vector<double> widths;
  std::set<int> textCols;
  // The flags are final only now that every row has been spooled, so headings, widths and text
  // columns are put together here and not earlier.
  for (std::size_t c = 0; c < kLineCols; ++c) {
    if (!keep[c]) continue;
    // The number recorded is the column's place after dropping, taken before its key is added.
    // With mobile and item_note gone, barcode moves from 7 to 5.
    if (kLineColumns[c].text) textCols.insert(static_cast<int>(keys.size()));
    keys.push_back(kLineColumns[c].key);
    widths.push_back(kLineColumns[c].width);
  }
  std::function<bool(std::vector<std::string>&)> more;
  // Needed only when some column goes; otherwise more stays empty and sendSpooled hands out the
  // rows untouched. The flags are copied into the function, the spool is only referred to.
  if (keys.size() < kLineCols) {
    more = [&spool, keep](std::vector<std::string>& row) {
      if (!spool.next(row)) return false;
      std::size_t to = 0;
      for (std::size_t c = 0; c < kLineCols && c < row.size(); ++c) {
        if (!keep[c]) continue;
        // Cells move left within the same row. The target never passes the source, so no cell is
        // overwritten before it is read, and the test avoids moving a string onto itself.
        if (to != c) row[to] = std::move(row[c]);
        ++to;
      }
      // Cuts off the leftover cells at the end, so the row is as long as the headings.
      row.resize(to);
      return true;
    };
  }
  const std::string title = labelOf(exportLabels(), "bill_items", cell.lang);
  sendSpooled(s, w, r, title, headingsOf(keys, cell.lang), spool, std::move(more), std::move(widths),
              std::move(textCols));
}

}  // namespace
}  // namespace zlm::api
