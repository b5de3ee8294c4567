// The restaurant's first run: the summary, saving a typed or read menu, and
// taking the business type's sample dishes off.
#include <gtest/gtest.h>

#include "restaurant/dine_fixture.h"
#include "sales/sales_fixture.h"
#include "support/invalid.h"

namespace zlm::testing {
namespace {

using restaurant::MenuRow;

MenuRow dishRow(std::string group, std::string name, int64_t price,
                std::vector<std::pair<std::string, int64_t>> sizes = {}) {
  MenuRow r;
  r.Group = std::move(group);
  r.Name = std::move(name);
  r.Price = price;
  for (auto& [n, p] : sizes) {
    items::ItemSize s;
    s.Name = n;
    s.Price = p;
    r.Sizes.push_back(s);
  }
  return r;
}

struct SetupDb : DineDb {
  restaurant::MenuSaved save(const std::vector<MenuRow>& rows, const std::vector<std::string>& samples = {},
                             int taxBP = 500) {
    return writeOn(s,
                   [&](sqlite::WriteTx& tx) { return restaurant::SaveMenu(tx, "restaurant", rows, taxBP, samples); });
  }
  std::string refused(const std::vector<MenuRow>& rows) {
    return invalidMessage([&] { save(rows); });
  }
  restaurant::DineSetup summary(const std::vector<std::string>& samples) {
    return readOn(s, [&](sqlite::Conn& q) { return restaurant::DineSetupOf(q, "restaurant", samples); });
  }
  int64_t dishes() { return count("SELECT COUNT(*) FROM items WHERE active = 1 AND parent_id = ''"); }
  std::string text(const std::string& sql) {
    return readOn(s, [&](sqlite::Conn& q) { return q.oneText(sql).value_or("(none)"); });
  }
};

TEST(SaveMenu, EachRowIsCheckedAndTheFirstFailureRefusesTheWholeList) {
  SetupDb db;
  struct Case {
    std::vector<MenuRow> rows;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "Add at least one dish"},
      {std::vector<MenuRow>(1501, dishRow("", "Soup", 100)), "Up to 1500 dishes at a time"},
      {{dishRow("", "Soup", 100), dishRow(std::string(61, 'c'), "Roll", 100)},
       "Line 2: the category name is too long (max 60 letters)"},
      {{dishRow("", "  ", 100)}, "Line 1: Please type the item name"},
      {{dishRow("", "Soup", 0)}, "Line 1 (Soup): type the price"},
      {{dishRow("", "  Hot   Soup ", 0)}, "Line 1 (Hot Soup): type the price"},
      {{dishRow("", "Soup", -5)}, "Line 1: Price is too large"},
      // The dish takes its first size's price, so an unpriced first size is the dish's price.
      {{dishRow("", "Biryani", 300, {{"Half", 0}, {"Full", 400}})}, "Line 1 (Biryani): type the price"},
      {{dishRow("", "Biryani", 300, {{"Half", 200}, {"Full", 0}})}, "Line 1 (Biryani): type the price of Full"},
      {{dishRow("", "Biryani", 300, {{"Half", 200}, {"half", 300}})}, "Line 1: Size “half” is listed twice"},
      // A known dish is skipped only after its row passed the checks.
      {{dishRow("", "DAL", 0)}, "Line 1 (DAL): type the price"},
  };
  for (const auto& c : cases) EXPECT_EQ(db.refused(c.rows), c.want) << c.want;

  // Line 9 fails: lines 1 to 8 go with it, and no menu counts as saved.
  std::vector<MenuRow> nine;
  for (int n = 1; n <= 8; ++n) nine.push_back(dishRow("Starters", "Dish " + std::to_string(n), 100 * n));
  nine.push_back(dishRow("Starters", "Dish 9", 0));
  EXPECT_EQ(db.refused(nine), "Line 9 (Dish 9): type the price");
  EXPECT_EQ(db.dishes(), 3);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM item_groups"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM settings WHERE key = 'dine_menu_saved'"), 0);
}

