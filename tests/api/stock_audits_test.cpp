// The stock audit and reorder routes: who sees book figures and money, and
// the workbooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sales_shop.h"
#include "sheet/read.h"

namespace zlm::api {
namespace {

using core::Json;

// A garments shop with a shirt by serial number and socks, on one rack; the
// owner, staff (no see-cost right), a buyer (see-cost) and a clerk who may
// download but not see costs.
struct AuditRoutesShop : testshop::SalesShop {
  AuditRoutesShop() {
    testshop::writeOn(*st, [](sqlite::WriteTx& tx) {
      tx.execScript(R"sql(
UPDATE items SET location = 'R1', barcode = 'SH', min_qty = 4, max_qty = 10 WHERE id = 'shirt';
UPDATE items SET track = 'serial' WHERE id = 'shirt';
INSERT INTO items (id, sector, name, price, cost, barcode, location, min_qty, created_at, updated_at)
  VALUES ('socks', 'garments', 'Socks', 20000, 12000, 'SO', 'R1', 5, 'x', 'x');
INSERT INTO opening_stock (item_id, qty, rate, serials, date) VALUES ('shirt', 2, 60000, 'A1, A2', '2026-04-01');
INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('socks', 6, 12000, '2026-04-01');
)sql");
    });
    users::Perms clerk = users::Perms::defaultStaff();
    clerk.exportData = true;
    tokens["clerk"] = signIn(addUser("Chitra", "4444", clerk), "4444");
  }
  Json get(const std::string& who, const std::string& target) {
    http::Answer a = call(who, "GET", target);
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    return Json::parse(a.body, nullptr, false);
  }
  Json post(const std::string& who, const std::string& target, const std::string& body) {
    http::Answer a = call(who, "POST", target, body);
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    return Json::parse(a.body, nullptr, false);
  }
};

TEST(AuditRoutes, BookFiguresAndMoneyAreHiddenByAuditAndRight) {
  for (bool blind : {true, false}) {
    SCOPED_TRACE(blind ? "blind" : "open");
    AuditRoutesShop s;
    const std::string id =
        s.post("owner", "/api/audits", blind ? R"({"blind":true})" : R"({"blind":false})")["id"].get<std::string>();
    // The sold serial scanned by staff: known, not in the books.
    Json hit = s.post("staff", "/api/audits/" + id + "/scan", R"({"code":"A1","device":"p1"})");
    s.post("staff", "/api/audits/" + id + "/scan", R"({"code":"SO","qty":2,"device":"p1"})");
    EXPECT_EQ(hit["row"]["book"], blind ? 0 : 2);
    EXPECT_EQ(hit["row"]["cost"], 0);
    struct Who {
      const char* name;
      bool book, cost;
    } whos[] = {{"owner", true, true}, {"staff", !blind, false}, {"buyer", !blind, true}};
    for (const auto& w : whos) {
      SCOPED_TRACE(w.name);
      Json d = s.get(w.name, "/api/audits/" + id + "?show=diff");
      EXPECT_EQ(d["seesBook"], w.book);
      // Without the books "diff" lists the counted rows, matched or not.
      EXPECT_EQ(d["total"], w.book ? 2 : 2);
      const Json& a = d["audit"];
      EXPECT_EQ(a["counted"], 2);
      EXPECT_EQ(a["pieces"], 3);
      EXPECT_EQ(a["items"], 2);
      EXPECT_EQ(a["short"], w.book ? 2 : 0);
      EXPECT_EQ(a["shortQty"], w.book ? 5 : 0);
      EXPECT_EQ(a["shortValue"], w.book && w.cost ? 60000 + 4 * 12000 : 0);
      for (const auto& row : d["rows"]) {
        EXPECT_EQ(row["book"] != 0, w.book) << row.dump();
        EXPECT_EQ(row["cost"] != 0, w.cost) << row.dump();
      }
      Json listed = s.get(w.name, "/api/audits");
      EXPECT_EQ(listed["audits"][0]["shortValue"], a["shortValue"]);
      EXPECT_EQ(listed["locations"], Json::array({"R1"}));
      EXPECT_EQ(s.get(w.name, "/api/audits/" + id + "/items/shirt/serials"),
                w.book ? Json::array({"A1", "A2"}) : Json::array());
    }
    // A serial sold before the count: staff learn it is not in the books
    // only when they may see the books.
    testshop::writeOn(*s.st, [](sqlite::WriteTx& tx) {
      tx.exec("UPDATE opening_stock SET qty = 1, serials = 'A1' WHERE item_id = 'shirt'");
    });
    s.post("staff", "/api/audits/" + id + "/undo", R"({"device":"p1"})");
    s.post("staff", "/api/audits/" + id + "/undo", R"({"device":"p1"})");
    s.post("staff", "/api/audits/" + id + "/scan", R"({"code":"A1","device":"p1"})");
    testshop::writeOn(*s.st, [](sqlite::WriteTx& tx) {
      tx.exec("UPDATE opening_stock SET qty = 2, serials = 'A1, A2' WHERE item_id = 'shirt'");
      tx.exec(
          "INSERT INTO sales (id, vtype, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
          "taxable, tax, round_off, total, paid, due, created_at) VALUES ('out-1', 'sale', 'T', 1, '2026-12-01', "
          "'garments', 'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x')");
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
          "tax, amount, stock_qty, serials) VALUES ('out-1', 1, 'shirt', 'Shirt', 'PCS', 1, 0, 0, 0, 0, 0, 0, 0, -1, "
          "'A2')");
    });
    hit = s.post("staff", "/api/audits/" + id + "/scan", R"({"code":"A2","device":"p1"})");
    EXPECT_EQ(hit["notInBook"], !blind);
  }
}

TEST(AuditRoutes, StartFinishAndReopenShowValuesOnlyWithTheSeeCostRight) {
  AuditRoutesShop s;
  const std::string id = s.post("owner", "/api/audits", "{}")["id"].get<std::string>();
  s.post("staff", "/api/audits/" + id + "/scan", R"({"code":"SO","device":"p1"})");
  Json done = s.post("owner", "/api/audits/" + id + "/finish", "{}");
  EXPECT_EQ(done["shortValue"], 5 * 12000);
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(s.get("staff", "/api/audits")["audits"][0]["shortValue"], 0);
  // The adjustment voucher's lines are at cost: refused without the right,
  // as a purchase is.
  const std::string voucher = "/api/sales/" + done["saleId"].get<std::string>();
  EXPECT_EQ(s.get("owner", voucher)["lines"][0]["price"], 12000);
  EXPECT_EQ(s.get("buyer", voucher)["lines"][0]["price"], 12000);
  http::Answer refused = s.call("staff", "GET", voucher);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(Json::parse(refused.body, nullptr, false)["code"], "not_allowed");
  Json open = s.post("owner", "/api/audits/" + id + "/reopen", "");
  EXPECT_EQ(open["status"], "open");
  EXPECT_EQ(open["shortValue"], 5 * 12000);
}

TEST(AuditRoutes, TheWorkbookHoldsEveryRowAndMoneyOnlyWithTheRights) {
  AuditRoutesShop s;
  testshop::writeOn(*s.st, [](sqlite::WriteTx& tx) {
    for (int i = 0; i < 3000; ++i)
      tx.exec(
          "INSERT INTO items (id, sector, name, price, cost, location, created_at, updated_at) "
          "VALUES (?, 'garments', ?, 100, 250, 'R1', 'x', 'x')",
          "bulk-" + std::to_string(i), "Bulk " + std::to_string(i));
  });
  const std::string id = s.post("owner", "/api/audits", R"({"name":"Big","blind":true})")["id"].get<std::string>();
  testshop::writeOn(*s.st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO stock_audit_items (audit_id, item_id, counted, book, cost, first_at, last_at, last_by) "
        "SELECT ?, id, 2, 0, cost, 't', 't', 'Asha' FROM items WHERE id LIKE 'bulk-%'",
        id);
  });
  http::Answer owner = s.call("owner", "GET", "/api/audits/" + id + "?format=xlsx&show=counted");
  ASSERT_EQ(owner.status, 200) << owner.body.substr(0, 200);
  sheet::Rows rows = sheet::ReadXLSX(owner.body);
  // The title line, the headings, 3000 rows and the total.
  ASSERT_EQ(rows.size(), 3003u);
  EXPECT_EQ(rows[0][0], "Stock audit " + std::to_string(1) + " - Big");
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Item", "Group", "Location", "Barcode", "Unit", "Counted", "In books",
                                               "Difference", "Purchase rate", "Difference value", "Serial numbers",
                                               "Counted by"}));
  EXPECT_EQ(rows[2][5], "2");
  EXPECT_EQ(rows[2][9], "5");  // 2 × 2.50, the reader shows the number
  EXPECT_EQ(rows.back()[0], "Total");
  EXPECT_EQ(rows.back()[9], "15000");  // 3000 × 5.00

  http::Answer clerk = s.call("clerk", "GET", "/api/audits/" + id + "?format=xlsx&lang=hi");
  ASSERT_EQ(clerk.status, 200);
  rows = sheet::ReadXLSX(clerk.body);
  ASSERT_EQ(rows.size(), 2u + 3002u);  // every item of the audit (the shirt and socks uncounted), no total
  EXPECT_EQ(rows[1].size(), 8u);       // blind: no book, difference or money columns
  EXPECT_EQ(rows[1][0], "सामान");
  EXPECT_EQ(s.call("staff", "GET", "/api/audits/" + id + "?format=xlsx").status, 403);
}

