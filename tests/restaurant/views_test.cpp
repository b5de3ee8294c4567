// The floor, the order view with its totals, the table list and the menu.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "restaurant/dine_fixture.h"
#include "support/invalid.h"

namespace zlm::testing {
namespace {

using restaurant::DineTable;
using restaurant::DineTax;

// The total worked out apart from the bill arithmetic: line values, each
// line's tax on top (or none inside the price), then the nearest multiple of
// the round-to with halves up.
int64_t expectedTotal(const std::vector<std::pair<int64_t, int64_t>>& valueAndBP, const DineTax& tax) {
  int64_t sum = 0;
  for (auto [value, bp] : valueAndBP) {
    sum += value;
    if (!tax.Inclusive && !tax.NoTax) sum += (value * bp + 5000) / 10000;
  }
  int64_t r = tax.RoundTo < 1 ? 1 : tax.RoundTo;
  return (sum + r / 2) / r * r;
}

TEST(OrderView, TotalsUnderEveryPriceModeAndTaxSystem) {
  DineDb db;
  db.dish("biryani", "Biryani", 23950, 1800);
  std::string o = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 3), dishLine("naan", 1), dishLine("biryani", 2)});
  const std::vector<std::pair<int64_t, int64_t>> lines = {{36000, 500}, {4000, 500}, {47900, 1800}};
  for (bool inclusive : {false, true})
    for (bool noTax : {false, true})
      for (int64_t roundTo : {0, 1, 100, 500}) {
        DineTax tax{inclusive, noTax, roundTo};
        auto got = db.order(o, tax);
        EXPECT_EQ(got.Total, expectedTotal(lines, tax)) << inclusive << noTax << roundTo;
        EXPECT_EQ(got.Qty, 6);
      }
}

TEST(OrderView, ShowsTicketsLinesAndLogAndAnswersNotFound) {
  DineDb db;
  std::string o = db.sendDine(DineDb::kid(1), 4, {dishLine("dal", 1), dishLine("tea", 2)});
  db.cancelTicket(DineDb::kid(2), o, "dal", 1, 12000);
  auto v = db.order(o);
  EXPECT_EQ(v.Table, "4");
  EXPECT_EQ(v.Status, "open");
  EXPECT_EQ(v.OpenedBy, "Ravi");
  ASSERT_EQ(v.Kots->size(), 2u);
  EXPECT_EQ((*v.Kots)[0].Lines.size(), 2u);
  EXPECT_EQ((*v.Kots)[1].Kind, "cancel");
  EXPECT_EQ((*v.Kots)[1].Lines[0].Qty, -1);
  ASSERT_EQ(v.Log->size(), 2u);
  EXPECT_EQ((*v.Log)[0].Action, "open");
  EXPECT_EQ((*v.Log)[1].Detail, "KOT 1");
  EXPECT_EQ(v.Unprinted, 2);
  EXPECT_EQ(v.Items->size(), 1u);

  db.cancelTicket(DineDb::kid(3), o, "tea", 2, 2000);
  v = db.order(o);
  EXPECT_TRUE(v.Items->empty());
  EXPECT_EQ(v.Qty, 0);
  EXPECT_EQ(v.Total, 0);
  EXPECT_THROW(db.order("nope"), core::NotFoundError);
  EXPECT_THROW(readOn(db.s, [](sqlite::Conn& q) { return restaurant::ReadKot(q, "nope", {}); }), core::NotFoundError);
  auto [k, ko] = readOn(db.s, [](sqlite::Conn& q) { return restaurant::ReadKot(q, DineDb::kid(1), {}); });
  EXPECT_EQ(k.No, 1);
  EXPECT_EQ(ko.ID, o);
}

