// The tax-return routes: the returns of bills saved through the API, who may
// ask for them and for their downloads, and the shared pieces of the return
// workbooks.
#include <gtest/gtest.h>

#include "api/tax/handlers_tax.h"
#include "core/clock.h"
#include "sales_shop.h"
#include "sheet/xlsx.h"
#include "support/xlsx_reader.h"
#include "tax/tax.h"

namespace zlm::api {
namespace {

using core::Json;

// Checks the tax-return routes from request to answer, and the functions that lay out the
// workbooks. The TaxRoutes fixture gives each test a shop with one bill saved through the API, and
// expected figures are read from that bill or from the JSON answer for the same period. wholeMonth
// changes the stored lines as well as giving the query, so it has to run before a return is
// expected to have no blocker. The later tests skip the routes and hand made-up returns straight
// to the sheet functions, where odd values are easy to try.
struct TaxRoutes : ::testing::Test {
  testshop::SalesShop shop;
  void SetUp() override {
    for (auto [k, v] : {std::pair{"country", "IN"},
                        {"currency", "INR"},
                        {"tax_system", "gst"},
                        {"state", "Maharashtra"},
                        {"tax_id", "27AAPFU0939F1ZV"}})
      shop.st->PutSetting(k, v);
    // The download test depends on these default rights not including export: the clerk gets
    // accounts and costs added, nothing else.
    users::Perms clerk = users::Perms::defaultStaff();
    clerk.accounts = clerk.seeCost = true;  // the accounts right comes only with costs
    shop.tokens["clerk"] = shop.signIn(shop.addUser("Chitra", "4444", clerk), "4444");
    // Later queries read bill_date, taxable and tax from sales without a WHERE, which works only
    // while this is the single bill.
    auto saved = shop.call("owner", "POST", "/api/sales", testshop::shirtBill("bill-tax-route-0001").dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
  }
  // Parsing is told not to throw, so an unreadable body becomes a discarded value. A wrong status
  // does not stop the test either; the caller's own checks still run.
  Json get(const std::string& who, const std::string& target, int status = 200) {
    auto a = shop.call(who, "GET", target);
    EXPECT_EQ(a.status, status) << target << "\n" << a.body;
    return Json::parse(a.body, nullptr, false);
  }
  // The stored bill's date, so the expected periods follow the bill; with no bill it is empty.
  std::string today() {
    return testshop::readOn(*shop.st,
                            [](sqlite::Conn& q) { return q.oneText("SELECT bill_date FROM sales").value_or(""); });
  }
  // The last day of the month of a date.
  static std::string monthEnd(const std::string& date) {
    // The first day that forms a real date is the last of the month: for 2024-02-10, the 31st and
    // 30th fail and 2024-02-29 is returned.
    for (const char* day : {"31", "30", "29", "28"})
      if (core::IsDate(date.substr(0, 8) + day)) return date.substr(0, 8) + day;
    // Reached when no day fits, as with text that is not a date; it goes back unchanged.
    return date;
  }
  // The whole month of the shop's bill, with its lines given an HSN code so
  // that its return has no blocker.
  std::string wholeMonth() {
    testshop::writeOn(*shop.st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE sale_lines SET hsn = '6109'"); });
    const std::string d = today();
    // A bill of 2024-04-12 gives from=2024-04-01&to=2024-04-30. A range that stops short of the
    // month's end would bring the pj_period blocker back.
    return "from=" + d.substr(0, 8) + "01&to=" + monthEnd(d);
  }
};

TEST_F(TaxRoutes, AnswerTheReturnsOfTheMonthSoFar) {
  const int64_t taxable = shop.count("SELECT taxable FROM sales"), tax = shop.count("SELECT tax FROM sales");
  const std::string today =
      testshop::readOn(*shop.st, [](sqlite::Conn& q) { return q.oneText("SELECT bill_date FROM sales").value_or(""); });
  // With no tax on the bill, the comparisons of its halves below would hold for zeros and prove
  // little.
  ASSERT_GT(tax, 0);

  // Without from and to, the period runs from the first of the month to today.
  const Json g1 = get("clerk", "/api/reports/gstr1");
  EXPECT_EQ(g1["from"], today.substr(0, 8) + "01");
  EXPECT_EQ(g1["to"], today);
  EXPECT_EQ(g1["shopState"], "27-Maharashtra");
  ASSERT_EQ(g1["b2cs"].size(), 1u) << g1.dump();
  // bp counts hundredths of a percent, so 500 is 5%. CGST is half the tax rounded down and SGST
  // takes what is left: a tax of 101 gives 50 and 51, which still add up to 101.
  EXPECT_EQ(g1["b2cs"][0], (Json{{"value", 0},
                                 {"pos", "27-Maharashtra"},
                                 {"kind", "OE"},
                                 {"bp", 500},
                                 {"taxable", taxable},
                                 {"igst", 0},
                                 {"cgst", tax / 2},
                                 {"sgst", tax - tax / 2}}));
  EXPECT_EQ(g1["warnings"], Json::parse(R"([{"key":"no_hsn","n":1,"example":"Shirt"}])"));
  // The shirt has no HSN code, and a month so far is no return period
  // unless today ends it.
  Json blockers = Json::parse(R"([{"key":"no_hsn","n":1,"example":"Shirt"}])");
  // Arrays compare in order, so the period's blocker has to go in front of the HSN one.
  if (today != monthEnd(today))
    blockers.insert(
        blockers.begin(),
        Json{{"key", "pj_period"}, {"n", 1}, {"example", g1["from"].get<std::string>() + " \u2013 " + today}});
  EXPECT_EQ(g1["blockers"], blockers);
  EXPECT_EQ(g1["nil"].size(), 4u);

  const Json g3 = get("clerk", "/api/reports/gstr3b?from=" + today + "&to=" + today);
  EXPECT_EQ(g3["out31a"], (Json{{"taxable", taxable}, {"igst", 0}, {"cgst", tax / 2}, {"sgst", tax - tax / 2}}));
  // There is no purchase to give credit, so the tax payable equals the tax on sales.
  EXPECT_EQ(g3["payable"], (Json{{"taxable", 0}, {"igst", 0}, {"cgst", tax / 2}, {"sgst", tax - tax / 2}}));
  EXPECT_EQ(g3["composition"], false);

  const Json t = get("clerk", "/api/reports/tax?from=" + today);
  EXPECT_EQ(t["output"], (Json::array({{{"bp", 500}, {"taxable", taxable}, {"tax", tax}}})));
  EXPECT_EQ(t["net"], tax);
  ASSERT_EQ(t["docs"].size(), 1u);
  EXPECT_EQ(t["docs"][0]["side"], "out");
}

// Two rights are at work: staff are refused even the plain reports, while the clerk may read them
// but not take files. get checks the status itself, so a bare call is a full test.
TEST_F(TaxRoutes, DownloadsNeedTheExportRight) {
  get("staff", "/api/reports/gstr1", 403);
  get("staff", "/api/reports/tax", 403);
  get("clerk", "/api/reports/gstr1?format=xlsx", 403);
  get("clerk", "/api/reports/gstr3b?format=portal", 403);
  // Another letter case asks for no download.
  EXPECT_TRUE(get("clerk", "/api/reports/gstr1?format=XLSX").contains("b2b"));
  EXPECT_TRUE(get("clerk", "/api/reports/gstr3b?format=Portal").contains("out31a"));
  // The tax report has no download; its format is not read.
  EXPECT_TRUE(get("clerk", "/api/reports/tax?format=xlsx").contains("docs"));
  // The registers have no portal file, yet asking for one needs the right.
  get("clerk", "/api/reports/purchase-register?format=portal", 403);
  get("clerk", "/api/reports/vat-return?format=xlsx", 403);
  // With the right, the format makes no difference to a register: the owner gets the usual JSON.
  EXPECT_TRUE(get("owner", "/api/reports/purchase-register?format=portal").contains("rows"));
  EXPECT_TRUE(get("owner", "/api/reports/vat-return?format=portal").contains("standard"));
}

TEST_F(TaxRoutes, APortalFileWaitsUntilNoBlockerStands) {
  // The shirt has no HSN code yet, so a blocker stands on whatever day the test runs.
  const Json refused = get("owner", "/api/reports/gstr1?format=portal", 400);
  EXPECT_EQ(refused, (Json{{"error", "Fix the points shown in red before making the portal file"}}));

  const std::string period = wholeMonth();
  const std::string d = today();
  // Month first, then year: 2024-04-12 gives 042024.
  const std::string fp = d.substr(5, 2) + d.substr(0, 4);
  const int64_t taxable = shop.count("SELECT taxable FROM sales"), tax = shop.count("SELECT tax FROM sales");
  EXPECT_EQ(get("owner", "/api/reports/gstr1?" + period)["blockers"], Json::array());

  auto a = shop.call("owner", "GET", "/api/reports/gstr1?format=portal&" + period);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(a.headers.get("Content-Disposition"), "attachment; filename=\"GSTR1_27AAPFU0939F1ZV_" + fp + ".json\"");
  EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
  const Json f = Json::parse(a.body);
  EXPECT_EQ(f["fp"], fp);
  ASSERT_EQ(f["b2cs"].size(), 1u);
  EXPECT_DOUBLE_EQ(f["b2cs"][0]["txval"].get<double>(), taxable / 100.0);
  // Stored amounts are in hundredths and the portal file's in whole units. The tax is halved as an
  // integer before the division, as the return does it: 101 gives 0.50, not 0.505.
  EXPECT_DOUBLE_EQ(f["b2cs"][0]["camt"].get<double>(), (tax / 2) / 100.0);

  a = shop.call("owner", "GET", "/api/reports/gstr3b?format=portal&" + period);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.get("Content-Disposition"), "attachment; filename=\"GSTR3B_27AAPFU0939F1ZV_" + fp + ".json\"");
  EXPECT_DOUBLE_EQ(Json::parse(a.body)["sup_details"]["osup_det"]["txval"].get<double>(), taxable / 100.0);
}

// The cell texts of one sheet of a workbook read back, row by row from 1.
std::vector<std::vector<std::string>> cellRows(const Json& sheet) {
  // Each row becomes only as wide as its last cell present, and a row without cells stays empty,
  // so callers can compare whole rows without padding.
  std::vector<std::vector<std::string>> rows(sheet["rows"].get<std::size_t>());
  for (const auto& [ref, cell] : sheet["cells"].items()) {
    std::size_t at = 0;
    // Column letters are read in base 26 with A as 1: B9 gives column 2 and row 9, stored at
    // rows[8][1], and AB gives 1 * 26 + 2 = 28. The sheet's row count must cover the highest row
    // named, as the index is not checked.
    int col = 0;
    while (at < ref.size() && ref[at] >= 'A' && ref[at] <= 'Z') col = col * 26 + (ref[at++] - 'A' + 1);
    const std::size_t row = std::stoul(ref.substr(at));
    auto& r = rows[row - 1];
    // Cells need not come in sheet order, so a row grows when a column further right turns up and
    // is never cut.
    if (r.size() < static_cast<std::size_t>(col)) r.resize(col);
    const Json& v = cell["value"];
    // A number takes its JSON form, so a whole 5 compares as "5"; amounts are better read back
    // with stod.
    r[col - 1] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  return rows;
}

// Asks as the owner, since a file needs the export right. A failed status is reported but does not
// stop the reading of the body.
Json download(testshop::SalesShop& shop, const std::string& target) {
  auto a = shop.call("owner", "GET", target);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.get("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  return zlm::testing::readWorkbook(a.body);
}

TEST_F(TaxRoutes, TheGSTR1WorkbookHoldsTheFiguresOfTheReturn) {
  const std::string period = wholeMonth();
  const Json g = get("owner", "/api/reports/gstr1?" + period);
  const Json book = download(shop, "/api/reports/gstr1?format=xlsx&" + period);
  std::vector<std::string> names;
  for (const Json& sh : book) names.push_back(sh["title"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Summary", "b2b", "b2cl", "b2cs", "cdnr", "cdnur", "exp", "at", "atadj",
                                             "exemp", "hsn(b2b)", "hsn(b2c)", "docs", "Check"}));
  // The sheets are picked by position from here on, so a wrong count has to end the test.
  ASSERT_EQ(book.size(), 14u);
  for (const Json& sh : book) EXPECT_EQ(sh["freeze"], "A2") << sh["title"];

  const auto summary = cellRows(book[0]);
  EXPECT_EQ(summary[1], (std::vector<std::string>{"GSTIN", "27AAPFU0939F1ZV"}));
  // Index 8 is sheet row 9, the same row as cell B9 in the next check.
  EXPECT_EQ(summary[8], (std::vector<std::string>{"7 B2C (Others)", "1"}));
  EXPECT_EQ(book[0]["cells"]["B9"]["type"], "s");  // counts stay text

  const auto b2cs = cellRows(book[3]);
  const std::vector<std::string> heads{"Type",
                                       "Place Of Supply",
                                       "Applicable % of Tax Rate",
                                       "Rate",
                                       "Taxable Value",
                                       "Cess Amount",
                                       "E-Commerce GSTIN",
                                       "IGST (to check)",
                                       "CGST (to check)",
                                       "SGST (to check)"};
  EXPECT_EQ(b2cs[0], heads);
  ASSERT_EQ(b2cs.size(), 2u);
  const Json& r = g["b2cs"][0];
  EXPECT_EQ(b2cs[1][0], "OE");
  EXPECT_EQ(b2cs[1][1], "27-Maharashtra");
  // The return's bp of 500 is shown as a percentage.
  EXPECT_EQ(b2cs[1][3], "5");
  EXPECT_DOUBLE_EQ(std::stod(b2cs[1][4]), r["taxable"].get<int64_t>() / 100.0);
  EXPECT_DOUBLE_EQ(std::stod(b2cs[1][8]), r["cgst"].get<int64_t>() / 100.0);
  EXPECT_DOUBLE_EQ(std::stod(b2cs[1][9]), r["sgst"].get<int64_t>() / 100.0);
  // Amounts are real numbers that a spreadsheet can add up, while the HSN code further down must
  // stay text although it is all digits.
  EXPECT_EQ(book[3]["cells"]["E2"]["type"], "n");

  const auto hsn = cellRows(book[11]);
  ASSERT_EQ(hsn.size(), 2u);
  EXPECT_EQ(hsn[1][0], "6109");
  EXPECT_EQ(book[11]["cells"]["A2"]["type"], "s");
  EXPECT_EQ(cellRows(book[1]).size(), 1u);  // no b2b row: the heading alone
  EXPECT_EQ(cellRows(book[13])[1][0], "Nothing found to check.");
}

TEST_F(TaxRoutes, TheGSTR3BWorkbookFollowsTheReturnsTables) {
  const std::string period = wholeMonth();
  const Json g = get("owner", "/api/reports/gstr3b?" + period);
  const Json book = download(shop, "/api/reports/gstr3b?format=xlsx&" + period);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "GSTR-3B");
  EXPECT_EQ(book[1]["title"], "Check");
  const auto rows = cellRows(book[0]);
  EXPECT_EQ(rows[0][1], "GSTIN 27AAPFU0939F1ZV");
  EXPECT_EQ(rows[2][0], "3.1 Nature of supplies");
  EXPECT_EQ(rows[3][0], "(a) Outward taxable supplies (other than zero rated, nil rated and exempted)");
  // Rounds instead of cutting, because a decimal read as a double may fall just short: 0.29 * 100
  // comes out slightly under 29, and a plain cast would give 28.
  auto money = [](const std::string& cell) { return static_cast<int64_t>(std::llround(std::stod(cell) * 100)); };
  EXPECT_EQ(money(rows[3][1]), g["out31a"]["taxable"]);
  EXPECT_EQ(money(rows[3][3]), g["out31a"]["cgst"]);
  EXPECT_EQ(money(rows[3][4]), g["out31a"]["sgst"]);
  EXPECT_EQ(rows[9][0], "3.2 Supplies to unregistered persons (inter-state)");
  EXPECT_EQ(rows[11][0], "4 Eligible ITC");
  EXPECT_EQ(rows[15][0], "(C) Net ITC available (A) \u2212 (B)");
  // Counted from the end, so the closing rows are found however many rows stand above them.
  // Columns 3 and 4 hold CGST and SGST, as in the rows checked before.
  const auto& payable = rows[rows.size() - 3];
  EXPECT_EQ(payable[0], "Tax payable");
  EXPECT_EQ(money(payable[3]), g["out31a"]["cgst"]);
  const auto& cash = rows[rows.size() - 2];
  EXPECT_EQ(cash[0], "Paid in cash");
  EXPECT_EQ(money(cash[4]), g["payable"]["sgst"]);
  EXPECT_EQ(rows.back()[0], "Credit carried forward");
}

TEST_F(TaxRoutes, TheRegistersAnswerAsJSONAndWorkbooks) {
  const std::string period = wholeMonth();
  // The shop has bought nothing, yet the register still answers with empty lists and its workbook
  // keeps both sheets.
  const Json reg = get("owner", "/api/reports/purchase-register?" + period);
  EXPECT_EQ(reg["rows"], Json::array());
  EXPECT_EQ(reg["warnings"], Json::array());
  Json book = download(shop, "/api/reports/purchase-register?format=xlsx&" + period);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "Purchases");
  EXPECT_EQ(cellRows(book[0])[0][15], "Reverse charge");

