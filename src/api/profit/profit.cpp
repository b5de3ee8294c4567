// The profit routes.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "api/export.h"
#include "api/export_labels.h"
#include "api/profit/handlers_profit.h"
#include "api/server.h"
#include "api/stock/stock_report_words.h"
#include "company/company.h"
#include "profit/insights.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "profit/profit.h"

namespace zlm::api {

namespace {

// The words of the profit workbooks.
const LabelTable& profitLabels() {
  // Each entry holds English, Hindi and Arabic, in that order. Keys are also built from data:
  // profitTitle looks up the report's By value ("bill", "item", "party", "salesman", "group"), and
  // partsText looks up "h_" plus a cost part's How. A new value of either needs its entry here.
  static const LabelTable t{
      {"title", {"Profit", "मुनाफ़ा", "الربح"}},
      {"bill", {"Bill-wise profit", "बिल वाइज़ मुनाफ़ा", "الربح حسب الفاتورة"}},
      {"item", {"Item-wise profit", "सामान वाइज़ मुनाफ़ा", "الربح حسب الصنف"}},
      {"party", {"Party-wise profit", "पार्टी वाइज़ मुनाफ़ा", "الربح حسب الطرف"}},
      {"salesman", {"Salesman-wise profit", "सेल्समैन वाइज़ मुनाफ़ा", "الربح حسب مندوب المبيعات"}},
      {"group", {"Group-wise profit", "ग्रुप वाइज़ मुनाफ़ा", "الربح حسب المجموعة"}},
      {"attr", {"{x}-wise profit", "{x} वाइज़ मुनाफ़ा", "الربح حسب {x}"}},
      {"sm_name", {"Salesman", "सेल्समैन", "مندوب المبيعات"}},
      {"no_sm", {"No salesman", "सेल्समैन नहीं चुना", "بدون مندوب"}},
      {"not_set", {"Not set", "भरा नहीं", "غير محدد"}},
      {"lines", {"Profit on each item", "हर सामान का मुनाफ़ा", "الربح لكل صنف"}},
      {"sales", {"Sale (before tax)", "बिक्री (टैक्स के बिना)", "البيع (قبل الضريبة)"}},
      {"cost", {"Cost", "लागत", "التكلفة"}},
      {"profit", {"Profit", "मुनाफ़ा", "الربح"}},
      {"margin", {"Margin %", "मुनाफ़ा %", "الهامش %"}},
      {"note", {"Note", "नोट", "ملاحظة"}},
      {"from", {"Came from", "माल कहाँ से आया", "مصدر البضاعة"}},
      {"no_cost", {"Cost not known", "लागत पता नहीं", "التكلفة غير معروفة"}},
      {"est", {"Cost = item's purchase rate", "लागत = सामान का खरीद रेट", "التكلفة = سعر شراء الصنف"}},
      {"loss", {"Loss only", "सिर्फ़ घाटा", "الخسارة فقط"}},
      {"search", {"Search", "खोज", "بحث"}},
      {"h_serial", {"serial no.", "सीरियल नं.", "رقم تسلسلي"}},
      {"h_batch", {"batch", "बैच", "تشغيلة"}},
      {"h_barcode", {"barcode", "बारकोड", "باركود"}},
      {"h_bill", {"same bill", "उसी बिल का", "نفس الفاتورة"}},
      {"h_fifo", {"oldest first", "पहले आया माल", "الأقدم أولاً"}},
      {"h_later", {"next purchase", "बाद की खरीद", "الشراء التالي"}},
      {"h_return", {"returned goods", "वापस आया माल", "بضاعة مرتجعة"}},
      {"h_challan", {"challan", "चालान", "إذن تسليم"}},
      {"h_item", {"item's purchase rate", "सामान का खरीद रेट", "سعر شراء الصنف"}},
      {"h_service", {"service, no cost", "सेवा, कोई लागत नहीं", "خدمة بلا تكلفة"}},
  };
  return t;
}

// pw looks in the words of this table, ew in the labels shared by the exports; the same key, such
// as "party" or "item", reads differently in each.
std::string pw(std::string_view key, std::string_view lang) { return labelOf(profitLabels(), key, lang); }
std::string ew(std::string_view key, std::string_view lang) { return labelOf(exportLabels(), key, lang); }

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, or the loop would not end.
std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// For reports by an attribute only: By is then "attr:" plus a key, and substr(5) takes the key.
// "attr:color" is shown under the name its dimension carries, or as "color" when that name is
// empty or the dimension is not listed.
std::string dimName(const profit::ProfitReport& rep) {
  for (const profit::ProfitDim& d : rep.Dims)
    if (d.By == rep.By) return d.Name.empty() ? rep.By.substr(5) : d.Name;
  return rep.By.substr(5);
}

std::string profitTitle(const profit::ProfitReport& rep, std::string_view lang) {
  // With a dimension named "Color" the English pattern "{x}-wise profit" becomes "Color-wise
  // profit".
  if (rep.By.starts_with("attr:")) return replaceAll(pw("attr", lang), "{x}", dimName(rep));
  return pw(rep.By, lang);
}

}  // namespace

std::string profitMargin(int64_t profit, int64_t sales) {
  // Without this the division would print "inf" or "nan" in the cell.
  if (sales == 0) return "";
  char buf[64];
  // The product is taken in double, so large amounts cannot overflow int64_t. A profit of 250 on
  // sales of 1000 gives "25.0", a loss of 50 on 200 gives "-25.0".
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(profit) * 100 / static_cast<double>(sales));
  return buf;
}