TEST(Floor, LiveOrdersByOpeningAndBilledOnesWithReadyDishesForADay) {
  DineDb db;
  std::string a = db.sendDine(DineDb::kid(1), 2, {dishLine("dal", 1)});
  db.advance(std::chrono::minutes(1));
  std::string p = db.sendParcel(DineDb::kid(2), {dishLine("tea", 1)});
  db.advance(std::chrono::minutes(1));
  std::string b = db.sendDine(DineDb::kid(3), 1, {dishLine("naan", 2)});
  std::string done = db.sendParcel(DineDb::kid(4), {dishLine("tea", 1)});
  writeOn(db.s, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE kot_lines SET state = 'ready', state_at = ? WHERE kot_id = ?", core::Timestamp(), DineDb::kid(2));
    restaurant::CloseDineOrder(tx, p, "bill-p", "");
    restaurant::CloseDineOrder(tx, done, "bill-d", "");
  });
  auto f = db.floor();
  EXPECT_EQ(f.Tables.size(), 12u);
  ASSERT_EQ(f.Orders.size(), 3u);
  EXPECT_EQ(f.Orders[0].ID, a);
  EXPECT_EQ(f.Orders[1].ID, p);
  EXPECT_EQ(f.Orders[2].ID, b);
  EXPECT_EQ(f.Orders[0].Total, 12600);  // 5% on top
  EXPECT_EQ(f.Orders[1].Qty, 0);
  EXPECT_EQ(f.Orders[1].Total, 0);
  EXPECT_EQ(f.Orders[1].Ready, 1);
  EXPECT_EQ(f.Orders[2].Qty, 2);
  EXPECT_FALSE(f.Orders[0].Items.has_value());
  EXPECT_EQ(f.K.Stations.size(), 1u);

  db.advance(std::chrono::hours(24) - std::chrono::seconds(1));
  EXPECT_EQ(db.floor().Orders.size(), 3u);
  db.advance(std::chrono::seconds(2));
  EXPECT_EQ(db.floor().Orders.size(), 2u);
}

TEST(Tables, SeededOnceAndNeverAgain) {
  DineDb db;  // seeds on its first floor
  auto t = readOn(db.s, [](sqlite::Conn& q) { return restaurant::DineTables(q); });
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[0].Name, "1");
  EXPECT_EQ(t[11].Name, "12");
  EXPECT_EQ(t[11].Seats, 4);
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::EnsureDineTables(tx); });
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::SaveDineTables(tx, {}); });
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::EnsureDineTables(tx); });
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_tables"), 0);
}

TEST(Tables, SavingChecksTheWholeListFirst) {
  DineDb db;
  auto save = [&](std::vector<DineTable> list) {
    return invalidMessage([&] { writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::SaveDineTables(tx, list); }); });
  };
  EXPECT_EQ(save(std::vector<DineTable>(301, DineTable{"", "T", "", 2})), "At most 300 tables");
  EXPECT_EQ(save({{"", "A1", "", 2}, {"", "a1", "", 2}}), "Table a1 is there twice");
  EXPECT_EQ(save({{"", std::string(21, 'x'), "", 2}}), "Table name is too long");
  EXPECT_EQ(save({{"", "  ", "", 2}}), "Every table needs a name or number");
  EXPECT_EQ(save({{"", "A", std::string(31, 'x'), 2}}), "Area name is too long");
  EXPECT_EQ(save({{"", "A", "", -1}}), "Seats must be between 0 and 99");
  EXPECT_EQ(save({{"", "A", "", 100}}), "Seats must be between 0 and 99");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_tables WHERE active = 1"), 12);
}

