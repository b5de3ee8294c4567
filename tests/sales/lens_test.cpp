// Lens orders: purchase orders naming the customer's voucher they are for,
// with that voucher as it stands now and the arrival of the lenses, over
// vouchers stored and converted through the real save. Cancellations are set
// on the stored rows.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "sales/jobs.h"
#include "sales_fixture.h"
#include "support/fake_time.h"

namespace zlm::sales {
namespace {

using core::Json;
using testing::bill;
using testing::contextFor;
using testing::line;

// Noon UTC of 2026-05-11.
constexpr int64_t kLensNow = 1778500800;

// FakeTime stands first among the bases, so the clock is already at noon of 2026-05-11 when the
// database base is constructed.
struct LensDb : testing::FakeTime, testing::SalesDb {
  LensDb() : FakeTime(core::Time(std::chrono::seconds(kLensNow))) {}

  // Stores one voucher through the real save and returns its id. With no lines given it sells or
  // buys one soap at 5000, and the party follows the side of vtype.
  std::string save(const std::string& vtype, const std::string& id, const std::string& date,
                   Json attrs = Json::object(), std::vector<std::string> sources = {},
                   std::vector<SaleLineInput> lines = {}) {
    // A second passes before every save, so no two vouchers saved here share a creation time and
    // "newest first" has one answer.
    clock.advance(std::chrono::seconds(1));
    SaleInput in = bill(id, lines.empty() ? std::vector<SaleLineInput>{line("soap", 1, 5000)} : std::move(lines));
    in.BillDate = date;
    in.Party.Mobile = PurchaseSide(vtype) ? "9700000001" : "9800000001";
    in.Party.Name = PurchaseSide(vtype) ? "Lens Lab" : "Asha";
    in.Attrs = std::move(attrs);
    in.Sources = std::move(sources);
    // Codes typed by hand: a purchase gives the item no code a later sale must choose among.
    company::SaleContext ctx = contextFor(vtype);
    ctx.Barcode.Mode = "manual";
    SalesDb::save(ctx, in);
    return id;
  }
  // A lens order for the customer's voucher, needed by needBy ("" for none).
  std::string lens(const std::string& id, const std::string& forID, const std::string& needBy = "",
                   const std::string& date = "2026-05-01") {
    // The number and name are fixed whatever forID is, so ForNo and ForName can be checked even
    // when no such voucher is stored.
    Json attrs = {{"lensFor", {{"id", forID}, {"no", "SO-1"}, {"name", "Asha"}, {"eyes", "both"}}}};
    // Without a need date the key is left out, not stored as an empty text.
    if (!needBy.empty()) attrs["deliveryDate"] = needBy;
    return save("purchase_order", id, date, attrs);
  }
  // Runs SQL straight on the stored rows in a write transaction, past the checks of the save, to
  // reach states such as broken attrs.
  void set(const std::string& sql) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }
  std::vector<LensOrder> list(const LensQuery& query) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return LensOrders(q, query); });
  }
  // Keeps the order of the list, so comparing ids checks the sorting as well as the choice.
  std::vector<std::string> ids(const LensQuery& query) {
    std::vector<std::string> out;
    for (const LensOrder& o : list(query)) out.push_back(o.ID);
    return out;
  }
};

LensQuery since(const std::string& date) {
  LensQuery q;
  q.Since = date;
  return q;
}

// Seven vouchers are saved and one is listed; each of the others breaks a single condition. The
// customer's voucher itself is never stored, so being listed does not depend on its existence.
TEST(LensOrders, OnlyStandingPurchaseOrdersThatNameACustomerVoucher) {
  LensDb db;
  db.lens("lens-plain-00001", "cust-order-00001");
  // The id is a number, not a text, and so names no voucher.
  db.save("purchase_order", "lens-number-0001", "2026-05-01", Json::parse(R"({"lensFor":{"id":7}})"));
  db.save("purchase_order", "lens-none-000001", "2026-05-01", Json::parse(R"({"deliveryDate":"2026-05-02"})"));
  db.save("purchase_order", "lens-flat-000001", "2026-05-01", Json::parse(R"({"lensFor":"cust-order-00001"})"));
  db.save("sale_order", "lens-sale-side01", "2026-05-01", Json::parse(R"({"lensFor":{"id":"x"}})"));
  db.lens("lens-cancelled01", "cust-order-00001");
  db.set("UPDATE sales SET cancelled = '2026-05-02' WHERE id = 'lens-cancelled01'");
  db.lens("lens-bad-json-01", "cust-order-00001");
  // The JSON stops after the colon. Such a row must be passed over without failing the query, or
  // one bad row would hide the good ones.
  db.set("UPDATE sales SET attrs = '{\"lensFor\":' WHERE id = 'lens-bad-json-01'");
  EXPECT_EQ(db.ids(since("2026-04-11")), std::vector<std::string>{"lens-plain-00001"});
}

