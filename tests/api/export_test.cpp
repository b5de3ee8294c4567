// The export helpers: paging, language, dates, quantities and money as cell
// text, labels, titled sheets, download names and the export right.
#include <gtest/gtest.h>

#include "api/export.h"
#include "api/export_labels.h"
#include "app_fixture.h"
#include "company/company.h"
#include "core/clock.h"
#include "support/fake_time.h"
#include "support/xlsx_reader.h"

namespace zlm::api {
namespace {

// The query in the target carries what the helpers read: lang, format, limit and offset.
Request get(const std::string& target) { return Request::make("GET", target); }

// A limit from 1 to 1000 is used as given. Anything else falls back to 100 and is not cut to the
// nearest bound: 1001 gives 100, not 1000. Zero for both means the whole list, for a workbook or
// all=1; "true" and "XLSX" do not count. A negative offset passes through and is left to
// Page::span.
TEST(Export, PageOf) {
  struct Case {
    const char* target;
    int64_t offset, limit;
  } cases[] = {
      {"/x", 0, 100},
      {"/x?limit=1000", 0, 1000},
      {"/x?limit=1001", 0, 100},
      {"/x?limit=0", 0, 100},
      {"/x?limit=-3", 0, 100},
      {"/x?limit=ten", 0, 100},
      {"/x?limit=5&offset=20", 20, 5},
      {"/x?offset=-5", -5, 100},
      {"/x?offset=abc", 0, 100},
      {"/x?format=xlsx&limit=5&offset=3", 0, 0},
      {"/x?all=1&limit=5", 0, 0},
      {"/x?all=true&limit=5", 0, 5},
      {"/x?format=XLSX&limit=5", 0, 5},
  };
  for (const auto& c : cases) {
    const auto p = pageOf(get(c.target));
    EXPECT_EQ(p.Offset, c.offset) << c.target;
    EXPECT_EQ(p.Limit, c.limit) << c.target;
  }
}

// span turns a page into a start and an end within a list of the given length, the end not
// included. It keeps both inside the list, so 5 + 3 stops at 7 and an offset of 8 gives the empty
// span (7, 7). A limit of 0 runs to the end.
TEST(Export, PageSpan) {
  using P = std::pair<std::size_t, std::size_t>;
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((store::Page{0, 0}.span(7)), P(0, 7));
  EXPECT_EQ((store::Page{-4, 3}.span(7)), P(0, 3));
  EXPECT_EQ((store::Page{5, 3}.span(7)), P(5, 7));
  EXPECT_EQ((store::Page{8, 3}.span(7)), P(7, 7));
}

// Codes match exactly, capitals included; whatever is not known becomes English.
TEST(Export, LangOf) {
  EXPECT_EQ(langOf(get("/x")), "en");
  EXPECT_EQ(langOf(get("/x?lang=hi")), "hi");
  EXPECT_EQ(langOf(get("/x?lang=ar")), "ar");
  EXPECT_EQ(langOf(get("/x?lang=AR")), "en");
  EXPECT_EQ(langOf(get("/x?lang=fr")), "en");
}

// Only a real calendar day in full yyyy-mm-dd form is turned round; any other text comes back
// untouched, not as an error. Leap years follow the century rule: 2000 had a 29 February, 1900 did
// not.
TEST(Export, ShowDate) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-02-28", "28-02-2025"}, {"2024-02-29", "29-02-2024"}, {"2000-02-29", "29-02-2000"},
      {"2025-02-29", "2025-02-29"}, {"1900-02-29", "1900-02-29"}, {"2025-04-31", "2025-04-31"},
      {"2025-4-1", "2025-4-1"},     {"2025-04", "2025-04"},       {"2025-13-01", "2025-13-01"},
      {"2025-00-10", "2025-00-10"}, {"", ""},                     {"abcd-ef-gh", "abcd-ef-gh"},
  };
  for (const auto& c : cases) EXPECT_EQ(showDate(c.in), c.out) << c.in;
}