TEST(SaveMenu, AddsDishesGroupsAndSizesAndSkipsKnownNames) {
  SetupDb db;
  std::string sixty(60, 'c');
  auto saved = db.save({
      dishRow("Main  Course", "Paneer Butter Masala", 0, {{"Half", 16000}, {"Full", 28000}}),
      dishRow("main course", "Dal Makhani", 24000),
      dishRow("Starters › Veg", "Veg Manchurian", 20000),
      dishRow("Breads>Tandoor", "Butter Naan", 4500),
      dishRow(sixty, "Masala Chai", 2500),
      dishRow("", "dal", 99900),         // the shop's Dal: skipped, its price kept
      dishRow("", "BUTTER NAAN", 5000),  // named earlier in the list
      dishRow("", "Jeera Rice", 15000),
  });
  EXPECT_EQ(saved.Added, 6);
  EXPECT_EQ(saved.Skipped, 2);
  EXPECT_EQ(saved.Removed, 0);
  EXPECT_EQ(saved.Groups, 4);
  EXPECT_EQ(db.count("SELECT price FROM items WHERE id = 'dal'"), 12000);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM items WHERE name = 'Butter Naan'"), 1);
  EXPECT_EQ(db.text("SELECT value FROM settings WHERE key = 'dine_menu_saved'"), "1");

  // A category with "›" or ">" is one group of the top level.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM item_groups WHERE parent_id IS NOT NULL AND parent_id <> ''"), 0);
  EXPECT_EQ(db.text("SELECT grp FROM items WHERE name = 'Veg Manchurian'"), "Starters - Veg");
  EXPECT_EQ(db.text("SELECT grp FROM items WHERE name = 'Butter Naan'"), "Breads-Tandoor");
  EXPECT_EQ(db.text("SELECT grp FROM items WHERE name = 'Masala Chai'"), sixty);
  // Two spellings of one category are one group.
  EXPECT_EQ(db.count("SELECT COUNT(DISTINCT group_id) FROM items WHERE name IN ('Dal Makhani', "
                     "'Paneer Butter Masala')"),
            1);

  // Plate sizes: the dish takes the first size's price; each size is a child dish.
  EXPECT_EQ(db.count("SELECT price FROM items WHERE name = 'Paneer Butter Masala'"), 16000);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM items c JOIN items p ON p.id = c.parent_id "
                     "WHERE p.name = 'Paneer Butter Masala' AND c.active = 1"),
            2);
  EXPECT_EQ(db.count("SELECT c.price FROM items c JOIN items p ON p.id = c.parent_id "
                     "WHERE p.name = 'Paneer Butter Masala' AND c.size = 'Full'"),
            28000);
  // Dishes are not stock items, in plates, at the rate given.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM items WHERE name = 'Jeera Rice' AND stockable = 0 AND unit = 'PCS' "
                     "AND tax_bp = 500 AND own_tax = 1 AND group_id IS NULL"),
            1);

  // A second save adds only what is new; a save that adds nothing still counts.
  auto again = db.save({dishRow("", "Dal Makhani", 1), dishRow("", "jeera rice", 1)});
  EXPECT_EQ(again.Added, 0);
  EXPECT_EQ(again.Skipped, 2);
  EXPECT_EQ(again.Groups, 0);
}

TEST(SaveMenu, ACategoryLandsInTheGroupOfThatNameAndTakesItsTax) {
  SetupDb db;
  writeOn(db.s, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO item_groups (id, sector, name, tax_bp, hsn, created_at, updated_at) "
        "VALUES ('g1', 'restaurant', 'Beverages', 1800, '2202', '2026-01-01', '2026-01-01')");
  });
  auto saved = db.save({dishRow("BEVERAGES", "Cold Coffee", 9000), dishRow("", "Lassi", 6000)}, {}, 500);
  EXPECT_EQ(saved.Groups, 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM item_groups"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM items WHERE name = 'Cold Coffee' AND group_id = 'g1' AND tax_bp = 1800 "
                     "AND hsn = '2202' AND own_tax = 0"),
            1);
  EXPECT_EQ(db.count("SELECT tax_bp FROM items WHERE name = 'Lassi'"), 500);
}

