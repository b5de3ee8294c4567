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
#include "support/bytes_sum.h"
#include "support/xlsx_reader.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;

// Readers may pad rows to the width of the sheet, so empty cells at the end are cut from both
// sides of a comparison. Empty cells in the middle stay, and so does a row left with no cells,
// which keeps row indexes true.
sheet::Rows trimmed(sheet::Rows rows) {
  for (auto& r : rows)
    while (!r.empty() && r.back().empty()) r.pop_back();
  return rows;
}

// The first row whose first cell is text, or an empty row.
std::vector<std::string> rowOf(const sheet::Rows& rows, const std::string& text) {
  // The empty check must come before r[0], since a trimmed blank row has no cells. The first match
  // wins. A missing row comes back empty, which is how the tests below check that a row is absent.
  for (const auto& r : rows)
    if (!r.empty() && r[0] == text) return r;
  return {};
}

// Amounts are whole hundredths, so 12345 reads 123.45. The sign moves into the side and the figure
// carries no minus: -5 is 0.05 Cr. Zero belongs to neither side, so its side is an empty string.
TEST(LedgerWords, AmountsWithTheirSide) {
  EXPECT_EQ(drcr(12345), (std::pair<std::string, std::string>{"123.45", "Dr"}));
  EXPECT_EQ(drcr(-5), (std::pair<std::string, std::string>{"0.05", "Cr"}));
  EXPECT_EQ(drcr(0), (std::pair<std::string, std::string>{"0.00", ""}));
}

TEST(LedgerWords, ABillLineInWords) {
  // In order: name, quantity, free quantity, unit, rate, discount, tax and amount. Tax is in
  // hundredths of a percent, so 1800 reads 18%. The amount is printed as it is given, not worked
  // out from the other fields.
  accounts::LedgerLine l{"Rice", 2, 0, "PCS", 15000, 1000, 1800, 32940};
  EXPECT_EQ(lineText("en", l), "Rice  2 PCS \u00d7 150.00 \u2212 10.00 \u00b7 18% = 329.40");
  // The free quantity follows the unit and changes neither the rate nor the amount. At zero, as in
  // the line before, its words are left out altogether.
  l.Free = 1;
  EXPECT_EQ(lineText("en", l), "Rice  2 PCS + 1 free \u00d7 150.00 \u2212 10.00 \u00b7 18% = 329.40");
  // Costs hidden: the text stops after the quantity, unit and tax.
  accounts::LedgerLine hidden{"Sugar", 1.5, 0, "KG", 0, 0, 250, 0};
  // With rate, discount and amount all zero, their signs go too, so no stray "× 0.00" is printed.
  // Quantity and tax drop needless zeros: 250 reads 2.5%, not 2.50%.
  EXPECT_EQ(lineText("en", hidden), "Sugar  1.5 KG \u00b7 2.5%");
}

TEST(LedgerWords, ParticularsOnPartyAndAccountLedgers) {
  // Fills one side only, as a ledger row has either a debit or a credit: a dr of 0 gives a credit
  // of 100, and other values leave the credit at 0.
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
  // On a party's own ledger (party true) its name would repeat the title, so the text starts with
  // what happened. On an account's ledger the name leads, and a blank one becomes "Cash customer"
  // or, for a purchase, "Cash purchase". A type without words of its own, such as stock_audit, is
  // shown as it is stored.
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
  // A journal names the accounts on its other side, in the order given and joined by commas, and
  // then its note. The ids in Others, such as exp_rent, do not reach the text.
  accounts::LedgerRow j = row("entry", "entry", "journal", "", "", 100);
  j.Others = std::vector<accounts::LedgerRef>{{"exp_rent", "Rent"}, {"cash", "Cash"}};
  j.Note = "March rent";
  EXPECT_EQ(particulars("en", false, j), "Journal \u00b7 Rent, Cash \u00b7 March rent");
  // Others is reset here, not set to an empty list. With no accounts and no note their separators
  // must go as well, leaving the bare word.
  j.Others.reset();
  j.Note.clear();
  EXPECT_EQ(particulars("en", false, j), "Journal");
}

