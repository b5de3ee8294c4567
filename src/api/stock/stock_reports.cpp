// The item ledger, the stock summary and the stock value with the bank's
// stock statement, as JSON or workbooks.
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/auth.h"
#include "api/export.h"
#include "api/export_labels.h"
#include "api/stock/handlers_stock_reports.h"
#include "api/stock/stock_report_words.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "core/fmt.h"
#include "http/respond.h"
#include "sheet/xlsx.h"
#include "sqlite/db.h"
#include "sqlite/exact_sum.h"
#include "stock/reports_ledger.h"
#include "stock/reports_value.h"

namespace zlm::api {
namespace {

// The words of the stock value workbook.
const LabelTable& stockValueLabels() {
  // Built once on the first call and only read after that. Each entry gives English, Hindi and
  // Arabic in this order, and the keys that start with "b_" are the lines of the bank's statement.
  static const LabelTable t = {
      {"title", {"Stock value", "स्टॉक मूल्य", "قيمة المخزون"}},
      {"basis",
       {"Valued at weighted average purchase rate (as in the balance sheet)",
        "भारित औसत ख़रीद दर पर मूल्य (बैलेंस शीट की तरह)", "مقيّم بمتوسط سعر الشراء المرجّح (كما في الميزانية)"}},
      {"items", {"Item-wise", "आइटम वार", "حسب الصنف"}},
      {"groups", {"Group-wise", "ग्रुप वार", "حسب المجموعة"}},
      {"avg_rate", {"Avg. purchase rate", "औसत ख़रीद दर", "متوسط سعر الشراء"}},
      {"at_cost", {"Value at cost", "लागत पर मूल्य", "القيمة بالتكلفة"}},
      {"sale_rate", {"Selling rate", "बिक्री दर", "سعر البيع"}},
      {"at_sale", {"Value at selling rate", "बिक्री दर पर मूल्य", "القيمة بسعر البيع"}},
      {"lower", {"Lower of cost or selling", "लागत या बिक्री में कम", "الأقل من التكلفة أو البيع"}},
      {"last_sold", {"Last sold", "आख़िरी बिक्री", "آخر بيع"}},
      {"note", {"Note", "टिप्पणी", "ملاحظة"}},
      {"minus", {"Stock below zero", "स्टॉक शून्य से कम", "مخزون أقل من صفر"}},
      {"expired", {"Expired", "एक्सपायर्ड", "منتهي الصلاحية"}},
      {"idle", {"Not sold in 180 days", "180 दिन से नहीं बिका", "لم يُبع منذ 180 يوماً"}},
      {"bank", {"Stock statement for bank", "बैंक के लिए स्टॉक विवरण", "بيان المخزون للبنك"}},
      {"b_stock",
       {"Stock in hand (lower of cost or selling value)", "हाथ में स्टॉक (लागत या बिक्री मूल्य में कम)",
        "المخزون المتوفر (الأقل من التكلفة أو قيمة البيع)"}},
      {"b_expired", {"Less: expired goods", "घटाएँ: एक्सपायर्ड माल", "ناقص: البضائع المنتهية"}},
      {"b_eligible", {"Stock counted", "गिना गया स्टॉक", "المخزون المحتسب"}},
      {"b_creditors",
       {"Less: owed to suppliers (sundry creditors)", "घटाएँ: सप्लायरों का बकाया (लेनदार)",
        "ناقص: المستحق للموردين (الدائنون)"}},
      {"b_paid", {"Paid stock", "भुगतान किया स्टॉक", "المخزون المدفوع"}},
      {"b_margin", {"Less: margin", "घटाएँ: मार्जिन", "ناقص: الهامش"}},
      {"b_stock_dp", {"Drawing power on stock", "स्टॉक पर ड्रॉइंग पावर", "قدرة السحب على المخزون"}},
      {"b_debtors", {"Book debts (customers owe)", "बुक डेट (ग्राहकों का बकाया)", "الديون الدفترية (مستحقات العملاء)"}},
      {"b_old",
       {"Less: bills unpaid over 90 days", "घटाएँ: 90 दिन से पुराने बकाया बिल",
        "ناقص: فواتير غير مدفوعة لأكثر من 90 يوماً"}},
      {"b_good", {"Book debts counted", "गिने गए बुक डेट", "الديون الدفترية المحتسبة"}},
      {"b_debt_dp", {"Drawing power on book debts", "बुक डेट पर ड्रॉइंग पावर", "قدرة السحب على الديون الدفترية"}},
      {"b_dp", {"Total drawing power", "कुल ड्रॉइंग पावर", "إجمالي قدرة السحب"}},
      {"b_limit", {"Sanctioned limit", "स्वीकृत सीमा", "الحد المعتمد"}},
      {"b_available", {"Can be drawn (lower of the two)", "निकाल सकते हैं (दोनों में कम)", "يمكن سحبه (الأقل من الاثنين)"}},
  };
  return t;
}

// A short name for the words shared with other exports; the words of the stock value workbook
// alone are looked up through the helpers called own.
std::string word(std::string_view key, std::string_view lang) { return exportWord(key, lang); }

// A whole decimal number; a missing or unreadable one is 0, one beyond 64
// bits the nearest end of the range.
int64_t wholeOr0(std::string_view s) {
  // Whatever gets past this line is either not a number or a number too large for 64 bits, and the
  // rest of the function tells the two apart.
  if (auto v = core::ParseInt(s)) return *v;
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  // True for an empty text and for a lone sign, so s[0] can be read below.
  if (i == s.size()) return 0;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return 0;
  // Only digits are left, yet they could not be read, so the number is out of range: twenty nines
  // give the largest value, the same with a minus the smallest, while "12a" has already given 0.
  return s[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The cells of an item ledger's movement.
std::vector<std::string> ledgerCells(const stock::ItemLedgerRow& row, std::string_view lang) {
  // A movement without a party is shown as a cash buyer or a cash supplier, depending on the side
  // of the voucher. The balance is written even when it is 0 or below; in, out and rate are blank
  // unless above 0, so a rate hidden from the user becomes an empty cell.
  std::string party = row.Party;
  if (party.empty()) party = word(purchaseType(row.Type) ? "walkin_buy" : "walkin", lang);
  return {showDate(row.Date),  voucherName(row.Type, lang), row.No,           party,
          qtyIfAbove0(row.In), qtyIfAbove0(row.Out),        qty(row.Balance), moneyIfAbove0(row.Rate)};
}

// The item ledger workbook whose movements (made by ledgerCells) are in
// spool: the opening row, the movements, then the closing row.
void sendItemLedger(Server& s, ResponseWriter& w, const Request& r, const stock::ItemLedger& l,
                    sheet::RowSpool& spool) {
  const std::string lang = langOf(r);
  bool opened = false, closed = false;
  // Each call gives one row, and the two flags, copied into the callback, remember how far it has
  // come. The ledger and the spool are held by reference and must outlive the sending. A period
  // without movements still gives two rows, opening and closing.
  RowSource rows = [&l, &spool, lang, opened, closed](std::vector<std::string>& row) mutable {
    if (!opened) {
      opened = true;
      row = {showDate(l.From), "", "", word("opening", lang), "", "", qty(l.Opening), ""};
      return true;
    }
    // Tested before the spool is asked again, so that the call after the closing row ends the
    // sheet.
    if (closed) return false;
    if (spool.next(row)) return true;
    closed = true;
    // The closing row also carries the in and out of the whole period, which the opening row
    // leaves blank.
    row = {showDate(l.To), "", "", word("closing", lang), qty(l.In), qty(l.Out), qty(l.Closing), ""};
    return true;
  };
  const std::vector<std::string> titles = {word("stock_led", lang) + ": " + l.Name + " (" + l.Unit + ")",
                                           periodText(lang, l.From, l.To)};
  sendXLSXFrom(s, w, r, l.Name, titles,
               headingsOf({"date", "voucher", "no", "party", "in", "out", "balance", "rate"}, lang), std::move(rows),
               {12, 16, 10, 34, 10, 10, 12, 12}, {2});
}

// The cells of a stock summary row.
std::vector<std::string> stockSumCells(const stock::StockSumRow& row) {
  // The order here must match both the heading and the total row in sendStockSummary.
  return {row.Name, row.Group, row.Unit, qty(row.Opening), qty(row.In), qty(row.Out), qty(row.Closing)};
}

// The stock summary workbook whose item rows (made by stockSumCells) are in
// spool; sum has the period, the group and the total.
void sendStockSummary(Server& s, ResponseWriter& w, const Request& r, const stock::StockSummary& sum,
                      sheet::RowSpool& spool) {
  const std::string lang = langOf(r);
  const std::string name = sum.GroupID.empty() ? word("all_items", lang) : sum.Group;
  const auto& t = sum.Total;
  // The total goes into the same spool behind the last item row, so it must be added after the
  // report has been read and before the sheet takes its rows.
  spool.add({word("total", lang), "", "", qty(t.Opening), qty(t.In), qty(t.Out), qty(t.Closing)});
  sendXLSXFrom(s, w, r, name, {word("stock_sum", lang) + ": " + name, periodText(lang, sum.From, sum.To)},
               headingsOf({"item", "group", "unit", "opening", "in", "out", "closing"}, lang),
               [&spool](std::vector<std::string>& row) { return spool.next(row); }, {34, 22, 8, 12, 12, 12, 12});
}

// The item-wise rows of the stock value workbook made while the report's
// rows are read: each item's row, and after the last item of each run of one
// group that group's total (summed as the rows go by), then the grand total.
// Only the current group's sums are held; the rows go to a spool on disk.
class StockValueCells {
 public:
  // The spool is only referred to and must outlive this object; the sheet reads it after this
  // object is gone.
  StockValueCells(std::string lang, sheet::RowSpool& spool) : lang_(std::move(lang)), spool_(spool) {}

  // The rows of one group must arrive together, because a change of name is what closes a group.
  // For rows of groups A, A and B, the first B row writes A's total, and end() writes B's total
  // and then the grand total. A group that came back later would get a second total.
  void add(const stock::StockValueRow& row) {
    // This comes before the new row is added up, so the sums still belong to the group before it.
    // The flag any_ keeps a total from being written ahead of the first row, and also lets a first
    // group with an empty name count as a group.
    if (any_ && row.Group != group_) groupTotal();
    if (!any_ || row.Group != group_) group_ = row.Group;
    any_ = true;
    // Stock at or below zero has no rate or value to show; its selling price is still written.
    const bool some = row.Qty > 0;
    std::string note;
    // A row has one note at most, and stock below zero comes before expired goods, which come
    // before idle ones. An idle item with 2 expired pieces is noted as expired with the quantity
    // 2.
    if (row.Qty < 0) {
      note = own("minus");
    } else if (row.Expired > 0) {
      note = own("expired") + " " + qty(row.Expired);
    } else if (row.Idle) {
      note = own("idle");
    }
    spool_.add({row.Name, row.Group, row.Unit, qty(row.Qty), some ? moneyCell(row.Rate) : "",
                some ? moneyCell(row.Value) : "", moneyCell(row.Price), some ? moneyCell(row.SaleValue) : "",
                showDate(row.LastSold), note});
    // Only the values that were written count, so a group's total agrees with the cells above it.
    if (some) {
      runValue_ += row.Value;
      runSale_ += row.SaleValue;
    }
  }

  // The last group's total and the grand total.
  void end(const stock::StockValueTotal& t) {
    // Without any row there is no group to close, and the grand total stands alone.
    if (any_) groupTotal();
    // The grand total is the report's own figure and not the sum of the group totals written here.
    spool_.add({word("total", lang_), "", "", "", "", moneyCell(t.Value), "", moneyCell(t.SaleValue)});
  }

 private:
  std::string own(std::string_view key) const { return labelOf(stockValueLabels(), key, lang_); }

  void groupTotal() {
    spool_.add({word("total", lang_) + " · " + group_, "", "", "", "", moneyCell(sqlite::Saturated(runValue_)), "",
                moneyCell(sqlite::Saturated(runSale_))});
    // Without this the next group's total would include this one's.
    runValue_ = runSale_ = 0;
  }

  std::string lang_;
  sheet::RowSpool& spool_;
  std::string group_;
  bool any_ = false;
  // Kept in 128 bits while adding, and narrowed only when a total is written.
  __int128 runValue_ = 0, runSale_ = 0;
};

// The workbook of the stock value whose item-wise rows (made by
// StockValueCells) are in spool; v has its groups and totals.
void sendStockValue(Server& s, ResponseWriter& w, const Request& r, const stock::StockValue& v, sheet::RowSpool& spool,
                    const std::optional<stock::BankStatement>& bank, bool books) {
  const std::string lang = langOf(r);
  const LabelTable& l = stockValueLabels();
  auto own = [&](std::string_view key) { return labelOf(l, key, lang); };
  const std::string name = v.GroupID.empty() ? word("all_items", lang) : v.Group;
  // The item sheet and the group sheet share these three lines; the bank sheet has a shorter
  // heading of its own.
  const std::vector<std::string> head = {own("title") + ": " + name, word("as_on", lang) + " " + showDate(v.AsOn),
                                         own("basis")};
  std::vector<sheet::Sheet> sheets;
  // The spool already holds the group totals and the grand total, so no row is added here.
  sheets.push_back(titledFrom(
      s, r, own("items"), head, {},
      {word("item", lang), word("group", lang), word("unit", lang), word("qty", lang), own("avg_rate"), own("at_cost"),
       own("sale_rate"), own("at_sale"), own("last_sold"), own("note")},
      [&spool](std::vector<std::string>& row) { return spool.next(row); }, {36, 20, 8, 10, 14, 16, 14, 16, 12, 18}));

  Rows groups;
  for (const auto& g : v.Groups) {
    groups.push_back({g.Name, std::to_string(g.Items), moneyCell(g.Value), moneyCell(g.SaleValue), moneyCell(g.Bank)});
  }
  // The last figure of a group and of the total is the one headed as the lower of cost or selling.
  groups.push_back({word("total", lang), std::to_string(v.Total.Items), moneyCell(v.Total.Value),
                    moneyCell(v.Total.SaleValue), moneyCell(v.Total.Bank)});
  sheets.push_back(titled(s, r, own("groups"), head, {},
                          {word("group", lang), word("items", lang), own("at_cost"), own("at_sale"), own("lower")},
                          std::move(groups), {30, 10, 16, 16, 18}));

  // Without a statement the workbook has two sheets.
  if (bank) {
    const stock::BankStatement& b = *bank;
    // Widened before the sign is turned, because the smallest 64-bit number has no positive
    // counterpart.
    auto neg = [](int64_t v) { return moneyCell(sqlite::Saturated(-static_cast<__int128>(v))); };
    // Widened for the same reason: a difference of two 64-bit amounts may not fit 64 bits.
    auto diff = [](int64_t a, int64_t b) { return moneyCell(sqlite::Saturated(static_cast<__int128>(a) - b)); };
    Rows rows = {
        {own("b_stock"), moneyCell(b.Stock)},
        {own("b_expired"), neg(b.Expired)},
        {own("b_eligible"), moneyCell(b.Eligible)},
    };
    // Without the accounts right the book rows and the drawing power stay
    // out: a drawing power without the creditors would overstate it.
    if (books) {
      // The margin rows are worked out as drawing power less the amount before it, so the column
      // adds up whatever the rounding. With paid stock of 1000 and a drawing power of 750, the
      // margin row shows -250.
      Rows more = {
          {own("b_creditors"), neg(b.Books.Creditors)},
          {own("b_paid"), moneyCell(b.Paid)},
          {own("b_margin") + " (" + std::to_string(b.StockMargin) + "%)", diff(b.StockDP, b.Paid)},
          {own("b_stock_dp"), moneyCell(b.StockDP)},
          {own("b_debtors"), moneyCell(b.Books.Debtors)},
          {own("b_old"), neg(b.Books.Old)},
          {own("b_good"), moneyCell(b.GoodDebts)},
          {own("b_margin") + " (" + std::to_string(b.DebtMargin) + "%)", diff(b.DebtDP, b.GoodDebts)},
          {own("b_debt_dp"), moneyCell(b.DebtDP)},
          {own("b_dp"), moneyCell(b.DP)},
      };
      // A limit of 0 or less counts as none given, and then both the limit and the amount that can
      // be drawn stay out.
      if (b.Limit > 0) {
        more.push_back({own("b_limit"), moneyCell(b.Limit)});
        more.push_back({own("b_available"), moneyCell(b.Available)});
      }
      for (auto& row : more) rows.push_back(std::move(row));
    }
    sheets.push_back(titled(s, r, own("bank"), {own("bank"), word("as_on", lang) + " " + showDate(v.AsOn)}, {},
                            {word("particulars", lang), word("amount", lang)}, std::move(rows), {52, 18}));
  }
  sendSheets(s, w, r, own("title") + " " + name, std::move(sheets));
}

}  // namespace

const LabelTable& lotLabels() {
  // The text under "expiring" holds a %d for the number of days, so it has to be formatted before
  // it is shown.
  static const LabelTable t = {
      {"batch", {"Batch", "बैच", "الدفعة"}},
      {"mfg", {"Mfg", "निर्माण", "الإنتاج"}},
      {"expiry", {"Expiry", "एक्सपायरी", "الانتهاء"}},
      {"days_left", {"Days left", "बचे दिन", "الأيام المتبقية"}},
      {"batch_rep", {"Batch & expiry", "बैच और एक्सपायरी", "الدفعات والصلاحية"}},
      {"batch_hist", {"Batch history", "बैच इतिहास", "سجل الدفعة"}},
      {"serial_rep", {"Serial numbers", "सीरियल नंबर", "الأرقام التسلسلية"}},
      {"serial_hist", {"Serial number history", "सीरियल नंबर इतिहास", "سجل الرقم التسلسلي"}},
      {"serial", {"Serial no.", "सीरियल नं.", "الرقم التسلسلي"}},
      {"came", {"Came in", "आया", "وارد"}},
      {"went", {"Went out", "गया", "صادر"}},
      {"from", {"From", "से", "من"}},
      {"to", {"To", "को", "إلى"}},
      {"in_stock", {"In stock", "स्टॉक में", "في المخزون"}},
      {"sold", {"Sold / out", "बिका / बाहर", "مباع / خارج"}},
      {"expired", {"Expired", "एक्सपायर्ड", "منتهي الصلاحية"}},
      {"expiring", {"Expiring in %d days", "%d दिन में एक्सपायर", "ينتهي خلال %d يوماً"}},
      {"all_batches", {"All batches", "सभी बैच", "كل الدفعات"}},
      {"all_serials", {"All serial numbers", "सभी सीरियल नंबर", "كل الأرقام التسلسلية"}},
      {"opening_stk", {"Opening stock", "शुरुआती स्टॉक", "المخزون الافتتاحي"}},
      {"search_for", {"Search", "खोज", "بحث"}},
      {"in_or_out", {"In / Out", "आया / गया", "وارد / صادر"}},
  };
  return t;
}

std::string exportWord(std::string_view key, std::string_view lang) { return labelOf(exportLabels(), key, lang); }

std::string lotWord(std::string_view key, std::string_view lang) { return labelOf(lotLabels(), key, lang); }

std::string voucherName(std::string_view type, std::string_view lang) {
  const auto it = voucherNames().find(type);
  // A type missing from the table still gives readable text, so a new voucher type does not leave
  // the cell blank.
  return it == voucherNames().end() ? std::string(type) : it->second.in(lang);
}

std::string movementName(std::string_view type, std::string_view lang) {
  return type == "opening" ? lotWord("opening_stk", lang) : voucherName(type, lang);
}

std::string partyOr(std::string_view lang, std::string_view party, std::string_view type) {
  // A party that was recorded comes first, even on an opening row; the rules below only fill a
  // blank.
  if (!party.empty()) return std::string(party);
  if (type == "opening") return "";
  return exportWord(purchaseType(type) ? "walkin_buy" : "walkin", lang);
}

// Matched by the start of the name, so a new type beginning with "purchase" joins this side by
// itself, and costRate then hides its rate as well.
bool purchaseType(std::string_view type) { return type.starts_with("purchase"); }

// Other types, sales among them, keep their rate in the answer for users without the see-cost
// right.
bool costRate(std::string_view type) {
  return purchaseType(type) || type == "opening" || type == "stock_audit";
}

std::string qtyIfAbove0(double v) { return v > 0 ? qty(v) : ""; }

std::string moneyIfAbove0(int64_t v) { return v > 0 ? moneyCell(v) : ""; }

// The same eight columns as ledgerCells, but an opening row is named as opening stock and its
// party stays blank.
std::vector<std::string> historyCells(const stock::ItemLedgerRow& h, std::string_view lang) {
  return {showDate(h.Date),  movementName(h.Type, lang), h.No,           partyOr(lang, h.Party, h.Type),
          qtyIfAbove0(h.In), qtyIfAbove0(h.Out),         qty(h.Balance), moneyIfAbove0(h.Rate)};
}

RowSource historyRows(sheet::RowSpool& spool, std::string_view lang, double in, double out, double stock) {
  // The total is added during this call, so every history row must be in the spool already, and a
  // second call would add a second total.
  spool.add({"", "", "", exportWord("total", lang), qty(in), qty(out), qty(stock), ""});
  return [&spool](std::vector<std::string>& row) { return spool.next(row); };
}

// Both rights are needed, whatever the format asked for. An owner never depends on this, as the
// sign-in step lets owners through before it asks a rule.
bool stockValueRight(const users::Perms& p, const RuleRequest&) { return p.items && p.seeCost; }

void itemLedger(Server& s, Request& r, ResponseWriter& w) {
  const bool cost = seesCost(userOf(r));
  if (wantsXLSX(r)) {
    // The movements go to a spool on disk as they are read, as the stock
    // value's rows do below.
    const std::string lang = langOf(r);
    // Declared outside the read, because the rows are taken from it after the read has ended.
    sheet::RowSpool spool;
    const stock::ItemLedger l = s.read([&](sqlite::Conn& q) {
      sqlite::BulkReading bulk(q);
      return stock::EachItemLedgerRow(q, r.queryValue("id"), r.queryValue("from"), r.queryValue("to"),
                                      [&](stock::ItemLedgerRow&& row) {
                                        // The rate is cleared before the cells are made; once a
                                        // row is in the spool it is plain text.
                                        if (!cost && costRate(row.Type)) row.Rate = 0;
                                        spool.add(ledgerCells(row, lang));
                                      });
    });
    return sendItemLedger(s, w, r, l, spool);
  }
  // The screen gets one page of movements, while the workbook above takes the whole period.
  stock::ItemLedger l = s.read([&](sqlite::Conn& q) {
    return stock::ItemLedgerOf(q, r.queryValue("id"), r.queryValue("from"), r.queryValue("to"), pageOf(r));
  });
  if (!cost) {
    // The same rule as for the workbook, so the two answers hide the same rates.
    for (auto& row : l.Rows)
      if (costRate(row.Type)) row.Rate = 0;
  }
  WriteJson(w, 200, stock::ItemLedgerJson(l));
}

void stockSummary(Server& s, Request& r, ResponseWriter& w) {
  const bool xlsx = wantsXLSX(r);
  // A workbook's rows go to a spool on disk as they are read (see the stock
  // value below); the JSON answer keeps them.
  sheet::RowSpool spool;
  const stock::StockSummary sum = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    const std::string group = r.queryValue("group"), from = r.queryValue("from"), to = r.queryValue("to");
    // Both ways return the same kind of summary; for a workbook the item rows go to the spool, and
    // the summary is used for its period, group and total.
    if (!xlsx) return stock::StockSummaryOf(q, ctx.Sector, group, from, to);
    sqlite::BulkReading bulk(q);
    return stock::EachStockSummaryRow(q, ctx.Sector, group, from, to,
                                      [&spool](stock::StockSumRow&& row) { spool.add(stockSumCells(row)); });
  });
  if (xlsx) return sendStockSummary(s, w, r, sum, spool);
  WriteJson(w, 200, stock::StockSummaryJson(sum));
}

void stockValueReport(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  // Book debts are the accounts' figures: without the accounts right the
  // statement would show creditors at 0 and so overstate the drawing power,
  // so such users get the stock part alone.
  const bool books = u && (u->Admin() || u->perms.accounts);
  // Only the exact text "1" asks for the statement.
  const bool wantBank = r.queryValue("bank") == "1";
  // Stays empty unless the statement is asked for and the user has the accounts right.
  std::optional<stock::BankBooks> bookDebts;
  const bool xlsx = wantsXLSX(r);
  // A workbook's rows go to a spool on disk as they are read, so a list of
  // any length takes little memory and the database is not held while the
  // client downloads; the JSON answer keeps them. Both read the same rows.
  sheet::RowSpool spool;
  const stock::StockValue v = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    const std::string sector = ctx.Sector, group = r.queryValue("group"), asOn = r.queryValue("asOn");
    stock::StockValue out;
    // The workbook's reads, the book debts' scan of every bill included, stay
    // out of the shared page cache.
    std::optional<sqlite::BulkReading> bulk;
    if (xlsx) {
      // Held in an optional outside this branch, so that it lasts to the end of the read and also
      // covers the book debts read below.
      bulk.emplace(q);
      StockValueCells cells(langOf(r), spool);
      out = stock::EachStockValueRow(q, sector, group, asOn, [&cells](stock::StockValueRow&& row) { cells.add(row); });
      // Comes after the last row, since the total is known only when every row has been read.
      cells.end(out.Total);
    } else {
      out = stock::StockValueOf(q, sector, group, asOn);
    }
    // Uses the date the report settled on, not the text of the request, and the same read, so
    // stock and debts are stated for one day.
    if (wantBank && books) bookDebts = stock::BankBooksOn(q, out.AsOn);
    return out;
  });
  std::optional<stock::BankStatement> bank;
  if (wantBank) {
    // Without the accounts right the books hold only the date. The figures worked out from them
    // are kept out of the workbook by the books flag, which the JSON is given too.
    stock::BankBooks b = bookDebts.value_or(stock::BankBooks{v.AsOn});
    // A margin or limit that is missing or unreadable counts as 0.
    bank = stock::MakeBankStatement(v, b, wholeOr0(r.queryValue("margin")), wholeOr0(r.queryValue("dmargin")),
                                    wholeOr0(r.queryValue("limit")));
  }
  if (xlsx) return sendStockValue(s, w, r, v, spool, bank, books);
  core::Json out = core::Json::object();
  out["value"] = stock::StockValueJson(v);
  // Null means that no statement was asked for.
  out["bank"] = bank ? stock::BankStatementJson(*bank, books) : core::Json(nullptr);
  // Tells the client whether the statement includes the book figures or the stock part alone.
  out["books"] = books;
  WriteJson(w, 200, out);
}

}  // namespace zlm::api
