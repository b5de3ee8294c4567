// The downloads of export_table.cpp and export_lists.cpp: tables the browser
// built, the party and stock workbooks, and the stock report. Workbooks are
// read back with the spreadsheet reader of sheet/.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "accounts/parties.h"
#include "api/export/handlers_export.h"
#include "app_fixture.h"
#include "sheet/read.h"
#include "sqlite/db.h"
#include "stock/figures.h"
#include "support/xlsx_reader.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;
using testapp::json;

// Cuts the blank cells off the end of each row and leaves blanks between filled cells alone:
// {"Zed", "", "Customer", "", ""} becomes {"Zed", "", "Customer"}. A row of blanks only shrinks to
// an empty row but stays in the list, so row counts still hold. Expected tables go through it too,
// which lets them be written at full width.
sheet::Rows untrail(sheet::Rows rows) {
  // The rows are taken by reference so that the pops change the copy that is returned; the
  // caller's rows stay as they were.
  for (auto& r : rows)
    while (!r.empty() && r.back().empty()) r.pop_back();
  return rows;
}

// The workbook a handler sent, read back. Empty cells are not written, so
// a row read back ends with its last cell that has text.
sheet::Rows sentRows(const http::RecordingWriter& w) {
  // EXPECT rather than ASSERT, because an ASSERT can only stand in a function that returns
  // nothing. After a refusal the body is printed and then still handed to the reader.
  EXPECT_EQ(w.status(), 200) << w.body();
  return untrail(sheet::ReadXLSX(w.body()));
}

// Makes the smallest row that stockValue and exportStock can work with. Cost and price are in
// paise, so 10000 is 100.00. The fields not set here keep their defaults, and a test fills in
// those it wants to see in the workbook.
stock::StockRow stockRow(std::string name, double stock, int64_t cost, int64_t price, bool stockable = true) {
  stock::StockRow r;
  r.item.Name = std::move(name);
  r.item.Cost = cost;
  r.item.Price = price;
  r.item.Stockable = stockable;
  r.Stock = stock;
  return r;
}

// Pins the rule of stockValue: quantity times cost, or times the selling price when the cost is 0,
// rounded to whole paise. Services and stock that is not above zero are worth 0, whatever their
// rates.
TEST(StockValue, TrackedPositiveStockAtCostElsePrice) {
  struct Case {
    double stock;
    int64_t cost, price;
    bool stockable;
    int64_t want;
  } cases[] = {
      {3, 0, 10000, true, 30000},  // no purchase price: the selling price
      {-2, 0, 10000, true, 0},     // negative stock adds nothing
      {0.5, 5, 900, true, 3},      // 2.5 paise, half away from zero
      {0.25, 10, 0, true, 3},      // 2.5 again
      {0.001, 499, 0, true, 0},    // 0.499 paise
      {1.005, 100, 0, true, 101},  // 100.5: the quantity's third decimal is exact
      {5, 200, 300, false, 0},     // a service
      {0, 200, 300, true, 0},
  };
  for (const auto& c : cases) {
    // The quantity and the cost are printed on a failure, since the rows of the table have no
    // names.
    EXPECT_EQ(stockValue(stockRow("x", c.stock, c.cost, c.price, c.stockable)), c.want) << c.stock << " " << c.cost;
  }
}

