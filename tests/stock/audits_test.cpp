// Stock audits: what an audit takes in, how counts from many devices land,
// undo by user and device, and finishing into stock while the shop sells.
#include "stock/audits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "billing/billing.h"
#include "company/vouchers.h"
#include "core/errors.h"
#include "core/random.h"
#include "sales/sale.h"
#include "stock/audits_lines.h"
#include "stock/instock.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

company::SaleContext auditShopContext(const std::string& vtype) {
  company::SaleContext c;
  c.Sector = "retail";
  c.PriceMode = "inclusive";
  c.VType = vtype;
  c.Voucher = company::VoucherDefault(vtype, "retail");
  c.TaxSystem = "gst";
  c.Currency = "INR";
  c.RoundTo = 100;
  c.Barcode.Mode = "manual";
  c.Indian = true;
  c.Country = "IN";
  c.ShopState = "27";
  return c;
}

// A retail shop: soap and rice in groups and racks, a shirt in two sizes, a
// phone by serial number, a syrup in two batches, a service, and an item of
// another sector.
struct AuditShop {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  AuditActor owner{"Owner", ""};

  AuditShop() {
    testing::writeOn(st, [](sqlite::WriteTx& tx) {
      tx.execScript(R"sql(
INSERT INTO item_groups (id, sector, name, parent_id, created_at, updated_at) VALUES
  ('g-home', 'retail', 'Home', NULL, 't', 't'), ('g-bath', 'retail', 'Bath', 'g-home', 't', 't'),
  ('g-deep', 'retail', 'Soaps', 'g-bath', 't', 't'), ('g-food', 'retail', 'Food', NULL, 't', 't');
INSERT INTO items (id, sector, name, grp, group_id, barcode, location, price, cost, track, stockable, parent_id,
                   created_at, updated_at) VALUES
  ('soap', 'retail', 'Soap', 'Home › Bath › Soaps', 'g-deep', 'S1', 'A1', 2000, 1000, '', 1, '', 't', 't'),
  ('rice', 'retail', 'Rice', 'Food', 'g-food', 'R1', 'b2', 6000, 5000, '', 1, '', 't', 't'),
  ('shirt', 'retail', 'Shirt', 'Home', 'g-home', 'SH', 'A1', 50000, 30000, '', 1, '', 't', 't'),
  ('shirt-s', 'retail', 'Shirt S', 'Home', 'g-home', 'SH-S', '', 50000, 30000, '', 1, 'shirt', 't', 't'),
  ('shirt-m', 'retail', 'Shirt M', 'Home', 'g-home', 'SH-M', '', 50000, 30000, '', 1, 'shirt', 't', 't'),
  ('phone', 'retail', 'Phone', 'Food', 'g-food', 'P1', '', 100000, 90000, 'serial', 1, '', 't', 't'),
  ('syrup', 'retail', 'Syrup', 'Food', 'g-food', 'SY', '', 500, 300, 'batch', 1, '', 't', 't'),
  ('fix', 'retail', 'Fixing', '', NULL, 'SV', '', 500, 0, '', 0, '', 't', 't'),
  ('pill', 'pharmacy', 'Pill', '', NULL, 'PL', '', 500, 100, '', 1, '', 't', 't');
INSERT INTO item_barcodes (item_id, code, added) VALUES ('rice', 'R-EXTRA', 't');
INSERT INTO opening_stock (item_id, qty, rate, batch, expiry, serials, date) VALUES
  ('soap', 12, 1000, '', '', '', '2026-04-01'), ('rice', 10, 5000, '', '', '', '2026-04-01'),
  ('shirt-s', 4, 30000, '', '', '', '2026-04-01'), ('shirt-m', 3, 30000, '', '', '', '2026-04-01'),
  ('phone', 3, 90000, '', '', 'IM1, IM2, IM3', '2026-04-01'),
  ('syrup', 3, 300, 'A', '2027-01', '', '2026-04-01'), ('syrup', 5, 300, 'B', '2027-06', '', '2026-04-01'),
  ('pill', 7, 100, '', '', '', '2026-04-01');
)sql");
    });
  }

  Audit start(AuditInput in = {}) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) { return StartAudit(tx, "retail", owner, in); });
  }
  AuditHit scan(const std::string& id, const std::string& code, double qty = 0, AuditActor by = {"Owner", ""}) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) { return AuditScan(tx, id, code, qty, by); });
  }
  AuditHit count(const std::string& id, const std::string& item, AuditCountInput in, AuditActor by = {"Owner", ""}) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) { return AuditCount(tx, id, item, in, by); });
  }
  AuditHit undo(const std::string& id, AuditActor by) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) { return AuditUndo(tx, id, by); });
  }
  Audit finish(const std::string& id, AuditFinish in = {}) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) { return FinishAudit(tx, id, owner, in, "gst", "INR"); });
  }
  Audit reopen(const std::string& id) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) { return ReopenAudit(tx, id); });
  }
  Audit get(const std::string& id) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return AuditOf(q, id); });
  }
  AuditPage rows(const std::string& id, AuditQuery q = {}) {
    return testing::readOn(st, [&](sqlite::Conn& c) { return AuditRows(c, id, q); });
  }
  std::vector<std::string> ids(const std::string& id, AuditQuery q = {}) {
    std::vector<std::string> out;
    for (const auto& r : rows(id, q).Rows) out.push_back(r.ItemID);
    return out;
  }
  double stock(const std::string& item) {
    return testing::readOn(st, [&](sqlite::Conn& q) {
      auto s = q.query("SELECT qty FROM item_stock WHERE item_id = ?", item);
      return s.next() ? billing::RoundQty(s.real(0)) : -999.0;
    });
  }
  // Sells qty of the item on a bill of its own, with serials when given.
  std::string sell(const std::string& item, double qty, const std::string& serials = "",
                   const std::string& batch = "") {
    sales::SaleInput in;
    in.ID = core::NewID();
    in.BillDate = "2026-12-01";
    in.Party.Mobile = "9876543210";
    sales::SaleLineInput l;
    l.ItemID = item;
    l.Qty = qty;
    l.Price = 100;
    l.Serials = serials;
    l.Batch = batch;
    l.Barcode = testing::readOn(
        st, [&](sqlite::Conn& q) { return *q.oneText("SELECT barcode FROM items WHERE id = ?", item); });
    in.Lines = {l};
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, auditShopContext("sale"), in); });
    return in.ID;
  }
};