// A shop of one sale of three lines to Asha (part paid in cash), one
// purchase from Bharat and one journal, all in March 2026.
struct BookShop {
  App app;
  // What signIn returned for each user. The tests hand one of the two to get to choose who is
  // asking.
  std::string owner, clerk;
  BookShop() {
    // This name is the first row of the workbooks checked below, above the title and the period.
    app.st().PutSetting("shop_name", "Ravi Stores");
    app.ownerPIN("1111");
    users::Perms p;
    // These rights are enough for the clerk to open a party's ledger and the day book, also as a
    // workbook. The tests can then check which figures are held back inside an answer that
    // succeeds.
    p.parties = p.today = p.exportData = true;  // no bills, no costs, no accounts
    users::User c = app.staff("Clerk", "2222", p);
    app.mode("all");
    // Rows go straight into the tables, so ids, dates and figures are fixed. The lines of s1 add
    // up to its bill: 28800 + 50000 + 39200 = 118000, of which 50000 is paid and 68000 due. In
    // entry lines a debit is positive and a credit negative, so e1 sums to zero. A changed figure
    // here must be changed in the expected rows of the tests too.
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
    // The PINs must be the ones set above: 1111 by ownerPIN for admin, and 2222 by staff for the
    // clerk, whose id is known only from the user that staff returned.
    owner = app.signIn("admin", "1111");
    clerk = app.signIn(c.id, "2222");
  }
  http::Answer get(const std::string& target, const std::string& who) {
    return app.call("GET", target, "", testapp::kPhone, who);
  }
};