// Checks the same rounding over many values, against whole-number arithmetic that has no
// floating-point error of its own. The generator has a fixed seed and a sequence laid down by the
// C++ standard, so a failing pair turns up again on the next run.
TEST(StockValue, AgreesWithExactFractions) {
  // Quantities of three decimals times paise, rounded half away from zero:
  // worked as a fraction of whole numbers.
  std::mt19937_64 rng(112);
  for (int i = 0; i < 2000; ++i) {
    // Thousandths of a unit, so quantities run from 0 to 99,999.999. The rates below run up to
    // 9,999,999 paise.
    const int64_t milli = static_cast<int64_t>(rng() % 100'000'000);
    const int64_t rate = static_cast<int64_t>(rng() % 10'000'000);
    // milli times rate is the value in thousandths of a paisa; doubling it makes half a paisa the
    // whole number 1000. For 1.005 at 100 paise: 1005 x 100 x 2 = 201000.
    const __int128 twice = static_cast<__int128>(milli) * rate * 2;  // in 1/2000 paise
    // Adding half of the divisor before a division that truncates rounds halves up, which is away
    // from zero because nothing here is negative: (201000 + 1000) / 2000 = 101.
    const int64_t want = static_cast<int64_t>((twice + 1000) / 2000);
    // The division gives the double nearest to the three-decimal quantity, often not the exact
    // decimal. The function has to come to the same paise as the exact fraction all the same.
    EXPECT_EQ(stockValue(stockRow("x", milli / 1000.0, rate, 1, true)), want) << milli << " " << rate;
  }
}

// An app with a shop name, for the tests that call the export handlers directly. The name matters
// because it is the first row of each workbook they read back, which puts titles and headings one
// row lower.
struct ExportShop {
  App app;
  ExportShop() {
    app.st().PutSetting("shop_name", "Ravi Stores");
    app.ready();
  }
};

// The last argument of exportStock decides whether the cost columns are written. With true there
// are 16 columns; with false "Purchase rate" and "Value" drop out and 14 remain, the rest keeping
// their order.
TEST(ExportStock, CostColumnsOnlyWithCosts) {
  ExportShop s;
  // A cost of 0 makes the value fall back to the selling price: 3 x 100.00 gives the 300 expected
  // below, while the purchase rate column still shows 0.
  stock::StockRow rice = stockRow("Rice", 3, 0, 10000);
  rice.item.Group = "Grocery";
  rice.item.Barcode = "0042";
  rice.item.Unit = "kg";
  rice.item.MRP = 12000;
  // The tax rate is held in hundredths of a percent, so 1250 is written as 12.5.
  rice.item.TaxBP = 1250;
  // Only the minimum is set. The maximum must then come out as a blank cell between the minimum
  // and the location, not as 0.
  rice.item.MinQty = 2.5;
  rice.item.Location = "Rack 4";
  // The movements agree with the stock given above: 1 + 4.25 - 2.25 = 3.
  rice.Opening = 1;
  rice.In = 4.25;
  rice.Out = 2.25;
  // A service has no quantities, so its opening, in, out and stock cells are blank. Its money
  // cells are still written, with a value of 0.
  stock::StockRow fix = stockRow("Repair", 0, 0, 5000, false);
  const std::vector<stock::StockRow> rows = {rice, fix};

  http::RecordingWriter owner;
  // The handler gets the rows and the cost flag straight from the test, so no signed-in user takes
  // part. StockReport below checks that the route picks the flag from the user's rights.
  exportStock(*s.app.srv, owner, Request::make("GET", "/api/reports/stock?format=xlsx"), rows, true);
  EXPECT_EQ(sentRows(owner),
            untrail(sheet::Rows{{"Ravi Stores"},
                                {"Stock"},
                                {"Item", "Group", "Barcode", "Unit", "Rate", "MRP", "Purchase rate", "Tax %", "Opening",
                                 "In", "Out", "Stock", "Value", "Minimum", "Maximum", "Location"},
                                {"Rice", "Grocery", "0042", "kg", "100", "120", "0", "12.5", "1", "4.25", "2.25", "3",
                                 "300", "2.5", "", "Rack 4"},
                                {"Repair", "", "", "", "50", "0", "0", "0", "", "", "", "", "0", "", "", ""}}));

  http::RecordingWriter clerk;
  exportStock(*s.app.srv, clerk, Request::make("GET", "/api/reports/stock?format=xlsx&lang=hi"), rows, false);
  const auto seen = sentRows(clerk);
  // ASSERT, because the lines below index into these rows: shop, title, headings and two items.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1], (std::vector<std::string>{"स्टॉक"}));
  EXPECT_EQ(seen[2].size(), 14u);
  // Minimum is at index 13 in the full table; with two columns before it gone it moves to 11. This
  // shows that the headings are dropped together with their cells.
  EXPECT_EQ(seen[2][11], "कम से कम");
  // The blank before "Rack 4" survives the trimming because a filled cell follows it.
  EXPECT_EQ(seen[3], (std::vector<std::string>{"Rice", "Grocery", "0042", "kg", "100", "120", "12.5", "1", "4.25",
                                               "2.25", "3", "2.5", "", "Rack 4"}));
}

