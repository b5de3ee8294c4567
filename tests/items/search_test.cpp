#include "items/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/utf8.h"
#include "items/groups.h"
#include "store/clear.h"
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
    return writeOn(st, [&](sqlite::WriteTx& tx) { return CreateItem(tx, "general", std::nullopt, it); });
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
    return writeOn(st, [&](sqlite::WriteTx& tx) { return CreateItem(tx, "general", std::nullopt, it); });
  }
  // One voucher line moving qty of the item (positive comes in).
  void line(const std::string& itemID, double qty) {
    std::string id = "bill" + std::to_string(++bills);
    writeOn(st, [&](sqlite::WriteTx& tx) {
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
  // Each code, folded or not, at two limits, answers as the full scan, and
  // the word index is read exactly when wordIndexRead(code) says.
  void expectScannedAsFullScan(const std::vector<std::string>& codes, const std::string& when,
                               const std::function<bool(const std::string&)>& wordIndexRead);
};

TEST(EscapeLike, EscapesEachSignOnce) {
  EXPECT_EQ(EscapeLike(R"(50%_a\b)"), R"(50\%\_a\\b)");
  EXPECT_EQ(EscapeLike("सादा"), "सादा");
}

TEST_F(Search, WordsMatchAnywhereAndCodesMatchWhole) {
  make("Shirt", "", "{}", "Red Wear");
  make("Blue Shirt");
  Item scanned = make("Zebra Soap", "S-1");
  writeOn(st, [&](sqlite::WriteTx& tx) { AddCode(tx, scanned.ID, "RED", "", false); });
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
  writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE parent_id = ?", gone.ID); });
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

TEST_F(Search, AttributeNamesMatchOnlyThemselves) {
  make("Dotted", "", R"({"a.b":"x"})");
  make("Nested", "", R"({"a":{"b":"x"}})");
  make("Quoted", "", R"({"x\"y":"v"})");
  make("Plain", "", R"({"xy":"v"})");
  ItemQuery q;
  q.Attrs = {{"a.b", "x"}};
  EXPECT_EQ(names(q), std::vector<std::string>{"Dotted"});
  q.Attrs = {{"x\"y", "v"}};
  EXPECT_EQ(names(q), std::vector<std::string>{"Quoted"});
  q.Attrs = {{"xy') OR 1=1 --", "v"}};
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

// Each word tested with LIKE, as the search first did: up to 32 distinct
// words, each cut to 4096 bytes at a character's start, each anywhere in the
// name, group, HSN or an attribute value, without regard to the case of A
// to Z. Written apart from the search's own filter so the two can differ.
SqlWhere likeFilter(std::string_view q, std::string_view prefix) {
  std::string p(prefix), spaced = core::CollapseSpaces(q);
  SqlWhere out{"", {std::string(q), std::string(q)}};
  std::vector<std::string> words;
  for (std::size_t at = 0; at < spaced.size() && words.size() < 32;) {
    std::size_t end = std::min(spaced.find(' ', at), spaced.size());
    std::string w = spaced.substr(at, end - at);
    at = end + 1;
    if (w.size() > 4096) {
      std::size_t cut = 4096;
      while (cut > 0 && (static_cast<unsigned char>(w[cut]) & 0xC0) == 0x80) --cut;
      w.resize(cut);
    }
    if (!w.empty() && std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
  }
  std::string clauses;
  for (const auto& w : words) {
    std::string like = " LIKE ? ESCAPE '\\'";
    if (!clauses.empty()) clauses += " AND ";
    clauses += "(" + p + "name" + like + " OR " + p + "grp" + like + " OR " + p + "hsn" + like +
               " OR EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(" + p + "attrs) THEN " + p +
               "attrs ELSE '{}' END) a WHERE a.value" + like + "))";
    for (int k = 0; k < 4; ++k) out.args.push_back("%" + EscapeLike(w) + "%");
  }
  out.sql = "(" + p + "barcode = ? OR " + p + "id IN (SELECT b.item_id FROM item_barcodes b WHERE b.code = ?) OR (" +
            (clauses.empty() ? "0" : clauses) + "))";
  return out;
}

// The search as first written: every row of the sector tested and sorted,
// with no index and no reading by rank; the search must answer the same
// rows in the same order.
std::vector<std::string> fullScan(sqlite::Conn& c, const ItemQuery& query) {
  std::string q = core::TrimSpace(query.Q);
  std::vector<std::string> args{"general"};
  std::string sql = "SELECT i.name FROM items i WHERE i.sector = ? AND i.active = 1";
  if (!query.Fold) {
    sql += " AND NOT EXISTS (SELECT 1 FROM items kid WHERE kid.parent_id = i.id AND kid.active = 1)";
  } else if (q.empty()) {
    sql += " AND i.parent_id = ''";
  } else {
    sql += " AND (i.parent_id = '' OR i.barcode = ? OR EXISTS (SELECT 1 FROM item_barcodes b WHERE b.item_id = i.id"
           " AND b.code = ?))";
    args.insert(args.end(), {q, q});
  }
  auto add = [&](const SqlWhere& w) {
    sql += w.sql;
    args.insert(args.end(), w.args.begin(), w.args.end());
  };
  if (!q.empty()) {
    sql += " AND (";
    add(likeFilter(q, "i."));
    if (query.Fold) {
      sql += " OR EXISTS (SELECT 1 FROM items c WHERE c.parent_id = i.id AND c.active = 1 AND ";
      add(likeFilter(q, "c."));
      sql += ")";
    }
    sql += ")";
  }
  for (const auto& [id, value] : query.Attrs) {
    sql += " AND json_extract(i.attrs, ?) = ?";
    args.insert(args.end(), {"$.\"" + id + "\"", value});
  }
  if (!query.GroupID.empty()) {
    sql += " AND i.group_id = ?";  // the fixtures' groups have no sub-groups
    args.push_back(query.GroupID);
  }
  if (q.empty()) {
    sql += " ORDER BY (SELECT COUNT(*) FROM sale_lines sl WHERE sl.item_id = i.id) DESC, i.name COLLATE NOCASE";
  } else {
    sql += " ORDER BY (i.barcode = ? OR EXISTS (SELECT 1 FROM item_barcodes b WHERE b.item_id = i.id AND b.code = ?))"
           " DESC, (i.name = ? COLLATE NOCASE) DESC, i.name LIKE ? ESCAPE '\\' DESC, i.name COLLATE NOCASE";
    args.insert(args.end(), {q, q, q, EscapeLike(q) + "%"});
  }
  int limit = query.Limit < 1 || query.Limit > 200 ? 20 : query.Limit;
  sql += " LIMIT " + std::to_string(limit);
  auto st = c.prepare(sql);
  BindArgs(st, args);
  std::vector<std::string> out;
  while (st.next()) out.push_back(st.text(0));
  return out;
}

// A shop whose names, codes, groups and attributes meet every way a word
// can be found; no two names are equal without regard to case, so the
// order is fixed.
class SearchLikeFullScan : public Search {
 protected:
  void SetUp() override {
    const char* kinds[] = {"Red", "Blue", "Fresh", "Big", "Mini"};
    const char* nouns[] = {"Rice", "Soap", "Shirt", "Tea", "Kurta", "Pen"};
    for (int i = 0; i < 60; ++i)
      make(std::string(kinds[i % 5]) + " " + nouns[i % 6] + " " + std::to_string(i), "890" + std::to_string(i),
           R"({"brand":")" + std::string(i % 2 ? "Tata" : "Amul") + R"(","size":")" + std::to_string(36 + i % 8) + "\"}",
           i % 3 ? "Grocery" : "Garments");
    for (const char* hindi : {"बड़ा चावल", "छोटा चावल", "ताज़ा दूध", "दूध अमूल", "लाल साबुन", "दू"}) make(hindi);
    for (const char* odd : {"50% Off Pack", "500 Pack", "a_b tag", "axb tag", R"(back\slash)", "backXslash", "Éclair",
                            "éclair tin", "ab", "Abacus", "AB Tea", "x", "Xylo", "tea", "Teacup", "TEA set", "at", "ta"})
      make(odd);
    Item scanned = make("Zebra Soap", "tea");
    writeOn(st, [&](sqlite::WriteTx& tx) {
      AddCode(tx, scanned.ID, "RED", "", false);
      AddCode(tx, scanned.ID, "ab", "", false);
    });
    make("Pouch", "a");
    make("Kurta Long", "", R"({"fabric":"Khadi Cotton","note":"50%_\\x"})", "Garments");
    make("Cap", "", R"({"fabric":"Cotton"})");
    withSizes("Polo", {{"S", "P-S"}, {"XL", "P-XL"}});
    withSizes("Tee Shirt", {{"M", "T-M"}, {"XXL", ""}});
  }
};

TEST_F(SearchLikeFullScan, SameRowsInTheSameOrder) {
  std::string tenThousand(10'000, 'a'), wild(10'000, '%');
  const std::vector<std::string> queries = {
      // one, two and three letters, in any case
      "a", "A", "e", "x", "X", "ab", "AB", "aB", "at", "ta", "te", "abc", "tea", "TEA", "TeA", "rEd", "red",
      // several words, short and long, in name, group, HSN, attributes
      "e a", "re sh", "red shirt", "SHIRT red", "  blue   soap  ", "tata 37", "grocery pen", "cotton", "khadi kurta",
      "garments tea", "xl", "XXL", "tee m",
      // Hindi: one and two letters, words, two words
      "दू", "दूध", "चावल", "बड़ा चावल", "ताज़ा", "द", "ल",
      // letters A to Z fold; others do not
      "éclair", "ÉCLAIR", "Éclair", "é", "clair",
      // % _ \ stand for themselves
      "50%", "%", "%%%", "_", "a_b", "\\", R"(k\s)", "50%_\\x", "0%", "%_",
      // codes: whole and exact, or words as any other
      "890", "8901", "8905", "P-XL", "p-xl", "RED", "ab", "a", "T-M", "Pouch",
      // bytes that are no text, and very long input
      "\xff\xfe", "a\xff", "\xe0\xa4", std::string("te\0a", 4), tenThousand, wild, "tea " + tenThousand,
  };
  for (const auto& q : queries)
    for (bool fold : {false, true})
      for (int limit : {3, 20, 200}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& c) { return fullScan(c, iq); });
        EXPECT_EQ(names(iq), want) << "q=" << q.substr(0, 40) << " fold=" << fold << " limit=" << limit;
      }
}

// More rows hold the word than the first window takes, and in a folded
// list parents whose own text lacks it (only their sizes' names hold it)
// sort before, among and after them.
TEST_F(SearchLikeFullScan, FoldedParentsAmongManyRows) {
  for (int i = 0; i < 40; ++i) make("Jumbo Box " + std::to_string(i));
  for (const char* parent : {"Ant", "Lid", "Zed"})
    for (int i = 0; i < 3; ++i) withSizes(std::string(parent) + " " + std::to_string(i), {{"Jumbo", ""}, {"S", ""}});
  for (const std::string q : {"umbo", "jumbo", "UMBO box", "umb"})
    for (bool fold : {false, true})
      for (int limit : {3, 20, 200}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& c) { return fullScan(c, iq); });
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(names(iq), want) << "q=" << q << " fold=" << fold << " limit=" << limit;
      }
}

