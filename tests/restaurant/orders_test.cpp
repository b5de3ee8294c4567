// Sending kitchen order tickets: checks, resends, numbering, the order a
// ticket lands on, and the running dishes it leaves.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "restaurant/dine_fixture.h"
#include "support/invalid.h"

namespace zlm::testing {
namespace {

using restaurant::KotInput;

// Each case spoils one thing in an otherwise good ticket, so the message can only come from that
// rule. The counts at the end cover all cases together.
TEST(SendKOT, RefusesBadTicketsAndStoresNothing) {
  DineDb db;
  // Builds a new ticket for every case, so one edit cannot leak into the next.
  auto base = [&] {
    KotInput in;
    in.ID = DineDb::kid(1);
    in.Channel = "dine";
    in.TableID = db.table(1);
    in.Lines = {dishLine("dal", 1)};
    return in;
  };
  struct Case {
    std::function<void(KotInput&)> edit;
    std::string want;
  };
  // The first id is 18 characters long with its spaces but 15 once trimmed, one short of the
  // minimum. The ghost dish comes second, after a good line, to show that a late refusal leaves
  // nothing of the earlier line behind.
  const std::vector<Case> cases = {
      {[](KotInput& k) { k.ID = "  " + std::string(15, 'a') + " "; }, "KOT id is missing. Please reload the page."},
      {[](KotInput& k) { k.ID = std::string(65, 'a'); }, "KOT id is missing. Please reload the page."},
      {[](KotInput& k) { k.Lines.clear(); }, "Add at least one dish"},
      {[](KotInput& k) { k.Lines.assign(201, dishLine("tea", 1)); }, "A KOT can have at most 200 dishes"},
      {[](KotInput& k) { k.Lines[0].ItemID = ""; }, "A dish on the KOT is missing"},
      {[](KotInput& k) { k.Lines[0].Qty = 0; }, "Quantity must be between 1 and 1000"},
      {[](KotInput& k) { k.Lines[0].Qty = 1001; }, "Quantity must be between 1 and 1000"},
      {[](KotInput& k) { k.Lines[0].Qty = -1; }, "Quantity must be between 1 and 1000"},
      {[](KotInput& k) { k.Lines[0].Note = std::string(121, 'x'); }, "Cooking note is too long"},
      {[](KotInput& k) { k.Header.Guests = -1; }, "Guests must be between 0 and 999"},
      {[](KotInput& k) { k.Header.Guests = 1000; }, "Guests must be between 0 and 999"},
      {[](KotInput& k) { k.Header.PartyMobile = "98-76"; }, "Mobile number must have 6 to 15 digits"},
      {[](KotInput& k) { k.Channel = "parcel"; }, "Choose dine-in, parcel or delivery"},
      {[](KotInput& k) { k.TableID = ""; }, "Pick a table"},
      {[](KotInput& k) { k.TableID = "no-such-table"; }, "This table was removed. Please reload the page."},
      {[](KotInput& k) { k.Lines.push_back(dishLine("ghost", 1)); },
       "A dish on this KOT is no longer on the menu. Remove it and add it again."},
      {[](KotInput& k) { k.OrderID = "no-such-order"; }, "This order was not found. Please reload the page."},
  };
  for (const auto& c : cases) {
    KotInput in = base();
    c.edit(in);
    EXPECT_EQ(invalidMessage([&] { db.send(in); }), c.want) << c.want;
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kots"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_orders"), 0);
  // A refused ticket must not use up a ticket or order number, or the day's numbering would have
  // gaps.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM counters WHERE name LIKE 'kot:%' OR name LIKE 'dine:%'"), 0);
}

// Takes the largest and smallest values still allowed, and shows that ids, notes and mobile
// numbers are tidied before they are checked and stored.
TEST(SendKOT, AcceptsTheEdgesAndTidiesWhatItStores) {
  DineDb db;
  KotInput in;
  in.ID = "  " + std::string(16, 'b') + "  ";
  in.Channel = "delivery";
  // The raw note has 121 characters, a length refused in the test above. Runs of spaces shrink to
  // one first, leaving the 12 characters of "less spicy !".
  in.Lines = {dishLine("dal", 1000, "  less   spicy" + std::string(106, ' ') + "!"), dishLine("tea", 1)};
  in.Lines[1].Price = 1;  // the client's price is never used
  in.Header.PartyMobile = "+91 98765-43210";
  in.Header.Guests = 999;
  std::string id = db.send(in);
  // The second ticket has the longest id allowed and names its order, so it joins that order
  // instead of opening another delivery.
  in.ID = std::string(64, 'c');
  in.OrderID = id;
  EXPECT_EQ(db.send(in), id);

  auto o = db.order(id);
  // The country prefix and the punctuation are dropped, leaving ten digits.
  EXPECT_EQ(o.Header.PartyMobile, "9876543210");
  ASSERT_EQ(o.Kots->size(), 2u);
  EXPECT_EQ((*o.Kots)[0].ID, std::string(16, 'b'));
  EXPECT_EQ((*o.Kots)[0].Lines[0].Note, "less spicy !");
  EXPECT_EQ((*o.Kots)[0].Lines[1].Price, 2000);
  EXPECT_EQ((*o.Kots)[0].Table, "");
}

// A client that lost the answer sends the same ticket id again. The id alone decides: the ticket
// is not added twice, and the order it first landed on is returned.
TEST(SendKOT, AResendChangesNothingAndAnswersTheSameOrder) {
  DineDb db;
  std::string first = db.sendDine(DineDb::kid(1), 3, {dishLine("dal", 2)});
  // The order has since been billed: a resend is still the same ticket.
  writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::CloseDineOrder(tx, first, "bill-1", "Ravi"); });
  // The quantity differs on purpose. The resend is answered from the stored ticket, so the 5 is
  // ignored, and no line, log entry or ticket number is added.
  EXPECT_EQ(db.sendDine(DineDb::kid(1), 3, {dishLine("dal", 5)}), first);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kots"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kot_lines"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_log WHERE action = 'kot'"), 1);
  EXPECT_EQ(db.count("SELECT value FROM counters WHERE name = 'kot:2026-12-14'"), 1);
}

