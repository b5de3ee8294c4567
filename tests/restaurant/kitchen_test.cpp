// Kitchen stations, routing, the kitchen display, bumps and settling.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "restaurant/dine_fixture.h"
#include "support/invalid.h"

namespace zlm::testing {
namespace {

using restaurant::Kitchens;
using restaurant::Station;

// Saving replaces the whole list, so a station or group left out of the call is gone afterwards.
// The result is the tidied list as SaveKitchens returns it, which may differ from what was passed.
Kitchens saveK(DineDb& db, std::vector<Station> st, std::map<std::string, std::string> groups = {}) {
  return writeOn(db.s, [&](sqlite::WriteTx& tx) { return restaurant::SaveKitchens(tx, st, groups); });
}

// Noting the display needs a write transaction and listing the tickets only a read, hence two
// calls in this order.
restaurant::Kitchen display(DineDb& db) {
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::NoteKitchenDisplay(tx); });
  return readOn(db.s, [](sqlite::Conn& q) { return restaurant::KitchenTickets(q); });
}

TEST(Kitchens, MainAlwaysThereAndTheListChecked) {
  DineDb db;
  auto k = readOn(db.s, [](sqlite::Conn& q) { return restaurant::ReadKitchens(q); });
  ASSERT_EQ(k.Stations.size(), 1u);
  EXPECT_EQ(k.Stations[0].ID, "main");
  EXPECT_TRUE(k.Groups.empty());

  // The limit of twelve counts only the stations passed in. Main is put in front of them, so a
  // full list comes back with 13 entries.
  std::vector<Station> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({"s" + std::to_string(i), "K " + std::to_string(i), ""});
  auto saved = saveK(db, twelve);
  ASSERT_EQ(saved.Stations.size(), 13u);
  EXPECT_EQ(saved.Stations[0].ID, "main");
  // A thirteenth station of the caller's own goes over the limit. The cases after it each break
  // one other rule; Bar and bar show that names are compared without regard to case.
  twelve.push_back({"s99", "More", ""});
  auto msg = [&](std::vector<Station> st) { return invalidMessage([&] { saveK(db, st); }); };
  EXPECT_EQ(msg(twelve), "At most 12 kitchens");
  EXPECT_EQ(msg({{"a", "Bar", ""}, {"b", "bar", ""}}), "bar is there twice");
  EXPECT_EQ(msg({{"a", "", ""}}), "Every kitchen needs a name");
  EXPECT_EQ(msg({{"a", std::string(31, 'k'), ""}}), "Kitchen name is too long");
  EXPECT_EQ(msg({{"a", "A", std::string(261, 'p')}}), "Printer name is too long");

  // Forty characters is the longest id kept. An id that is empty, too long, or holds a space or
  // comma is replaced by a new one of 32 characters instead of being refused.
  std::string id40(40, 'x'), id41(41, 'y');
  saved = saveK(db, {{"a b", "One", ""},
                     {"", "Two", ""},
                     {id41, "Three", ""},
                     {id40, "Four", ""},
                     {id40, "Five", ""},
                     {"c,d", "Six", ""}});
  ASSERT_EQ(saved.Stations.size(), 6u);  // main first, the second id40 dropped
  EXPECT_NE(saved.Stations[1].ID, "a b");
  EXPECT_EQ(saved.Stations[1].ID.size(), 32u);
  EXPECT_NE(saved.Stations[3].ID, id41);
  EXPECT_EQ(saved.Stations[4].ID, id40);
  EXPECT_NE(saved.Stations[5].ID, "c,d");
  // Reading again shows that the tidied list was stored, not just returned.
  auto back = readOn(db.s, [](sqlite::Conn& q) { return restaurant::ReadKitchens(q); });
  EXPECT_EQ(back.Stations.size(), 6u);
}

