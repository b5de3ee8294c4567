// The restaurant routes in a restaurant: the gate, who may do what, the
// {"order","kot"} answers, and a bill that closes a table's order.
#include <gtest/gtest.h>

#include <algorithm>

#include "dine_shop.h"

namespace zlm::api::testdine {
namespace {

TEST(DineRoutes, OnlyARestaurantAnswers) {
  DineShop shop("garments");
  for (auto [m, t] : {std::pair{"GET", "/api/dine/floor"}, {"GET", "/api/dine/kitchen"}, {"GET", "/api/dine/menu"}}) {
    auto a = shop.call("owner", m, t);
    EXPECT_EQ(a.status, 404) << t;
    EXPECT_EQ(a.body, "{\"error\":\"Not found\"}\n");
  }
  EXPECT_EQ(shop.call("owner", "POST", "/api/items/dal/off", R"({"off":true})").status, 404);
}

TEST(DineRoutes, TicketsResendsAndTheOrderScreen) {
  DineShop shop;
  Json floor = shop.json("waiter", "GET", "/api/dine/floor", nullptr);
  ASSERT_EQ(floor["tables"].size(), 12u);
  std::string t1 = floor["tables"][0]["id"], t2 = floor["tables"][1]["id"];
  EXPECT_EQ(shop.call("cook", "GET", "/api/dine/floor").status, 403);

  Json a = shop.json("waiter", "POST", "/api/dine/kots", kot("kot-aaaa-0000-0001", "dine", t1, {dish("dal", 2)}));
  EXPECT_EQ(a["kot"], "kot-aaaa-0000-0001");
  EXPECT_EQ(a["order"]["qty"], 2);
  EXPECT_EQ(a["order"]["openedBy"], "Ravi");
  std::string order = a["order"]["id"];
  // A resend after a lost answer: the same order, nothing cooked twice.
  Json again = shop.json("waiter", "POST", "/api/dine/kots", kot("kot-aaaa-0000-0001", "dine", t1, {dish("dal", 2)}));
  EXPECT_EQ(again["order"]["id"], order);
  EXPECT_EQ(again["order"]["qty"], 2);
  EXPECT_EQ(again["kot"], "kot-aaaa-0000-0001");

  // A cancel under the new ticket's id is refused, not taken for a resend.
  Json cancel = {{"id", "kot-aaaa-0000-0001"},
                 {"lines", {{{"itemId", "dal"}, {"qty", 1}, {"price", 12000}}}},
                 {"reason", "spilt"}};
  EXPECT_EQ(shop.call("waiter", "POST", "/api/dine/orders/" + order + "/cancel-items", cancel.dump()).status, 403);
  EXPECT_EQ(shop.call("counter", "POST", "/api/dine/orders/" + order + "/cancel-items", cancel.dump()).status, 403);
  EXPECT_EQ(shop.call("owner", "POST", "/api/dine/orders/" + order + "/cancel-items", cancel.dump()).status, 409);
  cancel["id"] = "kot-aaaa-0000-0002";
  Json c = shop.json("owner", "POST", "/api/dine/orders/" + order + "/cancel-items", cancel);
  EXPECT_EQ(c["kot"], "kot-aaaa-0000-0002");
  EXPECT_EQ(c["order"]["qty"], 1);

  Json sh = shop.json("waiter", "POST", "/api/dine/orders/" + order + "/shift", {{"tableId", t2}});
  EXPECT_EQ(sh["kot"], "");
  EXPECT_EQ(sh["order"]["table"], "2");
  Json p = shop.json("counter", "POST", "/api/dine/kots", kot("kot-aaaa-0000-0003", "takeaway", "", {dish("tea", 3)}));
  std::string parcel = p["order"]["id"];
  Json m = shop.json("waiter", "POST", "/api/dine/orders/" + order + "/merge", {{"fromId", parcel}});
  EXPECT_EQ(m["order"]["qty"], 4);
  EXPECT_EQ(shop.json("waiter", "GET", "/api/dine/orders/" + parcel, nullptr)["status"], "merged");
  EXPECT_EQ(shop.call("waiter", "GET", "/api/dine/orders/nope").status, 404);
  Json bad = shop.json("waiter", "POST", "/api/dine/kots", kot("short", "dine", t1, {dish("dal", 1)}), 400);
  EXPECT_EQ(bad["error"], "KOT id is missing. Please reload the page.");
}

TEST(DineRoutes, KitchenDisplayAndDishesOff) {
  DineShop shop;
  Json floor = shop.json("counter", "GET", "/api/dine/floor", nullptr);
  std::string t1 = floor["tables"][0]["id"];
  shop.json("waiter", "POST", "/api/dine/kots", kot("kot-bbbb-0000-0001", "dine", t1, {dish("dal", 1)}));
  Json k = shop.json("cook", "GET", "/api/dine/kitchen", nullptr);
  ASSERT_EQ(k["tickets"].size(), 1u);
  EXPECT_EQ(k["stations"][0]["id"], "main");
  Json bump = {{"kotId", "kot-bbbb-0000-0001"}, {"station", "main"}, {"state", "ready"}};
  EXPECT_EQ(shop.json("cook", "POST", "/api/dine/kitchen/bump", bump), (Json{{"ok", true}}));
  EXPECT_EQ(shop.json("cook", "POST", "/api/items/naan/off", {{"off", true}}), (Json{{"off", true}}));
  EXPECT_EQ(shop.json("cook", "GET", "/api/dine/menu", nullptr)[1]["off"], true);
  EXPECT_EQ(shop.call("cook", "POST", "/api/items/ghost/off", R"({"off":false})").status, 404);
  EXPECT_EQ(shop.call("waiter", "PUT", "/api/dine/kitchens", "{}").status, 403);
  Json saved = shop.json("owner", "PUT", "/api/dine/kitchens", {{"stations", {{{"id", ""}, {"name", "Bar"}}}}});
  EXPECT_EQ(saved["stations"].size(), 2u);
  EXPECT_EQ(shop.json("owner", "PUT", "/api/dine/tables", Json::array({{{"name", "A1"}, {"seats", 2}}}), 400)["error"],
            "Table 1 has a running order. Bill or shift it before removing the table.");
  Json kept = shop.json("owner", "PUT", "/api/dine/tables",
                        Json::array({{{"id", t1}, {"name", "1"}}, {{"name", "A1"}, {"seats", 2}}}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["id"], t1);
  EXPECT_EQ(shop.call("owner", "PUT", "/api/dine/tables", "{}").status, 400);
  auto page = shop.call("waiter", "GET", "/api/dine/kots/kot-bbbb-0000-0001/print?dots=384");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Dal"), std::string::npos);
  EXPECT_EQ(shop.call("waiter", "GET", "/api/dine/kots/kot-bbbb-0000-0001/print?station=nowhere").status, 404);
  EXPECT_EQ(shop.json("waiter", "POST", "/api/dine/kots/kot-bbbb-0000-0001/printed", nullptr), (Json{{"ok", true}}));
  EXPECT_EQ(shop.call("waiter", "POST", "/api/dine/kots/nope/printed").status, 404);
}

TEST(DineRoutes, ASaleBillClosesTheTablesOrder) {
  DineShop shop;
  std::string t1 = shop.json("counter", "GET", "/api/dine/floor", nullptr)["tables"][0]["id"];
  Json a = shop.json("waiter", "POST", "/api/dine/kots", kot("kot-cccc-0000-0001", "dine", t1, {dish("dal", 1)}));
  std::string order = a["order"]["id"];
  Json bill = {{"id", "bill-cccc-0000-0001"},
               {"dineOrder", order},
               {"lines", {{{"itemId", "dal"}, {"qty", 1}, {"price", 12000}}}},
               {"payments", {{{"mode", "cash"}, {"amount", 12600}}}}};
  auto saved = shop.call("counter", "POST", "/api/sales", bill.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  Json o = shop.json("counter", "GET", "/api/dine/orders/" + order, nullptr);
  EXPECT_EQ(o["status"], "closed");
  EXPECT_EQ(o["saleId"], "bill-cccc-0000-0001");
  bill["id"] = "bill-cccc-0000-0002";
  auto again = shop.call("counter", "POST", "/api/sales", bill.dump());
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("This order is already billed."), std::string::npos);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM sales"), 1);
  // The table is free for the next guests.
  Json next = shop.json("waiter", "POST", "/api/dine/kots", kot("kot-cccc-0000-0002", "dine", t1, {dish("tea", 1)}));
  EXPECT_NE(next["order"]["id"], order);
}

// The members of an answer and the kind of each, in order, arrays by their
// first item: what a screen reads, whatever the ids and times are.
std::string shapeOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [k, v] : j.items()) out += k + ":" + shapeOf(v) + ",";
      return out + "}";
    }
    case Json::value_t::array:
      return j.empty() ? "[]" : "[" + shapeOf(j.front()) + "]";
    case Json::value_t::string:
      return "s";
    case Json::value_t::boolean:
      return "b";
    case Json::value_t::number_float:
      return "f";
    case Json::value_t::null:
      return "n";
    default:
      return "i";
  }
}