// Answering this as a resend would tell the waiter that four naan were sent when the kitchen never
// got them. The id belongs to a cancel, so the call fails with a conflict, and the order keeps 2 -
// 1 = 1 portion.
TEST(SendKOT, ATicketIdOfADishCancelIsNoResend) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 2)});
  db.cancelTicket(DineDb::kid(2), o, "dal", 1, 12000);
  EXPECT_THROW(db.sendDine(DineDb::kid(2), 1, {dishLine("naan", 4)}), core::ConflictError);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kot_lines WHERE item_id = 'naan'"), 0);
  EXPECT_EQ(db.order(o).Qty, 1);
}

// Orders and tickets are numbered separately, and both start again at 1 each service day. A table
// with a live order takes further tickets on it, while each new parcel ticket without an order id
// opens its own order.
TEST(SendKOT, OneLiveOrderPerTableAndNumbersPerServiceDay) {
  DineDb db;
  std::string a = db.sendDine(DineDb::kid(1), 5, {dishLine("dal", 1)});
  std::string b = db.sendDine(DineDb::kid(2), 5, {dishLine("naan", 2)});
  EXPECT_EQ(a, b);
  std::string p1 = db.sendParcel(DineDb::kid(3), {dishLine("tea", 1)});
  std::string p2 = db.sendParcel(DineDb::kid(4), {dishLine("tea", 1)});
  EXPECT_NE(p1, p2);
  EXPECT_EQ(db.order(a).No, 1);
  EXPECT_EQ(db.order(p1).No, 2);
  EXPECT_EQ(db.order(p2).No, 3);
  auto k = db.order(p2).Kots->at(0);
  // Fourth ticket of the day but only the third order, since the first two tickets share table 5.
  EXPECT_EQ(k.No, 4);

  db.advance(std::chrono::hours(24));
  std::string next = db.sendParcel(DineDb::kid(5), {dishLine("tea", 1)});
  EXPECT_EQ(db.order(next).No, 1);
  EXPECT_EQ(db.order(next).Day, "2026-12-15");
  EXPECT_EQ(db.order(next).Kots->at(0).No, 1);
  // Yesterday's live table order still takes today's tickets.
  EXPECT_EQ(db.sendDine(DineDb::kid(6), 5, {dishLine("tea", 1)}), a);
  // The parcel took number 1 and the table's ticket number 2: a ticket is numbered by the day it
  // is sent, not by the day its order was opened.
  EXPECT_EQ(db.count("SELECT MAX(no) FROM kots WHERE day = '2026-12-15'"), 2);
}