// Looks at cell types and addresses, which the plain reader does not give. Rows 1 to 3 hold the
// shop, the title and the headings, so the first item is in row 4.
TEST(ExportStock, MoneyAndCodesAsAWorkbookShowsThem) {
  // The reader above gives numbers as numbers; the money cells are written
  // with two decimals and the barcode as text.
  ExportShop s;
  // 0.5 x 5 paise is 2.5 paise, which rounds to 3 paise and so to 0.03 in the Value column, M.
  stock::StockRow r = stockRow("Oil", 0.5, 5, 0);
  r.item.Barcode = "0099";
  http::RecordingWriter w;
  exportStock(*s.app.srv, w, Request::make("GET", "/x?format=xlsx"), {r}, true);
  const auto book = testing::readWorkbook(w.body());
  ASSERT_EQ(book.size(), 1u);
  const auto& c = book[0]["cells"];
  EXPECT_EQ(c["C4"]["value"], "0099");
  // "s" marks a text cell. As a number the barcode would lose its leading zeros and read 99.
  EXPECT_EQ(c["C4"]["type"], "s");
  EXPECT_EQ(c["M4"]["value"], 0.03);  // 2.5 paise, rounded up
  // The frozen pane starts at the first item, so the three rows above it stay in view while
  // scrolling.
  EXPECT_EQ(book[0]["freeze"], "A4");
}

// Covers how a party becomes a row: the account group turns into a type name, the city and tax ID
// come out of the attributes, and a signed amount becomes a positive figure with its side beside
// it.
TEST(ExportParties, TypesSidesAndAttributes) {
  ExportShop s;
  std::vector<accounts::Party> parties(4);
  // The two amounts are the opening, 0, and the balance, -150 paise. A negative amount is written
  // without its sign and marked Cr, here 1.5 Cr; a zero has a blank side.
  parties[0] = {"p1", "Asha", "9876543210", "debtors", 0, "", R"({"city":"Pune","taxId":"27ABCDE1234F1Z5"})", -150};
  // The city is a number in these attributes, not text, so its cell stays blank.
  parties[1] = {"p2", "Bharat Traders", "", "creditors", 150, "", R"({"city":411001})", 0};
  // Attributes that do not parse leave the city and tax ID blank and do not stop the export.
  // "expenses" has no type name of its own and is written as it stands.
  parties[2] = {"p3", "Rent", "", "expenses", -250075, "", "not json", 250075};
  parties[3] = {"p4", "Zed", "", "debtors", 0, "", "", 0};
  http::RecordingWriter w;
  exportParties(*s.app.srv, w, Request::make("GET", "/api/parties?format=xlsx"), parties);
  EXPECT_EQ(sentRows(w), untrail(sheet::Rows{
                             {"Ravi Stores"},
                             {"Parties"},
                             {"Name", "Mobile", "Type", "City", "Tax ID", "Opening", "Dr/Cr", "Balance", "Dr/Cr"},
                             {"Asha", "9876543210", "Customer", "Pune", "27ABCDE1234F1Z5", "0", "", "1.5", "Cr"},
                             {"Bharat Traders", "", "Supplier", "", "", "1.5", "Dr", "0", ""},
                             {"Rent", "", "expenses", "", "", "2500.75", "Cr", "2500.75", "Dr"},
                             {"Zed", "", "Customer", "", "", "0", "", "0", ""},
                         }));
  http::RecordingWriter hi;
  // The type name follows the language asked for, while the "Dr/Cr" heading reads the same in
  // Hindi.
  exportParties(*s.app.srv, hi, Request::make("GET", "/api/parties?format=xlsx&lang=hi"), {parties[0]});
  const auto seen = sentRows(hi);
  EXPECT_EQ(seen[3][2], "ग्राहक");
  EXPECT_EQ(seen[2][6], "Dr/Cr");
}