// A list without text leaves out exactly the items that have an active
// size: a parent whose sizes were all put away is a row of its own again,
// one with a size left is not, and a put-away parent stays out, with or
// without a group or an attribute.
TEST_F(SearchLikeFullScan, ListsWithoutTextLeaveOutParentsOfActiveSizes) {
  const Item allAway = withSizes("Away Polo", {{"S", ""}, {"M", ""}});
  const Item oneLeft = withSizes("Half Polo", {{"S", ""}, {"M", ""}});
  const Item parentAway = withSizes("Gone Polo", {{"S", ""}});
  std::string grocery;
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET active = 0 WHERE parent_id = ?", allAway.ID);
    tx.exec("UPDATE items SET active = 0 WHERE id = (SELECT min(id) FROM items WHERE parent_id = ?)", oneLeft.ID);
    tx.exec("UPDATE items SET active = 0 WHERE id = ?", parentAway.ID);
    grocery = *tx.oneText("SELECT id FROM item_groups WHERE name = 'Grocery'");
    tx.exec("UPDATE items SET group_id = ? WHERE id IN (?, ?) OR parent_id IN (?, ?)", grocery, allAway.ID, oneLeft.ID,
            allAway.ID, oneLeft.ID);
  });
  for (const std::string& group : {std::string(), grocery})
    for (const bool fold : {false, true})
      for (const bool attr : {false, true}) {
        ItemQuery iq = query("", fold);
        iq.GroupID = group;
        if (attr) iq.Attrs["brand"] = "Tata";
        iq.Limit = 200;
        const auto want = readOn(st, [&](sqlite::Conn& c) { return fullScan(c, iq); });
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(names(iq), want) << "group=" << group << " fold=" << fold << " attr=" << attr;
        const bool listed = std::find(want.begin(), want.end(), "Away Polo") != want.end();
        EXPECT_EQ(listed, !attr) << "group=" << group << " fold=" << fold;
        EXPECT_EQ(std::count(want.begin(), want.end(), "Half Polo"), fold && !attr ? 1 : 0);
      }
  // On a company never analysed, the parents are read from the parent
  // index, not by reading the items once more.
  writeOn(st, [&](sqlite::WriteTx& tx) {
    if (tx.oneInt("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") == 1)
      tx.exec("DELETE FROM sqlite_stat1");
    tx.execScript("ANALYZE sqlite_schema");
    const SqlWhere where = ItemWhere(tx, "general", query(""));
    auto explain = tx.prepare("EXPLAIN QUERY PLAN SELECT i.id FROM items i WHERE " + where.sql);
    BindArgs(explain, where.args);
    std::string plan;
    while (explain.next()) plan += explain.text(3) + "\n";
    EXPECT_NE(plan.find("items_parent (parent_id>?)"), std::string::npos) << plan;
  });
}

TEST_F(SearchLikeFullScan, WordsWithGroupAndAttributes) {
  std::string grocery = readOn(st, [&](sqlite::Conn& c) {
    return *c.oneText("SELECT id FROM item_groups WHERE name = 'Grocery'");
  });
  struct Case {
    std::string q, group;
    std::map<std::string, std::string> attrs;
  } cases[] = {
      {"red", grocery, {}},
      {"r", grocery, {{"brand", "Tata"}}},
      {"shirt", "", {{"brand", "Amul"}, {"size", "38"}}},
      {"soap tata", grocery, {{"size", "37"}}},
      {"e", "", {{"brand", "Tata"}}},
      {"", grocery, {{"brand", "Amul"}}},
  };
  for (const auto& c : cases) {
    ItemQuery iq = query(c.q);
    iq.GroupID = c.group;
    iq.Attrs = c.attrs;
    auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
    EXPECT_FALSE(want.empty()) << c.q;
    EXPECT_EQ(names(iq), want) << c.q;
  }
}

