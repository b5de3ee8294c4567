// The ledger and book routes: the ledger of an account or party, the group
// summary, the day book, the day's vouchers and the cash book, as JSON for
// the screen or as workbooks.
#include <nlohmann/json.hpp>

#include <optional>

#include "accounts/daybook.h"
#include "accounts/ledgers.h"
#include "api/auth.h"
#include "api/export.h"
#include "api/export_labels.h"
#include "api/accounts/handlers_ledgers.h"
#include "api/server.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sqlite/exact_sum.h"

namespace zlm::api {
namespace {

using sqlite::Conn;

// The rights of the request's user: every right for the owner and
// administrators, none without a user.
users::Perms rightsOf(const Request& r) {
  // The handlers below read single flags such as seeCost and bills from the result, so an
  // administrator's rights are widened here. A flag read straight from u->perms would miss that an
  // administrator may see everything.
  const UserRef u = userOf(r);
  if (!u) return {};
  if (u->Admin()) return users::Perms::all();
  return u->perms;
}

// A word of the book sheets: the book's own table first, then the words
// every export shares.
std::string bookWord(std::string_view key, std::string_view lang) {
  // A key present in both tables takes its words from bookLabels, so adding a key there changes
  // that word on the sheets that ask through bookWord. particulars and lineText ask exportLabels
  // directly and are not affected.
  const LabelTable& b = bookLabels();
  if (b.find(key) != b.end()) return labelOf(b, key, lang);
  return labelOf(exportLabels(), key, lang);
}

std::string typeName(std::string_view type, std::string_view lang) { return labelOf(voucherNames(), type, lang); }

std::string modeWord(std::string_view mode, std::string_view lang) {
  // Only these three modes have words of their own. Any other text, the empty one included, is
  // returned as it came.
  if (mode == "cash" || mode == "upi" || mode == "card") return labelOf(exportLabels(), mode, lang);
  return std::string(mode);
}

// Money with two decimals, or nothing for 0.
std::string moneyOrBlank(int64_t paise) { return paise == 0 ? std::string() : moneyCell(paise); }

// A rate in basis points as a percentage in its shortest form: 1800 is 18.
std::string ledgerPercent(int64_t bp) {
  const bool neg = bp < 0;
  // The size is taken in unsigned arithmetic because the lowest int64 has no positive counterpart,
  // and negating it as a signed number would overflow.
  const uint64_t a = neg ? 0 - static_cast<uint64_t>(bp) : static_cast<uint64_t>(bp);
  std::string s = std::to_string(a / 100);
  // Adding 100 keeps the leading zero of a small remainder. 1805 leaves 5, which becomes "105" and
  // then "05", giving 18.05. 1850 leaves 50, whose last zero is dropped, giving 18.5. A whole
  // percentage such as 1800 skips this step and gets no decimal point.
  if (a % 100 != 0) {
    s += "." + std::to_string(100 + a % 100).substr(1);
    if (s.back() == '0') s.pop_back();
  }
  return (neg ? "-" : "") + s;
}

// Replaces the first %d or %s of a label's text.
std::string fillIn(std::string text, std::string_view verb, std::string_view value) {
  // A text without the placeholder comes back unchanged, so a translation that lost its %d or %s
  // would silently lose the value too.
  auto at = text.find(verb);
  if (at != std::string::npos) text.replace(at, verb.size(), value);
  return text;
}

// The day book's and day list's period: `date` for one day, else from and to.
std::pair<std::string, std::string> bookPeriod(const Request& r) {
  const std::string date = r.queryValue("date");
  // A given date wins over from and to, which are then not read. With none of the three, both ends
  // are empty and the accounts call that receives them settles the period.
  if (!date.empty()) return {date, date};
  return {r.queryValue("from"), r.queryValue("to")};
}

// Purchase costs hidden: the lines of a purchase-side row lose their rate,
// discount and amount.
void hidePurchaseLines(accounts::LedgerRow& row) {
  // The test is on the beginning of the type, so every type whose name starts with "purchase" is
  // covered. The row's own Dr, Cr and Balance stay, as do the names, quantities and tax rates of
  // its lines.
  if (!row.Type.starts_with("purchase")) return;
  // Zero is what makes the figures vanish from a workbook: lineText writes a rate, discount or
  // amount only when it is above 0.
  for (auto& line : row.Lines) line.Rate = line.Disc = line.Amount = 0;
}

// Appends two cells, the amount and its Dr or Cr side, to the cells given. A heading for such a
// row therefore needs two columns at this place, the second one headed "Dr/Cr".
std::vector<std::string> withSide(std::vector<std::string> row, int64_t paise) {
  auto [amount, side] = drcr(paise);
  row.push_back(std::move(amount));
  row.push_back(std::move(side));
  return row;
}

// The ledger workbook row by row: the opening row, each voucher's row
// followed by its lines, then the closing row. The rows go to a spool on
// disk as the ledger hands them, so a ledger of any length is never held.
void sendLedgerRows(Server& s, ResponseWriter& w, const Request& r, bool detail, bool hideCosts) {
  const std::string lang = langOf(r);
  // Filled inside the read below and read back when the sheet is written, so it has to live until
  // sendSheets at the end has returned.
  sheet::RowSpool spool;
  // The callback turns each row into finished text at once and keeps nothing of it. The ledger
  // returned afterwards supplies the name, period, totals and balances for the titles and for the
  // opening and closing rows.
  const accounts::Ledger l = s.read([&](Conn& q) {
    sqlite::BulkReading bulk(q);
    return accounts::EachLedgerRow(
        q, r.queryValue("id"), r.queryValue("from"), r.queryValue("to"), detail,
        [&](const accounts::Ledger& head, accounts::LedgerRow&& row) {
          // Costs must be blanked before the lines are written below; once a line is in the spool
          // its text is no longer changed.
          if (hideCosts) hidePurchaseLines(row);
          spool.add(withSide({showDate(row.Date), typeName(row.Type, lang), row.No,
                              particulars(lang, head.Kind == "party", row), moneyOrBlank(row.Dr), moneyOrBlank(row.Cr)},
                             row.Balance));
          // A line fills only the first four cells, so its text stands indented under the
          // particulars of its voucher and the money columns stay empty. It has no balance of its
          // own.
          for (const auto& line : row.Lines) spool.add({"", "", "", "    \u2022 " + lineText(lang, line)});
        });
  });
  const std::vector<std::string> titles = {
      labelOf(exportLabels(), detail ? "led_detail" : "ledger", lang) + ": " + l.Name, periodText(lang, l.From, l.To)};
  const std::string dr = labelOf(exportLabels(), "debit", lang), cr = labelOf(exportLabels(), "credit", lang);
  // The opening and closing rows are built only now because their figures come from the finished
  // ledger. Each has six cells plus the two of withSide, which matches the eight headings and
  // eight widths below.
  RowSource rows = spooled(
      {withSide({showDate(l.From), "", "", labelOf(exportLabels(), "opening_bal", lang), "", ""}, l.Opening)}, spool,
      {withSide({showDate(l.To), "", "", labelOf(exportLabels(), "closing_bal", lang), moneyCell(l.Dr),
                 moneyCell(l.Cr)},
                l.Closing)});
  std::vector<std::string> heading = headingsOf({"date", "voucher", "no", "particulars"}, lang);
  heading.push_back(dr);
  heading.push_back(cr);
  heading.push_back(labelOf(exportLabels(), "balance", lang));
  heading.push_back("Dr/Cr");
  std::vector<sheet::Sheet> sheets;
  sheets.push_back(
      titledFrom(s, r, l.Name, titles, {2}, std::move(heading), std::move(rows), {12, 16, 10, 60, 14, 14, 14, 6}));
  sendSheets(s, w, r, l.Name, std::move(sheets));
}

// The ledger folded by day or month as a workbook.
void sendLedgerBook(Server& s, ResponseWriter& w, const Request& r, const accounts::Ledger& l, std::string_view by) {
  const std::string lang = langOf(r);
  // Any value of by other than "day" gets the monthly title.
  const char* titleKey = by == "day" ? "led_day" : "led_month";
  const std::vector<std::string> titles = {labelOf(exportLabels(), titleKey, lang) + ": " + l.Name,
                                           periodText(lang, l.From, l.To)};
  const std::string dr = labelOf(exportLabels(), "debit", lang), cr = labelOf(exportLabels(), "credit", lang);
  const std::string openingBal = labelOf(exportLabels(), "opening_bal", lang),
                    closingBal = labelOf(exportLabels(), "closing_bal", lang);
  // Unlike the full ledger, these rows are held in memory, one for each period between the opening
  // and the closing row.
  Rows rows;
  rows.push_back(withSide({showDate(l.From), openingBal, "", "", ""}, l.Opening));
  for (const auto& p : l.Periods) {
    // A period of a single day shows one date, a longer one its first and last date. The
    // particulars cell beside it stays empty, as that column is used by the opening and closing
    // rows alone.
    const std::string when = p.From == p.To ? showDate(p.From) : showDate(p.From) + " \u2013 " + showDate(p.To);
    rows.push_back(withSide(
        {when, "", p.Count == 0 ? "" : std::to_string(p.Count), moneyOrBlank(p.Dr), moneyOrBlank(p.Cr)}, p.Balance));
  }
  rows.push_back(withSide({showDate(l.To), closingBal, "", moneyCell(l.Dr), moneyCell(l.Cr)}, l.Closing));
  std::vector<std::string> heading = headingsOf({"period", "particulars", "vouchers"}, lang);
  heading.push_back(dr);
  heading.push_back(cr);
  heading.push_back(labelOf(exportLabels(), "balance", lang));
  heading.push_back("Dr/Cr");
  std::vector<sheet::Sheet> sheets;
  sheets.push_back(titled(s, r, l.Name, titles, {}, std::move(heading), std::move(rows), {26, 18, 10, 14, 14, 14, 6}));
  sendSheets(s, w, r, l.Name, std::move(sheets));
}

void sendGroupBook(Server& s, ResponseWriter& w, const Request& r, const accounts::GroupSummary& g) {
  const std::string lang = langOf(r);
  const std::vector<std::string> titles = {labelOf(exportLabels(), "group_sum", lang) + ": " + g.Name,
                                           periodText(lang, g.From, g.To)};
  // One lambda makes both the account rows and the total row, so their columns cannot drift apart.
  // withSide runs twice, around the two turnover cells: an opening of -50000, Dr 20000, Cr 10000
  // and a closing of -40000 give the name, 500.00, Cr, 200.00, 100.00, 400.00, Cr.
  auto line = [](std::string name, const accounts::SummaryRow& row) {
    std::vector<std::string> cells = withSide({std::move(name)}, row.Opening);
    cells.push_back(moneyCell(row.Dr));
    cells.push_back(moneyCell(row.Cr));
    return withSide(std::move(cells), row.Closing);
  };
  // Each account's row is made while the sheet is written.
  RowSource rows = rowsOf(
      g.Rows, [line](const accounts::SummaryRow& row) { return line(row.Name, row); },
      Rows{line(labelOf(exportLabels(), "total", lang), g.Total)});
  std::vector<std::string> heading = {labelOf(exportLabels(), "name", lang),
                                      labelOf(exportLabels(), "opening", lang),
                                      "Dr/Cr",
                                      labelOf(exportLabels(), "debit", lang),
                                      labelOf(exportLabels(), "credit", lang),
                                      labelOf(exportLabels(), "closing", lang),
                                      "Dr/Cr"};
  std::vector<sheet::Sheet> sheets;
  sheets.push_back(
      titledFrom(s, r, g.Name, titles, {}, std::move(heading), std::move(rows), {34, 14, 6, 14, 14, 14, 6}));
  sendSheets(s, w, r, g.Name, std::move(sheets));
}

// The bill figures of a day book, hidden from a user without the bills right.
void hideBillFigures(accounts::DayBook& b) {
  // Only the amounts are cleared. The vouchers keep their type and Count, so such a user still
  // sees how many there were.
  for (auto& v : b.Vouchers) v.Total = v.Paid = v.Adjusted = v.Exchanged = v.Due = 0;
}

// Builds the first sheet of the day book workbook as blocks one under another: vouchers, cash and
// bank, income and expenses, profit and balances, stock. An empty row parts the blocks. The column
// headings at the end belong to the first block; the money, heads and stock blocks carry a heading
// row of their own.
sheet::Sheet summarySheet(Server& s, const Request& r, const accounts::DayBook& b, const users::Perms& p,
                          const std::vector<std::string>& titles) {
  const std::string lang = langOf(r);
  auto word = [&](std::string_view key) { return bookWord(key, lang); };
  Rows rows;
  for (const auto& v : b.Vouchers) {
    std::string name = typeName(v.VType, lang);
    if (v.Done) name += " (" + word("made_bill") + ")";
    // Without the bills right the row ends after the count, so the sheet shows empty cells where
    // hideBillFigures would otherwise leave zeros.
    if (!p.bills) {
      rows.push_back({name, std::to_string(v.Count)});
      continue;
    }
    // The settled cell is the total less what is still due: a total of 50000 with 12000 due gives
    // 38000 paise. Vouchers marked Done leave the due cell empty, and the advance cell is filled
    // only above 0.
    rows.push_back({name, std::to_string(v.Count), moneyCell(v.Total),
                    moneyCell(static_cast<int64_t>(static_cast<__int128>(v.Total) - v.Due)),
                    v.Done ? "" : moneyCell(v.Due), v.Adjusted > 0 ? moneyCell(v.Adjusted) : ""});
  }
  for (const auto& e : b.Entries)
    rows.push_back({typeName(e.VType, lang), std::to_string(e.Count), moneyCell(e.Total), "", ""});
  if (b.Cancelled > 0) rows.push_back({word("cancelled"), std::to_string(b.Cancelled)});
  rows.push_back({});
  rows.push_back({word("cash_bank"), word("opening"), word("in"), word("out"), word("closing")});
  // The sums run in 128 bits so that adding many int64 amounts cannot overflow on the way. They
  // are narrowed only when a cell is written, through Saturated.
  __int128 open = 0, in = 0, out = 0, close = 0;
  for (const auto& m : b.Money) {
    rows.push_back({m.Name, moneyCell(m.Opening), moneyCell(m.In), moneyCell(m.Out), moneyCell(m.Closing)});
    open += m.Opening;
    in += m.In;
    out += m.Out;
    close += m.Closing;
  }
  auto cell = [](__int128 v) { return moneyCell(sqlite::Saturated(v)); };
  rows.push_back({word("total"), cell(open), cell(in), cell(out), cell(close)});
  if (!b.Heads.empty()) {
    rows.push_back({});
    rows.push_back({word("inc_exp"), word("amount")});
    // Heads are shown with their sign turned, so an Amount of 5000 is written as minus 50.00. The
    // negation is done in 128 bits because the lowest int64 cannot be negated in its own type.
    for (const auto& h : b.Heads) rows.push_back({h.Name, cell(-static_cast<__int128>(h.Amount))});
  }
  rows.push_back({});
  // The profit rows are left out altogether without seeCost. dayBook has set both figures to 0 by
  // then, and a printed 0.00 would read as a real result.
  if (p.seeCost) {
    rows.push_back({word("gross"), moneyCell(b.GrossProfit)});
    rows.push_back({word("net"), moneyCell(b.NetProfit)});
  }
  rows.push_back({word("receivable"), moneyCell(b.Receivable)});
  rows.push_back({word("payable"), moneyCell(b.Payable)});
  if (!b.Stock.empty()) {
    rows.push_back({});
    std::vector<std::string> head = {word("stock"), word("qty"), word("in"), word("out")};
    // The value column is added to the heading here and to each row below under the same right.
    // The two conditions have to stay alike or the cells would no longer sit under their headings.
    if (p.seeCost) head.push_back(word("value"));
    rows.push_back(std::move(head));
    for (const auto& g : b.Stock) {
      std::vector<std::string> row = {g.GroupID.empty() ? word("no_group") : g.Name, qty(g.Qty), qty(g.In), qty(g.Out)};
      if (p.seeCost) row.push_back(moneyCell(g.Value));
      rows.push_back(std::move(row));
    }
  }
  std::vector<std::string> heading = {word("bills"),   word("count"), word("amount"),
                                      word("settled"), word("due"),   word("from_adv")};
  return titled(s, r, word("summary"), titles, {}, std::move(heading), std::move(rows), {34, 16, 16, 16, 16, 16});
}

// The cells of one row of the day's vouchers.
std::vector<std::string> dayEntryCells(std::string_view lang, const accounts::DayEntry& e) {
  // Returns twelve cells in the order of the headings in voucherSheet. A column added or moved
  // here must be added or moved there too, in the headings, the widths and the total row.
  auto word = [&](std::string_view key) { return bookWord(key, lang); };
    std::string party = e.Party;
    // Only a row from the sale side gets a walk-in name when it has no party. On other rows an
    // empty party stays empty.
    if (party.empty() && e.Src == "sale") party = word(e.Type.starts_with("purchase") ? "walkin_buy" : "walkin");
    std::string details = e.Head;
    // Head names one item, so the count added is the rest: 4 lines give "+3 more" in English.
    if (e.Lines > 1) details += " " + fillIn(word("more_items"), "%d", std::to_string(e.Lines - 1));
    if (!e.Note.empty()) details += " \u00b7 " + e.Note;
    // With an empty Head the pieces added above begin with a space, which is trimmed here.
    details = core::TrimSpace(details);
    std::string mode;
    if (e.Src == "sale" && !e.Modes.empty()) {
      // Walks the comma-separated modes without copying them. For "cash,upi" the first pass takes
      // "cash" and leaves "upi"; the second finds no comma, takes the rest and empties the view,
      // which ends the loop. The words are joined again with a comma and a space.
      std::string_view rest = e.Modes;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        mode += (mode.empty() ? "" : ", ") + modeWord(rest.substr(0, comma), lang);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    } else {
      mode = e.ModeName;
    }
    std::string status;
    // A cancelled voucher shows its cancelling date even if it was also made into another; the
    // second status is looked at only when there is no cancelling date.
    if (!e.Cancelled.empty())
      status = word("cancelled") + " " + showDate(e.Cancelled);
    else if (!e.ConvertedTo.empty())
      status = fillIn(word("made_into"), "%s", e.ConvertedTo);
    // Money is one signed figure split over two columns: above 0 it goes under money in, below 0
    // under money out without its sign, and 0 leaves both empty. The due is left out for a voucher
    // made into another one.
    return {showDate(e.Date),
            typeName(e.Type, lang),
            e.No,
            party,
            details,
            moneyCell(e.Amount),
            e.Money > 0 ? moneyCell(e.Money) : "",
            e.Money < 0 ? moneyCell(sqlite::Saturated(-static_cast<__int128>(e.Money))) : "",
            mode,
            e.Due != 0 && e.ConvertedTo.empty() ? moneyCell(e.Due) : "",
            status,
            e.User};
}

// The sheet of the day's vouchers: the rows of spool (made by
// dayEntryCells), then the list's total; spool must outlive the writing.
sheet::Sheet voucherSheet(Server& s, const Request& r, const accounts::DayEntries& list, sheet::RowSpool& spool,
                          const std::vector<std::string>& titles) {
  const std::string lang = langOf(r);
  auto word = [&](std::string_view key) { return bookWord(key, lang); };
  // The cells are placed by position: the word stands under details, the amount column stays
  // empty, and the two sums fall under money in and money out. The remaining four columns get no
  // cells.
  Rows total = {{"", "", "", "", word("total"), "", moneyCell(list.In), moneyCell(list.Out)}};
  std::vector<std::string> heading = {word("date"),    word("voucher"), word("no"),       word("party"),
                                      word("details"), word("amount"),  word("money_in"), word("money_out"),
                                      word("mode"),    word("due"),     word("status"),   word("user")};
  return titledFrom(s, r, word("vouchers"), titles, {2}, std::move(heading),
                    spooled({}, spool, std::move(total)),
                    {12, 16, 10, 26, 34, 13, 13, 13, 14, 12, 18, 14});
}

}  // namespace

// Built once on first use and then shared, so callers may keep the reference. The words of each
// key stand in the order English, Hindi, Arabic. The %d and %s in more_items and made_into must be
// kept in each language, since fillIn puts the number or name in their place.
const LabelTable& bookLabels() {
  static const LabelTable t{
      {"day_book", {"Day book", "रोज़नामचा", "دفتر اليومية"}},
      {"cash_book", {"Cash book", "कैश बुक", "دفتر النقدية"}},
      {"summary", {"Summary", "सारांश", "الملخص"}},
      {"vouchers", {"Vouchers", "वाउचर", "السندات"}},
      {"day_wise", {"Day-wise", "दिन के हिसाब से", "حسب اليوم"}},
      {"entries", {"Entries", "एंट्री", "القيود"}},
      {"count", {"Count", "गिनती", "العدد"}},
      {"money_in", {"Money in", "पैसा आया", "المقبوض"}},
      {"money_out", {"Money out", "पैसा गया", "المدفوع"}},
      {"cash_bank", {"Cash & bank", "नकद और बैंक", "النقد والبنك"}},
      {"inc_exp", {"Income & expenses", "आमदनी और खर्चे", "الإيرادات والمصروفات"}},
      {"gross", {"Gross profit", "सकल लाभ", "مجمل الربح"}},
      {"net", {"Net profit", "शुद्ध लाभ", "صافي الربح"}},
      {"receivable", {"To receive", "लेना है", "مستحق القبض"}},
      {"payable", {"To pay", "देना है", "مستحق الدفع"}},
      {"no_group", {"No group", "बिना ग्रुप", "بلا مجموعة"}},
      {"user", {"By", "किसने", "بواسطة"}},
      {"mode", {"Paid by", "भुगतान का तरीका", "طريقة الدفع"}},
      {"details", {"Details", "विवरण", "التفاصيل"}},
      {"more_items", {"+%d more", "+%d और", "+%d أخرى"}},
      {"cancelled", {"Cancelled", "रद्द", "ملغى"}},
      {"made_bill", {"made into a bill, counted there", "बिल बन गया, वहीं गिना गया", "تحوّل إلى فاتورة ويُحسب هناك"}},
      {"made_into", {"Made into %s", "%s बन गया", "تحوّل إلى %s"}},
      {"settled", {"Paid", "मिला / दिया", "مدفوع"}},
      {"from_adv", {"Advance used", "एडवांस से", "من الدفعة المقدمة"}},
  };
  return t;
}

bool dayVouchersRule(const users::Perms& p, const RuleRequest&) { return p.today && p.bills; }

std::pair<std::string, std::string> drcr(int64_t paise) {
  // Zero belongs to neither side, so it is handled before the sign is looked at.
  if (paise == 0) return {"0.00", ""};
  std::string text = moneyCell(paise);
  if (paise > 0) return {text, "Dr"};
  // Cutting one character relies on moneyCell writing the minus sign first: -5000 becomes "-50.00"
  // and is returned as "50.00" with "Cr".
  return {text.substr(1), "Cr"};
}

// Collects the parts of the text by what the row records, then joins them with a middle dot. On a
// party's own ledger the party is not named, since the title already does so; on an account's
// ledger the party, or a walk-in name if there is none, comes first.
std::string particulars(std::string_view lang, bool partyLedger, const accounts::LedgerRow& row) {
  const std::string t = typeName(row.Type, lang), m = modeWord(row.Mode, lang);
  const std::string p = !row.Party.empty()
                            ? row.Party
                            : labelOf(exportLabels(), row.Type.starts_with("purchase") ? "walkin_buy" : "walkin", lang);
  auto word = [&](std::string_view key) { return labelOf(exportLabels(), key, lang); };
  std::vector<std::string> parts;
  // Money vouchers are told by their source, before What is looked at. They show their type, the
  // names of the other accounts joined by commas, and the note, with the names and the note left
  // out when empty. Others may be unset, hence the check before it is read.
  if (row.Src == "entry") {
    parts.push_back(t);
    if (row.Others && !row.Others->empty()) {
      std::string names;
      for (const auto& o : *row.Others) names += (names.empty() ? "" : ", ") + o.Name;
      parts.push_back(names);
    }
    if (!row.Note.empty()) parts.push_back(row.Note);
  } else if (row.What == "pay") {
    // The side decides the wording of a payment: a debit on the party's ledger is money given to
    // the party, otherwise money received from it.
    if (partyLedger)
      parts = {word(row.Dr > 0 ? "given" : "received"), m};
    else
      parts = {p, t};
  } else if (row.What == "cancel") {
    if (partyLedger)
      parts = {word("cancel_of"), t};
    else
      parts = {p, word("cancel_of") + " " + t};
  } else if (row.What == "refund") {
    if (partyLedger)
      parts = {word("refund"), m};
    else
      parts = {p, word("refund")};
  } else {
    // What remains is the voucher itself, shown by its type.
    if (partyLedger)
      parts = {t};
    else
      parts = {p, t};
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " \u00b7 ") + part;
  return out;
}

std::string lineText(std::string_view lang, const accounts::LedgerLine& l) {
  // Name, quantity and unit are written even when the costs are hidden. Each later piece brings
  // its own sign in front, so leaving one out never leaves a stray separator behind.
  std::string s = l.Name + "  " + qty(l.Qty) + " " + l.Unit;
  if (l.Free > 0) s += " + " + qty(l.Free) + " " + labelOf(exportLabels(), "free", lang);
  if (l.Rate > 0) s += " \u00d7 " + moneyCell(l.Rate);
  if (l.Disc > 0) s += " \u2212 " + moneyCell(l.Disc);
  if (l.TaxBP > 0) s += " \u00b7 " + ledgerPercent(l.TaxBP) + "%";
  if (l.Amount > 0) s += " = " + moneyCell(l.Amount);
  return s;
}

void ledger(Server& s, Request& r, ResponseWriter& w) {
  const std::string by = r.queryValue("by");
  const bool detail = r.queryValue("detail") == "1";
  const bool hideCosts = !rightsOf(r).seeCost;
  // The full workbook goes its own way here because it streams its rows and takes no page. A
  // workbook folded by day or month, and any JSON answer, go on to LedgerIn below.
  if (wantsXLSX(r) && by.empty()) {
    sendLedgerRows(s, w, r, detail, hideCosts);
    return;
  }
  // The page limits the rows of the JSON answer. The folded workbook is written from l.Periods and
  // does not use l.Rows.
  const store::Page page = pageOf(r);
  accounts::Ledger l = s.read([&](Conn& q) {
    return accounts::LedgerIn(q, r.queryValue("id"), r.queryValue("from"), r.queryValue("to"), page, detail, by);
  });
  // The same blanking that sendLedgerRows does row by row, here over the rows already read and
  // before they can reach the JSON text.
  if (hideCosts)
    for (auto& row : l.Rows) hidePurchaseLines(row);
  if (!wantsXLSX(r)) {
    WriteJson(w, 200, accounts::LedgerJson(l));
    return;
  }
  sendLedgerBook(s, w, r, l, by);
}

void ledgerGroup(Server& s, Request& r, ResponseWriter& w) {
  const accounts::GroupSummary g = s.read([&](Conn& q) {
    return accounts::AccountGroupSummary(q, r.queryValue("id"), r.queryValue("from"), r.queryValue("to"));
  });
  if (!wantsXLSX(r)) {
    WriteJson(w, 200, accounts::GroupSummaryJson(g));
    return;
  }
  sendGroupBook(s, w, r, g);
}

void dayBook(Server& s, Request& r, ResponseWriter& w) {
  const auto [from, to] = bookPeriod(r);
  const users::Perms p = rightsOf(r);
  const bool xlsx = wantsXLSX(r);
  // The voucher sheet reads the same snapshot as the book; its rows go to a
  // spool on disk as the list hands them. A workbook of a long period reads
  // most of the books once: it leaves the shared page cache as it was.
  const std::string lang = langOf(r);
  // Stays empty, like the spool below, unless a workbook is asked for by a user with the bills
  // right. The voucher sheet is added under that same condition further down.
  accounts::DayEntries list;
  sheet::RowSpool spool;
  accounts::DayBook b = s.read([&](Conn& q) {
    // Optional so that only the workbook turns on bulk reading; emplacing it here keeps it in
    // force for both reads of this lambda.
    std::optional<sqlite::BulkReading> bulk;
    if (xlsx) bulk.emplace(q);
    // The voucher rows are then read with the From and To the book itself returned, not with the
    // request's text, so that both sheets cover the same period.
    accounts::DayBook book = accounts::DayBookOf(q, from, to);
    if (xlsx && p.bills)
      list = accounts::EachDayEntry(q, book.From, book.To, {},
                                    [&](accounts::DayEntry&& e) { spool.add(dayEntryCells(lang, e)); });
    return book;
  });
  // Hiding happens after the read and before the split between JSON and workbook, so neither form
  // can carry the costs or the bill figures.
  if (!p.seeCost) {
    b.GrossProfit = b.NetProfit = 0;
    for (auto& g : b.Stock) g.Value = 0;
  }
  if (!p.bills) hideBillFigures(b);
  if (!xlsx) {
    WriteJson(w, 200, accounts::DayBookJson(b));
    return;
  }
  const std::vector<std::string> titles = {bookWord("day_book", lang), periodText(lang, b.From, b.To)};
  std::vector<sheet::Sheet> sheets;
  sheets.push_back(summarySheet(s, r, b, p, titles));
  if (p.bills) sheets.push_back(voucherSheet(s, r, list, spool, titles));
  sendSheets(s, w, r, bookWord("day_book", lang), std::move(sheets));
}

void dayEntries(Server& s, Request& r, ResponseWriter& w) {
  const auto [from, to] = bookPeriod(r);
  std::vector<std::string> types;
  // Kept in a named string because the view below points into it and would dangle over a
  // temporary. "sale,payment" gives two types, an empty text gives none, and a comma at the very
  // end adds nothing.
  const std::string typesText = r.queryValue("types");
  std::string_view rest = typesText;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    types.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  const store::Page page = pageOf(r);
  const bool bills = rightsOf(r).bills;
  // Without the bills right the requested page is not passed on: the totals are summed again below
  // from the rows returned, and one page's rows would give only that page's money. The page is cut
  // after the summing instead.
  accounts::DayEntries e =
      s.read([&](Conn& q) { return accounts::DayEntriesOf(q, from, to, bills ? page : store::Page{}, types); });
  if (!bills) {
    // Bill figures are hidden as everywhere else: the money of the list
    // is then the money vouchers' alone.
    __int128 in = 0, out = 0;
    for (auto& row : e.Rows) {
      // Sale rows stay in the list with their figures at 0 and are left out of both sums.
      if (row.Src == "sale") {
        row.Amount = row.Money = row.Due = 0;
      } else if (row.Money > 0) {
        in += row.Money;
      } else {
        // Money is 0 or negative here, so subtracting it adds its size: -2500 raises out by 2500.
        out -= row.Money;
      }
    }
    e.In = sqlite::Saturated(in);
    e.Out = sqlite::Saturated(out);
    // The tail is erased before the head, because erasing the head first would shift the positions
    // that b counts. With 10 rows and a span of 3 to 6, rows 6 to 9 go first, then rows 0 to 2,
    // and three are left.
    const auto [a, b] = page.span(e.Rows.size());
    e.Rows.erase(e.Rows.begin() + static_cast<std::ptrdiff_t>(b), e.Rows.end());
    e.Rows.erase(e.Rows.begin(), e.Rows.begin() + static_cast<std::ptrdiff_t>(a));
  }
  WriteJson(w, 200, accounts::DayEntriesJson(e));
}

void cashBook(Server& s, Request& r, ResponseWriter& w) {
  // The screen gets one page of the book, while the workbook below is made from every row handed
  // to its callback.
  if (!wantsXLSX(r)) {
    const store::Page page = pageOf(r);
    const accounts::CashBook c = s.read([&](Conn& q) {
      return accounts::CashBookOf(q, r.queryValue("id"), r.queryValue("from"), r.queryValue("to"), page);
    });
    WriteJson(w, 200, accounts::CashBookJson(c));
    return;
  }
  const std::string lang = langOf(r);
  auto word = [&](std::string_view key) { return bookWord(key, lang); };
  // The entries go to a spool on disk as the book hands them; only the
  // days are held.
  sheet::RowSpool spool;
  const accounts::CashBook c = s.read([&](Conn& q) {
    sqlite::BulkReading bulk(q);
    return accounts::EachCashBookRow(q, r.queryValue("id"), r.queryValue("from"), r.queryValue("to"),
                                     [&](const accounts::Ledger&, accounts::LedgerRow&& row) {
                                       // particulars is asked for an account's ledger, not a
                                       // party's, so each row names its party. The balance is
                                       // written as one signed figure, without the Dr/Cr column of
                                       // the ledger workbook.
                                       spool.add({showDate(row.Date), typeName(row.Type, lang), row.No,
                                                  particulars(lang, false, row), moneyOrBlank(row.Dr),
                                                  moneyOrBlank(row.Cr), moneyCell(row.Balance)});
                                     });
  });
  // A reference into c, not a copy. c also feeds the day rows while the sheet is being written, so
  // it must stay alive until sendSheets is done.
  const accounts::Ledger& l = c.Book;
  const std::vector<std::string> titles = {word("cash_book") + ": " + l.Name, periodText(lang, l.From, l.To)};
  // Each day's cells are made while the sheet is written, from the book's
  // records.
  RowSource days = rowsOf(
      c.Days,
      [](const auto& d) -> std::vector<std::string> {
        return {showDate(d.Date),    moneyCell(d.Opening), moneyOrBlank(d.In),
                moneyOrBlank(d.Out), moneyCell(d.Closing), std::to_string(d.Count)};
      },
      Rows{{word("total"), moneyCell(l.Opening), moneyCell(l.Dr), moneyCell(l.Cr), moneyCell(l.Closing),
            std::to_string(l.Total)}});
  RowSource entries =
      spooled({{showDate(l.From), "", "", bookWord("opening_bal", lang), "", "", moneyCell(l.Opening)}}, spool,
              {{showDate(l.To), "", "", bookWord("closing_bal", lang), moneyCell(l.Dr), moneyCell(l.Cr),
                moneyCell(l.Closing)}});
  std::vector<sheet::Sheet> sheets;
  // The day sheet comes first and the single entries second. The closing figures of both come from
  // the same book l, so their totals agree.
  sheets.push_back(
      titledFrom(s, r, word("day_wise"), titles, {},
                 {word("date"), word("opening"), word("in"), word("out"), word("closing"), word("entries")},
                 std::move(days), {14, 16, 16, 16, 16, 10}));
  sheets.push_back(titledFrom(
      s, r, word("entries"), titles, {2},
      {word("date"), word("voucher"), word("no"), word("particulars"), word("in"), word("out"), word("balance")},
      std::move(entries), {12, 16, 10, 44, 14, 14, 16}));
  sendSheets(s, w, r, word("cash_book") + " " + l.Name, std::move(sheets));
}

}  // namespace zlm::api