TEST(LensOrders, TheCustomerVoucherIsFollowedOneConversion) {
  LensDb db;
  db.save("sale_order", "cust-order-00001", "2026-05-01");
  db.lens("lens-order-00001", "cust-order-00001", "2026-05-09");
  db.lens("lens-missing-001", "no-such-voucher1");

  LensQuery q = since("2026-04-11");
  // Queries afresh at each call, so it shows the rows as the last write left them. An id not
  // listed fails the test and yields an empty LensOrder, letting the later checks run.
  auto byID = [&](const std::string& id) {
    for (const LensOrder& o : db.list(q))
      if (o.ID == id) return o;
    ADD_FAILURE() << id << " is not listed";
    return LensOrder{};
  };
  EXPECT_EQ(byID("lens-order-00001").ForLiveID, "cust-order-00001");

  // The order made into a bill: the bill is the customer's voucher now.
  db.save("sale", "cust-bill-000001", "2026-05-03", Json::object(), {"cust-order-00001"});
  db.set("UPDATE sales SET status = 'ready' WHERE id = 'cust-bill-000001'");
  // Order and bill get different statuses, so the "ready" expected below can only come from the
  // bill.
  db.set("UPDATE sales SET status = 'pending' WHERE id = 'cust-order-00001'");
  LensOrder o = byID("lens-order-00001");
  // ForID stays as written on the lens order; only ForLiveID moves on to the bill.
  EXPECT_EQ(o.ForID, "cust-order-00001");
  EXPECT_EQ(o.ForLiveID, "cust-bill-000001");
  EXPECT_EQ(o.ForStatus, "ready");
  EXPECT_FALSE(o.ForGone);
  EXPECT_EQ(o.ForNo, "SO-1");
  EXPECT_EQ(o.ForName, "Asha");
  EXPECT_EQ(o.NeedBy, "2026-05-09");

  db.set("UPDATE sales SET cancelled = '2026-05-04' WHERE id = 'cust-bill-000001'");
  // Only the bill was cancelled, so ForGone goes by the voucher now live, not by the order named
  // in lensFor.
  EXPECT_TRUE(byID("lens-order-00001").ForGone);

  // A customer voucher that does not exist.
  o = byID("lens-missing-001");
  EXPECT_EQ(o.ForID, "no-such-voucher1");
  EXPECT_EQ(o.ForLiveID, "");
  EXPECT_EQ(o.ForStatus, "");
  // Gone means cancelled; a voucher that was never found is shown by the empty ForLiveID instead.
  EXPECT_FALSE(o.ForGone);
}

TEST(LensOrders, ArrivedOnesStayForTheDaysAskedPendingOnesAlways) {
  LensDb db;
  db.lens("lens-pending-001", "cust-order-00001", "", "2026-01-01");
  db.lens("lens-came-old-01", "cust-order-00001", "", "2026-03-01");
  db.save("purchase", "purchase-old-001", "2026-04-01", Json::object(), {"lens-came-old-01"});  // 40 days ago
  db.lens("lens-came-new-01", "cust-order-00001", "", "2026-05-01");
  db.save("purchase", "purchase-new-001", "2026-05-10", Json::object(), {"lens-came-new-01"});

  // Since is held against the arrival date: 2026-04-01 falls before 2026-04-11 and is dropped.
  // From 2026-03-12 it is kept, though its lens order dates from 2026-03-01. The pending order of
  // January shows both times.
  EXPECT_EQ(db.ids(since("2026-04-11")), (std::vector<std::string>{"lens-pending-001", "lens-came-new-01"}));
  EXPECT_EQ(db.ids(since("2026-03-12")),
            (std::vector<std::string>{"lens-pending-001", "lens-came-new-01", "lens-came-old-01"}));
  // Index 1 relies on the order checked above, where the pending one comes first.
  const LensOrder came = db.list(since("2026-04-11"))[1];
  EXPECT_EQ(came.Arrived, db.get("purchase-new-001").Series + "-" + std::to_string(db.get("purchase-new-001").BillNo));
  EXPECT_EQ(came.ArrivedOn, "2026-05-10");
  EXPECT_EQ(db.list(since("2026-04-11"))[0].Arrived, "");

  // Dates choose by the lens order's own date, arrived or not.
  LensQuery dated;
  // With From set, Since no longer counts: both arrivals precede 2026-05-11 and are still listed,
  // while the pending order of 2026-01-01 now drops out.
  dated.From = "2026-02-01";
  dated.Since = "2026-05-11";
  EXPECT_EQ(db.ids(dated), (std::vector<std::string>{"lens-came-new-01", "lens-came-old-01"}));
  dated.From = "";
  // To includes its own day, as the lens order dated 2026-03-01 shows.
  dated.To = "2026-03-01";
  EXPECT_EQ(db.ids(dated), (std::vector<std::string>{"lens-pending-001", "lens-came-old-01"}));
  // Ids choose with no date limit.
  LensQuery forOne;
  forOne.For = {"cust-order-00001"};
  forOne.Since = "2026-05-11";
  // The pending order and both arrivals, although Since is later than either arrival.
  EXPECT_EQ(db.list(forOne).size(), 3u);
}