// A counter searches all day on the same few statements: none of them may
// be prepared again because a new word or code was bound (a LIKE with a
// bound pattern is).
TEST_F(SearchLikeFullScan, StatementsStayPreparedFromQueryToQuery) {
  const std::vector<std::string> kinds[] = {
      {"8901", "8902", "8903"},       // a code
      {"red shirt", "blue soap", "big tea"},  // words
      {"te", "ri", "AB"},             // two letters
      {"a", "e", "x"},                // one letter
      {"दूध", "चावल", "दू"},          // Hindi
      {"P-XL", "T-M", "RED"},         // extra codes
  };
  constexpr int64_t kSchemaMoved = -1;
  for (const auto& values : kinds)
    for (bool fold : {false, true}) {
      // The store's own upkeep may analyse the tables at any moment (on a
      // busy machine, in the middle of the rounds), and a changed schema
      // rightly prepares again; such a try is taken again.
      int64_t again = kSchemaMoved;
      for (int attempt = 0; attempt < 5 && again == kSchemaMoved; ++attempt)
        again = readOn(st, [&](sqlite::Conn& c) {
          // The first round prepares; the later ones must only bind and run.
          for (const auto& v : values) SearchItems(c, "general", query(v, fold));
          const int64_t schema = *c.oneInt("PRAGMA schema_version");
          int64_t before = c.RepreparesForTest();
          for (int round = 0; round < 3; ++round)
            for (const auto& v : values) SearchItems(c, "general", query(v, fold));
          const int64_t n = c.RepreparesForTest() - before;
          return n != 0 && *c.oneInt("PRAGMA schema_version") != schema ? kSchemaMoved : n;
        });
      EXPECT_EQ(again, 0) << values[0] << " fold=" << fold;
    }
}

// More rows hold a word than the search tests first: the first rows in
// rank order settle the answer when enough of them pass, and when the
// filters pass too few of them every row is tested.
TEST_F(Search, ManyRowsHoldingAWord) {
  std::string late = writeOn(st, [&](sqlite::WriteTx& tx) {
    std::string g = GroupByName(tx, "general", "Late");
    for (int i = 0; i < 700; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s Tea %03d", i % 2 ? "Green" : "Black", i);
      tx.exec(
          "INSERT INTO items(id, sector, name, grp, group_id, attrs, price, active, created_at, updated_at)"
          " VALUES (?, 'general', ?, ?, ?, ?, 100, ?, 't', 't')",
          "m" + std::to_string(i), std::string(name), i >= 650 ? "Late" : "", i >= 650 ? std::optional<std::string>(g) : std::nullopt,
          i % 7 ? "{}" : R"({"pack":"Tin"})", i % 5 ? 1 : 0);
    }
    // Parents found only through a variant's name or code.
    for (int i = 0; i < 300; ++i) {
      std::string pid = "p" + std::to_string(i), n = std::to_string(1000 + i);
      tx.exec(
          "INSERT INTO items(id, sector, name, price, created_at, updated_at) VALUES (?, 'general', ?, 100, 't', 't')",
          pid, "Pot " + n);
      tx.exec(
          "INSERT INTO items(id, sector, name, barcode, parent_id, active, price, created_at, updated_at)"
          " VALUES (?, 'general', ?, ?, ?, ?, 100, 't', 't')",
          "c" + std::to_string(i), "Pot " + n + " (Teal)", "POT" + n, pid, i % 9 ? 1 : 0);
    }
    return g;
  });
  make("tea", "", "{}", "");
  make("Teapot", "TEA");
  struct Case {
    std::string q, group;
    std::map<std::string, std::string> attrs;
    int limit;
  } cases[] = {
      {"tea", "", {}, 20},          {"tea", "", {}, 200},       {"TEA", "", {}, 5},
      {"green tea", "", {}, 20},    {"tea 6", "", {}, 20},      {"tea", late, {}, 20},
      {"tea", "", {{"pack", "Tin"}}, 200}, {"black 69", late, {}, 20}, {"tea", "", {{"pack", "Box"}}, 20},
      {"tea", late, {{"pack", "Tin"}}, 5}, {"tea", late, {}, 3}, {"teal", "", {}, 20}, {"teal", "", {}, 200},
      {"pot 12", "", {}, 5}, {"POT1005", "", {}, 20}, {"(teal)", "", {}, 3},
  };
  for (const auto& c : cases)
    for (bool fold : {false, true}) {
      ItemQuery iq = query(c.q, fold);
      iq.GroupID = c.group;
      iq.Attrs = c.attrs;
      iq.Limit = c.limit;
      auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
      EXPECT_EQ(names(iq), want) << c.q << " " << c.group << " " << c.limit << " " << fold;
    }
}

// Words of one or two letters over more items than the search reads in
// name order at first: a word that few items hold, late in name order,
// in any case, in Hindi, or held by no item while a code equals it.
TEST_F(Search, ShortWordsThatFewItemsHold) {
  writeOn(st, [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < 2300; ++i) {
      std::string name = "Bulk " + std::to_string(10000 + i);
      std::string attrs = "{}";
      if (i % 400 == 7) name = "Zinc QX " + std::to_string(i);
      if (i % 500 == 9) name = "Zoo दूध " + std::to_string(i);
      if (i % 600 == 11) attrs = R"({"note":"éq"})";
      if (i == 2299) name = "qx";
      tx.exec(
          "INSERT INTO items(id, sector, name, hsn, attrs, price, active, created_at, updated_at)"
          " VALUES (?, 'general', ?, ?, ?, 100, ?, 't', 't')",
          "s" + std::to_string(i), name, i % 900 == 5 ? "QX9" : "", attrs, i % 400 == 407 % 400 && i > 1000 ? 0 : 1);
    }
  });
  make("Pail", "zq");
  for (const std::string q : {"qx", "QX", "q", "x9", "दू", "ध", "zq", "jj", "é", "éq", "É", "z q", "qx 7", "0 5"})
    for (int limit : {3, 20, 200})
      for (bool fold : {false, true}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
        EXPECT_EQ(names(iq), want) << q << " " << limit << " " << fold;
      }
}

// Short words held by many items, all past the first names the search
// reads: some fill the answer within a wider window, some only past it,
// some end exactly at its edge; the answer is the full scan's.
TEST_F(Search, ShortWordsHeldOnlyFurtherOn) {
  writeOn(st, [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < 9000; ++i) {
      char name[48];
      // Names in the order of i: "Item 00000" to "Item 08999".
      std::snprintf(name, sizeof name, "Item %05d%s%s%s", i, i >= 600 && i % 40 == 3 ? " wq" : "",
                    i >= 3990 && i < 4010 ? " kv" : "", i >= 5000 && i % 700 == 0 ? " jy" : "");
      tx.exec(
          "INSERT INTO items(id, sector, name, attrs, price, active, created_at, updated_at)"
          " VALUES (?, 'general', ?, ?, 100, ?, 't', 't')",
          "w" + std::to_string(i), std::string(name), i % 1000 == 999 ? R"({"note":"WQ zz"})" : "{}", i % 97 ? 1 : 0);
    }
  });
  for (const std::string q : {"wq", "WQ", "kv", "jy", "zz", "w", "k", "y 0", "wq 3"})
    for (int limit : {3, 20, 200})
      for (bool fold : {false, true}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
        EXPECT_FALSE(want.empty()) << q;
        EXPECT_EQ(names(iq), want) << q << " " << limit << " " << fold;
      }
}

// A word of two letters is looked up by the trigrams that begin it, listed
// one by one: few of them (read from the index at once) or many (after the
// first names in name order), some of them left by a renamed or removed
// item that no row holds any more, and the holders early and late in name
// order, with an exact name, names that begin with the word, a code equal to
// it and variants; the answer is the full scan's.
TEST_F(Search, TwoLetterWordsByTheTrigramsThatBeginThem) {
  writeOn(st, [&](sqlite::WriteTx& tx) {
    auto add = [&](const std::string& id, const std::string& name, const std::string& attrs) {
      tx.exec(
          "INSERT INTO items(id, sector, name, attrs, price, active, created_at, updated_at)"
          " VALUES (?, 'general', ?, ?, 100, 1, 't', 't')",
          id, name, attrs);
    };
    for (int i = 0; i < 2500; ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "Item %05d", i);
      std::string attrs = "{}";
      // "kq" begins three trigrams; "vz" begins more than are read at once.
      if (i % 300 == 4) attrs = R"({"note":"kqa"})";
      if (i % 450 == 7) std::snprintf(name, sizeof name, "Item %05d kq", i);
      if (i % 350 == 9) std::snprintf(name, sizeof name, "Item %05d vz%c", i, "abcdefghijklmnop"[i % 16]);
      add("t" + std::to_string(i), name, attrs);
    }
    add("late", "Zz vzq", "{}");
    add("early", "Aa kqb", "{}");
    // Trigrams that only these held: "kqz" and "vzy" stay in no row.
    add("renamed", "Ab kqz", "{}");
    tx.exec("UPDATE items SET name = 'Ab plain' WHERE id = 'renamed'");
    add("removed", "Ac vzy", "{}");
    tx.exec("DELETE FROM items WHERE id = 'removed'");
  });
  make("Kq");
  make("kq tin");
  make("Tub kq vz");
  make("Pail", "vz");
  withSizes("Jar", {{"KQ", "J-KQ"}, {"M", ""}});
  // "kqz" and "vzy" begin with the word but no row holds them; "jq" only
  // a removed row held.
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items(id, sector, name, attrs, price, active, created_at, updated_at)"
        " VALUES ('gone', 'general', 'Gone jq', '{}', 100, 1, 't', 't')");
    tx.exec("DELETE FROM items WHERE id = 'gone'");
  });
  for (const std::string q : {"kq", "KQ", "vz", "Vz", "jq", "qj", "kq vz"})
    for (int limit : {1, 3, 20, 200})
      for (bool fold : {false, true}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
        EXPECT_EQ(want.empty(), q == "jq" || q == "qj") << q;
        EXPECT_EQ(names(iq), want) << q << " " << limit << " " << fold;
      }
}

