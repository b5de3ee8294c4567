// The print routes over a spooler that records what reaches it.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/base64.h"
#include "core/log.h"
#include "sales/sales_fixture.h"
#include "support/png_pages.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;
using ::zlm::testing::writeOn;

// Takes the place of the real spooler: it offers a fixed list of printers and notes each page
// print instead of sending it anywhere. Raw prints are accepted and not noted.
class RecordingSpooler : public platform::Spooler {
 public:
  // One page printer, which is the system default, and one thermal printer 576 dots wide, so the
  // automatic choice has one of each kind to pick from.
  std::vector<platform::Printer> printers{{"Laser", true, "page", 0, false, "USB001", "HP"},
                                          {"Counter", false, "thermal", 576, false, "USB002", "POS"}};
  // When set, every page print throws this error until it is cleared.
  std::exception_ptr fail;
  std::vector<std::string> titles;
  void PagePrint(const std::string& printer, const std::string& title, const platform::PageSource& pages,
                 const platform::Paper&) override {
    // Throws before the title is noted, so titles holds only prints that went through.
    if (fail) std::rethrow_exception(fail);
    // One entry reads printer, title and page count, as in "Laser:SL-1:1".
    titles.push_back(printer + ":" + title + ":" + std::to_string(pages.count()));
  }
  std::vector<platform::Printer> Printers() override { return printers; }
  void RawPrint(const std::string&, const std::string&, std::string_view) override {}
};

// A running app whose print service writes to the recording spooler. sp has to be declared before
// app, because members are initialised in that order and app is built from it. The test keeps its
// own hold on sp to read titles and to set fail.
struct PrintApp {
  std::shared_ptr<RecordingSpooler> sp = std::make_shared<RecordingSpooler>();
  App app{{}, print::NewService(sp, {})};
  std::string token;
  PrintApp() {
    app.ownerPIN("1111");
    app.mode("all");
    app.ready();
    token = app.signIn("admin", "1111");
  }
  // Calls as the owner. A null body is sent as an empty one, not as the text "null".
  auto call(const std::string& method, const std::string& target, const Json& body = nullptr) {
    return app.call(method, target, body.is_null() ? "" : body.dump(), testapp::kPhone, token);
  }
};

// A report of n equal small pages. Each is a real PNG in base64, so a refusal in a test comes from
// the number of pages or the printer and not from the picture.
Json pagesBody(int n, const std::string& title = "Stock Summary") {
  Json pages = Json::array();
  for (int i = 0; i < n; ++i) pages.push_back(core::Base64Encode(::zlm::testing::SolidPNG(8, 8)));
  return {{"key", "k-1"}, {"title", title}, {"pages", pages}};
}

TEST(PrintRoutes, PrinterListWithAutomaticChoice) {
  PrintApp p;
  auto a = p.call("GET", "/api/printers");
  ASSERT_EQ(a.status, 200) << a.body;
  Json j = Json::parse(a.body);
  EXPECT_EQ(j["supported"], true);
  EXPECT_EQ(j["printers"][1], Json::parse(R"({"name":"Counter","default":false,"kind":"thermal","dots":576,"offline":false})"));
  // Receipts go to the thermal printer, and both paper sizes to the page printer.
  EXPECT_EQ(j["auto"], Json::parse(R"({"thermal":"Counter","a4":"Laser","a5":"Laser"})"));
}

TEST(PrintRoutes, ReportPagesPrintOrAnswerThePrinterError) {
  PrintApp p;
  // The title is tidied before it reaches the spooler: the slash and the colon turn into spaces
  // and runs of spaces into one, so "a/b: c" arrives as "a b c".
  auto a = p.call("POST", "/api/print/pages", pagesBody(40, "a/b: c"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"printer":"Laser"})"));
  EXPECT_EQ(p.sp->titles, std::vector<std::string>{"Laser:a b c:40"});

  // Forty pages passed above and 41 do not. With 301 the wording is another one, so the two sizes
  // are stopped by different checks; a change to one limit must leave the other message alone.
  a = p.call("POST", "/api/print/pages", pagesBody(41));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "The bill pages could not be read. Please print again.");
  a = p.call("POST", "/api/print/pages", pagesBody(301));
  EXPECT_EQ(Json::parse(a.body)["error"], "The pages could not be read. Please try again.");

  // A printer error becomes a 503 that carries the code and the printer's name beside the message,
  // so the screen can tell which printer needs paper.
  p.sp->fail = std::make_exception_ptr(platform::PrinterError("paper_out", "Laser"));
  Json body = pagesBody(1);
  body["key"] = "k-2";
  a = p.call("POST", "/api/print/pages", body);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"error":"Paper finished. Load paper and print again.",
                                                  "code":"paper_out","printer":"Laser"})"));
}