// Reaches an order being billed in both ways, through its table and through its order id. The
// refusal names the table if there is one, otherwise the order number.
TEST(SendKOT, AnOrderBeingBilledTakesNoTicket) {
  DineDb db;
  std::string t = db.sendDine(DineDb::kid(1), 7, {dishLine("dal", 1)});
  std::string p = db.sendParcel(DineDb::kid(2), {dishLine("dal", 1)});
  writeOn(db.s, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE dine_orders SET status = 'billing'"); });
  EXPECT_EQ(invalidMessage([&] { db.sendDine(DineDb::kid(3), 7, {dishLine("tea", 1)}); }),
            "The bill of Table 7 is being made. Reopen the order to add dishes.");
  KotInput in;
  in.ID = DineDb::kid(4);
  in.OrderID = p;
  in.Lines = {dishLine("tea", 1)};
  EXPECT_EQ(invalidMessage([&] { db.send(in); }), "The bill of #2 is being made. Reopen the order to add dishes.");
  (void)t;
}

// A ticket for a merged order is passed on to the order it was joined into, link by link. The
// limit of ten keeps a long or circular chain from being followed without end.
TEST(SendKOT, FollowsMergedOrdersUpToTenHops) {
  DineDb db;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(db.sendParcel(DineDb::kid(i), {dishLine("tea", 1)}));
  // ids[0] was joined into ids[1], which into ids[2], ... up to ids[11].
  writeOn(db.s, [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < 11; ++i)
      tx.exec("UPDATE dine_orders SET status = 'merged', merged_into = ? WHERE id = ?", ids[i + 1], ids[i]);
  });
  // No channel or table is given: with an order id the ticket takes its place from that order.
  KotInput in;
  in.ID = DineDb::kid(50);
  in.OrderID = ids[1];  // ten hops to ids[11]
  in.Lines = {dishLine("dal", 1)};
  EXPECT_EQ(db.send(in), ids[11]);
  in.ID = DineDb::kid(51);
  in.OrderID = ids[0];  // eleven hops
  EXPECT_EQ(invalidMessage([&] { db.send(in); }), "This order was joined with another table. Open that table.");
}

// Covers dishes that exist but cannot be ordered as they are: one sold only by size, one taken off
// the menu and one finished for the day.
TEST(SendKOT, DishesOffTodayOrWithSizesAreRefused) {
  DineDb db;
  db.dish("pizza", "Pizza", 30000, 500);
  db.dish("pizza-s", "Pizza Small", 20000, 500, "pizza");
  db.dish("old", "Old dish", 100, 0);
  writeOn(db.s, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET active = 0 WHERE id = 'old'");
    // The day stored is yesterday, so the naan can be sold again without anyone switching it back
    // on.
    tx.exec("UPDATE items SET off_day = '2026-12-13' WHERE id = 'naan'");
  });
  EXPECT_EQ(invalidMessage([&] { db.sendParcel(DineDb::kid(1), {dishLine("pizza", 1)}); }),
            "Choose the size of Pizza (like Half or Full).");
  EXPECT_EQ(invalidMessage([&] { db.sendParcel(DineDb::kid(1), {dishLine("old", 1)}); }),
            "A dish on this KOT is no longer on the menu. Remove it and add it again.");
  // Ticket id 1 is free to use here because the refusals before it stored nothing.
  EXPECT_EQ(invalidMessage([&] { db.sendParcel(DineDb::kid(1), {dishLine("naan", 1)}); }), "(no error)");
  // Marking the parent as finished also stops its sizes, though pizza-s itself was not touched. It
  // ends by itself the next day.
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::SetDishOff(tx, "pizza", true); });
  EXPECT_EQ(invalidMessage([&] { db.sendParcel(DineDb::kid(2), {dishLine("pizza-s", 1)}); }),
            "Pizza Small is finished for today. Remove it from the order.");
  db.advance(std::chrono::hours(24));
  EXPECT_EQ(invalidMessage([&] { db.sendParcel(DineDb::kid(2), {dishLine("pizza-s", 1)}); }), "(no error)");
  EXPECT_THROW(writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::SetDishOff(tx, "old", true); }), core::NotFoundError);
}

// Lines are added up only when dish, price and note all match, and listed in the order they first
// appeared. Raising a menu price midway leaves dishes already sent at their old price.
TEST(RunningDishes, SumTicketsPerDishPriceAndNote) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 2, {dishLine("dal", 3), dishLine("naan", 2), dishLine("tea", 1)});
  db.sendDine(DineDb::kid(2), 2, {dishLine("dal", 1, "no onion"), dishLine("naan", 1)});
  writeOn(db.s, [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET price = 4500 WHERE id = 'naan'"); });
  db.sendDine(DineDb::kid(3), 2, {dishLine("naan", 1)});
  // This takes one from the plain dal, 3 - 1 = 2, and leaves the "no onion" portion alone. The tea
  // cancel below brings its line to 0, so tea is missing from the list.
  db.cancelTicket(DineDb::kid(4), o, "dal", 1, 12000);
  db.cancelTicket(DineDb::kid(5), o, "tea", 1, 2000);
  auto items = *db.order(o).Items;
  struct Want {
    std::string item, note;
    int64_t price, qty;
  };
  const std::vector<Want> want = {
      {"dal", "", 12000, 2}, {"naan", "", 4000, 3}, {"dal", "no onion", 12000, 1}, {"naan", "", 4500, 1}};
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].ItemID, want[i].item) << i;
    EXPECT_EQ(items[i].Note, want[i].note) << i;
    EXPECT_EQ(items[i].Price, want[i].price) << i;
    EXPECT_EQ(items[i].Qty, want[i].qty) << i;
  }
  // The four remaining lines add up to 2 + 3 + 1 + 1 portions.
  EXPECT_EQ(db.order(o).Qty, 7);
}

}  // namespace
}  // namespace zlm::testing