// A dish goes to the station of the nearest mapped group, starting at its own group and climbing
// through the parents, and to main when none is found. Its own group counts as the first of the
// twenty levels.
TEST(Kitchens, RoutingClimbsTheGroupsUpToTwentyLevels) {
  DineDb db;
  db.group("A");
  db.group("B", "A");
  db.group("C", "B");
  db.dish("tikka", "Tikka", 100, 0, "", "C");
  // 25 unmapped groups under one mapped at the top.
  db.group("g0");
  // Each group is the child of the one before, so g0 is the top and g24 the deepest.
  for (int i = 1; i < 25; ++i) db.group("g" + std::to_string(i), "g" + std::to_string(i - 1));
  db.dish("deep", "Deep", 100, 0, "", "g24");
  db.dish("nineteen", "Nineteen", 100, 0, "", "g19");
  // B, C and g0 survive. The entry for nogroup names no existing group, and the one for A names no
  // existing station.
  auto k = saveK(db, {{"T", "Tandoor", ""}, {"X", "Gone soon", ""}, {"S", "Screen", "-"}},
                 {{"B", "T"}, {"C", "X"}, {"g0", "T"}, {"nogroup", "T"}, {"A", "nostation"}});
  EXPECT_EQ(k.Groups.size(), 3u);  // entries naming no group or no station are dropped
  saveK(db, {{"T", "Tandoor", ""}, {"S", "Screen", "-"}}, {{"B", "T"}, {"g0", "T"}, {"A", "S"}});
  // C's station is gone from the list only in the stored value: map it by hand.
  writeOn(db.s, [](sqlite::WriteTx& tx) {
    // SaveKitchens would drop an entry pointing to a missing station, so the stale mapping can
    // only be staged by editing the stored JSON.
    tx.exec("UPDATE settings SET value = json_set(value, '$.groups.C', 'X') WHERE key = 'dine_kitchens'");
  });
  std::string o = db.sendParcel(
      DineDb::kid(1), {dishLine("tikka", 1), dishLine("deep", 1), dishLine("nineteen", 1), dishLine("tea", 1)});
  auto v = db.order(o);
  auto& lines = v.Kots->at(0).Lines;
  EXPECT_EQ(lines[0].Station, "T");     // C -> deleted X, so B -> T
  EXPECT_EQ(lines[1].Station, "main");  // g24 .. g5 are 20 levels, g0 out of reach
  EXPECT_EQ(lines[2].Station, "T");     // g19 .. g0 are 20 levels
  EXPECT_EQ(lines[3].Station, "main");
  EXPECT_EQ(v.Kots->at(0).PrintedAt, "");

  // Group A now maps to S, whose printer is "-". Such a station shows its dishes on a screen, so
  // the line counts as printed the moment it is sent.
  db.dish("lassi", "Lassi", 100, 0, "", "A");
  std::string p = db.sendParcel(DineDb::kid(2), {dishLine("lassi", 1)});
  auto pk = db.order(p).Kots->at(0);
  EXPECT_EQ(pk.Lines[0].Station, "S");
  EXPECT_EQ(pk.Lines[0].PrintedAt, "screen");
  EXPECT_NE(pk.PrintedAt, "");  // all its dishes go to a screen

  // A mixed ticket stays unprinted while one station still waits. The lassi is done through the
  // screen, so marking T's tikka completes the ticket.
  std::string q = db.sendParcel(DineDb::kid(3), {dishLine("lassi", 1), dishLine("tikka", 1)});
  EXPECT_EQ(db.order(q).Kots->at(0).PrintedAt, "");
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::MarkKotPrinted(tx, DineDb::kid(3), "T"); });
  EXPECT_NE(db.order(q).Kots->at(0).PrintedAt, "");
  EXPECT_THROW(writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::MarkKotPrinted(tx, "nope", ""); }),
               core::NotFoundError);
}

