// The voucher routes in a set-up garments shop with sign-in for everyone:
// saving answers what a read shows the same user, a resent bill answers the
// stored one, the staff checks refuse with their codes and leave nothing, and
// the learnt tag values follow the saved bills.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sales_shop.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;
using testapp::kPhone;
using testing::readOn;
using testing::writeOn;

using testshop::SalesShop;
using testshop::shirtBill;

TEST(SalesRoutes, ASaveAnswersWhatAReadShowsTheSameUser) {
  SalesShop shop;
  auto a = shop.call("staff", "POST", "/api/sales", shirtBill("staff-bill-000001").dump());
  ASSERT_EQ(a.status, 200) << a.body;
  Json saved = Json::parse(a.body);
  EXPECT_EQ(saved["userName"], "Asha");
  EXPECT_EQ(saved["lines"][0]["itemCost"], 0);  // no see-cost right: the write hides it too
  EXPECT_EQ(Json::parse(shop.call("staff", "GET", "/api/sales/staff-bill-000001").body)["lines"][0]["itemCost"], 0);
  EXPECT_EQ(Json::parse(shop.call("owner", "GET", "/api/sales/staff-bill-000001").body)["lines"][0]["itemCost"],
            60000);

  // A purchase: the buyer sees its costs; a staff user may not read it at all.
  Json buy = shirtBill("buyer-bill-000001", 60000);
  buy["vtype"] = "purchase";
  a = shop.call("buyer", "POST", "/api/sales", buy.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["lines"][0]["itemCost"], 60000);
  a = shop.call("staff", "GET", "/api/sales/buyer-bill-000001");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(Json::parse(a.body)["code"], "not_allowed");
  EXPECT_EQ(shop.call("staff", "GET", "/api/sales/no-such-bill-0001").status, 404);
}

TEST(SalesRoutes, AResentBillAnswersTheStoredOneOnlyForItsOwnType) {
  SalesShop shop;
  auto first = shop.call("owner", "POST", "/api/sales", shirtBill("resent-bill-00001").dump());
  ASSERT_EQ(first.status, 200) << first.body;
  Json other = shirtBill("resent-bill-00001", 90000);
  auto again = shop.call("owner", "POST", "/api/sales", other.dump());
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(Json::parse(again.body)["billNo"], 1);
  EXPECT_EQ(Json::parse(again.body)["total"], 100000);

  other["vtype"] = "sale_order";
  auto clash = shop.call("owner", "POST", "/api/sales", other.dump());
  EXPECT_EQ(clash.status, 409) << clash.body;
  EXPECT_EQ(Json::parse(clash.body)["code"], "id_used");
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM counters WHERE name LIKE 'sale:%'"), 1);
}

TEST(SalesRoutes, StaffChecksRefuseWithTheirCodesAndLeaveNothing) {
  SalesShop shop;
  struct Case {
    const char* name;
    Json body;
    int status;
    Json want;  // members of the answer
  } cases[] = {
      {"a type the user may not make", [] { Json b = shirtBill("check-bill-000001"); b["vtype"] = "purchase"; return b; }(),
       403, {{"code", "not_allowed"}, {"error", "You are not allowed to do this. Ask the owner."}}},
      {"an older date", [] { Json b = shirtBill("check-bill-000002"); b["billDate"] = "2020-01-01"; return b; }(), 403,
       {{"code", "no_backdate"}}},
      {"another rate", shirtBill("check-bill-000003", 99000), 403,
       {{"code", "price_locked"}, {"error", "You cannot change an item's rate on the bill. Ask the owner."}}},
      {"one paisa over the limit", shirtBill("check-bill-000004", 100000, 10002), 403,
       {{"code", "discount_limit"}, {"max", 10}, {"error", "The discount can be at most 10% of the bill."}}},
      {"a paisa over the exact limit still passes", shirtBill("check-bill-000005", 100000, 10001), 200, Json::object()},
      {"not set up type", [] { Json b = shirtBill("check-bill-000006"); b["vtype"] = "bogus"; return b; }(), 400,
       {{"error", "Unknown voucher type. Please reload the page."}}},
      {"a fault of the bill itself", [] { Json b = shirtBill("check-bill-000007"); b["lines"][0]["qty"] = 0; return b; }(),
       400, {{"error", "Quantity must be between 0.001 and 1,00,000"}}},
  };
  for (const auto& c : cases) {
    auto a = shop.call("staff", "POST", "/api/sales", c.body.dump());
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    Json got = Json::parse(a.body, nullptr, false);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << c.name << ": " << k;
  }
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(shop.count("SELECT value FROM counters WHERE name = 'sale:SL'"), 1);
}

