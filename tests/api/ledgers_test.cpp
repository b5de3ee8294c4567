// The ledger and book routes: the words of ledger rows and bill lines, the
// ledger, group, day book and cash book workbooks read back, and what users
// without the cost or bills rights see.
#include "api/accounts/handlers_ledgers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/ledgers.h"
#include "app_fixture.h"
#include "sheet/read.h"
#include "support/xlsx_reader.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;

sheet::Rows trimmed(sheet::Rows rows) {
  for (auto& r : rows)
    while (!r.empty() && r.back().empty()) r.pop_back();
  return rows;
}

// The first row whose first cell is text, or an empty row.
std::vector<std::string> rowOf(const sheet::Rows& rows, const std::string& text) {
  for (const auto& r : rows)
    if (!r.empty() && r[0] == text) return r;
  return {};
}

TEST(LedgerWords, AmountsWithTheirSide) {
  EXPECT_EQ(drcr(12345), (std::pair<std::string, std::string>{"123.45", "Dr"}));
  EXPECT_EQ(drcr(-5), (std::pair<std::string, std::string>{"0.05", "Cr"}));
  EXPECT_EQ(drcr(0), (std::pair<std::string, std::string>{"0.00", ""}));
}

TEST(LedgerWords, ABillLineInWords) {
  accounts::LedgerLine l{"Rice", 2, 0, "PCS", 15000, 1000, 1800, 32940};
  EXPECT_EQ(lineText("en", l), "Rice  2 PCS \u00d7 150.00 \u2212 10.00 \u00b7 18% = 329.40");
  l.Free = 1;
  EXPECT_EQ(lineText("en", l), "Rice  2 PCS + 1 free \u00d7 150.00 \u2212 10.00 \u00b7 18% = 329.40");
  // Costs hidden: the text stops after the quantity, unit and tax.
  accounts::LedgerLine hidden{"Sugar", 1.5, 0, "KG", 0, 0, 250, 0};
  EXPECT_EQ(lineText("en", hidden), "Sugar  1.5 KG \u00b7 2.5%");
}

TEST(LedgerWords, ParticularsOnPartyAndAccountLedgers) {
  auto row = [](std::string src, std::string what, std::string type, std::string party, std::string mode, int64_t dr) {
    accounts::LedgerRow r;
    r.Src = std::move(src);
    r.What = std::move(what);
    r.Type = std::move(type);
    r.Party = std::move(party);
    r.Mode = std::move(mode);
    r.Dr = dr;
    r.Cr = dr ? 0 : 100;
    return r;
  };
  struct Case {
    accounts::LedgerRow r;
    bool party;
    std::string want;
  } cases[] = {
      {row("sale", "pay", "sale", "Asha", "cash", 0), true, "Received \u00b7 Cash"},
      {row("sale", "pay", "sale", "Asha", "cash", 100), false, "Asha \u00b7 Sale"},
      {row("sale", "pay", "purchase", "Bharat", "upi", 100), true, "Paid \u00b7 UPI"},
      {row("sale", "bill", "sale", "", "", 100), false, "Cash customer \u00b7 Sale"},
      {row("sale", "bill", "purchase", "", "", 100), false, "Cash purchase \u00b7 Purchase"},
      {row("sale", "bill", "sale", "Asha", "", 100), true, "Sale"},
      {row("sale", "cancel", "sale", "Asha", "", 0), true, "Cancelled \u00b7 Sale"},
      {row("sale", "cancel", "sale", "Asha", "", 0), false, "Asha \u00b7 Cancelled Sale"},
      {row("sale", "refund", "sale", "Asha", "card", 100), true, "Refund \u00b7 Card"},
      {row("sale", "refund", "sale", "", "cash", 0), false, "Cash customer \u00b7 Refund"},
      {row("sale", "bill", "stock_audit", "", "", 100), true, "stock_audit"},
  };
  for (const auto& c : cases) EXPECT_EQ(particulars("en", c.party, c.r), c.want) << c.want;
  accounts::LedgerRow j = row("entry", "entry", "journal", "", "", 100);
  j.Others = std::vector<accounts::LedgerRef>{{"exp_rent", "Rent"}, {"cash", "Cash"}};
  j.Note = "March rent";
  EXPECT_EQ(particulars("en", false, j), "Journal \u00b7 Rent, Cash \u00b7 March rent");
  j.Others.reset();
  j.Note.clear();
  EXPECT_EQ(particulars("en", false, j), "Journal");
}

