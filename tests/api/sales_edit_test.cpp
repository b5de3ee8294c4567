// Editing a stored voucher over the API: the path names the voucher, the
// edit-bills right and the rights of the stored voucher's type are needed,
// the stored date and rates pass the staff checks, the answer is what a read
// shows the same user, and costs never come from what a user cannot see.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sales_shop.h"

namespace zlm::api {
namespace {

using core::Json;
using testing::readOn;
using testing::writeOn;
using testshop::SalesShop;
using testshop::shirtBill;

// The shop with "editor" (the usual staff rights and the edit-bills right)
// and "purchaser" (the buyer's rights and the edit-bills right).
struct EditShop : SalesShop {
  // signIn gives the token that call sends for a name, so both users work beside those SalesShop
  // sets up. The editor may change bills but neither makes purchases nor sees costs; the purchaser
  // has all three rights, so a refusal for the first and a success for the second come down to
  // those two rights.
  EditShop() {
    users::Perms editor = users::Perms::defaultStaff();
    editor.editBills = true;
    tokens["editor"] = signIn(addUser("Deepa", "5555", editor), "5555");
    users::Perms purchaser = users::Perms::defaultStaff();
    purchaser.vouchers.push_back("purchase");
    purchaser.seeCost = true;
    purchaser.editBills = true;
    tokens["purchaser"] = signIn(addUser("Esha", "6666", purchaser), "6666");
  }
  // The body goes out as it stands: its id may differ from the one in the path, and its type from
  // the stored one.
  http::Answer put(const std::string& who, const std::string& id, const Json& body) {
    return call(who, "PUT", "/api/sales/" + id, body.dump());
  }
  // A snapshot of the sales row as one text. The edit count and edit time are in it, so comparing
  // two snapshots shows even a save that left the amounts as they were. It reads the database
  // directly, so no user's rights colour the result, and gives an empty text for an id that is not
  // stored.
  std::string row(const std::string& id) {
    return readOn(*st, [&](sqlite::Conn& q) {
      return q.oneText("SELECT json_array(total, due, edits, edited_at, bill_date, status) FROM sales WHERE id = ?", id)
          .value_or("");
    });
  }
};

TEST(SaleEdit, ThePathNamesTheVoucher) {
  EditShop shop;
  ASSERT_EQ(shop.call("owner", "POST", "/api/sales", shirtBill("edit-bill-000001").dump()).status, 200);
  // The body carries the id of a bill that does not exist. If the route went by it, the edit would
  // miss the stored bill or add a second one, which the count of 1 below rules out.
  Json body = shirtBill("some-other-bill01");
  body["lines"][0]["qty"] = 2;
  body["status"] = "ready";
  auto a = shop.put("owner", "edit-bill-000001", body);
  ASSERT_EQ(a.status, 200) << a.body;
  Json s = Json::parse(a.body);
  EXPECT_EQ(s["id"], "edit-bill-000001");
  EXPECT_EQ(s["billNo"], 1);
  EXPECT_NE(s["editedAt"], "");
  // Two shirts at 100000 each.
  EXPECT_EQ(s["total"], 200000);
  EXPECT_EQ(s["status"], "ready");
  EXPECT_EQ(s["lines"][0]["itemCost"], 60000);  // the owner sees costs
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM sales"), 1);

  a = shop.put("owner", "no-such-bill-0001", body);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"error":"Not found"})"));
  a = shop.call("owner", "PUT", "/api/sales/edit-bill-000001", "{");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "The request could not be read. Please try again.");
  // The type is fixed at the first save, so even the owner cannot turn a sale into an order.
  body["vtype"] = "sale_order";
  a = shop.put("owner", "edit-bill-000001", body);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"], "A saved voucher cannot be changed to another type");
  // One edit out of four requests: the unknown id, the unreadable body and the changed type leave
  // the count alone.
  EXPECT_EQ(shop.count("SELECT edits FROM sales"), 1);
}