TEST(LedgerBook, TheCashLedgerRowByRow) {
  BookShop s;
  // Bharat's purchase of 6 March is missing from the expected rows because nothing was paid on it,
  // so it never touched cash. The balance runs 0, then 500 from Asha, then 450 after the rent of
  // 50.
  auto a = s.get("/api/ledger?id=cash&from=2026-03-01&to=2026-03-31&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  // The whole sheet is compared, so an extra, missing or reordered row fails. Figures come back in
  // rupees without needless zeros: 45000 reads 450. The opening balance of 0 has an empty Dr/Cr
  // cell.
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
  // Three title rows, the headings, the opening balance, two entries and the closing balance make
  // 8. Had limit=1 been applied, one entry would be gone and the count would be 7.
  EXPECT_EQ(sheet::ReadXLSX(paged.body).size(), 8u);
}

TEST(LedgerBook, APartysDetailedAndMonthlyLedgers) {
  BookShop s;
  // The prefix p: marks a party's ledger, followed by the id from the parties table. With detail=1
  // the lines of a bill follow its voucher row.
  auto a = s.get("/api/ledger?id=p:p1&from=2026-03-01&to=2026-03-31&detail=1&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto rows = trimmed(sheet::ReadXLSX(a.body));
  // The checks below index up to rows[9], so a shorter sheet must stop the test here. Rows 0 to 3
  // are titles and headings, and row 4 is the opening balance.
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Detailed ledger: Asha"}));
  EXPECT_EQ(rows[5], (std::vector<std::string>{"05-03-2026", "Sale", "SL-1", "Sale", "1180", "", "1180", "Dr"}));
  // A bill line has text only in the Particulars column. The three cells before it are empty and
  // stay, while the empty figure cells after it are trimmed away.
  EXPECT_EQ(rows[6], (std::vector<std::string>{
                         "", "", "", "    \u2022 Rice  2 KG \u00d7 150.00 \u2212 10.00 \u00b7 18% = 288.00"}));
  // The sale is row 5 and its three lines are rows 6 to 8, so the cash received on it is row 9.
  EXPECT_EQ(rows[9][3], "Received \u00b7 Cash");

  // The start falls inside a month, so the first period is cut to 15-02 to 28-02. It gets a row
  // although nothing happened in it. March counts 2 because the bill and the cash received on it
  // are separate ledger rows: 1180 - 500 = 680.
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
  // The name holds each character that Excel forbids in a tab name (the doubled backslash is one
  // character) and is 49 characters long, past Excel's limit of 31. One name thus tests both
  // rules.
  const std::string name = "Bank: A/B [old] * ? \\ savings account of the shop";
  testapp::writeOn(s.app.st(), [&](sqlite::WriteTx& tx) {
    // The name is bound as a parameter, so the question mark inside it stays plain text and is not
    // read as a placeholder.
    tx.exec("INSERT INTO accounts (id, name, group_id, created_at) VALUES ('odd', ?, 'bank_accounts', 't')", name);
  });
  auto a = s.get("/api/ledger?id=odd&to=2026-03-31&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto book = testing::readWorkbook(a.body);
  ASSERT_EQ(book.size(), 1u);
  const std::string title = book[0]["title"];
  // size() counts bytes, which equals characters here because the name is plain ASCII.
  EXPECT_LE(title.size(), 31u);
  EXPECT_EQ(title.find_first_of(":\\/?*[]"), std::string::npos) << title;
  // Only the tab's title is shortened and cleaned. The heading inside the sheet must still give
  // the account's full name.
  EXPECT_EQ(book[0]["cells"]["A2"]["value"], "Ledger: " + name);
}

TEST(LedgerBook, PurchaseLinesLoseTheirCostsWithoutTheCostRight) {
  BookShop s;
  // Hidden costs come back as 0 and the fields stay in place, so a client can read the same shape
  // for every user. Name and quantity are no cost and keep their values.
  auto clerk = json(s.get("/api/ledger?id=p:p2&to=2026-03-31&detail=1", s.clerk));
  ASSERT_EQ(clerk["rows"].size(), 1u);
  const auto& line = clerk["rows"][0]["lines"][0];
  EXPECT_EQ(line["name"], "Sugar");
  EXPECT_EQ(line["qty"], 2);
  EXPECT_EQ(line["rate"], 0);
  EXPECT_EQ(line["amount"], 0);
  // The same request by the owner gives the stored rate of 10000, which proves that the clerk's
  // zeros come from the missing right and not from the data.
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
  // Bharat belongs to the creditors, so Asha is the only row and the total repeats her figures.
  // The heading Dr/Cr stands twice because the opening and the closing balance each have a side of
  // their own.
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
  // A single date stands for a period of one day, so the title below shows the same day at both
  // ends.
  auto a = s.get("/api/reports/day?date=2026-03-05&format=xlsx", s.owner);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.headers.get("Content-Disposition").find("Day-book-"), std::string::npos);
  // The book is read in two ways: readWorkbook gives every sheet with its title and typed cells,
  // while ReadXLSX gives the rows of the summary sheet as text.
  const auto book = testing::readWorkbook(a.body);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "Summary");
  EXPECT_EQ(book[1]["title"], "Vouchers");
  const auto summary = trimmed(sheet::ReadXLSX(a.body));
  EXPECT_EQ(summary[1], (std::vector<std::string>{"Day book"}));
  EXPECT_EQ(summary[2], (std::vector<std::string>{"05-03-2026 \u2013 05-03-2026"}));
  EXPECT_EQ(summary[3], (std::vector<std::string>{"Bills", "Count", "Amount", "Paid", "Due", "Advance used"}));
  // The headings have six columns and this row five cells: the empty "Advance used" cell was
  // trimmed.
  EXPECT_EQ(summary[4], (std::vector<std::string>{"Sale", "1", "1180", "500", "680"}));
  // The cash row starts at 0 and ends at 500, as the rent journal of 7 March lies outside the day.
  EXPECT_EQ(rowOf(summary, "Cash"), (std::vector<std::string>{"Cash", "0", "500", "0", "500"}));
  EXPECT_EQ(rowOf(summary, "To receive"), (std::vector<std::string>{"To receive", "680"}));
  EXPECT_FALSE(rowOf(summary, "Gross profit").empty());

  const auto& v = book[1]["cells"];
  // Three title rows and the headings come first, so the first voucher is in row 5. The day has
  // one voucher, which puts the total in row 6.
  EXPECT_EQ(v["A5"]["value"], "05-03-2026");
  EXPECT_EQ(v["C5"]["value"], "SL-1");
  // The type s is a string cell: a bill number is text and must not be read as a number.
  EXPECT_EQ(v["C5"]["type"], "s");
  EXPECT_EQ(v["D5"]["value"], "Asha");
  // Only the first item is named and the rest are counted, so three lines give "Rice +2 more". The
  // bill's note follows.
  EXPECT_EQ(v["E5"]["value"], "Rice +2 more \u00b7 urgent");
  // This compares with the number 500, not the text "500": amounts are written as numeric cells,
  // in rupees, so a spreadsheet can add them up.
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
  // The number of bills is no secret and stays, while the totals next to it become 0. The owner's
  // answer below shows that the true total is 118000.
  EXPECT_EQ(j["vouchers"][0]["count"], 1);
  EXPECT_EQ(j["vouchers"][0]["total"], 0);
  EXPECT_EQ(j["vouchers"][0]["due"], 0);
  auto owner = json(s.get("/api/reports/day?date=2026-03-05", s.owner));
  EXPECT_EQ(owner["vouchers"][0]["total"], 118000);

  auto a = s.get("/api/reports/day?date=2026-03-05&format=xlsx", s.clerk);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto book = testing::readWorkbook(a.body);
  // The clerk gets the summary alone; the sheet of vouchers that the owner has is left out.
  ASSERT_EQ(book.size(), 1u);
  const auto summary = trimmed(sheet::ReadXLSX(a.body));
  // Unlike the JSON, where hidden figures are 0, the workbook leaves these cells empty, so only
  // the name and the count remain after trimming. The profit rows are left out entirely.
  EXPECT_EQ(summary[4], (std::vector<std::string>{"Sale", "1"}));
  EXPECT_TRUE(rowOf(summary, "Gross profit").empty());
  EXPECT_TRUE(rowOf(summary, "Net profit").empty());
}

TEST(DayVouchers, BillFiguresAreHiddenWithoutTheBillsRight) {
  BookShop s;
  auto owner = json(s.get("/api/reports/day/vouchers?from=2026-03-01&to=2026-03-31&limit=2", s.owner));
  // The total counts all three vouchers of March (sale, purchase and journal), while limit=2 cuts
  // only the rows returned.
  EXPECT_EQ(owner["total"], 3);
  EXPECT_EQ(owner["rows"].size(), 2u);
  EXPECT_EQ(owner["rows"][0]["amount"], 118000);
  EXPECT_EQ(owner["in"], 50000);
  // Straight to the handler without a user: no rights at all.
  Request q = Request::make("GET", "/api/reports/day/vouchers?from=2026-03-01&to=2026-03-31&limit=2");
  http::RecordingWriter w;
  // The direct call passes by routing and sign-in, so the handler itself has to hide the figures
  // when the request has no user. The voucher count and the rows still come back, with amount,
  // money and due at 0.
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
  // No id was given, and the book is that of cash. Only days with entries get a row, so 6 March is
  // absent. Each day opens with the previous day's closing, and an empty In or Out stays blank.
  // The total row takes the first opening and the last closing: 0 + 500 - 50 = 450.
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
  // Row 5 is the opening balance, dated at the start of the period. Rows 6 and 7 are the two
  // entries and row 8 the closing balance.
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
  // An empty cell is missing from the map, so the check asks whether A5 exists instead of
  // comparing it with an empty text.
  EXPECT_FALSE(again[1]["cells"].contains("A5"));
}

TEST(CashBookSheets, JsonCarriesTheLedgerDaysAndAccounts) {
  BookShop s;
  auto j = json(s.get("/api/reports/cash?from=2026-03-01&to=2026-03-31&limit=1", s.owner));
  EXPECT_EQ(j["id"], "cash");
  // limit=1 cuts only the rows. The total, the closing balance and the list of days still cover
  // the whole period.
  EXPECT_EQ(j["total"], 2);
  EXPECT_EQ(j["rows"].size(), 1u);
  EXPECT_EQ(j["closing"], 45000);
  EXPECT_EQ(j["days"].size(), 2u);
  EXPECT_EQ(j["accounts"][0]["id"], "cash");
  EXPECT_EQ(j["accounts"][0]["bank"], false);
  EXPECT_FALSE(j.contains("periods"));
}

// A busier quarter than BookShop's: bills of every side on many days, some
// paid in cash, some cancelled with money given back, receipts and payments
// of several heads, markup characters and Hindi in names and notes, and
// the cash ledger's opening before the period; more rows than a ledger
// reads in one batch.
void busyQuarter(BookShop& s) {
  // Every value is worked out from the counter i, with nothing random and no clock, so each run
  // builds the same rows. The checksums of the test below rest on this data: changing anything
  // here changes them.
  testapp::writeOn(s.app.st(), [](sqlite::WriteTx& tx) {
    // Bill 31 shows the pattern: 31 * 7 % 71 = 4 days after 20 January, a total of 1000 + 31 * 37
    // = 2147, paid in full, then cancelled three days later with 2147 given back in cash. Lines
    // and payments select from the sales, so those must be inserted first, and the id patterns g%
    // and v% leave BookShop's own rows alone. Each entry sums to zero: receipt 3 is 503 to cash,
    // -403 to Asha and -100 to sales.
    tx.execScript(R"sql(
UPDATE accounts SET opening = 123456, opening_date = '2025-04-01' WHERE id = 'cash';
INSERT INTO parties (id, name, mobile, created_at, updated_at, group_id) VALUES
  ('p3', 'राम & "Sons" <b>', '', 't', 't', 'debtors'), ('p4', '', '98450 12345', 't', 't', 'creditors');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1400),
b AS (SELECT i, date('2026-01-20', '+' || (i * 7 % 71) || ' days') AS d, 1000 + i * 37 AS t,
  CASE i % 4 WHEN 0 THEN 'p1' WHEN 1 THEN 'p3' WHEN 2 THEN 'p4' ELSE NULL END AS pid,
  CASE WHEN i % 9 = 0 THEN 'purchase' WHEN i % 23 = 0 THEN 'sale_return' ELSE 'sale' END AS vt FROM n)
INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, party_name, gross, line_disc,
  bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, sg, note, user_name, cancelled, refund,
  refund_mode)
SELECT 'g' || i, CASE vt WHEN 'purchase' THEN 'PU' WHEN 'sale_return' THEN 'SR' ELSE 'SL' END, 100 + i, d, 'retail',
  'inclusive', pid, COALESCE((SELECT CASE WHEN name = '' THEN mobile ELSE name END FROM parties WHERE id = pid), ''),
  t, 0, 0, t, 0, 0, t, CASE WHEN i % 3 = 0 THEN 0 ELSE t END, CASE WHEN i % 3 = 0 THEN t ELSE 0 END,
  d || printf('T%02d:%02d:00+05:30', 9 + i % 11, i % 60), vt, CASE WHEN vt = 'sale' THEN 1 ELSE -1 END,
  CASE WHEN i % 17 = 0 THEN 'note <' || i || '> & more' ELSE '' END, 'Owner',
  CASE WHEN i % 31 = 0 THEN date(d, '+3 days') ELSE '' END, CASE WHEN i % 31 = 0 AND i % 3 <> 0 THEN t ELSE 0 END,
  CASE WHEN i % 31 = 0 AND i % 3 <> 0 THEN 'cash' ELSE '' END
FROM b;
INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, amount)
  SELECT id, 1, 'i1', 'चावल ' || (bill_no % 13), 'KG', 1 + bill_no % 5, total, 0, 0, 500 * (bill_no % 3), total, 0,
  total FROM sales WHERE id LIKE 'g%';
INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, amount)
  SELECT id, 2, 'i1', 'Oil & <ghee>', 'L', 2.5, 1000, 100, 0, 1800, 800, 100, 900 FROM sales
  WHERE id LIKE 'g%' AND bill_no % 2 = 0;
INSERT INTO sale_payments (sale_id, ln, mode, amount, ledger)
  SELECT id, 1, CASE WHEN bill_no % 5 = 0 THEN 'upi' ELSE 'cash' END, paid, 'cash' FROM sales
  WHERE id LIKE 'g%' AND paid > 0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO entries (id, kind, series, no, date, money, party_id, party_name, total, created_at, narration,
  user_name)
SELECT 'v' || i, CASE i % 3 WHEN 0 THEN 'receipt' WHEN 1 THEN 'payment' ELSE 'journal' END, 'V', i,
  date('2026-01-25', '+' || (i * 11 % 66) || ' days'), CASE WHEN i % 3 = 2 THEN '' ELSE 'cash' END,
  CASE WHEN i % 3 = 0 THEN 'p1' ELSE NULL END, CASE WHEN i % 3 = 0 THEN 'Asha' ELSE '' END, 500 + i,
  date('2026-01-25', '+' || (i * 11 % 66) || ' days') || 'T12:00:00+05:30',
  CASE WHEN i % 4 = 0 THEN 'किराया "' || i || '" & <chai>' ELSE '' END, 'Clerk'
FROM n;
INSERT INTO entry_lines (entry_id, ln, account, amount)
  SELECT id, CASE WHEN kind = 'journal' THEN 1 ELSE 0 END, 'cash',
  CASE kind WHEN 'payment' THEN -total ELSE total END * CASE WHEN kind = 'journal' THEN -1 ELSE 1 END
  FROM entries WHERE id LIKE 'v%';
INSERT INTO entry_lines (entry_id, ln, account, amount)
  SELECT id, 2, CASE kind WHEN 'receipt' THEN 'p:p1' ELSE 'exp_rent' END,
  CASE kind WHEN 'receipt' THEN -(total - 100) ELSE total - 100 END FROM entries WHERE id LIKE 'v%';
INSERT INTO entry_lines (entry_id, ln, account, amount)
  SELECT id, 3, CASE kind WHEN 'receipt' THEN 'sales' ELSE 'p:p4' END,
  CASE kind WHEN 'receipt' THEN -100 ELSE 100 END FROM entries WHERE id LIKE 'v%';
)sql");
  });
}

