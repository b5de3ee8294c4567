// Changes of a running order: cancels, shift, merge, billing and the header.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "restaurant/dine_fixture.h"
#include "support/invalid.h"

namespace zlm::testing {
namespace {

using restaurant::CancelDishesInput;

// Fills a cancel request whose default reason is long enough to pass, so a test that is not about
// the reason can leave it out.
CancelDishesInput cancelOf(std::string id, std::vector<restaurant::KotLineInput> lines, std::string reason = "spilt") {
  CancelDishesInput in;
  in.ID = std::move(id);
  in.Lines = std::move(lines);
  in.Reason = std::move(reason);
  in.UserName = "Asha";
  return in;
}

// A cancel finds its dish by item, price and note together, so the price must be the one the dish
// was ordered at: 12000 for dal, 4000 for naan, 2000 for tea.
restaurant::KotLineInput priced(std::string item, int64_t qty, int64_t price, std::string note = "") {
  auto l = dishLine(std::move(item), qty, std::move(note));
  l.Price = price;
  return l;
}

// Runs one cancel in its own write transaction and returns the refusal, or "(no error)". Tests
// that expect a ConflictError call CancelDishes directly under EXPECT_THROW instead.
std::string cancel(DineDb& db, const std::string& order, CancelDishesInput in) {
  return invalidMessage([&] { writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::CancelDishes(tx, order, in); }); });
}

TEST(CancelDishes, ChecksEachLineAgainstWhatIsRunning) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 1), dishLine("naan", 2, "butter")});
  struct Case {
    CancelDishesInput in;
    std::string want;
  };
  // The long reason and the long list sit one past the limit, at 201. Lines of one request add up:
  // the first of two dal lines uses the only dal, so the second is told that 0 can be cancelled. A
  // dal at 11000 and a naan without its butter note match nothing on the order.
  const std::vector<Case> cases = {
      {cancelOf("short", {priced("dal", 1, 12000)}), "KOT id is missing. Please reload the page."},
      {cancelOf(DineDb::kid(9), {priced("dal", 1, 12000)}, "x"), "Write why the dishes are cancelled"},
      {cancelOf(DineDb::kid(9), {priced("dal", 1, 12000)}, std::string(201, 'r')), "Reason is too long"},
      {cancelOf(DineDb::kid(9), {}), "Pick the dishes to cancel"},
      {cancelOf(DineDb::kid(9), std::vector(201, priced("dal", 1, 12000))), "Pick the dishes to cancel"},
      {cancelOf(DineDb::kid(9), {priced("dal", 0, 12000)}), "Quantity to cancel must be at least 1"},
      {cancelOf(DineDb::kid(9), {priced("dal", 2, 12000)}), "Only 1 × Dal can be cancelled"},
      {cancelOf(DineDb::kid(9), {priced("dal", 1, 12000), priced("dal", 1, 12000)}), "Only 0 × Dal can be cancelled"},
      {cancelOf(DineDb::kid(9), {priced("dal", 1, 11000)}),
       "A dish to cancel is not on this order any more. Please reload."},
      {cancelOf(DineDb::kid(9), {priced("naan", 1, 4000)}),
       "A dish to cancel is not on this order any more. Please reload."},
  };
  for (const auto& c : cases) EXPECT_EQ(cancel(db, o, c.in), c.want) << c.want;
  // Refused cancels store no ticket, so the same id is still free for the cancel that passes next.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kots"), 1);
  // The spaces around the note do not matter, so " butter " still finds the naan ordered with
  // "butter".
  EXPECT_EQ(cancel(db, o, cancelOf(DineDb::kid(9), {priced("naan", 2, 4000, " butter ")})), "(no error)");
  auto v = db.order(o);
  // The order had 1 dal and 2 naan, and taking back the 2 naan leaves 1. The cancel is a ticket
  // itself and takes the next number, 2.
  EXPECT_EQ(v.Qty, 1);
  EXPECT_EQ(v.Kots->back().No, 2);
  EXPECT_EQ(v.Log->back().Detail, "2 × Naan");
  EXPECT_EQ(v.Log->back().Reason, "spilt");
}

