// The job routes (work list, report, status) and the lens-order list over
// HTTP: who may call them, what users without the bills right see, how the
// query is read, and the voucher-type rights of a status change.
#include <gtest/gtest.h>

#include <chrono>

#include "sales/sales_fixture.h"
#include "sales_shop.h"
#include "support/fake_time.h"

namespace zlm::api {
namespace {

using core::Json;
using testing::bill;
using testing::contextFor;
using testing::line;

// Noon UTC of 2026-05-11.
constexpr int64_t kToday = 1778500800;

// A garments shop on a fixed clock, where save() and set() write straight to the database and ok()
// and refused() send requests as a named user. A test can therefore lay down vouchers that its
// caller may not make. FakeTime is a base class, so it is built before shop and destroyed after
// it. The three users added here hold different sets of rights, which separates the check of the
// bills right from that of the voucher type.
struct JobsApp : testing::FakeTime {
  testshop::SalesShop shop;

  JobsApp() : FakeTime(core::Time(std::chrono::seconds(kToday))) {
    testing::writeOn(*shop.st, [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, stockable, created_at, updated_at) "
          "VALUES ('alteration', 'garments', 'Alteration', 20000, 0, 0, 'x', 'x')");
    });
    users::Perms seller;  // makes sale bills, without the bills right
    seller.vouchers = {"sale"};
    users::Perms clerk;  // the bills right, but makes only receipts
    clerk.bills = true;
    clerk.vouchers = {"receipt"};
    users::Perms lens;  // purchase-side types are kept only with the see-cost right
    lens.vouchers = {"purchase_order"};
    lens.seeCost = true;
    shop.tokens["seller"] = shop.signIn(shop.addUser("Sona", "4444", seller), "4444");
    shop.tokens["clerk"] = shop.signIn(shop.addUser("Kiran", "5555", clerk), "5555");
    shop.tokens["lens"] = shop.signIn(shop.addUser("Lata", "6666", lens), "6666");
  }

  std::string save(const std::string& vtype, const std::string& id, const std::string& date, Json attrs,
                   std::vector<std::string> sources = {}) {
    // Moves the clock on by a second for each voucher, so no two are saved at the same moment.
    clock.advance(std::chrono::seconds(1));
    sales::SaleInput in = bill(id, {line("shirt", 1, 100000), line("alteration", 1, 20000)});
    in.BillDate = date;
    // The purchase side gets its own number, so the lens test can tell the supplier's mobile from
    // the customer's.
    in.Party.Mobile = sales::PurchaseSide(vtype) ? "9700000001" : "9800000001";
    in.Attrs = std::move(attrs);
    in.Sources = std::move(sources);
    testing::writeOn(*shop.st, [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, contextFor(vtype, "garments"), in); });
    return id;
  }
  void set(const std::string& sql) {
    testing::writeOn(*shop.st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }
  Json ok(const std::string& who, const std::string& method, const std::string& target, const std::string& body = "") {
    auto a = shop.call(who, method, target, body);
    EXPECT_EQ(a.status, 200) << method << " " << target << "\n" << a.body;
    return Json::parse(a.body, nullptr, false);
  }
  // The status and error sentence of a refused call.
  std::pair<int, std::string> refused(const std::string& who, const std::string& method, const std::string& target,
                                      const std::string& body = "") {
    auto a = shop.call(who, method, target, body);
    const Json j = Json::parse(a.body, nullptr, false);
    return {a.status, j.is_object() && j.contains("error") ? j["error"].get<std::string>() : a.body};
  }
};

// Due on 2026-05-10, one day before the fixture's today, so the job counts as late. The filled
// alter detail is what makes a voucher a job in these tests; a bill saved with an empty object is
// none.
const Json kWork = Json::parse(R"({"alter":["Hemming"],"alterDue":"2026-05-10","tailor":"Ravi"})");