// A shop of one sale of three lines to Asha (part paid in cash), one
// purchase from Bharat and one journal, all in March 2026.
struct BookShop {
  App app;
  std::string owner, clerk;
  BookShop() {
    app.st().PutSetting("shop_name", "Ravi Stores");
    app.ownerPIN("1111");
    users::Perms p;
    p.parties = p.today = p.exportData = true;  // no bills, no costs, no accounts
    users::User c = app.staff("Clerk", "2222", p);
    app.mode("all");
    testapp::writeOn(app.st(), [](sqlite::WriteTx& tx) {
      tx.execScript(R"sql(
INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id) VALUES
  ('p1', 'Asha', '', 't', 't', 'debtors'), ('p2', 'Bharat', '', 't', 't', 'creditors');
INSERT INTO items (id, sector, name, price, created_at, updated_at) VALUES ('i1', 'retail', 'Rice', 1000, 't', 't');
INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, party_name, gross, line_disc,
  bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, sg, note, user_name) VALUES
  ('s1', 'SL', 1, '2026-03-05', 'retail', 'inclusive', 'p1', 'Asha', 118000, 0, 0, 100000, 18000, 0, 118000,
   50000, 68000, '2026-03-05T10:00:00+05:30', 'sale', 1, 'urgent', 'Owner'),
  ('s2', 'PU', 1, '2026-03-06', 'retail', 'inclusive', 'p2', 'Bharat', 20000, 0, 0, 20000, 0, 0, 20000,
   0, 20000, '2026-03-06T10:00:00+05:30', 'purchase', -1, '', 'Owner');
INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, amount)
  VALUES ('s1', 1, 'i1', 'Rice', 'KG', 2, 15000, 1000, 0, 1800, 24407, 4393, 28800),
         ('s1', 2, 'i1', 'Oil', 'L', 1, 50000, 0, 0, 1800, 42373, 7627, 50000),
         ('s1', 3, 'i1', 'Salt', 'KG', 1, 39200, 0, 0, 1800, 33220, 5980, 39200),
         ('s2', 1, 'i1', 'Sugar', 'KG', 2, 10000, 0, 0, 0, 20000, 0, 20000);
INSERT INTO sale_payments (sale_id, ln, mode, amount, ledger) VALUES ('s1', 1, 'cash', 50000, 'cash');
INSERT INTO entries (id, kind, series, no, date, total, created_at, narration, user_name) VALUES
  ('e1', 'journal', 'J', 1, '2026-03-07', 5000, '2026-03-07T10:00:00+05:30', 'March rent', 'Owner');
INSERT INTO entry_lines (entry_id, ln, account, amount) VALUES ('e1', 1, 'exp_rent', 5000), ('e1', 2, 'cash', -5000);
)sql");
    });
    app.ready();
    owner = app.signIn("admin", "1111");
    clerk = app.signIn(c.id, "2222");
  }
  http::Answer get(const std::string& target, const std::string& who) {
    return app.call("GET", target, "", testapp::kPhone, who);
  }
};