TEST(PrintRoutes, ReportPdfIsNamedAfterTitleAndShop) {
  PrintApp p;
  auto a = p.call("POST", "/api/print/pdf", pagesBody(2, std::string(100, 'x')));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.get("Content-Type"), "application/pdf");
  EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
  EXPECT_TRUE(a.body.starts_with("%PDF-1.4"));
  std::string cd = a.headers.get("Content-Disposition");
  EXPECT_TRUE(cd.starts_with("attachment; filename*=UTF-8''" + std::string(80, 'x'))) << cd;
  // The name travels in the UTF-8 form of the header, where a space must be written as %20 while
  // the ampersand may stand as it is.
  a = p.call("POST", "/api/print/pdf", pagesBody(1, "Stock Summary & /:"));
  EXPECT_TRUE(a.headers.get("Content-Disposition").starts_with("attachment; filename*=UTF-8''Stock%20Summary%20&"))
      << a.headers.get("Content-Disposition");
  // Nothing usable is left of a title made only of slashes and colons, so the file is called
  // Report.
  a = p.call("POST", "/api/print/pdf", pagesBody(1, "//::"));
  EXPECT_TRUE(a.headers.get("Content-Disposition").find("UTF-8''Report") != std::string::npos);
}

// A shop with one sale bill (to a party named like markup) and one purchase.
struct BillApp : PrintApp {
  BillApp() {
    // The item's name holds markup as well, so both the party and the lines of the bill put the
    // escaping to the test. Its price of 5000 is 50.00, and 1800 basis points are 18 percent tax.
    writeOn(app.st(), [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
          "VALUES ('soap', 'retail', 'Neem <b>soap</b>', 5000, 1800, '2026-01-01', '2026-01-01')");
    });
    // Two soaps at 50.00 make a bill of 100.00. The cash payment of 6000 covers 60.00 of it, which
    // leaves the 40.00 that the balance check looks for.
    sales::SaleInput sale = ::zlm::testing::bill("sale-000000000001", {::zlm::testing::line("soap", 2, 5000)});
    sale.Party.Name = "<script>alert(1)</script>";
    sale.Party.Mobile = "9876543210";
    sale.Payments.push_back({"cash", 6000});
    save("sale", sale);
    sales::SaleInput buy = ::zlm::testing::bill("purchase-0000000001", {::zlm::testing::line("soap", 3, 3000)});
    buy.Party.Mobile = "9876500000";
    save("purchase", buy);
  }
  // Stores the voucher straight through SaveSale in a write transaction, past the routes, so no
  // one's rights matter while the shop is being set up.
  void save(const std::string& vtype, sales::SaleInput in) {
    writeOn(app.st(), [&](sqlite::WriteTx& tx) { return sales::SaveSale(tx, ::zlm::testing::contextFor(vtype), in); });
  }
  // Calls with the given token; an empty one means the owner.
  testapp::Answer as(const std::string& who, const std::string& method, const std::string& target,
                     const Json& body = nullptr) {
    return app.call(method, target, body.is_null() ? "" : body.dump(), testapp::kPhone, who.empty() ? token : who);
  }
};