void expectRefused(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "not refused; wanted: " << message;
  } catch (const core::InvalidError& e) {
    EXPECT_EQ(e.what(), message);
  }
}

AuditInput scopeOf(std::vector<std::string> groups, std::vector<std::string> racks, std::string name = "") {
  AuditInput in;
  in.Name = std::move(name);
  in.Scope.Groups = std::move(groups);
  in.Scope.Locations = std::move(racks);
  return in;
}

TEST(AuditScope, TakesActiveStockableLeavesOfTheChosenGroupsAndRacks) {
  struct Case {
    const char* name;
    AuditInput in;
    std::set<std::string> items;
  } cases[] = {
      {"everything", scopeOf({}, {}), {"soap", "rice", "shirt-s", "shirt-m", "phone", "syrup"}},
      {"a top group takes sub-groups at any depth", scopeOf({"g-home"}, {}), {"soap", "shirt-s", "shirt-m"}},
      {"a group and its sub-group", scopeOf({"g-home", "g-bath"}, {}), {"soap", "shirt-s", "shirt-m"}},
      {"racks in any case, variants through the parent", scopeOf({}, {"a1"}), {"soap", "shirt-s", "shirt-m"}},
      {"group and rack both hold", scopeOf({"g-food"}, {"B2"}), {"rice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuditShop shop;
    Audit a = shop.start(c.in);
    EXPECT_EQ(a.Totals.Items, static_cast<int64_t>(c.items.size()));
    auto got = shop.ids(a.ID);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.items);
  }
  // A parent whose variants are all inactive is counted itself.
  AuditShop shop;
  testing::writeOn(shop.st,
                   [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE parent_id = 'shirt'"); });
  EXPECT_EQ(shop.ids(shop.start(scopeOf({"g-home"}, {})).ID), (std::vector<std::string>{"shirt", "soap"}));
}

TEST(AuditStart, TidiesTheChoicesAndRefusesWhatItCannotTake) {
  AuditShop shop;
  Audit a = shop.start(scopeOf({}, {"A1", "  a1 ", "", "B2"}, "  Year   end "));
  EXPECT_EQ(a.Name, "Year end");
  EXPECT_EQ(a.Scope.Locations, (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(a.Where, (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(a.No, 1);
  EXPECT_EQ(a.Status, "open");
  expectRefused([&] { shop.start(); }, "Audit 1 is still being counted. Finish or discard it first.");
  // Another sector is not held back.
  EXPECT_NO_THROW(testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { StartAudit(tx, "pharmacy", {}, {}); }));

  AuditShop other;
  std::string sixty(60, 'x'), hindi;
  for (int i = 0; i < 60; ++i) hindi += "क";
  std::vector<std::string> racks200, racks201 = {"R0"};
  for (int i = 0; i < 200; ++i) racks200.push_back("R" + std::to_string(i));
  for (int i = 0; i < 200; ++i) racks201.push_back("R" + std::to_string(i + 1000));
  std::vector<std::string> collapsing = racks200;
  collapsing.push_back(" r5 ");
  expectRefused([&] { other.start(scopeOf({}, {}, sixty + "y")); }, "Audit name is too long");
  expectRefused([&] { other.start(scopeOf({}, {}, hindi + "क")); }, "Audit name is too long");
  expectRefused([&] { other.start(scopeOf({}, racks201)); }, "Choose fewer groups or racks");
  expectRefused([&] { other.start(scopeOf({}, racks200)); },
                "No item with stock is in what you chose. Choose other groups or racks.");
  expectRefused([&] { other.start(scopeOf({}, collapsing)); },
                "No item with stock is in what you chose. Choose other groups or racks.");
  EXPECT_EQ(other.start(scopeOf({}, {}, hindi)).No, 1);  // refusals took no number
}

TEST(AuditStart, NumbersInTheirOwnCounterAndKeepDiscardedNumbers) {
  AuditShop shop;
  // A bill series that reads like the audits' own takes nothing from them.
  testing::writeOn(shop.st, [](sqlite::WriteTx& tx) {
    tx.exec("INSERT INTO counters (name, value) VALUES ('sale:audit', 41), ('sale:AUDIT', 7)");
  });
  for (int n = 1; n <= 5; ++n) {
    Audit a = shop.start();
    EXPECT_EQ(a.No, n);
    testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { CancelAudit(tx, a.ID, shop.owner); });
  }
  EXPECT_EQ(shop.start().No, 6);
}

TEST(AuditCounting, FreezesTheBookAtTheFirstCountWhileTheShopSells) {
  AuditShop shop;
  Audit a = shop.start();
  AuditHit h = shop.scan(a.ID, "S1");
  ASSERT_TRUE(h.Row);
  EXPECT_EQ(h.Name, "Soap");
  EXPECT_EQ(h.Code, "S1");
  EXPECT_EQ(h.Row->Book, 12);
  EXPECT_EQ(h.Row->Counted, 1);
  shop.sell("soap", 2);
  h = shop.scan(a.ID, " S1 ");
  h = shop.scan(a.ID, "soap");  // by name, any case
  EXPECT_EQ(h.Row->Counted, 3);
  EXPECT_EQ(h.Row->Book, 12);
  EXPECT_EQ(h.Row->Diff, -9);
  // A clear and a new count freeze the book anew.
  shop.count(a.ID, "soap", AuditCountInput{.Clear = true});
  h = shop.scan(a.ID, "S1", 2.5);
  EXPECT_EQ(h.Row->Book, 10);
  EXPECT_EQ(h.Row->Counted, 2.5);
  EXPECT_EQ(h.Change, 2.5);
  // An extra code finds its item.
  EXPECT_EQ(shop.scan(a.ID, "R-EXTRA").Row->ItemID, "rice");
}

TEST(AuditCounting, ScanProblemsAnswerWithoutWriting) {
  AuditShop shop;
  Audit a = shop.start(scopeOf({"g-home"}, {}));
  struct Case {
    const char* code;
    const char* problem;
    bool row;
  } cases[] = {
      {"nothing-has-this", "unknown", false},
      {"SV", "service", false},
      {"SH", "sizes", false},
      {"R1", "outside", false},  // rice is in Food
      {"PL", "unknown", false},  // another sector's item
  };
  for (const auto& c : cases) {
    AuditHit h = shop.scan(a.ID, c.code);
    EXPECT_EQ(h.Problem, c.problem) << c.code;
    EXPECT_EQ(h.Row.has_value(), c.row) << c.code;
  }
  AuditShop all;
  Audit b = all.start();
  AuditHit h = all.scan(b.ID, "P1");
  EXPECT_EQ(h.Problem, "serials");
  ASSERT_TRUE(h.Row);
  EXPECT_FALSE(h.Row->Done);
  EXPECT_EQ(h.Row->Book, 3);
  EXPECT_EQ(shop.get(a.ID).Totals.Counted, 0);
  EXPECT_EQ(all.get(b.ID).Totals.Counted, 0);
  for (double q : {0.0005, 1000001.0, -1.0, 1.0001})
    expectRefused([&] { all.scan(b.ID, "S1", q); }, "Quantity must be between 0.001 and 10,00,000");
  expectRefused([&] { all.scan(b.ID, "  "); }, "Scan a barcode or type one");
  EXPECT_EQ(all.scan(b.ID, "S1", 1000000).Row->Counted, 1000000);
}

TEST(AuditCounting, SerialNumbersCountOncePerPiece) {
  AuditShop shop;
  Audit a = shop.start();
  shop.sell("phone", 1, "IM3");
  AuditHit h = shop.scan(a.ID, "IM1");
  EXPECT_EQ(h.Serial, "IM1");
  EXPECT_FALSE(h.NotInBook);
  EXPECT_EQ(h.Change, 1);
  EXPECT_EQ(h.Row->Book, 2);
  h = shop.scan(a.ID, "IM1");
  EXPECT_TRUE(h.Again);
  EXPECT_EQ(h.Row->Counted, 1);
  h = shop.scan(a.ID, "IM3");  // sold: still counted, marked as not in the books
  EXPECT_TRUE(h.NotInBook);
  EXPECT_EQ(h.Row->Counted, 2);
  EXPECT_EQ(h.Row->Serials, (std::vector<std::string>{"IM1", "IM3"}));
  EXPECT_EQ(testing::readOn(shop.st, [&](sqlite::Conn& q) { return AuditSerials(q, a.ID, "phone"); }),
            (std::vector<std::string>{"IM1", "IM2"}));

  // Typed serials: one entry may hold several, repeats drop out.
  AuditCountInput typed;
  typed.Serials = std::vector<std::string>{"A1, A2", "A2;A1", "IM2"};
  h = shop.count(a.ID, "phone", typed);
  EXPECT_EQ(h.Row->Counted, 3);
  EXPECT_EQ(h.Change, 1);
  typed.Serials = std::vector<std::string>{};
  EXPECT_EQ(shop.count(a.ID, "phone", typed).Row->Counted, 0);
  expectRefused([&] { shop.count(a.ID, "phone", AuditCountInput{.Set = 2}); },
                "Phone is counted by serial number. Scan each piece.");
}

TEST(AuditCounting, TypedCountsAndTheirRefusals) {
  AuditShop shop;
  Audit a = shop.start(scopeOf({"g-home"}, {}));
  EXPECT_EQ(shop.count(a.ID, "soap", AuditCountInput{.Set = 2}).Row->Counted, 2);
  AuditHit h = shop.count(a.ID, "soap", AuditCountInput{.Add = 1.25});
  EXPECT_EQ(h.Row->Counted, 3.25);
  EXPECT_EQ(h.Change, 1.25);
  struct Case {
    const char* item;
    AuditCountInput in;
    const char* message;
  } cases[] = {
      {"soap", {.Add = -4}, "Soap: the count cannot be less than 0"},
      {"soap", {.Set = -1}, "Soap: the count cannot be less than 0"},
      {"soap", {.Set = 10000001}, "Soap: the count is too big"},
      {"soap", {.Set = 1.0005}, "Soap: the count can have at most 3 decimals"},
      {"soap", {}, "Type how many you counted"},
      {"fix", {.Set = 1}, "Fixing is a service; it has no stock to count"},
      {"shirt", {.Set = 1}, "Shirt comes in sizes or colours; count each one"},
      {"rice", {.Set = 1}, "Rice is not part of this audit"},
      {"pill", {.Set = 1}, "This item is no longer there. Please reload."},
      {"gone", {.Set = 1}, "This item is no longer there. Please reload."},
  };
  for (const auto& c : cases) expectRefused([&] { shop.count(a.ID, c.item, c.in); }, c.message);
  // A clear of an uncounted item writes nothing; a counted item that left
  // the scope can still be counted.
  EXPECT_EQ(shop.count(a.ID, "rice", AuditCountInput{.Clear = true}).Change, 0);
  testing::writeOn(shop.st,
                   [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET group_id = 'g-food' WHERE id = 'soap'"); });
  EXPECT_EQ(shop.count(a.ID, "soap", AuditCountInput{.Set = 4}).Row->Counted, 4);
  EXPECT_EQ(shop.scan(a.ID, "S1").Row->Counted, 5);
  EXPECT_EQ(testing::readOn(shop.st, [](sqlite::Conn& q) { return q.oneInt("SELECT COUNT(*) FROM stock_audit_log"); }),
            4);  // refusals leave no log row
}

TEST(AuditUndo, TakesBackOnlyTheDevicesOwnLastChange) {
  AuditShop shop;
  Audit a = shop.start();
  AuditActor phone1{"U", "phone 1"}, phone2{"U", "phone 2"}, other{"V", "phone 1"};
  shop.count(a.ID, "soap", AuditCountInput{.Set = 5}, phone1);
  shop.count(a.ID, "soap", AuditCountInput{.Set = 6}, phone2);
  expectRefused([&] { shop.undo(a.ID, phone1); },
                "Someone changed this item's count after you. Type the right count instead.");
  expectRefused([&] { shop.undo(a.ID, other); }, "Nothing to undo");
  AuditHit h = shop.undo(a.ID, phone2);
  EXPECT_EQ(h.Row->Counted, 5);
  EXPECT_EQ(h.Change, -1);
  EXPECT_EQ(h.Name, "Soap");
  // Now soap shows phone 1's change again, so phone 1 may take it back: the
  // first count goes, and the item is uncounted.
  h = shop.undo(a.ID, phone1);
  EXPECT_FALSE(h.Row->Done);
  expectRefused([&] { shop.undo(a.ID, phone1); }, "Nothing to undo");

  // Undoing a clear brings back the count, the frozen book and the first time.
  shop.count(a.ID, "rice", AuditCountInput{.Set = 7}, phone1);
  shop.sell("rice", 4);
  const std::string first = testing::readOn(shop.st, [&](sqlite::Conn& q) {
    return *q.oneText("SELECT first_at FROM stock_audit_items WHERE item_id = 'rice'");
  });
  shop.count(a.ID, "rice", AuditCountInput{.Clear = true}, phone1);
  h = shop.undo(a.ID, phone1);
  EXPECT_EQ(h.Row->Counted, 7);
  EXPECT_EQ(h.Row->Book, 10);
  EXPECT_EQ(testing::readOn(shop.st,
                            [&](sqlite::Conn& q) {
                              return *q.oneText("SELECT first_at FROM stock_audit_items WHERE item_id = 'rice'");
                            }),
            first);
}

// Several devices scan the same item at once: every scan counts once, and
// each device's undo takes back its own scans only.
TEST(AuditConcurrency, DevicesCountingOneItemAtOnceLoseNoCount) {
  AuditShop shop;
  Audit a = shop.start();
  constexpr int kDevices = 4, kScans = 25;
  std::vector<std::thread> devices;
  std::atomic<int> failures{0};
  for (int d = 0; d < kDevices; ++d)
    devices.emplace_back([&, d] {
      AuditActor by{"U", "phone " + std::to_string(d)};
      for (int i = 0; i < kScans; ++i) {
        try {
          shop.scan(a.ID, i % 2 ? "S1" : "soap", 0, by);
        } catch (...) {
          ++failures;
        }
      }
    });
  for (auto& t : devices) t.join();
  EXPECT_EQ(failures.load(), 0);
  AuditQuery one{.ItemID = "soap"};
  EXPECT_EQ(shop.rows(a.ID, one).Rows.at(0).Counted, kDevices * kScans);
  EXPECT_EQ(testing::readOn(shop.st, [](sqlite::Conn& q) { return q.oneInt("SELECT COUNT(*) FROM stock_audit_log"); }),
            kDevices * kScans);
  // The last scan was some device's; only that device may undo now.
  const std::string last = testing::readOn(shop.st, [](sqlite::Conn& q) {
    return *q.oneText("SELECT device FROM stock_audit_log ORDER BY id DESC LIMIT 1");
  });
  for (int d = 0; d < kDevices; ++d) {
    AuditActor by{"U", "phone " + std::to_string(d)};
    if (by.Device == last) continue;
    expectRefused([&] { shop.undo(a.ID, by); },
                  "Someone changed this item's count after you. Type the right count instead.");
  }
  EXPECT_EQ(shop.undo(a.ID, {"U", last}).Row->Counted, kDevices * kScans - 1);
}

TEST(AuditFinish, PostsTheDifferencesAndStockBecomesCountedLessSoldSinceTheCount) {
  AuditShop shop;
  Audit a = shop.start(scopeOf({"g-home", "g-food"}, {}));
  shop.count(a.ID, "soap", AuditCountInput{.Set = 10});    // book 12
  shop.count(a.ID, "rice", AuditCountInput{.Set = 10});    // matches
  shop.count(a.ID, "shirt-s", AuditCountInput{.Set = 6});  // book 4
  // The shop keeps selling after the counts, and while the audit is open.
  shop.sell("soap", 3);
  shop.sell("shirt-s", 1);
  std::atomic<bool> selling{true};
  std::atomic<int> sold{0};
  std::thread till([&] {
    while (selling && sold < 40) {
      shop.sell("rice", 0.25);
      ++sold;
    }
  });
  while (sold < 5) std::this_thread::yield();
  Audit done = shop.finish(a.ID, AuditFinish{.Missing = "keep", .Note = " counted  twice "});
  selling = false;
  till.join();
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.Missing, "keep");
  EXPECT_EQ(done.Note, "counted twice");
  EXPECT_EQ(done.SaleNo, "audit-" + std::to_string(done.No));
  EXPECT_EQ(shop.stock("soap"), 10 - 3);
  EXPECT_EQ(shop.stock("shirt-s"), 6 - 1);
  EXPECT_EQ(shop.stock("rice"), billing::RoundQty(10 - 0.25 * sold));
  EXPECT_EQ(shop.stock("shirt-m"), 3);  // not counted, kept
  EXPECT_EQ(done.Totals.Short, 1);
  EXPECT_EQ(done.Totals.Extra, 1);
  EXPECT_EQ(done.Totals.Matched, 1);
  EXPECT_EQ(done.Totals.ShortValue, 2 * 1000);
  EXPECT_EQ(done.Totals.ExtraValue, 2 * 30000);
  EXPECT_EQ(done.Totals.Items, 6);  // soap, both sizes, rice, phone and syrup
  auto lines = testing::readOn(shop.st, [&](sqlite::Conn& q) {
    std::vector<std::tuple<std::string, double, double, int64_t>> out;
    auto st =
        q.query("SELECT item_id, qty, stock_qty, price FROM sale_lines WHERE sale_id = ? ORDER BY ln", done.SaleID);
    while (st.next()) out.emplace_back(st.text(0), st.real(1), st.real(2), st.int64(3));
    return out;
  });
  EXPECT_EQ(lines, (std::vector<std::tuple<std::string, double, double, int64_t>>{{"shirt-s", 2, 2, 30000},
                                                                                  {"soap", 2, -2, 1000}}));
  expectRefused([&] { shop.scan(a.ID, "S1"); },
                "This audit is finished and the stock is updated. Undo it first to count again.");
}

TEST(AuditFinish, MissingItemsCountAsZeroOnlyWhenAsked) {
  AuditShop shop;
  testing::writeOn(shop.st, [](sqlite::WriteTx& tx) {
    tx.execScript(
        "INSERT INTO items (id, sector, name, grp, group_id, price, cost, created_at, updated_at) VALUES "
        "('empty', 'retail', 'Empty', 'Food', 'g-food', 1, 1, 't', 't'), "
        "('minus', 'retail', 'Minus', 'Food', 'g-food', 1, 400, 't', 't');"
        "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('minus', -2, 400, '2026-04-01');");
  });
  Audit a = shop.start(scopeOf({"g-food"}, {}));
  shop.count(a.ID, "rice", AuditCountInput{.Set = 10});
  Audit done = shop.finish(a.ID, AuditFinish{.Missing = "zero"});
  EXPECT_EQ(done.Totals.Zeroed, 3);  // phone, syrup, minus; empty has no stock
  EXPECT_EQ(shop.stock("empty"), 0);
  EXPECT_EQ(shop.stock("minus"), 0);
  EXPECT_EQ(shop.stock("phone"), 0);
  EXPECT_EQ(shop.stock("syrup"), 0);
  EXPECT_EQ(shop.stock("rice"), 10);
  EXPECT_EQ(shop.stock("soap"), 12);  // outside the scope: never zeroed
  AuditQuery zeroed{.Show = "zeroed"};
  EXPECT_EQ(shop.rows(a.ID, zeroed).Total, 3);

  // Reopening takes the voucher and the zeroed rows away; finishing again
  // keeping the rest posts nothing, since rice matched.
  Audit open = shop.reopen(a.ID);
  EXPECT_EQ(open.Status, "open");
  EXPECT_EQ(open.SaleID, "");
  EXPECT_EQ(open.Totals.Zeroed, 0);
  EXPECT_EQ(shop.stock("minus"), -2);
  Audit again = shop.finish(a.ID, AuditFinish{.Missing = "other"});
  EXPECT_EQ(again.Missing, "keep");
  EXPECT_EQ(again.SaleID, "");
  EXPECT_EQ(again.Totals.Matched, 1);
}

TEST(AuditFinish, SerialsFollowTheNumbersNotTheCount) {
  AuditShop shop;
  Audit a = shop.start();
  shop.scan(a.ID, "IM1");  // book IM1, IM2, IM3
  AuditCountInput typed;
  typed.Serials = std::vector<std::string>{"IM1", "NEW4"};
  shop.count(a.ID, "phone", typed);
  shop.sell("phone", 1, "IM2");  // sold while counting: not moved again
  Audit done = shop.finish(a.ID);
  auto lines = testing::readOn(shop.st, [&](sqlite::Conn& q) {
    std::vector<std::pair<double, std::string>> out;
    auto st = q.query("SELECT stock_qty, serials FROM sale_lines WHERE sale_id = ? ORDER BY ln", done.SaleID);
    while (st.next()) out.emplace_back(st.real(0), st.text(1));
    return out;
  });
  EXPECT_EQ(lines, (std::vector<std::pair<double, std::string>>{{-1, "IM3"}, {1, "NEW4"}}));
  EXPECT_EQ(shop.stock("phone"), 2);
  EXPECT_EQ(testing::readOn(shop.st, [](sqlite::Conn& q) { return ItemLotsOf(q, "phone").Serials; }),
            (std::vector<std::string>{"IM1", "NEW4"}));
}

TEST(AuditFinish, BatchDifferencesGoFirstExpiryFirst) {
  BatchStock a{"A", 3, "", "2027-01"}, b{"B", 5, "", "2027-06"}, none{"", 4, "", ""};
  BatchStock emptyA{"A", 0, "", "2027-01"}, emptyB{"B", -1, "", "2027-06"};
  AuditLine tmpl;
  tmpl.ItemID = "syrup";
  struct Case {
    const char* name;
    std::vector<BatchStock> batches;
    double diff;
    std::vector<std::pair<std::string, double>> want;
  } cases[] = {
      {"short 4", {a, b}, -4, {{"A", -3}, {"B", -1}}},
      {"short 10", {a, b}, -10, {{"A", -3}, {"B", -5}, {"", -2}}},
      {"surplus on the last batch with stock", {a, b}, 2, {{"B", 2}}},
      {"surplus when only the first has stock", {a, emptyB}, 2, {{"A", 2}}},
      {"surplus when none has stock", {emptyA, emptyB}, 1.5, {{"B", 1.5}}},
      {"no batches", {}, -1, {{"", -1}}},
      {"unnamed stock is passed over", {none, a}, -4, {{"A", -3}, {"", -1}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, double>> got;
    for (const auto& l : BatchLines(c.batches, c.diff, tmpl)) got.emplace_back(l.Batch, l.Qty);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Through a finish: a shortage of 4 on the syrup's two batches.
  AuditShop shop;
  Audit au = shop.start();
  shop.count(au.ID, "syrup", AuditCountInput{.Set = 4});
  Audit done = shop.finish(au.ID);
  auto lines = testing::readOn(shop.st, [&](sqlite::Conn& q) {
    std::vector<std::pair<std::string, double>> out;
    auto st = q.query("SELECT batch, stock_qty FROM sale_lines WHERE sale_id = ? ORDER BY ln", done.SaleID);
    while (st.next()) out.emplace_back(st.text(0), st.real(1));
    return out;
  });
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, double>>{{"A", -3}, {"B", -1}}));
}

TEST(AuditFinish, RefusalsLeaveTheAuditOpen) {
  AuditShop shop;
  Audit a = shop.start();
  expectRefused([&] { shop.finish(a.ID); }, "Nothing is counted yet. Count the items first, or discard this audit.");
  shop.count(a.ID, "soap", AuditCountInput{.Set = 1});
  const std::string started = a.StartedAt.substr(0, 10);
  expectRefused([&] { shop.finish(a.ID, AuditFinish{.Date = "2026-02-30"}); }, "Date is not valid");
  expectRefused([&] { shop.finish(a.ID, AuditFinish{.Date = "2025-01-01"}); },
                "Date cannot be before the audit started (" + started + ")");
  expectRefused([&] { shop.finish(a.ID, AuditFinish{.Date = "2999-01-01"}); }, "Date cannot be after today");
  expectRefused([&] { shop.finish(a.ID, AuditFinish{.Note = std::string(201, 'n')}); }, "Note is too long");
  expectRefused([&] { shop.reopen(a.ID); }, "Only a finished audit can be undone");
  EXPECT_EQ(shop.get(a.ID).Status, "open");
  EXPECT_EQ(shop.finish(a.ID, AuditFinish{.Date = started}).Date, started);

  // Reopening waits for another open audit of the sector.
  Audit b = shop.start();
  expectRefused([&] { shop.reopen(a.ID); },
                "Audit " + std::to_string(b.No) + " is being counted now. Finish or discard it first.");
  testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { CancelAudit(tx, b.ID, shop.owner); });
  expectRefused([&] { testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { CancelAudit(tx, b.ID, shop.owner); }); },
                "This audit was discarded.");
  expectRefused([&] { shop.reopen(b.ID); }, "Only a finished audit can be undone");
  EXPECT_EQ(shop.get(b.ID).Totals.Items, 0);
  EXPECT_THROW(shop.get("nothing"), core::NotFoundError);
}

TEST(AuditFinish, TheAdjustmentIsNeitherEditedCancelledNorConverted) {
  AuditShop shop;
  Audit a = shop.start();
  shop.count(a.ID, "soap", AuditCountInput{.Set = 1});
  // A voucher type whose series reads "audit" numbers its bills apart.
  company::SaleContext ctx = auditShopContext("sale");
  ctx.Voucher.Series = "AUDIT";
  sales::SaleInput bill;
  bill.ID = core::NewID();
  bill.BillDate = "2026-12-01";
  bill.Party.Mobile = "9876543210";
  sales::SaleLineInput sold;
  sold.ItemID = "rice";
  sold.Qty = 1;
  sold.Price = 100;
  sold.Barcode = "R1";
  bill.Lines = {sold};
  testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, ctx, bill); });
  Audit done = shop.finish(a.ID);
  EXPECT_EQ(done.SaleNo, "audit-1");
  EXPECT_EQ(testing::readOn(shop.st,
                            [&](sqlite::Conn& q) {
                              return *q.oneText("SELECT series || '-' || bill_no FROM sales WHERE id = ?", bill.ID);
                            }),
            "AUDIT-1");
  const std::string label = done.SaleNo;
  sales::CancelInput cancel;
  expectRefused(
      [&] { testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { sales::CancelSale(tx, done.SaleID, cancel); }); },
      label + " is a stock audit. To take it back, open Stock audit and undo it there.");
  sales::SaleInput edit;
  edit.ID = done.SaleID;
  edit.BillDate = done.Date;
  sales::SaleLineInput l;
  l.ItemID = "soap";
  l.Qty = 1;
  l.Price = 100;
  edit.Lines = {l};
  expectRefused(
      [&] {
        testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { sales::UpdateSale(tx, auditShopContext("sale"), edit); });
      },
      label + " is a stock audit. To change it, open Stock audit and undo it there.");
  sales::SaleInput convert = edit;
  convert.ID = core::NewID();
  convert.Sources = {done.SaleID};
  expectRefused(
      [&] {
        testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, auditShopContext("sale"), convert); });
      },
      label + " is a stock audit and cannot be made into another voucher");
  EXPECT_EQ(shop.stock("soap"), 1);
}

