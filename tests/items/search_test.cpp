#include "items/search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "items/groups.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::items {
namespace {

using testing::readOn;
using testing::writeOn;

class Search : public ::testing::Test {
 protected:
  testing::TempStore ts;
  store::Store& st = *ts.st;
  int bills = 0;

  Item make(std::string name, std::string code = "", std::string attrs = "{}", std::string group = "") {
    Item it;
    it.Name = std::move(name);
    it.Barcode = std::move(code);
    it.Attrs = std::move(attrs);
    it.Group = std::move(group);
    return writeOn(st, [&](sqlite::Conn& tx) { return CreateItem(tx, "general", std::nullopt, it); });
  }
  Item withSizes(std::string name, std::vector<std::pair<std::string, std::string>> sizes) {
    Item it;
    it.Name = std::move(name);
    std::vector<ItemSize> list;
    for (auto& [size, code] : sizes) {
      ItemSize s;
      s.Name = size;
      s.Barcode = code;
      list.push_back(s);
    }
    it.Sizes = std::move(list);
    return writeOn(st, [&](sqlite::Conn& tx) { return CreateItem(tx, "general", std::nullopt, it); });
  }
  // One voucher line moving qty of the item (positive comes in).
  void line(const std::string& itemID, double qty) {
    std::string id = "bill" + std::to_string(++bills);
    writeOn(st, [&](sqlite::Conn& tx) {
      tx.exec(
          "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
          " tax, round_off, total, paid, due, created_at) VALUES (?, 'S', ?, '2026-01-01', 'general', 'inclusive',"
          " 0, 0, 0, 0, 0, 0, 0, 0, 0, '2026-01-01T00:00:00Z')",
          id, bills);
      tx.exec(
          "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
          " amount, stock_qty) VALUES (?, 1, ?, 'x', 'PCS', 1, 0, 0, 0, 0, 0, 0, 0, ?)",
          id, itemID, qty);
    });
  }
  std::vector<std::string> names(ItemQuery q) {
    std::vector<std::string> out;
    for (const auto& it : readOn(st, [&](sqlite::Conn& c) { return SearchItems(c, "general", q); }))
      out.push_back(it.Name);
    return out;
  }
  ItemQuery query(std::string q, bool fold = false) {
    ItemQuery out;
    out.Q = std::move(q);
    out.Fold = fold;
    return out;
  }
};

TEST(EscapeLike, EscapesEachSignOnce) {
  EXPECT_EQ(EscapeLike(R"(50%_a\b)"), R"(50\%\_a\\b)");
  EXPECT_EQ(EscapeLike("सादा"), "सादा");
}

TEST_F(Search, WordsMatchAnywhereAndCodesMatchWhole) {
  make("Shirt", "", "{}", "Red Wear");
  make("Blue Shirt");
  Item scanned = make("Zebra Soap", "S-1");
  writeOn(st, [&](sqlite::Conn& tx) { AddCode(tx, scanned.ID, "RED", "", false); });
  make("50% Off Pack");
  make("500 Pack");
  make("a_b tag");
  make("axb tag");
  make("Kurta", "", R"({"fabric":"Khadi Cotton"})");
  make("दूध अमूल");
  make("Tag", "", R"({"note":"a<b>&\"c"})");
  struct Case {
    std::string q;
    std::vector<std::string> want;
  } cases[] = {
      {"  red   shirt ", {"Shirt"}},
      {"RED", {"Zebra Soap", "Shirt"}},  // the extra code first, then the word match
      {"s-1", {}},                       // codes count case
      {"S-1", {"Zebra Soap"}},
      {"50%", {"50% Off Pack"}},
      {"a_b", {"a_b tag"}},
      {"cotton", {"Kurta"}},
      {"<b>&\"", {"Tag"}},  // signs the stored attribute text writes escaped
      {"अमूल", {"दूध अमूल"}},
      {"%%%", {}},
      {"\\", {}},
      {"\xff\xfe", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(query(c.q)), c.want) << c.q;
}

TEST_F(Search, OrderIsCodeThenExactNameThenPrefix) {
  make("Tea Cup");
  make("Green Tea");
  make("tea");
  make("Biscuit", "tea");
  EXPECT_EQ(names(query("tea")), (std::vector<std::string>{"Biscuit", "tea", "Tea Cup", "Green Tea"}));
}

TEST_F(Search, WithoutQueryMostUsedFirst) {
  Item b = make("Banana");
  make("Apple");
  Item c = make("Cherry");
  line(c.ID, -1);
  line(c.ID, -1);
  line(b.ID, -1);
  EXPECT_EQ(names(ItemQuery{}), (std::vector<std::string>{"Cherry", "Banana", "Apple"}));
}

TEST_F(Search, FoldShowsParentsAndTheScannedVariant) {
  Item shirt = withSizes("Polo", {{"S", "P-S"}, {"XL", "P-XL"}});
  make("Cap");
  Item gone = withSizes("Old", {{"M", ""}});
  writeOn(st, [&](sqlite::Conn& tx) { tx.exec("UPDATE items SET active = 0 WHERE parent_id = ?", gone.ID); });
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(names(query(""))), (std::vector<std::string>{"Cap", "Old", "Polo (S)", "Polo (XL)"}));
  EXPECT_EQ(sorted(names(query("", true))), (std::vector<std::string>{"Cap", "Old", "Polo"}));
  EXPECT_EQ(names(query("P-XL", true)), (std::vector<std::string>{"Polo (XL)", "Polo"}));
  EXPECT_EQ(names(query("xl", true)), (std::vector<std::string>{"Polo"}));
  ItemQuery kids;
  kids.ParentID = shirt.ID;
  EXPECT_EQ(sorted(names(kids)), (std::vector<std::string>{"Polo (S)", "Polo (XL)"}));
}