// The cash ledger, cash book and day book workbooks of a busy quarter come
// out byte for byte as they did when each was made from a whole list of
// rows held at once: in English, Hindi and Arabic, for the owner and for a
// clerk without the bills and cost rights. The checksums are those of the
// workbooks the earlier code wrote; the readable checks are above.
TEST(LedgerBook, WorkbookBytesStayTheSame) {
  BookShop s;
  // This must come before the first request, since the sums cover BookShop's rows and these
  // together.
  busyQuarter(s);
  // The cases vary what could change the bytes: with and without a start date, party ledgers with
  // bill lines, three languages, and both users. The sums hold only while a workbook carries
  // nothing that differs between runs, such as the time it was made. A reworded heading or
  // translation changes them as well.
  const struct {
    std::string target;
    bool clerk;
    std::string want;
  } cases[] = {
      {"/api/ledger?id=cash&from=2026-02-01&to=2026-03-31&format=xlsx", false, "56262:3adcb6eb97382be1"},
      {"/api/ledger?id=cash&to=2026-03-31&format=xlsx&lang=hi", false, "69342:63e08e1e7b51bbbd"},
      {"/api/ledger?id=p:p1&from=2026-02-01&to=2026-03-31&detail=1&format=xlsx", false, "40238:360a8df17d790bd1"},
      {"/api/ledger?id=p:p4&from=2026-02-01&to=2026-03-31&detail=1&format=xlsx&lang=ar", true, "47660:06e52dc06d28a36c"},
      {"/api/reports/cash?from=2026-02-01&to=2026-03-31&format=xlsx", false, "54700:44800284493118c8"},
      {"/api/reports/cash?id=cash&to=2026-03-31&format=xlsx&lang=ar", false, "66486:7e60e53c6a30b046"},
      {"/api/reports/day?from=2026-01-01&to=2026-03-31&format=xlsx", false, "100319:57cee39a45c38633"},
      {"/api/reports/day?from=2026-02-01&to=2026-03-31&format=xlsx&lang=hi", true, "3275:9f4d4af1e87d0e8c"},
      {"/api/reports/day?date=2026-03-05&format=xlsx", false, "5239:94cea322a3cfc82e"},
  };
  for (const auto& c : cases) {
    const auto a = s.get(c.target, c.clerk ? s.clerk : s.owner);
    // A refused request stops the test and shows its answer, as a checksum of an error text would
    // say nothing. A wrong sum only marks its own case, so one run shows every workbook that
    // changed.
    ASSERT_EQ(a.status, 200) << c.target << "\n" << a.body;
    EXPECT_EQ(testing::BytesSum(a.body), c.want) << c.target;
  }
}

}  // namespace
}  // namespace zlm::api