// The word index numbers its rows in name order, and a search reads them in
// that order and stops at its window. Names written in falling order, into
// one gap again and again, and renamed, leave rows that no number between
// their neighbours was left for; the index still holds every item once, the
// rows it keeps in order are in name order, and the answers are the full
// scan's.
TEST_F(Search, RowsWrittenInAnyOrderAnswerAsTheFullScan) {
  writeOn(st, [&](sqlite::WriteTx& tx) {
    auto add = [&](const std::string& id, const std::string& name, const char* attrs) {
      tx.exec(
          "INSERT INTO items(id, sector, name, attrs, price, active, created_at, updated_at)"
          " VALUES (?, 'general', ?, ?, 100, 1, 't', 't')",
          id, name, attrs);
    };
    for (int i = 0; i < 300; ++i) add("a" + std::to_string(i), "Amber Jar " + std::to_string(100 + i), "{}");
    // Falling names, each just before the one written last.
    for (int i = 600; i > 0; --i) {
      char name[32];
      std::snprintf(name, sizeof name, "Jar Lid %04d", i);
      add("d" + std::to_string(i), name, i % 3 ? "{}" : R"({"fit":"Jar wide"})");
    }
    // Rising names whose order as text is not that of their numbers.
    for (int i = 1; i < 400; ++i) add("n" + std::to_string(i), "Tin Jar " + std::to_string(i), "{}");
    for (int i = 0; i < 120; ++i)
      tx.exec("UPDATE items SET name = ? WHERE id = ?", "Jar Box " + std::to_string(i % 7), "a" + std::to_string(i * 2));
  });
  auto count = [&](const char* sql) { return readOn(st, [&](sqlite::Conn& c) { return *c.oneInt(sql); }); };
  EXPECT_GT(count("SELECT count(*) FROM item_texts WHERE n >= 4611686018427387904"), 0) << "the case meant to test";
  EXPECT_EQ(count("SELECT count(*) FROM item_texts t JOIN item_words w ON w.rowid = t.n"), count("SELECT count(*) FROM items"));
  EXPECT_EQ(count("SELECT count(*) FROM item_texts"), count("SELECT count(*) FROM items"));
  // In number order, no name below the rows before it.
  EXPECT_EQ(count("SELECT count(*) FROM (SELECT name, lag(name) OVER (ORDER BY n) AS before FROM item_texts"
                  " WHERE n < 4611686018427387904) WHERE name < before COLLATE NOCASE"),
            0);
  for (const std::string q : {"jar", "JAR", "jar lid", "lid 05", "jar box", "box", "ar", "ja", "j", "wide", "jar w",
                              "tin", "tin jar 3", "amber", "0", "ja 1"})
    for (int limit : {3, 20, 200})
      for (bool fold : {false, true}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
        EXPECT_FALSE(want.empty()) << q;
        EXPECT_EQ(names(iq), want) << q << " " << limit << " " << fold;
      }
}

// After the rows written in no order are renumbered, every row of the word
// index is in name order, each item is indexed once under its new number,
// and the answers are still the full scan's. Writes that bypass the item
// functions leave such rows: at the start and the end of name order, in one
// gap again and again, under names equal but for case, and by renames.
TEST_F(Search, RenumberedRowsAreAllInNameOrder) {
  auto rowsOutOfOrder = [&] {
    return readOn(st, [&](sqlite::Conn& c) {
      return *c.oneInt("SELECT count(*) FROM item_texts WHERE n >= 4611686018427387904");
    });
  };
  auto write = [&](int round) {
    writeOn(st, [&](sqlite::WriteTx& tx) {
      std::string r = std::to_string(round);
      auto add = [&](const std::string& id, const std::string& name) {
        tx.exec(
            "INSERT INTO items(id, sector, name, attrs, price, active, created_at, updated_at)"
            " VALUES (?, 'general', ?, ?, 100, 1, 't', 't')",
            r + id, name, id.size() % 2 ? "{}" : R"({"fit":"Cork wide"})");
      };
      for (int i = 0; i < 200; ++i) add("m" + std::to_string(i), "Mug " + r + std::to_string(1000 + i));
      for (int i = 90; i > 0; --i) add("a" + std::to_string(i), "Aa cork " + r + std::to_string(1000 + i));
      for (int i = 90; i > 0; --i) add("g" + std::to_string(i), "Mug " + r + "0" + std::to_string(1000 + i));
      for (int i = 0; i < 90; ++i) add("z" + std::to_string(i), "Zz cork " + r + std::to_string(1000 - i));
      // Equal but for case: in either order among themselves, so no query
      // below finds them.
      for (const char* same : {"Vat Top", "VAT TOP", "vat top", "Vat top"}) add(same, same);
      for (int i = 0; i < 60; ++i)
        tx.exec("UPDATE items SET name = ? WHERE id = ?", "Mug " + r + "0" + std::to_string(1000 + i % 9) + " lid",
                r + "m" + std::to_string(i * 3));
    });
  };
  auto count = [&](const char* sql) { return readOn(st, [&](sqlite::Conn& c) { return *c.oneInt(sql); }); };
  for (int round = 1; round <= 2; ++round) {
    write(round);
    const int64_t unordered = rowsOutOfOrder();
    ASSERT_GT(unordered, 0) << "the case meant to test";
    EXPECT_EQ(writeOn(st, [&](sqlite::WriteTx& tx) { return OrderItemTexts(tx); }), unordered);
    EXPECT_EQ(rowsOutOfOrder(), 0);
    EXPECT_EQ(writeOn(st, [&](sqlite::WriteTx& tx) { return OrderItemTexts(tx); }), 0);
    EXPECT_EQ(count("SELECT count(*) FROM (SELECT name, lag(name) OVER (ORDER BY n) AS before FROM item_texts)"
                    " WHERE name < before COLLATE NOCASE"),
              0);
    EXPECT_EQ(count("SELECT count(*) FROM items i JOIN item_texts t ON t.item_id = i.id AND t.name = i.name"
                    " JOIN item_words w ON w.rowid = t.n"),
              count("SELECT count(*) FROM items"));
    EXPECT_EQ(count("SELECT count(*) FROM item_words"), count("SELECT count(*) FROM items"));
    writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.execScript("INSERT INTO item_words(item_words, rank) VALUES ('integrity-check', 1)");
    });
  }
  for (const std::string q : {"cork", "mug", "mug 1", "mug 2", "mug 10", "mug 20100", "mug 10 lid", "aa", "zz cork 2",
                              "wide", "cork w", "ug", "m", "ork 2", "lid", "01"})
    for (int limit : {3, 20, 200})
      for (bool fold : {false, true}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
        EXPECT_FALSE(want.empty()) << q;
        EXPECT_EQ(names(iq), want) << q << " " << limit << " " << fold;
      }
}