// Holds copies of what a handler sent, because the recording writer ends with postTable. Its
// status() and body() have the writer's names, so checks read alike for both.
struct Sent {
  int code;
  std::string bytes, disposition;
  int status() const { return code; }
  const std::string& body() const { return bytes; }
};

// POST /api/export/table, straight to the handler.
Sent postTable(App& app, const std::string& body, const std::string& query = "") {
  // The query is joined to the path, so it has to bring its own question mark, as in "?lang=ar".
  Request r = Request::make("POST", "/api/export/table" + query, body);
  http::RecordingWriter w;
  tableXLSX(*app.srv, r, w);
  return {w.status(), w.body(), w.sentHeaders().get("Content-Disposition")};
}

// Builds the JSON text of a table in which each cell is "1": rowsJson(2, 2) gives
// [["1","1"],["1","1"]]. With 0 cells the rows are empty arrays, which lets a test pass the row
// limit without passing the cell limit.
std::string rowsJson(std::size_t rows, std::size_t cells) {
  std::string row = "[";
  // The comma goes before each cell but the first, so no comma is left at the end, which JSON
  // would not allow.
  for (std::size_t c = 0; c < cells; ++c) row += c ? ",\"1\"" : "\"1\"";
  row += "]";
  std::string out = "[";
  for (std::size_t r = 0; r < rows; ++r) out += (r ? "," : "") + row;
  return out + "]";
}

// Repeats a piece of JSON text as it is, so a string has to bring its own quotes: listOf(2,
// "\"h\"") gives ["h","h"], and listOf(2, "10") gives [10,10].
std::string listOf(std::size_t n, const std::string& item) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out + "]";
}

// Whatever is wrong with the body, the answer is the same status and sentence. The cases cover
// text that is not JSON, missing or empty sheets, values of the wrong type, and sizes one past
// each limit that LimitsAreInclusive reaches.
TEST(TableExport, RefusalsAreOneSentence) {
  ExportShop s;
  // A sheet that is fine by itself, so that the list of 11 is refused for its number alone.
  const std::string sheet = R"({"name":"A","rows":[["1"]]})";
  const std::string refused[] = {
      "not json",
      "",
      "[]",
      R"({"file":"x"})",
      R"({"file":"x","sheets":[]})",
      R"({"sheets":)" + listOf(11, sheet) + "}",
      R"({"sheets":[{"rows":)" + rowsJson(100001, 0) + "}]}",
      R"({"sheets":[{"rows":)" + rowsJson(1, 41) + "}]}",
      R"({"sheets":[{"head":)" + listOf(41, "\"h\"") + "}]}",
      R"({"sheets":[{"widths":)" + listOf(41, "10") + "}]}",
      R"({"sheets":[{"rows":[[1]]}]})",  // cells must be strings
      R"({"sheets":[{"text":[1.5]}]})",
      R"({"sheets":[{"widths":["10"]}]})",
      R"({"sheets":[{"name":5}]})",
      R"({"file":["x"],"sheets":[{}]})",
      R"({"sheets":"x"})",
      R"({"sheets":[{"rows":"x"}]})",
      R"({"sheets":[{"rows":[["a"]]}])",  // cut short
      // Nested past the depth any request may have, in a key no one reads.
      R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"sheets":[{"rows":[["a"]]}]})",
  };
  // Some bodies run to hundreds of thousands of characters, so only their first 80 are printed on
  // a failure.
  for (const auto& body : refused) {
    const auto w = postTable(s.app, body);
    EXPECT_EQ(w.status(), 400) << body.substr(0, 80);
    // The whole body is compared, with the line break that ends it.
    EXPECT_EQ(w.body(), "{\"error\":\"The report could not be read. Please try again.\"}\n") << body.substr(0, 80);
  }
}