// Without a start the text is "as on" the end date, in the language asked. With a start it is a
// range with no words in it, and an open end leaves the dash and its space standing.
TEST(Export, PeriodText) {
  EXPECT_EQ(periodText("hi", "", "2026-03-31"), "तारीख तक 31-03-2026");
  EXPECT_EQ(periodText("en", "", "2026-03-31"), "As on 31-03-2026");
  EXPECT_EQ(periodText("en", "2025-04-01", ""), "01-04-2025 \u2013 ");
  EXPECT_EQ(periodText("ar", "2025-04-01", "2026-03-31"), "01-04-2025 \u2013 31-03-2026");
}

// Quantities are rounded to three decimals, halves away from zero, and lose trailing zeros; money
// always keeps two decimals.
TEST(Export, QtyAndMoneyCells) {
  EXPECT_EQ(qty(2.5), "2.5");
  EXPECT_EQ(qty(12), "12");
  EXPECT_EQ(qty(0.1 + 0.2), "0.3");
  EXPECT_EQ(qty(1.23456), "1.235");
  EXPECT_EQ(qty(0.0005), "0.001");
  EXPECT_EQ(qty(-0.0005), "-0.001");
  // Rounds to nothing, and must not keep the minus sign as "-0".
  EXPECT_EQ(qty(-0.0001), "0");
  // Too large for a 64-bit whole number, and still written out without an exponent.
  EXPECT_EQ(qty(1e21), "1000000000000000000000");
  EXPECT_EQ(moneyCell(150), "1.50");
  EXPECT_EQ(moneyCell(0), "0.00");
  EXPECT_EQ(moneyCell(-5), "-0.05");
  EXPECT_EQ(moneyCell(123456789), "1234567.89");
  // The lowest value has no positive counterpart in 64 bits, so simply negating it would overflow.
  EXPECT_EQ(moneyCell(INT64_MIN), "-92233720368547758.08");
}

TEST(Export, Labels) {
  // The counts are exact: adding or removing a label means changing them here.
  EXPECT_EQ(exportLabels().size(), 79u);
  EXPECT_EQ(voucherNames().size(), 14u);
  // Goes through both tables in full, so a label added without its Hindi or Arabic text fails here
  // with its key.
  for (const auto* t : {&exportLabels(), &voucherNames()}) {
    for (const auto& [k, lt] : *t) {
      EXPECT_FALSE(lt.en.empty() || lt.hi.empty() || lt.ar.empty()) << k;
    }
  }
  EXPECT_EQ(labelOf(exportLabels(), "walkin", "hi"), "नकद ग्राहक");
  EXPECT_EQ(labelOf(exportLabels(), "walkin_buy", "ar"), "شراء نقدي");
  EXPECT_EQ(labelOf(exportLabels(), "st_ready", "hi"), "तैयार");
  EXPECT_EQ(labelOf(voucherNames(), "sale_challan_return", "en"), "Challan Return");
  // A key that the table does not have comes back as itself, so a gap shows as a raw key and not
  // as a blank.
  EXPECT_EQ(labelOf(voucherNames(), "stock_audit", "hi"), "stock_audit");
  EXPECT_EQ(labelOf(exportLabels(), "st_packed", "en"), "st_packed");
  EXPECT_EQ(labelOf(exportLabels(), "stock", "ar"), labelOf(exportLabels(), "stock_list", "ar"));
  // A missing translation falls back to the English text, and so does a language that has no
  // column.
  const Lt partial{"Only English", "", ""};
  EXPECT_EQ(partial.in("hi"), "Only English");
  EXPECT_EQ(partial.in("fr"), "Only English");
  EXPECT_EQ(headingsOf({"date", "qty", "nope"}, "hi"), (std::vector<std::string>{"तारीख", "मात्रा", "nope"}));
}