TEST(SalesRoutes, TagsAreLearntFromSavedBills) {
  SalesShop shop;
  Json b = shirtBill("tags-bill-0000001");
  b["attrs"] = {{"alter", {"Hemming", "  long   sleeve "}}};
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", b.dump()).status, 200);
  b = shirtBill("tags-bill-0000002");
  b["attrs"] = {{"alter", {"hemming"}}};
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", b.dump()).status, 200);
  // A resent bill was counted once already.
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", b.dump()).status, 200);
  auto a = shop.call("staff", "GET", "/api/tags/alter");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"Hemming":2,"long sleeve":1})"));
  // Field names that are no plain key find nothing, whatever they hold.
  for (const char* field : {"nothing", "alter'%20OR%201=1", "a.b", "%24"}) {
    a = shop.call("staff", "GET", std::string("/api/tags/") + field);
    EXPECT_EQ(a.status, 200) << field;
    EXPECT_EQ(a.body, "{}\n") << field;
  }
}

TEST(SalesRoutes, AnExchangeAnswersThePairAndChecksBothVouchers) {
  SalesShop shop;
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", shirtBill("sold-bill-0000001").dump()).status, 200);
  Json body = {{"sale", shirtBill("exch-sale-0000001", 150000)},
               {"back", {{"id", "exch-back-0000001"},
                         {"returnOf", "sold-bill-0000001"},
                         {"lines", Json::array({{{"itemId", "shirt"}, {"qty", 1}, {"price", 100000}}})}}}};
  body["sale"]["lines"][0]["itemId"] = "shirt";
  body["sale"]["attrs"] = {{"alter", {"Hemming"}}};

  // A user who may sell but not take goods back is refused before anything is saved.
  users::Perms sellOnly = users::Perms::defaultStaff();
  sellOnly.vouchers = {"sale"};
  shop.tokens["seller"] = shop.signIn(shop.addUser("Chetan", "4444", sellOnly), "4444");
  auto a = shop.call("seller", "POST", "/api/exchanges", body.dump());
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(Json::parse(a.body)["code"], "not_allowed");
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM sales"), 1);

  body["sale"]["lines"][0]["price"] = 100000;  // the staff user may not change the rate
  a = shop.call("staff", "POST", "/api/exchanges", body.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  Json pair = Json::parse(a.body);
  EXPECT_EQ(pair["return"]["id"], "exch-back-0000001");
  EXPECT_EQ(pair["return"]["vtype"], "sale_return");
  EXPECT_EQ(pair["return"]["userName"], "Asha");
  EXPECT_EQ(pair["sale"]["exchange"]["id"], "exch-back-0000001");
  EXPECT_EQ(pair["sale"]["adjusted"], 100000);
  EXPECT_EQ(pair["sale"]["lines"][0]["itemCost"], 0);
  EXPECT_EQ(pair["return"]["lines"][0]["itemCost"], 0);
  auto again = shop.call("staff", "POST", "/api/exchanges", body.dump());
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(Json::parse(again.body), pair);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM sales"), 3);
  EXPECT_EQ(Json::parse(shop.call("staff", "GET", "/api/tags/alter").body), Json::parse(R"({"Hemming":1})"));
}

TEST(SalesRoutes, RatesALineWouldWriteBackNeedTheRightToEditItems) {
  SalesShop shop;
  users::Perms adder = users::Perms::defaultStaff();
  adder.vouchers.push_back("purchase");
  adder.seeCost = true;
  adder.newItems = true;
  shop.tokens["adder"] = shop.signIn(shop.addUser("Dev", "5555", adder), "5555");
  auto rates = [&] {
    return readOn(*shop.st, [](sqlite::Conn& q) {
      sqlite::Stmt st = q.query(
          "SELECT price, mrp, (SELECT COALESCE(SUM(price), 0) FROM item_barcodes) FROM items WHERE id = 'shirt'");
      st.next();
      return std::vector<int64_t>{st.int64(0), st.int64(1), st.int64(2)};
    });
  };
  struct Case {
    const char* who;
    const char* barcode;
    bool newBarcode;
    std::vector<int64_t> want;  // the item's price and MRP, the codes' prices
  } cases[] = {
      {"buyer", "", false, {100000, 0, 0}},        // may not edit items: dropped
      {"adder", "", false, {100000, 0, 0}},        // may add items, but brings no new code
      {"adder", "SHIRT-NEW", false, {100000, 0, 120000}},  // a new code: its rates are kept
      // The shirt has no main barcode, so the owner's purchase gives it a
      // fresh extra code of its own, and the rates are kept with that code.
      {"owner", "", false, {100000, 0, 240000}},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json buy = shirtBill("rates-bill-00000" + std::to_string(++n), 60000);
    buy["vtype"] = "purchase";
    buy["lines"][0]["salePrice"] = 120000;
    buy["lines"][0]["mrp"] = 130000;
    buy["lines"][0]["barcode"] = c.barcode;
    auto a = shop.call(c.who, "POST", "/api/sales", buy.dump());
    ASSERT_EQ(a.status, 200) << c.who << " " << a.body;
    EXPECT_EQ(rates(), c.want) << c.who << " " << c.barcode;
  }
}

TEST(SalesRoutes, AShopNotSetUpTakesNoBill) {
  SalesShop shop(false);
  auto a = shop.call("owner", "POST", "/api/sales", shirtBill("early-bill-000001").dump());
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "The shop is not set up yet. Please reload the page.");
  EXPECT_EQ(shop.call("owner", "POST", "/api/sales", "{").status, 400);
}

}  // namespace
}  // namespace zlm::api