// Items written and renamed through the item functions leave no row of the
// word index out of name order, however the names fall.
TEST_F(Search, ItemWritesKeepTheWordIndexInOrder) {
  make("Zinc Pail");
  std::vector<Item> made;
  for (int i = 70; i > 0; --i) made.push_back(make("Bowl " + std::to_string(1000 + i)));
  for (int i = 0; i < 50; ++i) {
    Item it = made[static_cast<std::size_t>(i)];
    it.Name = "Bowl 1000 " + std::to_string(100 - i);
    writeOn(st, [&](sqlite::WriteTx& tx) { return UpdateItem(tx, "general", it); });
  }
  auto count = [&](const char* sql) { return readOn(st, [&](sqlite::Conn& c) { return *c.oneInt(sql); }); };
  EXPECT_EQ(count("SELECT count(*) FROM item_texts WHERE n >= 4611686018427387904"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM (SELECT name, lag(name) OVER (ORDER BY n) AS before FROM item_texts)"
                  " WHERE name < before COLLATE NOCASE"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM item_texts t JOIN item_words w ON w.rowid = t.n"), 71);
  for (const std::string q : {"bowl", "bowl 1000", "bowl 1000 6", "owl 10"})
    for (int limit : {3, 200}) {
      ItemQuery iq = query(q);
      iq.Limit = limit;
      auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
      EXPECT_FALSE(want.empty()) << q;
      EXPECT_EQ(names(iq), want) << q << " " << limit;
    }
}

void Search::expectScannedAsFullScan(const std::vector<std::string>& codes, const std::string& when,
                                     const std::function<bool(const std::string&)>& wordIndexRead) {
  std::vector<std::string> statements;
  for (const auto& code : codes)
    for (bool fold : {false, true})
      for (int limit : {1, 20}) {
        ItemQuery iq = query(code, fold);
        iq.Limit = limit;
        auto want = readOn(st, [&](sqlite::Conn& conn) { return fullScan(conn, iq); });
        statements.clear();
        auto got = readOn(st, [&](sqlite::Conn& conn) {
          conn.WatchForTest([&](std::string_view sql) { statements.emplace_back(sql); });
          std::vector<std::string> out;
          for (const auto& it : SearchItems(conn, "general", iq)) out.push_back(it.Name);
          conn.WatchForTest(nullptr);
          return out;
        });
        EXPECT_EQ(got, want) << when << " " << code << " " << fold << " " << limit;
        bool read = std::any_of(statements.begin(), statements.end(),
                                [](const std::string& sql) { return sql.find("item_words") != std::string::npos; });
        EXPECT_EQ(read, wordIndexRead(code)) << when << " " << code;
      }
}

// Scanned codes of six digits or more: the search answers from the code
// indexes alone while no item's text holds that many digits in a row, and
// from the word index as well once one does (in its name, group, HSN or an
// attribute); the answers are the full scan's throughout.
TEST_F(Search, ScannedCodesAnswerAsTheFullScan) {
  Item soap = make("Soap 12345", "8901234567890");
  writeOn(st, [&](sqlite::WriteTx& tx) { AddCode(tx, soap.ID, "400638133393", "", false); });
  make("Rice 99", "123456");
  withSizes("Kurta", {{"M", "8902000000011"}, {"L", "8902000000028"}});
  make("Cap", "770000111");
  Item off = make("Old Lamp", "5550001112223");
  writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE id = ?", off.ID); });
  const std::vector<std::string> codes = {"8901234567890", "400638133393", "123456", "8902000000011", "8902000000028",
                                          "770000111",     "5550001112223", "1234567",  "890123",        "000000"};
  auto check = [&](const std::string& when, bool wordIndexRead) {
    expectScannedAsFullScan(codes, when, [&](const std::string&) { return wordIndexRead; });
  };
  check("no long runs of digits", false);
  EXPECT_EQ(names(query("8902000000028", true)), (std::vector<std::string>{"Kurta (L)", "Kurta"}));
  EXPECT_EQ(names(query("5550001112223")), std::vector<std::string>{});

  // Texts that hold the codes, or longer runs of digits, as words.
  Item pail = make("Pail", "", R"({"ean":"x8901234567890y"})");
  make("Mug", "", "{}", "Box 1234567 set");
  Item tray = make("Tray 400638133393");
  check("long runs of digits", true);
  // Once those texts are gone, the code indexes answer alone again.
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("DELETE FROM items WHERE id = ?", pail.ID);
    tx.exec("UPDATE items SET grp = '' WHERE name = 'Mug'");
    tx.exec("UPDATE items SET name = 'Tray' WHERE id = ?", tray.ID);
  });
  check("runs removed", false);
}

// Names with model numbers of six digits or more, as a shop's phones, bulbs
// and chargers carry (one also another item's code): a scanned code is
// answered from the code indexes alone exactly while it is longer than the
// longest run of digits any item's text holds, and every answer is the full
// scan's, as that run grows and shrinks again.
TEST_F(Search, ScannedCodesBesideModelNumbers) {
  make("Philips Bulb 230145", "8901000000017");
  Item phone = make("Nokia Phone 880011", "230145");
  make("चाय पत्ती 445566", "", R"({"size":"250 g"})");
  Item charger = make("Charger 10W", "8901000000031");
  writeOn(st, [&](sqlite::WriteTx& tx) { AddCode(tx, charger.ID, "7766554", "", false); });
  make("Cable", "", R"({"model":"CB-991122"})");
  const std::vector<std::string> codes = {"230145",  "880011",  "445566",   "991122",        "8901000000017",
                                          "7766554", "9988776", "99887766", "8901000000031", "000000"};
  std::size_t longest = 6;
  auto check = [&](const std::string& when) {
    expectScannedAsFullScan(codes, when, [&](const std::string& code) { return code.size() <= longest; });
  };
  check("six-digit model numbers");
  EXPECT_EQ(names(query("230145")), (std::vector<std::string>{"Nokia Phone 880011", "Philips Bulb 230145"}));
  EXPECT_EQ(names(query("7766554")), std::vector<std::string>{"Charger 10W"});

  Item router = make("Router 9988776");
  longest = 7;
  check("a seven-digit model number");
  EXPECT_EQ(names(query("9988776")), std::vector<std::string>{"Router 9988776"});

  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET name = 'Router' WHERE id = ?", router.ID);
    tx.exec("UPDATE items SET name = 'Nokia Phone' WHERE id = ?", phone.ID);
  });
  longest = 6;
  check("the seven-digit run renamed away");
}