// The header gives the name twice: in plain ASCII, and percent-encoded in UTF-8 after filename*.
// Spaces become hyphens only in the plain one, which is why "GSTR-1: April/May" has "-%20" in the
// second. If nothing usable is left, the name is "export".
TEST(Export, DownloadNames) {
  EXPECT_EQ(downloadDisposition("Stock report", "20260305"),
            "attachment; filename=\"Stock-report-20260305.xlsx\"; filename*=UTF-8''Stock%20report-20260305.xlsx");
  EXPECT_EQ(downloadDisposition("GSTR-1: April/May", "20260305"),
            "attachment; filename=\"GSTR-1-April-May-20260305.xlsx\"; "
            "filename*=UTF-8''GSTR-1-%20April-May-20260305.xlsx");
  // No ASCII letters remain, so the plain name falls back to "export" while the encoded one keeps
  // the Hindi word.
  EXPECT_EQ(downloadDisposition("बिल", "20260305"),
            "attachment; filename=\"export-20260305.xlsx\"; "
            "filename*=UTF-8''%E0%A4%AC%E0%A4%BF%E0%A4%B2-20260305.xlsx");
  EXPECT_EQ(downloadDisposition("//\"<>|", "20260305"),
            "attachment; filename=\"export-20260305.xlsx\"; filename*=UTF-8''export-20260305.xlsx");
  EXPECT_EQ(downloadDisposition(" ..//\"<>|", "20260305"),
            "attachment; filename=\"..-20260305.xlsx\"; filename*=UTF-8''..-20260305.xlsx");
  // A line break in a header value would end the header, so the pair turns into a single hyphen.
  EXPECT_EQ(downloadDisposition("a\r\nb", "1"), "attachment; filename=\"a-b-1.xlsx\"; filename*=UTF-8''a-b-1.xlsx");
}

// Stands in for a route's own rule. It has to be a plain function of this shape, because
// exportable takes it as a template argument.
bool billsRight(const users::Perms& p, const RuleRequest&) { return p.bills; }

// exportable adds the export right on top of a rule, but only for the xlsx and portal formats;
// plain JSON needs the rule alone.
TEST(Export, ExportRightForDownloadsOnly) {
  users::Perms p;
  p.bills = true;
  const RuleRequest json{"/api/sales", "", ""}, xlsx{"/api/sales", "xlsx", ""}, portal{"/api/sales", "portal", ""};
  EXPECT_TRUE(exportable<billsRight>(p, json));
  EXPECT_FALSE(exportable<billsRight>(p, xlsx));
  EXPECT_FALSE(exportable<billsRight>(p, portal));
  p.exportData = true;
  EXPECT_TRUE(exportable<billsRight>(p, xlsx));
  EXPECT_TRUE(exportable<billsRight>(p, portal));
  // The export right does not replace the rule underneath it: without bills the workbook is
  // refused again.
  p.bills = false;
  EXPECT_FALSE(exportable<billsRight>(p, xlsx));

  // ledgerRule goes by the account asked for: one that starts with "p:" needs the parties right,
  // another such as "cash" the accounts right. Neither right covers the other.
  users::Perms parties;
  parties.parties = true;
  EXPECT_TRUE(ledgerRule(parties, {"/api/ledger", "", "p:42"}));
  EXPECT_FALSE(ledgerRule(parties, {"/api/ledger", "", "cash"}));
  users::Perms accounts;
  accounts.accounts = true;
  EXPECT_FALSE(ledgerRule(accounts, {"/api/ledger", "", "p:42"}));
  EXPECT_TRUE(ledgerRule(accounts, {"/api/ledger", "", "cash"}));
}

TEST(Export, PagedAnswer) {
  EXPECT_EQ(pagedText("[]", -1, {}), R"({"rows":[],"total":-1})");
  EXPECT_EQ(pagedText("[1]", 3, {{"sale.n", 2}, {"sale<due>", -5}}),
            R"({"rows":[1],"total":3,"sums":{"sale.n":2,"sale\u003cdue\u003e":-5}})");
}

// Both names are set each time, so a value from an earlier step in the same test cannot linger.
void setNames(testapp::App& app, const std::string& name, const std::string& printName) {
  app.st().PutSetting("shop_name", name);
  app.st().PutSetting("print_name", printName);
}