TEST(LedgerBook, TheCashLedgerRowByRow) {
  BookShop s;
  auto a = s.get("/api/ledger?id=cash&from=2026-03-01&to=2026-03-31&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(trimmed(sheet::ReadXLSX(a.body)),
            trimmed(sheet::Rows{
                {"Ravi Stores"},
                {"Ledger: Cash"},
                {"01-03-2026 \u2013 31-03-2026"},
                {"Date", "Voucher", "No.", "Particulars", "Debit", "Credit", "Balance", "Dr/Cr"},
                {"01-03-2026", "", "", "Opening balance", "", "", "0", ""},
                {"05-03-2026", "Sale", "SL-1", "Asha \u00b7 Sale", "500", "", "500", "Dr"},
                {"07-03-2026", "Journal", "J-1", "Journal \u00b7 Rent \u00b7 March rent", "", "50", "450", "Dr"},
                {"31-03-2026", "", "", "Closing balance", "500", "50", "450", "Dr"},
            }));
  // Paging never cuts a workbook.
  auto paged = s.get("/api/ledger?id=cash&from=2026-03-01&to=2026-03-31&format=xlsx&limit=1&offset=1", s.owner);
  EXPECT_EQ(sheet::ReadXLSX(paged.body).size(), 8u);
}

TEST(LedgerBook, APartysDetailedAndMonthlyLedgers) {
  BookShop s;
  auto a = s.get("/api/ledger?id=p:p1&from=2026-03-01&to=2026-03-31&detail=1&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto rows = trimmed(sheet::ReadXLSX(a.body));
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Detailed ledger: Asha"}));
  EXPECT_EQ(rows[5], (std::vector<std::string>{"05-03-2026", "Sale", "SL-1", "Sale", "1180", "", "1180", "Dr"}));
  EXPECT_EQ(rows[6], (std::vector<std::string>{
                         "", "", "", "    \u2022 Rice  2 KG \u00d7 150.00 \u2212 10.00 \u00b7 18% = 288.00"}));
  EXPECT_EQ(rows[9][3], "Received \u00b7 Cash");

  auto m = s.get("/api/ledger?id=p:p1&from=2026-02-15&to=2026-03-31&by=month&format=xlsx", s.owner);
  EXPECT_EQ(trimmed(sheet::ReadXLSX(m.body)),
            trimmed(sheet::Rows{
                {"Ravi Stores"},
                {"Monthly ledger: Asha"},
                {"15-02-2026 \u2013 31-03-2026"},
                {"Period", "Particulars", "Vouchers", "Debit", "Credit", "Balance", "Dr/Cr"},
                {"15-02-2026", "Opening balance", "", "", "", "0", ""},
                {"15-02-2026 \u2013 28-02-2026", "", "", "", "", "0", ""},
                {"01-03-2026 \u2013 31-03-2026", "", "2", "1180", "500", "680", "Dr"},
                {"31-03-2026", "Closing balance", "", "1180", "500", "680", "Dr"},
            }));
}

TEST(LedgerBook, ALedgerNameUnfitForASheetTabStillMakesAWorkbook) {
  BookShop s;
  const std::string name = "Bank: A/B [old] * ? \\ savings account of the shop";
  testapp::writeOn(s.app.st(), [&](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO accounts (id, name, group_id, created_at) VALUES ('odd', ?, 'bank_accounts', 't')", name);
  });
  auto a = s.get("/api/ledger?id=odd&to=2026-03-31&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto book = testing::readWorkbook(a.body);
  ASSERT_EQ(book.size(), 1u);
  const std::string title = book[0]["title"];
  EXPECT_LE(title.size(), 31u);
  EXPECT_EQ(title.find_first_of(":\\/?*[]"), std::string::npos) << title;
  EXPECT_EQ(book[0]["cells"]["A2"]["value"], "Ledger: " + name);
}

TEST(LedgerBook, PurchaseLinesLoseTheirCostsWithoutTheCostRight) {
  BookShop s;
  auto clerk = json(s.get("/api/ledger?id=p:p2&to=2026-03-31&detail=1", s.clerk));
  ASSERT_EQ(clerk["rows"].size(), 1u);
  const auto& line = clerk["rows"][0]["lines"][0];
  EXPECT_EQ(line["name"], "Sugar");
  EXPECT_EQ(line["qty"], 2);
  EXPECT_EQ(line["rate"], 0);
  EXPECT_EQ(line["amount"], 0);
  auto owner = json(s.get("/api/ledger?id=p:p2&to=2026-03-31&detail=1", s.owner));
  EXPECT_EQ(owner["rows"][0]["lines"][0]["rate"], 10000);
  // A sale's lines are no cost.
  auto sale = json(s.get("/api/ledger?id=p:p1&to=2026-03-31&detail=1", s.clerk));
  EXPECT_EQ(sale["rows"][0]["lines"][0]["rate"], 15000);
}

TEST(LedgerBook, TheGroupSummaryWorkbook) {
  BookShop s;
  auto a = s.get("/api/ledger/group?id=debtors&from=2026-03-01&to=2026-03-31&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(trimmed(sheet::ReadXLSX(a.body)), trimmed(sheet::Rows{
                                                  {"Ravi Stores"},
                                                  {"Group summary: Sundry Debtors"},
                                                  {"01-03-2026 \u2013 31-03-2026"},
                                                  {"Name", "Opening", "Dr/Cr", "Debit", "Credit", "Closing", "Dr/Cr"},
                                                  {"Asha", "0", "", "1180", "500", "680", "Dr"},
                                                  {"Total", "0", "", "1180", "500", "680", "Dr"},
                                              }));
}