// The other side of RefusalsAreOneSentence: the same sizes less one must pass, all in a single
// request. A change to a limit needs both tests changed.
TEST(TableExport, LimitsAreInclusive) {
  ExportShop s;
  // Ten sheets: 40 headings, widths and cells; 100,000 rows; eight empty.
  std::string sheets = R"({"name":"Wide","head":)" + listOf(40, "\"h\"") + R"(,"widths":)" + listOf(40, "9") +
                       R"(,"rows":)" + rowsJson(2, 40) + R"(},{"name":"Rows","rows":)" + rowsJson(100000, 1) + "}";
  // Together with "Wide" and "Rows" these make ten sheets. An empty list of rows is accepted, and
  // so is a sheet without a name.
  for (int i = 0; i < 8; ++i) sheets += R"(,{"rows":[]})";
  const std::string ten = R"({"file":"Limits","sheets":[)" + sheets + "]}";
  const auto w = postTable(s.app, ten);
  ASSERT_EQ(w.status(), 200) << w.body().substr(0, 200);
  const auto rows = sheet::ReadXLSX(w.body());  // the first sheet
  ASSERT_EQ(rows.size(), 4u);                   // company, headings, two rows
  // All 40 headings are there, so the last column was not cut off at the limit.
  EXPECT_EQ(rows[1], std::vector<std::string>(40, "h"));
  EXPECT_EQ(rows[3], std::vector<std::string>(40, "1"));
}

// Shows how loosely the body is read: "File" works as "file", unknown keys are passed over, an
// empty or null sheet name becomes Sheet1 or Sheet2 by position, and widths of 0 or -1 do no harm.
TEST(TableExport, NamesTextColumnsAndDirection) {
  ExportShop s;
  const auto w = postTable(s.app, R"({"File":"GST: April/May","extra":{"a":[1,{"b":null}]},"sheets":[
      {"name":"","title":["Sales","Q1"],"head":["Date","Code","Amount"],"rows":[["01-04-2025","0042","12.5"]],
       "widths":[12,0,-1],"text":[1],"unknown":true},
      {"name":null,"rows":[["x"]]}]})",
                           "?lang=ar");
  ASSERT_EQ(w.status(), 200) << w.body();
  // The colon, the space and the slash turn into single hyphens. The search stops before the date,
  // which depends on the day of the run.
  EXPECT_NE(w.disposition.find("filename=\"GST-April-May-"), std::string::npos);
  const auto book = testing::readWorkbook(w.body());
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "Sheet1");
  EXPECT_EQ(book[1]["title"], "Sheet2");
  EXPECT_TRUE(book[0]["rtl"].get<bool>());
  EXPECT_TRUE(book[1]["rtl"].get<bool>());
  // Four rows stand above the data here: the shop, the two titles and the headings.
  EXPECT_EQ(book[0]["freeze"], "A5");
  const auto& c = book[0]["cells"];
  EXPECT_EQ(c["A1"]["value"], "Ravi Stores");
  EXPECT_EQ(c["A3"]["value"], "Q1");
  // Text columns count from 0, so "text":[1] means column B and the code keeps its zeros. Column C
  // is not listed, so its "12.5" arrives as a number.
  EXPECT_EQ(c["B5"]["value"], "0042");
  EXPECT_EQ(c["B5"]["type"], "s");
  EXPECT_EQ(c["C5"]["value"], 12.5);

  // A sheet with no keys at all is still a sheet, unlike the empty list of sheets refused above.
  const auto empty = postTable(s.app, R"({"file":"","sheets":[{}]})");
  ASSERT_EQ(empty.status(), 200);
  // rfind with position 0 can only match at the very start, so a result of 0 means that the header
  // begins with this text.
  EXPECT_EQ(empty.disposition.rfind("attachment; filename=\"export-", 0), 0u);
}