TEST(Export, TitledSheets) {
  testapp::App app;
  setNames(app, "Ravi Stores", "");
  // HeadRows comes to 4: the shop name, two title lines and the headings. Only Arabic turns the
  // sheet right to left.
  auto sh = titled(*app.srv, get("/x?lang=ar"), "Bills", {"Bills", "01-04-2025 \u2013 "}, {2}, {"Date", "No."},
                   {{"01-04-2025", "7"}}, {12, 10});
  EXPECT_EQ(sh.Name, "Bills");
  EXPECT_EQ(sh.HeadRows, 4);
  EXPECT_TRUE(sh.RTL);
  EXPECT_EQ(sh.Rows, (Rows{{"Ravi Stores"}, {"Bills"}, {"01-04-2025 \u2013 "}, {"Date", "No."}, {"01-04-2025", "7"}}));
  EXPECT_EQ(sh.TextCols, (std::set<int>{2}));

  setNames(app, "Ravi Stores", "Ravi Stores Pvt Ltd");
  // The print name wins over the shop name. The heading row is there even with no headings, hence
  // the empty second row.
  sh = titled(*app.srv, get("/x"), "Stock", {}, {}, {}, {}, {});
  EXPECT_FALSE(sh.RTL);
  EXPECT_EQ(sh.HeadRows, 2);
  EXPECT_EQ(sh.Rows, (Rows{{"Ravi Stores Pvt Ltd"}, {}}));

  setNames(app, "", "");
  // With neither name set the company row is left out, not written blank.
  sh = titled(*app.srv, get("/x"), "Stock", {"Stock"}, {}, {"Item"}, {}, {});
  EXPECT_EQ(sh.HeadRows, 2);
  EXPECT_EQ(sh.Rows, (Rows{{"Stock"}, {"Item"}}));
}

TEST(Export, SendXLSXDownloadsATitledWorkbook) {
  // The clock outlives the program's store, whose maintenance task sleeps on it.
  testing::FakeTime time(core::Time(std::chrono::seconds(1772712000)));  // 5 March 2026, noon UTC
  testapp::App app;
  setNames(app, "Ravi Stores", "");
  http::RecordingWriter w;
  // Text columns count from 0, so {2} is column C. The second row tries text that looks like a
  // formula, which must stay text.
  sendXLSX(*app.srv, w, get("/x?format=xlsx&lang=hi"), "Stock report", {"तारीख तक 31-03-2026"},
           {"Item", "Qty", "Code"}, {{"Rice", "12.5", "0042"}, {"=HYPERLINK(\"x\")", "-3", "17"}}, {30}, {2});
  EXPECT_EQ(w.status(), 200);
  const auto h = w.sentHeaders();
  EXPECT_EQ(h.get("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(h.get("Cache-Control"), "no-store");
  // Takes the hyphens out of yyyy-mm-dd. After the first replace the second hyphen is at position
  // 6, as in "202603-05". The date is worked out rather than written down, because it depends on
  // the local time zone.
  const std::string stamp = core::LocalDate(time.clock.now()).replace(4, 1, "").replace(6, 1, "");
  EXPECT_EQ(h.get("Content-Disposition"), "attachment; filename=\"Stock-report-" + stamp +
                                              ".xlsx\"; filename*=UTF-8''Stock%20report-" + stamp + ".xlsx");

  const auto book = testing::readWorkbook(w.body());
  ASSERT_EQ(book.size(), 1u);
  const auto& ws = book[0];
  EXPECT_EQ(ws["title"], "Stock report");
  EXPECT_EQ(ws["freeze"], "A4");
  EXPECT_FALSE(ws["rtl"].get<bool>());
  const auto& c = ws["cells"];
  EXPECT_EQ(c["A1"]["value"], "Ravi Stores");
  EXPECT_EQ(c["A2"]["value"], "तारीख तक 31-03-2026");
  EXPECT_TRUE(c["B3"]["bold"].get<bool>());
  EXPECT_EQ(c["B4"]["value"], 12.5);
  EXPECT_EQ(c["C4"]["value"], "0042");
  EXPECT_EQ(c["A5"]["value"], "=HYPERLINK(\"x\")");
  EXPECT_EQ(c["A5"]["type"], "s");
  EXPECT_EQ(c["B5"]["value"], -3);
  // "17" would become a number in another column; the text column keeps it as text.
  EXPECT_EQ(c["C5"]["type"], "s");
}

}  // namespace
}  // namespace zlm::api