TEST(DayBookSheets, TheOwnerGetsTheSummaryAndTheVouchers) {
  BookShop s;
  auto a = s.get("/api/reports/day?date=2026-03-05&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.headers.get("Content-Disposition").find("Day-book-"), std::string::npos);
  const auto book = testing::readWorkbook(a.body);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "Summary");
  EXPECT_EQ(book[1]["title"], "Vouchers");
  const auto summary = trimmed(sheet::ReadXLSX(a.body));
  EXPECT_EQ(summary[1], (std::vector<std::string>{"Day book"}));
  EXPECT_EQ(summary[2], (std::vector<std::string>{"05-03-2026 \u2013 05-03-2026"}));
  EXPECT_EQ(summary[3], (std::vector<std::string>{"Bills", "Count", "Amount", "Paid", "Due", "Advance used"}));
  EXPECT_EQ(summary[4], (std::vector<std::string>{"Sale", "1", "1180", "500", "680"}));
  EXPECT_EQ(rowOf(summary, "Cash"), (std::vector<std::string>{"Cash", "0", "500", "0", "500"}));
  EXPECT_EQ(rowOf(summary, "To receive"), (std::vector<std::string>{"To receive", "680"}));
  EXPECT_FALSE(rowOf(summary, "Gross profit").empty());

  const auto& v = book[1]["cells"];
  EXPECT_EQ(v["A5"]["value"], "05-03-2026");
  EXPECT_EQ(v["C5"]["value"], "SL-1");
  EXPECT_EQ(v["C5"]["type"], "s");
  EXPECT_EQ(v["D5"]["value"], "Asha");
  EXPECT_EQ(v["E5"]["value"], "Rice +2 more \u00b7 urgent");
  EXPECT_EQ(v["G5"]["value"], 500);
  EXPECT_EQ(v["I5"]["value"], "Cash");
  EXPECT_EQ(v["J5"]["value"], 680);
  EXPECT_EQ(v["E6"]["value"], "Total");
  EXPECT_EQ(v["G6"]["value"], 500);
}

TEST(DayBookSheets, WithoutBillsOrCostsTheFiguresAreHidden) {
  BookShop s;
  auto j = json(s.get("/api/reports/day?date=2026-03-05", s.clerk));
  EXPECT_EQ(j["grossProfit"], 0);
  EXPECT_EQ(j["netProfit"], 0);
  ASSERT_EQ(j["vouchers"].size(), 1u);
  EXPECT_EQ(j["vouchers"][0]["count"], 1);
  EXPECT_EQ(j["vouchers"][0]["total"], 0);
  EXPECT_EQ(j["vouchers"][0]["due"], 0);
  auto owner = json(s.get("/api/reports/day?date=2026-03-05", s.owner));
  EXPECT_EQ(owner["vouchers"][0]["total"], 118000);

  auto a = s.get("/api/reports/day?date=2026-03-05&format=xlsx", s.clerk);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto book = testing::readWorkbook(a.body);
  ASSERT_EQ(book.size(), 1u);
  const auto summary = trimmed(sheet::ReadXLSX(a.body));
  EXPECT_EQ(summary[4], (std::vector<std::string>{"Sale", "1"}));
  EXPECT_TRUE(rowOf(summary, "Gross profit").empty());
  EXPECT_TRUE(rowOf(summary, "Net profit").empty());
}

