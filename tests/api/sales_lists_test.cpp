// The bill list route: JSON pages with count and sums, the types staff may
// see, the bill and bill line workbooks as a real reader opens them, and the
// day summary. Bills are stored through the real save.
#include <gtest/gtest.h>

#include <chrono>

#include "api/export_labels.h"
#include "app_fixture.h"
#include "core/clock.h"
#include "sales/sales_fixture.h"
#include "support/fake_time.h"
#include "support/xlsx_reader.h"

namespace zlm::api {
namespace {

using testapp::App;
using testapp::json;
using testing::bill;
using testing::contextFor;
using testing::line;

// FakeTime is a base and not a member because bases are built before members and destroyed after
// them: the app starts, runs and stops under the fake time.
struct ListApp : testing::FakeTime {
  App app;
  std::string owner, staff, exporter;

  ListApp() : FakeTime(core::Time(std::chrono::seconds(1798000000))) {  // 23 December 2026
    app.st().PutSetting("shop_name", "Ravi Stores");
    app.ownerPIN("1111");
    users::Perms sells = users::Perms::defaultStaff();
    // Replaces the usual voucher types, so this user makes sales and sale returns and nothing
    // else. The exporter starts as a copy of these rights and adds the export right, which makes
    // that right the one difference between the two.
    sells.vouchers = {"sale", "sale_return"};
    users::Perms out = sells;
    out.exportData = true;
    const auto s = app.staff("Asha", "2222", sells);
    const auto e = app.staff("Esha", "3333", out);
    app.mode("all");
    app.ready();
    owner = app.signIn("admin", "1111");
    staff = app.signIn(s.id, "2222");
    exporter = app.signIn(e.id, "3333");
    struct Item {
      const char* id;
      const char* name;
      // Hundredths of a percent: syrup's 1200 shows as 12 in the Tax % column. The untaxed bag and
      // pen are there for the empty tax cells and the dropped tax columns.
      int64_t taxBP;
      const char* track;
    } items[] = {{"soap", "Soap", 1800, ""}, {"syrup", "Syrup", 1200, "batch"}, {"bag", "Bag", 0, ""}, {"pen", "Pen", 0, ""}};
    testing::writeOn(app.st(), [&](sqlite::WriteTx& tx) {
      for (const auto& i : items)
        tx.exec(
            "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at, track) "
            "VALUES (?, 'retail', ?, 5000, ?, '2026-01-01', '2026-01-01', ?)",
            i.id, i.name, i.taxBP, i.track);
    });
  }