TEST(SaleEdit, StaffNeedTheEditRightAndTheRightsOfTheStoredType) {
  EditShop shop;
  ASSERT_EQ(shop.call("staff", "POST", "/api/sales", shirtBill("staff-bill-00001").dump()).status, 200);
  Json buy = shirtBill("buyer-bill-00001", 60000);
  buy["vtype"] = "purchase";
  ASSERT_EQ(shop.call("buyer", "POST", "/api/sales", buy.dump()).status, 200);
  // Taken before the refused edits, to show afterwards that these wrote nothing, not even an edit
  // time.
  const std::string bill = shop.row("staff-bill-00001"), purchase = shop.row("buyer-bill-00001");

  Json edit = shirtBill("staff-bill-00001");
  edit["lines"][0]["qty"] = 2;
  auto a = shop.put("staff", "staff-bill-00001", edit);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(Json::parse(a.body)["code"], "not_allowed");
  // Neither the editor (no purchases, no costs) nor the buyer (no edit right)
  // may change the purchase, whatever type the body names.
  Json editBuy = buy;
  editBuy["lines"][0]["price"] = 65000;
  for (const char* who : {"editor", "buyer"}) {
    // With "sale" the body names a type both users may make. The answer must still be 403, because
    // the rights are judged on the stored type; otherwise a purchase could be changed by calling
    // it a sale.
    for (const char* vtype : {"purchase", "sale"}) {
      editBuy["vtype"] = vtype;
      a = shop.put(who, "buyer-bill-00001", editBuy);
      EXPECT_EQ(a.status, 403) << who << " " << vtype << ": " << a.body;
      EXPECT_EQ(Json::parse(a.body)["code"], "not_allowed");
    }
  }
  EXPECT_EQ(shop.row("staff-bill-00001"), bill);
  EXPECT_EQ(shop.row("buyer-bill-00001"), purchase);

  a = shop.put("editor", "staff-bill-00001", edit);
  ASSERT_EQ(a.status, 200) << a.body;
  Json s = Json::parse(a.body);
  EXPECT_EQ(s["userName"], "Asha");  // the maker stays
  EXPECT_EQ(s["total"], 200000);
  EXPECT_EQ(s["lines"][0]["itemCost"], 0);  // answered as a read shows the editor

  // The loop above left the type at "sale", which would be refused as a change of type.
  editBuy["vtype"] = "purchase";
  a = shop.put("purchaser", "buyer-bill-00001", editBuy);
  ASSERT_EQ(a.status, 200) << a.body;
  // The purchase line's cost follows its new price, 65000 where it was 60000.
  EXPECT_EQ(Json::parse(a.body)["lines"][0]["itemCost"], 65000);
}

TEST(SaleEdit, AHiddenCostPostedBackChangesNoCost) {
  EditShop shop;
  ASSERT_EQ(shop.call("editor", "POST", "/api/sales", shirtBill("cost-bill-000001").dump()).status, 200);
  // The editor's client sends back the line as it was shown, cost 0 and all.
  Json read = Json::parse(shop.call("editor", "GET", "/api/sales/cost-bill-000001").body);
  // The test rests on this: if the editor were shown the real cost, posting the line back would
  // prove nothing.
  ASSERT_EQ(read["lines"][0]["itemCost"], 0);
  Json edit = shirtBill("cost-bill-000001");
  // Takes over the whole line as read, then names the cost under the input's own key as well, so a
  // zero arrives both as itemCost and as cost.
  edit["lines"][0] = read["lines"][0];
  edit["lines"][0]["qty"] = 3;
  edit["lines"][0]["cost"] = 0;
  auto a = shop.put("editor", "cost-bill-000001", edit);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["total"], 300000);
  // The quantity change was accepted, yet the item keeps its cost of 60000 and no barcode has
  // gained one of its own.
  EXPECT_EQ(shop.count("SELECT cost FROM items WHERE id = 'shirt'"), 60000);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_barcodes WHERE cost <> 0"), 0);
}

