#pragma once
// A set-up general shop for the stock report route tests: the owner, a clerk
// with the items and export rights but no see-cost right, a manager who
// sees costs but not the accounts, and a viewer with the items right alone. The sample items of the set-up are put
// out of use, so a test sees only the rows it writes itself.
#include <string>

#include "app_fixture.h"
#include "sheet/read.h"
#include "support/xlsx_reader.h"

namespace zlm::api::testapp {

struct StockShop {
  App app;
  std::string owner, clerk, manager, viewer;

  StockShop() {
    app.ownerPIN("1111");
    users::Perms clerkRights = users::Perms::defaultStaff();
    clerkRights.exportData = true;
    users::Perms managerRights = clerkRights;
    managerRights.seeCost = true;
    const users::User c = app.staff("Clerk", "2222", clerkRights);
    const users::User m = app.staff("Manager", "3333", managerRights);
    users::Perms viewerRights;  // the items right alone
    viewerRights.items = true;
    const users::User v = app.staff("Viewer", "4444", viewerRights);
    app.mode("all");
    app.ready();
    owner = app.signIn("admin", "1111");
    clerk = app.signIn(c.id, "2222");
    manager = app.signIn(m.id, "3333");
    viewer = app.signIn(v.id, "4444");
    EXPECT_EQ(app.call("POST", "/api/setup", R"({"sector":"general"})", kPhone, owner).status, 200);
    app.st().PutSetting("shop_name", "Ravi Stores");
    writeOn(app.st(), [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0, stockable = 0"); });
  }

  // Runs SQL of the test's own rows.
  void rows(const std::string& sql) {
    writeOn(app.st(), [&](sqlite::WriteTx& tx) { tx.execScript(sql); });
  }
  Answer get(const std::string& token, const std::string& target) { return app.call("GET", target, "", kPhone, token); }
  core::Json getJson(const std::string& token, const std::string& target) {
    Answer a = get(token, target);
    EXPECT_EQ(a.status, 200) << target << "\n" << a.body;
    return core::Json::parse(a.status == 200 ? a.body : "null");
  }
  // The first sheet of a workbook answer, each row cut after its last cell with text.
  sheet::Rows sheet(const std::string& token, const std::string& target) {
    Answer a = get(token, target);
    EXPECT_EQ(a.status, 200) << target << "\n" << a.body;
    if (a.status != 200) return {};
    sheet::Rows rows = sheet::ReadXLSX(a.body);
    for (auto& r : rows)
      while (!r.empty() && r.back().empty()) r.pop_back();
    return rows;
  }
  // Every sheet as a spreadsheet program reads it.
  nlohmann::json book(const std::string& token, const std::string& target) {
    Answer a = get(token, target);
    EXPECT_EQ(a.status, 200) << target << "\n" << a.body;
    return a.status == 200 ? testing::readWorkbook(a.body) : nlohmann::json::array();
  }
};

// A bill of the test's own, one line: SQL text.
inline std::string billSQL(const std::string& id, const std::string& vtype, const std::string& series, int no,
                           const std::string& date, const std::string& party, const std::string& item, double stockQty,
                           int64_t price, const std::string& extraLine = "") {
  const std::string q = std::to_string(stockQty < 0 ? -stockQty : stockQty);
  return "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_name, gross, line_disc, "
         "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES ('" +
         id + "', '" + series + "', " + std::to_string(no) + ", '" + date + "', 'general', 'inclusive', '" + party +
         "', 0, 0, 0, 0, 0, 0, 0, 0, 0, '" + date + "T10:00', '" + vtype +
         "');"
         "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
         "tax, amount, stock_qty" +
         (extraLine.empty() ? "" : ", barcode") + ") VALUES ('" + id + "', 1, '" + item + "', 'x', 'PCS', " + q + ", " +
         std::to_string(price) + ", 0, 0, 0, " +
         std::to_string(static_cast<int64_t>(price * (stockQty < 0 ? -stockQty : stockQty))) + ", 0, " +
         std::to_string(static_cast<int64_t>(price * (stockQty < 0 ? -stockQty : stockQty))) + ", " +
         std::to_string(stockQty) + (extraLine.empty() ? "" : ", '" + extraLine + "'") + ");";
}

}  // namespace zlm::api::testapp