// A scanned code read on the code indexes keeps to them on a company that
// was never analysed (no statement of an unfiltered list reads the items or the
// codes whole), and answers as the full scan with a group or attribute filter, and when a
// variant holding the code is no longer kept.
TEST_F(Search, ScannedCodesKeepToTheCodeIndexesWithoutStatistics) {
  for (int i = 0; i < 30; ++i)
    make("Filler " + std::to_string(i), "77" + std::to_string(1000000 + i), R"({"brand":"Tata"})", "Grocery");
  Item soap = make("Soap", "8901234567890", R"({"brand":"Amul"})", "Grocery");
  writeOn(st, [&](sqlite::WriteTx& tx) { AddCode(tx, soap.ID, "400638133393", "", false); });
  Item kurta = withSizes("Kurta", {{"M", "8902000000011"}, {"L", "8902000000028"}});
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET active = 0 WHERE parent_id = ? AND size = 'L'", kurta.ID);
  });
  std::string grocery =
      readOn(st, [&](sqlite::Conn& c) { return *c.oneText("SELECT id FROM item_groups WHERE name = 'Grocery'"); });
  std::vector<std::string> statements;
  writeOn(st, [&](sqlite::WriteTx& tx) {
    if (tx.oneInt("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") == 1)
      tx.exec("DELETE FROM sqlite_stat1");
    tx.execScript("ANALYZE sqlite_schema");
    for (const std::string code : {"8901234567890", "400638133393", "8902000000011", "8902000000028", "5550001112223"})
      for (bool fold : {false, true})
        for (int filter = 0; filter < 3; ++filter) {
          ItemQuery iq = query(code, fold);
          if (filter == 1) iq.GroupID = grocery;
          if (filter == 2) iq.Attrs["brand"] = "Amul";
          auto want = fullScan(tx, iq);
          if (!fold && filter == 0) tx.conn().WatchForTest([&](std::string_view sql) { statements.emplace_back(sql); });
          std::vector<std::string> got;
          for (const auto& it : SearchItems(tx, "general", iq)) got.push_back(it.Name);
          tx.conn().WatchForTest(nullptr);
          EXPECT_EQ(got, want) << code << " fold=" << fold << " filter=" << filter;
        }
    ASSERT_FALSE(statements.empty());
    for (const auto& sql : statements) {
      std::vector<std::string> plan;
      auto st = tx.prepare("EXPLAIN QUERY PLAN " + sql);
      while (st.next()) plan.push_back(st.text(3));
      // Rows a statement makes for itself (a co-routine, a materialised
      // list) are read whole; a table never.
      std::set<std::string> own;
      for (const auto& line : plan)
        for (const char* made : {"CO-ROUTINE ", "MATERIALIZE "})
          if (line.starts_with(made)) own.insert(line.substr(std::string(made).size()));
      for (const auto& line : plan) {
        if (!line.starts_with("SCAN ") || line.find("CONSTANT ROW") != std::string::npos ||
            line.find("VIRTUAL TABLE") != std::string::npos)
          continue;
        std::string name = line.substr(5, line.find(' ', 5) - 5);
        EXPECT_TRUE(own.count(name)) << line << "\n  in " << sql;
      }
    }
  });
  EXPECT_EQ(names(query("8902000000011", true)), (std::vector<std::string>{"Kurta (M)", "Kurta"}));
  EXPECT_EQ(names(query("8902000000028", true)), std::vector<std::string>{});
}

// With statistics of a large shop, a folded list given a scanned code still
// looks the parents of the rows holding the code up by id: the planner
// would otherwise build a Bloom filter over every item for the few rows.
TEST_F(Search, FoldedScannedCodeKeepsToTheCodeIndexesWithStatistics) {
  for (int i = 0; i < 30; ++i) make("Filler " + std::to_string(i), "77" + std::to_string(1000000 + i));
  Item kurta = withSizes("Kurta", {{"M", "8902000000011"}, {"L", "8902000000028"}});
  Item soap = make("Soap", "8901234567890");
  writeOn(st, [&](sqlite::WriteTx& tx) {
    AddCode(tx, soap.ID, "400638133393", "", false);
    AddCode(tx, kurta.Sizes->at(0).ID, "KURTA-M-BOX", "", false);  // no run of digits: read through the word index
  });
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.execScript("ANALYZE");
    const std::pair<const char*, const char*> stats[] = {
        {"items_parent", "111824 401"},
        {"items_barcode", "72036 1"},
        {"items_group", "96120 401"},
        {"items_sector_name", "123384 401 1"},
        {"sqlite_autoindex_items_1", "87576 1"},
        {"item_barcodes_code", "56448 1"},
        {"item_barcodes_item", "87576 1"},
    };
    for (const auto& [idx, stat] : stats) {
      tx.exec("DELETE FROM sqlite_stat1 WHERE idx = ?", idx);
      tx.exec("INSERT INTO sqlite_stat1(tbl, idx, stat) SELECT tbl_name, name, ? FROM sqlite_master WHERE name = ?",
              stat, idx);
    }
    tx.execScript("ANALYZE sqlite_schema");
    for (const std::string code : {"8902000000011", "8902000000028", "8901234567890", "400638133393", "KURTA-M-BOX"}) {
      ItemQuery iq = query(code, true);
      auto want = fullScan(tx, iq);
      std::vector<std::string> statements, got;
      tx.conn().WatchForTest([&](std::string_view sql) { statements.emplace_back(sql); });
      for (const auto& it : SearchItems(tx, "general", iq)) got.push_back(it.Name);
      tx.conn().WatchForTest(nullptr);
      EXPECT_EQ(got, want) << code;
      EXPECT_FALSE(want.empty()) << code;
      for (const auto& sql : statements) {
        auto plan = tx.prepare("EXPLAIN QUERY PLAN " + sql);
        while (plan.next()) {
          const std::string line = plan.text(3);
          EXPECT_EQ(line.find("BLOOM FILTER"), std::string::npos) << line << "\n  in " << sql;
          EXPECT_FALSE(line.starts_with("SCAN items") || line.starts_with("SCAN i ") || line == "SCAN i" ||
                       line.starts_with("SCAN p"))
              << line << "\n  in " << sql;
        }
      }
    }
  });
  EXPECT_EQ(names(query("8902000000028", true)), (std::vector<std::string>{"Kurta (L)", "Kurta"}));
}

// A scanned code at the counter is read by one statement on the code
// indexes that makes no temporary table: the rows come in name order, each
// item once however many times it holds the code, cut at the limit, and
// each row reads as the item itself reads.
TEST_F(Search, ScannedCodeRowsComeOnceInNameOrder) {
  const std::string code = "8907000000017";
  Item beta = make("beta", code);
  Item alpha = make("Alpha");
  Item alphaTwo = make("alpha 2");
  Item gamma = make("GAMMA");
  Item off = make("Aardvark");
  Item parent = withSizes("Abacus", {{"S", ""}, {"M", ""}});
  make("Zinc", "8907000000024");
  writeOn(st, [&](sqlite::WriteTx& tx) {
    // Rows no screen writes any more, but older data and imports may hold:
    // the same code on several items, and twice on one.
    auto extra = [&](const std::string& id) {
      tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES (?, ?, '2026-01-01')", id, code);
    };
    extra(alpha.ID);
    extra(alpha.ID);
    extra(beta.ID);  // its own code as well
    extra(gamma.ID);
    extra(alphaTwo.ID);
    extra(off.ID);
    tx.exec("UPDATE items SET active = 0 WHERE id = ?", off.ID);
    tx.exec("UPDATE items SET barcode = ? WHERE id = ?", code, parent.ID);  // a parent is no leaf
    tx.exec("UPDATE item_barcodes SET price = 5000, mrp = 6000, attrs = '{\"size\":\"L\"}' WHERE item_id = ?",
            gamma.ID);
  });
  for (bool fold : {false, true})
    for (int limit : {1, 2, 3, 4, 20}) {
      ItemQuery iq = query(code, fold);
      iq.Limit = limit;
      auto want = readOn(st, [&](sqlite::Conn& c) { return fullScan(c, iq); });
      EXPECT_EQ(names(iq), want) << fold << " " << limit;
    }
  EXPECT_EQ(names(query(code)), (std::vector<std::string>{"Alpha", "alpha 2", "beta", "GAMMA"}));
  EXPECT_EQ(names(query("8907000000024")), std::vector<std::string>{"Zinc"});
  EXPECT_EQ(names(query("8907000000031")), std::vector<std::string>{});

  readOn(st, [&](sqlite::Conn& c) {
    for (const std::string& q : {code, std::string("8907000000024")}) {
      std::vector<std::string> statements;
      c.WatchForTest([&](std::string_view sql) { statements.emplace_back(sql); });
      std::vector<Item> found = SearchItems(c, "general", query(q));
      c.WatchForTest(nullptr);
      EXPECT_EQ(statements.size(), 1u) << q;
      if (statements.empty()) continue;
      auto plan = c.prepare("EXPLAIN QUERY PLAN " + statements[0]);
      while (plan.next()) EXPECT_EQ(plan.text(3).find("TEMP B-TREE"), std::string::npos) << plan.text(3);
      for (const auto& it : found) {
        Item whole = GetItem(c, it.ID);
        whole.Opening.reset();
        EXPECT_EQ(core::DumpJson(ItemJson(it)), core::DumpJson(ItemJson(whole))) << it.Name;
      }
    }
    return 0;
  });
}