// The first ticket is sent at 12:00 and everything else at 14:00. Four entries are expected: the
// dal, the second ticket once for main and once for the bar, and the cancel.
TEST(KitchenDisplay, WindowsStationsNotesAndCancels) {
  DineDb db;
  db.group("bar");
  db.dish("beer", "Beer", 30000, 0, "", "bar");
  saveK(db, {{"B", "Bar", ""}}, {{"bar", "B"}});
  std::string old = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 1)});
  db.advance(std::chrono::hours(2));
  writeOn(db.s, [](sqlite::WriteTx& tx) { tx.exec("UPDATE dine_orders SET note = 'birthday'"); });
  db.sendDine(DineDb::kid(2), 1, {dishLine("naan", 1), dishLine("beer", 2)});
  std::string gone = db.sendParcel(DineDb::kid(3), {dishLine("tea", 1)});
  // The cancelled order's own tea ticket leaves the display, but its cancel ticket stays so that
  // the kitchen learns to stop.
  writeOn(db.s, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE dine_orders SET status = 'cancelled' WHERE id = ?", gone); });
  db.cancelTicket(DineDb::kid(4), gone, "tea", 1, 2000);

  auto k = display(db);
  ASSERT_EQ(k.Tickets.size(), 4u);
  EXPECT_EQ(k.Tickets[0].KotID, DineDb::kid(1));
  // The order's note shows on its first ticket only. The second ticket of the same order is marked
  // Running and carries no note.
  EXPECT_EQ(k.Tickets[0].Note, "birthday");
  EXPECT_FALSE(k.Tickets[0].Running);
  EXPECT_EQ(k.Tickets[1].KotID, DineDb::kid(2));
  EXPECT_EQ(k.Tickets[1].Station, "main");
  EXPECT_TRUE(k.Tickets[1].Running);
  EXPECT_EQ(k.Tickets[1].Note, "");
  EXPECT_EQ(k.Tickets[2].KotID, DineDb::kid(2));
  EXPECT_EQ(k.Tickets[2].Station, "B");
  EXPECT_EQ(k.Tickets[2].Lines[0].Qty, 2);
  EXPECT_EQ(k.Tickets[3].Kind, "cancel");
  // Stored as -1, shown to the kitchen as a positive count.
  EXPECT_EQ(k.Tickets[3].Lines[0].Qty, 1);

  // The bar is removed: its lines show under main.
  saveK(db, {});
  k = display(db);
  EXPECT_EQ(k.Tickets[2].Station, "main");

  db.advance(std::chrono::hours(21) + std::chrono::minutes(59));  // the first ticket is 23h59m old
  EXPECT_EQ(display(db).Tickets[0].KotID, DineDb::kid(1));
  // The first ticket is now 24h01m old and drops out. The others are 22h01m old, so there is still
  // a ticket at index 0.
  db.advance(std::chrono::minutes(2));
  EXPECT_NE(display(db).Tickets[0].KotID, DineDb::kid(1));
  (void)old;
}

TEST(KitchenDisplay, BumpsReadyLinesForAnHourAndRecalls) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 1), dishLine("naan", 2)});
  db.cancelTicket(DineDb::kid(2), o, "naan", 1, 4000);
  // Returns the refusal text, or "(no error)" when the bump went through. An empty line list means
  // the whole ticket.
  auto bump = [&](std::string kot, std::string state, std::vector<int> lns = {}) {
    restaurant::BumpInput in{kot, "main", lns, state};
    return invalidMessage([&] { writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::BumpKitchen(tx, in); }); });
  };
  EXPECT_EQ(bump(DineDb::kid(1), "served"), "Unknown kitchen step");
  EXPECT_EQ(bump("no-such-ticket-00", "ready"), "This ticket was not found. Please reload.");
  EXPECT_EQ(bump(DineDb::kid(1), "ready", {2}), "(no error)");
  EXPECT_EQ(bump(DineDb::kid(2), "ready"), "(no error)");
  // A cancel has nothing to carry out, so marking it ready takes it straight to served. Its -1 is
  // not taken off the ready count, which stays at the two naan of the first ticket.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kot_lines WHERE kot_id = '" + DineDb::kid(2) + "' AND state = 'served'"), 1);
  EXPECT_EQ(db.order(o).Ready, 2);

  // After 59 minutes the bumped lines are still shown. At 61 minutes the naan and the cancel
  // ticket are gone.
  db.advance(std::chrono::minutes(59));
  auto k = display(db);
  ASSERT_EQ(k.Tickets.size(), 2u);
  EXPECT_EQ(k.Tickets[0].Lines.size(), 2u);
  db.advance(std::chrono::minutes(2));
  k = display(db);
  ASSERT_EQ(k.Tickets.size(), 1u);
  EXPECT_EQ(k.Tickets[0].Lines.size(), 1u);  // the waiting dal only

  writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::ServeDishes(tx, o); });
  EXPECT_EQ(db.order(o).Ready, 0);
  EXPECT_EQ(bump(DineDb::kid(1), ""), "(no error)");  // a recall brings back served lines
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM kot_lines WHERE kot_id = '" + DineDb::kid(1) + "' AND state = ''"), 2);
}

}  // namespace
}  // namespace zlm::testing