TEST(BillRoutes, BillPageIsTheStoredVoucherEscaped) {
  BillApp b;
  auto a = b.call("GET", "/api/sales/sale-000000000001/print?layout=a4&lang=en&tax=1&terms=1");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.headers.get("Cache-Control"), "no-store");
  // The policy blocks everything by default, scripts included, and lets in only data: pictures and
  // inline styles. The page must therefore carry its looks and images within itself.
  EXPECT_EQ(a.headers.get("Content-Security-Policy"), "default-src 'none'; img-src data:; style-src 'unsafe-inline'");
  EXPECT_NE(a.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // Looks for the raw tag anywhere, so the page may not have a plain script tag of its own either.
  EXPECT_EQ(a.body.find("<script>"), std::string::npos);
  EXPECT_NE(a.body.find("Neem &lt;b&gt;soap&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(a.body.find("SL-1"), std::string::npos);
  EXPECT_NE(a.body.find("100.00"), std::string::npos) << "the stored total";
  EXPECT_NE(a.body.find("class=\"taxsum\""), std::string::npos);
  EXPECT_NE(a.body.find("Goods once sold"), std::string::npos) << "the stored terms text";
  // The address did not ask for dues, so the balance must not appear.
  EXPECT_EQ(a.body.find("Total balance due"), std::string::npos);

  // The party's balance (40.00 left unpaid) prints with the dues switched on.
  a = b.call("GET", "/api/sales/sale-000000000001/print?layout=a4&due=1");
  ASSERT_EQ(a.status, 200);
  auto balance = a.body.find("Total balance due (as on ");
  ASSERT_NE(balance, std::string::npos);
  // The search starts at the balance heading, so an amount printed higher up the page cannot
  // satisfy it.
  EXPECT_NE(a.body.find("40.00", balance), std::string::npos);

  // Switches are on only for "1".
  a = b.call("GET", "/api/sales/sale-000000000001/print?layout=a4&tax=yes&terms=true");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.find("class=\"taxsum\""), std::string::npos);
  EXPECT_EQ(a.body.find("Goods once sold"), std::string::npos);

  EXPECT_EQ(b.call("GET", "/api/sales/nothing-here/print").status, 404);
}

// Seeing a purchase takes two rights together: the voucher type and seeCost. The four staff
// members cover the combinations: buyer has only the first, costOnly only the second, costly both
// and seller neither, and just costly and the owner get through.
TEST(BillRoutes, PrintingAVoucherTakesTheRightsOfReadingIt) {
  BillApp b;
  users::Perms seller = users::Perms::defaultStaff();
  users::Perms buyer = seller;
  buyer.vouchers.push_back("purchase");
  users::Perms costly = buyer;
  costly.seeCost = true;
  // Starts from empty rights, not the default staff ones, so even the sale bill is refused.
  users::Perms costOnly;
  costOnly.seeCost = true;
  std::map<std::string, std::string> who = {
      {"seller", b.app.signIn(b.app.staff("S", "2001", seller).id, "2001")},
      {"buyer", b.app.signIn(b.app.staff("B", "2002", buyer).id, "2002")},
      {"costly", b.app.signIn(b.app.staff("C", "2003", costly).id, "2003")},
      {"costOnly", b.app.signIn(b.app.staff("O", "2004", costOnly).id, "2004")},
      {"owner", b.token},
  };
  struct Case {
    const char* who;
    const char* id;
    int status;
  } cases[] = {
      {"owner", "purchase-0000000001", 200}, {"seller", "sale-000000000001", 200},
      {"seller", "purchase-0000000001", 403}, {"buyer", "purchase-0000000001", 403},
      {"costly", "purchase-0000000001", 200}, {"costOnly", "purchase-0000000001", 403},
      {"costOnly", "sale-000000000001", 403},
  };
  for (const Case& c : cases) {
    std::string target = std::string("/api/sales/") + c.id + "/print";
    // Reading the page and printing it are two requests to one path and must give the same status
    // for each person.
    EXPECT_EQ(b.as(who[c.who], "GET", target + "?layout=thermal").status, c.status) << c.who << " " << c.id;
    // The key is made from the person and the voucher, so no two prints in this table share one.
    Json body = {{"key", std::string("k-") + c.who + c.id}, {"layout", "a4"},
                 {"pages", {core::Base64Encode(::zlm::testing::SolidPNG(8, 8))}}};
    auto a = b.as(who[c.who], "POST", target, body);
    EXPECT_EQ(a.status, c.status) << c.who << " " << c.id << " " << a.body;
    if (c.status == 403) {
      EXPECT_EQ(Json::parse(a.body)["code"], "not_allowed");
    }
  }
}

TEST(BillRoutes, PrintSendsTheBillNumberOrAnswersWhyNot) {
  BillApp b;
  std::string page = core::Base64Encode(::zlm::testing::SolidPNG(8, 8));
  auto a = b.call("POST", "/api/sales/sale-000000000001/print", {{"key", "k1"}, {"layout", "a4"}, {"pages", {page}}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"printer":"Laser"})"));
  // The spooler gets the bill number SL-1 as the title, not the id from the address.
  EXPECT_EQ(b.sp->titles, std::vector<std::string>{"Laser:SL-1:1"});

  // The table goes from pages that cannot be decoded, are no list or are empty, to a layout in
  // capitals, which is not accepted for "a4", and a printer that does not exist. Only the last is
  // a 503, because the request itself was readable.
  struct Case {
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {{{"layout", "a4"}, {"pages", {"not base64!"}}}, 400, "The bill pages could not be read. Please print again."},
      {{{"layout", "a4"}, {"pages", 5}}, 400, "The bill pages could not be read. Please print again."},
      {{{"layout", "a4"}, {"pages", Json::array()}}, 400, "The bill pages could not be read. Please print again."},
      {{{"layout", "A4"}, {"pages", {page}}}, 400, "Choose a print layout"},
      {{{"layout", "a4"}, {"pages", {page}}, {"printer", "Nowhere"}}, 503, "That printer is not available any more. Choose another printer."},
  };
  for (const Case& c : cases) {
    a = b.call("POST", "/api/sales/sale-000000000001/print", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << a.body;
    EXPECT_EQ(Json::parse(a.body)["error"], c.error) << c.body.dump();
  }
  a = b.call("POST", "/api/sales/nothing-here/print", {{"layout", "a4"}, {"pages", {page}}});
  EXPECT_EQ(a.status, 404);
  // Still the one print from the start: none of the refused requests reached the spooler.
  EXPECT_EQ(b.sp->titles.size(), 1u);
}

// The lines the process log gets while f runs.
std::vector<std::string> logLinesOf(const std::function<void()>& f) {
  std::vector<std::string> lines;
  // SetLogSink hands back the sink it replaces. The new one writes into the local list, so the old
  // one must return before this function ends.
  auto old = core::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  try {
    f();
  } catch (...) {
    // An error thrown by f must not leave the sink in place either, or the next log line would be
    // written to a list that is gone.
    core::SetLogSink(old);
    throw;
  }
  core::SetLogSink(old);
  return lines;
}

// Covers refusals at each stage: unreadable pages, a wrong layout, a missing printer and an
// unknown voucher. A known bill is logged by its number, an unknown one by the id asked for, and a
// refused report as "Report" although its title was "Stock".
TEST(BillRoutes, EveryRefusedPrintIsLogged) {
  BillApp b;
  std::string page = core::Base64Encode(::zlm::testing::SolidPNG(8, 8));
  const std::string sale = "/api/sales/sale-000000000001/print";
  struct Case {
    std::string target;
    Json body;
    int status;
    const char* line;  // what the logged line holds after its time
  } cases[] = {
      {sale,
       {{"layout", "a4"}, {"pages", {"not base64!"}}},
       400,
       "print SL-1 (a4): The bill pages could not be read. Please print again.\n"},
      {sale, {{"layout", "a4"}, {"pages", 5}}, 400, "): The bill pages could not be read. Please print again.\n"},
      {sale, {{"layout", "A4"}, {"pages", {page}}}, 400, "print SL-1 (A4): Choose a print layout\n"},
      {sale,
       {{"layout", "a4"}, {"pages", {page}}, {"printer", "Nowhere"}},
       503,
       "print SL-1 (a4): That printer is not available any more. Choose another printer.\n"},
      {"/api/sales/nothing-here/print", {{"layout", "a4"}, {"pages", {page}}}, 404, "print sale nothing-here (a4): "},
      {"/api/print/pages",
       {{"title", "Stock"}, {"pages", {"not base64!"}}},
       400,
       "print Report (a4): The pages could not be read. Please try again.\n"},
      {"/api/print/pages",
       {{"title", "Stock"}, {"pages", Json::array()}},
       400,
       "print Report (a4): The pages could not be read. Please try again.\n"},
  };
  for (const Case& c : cases) {
    testapp::Answer a;
    auto lines = logLinesOf([&] { a = b.call("POST", c.target, c.body); });
    EXPECT_EQ(a.status, c.status) << c.body.dump() << a.body;
    // Exactly one line for each refusal. This has to be an ASSERT, since the next check reads the
    // first line and would fail badly on an empty list.
    ASSERT_EQ(lines.size(), 1u) << c.body.dump();
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
  }
  // A print that goes out logs nothing.
  EXPECT_TRUE(logLinesOf([&] {
                EXPECT_EQ(b.call("POST", sale, {{"key", "k9"}, {"layout", "a4"}, {"pages", {page}}}).status, 200);
              }).empty());
}

}  // namespace
}  // namespace zlm::api