TEST(Tables, RemovalKeepsUsedTablesAndRefusesRunningOnes) {
  DineDb db;
  std::string t1 = db.table(1), t2 = db.table(2), t3 = db.table(3);
  std::string live = db.sendDine(DineDb::kid(1), 1, {dishLine("dal", 1)});
  std::string past = db.sendDine(DineDb::kid(2), 2, {dishLine("dal", 1)});
  writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::CloseDineOrder(tx, past, "bill", ""); });
  auto save = [&](std::vector<DineTable> list) {
    return invalidMessage([&] { writeOn(db.s, [&](sqlite::WriteTx& tx) { restaurant::SaveDineTables(tx, list); }); });
  };
  EXPECT_EQ(save({{t2, "2", "", 4}}), "Table 1 has a running order. Bill or shift it before removing the table.");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_tables WHERE active = 1"), 12);

  EXPECT_EQ(save({{t1, "Window", "Hall", 6}, {"unknown-id", "New", "", 2}, {t3, "3", "", 4}}), "(no error)");
  auto list = readOn(db.s, [](sqlite::Conn& q) { return restaurant::DineTables(q); });
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, t1);
  EXPECT_EQ(list[0].Name, "Window");
  EXPECT_NE(list[1].ID, "unknown-id");
  EXPECT_EQ(list[2].ID, t3);
  // Table 2 served an order: kept for it, out of the list; the rest are gone.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_tables WHERE active = 0"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_tables"), 4);
  EXPECT_EQ(db.order(past).Table, "2");
  // A removed table is not brought back by its old id.
  EXPECT_EQ(save({{t2, "2", "", 4}, {t1, "Window", "Hall", 6}}), "(no error)");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dine_tables WHERE id = '" + t2 + "' AND active = 1"), 0);
  (void)live;
}

TEST(Menu, DishesOfTheSectorWithSizesAndTodaysMarks) {
  DineDb db;
  db.group("g1");
  db.dish("pizza", "pizza", 30000, 500, "", "g1");
  db.dish("pizza-l", "Pizza Large", 40000, 500, "pizza");
  db.dish("pizza-s", "Pizza Small", 20000, 500, "pizza");
  writeOn(db.s, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET size = 'Large', size_sort = 2 WHERE id = 'pizza-l'");
    tx.exec("UPDATE items SET size = 'Small', size_sort = 1, off_day = '2026-12-14' WHERE id = 'pizza-s'");
    tx.exec("UPDATE items SET addons = 'not json' WHERE id = 'dal'");
    tx.exec("UPDATE items SET addons = '[\"Butter\"]', off_day = '2026-12-13' WHERE id = 'naan'");
    tx.exec(
        "INSERT INTO items (id, sector, name, price, created_at, updated_at) "
        "VALUES ('soap', 'retail', 'Soap', 100, '', '')");
    // The large size: 5 + 2 opening, 3 sold on a bill.
    tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES ('pizza-l', 5, 0, '2026-01-01')");
    tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES ('pizza-l', 2, 0, '2026-01-01')");
    tx.exec(
        "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
        " tax, round_off, total, paid, due, created_at) VALUES ('menu-bill', 'S', 1, '2026-12-14', 'restaurant',"
        " 'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, '2026-12-14T10:00:00Z')");
    tx.exec(
        "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
        " amount, stock_qty) VALUES ('menu-bill', 1, 'pizza-l', 'Pizza Large', 'PCS', 3, 0, 0, 0, 0, 0, 0, 0, -3)");
  });
  auto menu = readOn(db.s, [](sqlite::Conn& q) { return restaurant::DineMenu(q, "restaurant"); });
  std::vector<std::string> names;
  for (const auto& m : menu) names.push_back(m.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Dal", "Naan", "pizza", "Tea"}));
  EXPECT_TRUE(menu[0].Addons.empty());
  EXPECT_EQ(menu[1].Addons, std::vector<std::string>{"Butter"});
  EXPECT_FALSE(menu[1].Off);
  EXPECT_EQ(menu[2].Group, "Group g1");
  ASSERT_EQ(menu[2].Sizes.size(), 2u);
  EXPECT_EQ(menu[2].Sizes[0].Name, "Small");
  EXPECT_TRUE(menu[2].Sizes[0].Off);
  EXPECT_FALSE(menu[2].Sizes[1].Off);
  EXPECT_EQ(menu[2].Sizes[1].Opening, 7);
  EXPECT_EQ(menu[2].Sizes[1].Stock, 4);
  EXPECT_EQ(menu[2].Sizes[0].Stock, 0);
}

}  // namespace
}  // namespace zlm::testing