TEST(JobRoutes, TheListReportAndStatusOfAJob) {
  JobsApp t;
  t.save("sale", "job-route-000001", "2026-05-01", kWork);
  t.save("sale", "plain-bill-00001", "2026-05-01", Json::object());
  t.save("sale", "job-cancelled-01", "2026-05-01", kWork);
  t.set("UPDATE sales SET cancelled = '2026-05-02' WHERE id = 'job-cancelled-01'");

  Json list = t.ok("staff", "GET", "/api/jobs?field=alter&due=alterDue");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "job-route-000001");
  EXPECT_EQ(list[0]["items"], "Shirt, Alteration");
  EXPECT_EQ(list[0]["attrs"], kWork);

  // earned is 20000, the alteration line alone, although the bill also has a shirt at 100000. The
  // query gives no end date, so the report runs to today.
  Json report = t.ok("staff", "GET", "/api/reports/jobs?field=alter&due=alterDue&who=tailor&today=2026-05-11");
  EXPECT_EQ(report["jobs"], 1);
  EXPECT_EQ(report["late"], 1);
  EXPECT_EQ(report["earned"], 20000);
  EXPECT_EQ(report["to"], "2026-05-11");
  EXPECT_EQ(report["tailors"][0]["name"], "Ravi");
  // "today" that is no date counts as the server's today; so does none.
  EXPECT_EQ(t.ok("staff", "GET", "/api/reports/jobs?field=alter&due=alterDue&today=2026-02-30")["late"], 1);
  EXPECT_EQ(t.ok("staff", "GET", "/api/reports/jobs?field=alter&due=alterDue&today=2026-05-09")["late"], 0);

  Json sale = t.ok("staff", "PUT", "/api/jobs/job-route-000001/status", R"({"field":"alter","status":"delivered"})");
  EXPECT_EQ(sale["status"], "delivered");
  EXPECT_EQ(sale["id"], "job-route-000001");
  EXPECT_EQ(sale["lines"][0]["itemCost"], 0);  // answered as a read shows it to staff
  // A delivered job leaves the work list, while the report still counts it, now as done.
  EXPECT_EQ(t.ok("staff", "GET", "/api/jobs?field=alter"), Json::array());
  EXPECT_EQ(t.ok("staff", "GET", "/api/reports/jobs?field=alter")["done"], 1);

  using R = std::pair<int, std::string>;
  EXPECT_EQ(t.refused("staff", "PUT", "/api/jobs/job-route-000001/status", R"({"field":"alter","status":"lost"})"),
            R(400, "This status was removed. Please choose another one."));
  EXPECT_EQ(t.refused("staff", "PUT", "/api/jobs/job-route-000001/status", "{"),
            R(400, "The request could not be read. Please try again."));
  EXPECT_EQ(t.refused("staff", "PUT", "/api/jobs/job-route-000001/status", R"({"field":"alter;","status":"ready"})"),
            R(400, "Unknown detail"));
  EXPECT_EQ(t.refused("staff", "PUT", "/api/jobs/plain-bill-00001/status", R"({"field":"alter","status":"ready"})"),
            R(404, "Not found"));
  EXPECT_EQ(t.refused("staff", "PUT", "/api/jobs/job-cancelled-01/status", R"({"field":"alter","status":"ready"})"),
            R(404, "Not found"));
  // None of the refused requests that asked for "ready" may have written it to a voucher.
  EXPECT_EQ(t.shop.count("SELECT count(*) FROM sales WHERE status = 'ready'"), 0);

  // The %20 arrives as a blank, which a detail name may not hold. The name of 41 letters is
  // refused for its length alone, and who goes through the same check as field.
  EXPECT_EQ(t.refused("staff", "GET", "/api/jobs?field=alter%20x"), R(400, "Unknown detail"));
  EXPECT_EQ(t.refused("staff", "GET", "/api/jobs?field=" + std::string(41, 'a')), R(400, "Unknown detail"));
  EXPECT_EQ(t.refused("staff", "GET", "/api/reports/jobs?field=alter&who=tail%27)"), R(400, "Unknown detail"));
  // A range date that does not exist is refused, while a bad today above is replaced by the
  // server's date.
  EXPECT_EQ(t.refused("staff", "GET", "/api/reports/jobs?field=alter&from=2025-13-01"),
            R(400, "Report date is not valid"));
  EXPECT_EQ(t.refused("staff", "GET", "/api/reports/jobs?field=alter&from=2026-05-12&to=2026-05-11"),
            R(400, "The start date is after the end date"));
}

TEST(JobRoutes, MoneyInTheReportIsForTheBillsRight) {
  JobsApp t;
  t.save("sale", "job-money-000001", "2026-05-01", kWork);
  // The seller makes sale bills but lacks the bills right: the report's
  // money is 0, while the work list still shows what is owed.
  Json report = t.ok("seller", "GET", "/api/reports/jobs?field=alter");
  EXPECT_EQ(report["earned"], 0);
  EXPECT_EQ(report["list"][0]["total"], 0);
  EXPECT_EQ(report["list"][0]["due"], 0);
  EXPECT_EQ(report["jobs"], 1);
  Json list = t.ok("seller", "GET", "/api/jobs?field=alter");
  EXPECT_GT(list[0]["total"].get<int64_t>(), 0);
  EXPECT_GT(list[0]["due"].get<int64_t>(), 0);

  // The clerk shows that the bills right is enough, even without the right to make sale bills. The
  // amounts are compared with those of the seller's work list, so the report must show the same
  // money and not just something above 0.
  for (const char* who : {"owner", "clerk"}) {
    report = t.ok(who, "GET", "/api/reports/jobs?field=alter");
    EXPECT_EQ(report["earned"], 20000) << who;
    EXPECT_EQ(report["list"][0]["total"], list[0]["total"]) << who;
    EXPECT_EQ(report["list"][0]["due"], list[0]["due"]) << who;
  }
}

