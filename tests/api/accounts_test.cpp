// The accounts routes over HTTP: who sees the chart's balances, and a bill's
// UPI money staying in the bank it reached when the bill was saved.
#include <gtest/gtest.h>

#include "sales_shop.h"

namespace zlm::api {
namespace {

using core::Json;

int64_t balanceOf(const Json& chart, const std::string& id) {
  for (const Json& a : chart["accounts"])
    if (a["id"] == id) return a["balance"].get<int64_t>();
  ADD_FAILURE() << "no account " << id;
  return 0;
}

TEST(ChartRoute, BalancesOnlyWithTheAccountsRight) {
  testshop::SalesShop shop;
  auto put = shop.call("owner", "PUT", "/api/accounts/cash", R"({"name":"Cash","opening":150000})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(Json::parse(put.body)["openingDate"].get<std::string>().size(), 10u) << "today's date";
  auto owner = shop.call("owner", "GET", "/api/accounts");
  ASSERT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(balanceOf(Json::parse(owner.body), "cash"), 150000);
  auto staff = shop.call("staff", "GET", "/api/accounts");
  ASSERT_EQ(staff.status, 200) << staff.body;
  EXPECT_EQ(balanceOf(Json::parse(staff.body), "cash"), 0);
}

TEST(ChartRoute, AUPIReceiptStaysInTheBankOfItsDay) {
  testshop::SalesShop shop;
  auto bank = [&](const std::string& name) {
    auto a = shop.call("owner", "POST", "/api/accounts", Json{{"name", name}, {"groupId", "bank_accounts"}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return Json::parse(a.body)["id"].get<std::string>();
  };
  const std::string first = bank("First Bank"), second = bank("Second Bank");
  auto payTo = [&](const std::string& id) {
    auto a = shop.call("owner", "PUT", "/api/accounts/upi", Json{{"name", "UPI / Bank"}, {"payTo", id}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
  };
  payTo(first);
  Json bill = testshop::shirtBill("bill-upi-bank-0001");
  bill["payments"] = Json::array({{{"mode", "upi"}, {"amount", 100000}}});
  auto saved = shop.call("owner", "POST", "/api/sales", bill.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  payTo(second);
  Json chart = Json::parse(shop.call("owner", "GET", "/api/accounts").body);
  EXPECT_EQ(balanceOf(chart, first), 100000);
  EXPECT_EQ(balanceOf(chart, second), 0);
  EXPECT_EQ(balanceOf(chart, "upi"), 0);
}

}  // namespace
}  // namespace zlm::api