// The value totals against a sum made row by row in exact money arithmetic,
// over random counts of items with random costs.
TEST(AuditTotals, ValuesAgreeWithTheRowsOverRandomCounts) {
  std::mt19937 rng(38);
  for (int round = 0; round < 5; ++round) {
    AuditShop shop;
    testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
      for (int i = 0; i < 30; ++i) {
        const std::string id = "r" + std::to_string(i);
        tx.exec(
            "INSERT INTO items (id, sector, name, group_id, price, cost, created_at, updated_at) "
            "VALUES (?, 'retail', ?, 'g-food', 1, ?, 't', 't')",
            id, id, static_cast<int64_t>(rng() % 200000));
        tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date) VALUES (?, ?, 0, '2026-04-01')", id,
                static_cast<double>(rng() % 40000) / 1000);
      }
    });
    Audit a = shop.start(scopeOf({"g-food"}, {}));
    for (int i = 0; i < 30; ++i)
      if (rng() % 4)
        shop.count(a.ID, "r" + std::to_string(i), AuditCountInput{.Set = static_cast<double>(rng() % 40000) / 1000});
    for (bool finished : {false, true}) {
      if (finished)
        a = shop.finish(a.ID);
      else
        a = shop.get(a.ID);
      // Each row's value in exact thousandths, rounded half up on the
      // magnitude (half away from zero).
      auto value = [](int64_t cost, double qty) {
        const __int128 p = static_cast<__int128>(std::llround(qty * 1000)) * cost;
        return static_cast<int64_t>((p + 500) / 1000);
      };
      int64_t shortValue = 0, extraValue = 0;
      double shortQty = 0;
      AuditQuery counted{.Show = "counted", .Limit = 5000};
      for (const auto& r : shop.rows(a.ID, counted).Rows) {
        if (r.Diff < 0) {
          shortValue += value(r.Cost, -r.Diff);
          shortQty += -r.Diff;
        }
        if (r.Diff > 0) extraValue += value(r.Cost, r.Diff);
      }
      EXPECT_EQ(a.Totals.ShortValue, shortValue);
      EXPECT_EQ(a.Totals.ExtraValue, extraValue);
      EXPECT_NEAR(a.Totals.ShortQty, shortQty, 0.0005);
    }
  }
}

