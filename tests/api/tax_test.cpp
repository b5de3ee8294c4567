// The tax-return routes: the returns of bills saved through the API, who may
// ask for them and for their downloads, and the shared pieces of the return
// workbooks.
#include <gtest/gtest.h>

#include "api/handlers_tax.h"
#include "sales_shop.h"

namespace zlm::api {
namespace {

using core::Json;

struct TaxRoutes : ::testing::Test {
  testshop::SalesShop shop;
  void SetUp() override {
    for (auto [k, v] : {std::pair{"country", "IN"},
                        {"currency", "INR"},
                        {"tax_system", "gst"},
                        {"state", "Maharashtra"},
                        {"tax_id", "27AAPFU0939F1ZV"}})
      shop.st->PutSetting(k, v);
    users::Perms clerk = users::Perms::defaultStaff();
    clerk.accounts = clerk.seeCost = true;  // the accounts right comes only with costs
    shop.tokens["clerk"] = shop.signIn(shop.addUser("Chitra", "4444", clerk), "4444");
    auto saved = shop.call("owner", "POST", "/api/sales", testshop::shirtBill("bill-tax-route-0001").dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
  }
  Json get(const std::string& who, const std::string& target, int status = 200) {
    auto a = shop.call(who, "GET", target);
    EXPECT_EQ(a.status, status) << target << "\n" << a.body;
    return Json::parse(a.body, nullptr, false);
  }
};

TEST_F(TaxRoutes, AnswerTheReturnsOfTheMonthSoFar) {
  const int64_t taxable = shop.count("SELECT taxable FROM sales"), tax = shop.count("SELECT tax FROM sales");
  const std::string today =
      testshop::readOn(*shop.st, [](sqlite::Conn& q) { return q.oneText("SELECT bill_date FROM sales").value_or(""); });
  ASSERT_GT(tax, 0);

  const Json g1 = get("clerk", "/api/reports/gstr1");
  EXPECT_EQ(g1["from"], today.substr(0, 8) + "01");
  EXPECT_EQ(g1["to"], today);
  EXPECT_EQ(g1["shopState"], "27-Maharashtra");
  ASSERT_EQ(g1["b2cs"].size(), 1u) << g1.dump();
  EXPECT_EQ(g1["b2cs"][0], (Json{{"value", 0},
                                 {"pos", "27-Maharashtra"},
                                 {"kind", "OE"},
                                 {"bp", 500},
                                 {"taxable", taxable},
                                 {"igst", 0},
                                 {"cgst", tax / 2},
                                 {"sgst", tax - tax / 2}}));
  EXPECT_EQ(g1["warnings"], Json::parse(R"([{"key":"no_hsn","n":1,"example":"Shirt"}])"));
  EXPECT_EQ(g1["blockers"], Json::array());
  EXPECT_EQ(g1["nil"].size(), 4u);

  const Json g3 = get("clerk", "/api/reports/gstr3b?from=" + today + "&to=" + today);
  EXPECT_EQ(g3["out31a"], (Json{{"taxable", taxable}, {"igst", 0}, {"cgst", tax / 2}, {"sgst", tax - tax / 2}}));
  EXPECT_EQ(g3["payable"], (Json{{"taxable", 0}, {"igst", 0}, {"cgst", tax / 2}, {"sgst", tax - tax / 2}}));
  EXPECT_EQ(g3["composition"], false);

  const Json t = get("clerk", "/api/reports/tax?from=" + today);
  EXPECT_EQ(t["output"], (Json::array({{{"bp", 500}, {"taxable", taxable}, {"tax", tax}}})));
  EXPECT_EQ(t["net"], tax);
  ASSERT_EQ(t["docs"].size(), 1u);
  EXPECT_EQ(t["docs"][0]["side"], "out");
}

TEST_F(TaxRoutes, DownloadsNeedTheExportRightAndAreNotOfferedYet) {
  get("staff", "/api/reports/gstr1", 403);
  get("staff", "/api/reports/tax", 403);
  get("clerk", "/api/reports/gstr1?format=xlsx", 403);
  get("clerk", "/api/reports/gstr3b?format=portal", 403);
  // Another letter case asks for no download.
  EXPECT_TRUE(get("clerk", "/api/reports/gstr1?format=XLSX").contains("b2b"));
  EXPECT_TRUE(get("clerk", "/api/reports/gstr3b?format=Portal").contains("out31a"));
  // The tax report has no download; its format is not read.
  EXPECT_TRUE(get("clerk", "/api/reports/tax?format=xlsx").contains("docs"));
  EXPECT_EQ(get("owner", "/api/reports/gstr1?format=xlsx", 501)["code"], "not_ready");
  EXPECT_EQ(get("owner", "/api/reports/gstr3b?format=portal", 501)["code"], "not_ready");
}

TEST(GSTDate, WritesTheMonthInLetters) {
  EXPECT_EQ(gstDate("2024-12-31"), "31-Dec-2024");
  EXPECT_EQ(gstDate("2024-04-05"), "05-Apr-2024");
  for (const char* s : {"2024-02-30", "31/12/2024", ""}) EXPECT_EQ(gstDate(s), s);
}

TEST(CheckSheet, ListsEachPointWithItsSentence) {
  const sheet::Sheet empty = checkSheet({});
  EXPECT_EQ(empty.Name, "Check");
  EXPECT_EQ(empty.HeadRows, 1);
  EXPECT_EQ(empty.Widths, (std::vector<double>{90, 8, 40}));
  const std::vector<std::vector<std::string>> none{{"Point to check", "Cases", "Example"},
                                                   {"Nothing found to check.", "", ""}};
  EXPECT_EQ(empty.Rows, none);
  const sheet::Sheet some = checkSheet({{"shop_state", 1, ""}, {"no_ship", 2, "E-2 Gulf LLC"}, {"odd_key", 3, "x"}});
  const std::vector<std::vector<std::string>> rows{
      {"Point to check", "Cases", "Example"},
      {"The shop's state is not set (Company settings \u203a Tax). Place of supply cannot be worked out.", "1", ""},
      {"Exports without the shipping bill number or port code. Add them to the bill (Export chip) before filing.", "2",
       "E-2 Gulf LLC"},
      {"", "3", "x"}};
  EXPECT_EQ(some.Rows, rows);
  EXPECT_EQ(checkTexts().size(), 12u);
}

TEST(BookFileName, KeepsPlainCharactersAndJoinsTheRest) {
  EXPECT_EQ(bookFileName("GSTR-1 2024-04-01 to 2024-04-30", "20240515"),
            "GSTR-1-2024-04-01-to-2024-04-30-20240515.xlsx");
  EXPECT_EQ(bookFileName("  कर / GSTR_3B  ", "20240515"), "GSTR_3B-20240515.xlsx");
}

}  // namespace
}  // namespace zlm::api