TEST_F(Search, GroupTakesSubGroupsAndAttributesFilter) {
  make("Formal", "", R"({"brand":"Zed"})", "Garments › Men › Shirts");
  make("Vest", "", R"({"brand":"Ace"})", "Garments › Men");
  make("Frock", "", "{}", "Kids");
  std::string garments = readOn(st, [&](sqlite::Conn& c) {
    return *c.oneText("SELECT id FROM item_groups WHERE name = 'Garments'");
  });
  ItemQuery q;
  q.GroupID = garments;
  auto got = names(q);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Formal", "Vest"}));
  q.Attrs = {{"brand", "Zed"}, {"fit", ""}};
  EXPECT_EQ(names(q), std::vector<std::string>{"Formal"});
  q.GroupID = "no such group";
  EXPECT_TRUE(names(q).empty());
}

TEST_F(Search, LimitFallsBackToTwenty) {
  for (int i = 0; i < 210; ++i) make("Item " + std::to_string(i));
  struct Case {
    int limit;
    std::size_t rows;
  } cases[] = {{0, 20}, {-1, 20}, {500, 20}, {200, 200}, {3, 3}};
  for (const auto& c : cases) {
    ItemQuery q;
    q.Limit = c.limit;
    EXPECT_EQ(names(q).size(), c.rows) << c.limit;
  }
}

TEST_F(Search, AnyInputAnswersWithoutADatabaseError) {
  make("Plain");
  std::string words, letters(10'000, 'x'), wild(10'000, '%');
  for (int i = 0; i < 5000; ++i) words += "w" + std::to_string(i) + " ";
  for (const std::string& q : {words, letters, wild, std::string(100'000, 'a'), std::string("\x80\xc3 \xe0", 4)}) {
    EXPECT_NO_THROW(names(query(q))) << q.size();
    EXPECT_NO_THROW(names(query(q, true))) << q.size();
  }
  ItemQuery many;
  for (int i = 0; i < 5000; ++i) many.Attrs["a" + std::to_string(i)] = "v";
  EXPECT_NO_THROW(names(many));
}

TEST_F(Search, StockRowsSumOpeningAndSignedLines) {
  Item plain;
  plain.Name = "Rice";
  plain.Group = "apparel";
  plain.Opening = {{OpeningStock{10}}};
  plain = writeOn(st, [&](sqlite::Conn& tx) { return CreateItem(tx, "general", std::nullopt, plain); });
  line(plain.ID, 5);
  line(plain.ID, -3);
  Item kurta = withSizes("Kurta", {{"S", ""}, {"M", ""}});
  writeOn(st, [&](sqlite::Conn& tx) {
    tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES (?, 2, 0, '2026-01-01')",
            (*kurta.Sizes)[0].ID);
  });
  line((*kurta.Sizes)[1].ID, -0.1);
  line((*kurta.Sizes)[1].ID, -0.2);
  make("Zinc", "", "{}", "Garments");

  auto report = [&](bool fold) {
    ItemQuery q;
    q.Fold = fold;
    q.Limit = 1;  // never shortens the report
    return readOn(st, [&](sqlite::Conn& c) { return StockReport(c, "general", q); });
  };
  auto folded = report(true);
  ASSERT_EQ(folded.size(), 3u);
  struct Want {
    std::string name;
    double opening, in, out, stock;
  } want[] = {{"Rice", 10, 5, 3, 12}, {"Zinc", 0, 0, 0, 0}, {"Kurta", 2, 0, 0.3, 1.7}};
  std::vector<std::string> order;
  for (const auto& r : folded) order.push_back(r.item.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"Kurta", "Rice", "Zinc"}));  // by group path: "", apparel, Garments
  for (const auto& w : want) {
    auto r = std::find_if(folded.begin(), folded.end(), [&](const StockRow& x) { return x.item.Name == w.name; });
    ASSERT_NE(r, folded.end());
    EXPECT_EQ(r->Opening, w.opening) << w.name;
    EXPECT_EQ(r->In, w.in) << w.name;
    EXPECT_EQ(r->Out, w.out) << w.name;
    EXPECT_EQ(r->Stock, w.stock) << w.name;
  }
  auto leaves = report(false);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[0].item.Name, "Kurta (M)");
  EXPECT_EQ(leaves[0].Out, 0.3);
  core::Json row = StockRowJSON(leaves[0]);
  EXPECT_EQ(row["stock"], -0.3);
  EXPECT_EQ(row["opening"], 0);  // the total, not opening-stock lines
  EXPECT_EQ(row["name"], "Kurta (M)");
}

}  // namespace
}  // namespace zlm::items
