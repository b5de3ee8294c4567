// Setting a voucher's status: the company's status ids only, cleared by an
// empty one, the same voucher-type and see-cost rights as an edit, and the
// automatic message a change asks for.
#include <gtest/gtest.h>

#include "api/whatsapp/auto_messages.h"
#include "sales/sale.h"
#include "sales_shop.h"

namespace zlm::api {
namespace {

using core::Json;
using testshop::SalesShop;
using testshop::shirtBill;

TEST(SaleStatus, SetsClearsAndRefusesARemovedStatus) {
  SalesShop shop;
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", shirtBill("bill-status-0001").dump()).status, 200);

  auto a = shop.call("staff", "PUT", "/api/sales/bill-status-0001/status", R"({"status":"  ready "})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["status"], "ready");
  EXPECT_EQ(Json::parse(a.body)["lines"][0]["itemCost"], 0);  // answered as a read shows it

  a = shop.call("staff", "PUT", "/api/sales/bill-status-0001/status", R"({"status":"lost"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "This status was removed. Please choose another one.");
  EXPECT_EQ(shop.count("SELECT count(*) FROM sales WHERE status = 'ready'"), 1);

  a = shop.call("staff", "PUT", "/api/sales/bill-status-0001/status", R"({"status":""})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(shop.count("SELECT count(*) FROM sales WHERE status = ''"), 1);

  EXPECT_EQ(shop.call("staff", "PUT", "/api/sales/bill-status-0001/status", "{").status, 400);
}

TEST(SaleStatus, TakesTheRightsOfTheVoucherType) {
  SalesShop shop;
  Json buy = shirtBill("buy-status-00001", 60000);
  buy["vtype"] = "purchase";
  ASSERT_EQ(shop.call("buyer", "POST", "/api/sales", buy.dump()).status, 200);
  // Staff neither make purchases nor see costs: the purchase stays as it was.
  auto a = shop.call("staff", "PUT", "/api/sales/buy-status-00001/status", R"({"status":"ready"})");
  EXPECT_EQ(a.status, 403) << a.body;
  EXPECT_EQ(shop.count("SELECT count(*) FROM sales WHERE status = 'ready'"), 0);
  EXPECT_EQ(shop.call("buyer", "PUT", "/api/sales/buy-status-00001/status", R"({"status":"ready"})").status, 200);
}

TEST(SaleStatus, AChangeOfASaleSideVoucherAsksForItsMessage) {
  struct Case {
    const char* vtype;
    const char* before;
    const char* after;
    const char* kind;
  };
  const Case cases[] = {
      {"sale", "", "ready", "ready"},
      {"sale_order", "pending", "delayed", "status:delayed"},
      {"sale_challan_return", "", "delivered", "status:delivered"},
      {"sale", "ready", "ready", ""},   // unchanged
      {"sale", "ready", "", ""},        // cleared
      {"purchase", "", "ready", ""},    // not a customer's voucher
      {"purchase_order", "", "pending", ""},
  };
  for (const Case& c : cases) {
    sales::Sale s;
    s.VType = c.vtype;
    s.Status = c.after;
    EXPECT_EQ(statusKind(s, c.before), c.kind) << c.vtype << " " << c.before << " -> " << c.after;
  }
}

}  // namespace
}  // namespace zlm::api