TEST(AuditRows, FiltersOrdersAndPages) {
  AuditShop shop;
  Audit a = shop.start();
  shop.count(a.ID, "soap", AuditCountInput{.Set = 2});     // -10 at cost 10.00
  shop.count(a.ID, "rice", AuditCountInput{.Set = 9});     // -1 at cost 50.00
  shop.count(a.ID, "shirt-m", AuditCountInput{.Set = 3});  // matched
  struct Case {
    AuditQuery q;
    std::vector<std::string> want;
    int64_t total;
  } cases[] = {
      {{.Show = "todo"}, {"shirt-s", "phone", "syrup"}, 3},  // racked items first
      {{.Show = "diff"}, {"soap", "rice"}, 2},               // -10 × 10.00 outweighs -1 × 50.00
      {{.Show = "matched"}, {"shirt-m"}, 1},
      {{.Show = "extra"}, {}, 0},
      {{.Q = "shirt"}, {"shirt-m", "shirt-s"}, 2},
      {{.Q = "bath soa"}, {"soap"}, 1},  // words in the group text or the name
      {{.Q = "R-EXTRA"}, {"rice"}, 1},
      {{.GroupID = "g-home"}, {"shirt-m", "shirt-s", "soap"}, 3},
      {{.Location = " a1 "}, {"shirt-m", "shirt-s", "soap"}, 3},
      {{.Limit = 2, .Offset = 1}, {"shirt-s", "soap"}, 6},
      {{.Limit = 6000}, {"shirt-m", "shirt-s", "soap", "rice", "phone", "syrup"}, 6},
  };
  for (const auto& c : cases) {
    AuditPage p = shop.rows(a.ID, c.q);
    std::vector<std::string> got;
    for (const auto& r : p.Rows) got.push_back(r.ItemID);
    EXPECT_EQ(got, c.want) << c.q.Show << "|" << c.q.Q << "|" << c.q.Location;
    EXPECT_EQ(p.Total, c.total) << c.q.Show << "|" << c.q.Q;
  }
}