TEST(DayVouchers, BillFiguresAreHiddenWithoutTheBillsRight) {
  BookShop s;
  auto owner = json(s.get("/api/reports/day/vouchers?from=2026-03-01&to=2026-03-31&limit=2", s.owner));
  EXPECT_EQ(owner["total"], 3);
  EXPECT_EQ(owner["rows"].size(), 2u);
  EXPECT_EQ(owner["rows"][0]["amount"], 118000);
  EXPECT_EQ(owner["in"], 50000);
  // Straight to the handler without a user: no rights at all.
  Request q = Request::make("GET", "/api/reports/day/vouchers?from=2026-03-01&to=2026-03-31&limit=2");
  http::RecordingWriter w;
  dayEntries(*s.app.srv, q, w);
  auto none = core::Json::parse(w.body());
  EXPECT_EQ(none["total"], 3);
  ASSERT_EQ(none["rows"].size(), 2u);
  EXPECT_EQ(none["rows"][0]["amount"], 0);
  EXPECT_EQ(none["rows"][0]["money"], 0);
  EXPECT_EQ(none["rows"][0]["due"], 0);
  EXPECT_EQ(none["in"], 0);
}

TEST(CashBookSheets, DayWiseAndEntries) {
  BookShop s;
  auto a = s.get("/api/reports/cash?from=2026-03-01&to=2026-03-31&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.headers.get("Content-Disposition").find("Cash-book-Cash-"), std::string::npos);
  EXPECT_EQ(trimmed(sheet::ReadXLSX(a.body)), trimmed(sheet::Rows{
                                                  {"Ravi Stores"},
                                                  {"Cash book: Cash"},
                                                  {"01-03-2026 \u2013 31-03-2026"},
                                                  {"Date", "Opening", "In", "Out", "Closing", "Entries"},
                                                  {"05-03-2026", "0", "500", "", "500", "1"},
                                                  {"07-03-2026", "500", "", "50", "450", "1"},
                                                  {"Total", "0", "500", "50", "450", "2"},
                                              }));
  const auto book = testing::readWorkbook(a.body);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[1]["title"], "Entries");
  const auto& e = book[1]["cells"];
  EXPECT_EQ(e["A5"]["value"], "01-03-2026");
  EXPECT_EQ(e["D5"]["value"], "Opening balance");
  EXPECT_EQ(e["D6"]["value"], "Asha \u00b7 Sale");
  EXPECT_EQ(e["E6"]["value"], 500);
  EXPECT_EQ(e["D8"]["value"], "Closing balance");
  EXPECT_EQ(e["G8"]["value"], 450);

  // Without a start the title reads "As on" and the first row has no date.
  auto asOn = s.get("/api/reports/cash?to=2026-03-31&format=xlsx", s.owner);
  const auto again = testing::readWorkbook(asOn.body);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]["cells"]["A3"]["value"], "As on 31-03-2026");
  EXPECT_FALSE(again[1]["cells"].contains("A5"));
}

TEST(CashBookSheets, JsonCarriesTheLedgerDaysAndAccounts) {
  BookShop s;
  auto j = json(s.get("/api/reports/cash?from=2026-03-01&to=2026-03-31&limit=1", s.owner));
  EXPECT_EQ(j["id"], "cash");
  EXPECT_EQ(j["total"], 2);
  EXPECT_EQ(j["rows"].size(), 1u);
  EXPECT_EQ(j["closing"], 45000);
  EXPECT_EQ(j["days"].size(), 2u);
  EXPECT_EQ(j["accounts"][0]["id"], "cash");
  EXPECT_EQ(j["accounts"][0]["bank"], false);
  EXPECT_FALSE(j.contains("periods"));
}

}  // namespace
}  // namespace zlm::api