TEST(SaleEdit, TheStoredDateAndRatesPassTheStaffChecks) {
  EditShop shop;
  Json old = shirtBill("old-bill-0000001");
  old["billDate"] = "2026-01-05";
  ASSERT_EQ(shop.call("owner", "POST", "/api/sales", old.dump()).status, 200);
  // The shirt now sells dearer; the bill keeps the rate it was made at.
  writeOn(*shop.st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET price = 120000 WHERE id = 'shirt'"); });
  // An open order at a rate of its own, which the bill was not made from.
  Json order = shirtBill("open-order-00001", 90000);
  order["vtype"] = "sale_order";
  ASSERT_EQ(shop.call("owner", "POST", "/api/sales", order.dump()).status, 200);
  // Stays comparable through the loop because the refused cases come first; the accepted ones
  // after them change the row.
  const std::string before = shop.row("old-bill-0000001");

  struct Case {
    const char* name;
    const char* date;
    int64_t price;
    // When set, the body claims to be made from the open order, whose rate is 90000. The bill was
    // not, so that rate must stay locked.
    bool namesOrder;
    int status;
    const char* code;
  } cases[] = {
      {"another older date", "2026-01-06", 100000, false, 403, "no_backdate"},
      {"a rate neither stored nor listed", "2026-01-05", 90000, false, 403, "price_locked"},
      {"the rate of an order the body names", "2026-01-05", 90000, true, 403, "price_locked"},
      {"the stored date and rate", "2026-01-05", 100000, false, 200, ""},
      {"the listed rate", "2026-01-05", 120000, false, 200, ""},
  };
  // The order of the cases matters: the stored rate of 100000 has to be tried before the bill is
  // saved at the listed 120000, after which it would be neither stored nor listed.
  for (const auto& c : cases) {
    Json edit = shirtBill("old-bill-0000001", c.price);
    edit["billDate"] = c.date;
    if (c.namesOrder) {
      edit["sources"] = {"open-order-00001"};
      edit["lines"][0]["src"] = "open-order-00001";
    }
    auto a = shop.put("editor", "old-bill-0000001", edit);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status != 200) {
      EXPECT_EQ(Json::parse(a.body)["code"], c.code) << c.name;
      EXPECT_EQ(shop.row("old-bill-0000001"), before) << c.name;
    }
  }
  // One edit for each of the two accepted cases.
  EXPECT_EQ(shop.count("SELECT edits FROM sales WHERE id = 'old-bill-0000001'"), 2);
  // The comparison yields 1 while the order is unconverted, so the refused body that named it did
  // not use it up.
  EXPECT_EQ(shop.count("SELECT converted_to = '' FROM sales WHERE id = 'open-order-00001'"), 1);
}

TEST(SaleEdit, EitherHalfOfAnExchangeIsRefused) {
  EditShop shop;
  ASSERT_EQ(shop.call("owner", "POST", "/api/sales", shirtBill("sold-bill-000001").dump()).status, 200);
  Json body = {{"sale", shirtBill("exch-sale-000001", 150000)},
               {"back",
                {{"id", "exch-back-000001"},
                 {"returnOf", "sold-bill-000001"},
                 {"lines", Json::array({{{"itemId", "shirt"}, {"qty", 1}, {"price", 100000}}})}}}};
  ASSERT_EQ(shop.call("owner", "POST", "/api/exchanges", body.dump()).status, 200);
  // The same content as stored: the refusal does not depend on what would change.
  auto a = shop.put("owner", "exch-sale-000001", shirtBill("exch-sale-000001", 150000));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"],
            "SL-2 is part of an exchange with SR-1. To change it, cancel the exchange and make it again.");
  // The exchange request gave this half no type, so the edit names the one it is stored as;
  // otherwise the body could be taken for a change of type.
  Json back = body["back"];
  back["vtype"] = "sale_return";
  a = shop.put("owner", "exch-back-000001", back);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(Json::parse(a.body)["error"],
            "SR-1 is part of an exchange with SL-2. To change it, cancel the exchange and make it again.");
  // Summed over the sold bill and both halves of the exchange.
  EXPECT_EQ(shop.count("SELECT SUM(edits) FROM sales"), 0);
}

TEST(SaleEdit, TagsAreLearntFromTheEdit) {
  EditShop shop;
  ASSERT_EQ(shop.call("owner", "POST", "/api/sales", shirtBill("tags-bill-000001").dump()).status, 200);
  Json edit = shirtBill("tags-bill-000001");
  // The inner braces make an array of one tag, which is why the read below takes element 0.
  edit["attrs"] = {{"alter", {"Hemming"}}};
  ASSERT_EQ(shop.put("editor", "tags-bill-000001", edit).status, 200);
  // Read as another user: the tag and its count belong to the shop, not to the editor who wrote
  // it.
  EXPECT_EQ(Json::parse(shop.call("staff", "GET", "/api/tags/alter").body), Json::parse(R"({"Hemming":1})"));
  EXPECT_EQ(Json::parse(shop.call("staff", "GET", "/api/sales/tags-bill-000001").body)["attrs"]["alter"][0], "Hemming");
}

}  // namespace
}  // namespace zlm::api