TEST(ReorderRoutes, TheWorkbookShowsMoneyOnlyWithTheSeeCostRight) {
  AuditRoutesShop s;
  // The shirt (2 in stock, minimum 4, maximum 10) orders 8 at 600.00.
  http::Answer owner = s.call("owner", "GET", "/api/reports/reorder?format=xlsx");
  ASSERT_EQ(owner.status, 200);
  sheet::Rows rows = sheet::ReadXLSX(owner.body);
  ASSERT_EQ(rows.size(), 4u);  // title, headings, the shirt, the total
  EXPECT_EQ(rows[0][0], "Items to order");
  EXPECT_EQ(rows[1].back(), "Value");
  EXPECT_EQ(rows[2][0], "Shirt");
  EXPECT_EQ(rows[2][7], "8");
  EXPECT_EQ(rows[3][0], "Total");
  EXPECT_EQ(rows[3][11], "4800");
  http::Answer clerk = s.call("clerk", "GET", "/api/reports/reorder?format=xlsx");
  rows = sheet::ReadXLSX(clerk.body);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].size(), 10u);
  Json j = s.get("buyer", "/api/reports/reorder");
  EXPECT_EQ(j["rows"][0]["cost"], 60000);
  EXPECT_EQ(s.get("staff", "/api/reports/reorder")["rows"][0]["cost"], 0);
}

}  // namespace
}  // namespace zlm::api
