// The party of a typed mobile: the number as typed is normalised, a number
// too short or too long to be anyone's finds nobody, and a known one answers
// the party with its balance.
#include <gtest/gtest.h>

#include "sales_shop.h"

namespace zlm::api {
namespace {

using core::Json;
using testshop::SalesShop;
using testshop::shirtBill;

TEST(PartyLookup, FindsThePartyOfATypedMobile) {
  SalesShop shop;
  Json bill = shirtBill("bill-lookup-0001");
  bill["party"] = {{"name", "Asha"}, {"mobile", "98765 43210"}};
  bill["payments"] = Json::array({{{"mode", "cash"}, {"amount", 40000}}});
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", bill.dump()).status, 200);

  struct Case {
    const char* typed;
    bool found;
  } cases[] = {
      {"9876543210", true},
      {"%2B91%2098765%2043210", true},  // +91 98765 43210
      {"09876543210", true},
      {"%E0%A5%AF%E0%A5%AE%E0%A5%AD%E0%A5%AC%E0%A5%AB%E0%A5%AA%E0%A5%A9%E0%A5%A8%E0%A5%A7%E0%A5%A6", true},  // Devanagari
      {"919876543210", true},
      {"91987654321", false},  // 11 digits from 91 stay as typed
      {"98765", false},        // too short to look up
      {"9999999999", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto a = shop.call("staff", "GET", std::string("/api/parties/lookup?mobile=") + c.typed, "");
    ASSERT_EQ(a.status, 200) << c.typed << a.body;
    Json got = Json::parse(a.body);
    if (!c.found) {
      EXPECT_TRUE(got.is_null()) << c.typed << " " << a.body;
      continue;
    }
    ASSERT_TRUE(got.is_object()) << c.typed << " " << a.body;
    EXPECT_EQ(got["name"], "Asha");
    EXPECT_EQ(got["mobile"], "9876543210");
    EXPECT_EQ(got["groupId"], "debtors");
    EXPECT_EQ(got["balance"], 60000) << "the bill's unpaid part";
    EXPECT_TRUE(got["attrs"].is_object());
  }
}

TEST(PartyLookup, SixDigitsAreLookedUpAndFifteenAreTheMost) {
  SalesShop shop;
  // Numbers of other countries, stored as a party save keeps them.
  testing::writeOn(*shop.st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at) VALUES "
            "('p6', 'Hotel', '654321', '{}', 'x', 'x'), ('p15', 'Ship', '123456789012345', '{}', 'x', 'x'), "
            "('p5', 'Short', '54321', '{}', 'x', 'x')");
  });
  struct Case {
    const char* typed;
    const char* name;  // nullptr: nobody
  } cases[] = {
      {"654321", "Hotel"},
      {"123456789012345", "Ship"},
      {"1234567890123456", nullptr},
      {"54321", nullptr},  // stored, but too short to be looked up
  };
  for (const Case& c : cases) {
    auto a = shop.call("staff", "GET", std::string("/api/parties/lookup?mobile=") + c.typed, "");
    ASSERT_EQ(a.status, 200) << c.typed;
    Json got = Json::parse(a.body);
    if (c.name) {
      EXPECT_EQ(got["name"], c.name) << c.typed;
    } else {
      EXPECT_TRUE(got.is_null()) << c.typed << " " << a.body;
    }
  }
}

}  // namespace
}  // namespace zlm::api