std::string partsText(std::string_view lang, const std::vector<profit::CostPart>& parts) {
  std::string out;
  for (const profit::CostPart& p : parts) {
    const std::string word = pw("h_" + std::string(p.How), lang);
    std::string text;
    // A part with a voucher number, or one from opening stock, names its source and puts the How
    // word in brackets; other parts show the word alone. Opening stock without a number gets the
    // opening stock word in place of one.
    if (!p.No.empty() || p.Type == "opening") {
      std::string ref = p.Type == "opening" && p.No.empty() ? lotWord("opening_stk", lang) : std::string(p.No);
      if (!p.Party.empty()) ref += " " + std::string(p.Party);
      text = ref + " (" + word + ")";
    } else {
      text = word;
    }
    // Shows the quantity and the average rate, cost divided by quantity: a cost of 1000 over a Qty
    // of 3 rounds to 333 before formatting. The test for Qty > 0 also guards the division.
    if (p.How != "service" && p.Qty > 0)
      text += " " + qty(p.Qty) + " \u00d7 " + moneyCell(std::llround(static_cast<double>(p.Cost) / p.Qty));
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

bool profitRight(const users::Perms& p, const RuleRequest& r) {
  return p.accounts && p.seeCost && (r.format != "xlsx" || p.exportData);
}

profit::ProfitQuery profitQuery(const Request& r) {
  profit::ProfitQuery q;
  q.From = r.queryValue("from");
  q.To = r.queryValue("to");
  // Only the dates are checked here. The other fields are taken as sent, and both profit routes
  // pass the query through CleanQuery before using it for a report.
  if (!core::IsDate(q.From) || !core::IsDate(q.To)) throw core::InvalidError("Please pick proper dates.");
  q.By = r.queryValue("by");
  q.Q = r.queryValue("q");
  q.View = r.queryValue("view");
  q.Sort = r.queryValue("sort");
  q.Page = pageOf(r);
  return q;
}

void profitReport(Server& s, Request& r, ResponseWriter& w) {
  profit::ProfitQuery q = profitQuery(r);
  // Must come before by is bound below and before the report runs, as the row layout, headings and
  // totals all follow the cleaned By.
  profit::CleanQuery(q);
  if (!wantsXLSX(r)) {
    const profit::ProfitReport rep = s.read([&](sqlite::Conn& c) {
      // The cost book is fetched on the same connection, inside the same read, as the report that
      // uses it.
      auto book = s.costCache().Costs(c);
      return profit::ProfitReportOf(c, *book, q);
    });
    WriteJson(w, 200, profit::ProfitReportJson(rep));
    return;
  }
  const std::string lang = langOf(r);
  // A reference into q, also captured by cellsOf, so q must not change until the workbook is sent.
  const std::string& by = q.By;
  // Each row's cells go to a spool on disk as the report hands the row over:
  // the rows are never all held, neither as records nor as text.
  auto cellsOf = [&by, lang](const profit::ProfitRow& row) {
    // Each layout starts with its own cells, four for "item" and three for the rest, followed by
    // five shared ones. The col() calls and the total row below must keep the same number and
    // order, or values land under the wrong heading.
    std::vector<std::string> cells;
    if (by == "bill") {
      cells = {showDate(row.Date), row.Name, partyOr(lang, row.Sub, row.VType)};
    } else if (by == "item") {
      cells = {row.Name, row.Sub, qty(row.Sum.Qty), row.Unit};
    } else if (by == "party") {
      cells = {row.ID == "-" ? ew("walkin", lang) : row.Name, row.Sub, std::to_string(row.Sum.Bills)};
    } else {
      std::string name = row.Name;
      // The ID "-" marks the row of lines without a salesman or value; the party layout shows the
      // same ID as a walk-in customer.
      if (row.ID == "-") name = by == "salesman" ? pw("no_sm", lang) : pw("not_set", lang);
      cells = {name, std::to_string(row.Sum.Bills), qty(row.Sum.Qty)};
    }
    // This column includes sales whose cost is unknown, but the margin below leaves them out. With
    // 800 of costed sales, 200 without cost and a profit of 200, the column holds 1000 and the
    // margin is 25.0, not 20.0.
    cells.push_back(moneyCell(row.Sum.Sales + row.Sum.NoCostSales));
    cells.push_back(moneyCell(row.Sum.Cost));
    cells.push_back(moneyCell(row.Sum.Profit));
    cells.push_back(profitMargin(row.Sum.Profit, row.Sum.Sales));
    // A missing cost takes precedence over the estimate note, and states how much of the row's
    // sales it concerns.
    if (row.NoCost)
      cells.push_back(pw("no_cost", lang) + ": " + moneyCell(row.Sum.NoCostSales));
    else
      cells.push_back(row.Est ? pw("est", lang) : "");
    return cells;
  };
  // Lives outside the read because it is filled there row by row and read again only when the
  // workbook is sent.
  sheet::RowSpool spool;
  const profit::ProfitReport rep = s.read([&](sqlite::Conn& c) {
    auto book = s.costCache().Costs(c);
    return profit::EachProfitRow(c, *book, q, [&](profit::ProfitRow&& row) { spool.add(cellsOf(row)); });
  });
  std::vector<std::string> heading;
  std::vector<double> widths;
  // Adds a heading together with its width, so the two lists stay equally long.
  auto col = [&](std::string h, double width) {
    heading.push_back(std::move(h));
    widths.push_back(width);
  };
  // True for exactly the layouts of the last branch below: name, bills, quantity.
  const bool dim = by == "salesman" || by == "group" || by.starts_with("attr:");
  if (by == "bill") {
    col(ew("date", lang), 12), col(ew("no", lang), 12), col(ew("party", lang), 32);
  } else if (by == "item") {
    col(ew("item", lang), 34), col(ew("group", lang), 18), col(ew("qty", lang), 9), col(ew("unit", lang), 7);
  } else if (by == "party") {
    col(ew("party", lang), 32), col(ew("mobile", lang), 14), col(ew("bills", lang), 8);
  } else {
    col(by == "salesman" ? pw("sm_name", lang) : by == "group" ? ew("group", lang) : dimName(rep), 30);
    col(ew("bills", lang), 8), col(ew("qty", lang), 9);
  }
  col(pw("sales", lang), 16), col(pw("cost", lang), 14), col(pw("profit", lang), 14), col(pw("margin", lang), 10);
  col(pw("note", lang), 30);
  // The last five columns are pushed further down, so this leaves four cells for "item" (nine
  // headings) and three for the others (eight).
  std::vector<std::string> total(heading.size() - 5);
  total[0] = ew("total", lang);
  // Quantity is at index 2 in both layouts: after name and group for items, after name and bills
  // for the dimension reports.
  if (by == "item") total[2] = qty(rep.Sum.Qty);
  if (dim) total[2] = qty(rep.Sum.Qty);
  // Of the layouts with a bills column only this one gets a bills total; party, group and
  // attribute reports leave the cell blank.
  if (by == "salesman") total[1] = std::to_string(rep.Sum.Bills);
  total.push_back(moneyCell(rep.Sum.Sales + rep.Sum.NoCostSales));
  total.push_back(moneyCell(rep.Sum.Cost));
  total.push_back(moneyCell(rep.Sum.Profit));
  // Taken from the summed amounts, not averaged over the rows' margins, and again without the
  // sales of unknown cost.
  total.push_back(profitMargin(rep.Sum.Profit, rep.Sum.Sales));
  total.push_back("");
  const std::string title = profitTitle(rep, lang);
  std::vector<std::string> titles{title + " \u00b7 " + periodText(lang, rep.From, rep.To)};
  const std::string search = core::TrimSpace(r.queryValue("q"));
  if (!search.empty()) titles.push_back(pw("search", lang) + ": " + search);
  if (rep.Sum.NoCostSales != 0) titles.push_back(pw("no_cost", lang) + ": " + moneyCell(rep.Sum.NoCostSales));
  std::set<int> textCols;
  // Column 1 holds the bill number in this layout only; elsewhere it is a group, a mobile number
  // or a count.
  if (by == "bill") textCols.insert(1);
  sendXLSXFrom(s, w, r, title, titles, std::move(heading), spooled({}, spool, Rows{std::move(total)}),
               std::move(widths), textCols);
}

void profitLines(Server& s, Request& r, ResponseWriter& w) {
  const profit::ProfitQuery q = profitQuery(r);
  const std::string key = r.queryValue("id");
  const profit::ProfitLines lines = s.read([&](sqlite::Conn& c) {
    // CleanQuery works on a copy, so q keeps the By value as the client sent it; the title lines
    // below test that one.
    profit::ProfitQuery checked = q;
    profit::CleanQuery(checked);
    auto book = s.costCache().Costs(c);
    return profit::ProfitLinesOf(*book, key, checked);
  });
  if (!wantsXLSX(r)) {
    WriteJson(w, 200, profit::ProfitLinesJson(lines));
    return;
  }
  const std::string lang = langOf(r);
  std::vector<std::string> heading{ew("date", lang),   ew("no", lang),     ew("party", lang),  ew("item", lang),
                                   ew("qty", lang),    pw("sales", lang),  pw("cost", lang),   pw("profit", lang),
                                   pw("margin", lang), pw("from", lang)};
  auto cellsOf = [lang](const profit::ProfitLine& l) {
    std::vector<std::string> cells{showDate(std::string(l.Date)), std::string(l.No), partyOr(lang, l.Party, l.VType),
                                   std::string(l.Item), qty(l.Qty), moneyCell(l.Sales)};
    if (l.NoCost) {
      // The words take the cost cell and two blanks stand for profit and margin, so the row keeps
      // its ten cells and the cost trail stays in the last.
      cells.insert(cells.end(), {pw("no_cost", lang), "", ""});
    } else {
      cells.insert(cells.end(), {moneyCell(l.Cost), moneyCell(l.Profit), profitMargin(l.Profit, l.Sales)});
    }
    cells.push_back(partsText(lang, l.Parts));
    return cells;
  };
  // Ten cells in the order of the heading, with sales of unknown cost again counted in the sales
  // total but not in the margin.
  Rows total{{"", "", "", ew("total", lang), qty(lines.Sum.Qty), moneyCell(lines.Sum.Sales + lines.Sum.NoCostSales),
              moneyCell(lines.Sum.Cost), moneyCell(lines.Sum.Profit), profitMargin(lines.Sum.Profit, lines.Sum.Sales),
              ""}};
  // Comes from the client and is used for the titles only; the lines themselves are picked by id.
  const std::string name = r.queryValue("name");
  std::vector<std::string> titles{pw("lines", lang) + ": " + name};
  // The period is left out for a single bill, and also when the request named no By.
  if (q.By != "bill" && !q.By.empty()) titles.push_back(periodText(lang, q.From, q.To));
  sendXLSXFrom(s, w, r, pw("lines", lang) + " " + name, titles, std::move(heading),
               rowsOf(lines.Rows, std::move(cellsOf), std::move(total)), {12, 12, 26, 30, 8, 14, 14, 14, 9, 60}, {1});
}

void businessReport(Server& s, Request& r, ResponseWriter& w) {
  const std::string today = core::LocalDate(core::ProgramClock().now());
  std::string to = r.queryValue("to");
  // Dates written YYYY-MM-DD sort as text in calendar order, so plain string comparison works here
  // and below. An end after today is pulled back to today.
  if (to.empty() || to > today) to = today;
  std::string from = r.queryValue("from");
  // Both ends count, so 89 days back makes 90 days: an end of 2024-03-31 gives a start of
  // 2024-01-02.
  if (from.empty()) from = core::AddDays(to, -89);
  if (!core::IsDate(from) || !core::IsDate(to)) throw core::InvalidError("Please pick proper dates.");
  // Equal dates pass and make a period of one day.
  if (from > to) throw core::InvalidError("The start date must be before the end date.");
  std::string fiveYearsAgo = today;
  for (int i = 0; i < 5; ++i) fiveYearsAgo = profit::YearBefore(fiveYearsAgo);
  // The start day's midnight lies before this moment five years ago.
  if (from <= fiveYearsAgo) throw core::InvalidError("Pick a period within the last 5 years.");
  const profit::Insights rep = s.read([&](sqlite::Conn& c) {
    // The sector is read in the same read as the figures it is handed to.
    const std::string sector = company::LoadCompany(c).Sector;
    return profit::BusinessInsights(c, sector, from, to, today);
  });
  WriteJson(w, 200, profit::InsightsJson(rep));
}

}  // namespace zlm::api
