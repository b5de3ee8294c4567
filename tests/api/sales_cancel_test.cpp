// Cancelling a voucher over the API: the cancelled voucher answered as a read
// shows it, refusals as 400, and the rights of the voucher type judged on
// every voucher it takes back, an exchange's other half too.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "sales_shop.h"

namespace zlm::api {
namespace {

using core::Json;
using testshop::SalesShop;
using testshop::shirtBill;

// The shop with "clerk" (Chand), who may take bills back and makes only the
// given voucher types.
struct CancelShop : SalesShop {
  explicit CancelShop(std::vector<std::string> vouchers = users::Perms::defaultStaff().vouchers) {
    users::Perms p = users::Perms::defaultStaff();
    p.vouchers = std::move(vouchers);
    p.editBills = true;
    tokens["clerk"] = signIn(addUser("Chand", "4444", p), "4444");
  }
  int64_t cancelled() { return count("SELECT COUNT(*) FROM sales WHERE cancelled <> ''"); }
};

TEST(CancelSaleRoute, CancelsAndAnswersTheVoucherAsAReadShowsIt) {
  CancelShop shop;
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", shirtBill("bill-cancel-00001").dump()).status, 200);

  auto a = shop.call("clerk", "POST", "/api/sales/bill-cancel-00001/cancel", R"({"date":"2024-13-01"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "Cancel date is not valid");
  EXPECT_EQ(shop.call("clerk", "POST", "/api/sales/bill-cancel-00001/cancel", "{").status, 400);
  EXPECT_EQ(shop.call("clerk", "POST", "/api/sales/no-such-bill-0001/cancel", "{}").status, 404);
  EXPECT_EQ(shop.cancelled(), 0);

  a = shop.call("clerk", "POST", "/api/sales/bill-cancel-00001/cancel", R"({"note":"  wrong   size "})");
  ASSERT_EQ(a.status, 200) << a.body;
  Json j = Json::parse(a.body);
  EXPECT_EQ(j["cancelled"], core::LocalDate(core::ProgramClock().now()));
  EXPECT_EQ(j["cancelNote"], "wrong size");
  EXPECT_EQ(j["lines"][0]["itemCost"], 0);  // the clerk does not see costs

  a = shop.call("clerk", "POST", "/api/sales/bill-cancel-00001/cancel", "{}");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "SL-1 is already cancelled");

  // The status is apart from the cancellation and may still change.
  a = shop.call("staff", "PUT", "/api/sales/bill-cancel-00001/status", R"({"status":"ready"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["status"], "ready");
}

TEST(CancelSaleRoute, TakesTheRightsOfTheVoucherType) {
  CancelShop shop;
  Json buy = shirtBill("buy-cancel-000001", 60000);
  buy["vtype"] = "purchase";
  ASSERT_EQ(shop.call("buyer", "POST", "/api/sales", buy.dump()).status, 200);
  // The clerk neither makes purchases nor sees costs.
  EXPECT_EQ(shop.call("clerk", "POST", "/api/sales/buy-cancel-000001/cancel", "{}").status, 403);
  EXPECT_EQ(shop.cancelled(), 0);
  auto a = shop.call("owner", "POST", "/api/sales/buy-cancel-000001/cancel", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["lines"][0]["itemCost"], 60000);  // the owner sees costs
}

TEST(CancelSaleRoute, AnExchangeNeedsTheRightsOfBothHalves) {
  CancelShop shop({"sale"});
  ASSERT_EQ(shop.call("owner", "POST", "/api/sales", shirtBill("first-bill-000001").dump()).status, 200);
  Json line = {{"itemId", "shirt"}, {"qty", 1}, {"price", 100000}};
  Json ex = {{"sale", shirtBill("exch-sale-000001")},
             {"back", {{"id", "exch-back-000001"}, {"returnOf", "first-bill-000001"}, {"lines", Json::array({line})}}}};
  ASSERT_EQ(shop.call("owner", "POST", "/api/exchanges", ex.dump()).status, 200);

  // The clerk makes sale bills but not sale returns: the pair stays.
  EXPECT_EQ(shop.call("clerk", "POST", "/api/sales/exch-sale-000001/cancel", "{}").status, 403);
  EXPECT_EQ(shop.call("clerk", "POST", "/api/sales/exch-back-000001/cancel", "{}").status, 403);
  EXPECT_EQ(shop.cancelled(), 0);

  auto a = shop.call("owner", "POST", "/api/sales/exch-back-000001/cancel", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["id"], "exch-back-000001");
  EXPECT_EQ(shop.cancelled(), 2);
}

}  // namespace
}  // namespace zlm::api