TEST(JobRoutes, AStatusChangeTakesTheRightsOfTheVoucherType) {
  JobsApp t;
  t.save("sale", "job-rights-00001", "2026-05-01", kWork);
  t.save("sale_order", "job-rights-order", "2026-05-01", kWork);
  // The clerk passes the route with the bills right but makes no sale
  // bills: the job stays as it was.
  auto a = t.shop.call("clerk", "PUT", "/api/jobs/job-rights-00001/status", R"({"field":"alter","status":"ready"})");
  EXPECT_EQ(a.status, 403) << a.body;
  // The seller makes sale bills but not sale orders.
  a = t.shop.call("seller", "PUT", "/api/jobs/job-rights-order/status", R"({"field":"alter","status":"ready"})");
  EXPECT_EQ(a.status, 403) << a.body;
  // Both refusals must come before any write, so neither voucher may carry a status yet.
  EXPECT_EQ(t.shop.count("SELECT count(*) FROM sales WHERE status <> ''"), 0);
  // The same two requests pass with callers who hold the rights, so the 403 answers came from who
  // asked and not from the jobs or the bodies.
  EXPECT_EQ(
      t.ok("seller", "PUT", "/api/jobs/job-rights-00001/status", R"({"field":"alter","status":"ready"})")["status"],
      "ready");
  EXPECT_EQ(
      t.ok("owner", "PUT", "/api/jobs/job-rights-order/status", R"({"field":"alter","status":"ready"})")["status"],
      "ready");
  // Staff without the see-cost right are answered without item costs.
  EXPECT_EQ(t.ok("seller", "PUT", "/api/jobs/job-rights-00001/status",
                 R"({"field":"alter","status":""})")["lines"][0]["itemCost"],
            0);
}

TEST(LensRoutes, DaysIdsAndDatesAreReadFromTheQuery) {
  JobsApp t;
  const Json lensFor = Json::parse(R"({"lensFor":{"id":"cust-order-00001","no":"SO-1","name":"Asha"}})");
  t.save("sale_order", "cust-order-00001", "2026-05-01", Json::object());
  t.save("purchase_order", "lens-pending-001", "2026-05-01", lensFor);
  t.save("purchase_order", "lens-came-000001", "2026-03-01", lensFor);
  // Naming lens-came-000001 as its source is what makes that order count as arrived, on the
  // purchase's date. An age of 40 days lies outside the default 30 and inside 60.
  t.save("purchase", "purchase-came-01", "2026-04-01", Json::object(), {"lens-came-000001"});  // 40 days ago

  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& o : t.ok("lens", "GET", "/api/lens-orders" + query)) out.push_back(o["id"].get<std::string>());
    return out;
  };
  const std::vector<std::string> pending{"lens-pending-001"};
  // The comparison is by position: the order dated 2026-05-01 comes before the one dated
  // 2026-03-01, although it was saved earlier.
  const std::vector<std::string> both{"lens-pending-001", "lens-came-000001"};
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // With no for and no dates, the list holds the orders still pending and those that arrived
  // within the given days. Text like 60x counts as no number; read as 60 it would give both. A
  // filled for picks by the customer's order, however long ago the lens came. from and to go by
  // the order's own date: from=2026-04-01 leaves out the order of 2026-03-01 although it arrived
  // on that very day. Next to dates, days has no effect, as days=1 shows.
  const Case cases[] = {
      {"", pending},
      {"?days=30", pending},
      {"?days=60", both},
      {"?days=366", both},
      {"?days=0", pending},    // outside 1..366: 30
      {"?days=400", pending},  // outside 1..366: 30
      {"?days=week", pending},
      {"?days=60x", pending},
      {"?for=", pending},   // empty: the default list
      {"?for=,%20,,", {}},  // only commas and blanks: nothing asked
      {"?for=cust-order-00001", both},
      {"?for=%20cust-order-00001%20,other-voucher-01", both},
      {"?for=other-voucher-01", {}},
      {"?from=2026-04-01", pending},
      {"?to=2026-03-31", {"lens-came-000001"}},
      {"?from=2026-03-01&to=2026-05-01&days=1", both},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.want) << c.query;

  const Json o = t.ok("lens", "GET", "/api/lens-orders?for=cust-order-00001")[1];
  EXPECT_EQ(o["forLiveId"], "cust-order-00001");
  // The arrival is the date of the purchase, not the lens order's 2026-03-01, and the mobile is
  // the one save() gives to purchase-side vouchers.
  EXPECT_EQ(o["arrivedOn"], "2026-04-01");
  EXPECT_EQ(o["supplierMobile"], "9700000001");

  using R = std::pair<int, std::string>;
  for (const char* bad : {"?from=2025-13-01", "?to=2025-02-30", "?from=yesterday&for=cust-order-00001"})
    EXPECT_EQ(t.refused("lens", "GET", std::string("/api/lens-orders") + bad), R(400, "Please pick proper dates."))
        << bad;
  EXPECT_EQ(t.shop.call("staff", "GET", "/api/lens-orders").status, 403);
}

}  // namespace
}  // namespace zlm::api