// A shop with five sign-ins of different rights, for tests that go through the routes. The owner
// may do everything asked here; the clerk has items, parties and export but no costs; the exporter
// has only export, the keeper only parties, and bare has none of these. The strings hold their
// sign-in tokens.
struct StockShop {
  App app;
  std::string owner, clerk, bare, exporter, keeper;
  StockShop() {
    app.ownerPIN("1111");
    users::Perms noCost = users::Perms::defaultStaff();
    noCost.items = noCost.exportData = true;
    noCost.seeCost = false;
    users::User c = app.staff("Clerk", "2222", noCost);
    users::User b = app.staff("Bare", "3333", users::Perms());
    users::Perms exportOnly, partiesOnly;
    exportOnly.exportData = true;
    partiesOnly.parties = true;
    users::User e = app.staff("Esha", "4444", exportOnly);
    users::User k = app.staff("Kiran", "5555", partiesOnly);
    app.mode("all");
    app.ready();
    owner = app.signIn("admin", "1111");
    clerk = app.signIn(c.id, "2222");
    bare = app.signIn(b.id, "3333");
    exporter = app.signIn(e.id, "4444");
    keeper = app.signIn(k.id, "5555");
    // The sector given here is the one RouteWorkbookMatchesTheListMadeInMemory passes to
    // stock::StockReport, so change both together.
    EXPECT_EQ(call(owner, "POST", "/api/setup", R"({"sector":"general"})").status, 200);
    // One item for each kind of row: Jeera with 3 in stock at 40.00, Hing with none, and Repair, a
    // service that has no stock at all.
    for (const char* item :
         {R"({"name":"Jeera","cost":4000,"price":5000,"opening":[{"qty":3,"rate":4000}]})",
          R"({"name":"Hing","price":2000})", R"({"name":"Repair","price":9900,"stockable":false})"}) {
      EXPECT_EQ(call(owner, "POST", "/api/items", item).status, 201);
    }
  }
  // Each request comes from the phone's address with the token of the person named, so what is
  // allowed depends on that person's rights.
  testapp::Answer call(const std::string& who, const std::string& method, const std::string& target,
                       const std::string& body = "") {
    return app.call(method, target, body, testapp::kPhone, who);
  }
};

TEST(StockReport, FiltersPagesAndHidesCost) {
  StockShop s;
  // Only the items made here: the shop's sample items have no stock.
  auto names = [](const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      if (r["name"] == "Jeera" || r["name"] == "Hing" || r["name"] == "Repair") out.push_back(r["name"]);
    // Sorted, so the checks do not depend on the order in which the report lists its items.
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  const Json all = json(s.call(s.owner, "GET", "/api/reports/stock"));
  EXPECT_EQ(names(all), (V{"Hing", "Jeera", "Repair"}));
  // The service appears under both selections, since "in" and "out" only sort items that have a
  // stock.
  EXPECT_EQ(names(json(s.call(s.owner, "GET", "/api/reports/stock?stock=in"))), (V{"Jeera", "Repair"}));
  EXPECT_EQ(names(json(s.call(s.owner, "GET", "/api/reports/stock?stock=out"))), (V{"Hing", "Repair"}));
  // The search ignores case: "hing" finds "Hing".
  EXPECT_EQ(names(json(s.call(s.owner, "GET", "/api/reports/stock?q=hing"))), (V{"Hing"}));
  // Offset and limit page only the paged form; the plain list is every row.
  EXPECT_EQ(json(s.call(s.owner, "GET", "/api/reports/stock?limit=1&offset=1")), all);

  // With paged=1 the answer is an object with rows, total and sums rather than a plain list.
  const Json paged = json(s.call(s.owner, "GET", "/api/reports/stock?paged=1&limit=1"));
  // The total and the sums cover the whole selection, although the page holds one row. Only Jeera
  // adds to the value.
  EXPECT_EQ(paged["total"], all.size());
  EXPECT_EQ(paged["rows"].size(), 1u);
  EXPECT_EQ(paged["sums"]["value"], 12000);  // 3 x 40.00
  const Json clerk = json(s.call(s.clerk, "GET", "/api/reports/stock?paged=1&q=jeera"));
  EXPECT_FALSE(clerk.contains("sums"));
  // The cost is sent as 0 and not left out, so the row keeps its shape for someone who may not see
  // costs; the stock is still the real figure.
  EXPECT_EQ(clerk["rows"][0]["cost"], 0);
  EXPECT_EQ(clerk["rows"][0]["stock"], 3);

  const auto book = s.call(s.clerk, "GET", "/api/reports/stock?format=xlsx&q=jeera");
  ASSERT_EQ(book.status, 200);
  const auto rows = sheet::ReadXLSX(book.body);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].size(), 14u);
  EXPECT_EQ(s.call(s.bare, "GET", "/api/reports/stock").status, 403);
}