  // Saves one second after the last voucher.
  std::string save(const std::string& vtype, sales::SaleInput in) {
    // Moving the clock gives vouchers of the same bill date different save times; the tests expect
    // the one saved later to be listed first.
    clock.advance(std::chrono::seconds(1));
    // Calls the save directly and not through a route, so no user's rights apply, and the context
    // is made from the type alone: the Made by cells of the workbook come out empty.
    testing::writeOn(app.st(), [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, contextFor(vtype), in); });
    return in.ID;
  }
  // Puts stored rows into a state by plain SQL, past the save. Nothing is recalculated, so a
  // caller that changes amounts has to keep total, paid and due in step itself.
  void set(const std::string& sql) {
    testing::writeOn(app.st(), [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }
  http::Answer get(const std::string& token, const std::string& target) {
    return app.call("GET", target, "", testapp::kPhone, token);
  }
  // Downloads a workbook and returns its single sheet. The checks are EXPECT because ASSERT cannot
  // be used in a function that returns a value; a file without sheets gives an empty object.
  nlohmann::json book(const std::string& token, const std::string& target) {
    auto a = get(token, target);
    EXPECT_EQ(a.status, 200) << target << "\n" << a.body;
    auto b = testing::readWorkbook(a.body);
    EXPECT_EQ(b.size(), 1u);
    return b.empty() ? nlohmann::json::object() : b[0];
  }
};

sales::SaleInput paidBill(std::string id, std::vector<sales::SaleLineInput> lines, std::string date = "2026-12-01") {
  sales::SaleInput in = bill(std::move(id), std::move(lines));
  in.BillDate = std::move(date);
  int64_t total = 0;
  // Prices include tax, so none is added: two soaps at 5000 are paid with 10000 although soap is
  // taxed at 18%. A line discount is not taken off, so this suits lines without one.
  for (const auto& l : in.Lines) total += static_cast<int64_t>(l.Price * l.Qty);
  in.Payments.push_back({"cash", total});
  return in;
}

sales::SaleInput owedBill(std::string id, std::vector<sales::SaleLineInput> lines, std::string mobile,
                          std::string name = "") {
  // Without a payment the whole total stays due. The bill date is the one bill() sets, which the
  // tests below read as 2026-12-01.
  sales::SaleInput in = bill(std::move(id), std::move(lines));
  in.Party.Mobile = std::move(mobile);
  in.Party.Name = std::move(name);
  return in;
}

// A row of cell values from column A, "" for an empty cell.
std::vector<nlohmann::json> rowOf(const nlohmann::json& ws, int row, int cols) {
  std::vector<nlohmann::json> out;
  for (int c = 0; c < cols; ++c) {
    // The column is a single letter, so cols must not exceed 26. For row 4 the references run A4,
    // B4 and so on. A missing cell and one holding an empty text look the same here; tests that
    // care ask contains instead.
    const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(row);
    out.push_back(ws["cells"].contains(ref) ? ws["cells"][ref]["value"] : nlohmann::json(""));
  }
  return out;
}

// Lets texts and numbers stand together in one expected row. The call's parentheses also keep the
// commas within one macro argument, which bare braces would not.
std::vector<nlohmann::json> texts(std::initializer_list<nlohmann::json> v) { return v; }

TEST(SalesList, JSONPagesCountsAndSums) {
  ListApp t;
  const auto a = t.save("sale", paidBill("sale-000000000001", {line("soap", 2, 5000)}));
  const auto b = t.save("sale", owedBill("sale-000000000002", {line("soap", 1, 5000)}, "9800000001"));
  const auto c = t.save("purchase", owedBill("buy-0000000000001", {line("soap", 3, 4000)}, "9800000002"));
  const auto d = t.save("sale", paidBill("sale-000000000003", {line("soap", 1, 5000)}));
  // Retypes the fourth voucher after saving it as a sale. It stays out of the owner's plain list
  // and comes back below when types names stock_audit.
  t.set("UPDATE sales SET vtype = 'stock_audit' WHERE id = '" + d + "'");

  auto list = json(t.get(t.owner, "/api/sales"));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u) << "stock audits are left out";
  EXPECT_EQ(list[0]["id"], c);
  EXPECT_EQ(list[2]["id"], a);
  EXPECT_EQ(list[1]["due"], 5000);
  EXPECT_EQ(list[1]["partyMobile"], "9800000001");
  EXPECT_EQ(list[0]["firstItem"], "Soap");
  EXPECT_EQ(json(t.get(t.owner, "/api/sales?detail=1")), list) << "detail alone is not a workbook";

  auto page = json(t.get(t.owner, "/api/sales?paged=1&limit=2"));
  EXPECT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["total"], 3);
  // The limit of 2 cuts the rows but not the sums, which cover all three vouchers: 10000 paid on
  // the first sale and 5000 owed on the second make 15000. The open count is 2 although the first
  // sale is fully paid, so it is not a count of bills with money due.
  EXPECT_EQ(page["sums"], (core::Json{{"purchase.due", 12000},
                                      {"purchase.got", 0},
                                      {"purchase.n", 1},
                                      {"purchase.open", 1},
                                      {"purchase.total", 12000},
                                      {"sale.due", 5000},
                                      {"sale.got", 10000},
                                      {"sale.n", 2},
                                      {"sale.open", 2},
                                      {"sale.total", 15000}}));
  // Any offset other than 0 is taken as a later page: the total is -1 and the sums are left out. A
  // negative offset counts as later here too, yet its rows start at the top of the list; one that
  // is not a number behaves as 0.
  for (const char* later : {"/api/sales?paged=1&offset=2", "/api/sales?paged=1&offset=-5"}) {
    page = json(t.get(t.owner, later));
    EXPECT_EQ(page["total"], -1) << later;
    EXPECT_FALSE(page.contains("sums")) << later;
  }
  EXPECT_EQ(json(t.get(t.owner, "/api/sales?paged=1&offset=-5"))["rows"][0]["id"], c);
  EXPECT_EQ(json(t.get(t.owner, "/api/sales?paged=1&offset=abc"))["total"], 3);
  page = json(t.get(t.owner, "/api/sales?paged=1&types=none"));
  // A type nobody knows matches nothing, and does not fall back to the full list. No sums come
  // with it, even on the first page.
  EXPECT_EQ(page.dump(), R"({"rows":[],"total":0})");

