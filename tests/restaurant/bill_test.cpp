// A sale bill that names a table's order closes it in the bill's own
// transaction, or is not stored at all.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "restaurant/dine_fixture.h"
#include "sales/sales_fixture.h"
#include "support/invalid.h"

namespace zlm::testing {
namespace {

// Saves a cash bill for one dal at 12000 in its own write transaction and hands back what SaveSale
// answers. The line stays the same whatever the order holds, so tests built on it check how the
// order closes and not the amounts. Calling it twice with one billID is a resend, while a new
// billID is a second bill.
sales::Saved billFor(DineDb& db, const std::string& billID, const std::string& orderID,
                     const std::string& vtype = "sale") {
  sales::SaleInput in = bill(billID, {line("dal", 1, 12000)});
  in.DineOrder = orderID;
  in.Payments = {{"cash", 12000}};
  in.UserName = "Asha";
  company::SaleContext ctx = contextFor(vtype, "restaurant");
  return writeOn(db.s, [&](sqlite::WriteTx& tx) { return sales::SaveSale(tx, ctx, in); });
}

TEST(BillClosesOrder, ClosesSettlesAndLogs) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 1), dishLine("naan", 1), dishLine("tea", 1)});
  // Puts the three dishes in different kitchen states: ln 1 ready, ln 2 cooking, and ln 3 left
  // untouched. The updates filter on ln alone, which works because this order's ticket is the only
  // one in the database.
  writeOn(db.s, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE kot_lines SET state = 'ready', state_at = 'x' WHERE ln = 1");
    tx.exec("UPDATE kot_lines SET state = 'cooking' WHERE ln = 2");
  });
  billFor(db, "bill-0000-0000-0001", o);
  auto v = db.order(o);
  EXPECT_EQ(v.Status, "closed");
  EXPECT_EQ(v.SaleID, "bill-0000-0000-0001");
  EXPECT_NE(v.ClosedAt, "");
  EXPECT_EQ(v.Log->back().Action, "close");
  EXPECT_EQ(v.Log->back().User, "Asha");
  // Lines counts from 0 where ln counts from 1, so lines[0] is the dal. Closing leaves a ready
  // line as it is and turns cooking and untouched lines into served.
  auto& lines = v.Kots->at(0).Lines;
  EXPECT_EQ(lines[0].State, "ready");
  EXPECT_EQ(lines[1].State, "served");
  EXPECT_EQ(lines[2].State, "served");
  // A resent bill answers the stored one and closes nothing again.
  EXPECT_FALSE(billFor(db, "bill-0000-0000-0001", o).Fresh);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_log WHERE action = 'close'"), 1);
}

TEST(BillClosesOrder, RefusedBillsStoreNothing) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 1)});
  billFor(db, "bill-0000-0000-0001", o);
  struct Case {
    std::string order, vtype, want;
  };
  // The status is written straight into the table, so this order is cancelled without a cancel
  // ticket or a reason.
  std::string cancelled = db.sendParcel(DineDb::kid(2), {dishLine("tea", 1)});
  writeOn(db.s,
          [&](sqlite::WriteTx& tx) { tx.exec("UPDATE dine_orders SET status = 'cancelled' WHERE id = ?", cancelled); });
  // The last case names an order that is already billed yet expects the message about the bill
  // type, so the type is checked before the order's state.
  const std::vector<Case> cases = {
      {o, "sale", "This order is already billed."},
      {"no-such-order", "sale", "This order was not found. Please reload the page."},
      {cancelled, "sale", "This order was cancelled."},
      {o, "sale_order", "A table's order can only be settled with a sale bill"},
  };
  // The cases share one bill id that must stay unused: had one been stored, the count below would
  // be 2.
  for (const auto& c : cases)
    EXPECT_EQ(invalidMessage([&] { billFor(db, "bill-0000-0000-0002", c.order, c.vtype); }), c.want) << c.want;
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 1);
}

TEST(BillClosesOrder, ABillMadeBeforeACancelIsRefused) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 2), dishLine("naan", 1)});
  // The bill was drawn up with 2 dal; one was taken back before it was saved.
  db.cancelTicket(DineDb::kid(2), o, "dal", 1, 12000);
  // Tries to save a bill with the given lines and returns the refusal, or "(no error)" once it is
  // stored. The payment follows the lines, as in 2 × 12000 + 1 × 4000 = 28000, so a refusal comes
  // from the dishes and not from the money.
  auto billOf = [&](const std::string& id, std::vector<sales::SaleLineInput> lines) {
    int64_t total = 0;
    // The sum has to be taken before the lines are moved into the bill below.
    for (const auto& l : lines) total += static_cast<int64_t>(l.Qty) * l.Price;  // prices include tax
    sales::SaleInput in = bill(id, std::move(lines));
    in.Payments = {{"cash", total}};
    in.DineOrder = o;
    in.UserName = "Asha";
    company::SaleContext ctx = contextFor("sale", "restaurant");
    return invalidMessage([&] { writeOn(db.s, [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, ctx, in); }); });
  };
  EXPECT_EQ(billOf("bill-0000-0000-0001", {line("dal", 2, 12000), line("naan", 1, 4000)}),
            restaurant::kBilledCancelled);
  // Split over two lines it is the same 2 dal.
  EXPECT_EQ(billOf("bill-0000-0000-0001", {line("dal", 1, 12000), line("dal", 1, 12000)}),
            restaurant::kBilledCancelled);
  // Both refusals left no sale behind, which is why the same bill id can be used again for the
  // bill that passes.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(db.order(o).Status, "open");
  // What still runs, less of it, and a bottle the kitchen never saw are fine.
  EXPECT_EQ(billOf("bill-0000-0000-0001", {line("dal", 1, 12000), line("tea", 3, 2000)}), "(no error)");
  EXPECT_EQ(db.order(o).Status, "closed");
}

TEST(BillClosesOrder, ParcelsStayOnTheKitchenDisplayOnceItIsUsed) {
  DineDb db;
  // This parcel is billed before the kitchen display is noted as used, so billing marks its tea
  // served.
  std::string before = db.sendParcel(DineDb::kid(1), {dishLine("tea", 1)});
  billFor(db, "bill-0000-0000-0001", before);
  EXPECT_EQ(db.order(before).Kots->at(0).Lines[0].State, "served");
  // From here on billing a parcel leaves its line in the empty state, still waiting for the
  // kitchen, while billing a table's order still marks its lines served.
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::NoteKitchenDisplay(tx); });
  std::string after = db.sendParcel(DineDb::kid(2), {dishLine("tea", 1)});
  std::string table = db.sendDine(DineDb::kid(3), 2, {dishLine("tea", 1)});
  billFor(db, "bill-0000-0000-0002", after);
  billFor(db, "bill-0000-0000-0003", table);
  EXPECT_EQ(db.order(after).Kots->at(0).Lines[0].State, "");
  EXPECT_EQ(db.order(table).Kots->at(0).Lines[0].State, "served");
}

}  // namespace
}  // namespace zlm::testing