// The route writes the stock workbook from the rows as they are read; it
// holds the same cells as the workbook made from the whole list in memory,
// for every in/out selection, with and without the cost columns.
TEST(StockReport, RouteWorkbookMatchesTheListMadeInMemory) {
  StockShop s;
  // Beside Jeera (3), Hing (none) and the Repair service: a fraction in stock.
  EXPECT_EQ(s.call(s.owner, "POST", "/api/items",
                   R"({"name":"Ajwain","cost":3333,"price":4500,"opening":[{"qty":0.125,"rate":3333}]})")
                .status,
            201);
  // Read straight from the database with an empty query, so nothing is filtered yet. The loop
  // below makes each selection from this one list.
  const std::vector<stock::StockRow> all =
      s.app.srv->read([](sqlite::Conn& q) { return stock::StockReport(q, "general", items::ItemQuery{}); });
  // At least the four items made here; the shop's sample items may add more.
  ASSERT_GE(all.size(), 4u);
  struct Case {
    std::string who, query;
    bool cost;
  };
  // The flag in each case has to agree with the person's right to see costs, because it is passed
  // to exportStock by hand while the route works it out.
  for (const Case& c : {Case{s.owner, "", true}, Case{s.owner, "&stock=in", true}, Case{s.owner, "&stock=out", true},
                        Case{s.clerk, "&stock=in&lang=hi", false}, Case{s.clerk, "&stock=out", false}}) {
    // Adds the query to any failure inside this round, which would otherwise not say which case it
    // was.
    SCOPED_TRACE(c.query);
    // Services stay in both selections.
    std::vector<stock::StockRow> kept;
    for (const auto& row : all) {
      const bool in = row.Stock > 0;
      // A row stays if it is a service, if no selection is asked, or if its side matches. For
      // "&stock=out" the text "stock=in" is not found, so the comparison is false == in: Hing with
      // 0 stays and Jeera with 3 goes.
      if (!row.item.Stockable || c.query.find("stock=") == std::string::npos ||
          (c.query.find("stock=in") != std::string::npos) == in)
        kept.push_back(row);
    }
    // Two empty workbooks would match and prove nothing.
    ASSERT_FALSE(kept.empty());
    const auto route = s.call(c.who, "GET", "/api/reports/stock?format=xlsx" + c.query);
    ASSERT_EQ(route.status, 200) << route.body;
    http::RecordingWriter memory;
    // The same query goes to both sides, so the language is the same; the rows were already
    // selected above.
    exportStock(*s.app.srv, memory, Request::make("GET", "/api/reports/stock?format=xlsx" + c.query), kept, c.cost);
    const sheet::Rows seen = untrail(sheet::ReadXLSX(route.body));
    // Trimming removes cells but no rows, so the shop, title and heading rows still count.
    EXPECT_EQ(seen.size(), kept.size() + 3);
    EXPECT_EQ(seen, sentRows(memory));
  }
}