  // Staff see only the types they may make; purchases need the see-cost right.
  struct Case {
    std::string token, target;
    std::vector<std::string> ids;
  } cases[] = {
      {t.staff, "/api/sales", {b, a}},
      {t.staff, "/api/sales?types=purchase", {}},
      {t.staff, "/api/sales?types=%20purchase%20,%20sale%20,,", {b, a}},
      {t.owner, "/api/sales?types=purchase,stock_audit", {d, c}},
      {t.owner, "/api/sales?q=9800000002", {c}},
  };
  // Asking for a type outside the user's rights gives an empty list, not a refusal. Names are
  // trimmed and empty ones skipped, so " purchase , sale ,," from staff leaves just the sales. The
  // ids are compared in order, latest first.
  for (const auto& k : cases) {
    std::vector<std::string> got;
    for (const auto& row : json(t.get(k.token, k.target))) got.push_back(row["id"]);
    EXPECT_EQ(got, k.ids) << k.target;
  }
}

TEST(SalesList, BillWorkbook) {
  ListApp t;
  // "ready" has no name of its own and shows the built-in label in the workbook's language;
  // "fitting" shows the name the shop gave it.
  t.app.st().PutSetting("statuses", R"([{"id":"ready","name":"","color":"blue"},)"
                                     R"({"id":"fitting","name":"At the tailor","color":"red"}])");
  auto walkIn = paidBill("sale-000000000001", {line("soap", 1, 5000)}, "2026-04-01");
  walkIn.Status = "ready";
  t.save("sale", walkIn);
  t.save("purchase", paidBill("buy-0000000000001", {line("soap", 2, 4000)}, "2026-04-02"));
  auto known = owedBill("sale-000000000002", {line("soap", 1, 5000), line("bag", 3, 1000)}, "9800000001");
  t.save("sale", known);
  auto order = owedBill("ordr-000000000001", {line("soap", 10, 5000)}, "9800000002", "Mona");
  const auto o = t.save("sale_order", order);
  t.set("UPDATE sales SET status = 'fitting' WHERE id = 'sale-000000000002'");
  // The order's total is 10 x 5000 = 50000. Its Paid cell must show paid and adjusted together,
  // 300.00 + 200.00 = 500. The status "gone" is not in the shop's list, so its cell stays empty.
  t.set("UPDATE sales SET status = 'gone', paid = 30000, adjusted = 20000, due = 0, cancelled = '2026-12-02' "
        "WHERE id = '" + o + "'");

  auto ws = t.book(t.owner, "/api/sales?format=xlsx&from=2026-04-01&to=2027-03-31");
  EXPECT_EQ(ws["title"], "Bills");
  EXPECT_EQ(ws["freeze"], "A5");
  EXPECT_FALSE(ws["rtl"].get<bool>());
  // Company, title, period and headings take four rows, then come four bills; the freeze at A5
  // keeps those four in view.
  EXPECT_EQ(ws["rows"], 8);
  EXPECT_EQ(rowOf(ws, 1, 2), texts({"Ravi Stores", ""}));
  EXPECT_EQ(rowOf(ws, 2, 2), texts({"Bills", ""}));
  EXPECT_EQ(rowOf(ws, 3, 2), texts({"01-04-2026 \u2013 31-03-2027", ""}));
  EXPECT_EQ(rowOf(ws, 4, 13), texts({"Date", "Voucher", "No.", "Party", "Mobile", "Items", "First item", "Total",
                                     "Paid", "Due", "Status", "Cancelled on", "Made by"}));
  // Latest bill date first, and the later saved first within 1 December. A cancelled voucher keeps
  // its row and amounts. Items counts lines and not pieces: ten soaps are 1.
  EXPECT_EQ(rowOf(ws, 5, 13), texts({"01-12-2026", "Sale Order", "SO-1", "Mona", "9800000002", 1, "Soap", 500,
                                     500, 0, "", "02-12-2026", ""}));
  // A party known by mobile alone leaves the Party cell empty; the cash wording in the rows below
  // is for bills without any party.
  EXPECT_EQ(rowOf(ws, 6, 13), texts({"01-12-2026", "Sale", "SL-2", "", "9800000001", 2, "Soap", 80, 0, 80,
                                     "At the tailor", "", ""}));
  EXPECT_EQ(rowOf(ws, 7, 13), texts({"02-04-2026", "Purchase", "PU-1", "Cash purchase", "", 1, "Soap", 80, 80, 0,
                                     "", "", ""}));
  EXPECT_EQ(rowOf(ws, 8, 13), texts({"01-04-2026", "Sale", "SL-1", "Cash customer", "", 1, "Soap", 50, 50, 0,
                                     "Ready", "", ""}));
  const auto& cells = ws["cells"];
  EXPECT_EQ(cells["E5"]["type"], "s") << "mobiles stay text";
  EXPECT_EQ(cells["C5"]["type"], "s");
  // Amounts are numbers in whole currency units, 50 for a stored 5000, so a spreadsheet can add
  // them up.
  EXPECT_EQ(cells["H8"]["type"], "n");
  EXPECT_EQ(ws["cols"]["D"]["width"], 28);

  ws = t.book(t.owner, "/api/sales?format=xlsx&lang=hi&from=2026-04-02");
  EXPECT_EQ(ws["title"], labelOf(exportLabels(), "bills", "hi"));
  EXPECT_EQ(rowOf(ws, 3, 1), texts({"02-04-2026 \u2013"}));
  EXPECT_EQ(rowOf(ws, 7, 4), texts({"02-04-2026", "खरीद", "PU-1", "नकद खरीद"}));
  // Three bills under the four head rows. The from day itself counts, so the purchase of 2 April
  // stays while the sale of 1 April goes.
  EXPECT_EQ(ws["rows"], 7);

  ws = t.book(t.owner, "/api/sales?format=xlsx&lang=ar&to=2026-04-01&detail=2");
  EXPECT_TRUE(ws["rtl"].get<bool>());
  EXPECT_EQ(rowOf(ws, 3, 1), texts({"\u2013 01-04-2026"}));
  // The to day counts as well, which leaves the one bill of 1 April.
  EXPECT_EQ(ws["rows"], 5);
  EXPECT_EQ(ws["cells"]["D5"]["value"], "عميل نقدي");

  ws = t.book(t.owner, "/api/sales?format=xlsx&lang=hi&q=SL-1");
  // Without dates there is no period row: the headings move up to row 3 and the first bill to row
  // 4.
  EXPECT_EQ(rowOf(ws, 4, 4), texts({"01-04-2026", "बिक्री", "SL-1", "नकद ग्राहक"}));
  EXPECT_EQ(ws["cells"]["K4"]["value"], "तैयार");

  // Downloading needs the export right; seeing the list does not.
  EXPECT_EQ(t.get(t.staff, "/api/sales?format=xlsx").status, 403);
  EXPECT_EQ(t.get(t.staff, "/api/sales").status, 200);
  ws = t.book(t.exporter, "/api/sales?format=xlsx");
  // Company, title, headings and the two sales; the purchase and the order are left out.
  EXPECT_EQ(ws["rows"], 5) << "staff workbooks hold only their types";
}

TEST(SalesList, LineWorkbook) {
  ListApp t;
  // The lines come to 400.00, 100.00 less a discount of 10.00, and 10.00, so the bill is 500.00;
  // 300.00 of it is paid below and 200.00 stays due.
  auto in = owedBill("buy-0000000000001",
                     {line("syrup", 10, 4000), line("soap", 2.5, 4000), line("bag", 1, 1000)}, "9800000001", "Agro");
  in.Lines[0].Batch = "b7";
  in.Lines[0].Expiry = "12/2030";
  in.Lines[1].Disc = 1000;
  in.Lines[1].Note = "0042";
  in.Payments.push_back({"cash", 30000});
  const auto buy = t.save("purchase", in);
  // Gives the soap line a full expiry date beside the syrup's month: the month is written as
  // 2030-12, the full date day first as 31-01-2031.
  t.set("UPDATE sale_lines SET expiry = '2031-01-31' WHERE sale_id = '" + buy + "' AND ln = 2");
  t.save("sale", paidBill("sale-000000000001", {line("pen", 2, 1000)}));

  auto ws = t.book(t.owner, "/api/sales?format=xlsx&detail=1&types=purchase");
  EXPECT_EQ(ws["title"], "Bills with items");
  EXPECT_EQ(ws["freeze"], "A4");
  EXPECT_EQ(ws["rows"], 6);
  // There are 21 headings; the 22nd cell is read to show that nothing follows them.
  EXPECT_EQ(rowOf(ws, 3, 22),
            texts({"Date", "Voucher", "No.", "Party", "Mobile", "Item", "Item note", "Barcode", "Batch", "Expiry", "Qty",
                   "Unit", "Rate", "Discount", "Taxable", "Tax %", "Tax", "Amount", "Bill total", "Paid", "Due", ""}));
  const auto& c = ws["cells"];
  EXPECT_EQ(rowOf(ws, 4, 5), texts({"01-12-2026", "Purchase", "PU-1", "Agro", "9800000001"}));
  EXPECT_EQ(rowOf(ws, 6, 5), rowOf(ws, 4, 5)) << "every line repeats the bill's cells";
  // The test does not know the barcode, so that cell is compared with itself and just its type is
  // checked below. The batch typed as b7 comes out in capitals.
  EXPECT_EQ(rowOf(ws, 4, 12), texts({"01-12-2026", "Purchase", "PU-1", "Agro", "9800000001", "Syrup", "",
                                     c["H4"]["value"], "B7", "2030-12", 10, "PCS"}));
  EXPECT_EQ(c["H4"]["type"], "s");
  EXPECT_EQ(c["K5"]["value"], 2.5);
  EXPECT_EQ(c["J5"]["value"], "31-01-2031");
  // Stored as text, or a spreadsheet would show the note as 42.
  EXPECT_EQ(c["G5"]["value"], "0042");
  EXPECT_EQ(c["G5"]["type"], "s");
  EXPECT_EQ(c["M4"]["value"], 40);
  EXPECT_EQ(c["N5"]["value"], 10);
  EXPECT_FALSE(c.contains("N4")) << "no discount, no cell";
  EXPECT_EQ(c["P4"]["value"], 12);
  EXPECT_FALSE(c.contains("P6")) << "no tax rate, no cell";
  EXPECT_FALSE(c.contains("Q6")) << "no tax, no cell";
  // The 400.00 holds 12% tax: 400 / 1.12 = 357.14, and the remaining 42.86 is the tax.
  EXPECT_EQ(c["O4"]["value"], 357.14);
  EXPECT_EQ(c["Q4"]["value"], 42.86);
  EXPECT_EQ(c["R6"]["value"], 10);
  // Counting from 0, index 18 is column S, the bill total, followed by Paid and Due.
  EXPECT_EQ(rowOf(ws, 4, 21)[18], 500);  // 400.00 + 90.00 + 10.00
  EXPECT_EQ(rowOf(ws, 4, 21)[19], 300);
  EXPECT_EQ(rowOf(ws, 4, 21)[20], 200);
  // Adding up column S must give 500 for this bill; repeated on its three lines it would give
  // 1500.
  for (int row : {5, 6})
    for (const char* col : {"S", "T", "U"})
      EXPECT_FALSE(c.contains(col + std::to_string(row))) << "bill cells stand on the first line only";
  EXPECT_EQ(ws["cols"]["F"]["width"], 30);

  // A bill of an untaxed item without codes, discounts, batches or a party
  // drops those columns.
  ws = t.book(t.owner, "/api/sales?format=xlsx&detail=1&types=sale");
  // Eight of the 21 columns are gone, so later ones move left: Item stands in E here, not in F.
  // Party stays because a bill without one still shows the cash wording.
  EXPECT_EQ(rowOf(ws, 3, 13), texts({"Date", "Voucher", "No.", "Party", "Item", "Qty", "Unit", "Rate", "Taxable",
                                     "Amount", "Bill total", "Paid", "Due"}));
  EXPECT_EQ(rowOf(ws, 4, 13), texts({"01-12-2026", "Sale", "SL-1", "Cash customer", "Pen", 2, "PCS", 10, 20, 20, 20,
                                     20, 0}));

  // An empty list: the company, the title and the kept headings only.
  ws = t.book(t.owner, "/api/sales?format=xlsx&detail=1&types=nothing&lang=hi");
  EXPECT_EQ(ws["rows"], 3);
  EXPECT_EQ(rowOf(ws, 2, 1), texts({labelOf(exportLabels(), "bill_items", "hi")}));
  // The headings are copied into JSON values so that they compare with what rowOf returns.
  std::vector<nlohmann::json> heads;
  for (const auto& h : headingsOf({"date", "voucher", "no", "party", "item", "qty", "unit", "rate", "taxable", "amount",
                                   "bill_total", "paid", "due"},
                                  "hi"))
    heads.push_back(h);
  EXPECT_EQ(rowOf(ws, 3, 13), heads);
  // N follows the 13th column, so no optional heading is written when there are no lines to fill
  // it.
  EXPECT_FALSE(ws["cells"].contains("N3"));
}

TEST(SalesList, DaySummary) {
  ListApp t;
  t.save("sale", owedBill("sale-000000000001", {line("soap", 2, 5000)}, "9800000001"));
  // Dated on the fake clock's own day, so it is the bill a summary without a date must find.
  t.save("sale", paidBill("sale-000000000002", {line("soap", 1, 5000)}, "2026-12-23"));
  t.save("purchase", owedBill("buy-0000000000001", {line("soap", 3, 4000)}, "9800000002"));

  struct Case {
    std::string token, target;
    int status;
    std::string body;
  } cases[] = {
      {t.staff, "/api/sales/day?date=2026-12-01", 200,
       R"({"date":"2026-12-01","bills":1,"total":10000,"paid":0,"due":10000,"returns":0})"},
      {t.staff, "/api/sales/day", 200,
       R"({"date":"2026-12-23","bills":1,"total":5000,"paid":5000,"due":0,"returns":0})"},
      {t.staff, "/api/sales/day?date=1-12-2026&side=sale", 200,
       R"({"date":"2026-12-23","bills":1,"total":5000,"paid":5000,"due":0,"returns":0})"},
      {t.staff, "/api/sales/day?date=2026-12-01&side=purchase", 403,
       R"({"error":"You are not allowed to do this. Ask the owner.","code":"not_allowed"})"},
      {t.owner, "/api/sales/day?date=2026-12-01&side=purchase", 200,
       R"({"date":"2026-12-01","bills":1,"total":12000,"paid":0,"due":12000,"returns":0})"},
      {t.owner, "/api/sales/day?date=2026-12-01&side=purchases", 200,
       R"({"date":"2026-12-01","bills":1,"total":10000,"paid":0,"due":10000,"returns":0})"},
  };
  // A missing date and one not written year first both fall back to today, the 23rd. A side other
  // than "purchase" is answered with the sales, as "purchases" shows. Staff without the right are
  // refused outright here, where the list would just be empty.
  for (const auto& c : cases) {
    auto a = t.get(c.token, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    // Compared as parsed JSON, so spacing does not matter, but a member too many or too few fails.
    EXPECT_EQ(json(a), core::Json::parse(c.body)) << c.target;
  }
}

}  // namespace
}  // namespace zlm::api