TEST(LensOrders, PendingByNeedDateThenArrivalsLatestFirst) {
  LensDb db;
  db.lens("lens-need-0502-1", "c1-customer-0001", "2026-05-02");
  db.lens("lens-no-need-001", "c1-customer-0001");
  db.lens("lens-need-0501-1", "c1-customer-0001", "2026-05-01");
  db.lens("lens-no-need-002", "c1-customer-0001");  // newer: first of those without
  // The later arrival was ordered first: arrivals go by their date, not by creation.
  db.lens("lens-came-0507-1", "c1-customer-0001");
  // Saved last and dated before Since, yet it is listed, for it arrived on 2026-05-05; it comes
  // after the arrival of 2026-05-07 despite being the newer row.
  db.lens("lens-came-0505-1", "c1-customer-0001", "2026-04-01");
  db.save("purchase", "purchase-0507-01", "2026-05-07", Json::object(), {"lens-came-0507-1"});
  db.save("purchase", "purchase-0505-01", "2026-05-05", Json::object(), {"lens-came-0505-1"});

  EXPECT_EQ(db.ids(since("2026-04-11")),
            (std::vector<std::string>{"lens-need-0501-1", "lens-need-0502-1", "lens-no-need-002", "lens-no-need-001",
                                      "lens-came-0507-1", "lens-came-0505-1"}));
}

TEST(LensOrders, OnlyTheFirstTwoHundredIdsAreLookedUp) {
  LensDb db;
  LensQuery q;
  q.Since = "2026-05-11";
  for (int i = 0; i < 250; ++i) q.For.push_back("customer-" + std::to_string(1000000 + i));
  // Index 199 is the 200th id, the last one looked up; index 200 is the first one left out.
  db.lens("lens-for-0199-01", q.For[199]);
  db.lens("lens-for-0200-01", q.For[200]);
  db.lens("lens-for-0000-01", q.For[0]);
  // The order for id 0 was saved last, so it leads: the result follows creation, not the place in
  // For.
  EXPECT_EQ(db.ids(q), (std::vector<std::string>{"lens-for-0000-01", "lens-for-0199-01"}));
}

TEST(LensOrders, TheFiveHundredNewestAreListed) {
  LensDb db;
  // One transaction holds all 505 saves, so the clock is moved by hand here instead of by the save
  // helper.
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    for (int i = 1; i <= 505; ++i) {
      db.clock.advance(std::chrono::seconds(1));
      SaleInput in = bill("lens-many-" + std::to_string(1000000 + i), {line("soap", 1, 5000)});
      in.BillDate = "2026-05-01";
      in.Party.Mobile = "9700000001";
      in.Attrs = {{"lensFor", {{"id", "cust-order-00001"}}}};
      SaveSale(tx, contextFor("purchase_order"), in);
    }
  });
  const auto listed = db.ids(since("2026-04-11"));
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed.front(), "lens-many-1000505");
  // Of 505 orders the five oldest fall away, so number 6 is the last one listed.
  EXPECT_EQ(listed.back(), "lens-many-1000006");
}

TEST(LensOrders, AnOrderAnswersItsFieldsInOrder) {
  LensDb db;
  db.save(
      "purchase_order", "lens-answer-0001", "2026-05-01",
      Json::parse(
          R"({"lensFor":{"id":"cust-order-00001","no":"SO-1","name":"Asha","eyes":"left"},"deliveryDate":"2026-05-09"})"),
      {}, {line("soap", 2, 5000), line("rice", 1.5, 10000), line("soap", 1, 5000)});
  db.set("UPDATE sales SET note = 'rush' WHERE id = 'lens-answer-0001'");
  const Sale stored = db.get("lens-answer-0001");
  const auto orders = db.list(since("2026-04-11"));
  ASSERT_EQ(orders.size(), 1u);
  const LensOrder& o = orders[0];
  // Items follow the voucher's lines: a repeated item is not merged with its earlier line, and a
  // quantity of 1 is left unsaid.
  EXPECT_EQ(o.Items, "Soap \u00d72, Rice \u00d71.5, Soap");
  EXPECT_EQ(o.Total, stored.Total);
  EXPECT_EQ(o.Note, "rush");
  EXPECT_EQ(o.SupplierID, stored.PartyID);
  // Without this, two empty ids would pass the comparison above.
  EXPECT_FALSE(o.SupplierID.empty());
  EXPECT_EQ(o.Supplier, "Lens Lab");
  EXPECT_EQ(o.SupplierMobile, "9700000001");

  const Json out = LensOrderJson(o);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  // The expected keys are not alphabetical, so this holds only while Json keeps keys as inserted;
  // a map sorted by key would fail.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id",      "series",    "billNo",    "billDate", "supplierId", "supplier",  "supplierMobile",
                      "attrs",   "items",     "total",     "note",     "needBy",     "forId",     "forNo",
                      "forName", "forLiveId", "forStatus", "forGone",  "arrived",    "arrivedOn", "createdAt"}));
  // The attrs go out as a nested object, not as the text of one.
  EXPECT_EQ(out["attrs"]["lensFor"]["eyes"], "left");
  EXPECT_EQ(out["forGone"], false);
  EXPECT_EQ(out["createdAt"], stored.CreatedAt);
}

}  // namespace
}  // namespace zlm::sales