// A scan is the hot statement of an audit: on a company that was never
// analysed every table it reads is reached through an index (the group tree,
// a few rows a sector, is read whole).
TEST(AuditPlans, AScanReadsThroughIndexesWithoutStatistics) {
  AuditShop shop;
  Audit a = shop.start(scopeOf({"g-food"}, {}));
  std::vector<std::string> seen, scans;
  testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
    if (tx.oneInt("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") == 1)
      tx.exec("DELETE FROM sqlite_stat1");
    tx.execScript("ANALYZE sqlite_schema");
    tx.conn().WatchForTest([&](std::string_view sql) { seen.emplace_back(sql); });
    AuditScan(tx, a.ID, "R-EXTRA", 0, shop.owner);
    AuditScan(tx, a.ID, "IM1", 0, shop.owner);
    AuditCount(tx, a.ID, "syrup", AuditCountInput{.Set = 2}, shop.owner);
    tx.conn().WatchForTest(nullptr);
    for (const std::string& sql : seen) {
      if (sql.rfind("SELECT", 0) != 0 && sql.rfind("INSERT", 0) != 0 && sql.rfind("UPDATE", 0) != 0 &&
          sql.rfind("DELETE", 0) != 0)
        continue;
      auto st = tx.prepare("EXPLAIN QUERY PLAN " + sql);
      while (st.next()) {
        const std::string line = st.text(3);
        // A view's own rows come through its indexed parts; a line naming
        // the view itself is the walk over what they gave.
        const bool view = line == "SCAN stock_moves" || line == "SCAN item_stock";
        if (line.rfind("SCAN ", 0) == 0 && line != "SCAN CONSTANT ROW" && !view &&
            sql.find("item_groups") == std::string::npos)
          scans.push_back(line + " in " + sql);
      }
    }
  });
  EXPECT_FALSE(seen.empty());
  EXPECT_TRUE(scans.empty()) << ::testing::PrintToString(scans);
}