// A scanned code's items say whether they are marked off for the day: only
// a mark of today counts, and an item found with others, or found twice,
// keeps its own mark and its own codes.
TEST_F(Search, ScannedCodeItemsKeepTheirMarkForTheDay) {
  const std::string code = "8906000000011";
  const std::string today = core::LocalDate(core::ProgramClock().now());
  struct Case {
    std::string name, offDay;
    bool off;
  };
  const std::vector<Case> cases = {
      {"Apple", today, true}, {"Banana", "", false}, {"Cherry", "2001-01-01", false}, {"Damson", today, true}};
  std::vector<Item> made;
  for (const auto& k : cases) made.push_back(make(k.name, k.name == "Apple" ? code : ""));
  writeOn(st, [&](sqlite::WriteTx& tx) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      tx.exec("UPDATE items SET off_day = ? WHERE id = ?", cases[i].offDay, made[i].ID);
      // Two codes of its own each, then the scanned one (Damson's twice).
      for (const std::string& own : {"A" + std::to_string(i), "B" + std::to_string(i)})
        tx.exec("INSERT INTO item_barcodes(item_id, code, price, added) VALUES (?, ?, ?, '2026-01-01')", made[i].ID,
                own, 100 * static_cast<int64_t>(i + 1));
      if (i == 0) continue;
      for (int n = 0; n < (cases[i].name == "Damson" ? 2 : 1); ++n)
        tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES (?, ?, '2026-01-01')", made[i].ID, code);
    }
  });
  readOn(st, [&](sqlite::Conn& c) {
    std::vector<Item> found = SearchItems(c, "general", query(code));
    EXPECT_EQ(found.size(), cases.size());
    for (std::size_t i = 0; i < std::min(found.size(), cases.size()); ++i) {
      EXPECT_EQ(found[i].Name, cases[i].name);
      EXPECT_EQ(found[i].Off, cases[i].off) << cases[i].name;
      std::vector<std::string> want = {"A" + std::to_string(i), "B" + std::to_string(i)};
      if (i > 0) want.push_back(code);
      if (cases[i].name == "Damson") want.push_back(code);
      EXPECT_EQ(found[i].Extra.value_or(std::vector<std::string>{}), want) << cases[i].name;
      EXPECT_EQ(found[i].CodePrices.value_or(std::map<std::string, int64_t>{}),
                (std::map<std::string, int64_t>{{"A" + std::to_string(i), 100 * static_cast<int64_t>(i + 1)},
                                                {"B" + std::to_string(i), 100 * static_cast<int64_t>(i + 1)}}))
          << cases[i].name;
      Item whole = GetItem(c, found[i].ID);
      whole.Opening.reset();
      EXPECT_EQ(core::DumpJson(ItemJson(found[i])), core::DumpJson(ItemJson(whole))) << cases[i].name;
    }
    return 0;
  });
}

// Rows of a list of leaves read their (empty) variants list without looking
// for variants; every row still reads as the item itself reads, in a
// folded list (parents with their sizes) as in a list of leaves.
TEST_F(SearchLikeFullScan, RowsReadAsTheItemItself) {
  readOn(st, [&](sqlite::Conn& c) {
    for (const std::string q : {"", "a", "te", "shirt", "red soap", "xl", "P-XL", "8901", "दूध"})
      for (bool fold : {false, true}) {
        ItemQuery iq = query(q, fold);
        iq.Limit = 200;
        std::vector<Item> found = SearchItems(c, "general", iq);
        EXPECT_FALSE(found.empty()) << q;
        for (const auto& it : found) {
          Item whole = GetItem(c, it.ID);
          whole.Opening.reset();
          EXPECT_EQ(core::DumpJson(ItemJson(it)), core::DumpJson(ItemJson(whole))) << q << " " << it.Name;
        }
      }
    return 0;
  });
}

// The word index is kept by the database itself, so every way items are
// written, changed or removed keeps the search right.
TEST_F(Search, EveryWriteKeepsTheWordsFound) {
  Item it = make("Plain Mug", "", R"({"colour":"Teal"})", "Kitchen");
  auto found = [&](const std::string& q) { return names(query(q)); };
  const std::vector<std::string> mug{"Plain Mug"};
  EXPECT_EQ(found("teal"), mug);
  EXPECT_EQ(found("kitchen"), mug);

  it.Name = "Glass Tumbler";
  it.Attrs = R"({"colour":"Amber"})";
  Item saved = writeOn(st, [&](sqlite::WriteTx& tx) { return UpdateItem(tx, "general", it); });
  const std::vector<std::string> tumbler{"Glass Tumbler"};
  EXPECT_EQ(found("plain"), std::vector<std::string>{});
  EXPECT_EQ(found("teal"), std::vector<std::string>{});
  EXPECT_EQ(found("tumbler"), tumbler);
  EXPECT_EQ(found("amber"), tumbler);

  // a group renamed rewrites its items' group path
  ItemGroup g = readOn(st, [&](sqlite::Conn& c) { return ItemGroups(c, "general"); }).at(0);
  g.Name = "Crockery";
  writeOn(st, [&](sqlite::WriteTx& tx) { return SaveItemGroup(tx, "general", g); });
  EXPECT_EQ(found("crockery"), tumbler);
  EXPECT_EQ(found("kitchen"), std::vector<std::string>{});

  // a writer that goes straight to the table
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET hsn = '7013', attrs = '{\"maker\":\"Borosil\"}' WHERE id = ?", saved.ID);
  });
  EXPECT_EQ(found("borosil 7013"), tumbler);
  EXPECT_EQ(found("amber"), std::vector<std::string>{});

  writeOn(st, [&](sqlite::WriteTx& tx) { store::ClearData(tx, "all"); });
  EXPECT_EQ(found("tumbler"), std::vector<std::string>{});
  EXPECT_EQ(readOn(st, [&](sqlite::Conn& c) { return *c.oneInt("SELECT count(*) FROM item_texts"); }), 0);
  make("Glass Tumbler");
  EXPECT_EQ(found("tumbler"), tumbler);
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.execScript("INSERT INTO item_words(item_words, rank) VALUES ('integrity-check', 1)");
  });
}

// Within one transaction the items written so far are scanned as they stand:
// its own writes move no data version, so nothing read before them may
// decide a later scan.
TEST_F(Search, ScannedCodeInsideATransactionSeesItsOwnWrites) {
  make("Soap", "8901234567890");
  writeOn(st, [&](sqlite::WriteTx& tx) {
    auto scan = [&](const std::string& code) {
      std::vector<std::string> got;
      for (const auto& it : SearchItems(tx, "general", query(code))) got.push_back(it.Name);
      return got;
    };
    EXPECT_EQ(scan("8901234567890"), std::vector<std::string>{"Soap"});
    Item box;
    box.Name = "Box of 8901234567890";
    CreateItem(tx, "general", std::nullopt, box);
    EXPECT_EQ(scan("8901234567890"), fullScan(tx, query("8901234567890")));
    EXPECT_EQ(scan("8901234567890"), (std::vector<std::string>{"Soap", "Box of 8901234567890"}));

    Item cap;
    cap.Name = "Cap";
    cap.Barcode = "7002003";
    cap = CreateItem(tx, "general", std::nullopt, cap);
    EXPECT_EQ(scan("7002003"), std::vector<std::string>{"Cap"});
    ItemSize small;
    small.Name = "S";
    cap.Sizes = std::vector<ItemSize>{small};
    UpdateItem(tx, "general", cap);
    EXPECT_EQ(scan("7002003"), fullScan(tx, query("7002003")));
    EXPECT_EQ(scan("7002003"), std::vector<std::string>{});
  });
}

}  // namespace
}  // namespace zlm::items