TEST(CancelDishes, AResendTakesBackOnceAndANewTicketsIdIsRefused) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 3)});
  EXPECT_EQ(cancel(db, o, cancelOf(DineDb::kid(2), {priced("dal", 1, 12000)})), "(no error)");
  // The resend is accepted but changes nothing: 3 dal less 1 stays at 2 and does not fall to 1.
  EXPECT_EQ(cancel(db, o, cancelOf(DineDb::kid(2), {priced("dal", 1, 12000)})), "(no error)");
  EXPECT_EQ(db.order(o).Qty, 2);
  // A cancel posted under the id of a new ticket takes nothing back and says so.
  EXPECT_THROW(writeOn(db.s,
                       [&](sqlite::WriteTx& tx) {
                         // This id already belongs to the ticket that opened the order, so the
                         // request cannot pass as a resend of a cancel.
                         restaurant::CancelDishes(tx, o, cancelOf(DineDb::kid(1), {priced("dal", 1, 12000)}));
                       }),
               core::ConflictError);
  EXPECT_EQ(db.order(o).Qty, 2);
  // The two tickets are the first order and the one cancel. Neither the resend nor the refused
  // request added another.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kots"), 2);
  // And a new ticket under the cancel's id is refused too.
  EXPECT_THROW(db.sendDine(DineDb::kid(2), 1, {dishLine("dal", 1)}), core::ConflictError);
  EXPECT_EQ(db.order(o).Qty, 2);
}

TEST(CancelDishes, VoidsTheNewestKitchenLinesFirst) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 2)});
  db.advance(std::chrono::seconds(5));
  db.sendDine(DineDb::kid(2), 1, {dishLine("dal", 2)});
  // Two tickets hold 2 dal each. Cancelling 3 takes both from the newer ticket and the remaining 1
  // from the older.
  EXPECT_EQ(cancel(db, o, cancelOf(DineDb::kid(3), {priced("dal", 3, 12000)})), "(no error)");
  auto k = db.order(o).Kots;
  EXPECT_EQ(k->at(1).Lines[0].Voided, 2);
  // A line voided in full, 2 of 2, becomes served and drops off the kitchen display. The older
  // line, voided 1 of 2, keeps its state because one dal is still to be cooked.
  EXPECT_EQ(k->at(1).Lines[0].State, "served");
  EXPECT_EQ(k->at(0).Lines[0].Voided, 1);
  EXPECT_EQ(k->at(0).Lines[0].State, "");
  auto disp = readOn(db.s, [](sqlite::Conn& q) { return restaurant::KitchenTickets(q); });
  ASSERT_EQ(disp.Tickets.size(), 2u);  // the older ticket with 1 left, and the cancel
  // On the display Qty is what is left to cook, 2 - 1 = 1, with the voided count shown beside it.
  EXPECT_EQ(disp.Tickets[0].Lines[0].Qty, 1);
  EXPECT_EQ(disp.Tickets[0].Lines[0].Voided, 1);
}

TEST(CancelDineOrder, WritesACancelTicketAndClearsTheKitchen) {
  DineDb db;
  std::string empty = db.sendParcel(DineDb::kid(1), {dishLine("tea", 1)});
  db.cancelTicket(DineDb::kid(2), empty, "tea", 1, 2000);
  // The only tea was already taken back, so there is nothing left to cancel: no reason is asked
  // for and the answer is an empty string.
  std::string none = writeOn(db.s, [&](sqlite::WriteTx& tx) { return restaurant::CancelDineOrder(tx, empty, "", ""); });
  EXPECT_EQ(none, "");
  std::string o = db.sendDine(DineDb::kid(3), 1, {dishLine("dal", 2), dishLine("naan", 1)});
  // With dishes still running a reason is required, and one letter is too short. The refusal
  // leaves the order open for the next call.
  EXPECT_EQ(
      invalidMessage([&] { writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::CancelDineOrder(tx, o, "x", ""); }); }),
      "Write why the order is cancelled");
  std::string t = writeOn(db.s, [&](sqlite::WriteTx& tx) { return restaurant::CancelDineOrder(tx, o, "left", "A"); });
  EXPECT_EQ(t.size(), 32u);
  auto v = db.order(o);
  EXPECT_EQ(v.Status, "cancelled");
  EXPECT_EQ(v.Qty, 0);
  EXPECT_EQ(v.Log->back().Detail, "Table 1");
  // The order's own ticket must have no line left in a state the kitchen still works on, or
  // cancelled dishes would go on being cooked.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kot_lines WHERE state IN ('', 'cooking', 'ready') AND kot_id = '" +
                     DineDb::kid(3) + "'"),
            0);
  // Cancelling frees table 1, so a new ticket can be sent there.
  EXPECT_EQ(invalidMessage([&] { db.sendDine(DineDb::kid(4), 1, {dishLine("dal", 1)}); }), "(no error)");
}