// A count row and a scan's answer member for member: serials, zeroed, who
// and when only on a counted row; the row, serial, problem and code only
// when there.
TEST(AuditAnswers, HoldEveryMemberInOrder) {
  const AuditRow counted{"i1", "Phone", "Mobiles", "R1", "PCS", "890001", "serial", 9000, true, 2, 3, -1,
                         {"X1", "X2"}, true, "Asha", "2025-06-15T10:00:00+05:30"};
  const AuditRow todo{"i2", "Cable", "", "", "PCS", "", "", 100, false, 0, 4.5, 0, {}, false, "", ""};
  const std::string countedJson =
      R"({"itemId":"i1","name":"Phone","group":"Mobiles","location":"R1","unit":"PCS","barcode":"890001",)"
      R"("track":"serial","cost":9000,"done":true,"counted":2.0,"book":3.0,"diff":-1.0,"serials":["X1","X2"],)"
      R"("zeroed":true,"by":"Asha","at":"2025-06-15T10:00:00+05:30"})";
  EXPECT_EQ(AuditRowJson(counted).dump(), countedJson);
  EXPECT_EQ(AuditRowJson(todo).dump(),
            R"({"itemId":"i2","name":"Cable","group":"","location":"","unit":"PCS","barcode":"","track":"",)"
            R"("cost":100,"done":false,"counted":0.0,"book":4.5,"diff":0.0})");
  AuditHit hit{counted, 1, "X2", true, false, "already counted", "Phone", "X2"};
  EXPECT_EQ(AuditHitJson(hit).dump(), R"({"row":)" + countedJson +
                                          R"(,"change":1.0,"serial":"X2","again":true,"notInBook":false,)"
                                          R"("problem":"already counted","name":"Phone","code":"X2"})");
  EXPECT_EQ(AuditHitJson(AuditHit{}).dump(), R"({"change":0.0,"again":false,"notInBook":false,"name":""})");
}

}  // namespace
}  // namespace zlm::stock