TEST(PartyList, TheWholeSelectionAsAWorkbookForThoseWhoMayExport) {
  StockShop s;
  // More parties than a page of the JSON list holds, so the workbook shows
  // that it takes the whole selection.
  for (int i = 0; i < 105; ++i) {
    // The opening is in paise and grows with the number: Party 7 gets 700, which the workbook
    // shows as 7 Dr. Distinct amounts let one row prove that figures stay with their names.
    const std::string body = R"({"name":"Party )" + std::to_string(i) + R"(","opening":)" + std::to_string(100 * i) +
                             R"(,"attrs":{"city":"Pune"}})";
    ASSERT_EQ(s.call(s.owner, "POST", "/api/parties", body).status, 200);
  }
  // Without a limit the JSON list stops at 100 of the 105.
  EXPECT_EQ(json(s.call(s.owner, "GET", "/api/parties")).size(), 100u);
  const auto book = s.call(s.owner, "GET", "/api/parties?format=xlsx");
  ASSERT_EQ(book.status, 200) << book.body.substr(0, 200);
  const auto rows = sheet::ReadXLSX(book.body);
  ASSERT_EQ(rows.size(), 3u + 105u);  // the shop, the title, the headings, every party
  EXPECT_EQ(rows[2].size(), 9u);
  bool found = false;
  // The row is looked up by name so that the order does not matter. The flag is needed because the
  // checks inside would be skipped without a word if the party were missing.
  for (const auto& r : rows)
    if (!r.empty() && r[0] == "Party 7") {
      found = true;
      EXPECT_EQ(r[3], "Pune");
      EXPECT_EQ(r[5], "7");
      EXPECT_EQ(r[6], "Dr");
    }
  EXPECT_TRUE(found);
  // The JSON list is every signed-in user's; the workbook needs the parties
  // and export rights.
  EXPECT_EQ(s.call(s.bare, "GET", "/api/parties").status, 200);
  EXPECT_EQ(s.call(s.bare, "GET", "/api/parties?format=xlsx").status, 403);
  EXPECT_EQ(s.call(s.clerk, "GET", "/api/parties?format=xlsx").status, 200);  // parties and export rights
}

TEST(PartyList, AnOffsetSkipsRowsOfTheWorkbookToo) {
  StockShop s;
  // The numbers follow the order of making, so the names alone show which rows were skipped.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(s.call(s.owner, "POST", "/api/parties", R"({"name":"Party )" + std::to_string(i) + R"("})").status, 200);
  // Newest first: an offset of 2 leaves the three made first, whatever the
  // limit asked.
  const auto book = s.call(s.owner, "GET", "/api/parties?format=xlsx&offset=2&limit=1");
  ASSERT_EQ(book.status, 200) << book.body.substr(0, 200);
  const auto rows = sheet::ReadXLSX(book.body);
  ASSERT_EQ(rows.size(), 3u + 3u);
  // The list runs 4, 3, 2, 1, 0. An offset of 2 drops Party 4 and Party 3, and the limit of 1 has
  // no effect on a workbook.
  EXPECT_EQ(rows[3][0], "Party 2");
  EXPECT_EQ(rows[4][0], "Party 1");
  EXPECT_EQ(rows[5][0], "Party 0");
}

// The list asked as "portal" is a download: the export right alone lets it
// through, as the JSON list; the workbook also needs the parties right.
TEST(PartyList, ThePortalFormNeedsTheExportRight) {
  StockShop s;
  ASSERT_EQ(s.call(s.owner, "POST", "/api/parties", R"({"name":"Meena"})").status, 200);
  // who is only a label for the failure message; the token decides whose rights are used.
  struct Case {
    const char* who;
    std::string token;
    const char* query;
    int status;
  };
  for (const Case& c : {Case{"export alone", s.exporter, "?format=portal", 200},
                        Case{"export alone", s.exporter, "?format=xlsx", 403},
                        Case{"parties alone", s.keeper, "?format=portal", 403},
                        Case{"parties alone", s.keeper, "?format=xlsx", 403},
                        Case{"parties alone", s.keeper, "", 200}, Case{"no right", s.bare, "?format=portal", 403},
                        Case{"parties and export", s.clerk, "?format=portal", 200}}) {
    // The path is made a std::string first, because two plain character pointers cannot be added.
    const auto got = s.call(c.token, "GET", std::string("/api/parties") + c.query);
    EXPECT_EQ(got.status, c.status) << c.who << " " << c.query << " " << got.body.substr(0, 120);
  }
  const Json list = json(s.call(s.exporter, "GET", "/api/parties?format=portal"));
  ASSERT_TRUE(list.is_array());
  // Setup itself puts no party in this list, so the one made above is the only entry.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Meena");
}

}  // namespace
}  // namespace zlm::api