  // The VAT return is also given to a shop in India: the GST bill adds nothing to it, and the
  // shop's tax number stands as the TRN.
  const Json v = get("owner", "/api/reports/vat-return?" + period);
  EXPECT_EQ(v["country"], "IN");
  EXPECT_EQ(v["standard"], Json::parse(R"([{"amount":0,"vat":0}])"));
  book = download(shop, "/api/reports/vat-return?format=xlsx&" + period);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "VAT return");
  const auto rows = cellRows(book[0]);
  EXPECT_EQ(rows[0][1], "TRN 27AAPFU0939F1ZV");
  EXPECT_EQ(rows[3][0], "1 Standard rated supplies");
  EXPECT_EQ(rows.back()[0], "14 Payable tax for the period");
}

// A sheet's rows as the workbook writer reads them: its own rows, then the
// rows its More makes while the sheet is written.
std::vector<std::vector<std::string>> writtenRows(const sheet::Sheet& sh) {
  // More fills the row it is given and returns false when none is left. The one row is used again
  // for each call, so it is copied into the result.
  std::vector<std::vector<std::string>> out = sh.Rows;
  if (sh.More)
    for (std::vector<std::string> row; sh.More(row);) out.push_back(row);
  return out;
}

TEST(ReturnSheets, WordsAndFormsOfTheRows) {
  tax::GSTR1 g;
  g.From = "2024-04-01";
  g.To = "2024-04-30";
  g.B2B = {{.GSTIN = "24AABCS9999C1ZX",
            .Name = "SEZ Unit",
            .No = "123",
            .Date = "2024-04-05",
            .Value = 118000,
            .POS = "24-Gujarat",
            .Kind = "SEZWP",
            .BP = 25,
            .Taxable = 100000,
            .IGST = 250,
            .InvType = "SEZWP"}};
  g.B2CL = {{.No = "A-5",
             .Date = "2024-04-06",
             .Value = 30000000,
             .POS = "29-Karnataka",
             .BP = 300,
             .Taxable = 29126214,
             .IGST = 873786,
             .Inter = true}};
  // The first note names its invoice type and the second leaves it empty, which the sheet must
  // show as "Regular B2B".
  g.CDNR = {{.GSTIN = "27AABCR1234A1Z2", .No = "R-1", .Date = "2024-04-07", .Kind = "C", .InvType = "SEZWOP"},
            {.GSTIN = "27AABCR1234A1Z2", .No = "R-2", .Date = "2024-04-08", .Kind = "D"}};
  Gstr1DocRows docRows;
  const std::pair<tax::DocSection, const std::vector<tax::GSTRow>*> lists[] = {
      {tax::DocSection::kB2B, &g.B2B}, {tax::DocSection::kB2CL, &g.B2CL}, {tax::DocSection::kCDNR, &g.CDNR}};
  // Each row goes in under the section whose sheet is checked below, and all are in before the
  // book is made.
  for (const auto& [sec, list] : lists)
    for (const tax::GSTRow& row : *list) docRows.add(sec, row);
  const std::vector<sheet::Sheet> book = gstr1Sheets(g, docRows);
  ASSERT_EQ(book.size(), 14u);
  const auto b2b = writtenRows(book[1]), b2cl = writtenRows(book[2]), cdnr = writtenRows(book[4]);
  // Amounts are given in hundredths: Value 118000 is written as 1180.00 and IGST 250 as 2.50. A BP
  // of 25 becomes a rate of 0.25.
  EXPECT_EQ(b2b[1], (std::vector<std::string>{"24AABCS9999C1ZX", "SEZ Unit", "123", "05-Apr-2024", "1180.00",
                                              "24-Gujarat", "N", "", "SEZ supplies with payment", "", "0.25", "1000.00",
                                              "0", "2.50", "0.00", "0.00"}));
  // Columns 0 and 2 are the GSTIN and the invoice number, so a number such as 123 stays text.
  EXPECT_EQ(book[1].TextCols, (std::set<int>{0, 2}));
  // A whole rate has no decimals, so BP 300 is written as 3, while amounts always keep two.
  EXPECT_EQ(b2cl[1], (std::vector<std::string>{"A-5", "06-Apr-2024", "300000.00", "29-Karnataka", "", "3", "291262.14",
                                               "0", "", "8737.86", "0.00", "0.00"}));
  EXPECT_EQ(book[2].Widths.size(), 10u);  // the CGST and SGST checks take the default width
  EXPECT_EQ(cdnr[1][7], "SEZ supplies without payment");
  EXPECT_EQ(cdnr[2][7], "Regular B2B");
  // The summary writes its period in digits, unlike the document sheets, where the month is in
  // letters.
  EXPECT_EQ(book[0].Rows[3], (std::vector<std::string>{"Period", "01-04-2024 \u2013 30-04-2024"}));
  EXPECT_EQ(book[0].Rows[6], (std::vector<std::string>{"4A B2B invoices", "1"}));
}

TEST(ReturnSheets, ADubaiVATReturnAndAPurchaseReturn) {
  tax::VATReturn v;
  v.From = "2024-04-01";
  v.To = "2024-06-30";
  v.TRN = "100200300400003";
  v.Country = "AE";
  // The order matters: the rows 1a to 1g take their letters from it, and index 1 is then filled in
  // as Dubai.
  for (const char* e : {"Abu Dhabi", "Dubai", "Sharjah", "Ajman", "Umm Al Quwain", "Ras Al Khaimah", "Fujairah"})
    v.Standard.push_back({e, 0, 0});
  v.Standard[1] = {"Dubai", 900000, 45000};
  // Counted on both sides. Sales total 900000 + 10000 + 3000 + 2000 = 915000, written 9150.00,
  // with VAT of 45000 + 500 = 45500. Expenses total 2000000 + 10000 = 2010000, with VAT of 100000
  // + 500 = 100500.
  v.ReverseCharge = {"", 10000, 500};
  v.Zero = {"", 3000, 0};
  v.Exempt = {"", 2000, 0};
  v.Expenses = {"", 2000000, 100000};
  v.Due = 45500;
  v.Credit = 100500;
  // Due less credit, 45500 - 100500. The minus must survive to the last row as -550.00 and not be
  // cut to zero.
  v.Net = -55000;
  EXPECT_EQ(vatSheetName(v), "VAT 201");
  const std::vector<sheet::Sheet> book = vatSheets(v);
  ASSERT_EQ(book.size(), 2u);
  // Empty rows are part of the layout and are compared too. Zero rated and exempt supplies leave
  // the VAT cell empty instead of showing 0.00.
  const std::vector<std::vector<std::string>> rows{
      {"VAT 201", "TRN 100200300400003", "01-04-2024 \u2013 30-06-2024"},
      {},
      {"VAT on sales and all other outputs", "Amount", "VAT amount"},
      {"1a Standard rated supplies in Abu Dhabi", "0.00", "0.00"},
      {"1b Standard rated supplies in Dubai", "9000.00", "450.00"},
      {"1c Standard rated supplies in Sharjah", "0.00", "0.00"},
      {"1d Standard rated supplies in Ajman", "0.00", "0.00"},
      {"1e Standard rated supplies in Umm Al Quwain", "0.00", "0.00"},
      {"1f Standard rated supplies in Ras Al Khaimah", "0.00", "0.00"},
      {"1g Standard rated supplies in Fujairah", "0.00", "0.00"},
      {"2 Tax refunds provided to tourists", "0.00", "0.00"},
      {"3 Supplies subject to the reverse charge", "100.00", "5.00"},
      {"4 Zero rated supplies", "30.00", ""},
      {"5 Exempt supplies", "20.00", ""},
      {"6 Goods imported", "0.00", "0.00"},
      {"7 Adjustments to goods imported", "0.00", "0.00"},
      {"8 Totals", "9150.00", "455.00"},
      {},
      {"VAT on expenses and all other inputs", "Amount", "Recoverable VAT"},
      {"9 Standard rated expenses", "20000.00", "1000.00"},
      {"10 Supplies subject to the reverse charge", "100.00", "5.00"},
      {"11 Totals", "20100.00", "1005.00"},
      {},
      {"12 Total value of due tax for the period", "", "455.00"},
      {"13 Total value of recoverable tax for the period", "", "1005.00"},
      {"14 Payable tax for the period", "", "-550.00"}};
  EXPECT_EQ(book[0].Rows, rows);
  // A single entry without an emirate takes the plain number 1 without a letter. Row 3 is the
  // first after the title, the empty row and the heading.
  v.Standard = {{"", 1, 0}};
  v.Country = "AE";
  EXPECT_EQ(vatSheets(v)[0].Rows[3][0], "1 Standard rated supplies (emirate not set)");

  tax::PurchaseRegister reg;
  // The figures of a return are negative and add up: -123450 - 50 - 51 = -123551. CGST of -50
  // tests the sign below one whole unit, where dividing by 100 as integers gives a bare 0.
  reg.Rows = {{.GSTIN = "27AABCT1111D1ZQ",
               .Name = "Supplier",
               .RefNo = "0042",
               .RefDate = "2024-04-02",
               .No = "P-2",
               .Date = "2024-04-04",
               .State = "27-Maharashtra",
               .Return = true,
               .Rates = "5%, 18%",
               .Taxable = -123450,
               .CGST = -50,
               .SGST = -51,
               .Total = -123551,
               .Eligible = true}};
  const std::vector<sheet::Sheet> pb = purchaseSheets(reg, rowsOf(reg.Rows, purchaseCells));
  // Index 1 is the first purchase, as the sheet's own heading row comes before the rows made while
  // writing.
  EXPECT_EQ(writtenRows(pb[0])[1],
            (std::vector<std::string>{"27AABCT1111D1ZQ", "Supplier", "0042", "02-Apr-2024", "P-2", "04-Apr-2024",
                                      "27-Maharashtra", "Return (credit note)", "5%, 18%", "-1234.50", "0.00", "-0.50",
                                      "-0.51", "-1235.51", "Yes", "N"}));
  // Kept as text so that a supplier's number like 0042 does not lose its zeros.
  EXPECT_EQ(pb[0].TextCols, (std::set<int>{0, 2, 4}));
  EXPECT_EQ(pb[1].Rows[1][0], "Nothing found to check.");
}

TEST(GSTDate, WritesTheMonthInLetters) {
  EXPECT_EQ(gstDate("2024-12-31"), "31-Dec-2024");
  EXPECT_EQ(gstDate("2024-04-05"), "05-Apr-2024");
  // Text that is not a real date in year-month-day form comes back as it was: a 30 February,
  // another order of the parts, and nothing at all.
  for (const char* s : {"2024-02-30", "31/12/2024", ""}) EXPECT_EQ(gstDate(s), s);
}

TEST(CheckSheet, ListsEachPointWithItsSentence) {
  // With no points, one row says so, and the sheet is never a heading alone.
  const sheet::Sheet empty = checkSheet({});
  EXPECT_EQ(empty.Name, "Check");
  EXPECT_EQ(empty.HeadRows, 1);
  EXPECT_EQ(empty.Widths, (std::vector<double>{90, 8, 40}));
  const std::vector<std::vector<std::string>> none{{"Point to check", "Cases", "Example"},
                                                   {"Nothing found to check.", "", ""}};
  EXPECT_EQ(empty.Rows, none);
  // A key without a sentence still gets its row, with the first cell empty, so its count and
  // example are not lost.
  const sheet::Sheet some = checkSheet({{"shop_state", 1, ""}, {"no_ship", 2, "E-2 Gulf LLC"}, {"odd_key", 3, "x"}});
  const std::vector<std::vector<std::string>> rows{
      {"Point to check", "Cases", "Example"},
      {"The shop's state is not set (Company settings \u203a Tax). Place of supply cannot be worked out.", "1", ""},
      {"Exports without the shipping bill number or port code. Add them to the bill (Export chip) before filing.", "2",
       "E-2 Gulf LLC"},
      {"", "3", "x"}};
  EXPECT_EQ(some.Rows, rows);
  // Adding or removing a sentence means changing this count as well.
  EXPECT_EQ(checkTexts().size(), 12u);
}

TEST(BookFileName, KeepsPlainCharactersAndJoinsTheRest) {
  // Spaces turn into dashes, and the dashes already in the name stay.
  EXPECT_EQ(bookFileName("GSTR-1 2024-04-01 to 2024-04-30", "20240515"),
            "GSTR-1-2024-04-01-to-2024-04-30-20240515.xlsx");
  // Other characters join into one dash between kept parts and leave none at the ends, so the
  // Hindi word, the slash and the outer spaces vanish. The underscore is kept.
  EXPECT_EQ(bookFileName("  कर / GSTR_3B  ", "20240515"), "GSTR_3B-20240515.xlsx");
}

}  // namespace
}  // namespace zlm::api