TEST(ShiftMergeBilling, MoveJoinAndBill) {
  DineDb db;
  std::string a = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 1)});
  std::string b = db.sendDine(DineDb::kid(2), 2, {dishLine("dal", 2), dishLine("tea", 1)});
  std::string p = db.sendParcel(DineDb::kid(3), {dishLine("tea", 1)});
  // Each step runs in its own write transaction, so the steps build on each other and their order
  // matters.
  auto run = [&](auto f) { return invalidMessage([&] { writeOn(db.s, f); }); };
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::ShiftDineOrder(tx, p, db.table(5), ""); }),
            "Only a table's order can be shifted");
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::ShiftDineOrder(tx, a, db.table(2), ""); }),
            "Table 2 already has an order. Use Merge to join the two.");
  // Shifting an order to the table it already sits at is accepted and does not count as a table
  // that is taken.
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::ShiftDineOrder(tx, a, db.table(1), ""); }), "(no error)");
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::ShiftDineOrder(tx, a, db.table(6), "R"); }), "(no error)");
  EXPECT_EQ(db.order(a).Table, "6");
  EXPECT_EQ(db.order(a).Log->back().Detail, "1 → 6");

  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::MergeDineOrders(tx, a, a, ""); }), "Pick another order to join");
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::SetDineBilling(tx, b, true, ""); }), "(no error)");
  // Setting billing a second time is accepted but writes no second log row, as the count below
  // shows.
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::SetDineBilling(tx, b, true, ""); }), "(no error)");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_log WHERE action = 'billing'"), 1);
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::MergeDineOrders(tx, a, b, ""); }),
            "The bill of Table 2 is being made. Reopen it first.");
  // The order in billing may not keep the other either.
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::MergeDineOrders(tx, b, a, ""); }),
            "The bill of Table 2 is being made. Reopen it first.");
  // Reopening the bill lifts the block, and the same merge goes through further down.
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::SetDineBilling(tx, b, false, ""); }), "(no error)");
  writeOn(db.s, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE dine_orders SET guests = 2 WHERE id = ?", a);
    tx.exec("UPDATE dine_orders SET guests = 3 WHERE id = ?", b);
  });
  // Order b is folded into a: guests 2 + 3 = 5, both tickets move over, and the dal adds up to 1 +
  // 2 = 3 in one item beside the tea.
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::MergeDineOrders(tx, a, b, ""); }), "(no error)");
  auto v = db.order(a);
  EXPECT_EQ(v.Header.Guests, 5);
  EXPECT_EQ(v.Kots->size(), 2u);
  ASSERT_EQ(v.Items->size(), 2u);
  EXPECT_EQ((*v.Items)[0].Qty, 3);
  EXPECT_EQ(db.order(b).Status, "merged");
  EXPECT_EQ(db.order(b).Log->back().Detail, "Table 2 → Table 6");
  // The merged order no longer holds table 2, so the table can take a new one.
  EXPECT_EQ(invalidMessage([&] { db.sendDine(DineDb::kid(4), 2, {dishLine("dal", 1)}); }), "(no error)");

  // Taking back the parcel's only tea leaves an order with no dishes, and billing refuses that.
  db.cancelTicket(DineDb::kid(5), p, "tea", 1, 2000);
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::SetDineBilling(tx, p, true, ""); }),
            "No dishes on this order to bill");
  restaurant::DineHeader h;
  // One past the upper limit of 999. The same header is then reused with a valid count.
  h.Guests = 1000;
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::UpdateDineHeader(tx, a, h); }), "Guests must be between 0 and 999");
  h.Guests = 4;
  // The spaces around the name are dropped when the header is stored.
  h.Waiter = "  Sam  ";
  EXPECT_EQ(run([&](sqlite::WriteTx& tx) { restaurant::UpdateDineHeader(tx, a, h); }), "(no error)");
  EXPECT_EQ(db.order(a).Header.Waiter, "Sam");
}

}  // namespace
}  // namespace zlm::testing