TEST(DineRoutes, AnswersKeepTheirMembersAndKinds) {
  DineShop shop;
  testing::writeOn(*shop.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items (id, sector, name, price, tax_bp, parent_id, size, created_at, updated_at) "
        "VALUES ('dal-half', 'restaurant', 'Dal Half', 7000, 500, 'dal', 'Half', 'x', 'x')");
  });
  std::string t1 = shop.json("counter", "GET", "/api/dine/floor", nullptr)["tables"][0]["id"];
  Json a = shop.json("waiter", "POST", "/api/dine/kots", kot("kot-dddd-0000-0001", "dine", t1, {dish("naan", 2)}));
  std::string order = a["order"]["id"];
  Json cancel = {{"id", "kot-dddd-0000-0002"},
                 {"lines", {{{"itemId", "naan"}, {"qty", 1}, {"price", 4000}}}},
                 {"reason", "spilt"}};
  shop.json("owner", "POST", "/api/dine/orders/" + order + "/cancel-items", cancel);

  const std::map<std::string, std::string> want = {
      {"floor",
       "{tables:[{id:s,name:s,area:s,seats:i,}],orders:[{id:s,day:s,no:i,channel:s,tableId:s,table:s,status:s,"
       "mergedInto:s,guests:i,waiter:s,partyName:s,partyMobile:s,address:s,note:s,source:s,saleId:s,reason:s,"
       "openedAt:s,openedBy:s,closedAt:s,lastKot:s,qty:i,total:i,unprinted:i,ready:i,items:n,kots:n,log:n,}],"
       "kitchens:{stations:[{id:s,name:s,printer:s,}],groups:{},},}"},
      {"order",
       "{id:s,day:s,no:i,channel:s,tableId:s,table:s,status:s,mergedInto:s,guests:i,waiter:s,partyName:s,"
       "partyMobile:s,address:s,note:s,source:s,saleId:s,reason:s,openedAt:s,openedBy:s,closedAt:s,lastKot:s,qty:i,"
       "total:i,unprinted:i,ready:i,items:[{itemId:s,name:s,unit:s,price:i,taxBp:i,note:s,qty:i,}],kots:[{id:s,no:i,"
       "kind:s,table:s,reason:s,createdAt:s,createdBy:s,printedAt:s,lines:[{itemId:s,name:s,unit:s,qty:i,price:i,"
       "note:s,station:s,state:s,printedAt:s,voided:i,}],}],log:[{at:s,user:s,action:s,detail:s,reason:s,}],}"},
      {"menu",
       "[{id:s,name:s,groupId:s,group:s,unit:s,price:i,taxBp:i,off:b,sizes:[{id:s,name:s,colour:s,price:i,mrp:i,"
       "barcode:s,off:b,stock:i,opening:i,}],addons:[],}]"},
      {"kitchen",
       "{stations:[{id:s,name:s,printer:s,}],groups:{},tables:[{id:s,name:s,area:s,seats:i,}],tickets:[{kotId:s,no:i,"
       "kind:s,running:b,station:s,orderId:s,channel:s,orderNo:i,tableId:s,table:s,waiter:s,note:s,reason:s,"
       "createdAt:s,createdBy:s,lines:[{ln:i,name:s,unit:s,qty:i,voided:i,note:s,state:s,stateAt:s,}],}],}"},
      {"kitchens", "{stations:[{id:s,name:s,printer:s,}],groups:{},}"},
      {"tables", "[{id:s,name:s,area:s,seats:i,}]"},
  };
  const std::map<std::string, std::string> got = {
      {"floor", shapeOf(shop.json("counter", "GET", "/api/dine/floor", nullptr))},
      {"order", shapeOf(shop.json("counter", "GET", "/api/dine/orders/" + order, nullptr))},
      {"menu", shapeOf(shop.json("counter", "GET", "/api/dine/menu", nullptr))},
      {"kitchen", shapeOf(shop.json("cook", "GET", "/api/dine/kitchen", nullptr))},
      {"kitchens", shapeOf(shop.json("owner", "PUT", "/api/dine/kitchens", {{"stations", Json::array()}}))},
      {"tables", shapeOf(shop.json("owner", "PUT", "/api/dine/tables",
                                   Json::array({{{"id", t1}, {"name", "1"}}, {{"name", "A1"}, {"seats", 2}}})))},
  };
  for (const auto& [name, shape] : want) EXPECT_EQ(got.at(name), shape) << name;

  // A dish's sizes on the menu have the members of an item's sizes, in order.
  const Json menu = shop.json("counter", "GET", "/api/dine/menu", nullptr);
  const auto dal = std::find_if(menu.begin(), menu.end(), [](const Json& m) { return m["id"] == "dal"; });
  ASSERT_NE(dal, menu.end());
  ASSERT_EQ((*dal)["sizes"].size(), 1u);
  EXPECT_EQ(shapeOf((*dal)["sizes"]), shapeOf(shop.json("owner", "GET", "/api/items/dal", nullptr)["sizes"]));
}

}  // namespace
}  // namespace zlm::api::testdine