namespace zlm::items {
namespace {

// An item's extra codes as the item row first gave them: one JSON object
// built by SQLite from the codes in the order they were added, read back.
// Written apart from the item reader so the two can differ.
struct Codes {
  std::vector<std::string> extra;
  std::map<std::string, int64_t> prices, mrps;
  std::map<std::string, std::string> attrs;
  bool operator==(const Codes&) const = default;
};

Codes codesAsJson(sqlite::Conn& c, const std::string& itemID) {
  std::string text = *c.oneText(
      "SELECT json_object('extra', json_group_array(b.code),"
      " 'prices', json_group_object(b.code, b.price) FILTER (WHERE b.price > 0),"
      " 'mrps', json_group_object(b.code, b.mrp) FILTER (WHERE b.mrp > 0),"
      " 'attrs', json_group_object(b.code, json(b.attrs)) FILTER (WHERE json_valid(b.attrs) AND json(b.attrs) <> '{}'))"
      " FROM (SELECT code, price, mrp, attrs FROM item_barcodes WHERE item_id = ? ORDER BY id) b",
      itemID);
  core::Json j = core::Json::parse(text);
  Codes out;
  for (const auto& x : j["extra"]) out.extra.push_back(x.get<std::string>());
  if (j["prices"].is_object())
    for (auto at = j["prices"].begin(); at != j["prices"].end(); ++at) out.prices[at.key()] = at.value().get<int64_t>();
  if (j["mrps"].is_object())
    for (auto at = j["mrps"].begin(); at != j["mrps"].end(); ++at) out.mrps[at.key()] = at.value().get<int64_t>();
  if (j["attrs"].is_object())
    for (auto at = j["attrs"].begin(); at != j["attrs"].end(); ++at) out.attrs[at.key()] = core::DumpJson(at.value());
  return out;
}

Codes codesOf(const Item& it) {
  return {it.Extra.value_or(std::vector<std::string>{}), it.CodePrices.value_or(std::map<std::string, int64_t>{}),
          it.CodeMRPs.value_or(std::map<std::string, int64_t>{}), it.CodeAttrs};
}

// Codes added in an order of their own (not that of their texts), with
// spaces, digits, other scripts, the empty text and repeats in them, and
// attribute texts that are and are not JSON: every item reads its codes,
// prices, MRPs and attributes as the JSON object of SQLite gives them, in
// a search by its code as when it is read alone; so again after the rows
// were changed, moved to other items and deleted.
TEST_F(Search, ExtraCodesReadAsStored) {
  const std::vector<std::string> codes = {"X1", "a b", "12 34", "३४५", "", "x{}", "5 5 {}", "Z", "0", "  "};
  const std::vector<int64_t> money = {0, -5, 7, 1500};
  const std::vector<std::string> attrs = {"{}",
                                          "{ }",
                                          R"({"size":"L"})",
                                          R"({"a":[1,{"b":"<&>"}],"c":"\u00e9"})",
                                          "[]",
                                          "not json",
                                          R"({"x":1}junk)",
                                          R"("text")",
                                          R"({"k":"v","k":"w"})",
                                          "  {\"n\" : 2.50 }  "};
  std::mt19937 rnd(32);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rnd() % n); };
  std::vector<Item> made;
  for (int i = 0; i < 40; ++i) made.push_back(make("Coded " + std::to_string(i), "8908" + std::to_string(100000 + i)));
  writeOn(st, [&](sqlite::WriteTx& tx) {
    // Rows of every item by turns, so no item's rows are numbered together.
    for (int round = 0; round < 6; ++round)
      for (const auto& it : made) {
        if (pick(3) == 0) continue;
        tx.exec(
            "INSERT INTO item_barcodes(item_id, code, price, mrp, attrs, added) VALUES (?, ?, ?, ?, ?, '2026-01-01')",
            it.ID, codes[pick(codes.size())], money[pick(money.size())], money[pick(money.size())],
            attrs[pick(attrs.size())]);
      }
  });
  auto verify = [&](const std::string& when) {
    int withCodes = 0;
    readOn(st, [&](sqlite::Conn& c) {
      for (const auto& it : made) {
        Codes want = codesAsJson(c, it.ID);
        if (want.extra.size() > 1) ++withCodes;
        EXPECT_EQ(codesOf(GetItem(c, it.ID)), want) << when << " " << it.Name;
        ItemQuery iq = query(it.Barcode);
        std::vector<Item> found = SearchItems(c, "general", iq);
        EXPECT_EQ(found.size(), 1u) << when << " " << it.Name;
        if (!found.empty()) {
          EXPECT_EQ(codesOf(found[0]), want) << when << " " << it.Name;
        }
        found = SearchItems(c, "general", query(it.Name));
        EXPECT_FALSE(found.empty()) << when << " " << it.Name;
        if (!found.empty()) {
          EXPECT_EQ(codesOf(found[0]), want) << when << " " << it.Name;
        }
      }
      return 0;
    });
    return withCodes;
  };
  EXPECT_GT(verify("added"), 20);
  // Each code row changed in every way it can be: its figures, its code, its
  // item (both items' codes change), or gone.
  writeOn(st, [&](sqlite::WriteTx& tx) {
    std::vector<int64_t> ids;
    for (auto q = tx.query("SELECT id FROM item_barcodes ORDER BY id"); q.next();) ids.push_back(q.int64(0));
    for (int64_t id : ids) {
      switch (pick(6)) {
        case 0:
          tx.exec("UPDATE item_barcodes SET price = ?, mrp = ? WHERE id = ?", money[pick(money.size())],
                  money[pick(money.size())], id);
          break;
        case 1:
          tx.exec("UPDATE item_barcodes SET attrs = ? WHERE id = ?", attrs[pick(attrs.size())], id);
          break;
        case 2:
          tx.exec("UPDATE item_barcodes SET code = ? WHERE id = ?", codes[pick(codes.size())], id);
          break;
        case 3:
          tx.exec("UPDATE item_barcodes SET item_id = ? WHERE id = ?", made[pick(made.size())].ID, id);
          break;
        case 4:
          tx.exec("DELETE FROM item_barcodes WHERE id = ?", id);
          break;
        default:
          break;
      }
    }
  });
  verify("changed");
  writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec("DELETE FROM item_barcodes WHERE item_id = ?", made[0].ID); });
  EXPECT_TRUE(readOn(st, [&](sqlite::Conn& c) { return GetItem(c, made[0].ID).Extra.value_or(std::vector<std::string>{}).empty(); }));
  verify("one item's codes all gone");
}

// Whether a row has active variants decides the list of leaves; in a shop
// without any variant that is asked of no row. Each step of the shop answers
// as the full scan: before any variant, with variants (a code held only by a
// variant, a parent's own code, a variant's extra code), and with a parent
// whose variants are all no longer kept.
TEST_F(Search, LeavesWithAndWithoutVariantsAnswerAsTheFullScan) {
  make("Cap", "7001001");
  make("Cap Strap", "7001002");
  const std::vector<std::string> queries = {"cap",     "ca",        "7001001", "7001002", "7002001", "7002002",
                                            "7002003", "CAP-M-BOX", "m",       "kurta",   ""};
  auto check = [&](const std::string& when) {
    for (const auto& q : queries)
      for (bool fold : {false, true}) {
        ItemQuery iq = query(q, fold);
        auto want = readOn(st, [&](sqlite::Conn& c) { return fullScan(c, iq); });
        EXPECT_EQ(names(iq), want) << when << " q=" << q << " fold=" << fold;
      }
  };
  check("no variants");
  Item kurta = withSizes("Kurta Cap", {{"M", "7002001"}, {"L", "7002002"}});
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE items SET barcode = '7002003' WHERE id = ?", kurta.ID);
    AddCode(tx, kurta.Sizes->at(0).ID, "CAP-M-BOX", "", false);
  });
  check("variants");
  EXPECT_EQ(names(query("7002001")), std::vector<std::string>{"Kurta Cap (M)"});
  EXPECT_EQ(names(query("7002003")), std::vector<std::string>{});
  writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE parent_id = ?", kurta.ID); });
  check("variants no longer kept");
  EXPECT_EQ(names(query("7002003")), std::vector<std::string>{"Kurta Cap"});
}

}  // namespace
}  // namespace zlm::items