TEST(SaveMenu, TakesOffOnlyTheSampleDishesNeverServedAndOnlyOnce) {
  SetupDb db;
  // Samples: Dal (a size of it was billed), Naan (sent to the kitchen), Tea
  // (never used, with a size of its own) and Paneer (not in the shop).
  db.dish("dal-half", "Dal (Half)", 7000, 500, "dal");
  db.dish("tea-big", "Tea (Big)", 3000, 0, "tea");
  db.sendDine(DineDb::kid(1), 1, {dishLine("naan", 1)});
  sales::SaleInput in = bill("bill-0000-0000-0001", {line("dal-half", 1, 7000)});
  in.Payments = {{"cash", 7000}};
  company::SaleContext ctx = contextFor("sale", "restaurant");
  writeOn(db.s, [&](sqlite::WriteTx& tx) { return sales::SaveSale(tx, ctx, in); });
  const std::vector<std::string> samples = {"DAL", "Naan", "tea", "Paneer"};

  auto before = db.summary(samples);
  EXPECT_EQ(before.Dishes, 3);
  EXPECT_EQ(before.Samples, 3);
  EXPECT_EQ(before.Tables, 12);

  auto saved = db.save({dishRow("Main", "Tea", 2500), dishRow("Main", "Rajma", 11000)}, samples);
  EXPECT_EQ(saved.Removed, 1);
  // Tea was taken off before the names were read, so the new Tea is added.
  EXPECT_EQ(saved.Added, 2);
  EXPECT_EQ(db.count("SELECT active FROM items WHERE id = 'tea'"), 0);
  EXPECT_EQ(db.count("SELECT active FROM items WHERE id = 'tea-big'"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM items WHERE id IN ('dal', 'dal-half', 'naan') AND active = 1"), 3);

  auto after = db.summary(samples);
  EXPECT_EQ(after.Samples, 0);  // a menu was saved
  EXPECT_EQ(after.Dishes, 4);
  EXPECT_EQ(after.Groups, 1);
  // Once a menu was saved, samples are never taken off again.
  EXPECT_EQ(db.save({dishRow("", "Kulfi", 5000)}, samples).Removed, 0);
  EXPECT_EQ(db.count("SELECT active FROM items WHERE id = 'dal'"), 1);
}

TEST(DineSetup, DoneOnceFinishedWithAnyValue) {
  SetupDb db;
  EXPECT_FALSE(db.summary({}).Done);
  EXPECT_EQ(db.summary({}).Samples, 0);  // no sample names given
  writeOn(db.s,
          [](sqlite::WriteTx& tx) { tx.exec("INSERT INTO settings (key, value) VALUES ('dine_setup_done', '')"); });
  EXPECT_FALSE(db.summary({}).Done);
  writeOn(db.s,
          [](sqlite::WriteTx& tx) { tx.exec("UPDATE settings SET value = 'yes' WHERE key = 'dine_setup_done'"); });
  EXPECT_TRUE(db.summary({}).Done);
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::FinishDineSetup(tx); });
  writeOn(db.s, [](sqlite::WriteTx& tx) { restaurant::FinishDineSetup(tx); });
  EXPECT_EQ(db.text("SELECT value FROM settings WHERE key = 'dine_setup_done'"), "1");
}

TEST(SaveMenu, TakesFifteenHundredDishesInOneSave) {
  SetupDb db;
  std::vector<MenuRow> rows;
  for (int n = 0; n < 1500; ++n)
    rows.push_back(dishRow("Group " + std::to_string(n % 7), "Dish " + std::to_string(n), 100 + n,
                           n % 3 ? std::vector<std::pair<std::string, int64_t>>{}
                                 : std::vector<std::pair<std::string, int64_t>>{{"Half", 100 + n}, {"Full", 200 + n}}));
  auto saved = db.save(rows);
  EXPECT_EQ(saved.Added, 1500);
  EXPECT_EQ(saved.Groups, 7);
  EXPECT_EQ(db.dishes(), 1503);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM items WHERE parent_id <> ''"), 1000);
}

}  // namespace
}  // namespace zlm::testing
