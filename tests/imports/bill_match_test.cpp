// Tying supplier-bill lines to items: name words, likeness, the four ways of
// matching in their order, learning confirmed pairs and finding the
// supplier; and that the same lines against the same items always give the
// same answers.
#include "imports/bill_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/fake_time.h"

namespace zlm::imports {
namespace {

using testing::readOn;
using testing::writeOn;
using WordList = std::vector<std::string>;

constexpr const char* kGrocery = "grocery";

TEST(BillWords, NumbersApartUnitsInOneSpelling) {
  const std::pair<const char*, WordList> cases[] = {
      {"Washing Powder 500GM", {"washing", "powder", "500", "g"}},
      {"Table Butter 100 gms.", {"table", "butter", "100", "g"}},
      {"Biscuit-G", {"biscuit", "g"}},
      {"Oil 1.50 Ltr", {"oil", "1.5", "l"}},
      {"Oil 2.0kg", {"oil", "2", "kg"}},
      {"Oil 10.00 Litre", {"oil", "10", "l"}},
      {"Pack of 10.", {"pack", "of", "10"}},
      {"Rs.50/-", {"rs", "50"}},
      {"Soap 3x100g", {"soap", "3", "x", "100", "g"}},
      {"१२ PCS", {"12", "pc"}},
      {"मैगी मसाला 70ग्राम", {"मैगी", "मसाला", "70", "ग्राम"}},
      {"  ***  ", {}},
      {"KILO nos Pce mls grm", {"kg", "pc", "pc", "ml", "g"}},
  };
  for (const auto& [name, words] : cases) EXPECT_EQ(BillWords(name), words) << name;
  EXPECT_EQ(BillKey("Washing Powder 500GM"), "washing powder 500 g");
  EXPECT_EQ(BillKey(" "), "");
}

TEST(SupplierKey, TaxIDThenPartyThenName) {
  struct Case {
    const char* tax;
    const char* party;
    const char* name;
    const char* want;
  } cases[] = {
      {" 27aaaaa0000a1z5 ", "p1", "Gupta", "27AAAAA0000A1Z5"},
      {"", "p1", "Gupta", "p:p1"},
      {"  ", "", "Gupta  Traders", "n:gupta traders"},
      {"", "", "--", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SupplierKey(c.tax, c.party, c.name), c.want) << c.tax << c.party << c.name;
}

TEST(Likeness, ScoresOfBillNamesAgainstItems) {
  const struct {
    const char* bill;
    const char* item;
    double want;
  } cases[] = {
      {"Basmati Rice Gold 1kg", "Basmati Rice 1 kg", 0.8},  // 2 hits of 3 + 2 words
      {"Biscuits Marie 200g", "Marie Biscuit 200 g", 1.0},
      {"Sugar", "Sugar Loose", 0.0},  // one hit needs one word on each side
      {"Sugar", "Sugar", 1.0},
      {"Oil 1 l", "Oil 5 l", 0.0},
      {"Oil 2 x 500", "Oil 500", 0.0},
      {"500 ml", "500 ml", 0.0},            // no plain word
      {"Tea Gold", "Tea Gold 250 g", 1.0},  // a side without numbers is not refused for it
      {"Teas Gold", "Tea Gold", 0.0},       // only one hit: tea is too short to pair by its start
      {"ab cd", "ab cd", 0.0},              // no hit of three letters
      {"abc de", "abc de", 1.0},
      {"चीनी", "चीनी 1 kg", 1.0},
      {"Rice Rice", "Rice", 0.0},  // an item word pairs once
      {"Maggi Masala Noodles 70g", "Maggi Noodles 70 g", 0.8},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Likeness(BillWords(c.bill), BillWords(c.item)), c.want) << c.bill << " / " << c.item;
    // Which side is the bill does not matter for these.
    EXPECT_DOUBLE_EQ(Likeness(BillWords(c.item), BillWords(c.bill)), c.want) << c.item << " / " << c.bill;
  }
}

struct ShopItem {
  std::string id, name, size, barcode, parent;
  bool active = true;
  std::string sector = kGrocery;
};

struct MatchShop : testing::FakeTime, testing::TempStore {
  MatchShop() : FakeTime(core::Time(std::chrono::seconds(1'767'225'600))) {}  // 2026-01-01
  void add(const ShopItem& it) {
    writeOn(*st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items(id, sector, barcode, name, price, size, parent_id, active, created_at, updated_at)"
          " VALUES(?, ?, ?, ?, 100, ?, ?, ?, 'x', 'x')",
          it.id, it.sector, it.barcode, it.name, it.size, it.parent, it.active);
    });
  }
  void extraCode(const std::string& item, const std::string& code) {
    writeOn(*st, [&](sqlite::WriteTx& tx) {
      tx.exec("INSERT INTO item_barcodes(item_id, code, added) VALUES(?, ?, 'x')", item, code);
    });
  }
  void learn(const std::string& supplier, const std::vector<BillPair>& pairs) {
    clock.advance(std::chrono::seconds(60));
    writeOn(*st, LearnBillNames, supplier, pairs);
  }
  std::vector<BillMatch> match(const std::string& supplier, const std::vector<BillName>& lines,
                               const std::string& sector = kGrocery) {
    return readOn(*st, [&](sqlite::Conn& q) { return MatchBill(q, sector, supplier, lines); });
  }
  BillMatch one(const std::string& name, const std::string& code = "", const std::string& supplier = "") {
    return match(supplier, {{name, code}}).at(0);
  }
  int64_t count(const std::string& sql) {
    return readOn(*st, [&](sqlite::Conn& q) { return q.oneInt(sql).value_or(-1); });
  }
};

TEST(MatchBill, CodeFirstThenLearntThenEqualNameThenLikeness) {
  MatchShop shop;
  shop.add({"soap", "Lux Soap", "100 g", "8901"});
  shop.add({"soap2", "Lux Soap", "150 g", "8902"});
  shop.extraCode("soap2", "OLD-150");
  shop.add({"powder", "Washing Powder", "500 g"});
  shop.add({"rice", "Basmati Rice", "1 kg"});
  shop.add({"tea250", "Tea Gold", "250 g"});
  shop.add({"tea500", "Tea Gold", "500 g"});
  shop.add({"sugar", "Sugar"});
  shop.add({"loose", "Sugar Loose"});
  shop.learn("p:gupta", {{"Lux 150", "soap2"}, {"Soap Old Pack", "soap"}});

  struct Case {
    const char* name;
    const char* code;
    BillMatch want;
  } cases[] = {
      {"Anything", " 8901 ", {"soap", "code"}},
      {"Soap Old Pack", "OLD-150", {"soap2", "code"}},  // an extra code beats a learnt name
      {"Lux 150", "999", {"soap2", "learnt"}},          // a code no item carries falls through
      {"", "999", {}},                                  // no name and no code found: nothing
      {"Washing Powder 500GM", "", {"powder", "name"}},
      {"Basmati Rice Gold 1kg", "", {"rice", "like"}},
      {"Tea Gold", "", {}},  // two items alike: left for the user
      {"Tea Gold 500 gm", "", {"tea500", "name"}},
      {"SUGAR", "", {"sugar", "name"}},
      {"500 ml", "", {}},
      {"Lux Soap", "", {}},
  };
  std::vector<BillName> lines;
  for (const auto& c : cases) lines.push_back({c.name, c.code});
  std::vector<BillMatch> got = shop.match("p:gupta", lines);
  ASSERT_EQ(got.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(got[i], cases[i].want) << cases[i].name << " / " << cases[i].code << ": " << got[i].ItemID << " "
                                     << got[i].How;
}

TEST(MatchBill, OnlyActiveItemsOfTheBusinessTypeThatAreNoActiveParent) {
  MatchShop shop;
  shop.add({"kurta", "Kurta Cotton", "", "K1"});
  shop.add({"kurta-m", "Kurta Cotton", "M", "K1M", "kurta"});
  shop.add({"kurta-l", "Kurta Cotton", "L", "K1L", "kurta"});
  shop.add({"old", "Kurta Silk", "", "K2"});
  shop.add({"old-m", "Kurta Silk", "M", "K2M", "old", false});  // its only variant is off
  shop.add({"off", "Dhoti", "", "D1", "", false});
  shop.add({"pharma", "Paracetamol 500", "", "P1", "", true, "pharmacy"});
  shop.learn("p:x", {{"Dhoti White", "off"}});
  EXPECT_EQ(shop.one("Kurta Cotton", "K1"), BillMatch{}) << "a parent with active variants is never matched";
  EXPECT_EQ(shop.one("Kurta Cotton L"), (BillMatch{"kurta-l", "name"}));
  EXPECT_EQ(shop.one("", "K1M"), (BillMatch{"kurta-m", "code"}));
  EXPECT_EQ(shop.one("Kurta Silk", "K2"), (BillMatch{"old", "code"})) << "no active variant: a plain item";
  EXPECT_EQ(shop.one("Dhoti", "D1"), BillMatch{});
  EXPECT_EQ(shop.one("Dhoti White", "", "p:x"), BillMatch{}) << "a pair of an item switched off is ignored";
  EXPECT_EQ(shop.one("Paracetamol 500", "P1"), BillMatch{});
  EXPECT_EQ(shop.match("", {{"Paracetamol 500", "P1"}}, "pharmacy").at(0), (BillMatch{"pharma", "code"}));
}

TEST(MatchBill, ThisSuppliersPairFirstThenTheLatestLearnt) {
  MatchShop shop;
  shop.add({"a", "Atta Chakki Fresh"});
  shop.add({"b", "Atta Premium"});
  shop.learn("27AAA", {{"ATTA 10KG", "a"}});
  shop.learn("p:mehta", {{"Atta 10 kg", "b"}});
  EXPECT_EQ(shop.one("Atta 10 Kgs", "", "27AAA"), (BillMatch{"a", "learnt"}));
  EXPECT_EQ(shop.one("Atta 10 Kgs", "", "p:mehta"), (BillMatch{"b", "learnt"}));
  EXPECT_EQ(shop.one("Atta 10 Kgs", "", "n:third"), (BillMatch{"b", "learnt"})) << "the pair learnt last";
  EXPECT_EQ(shop.one("Atta 10 Kgs", "", ""), (BillMatch{"b", "learnt"})) << "no supplier: the pair learnt last";
  shop.learn("27AAA", {{"atta 10 kg", "a"}});  // learnt again: now the latest
  EXPECT_EQ(shop.one("Atta 10 Kgs", "", "n:third"), (BillMatch{"a", "learnt"}));
  EXPECT_EQ(shop.one("Atta 10 Kgs", "", "p:mehta"), (BillMatch{"b", "learnt"}));
}

TEST(LearnBillNames, WhatIsStoredAndWhatIsPassedOver) {
  MatchShop shop;
  shop.add({"a", "Atta"});
  shop.add({"b", "Besan"});
  shop.add({"off", "Old Atta", "", "", "", false});
  shop.learn("", {{"Atta", "a"}});
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names"), 0) << "no supplier, nothing learnt";
  const std::string longName(201, 'a');
  shop.learn("p:s", {{"Atta", "a"},
                     {"***", "a"},
                     {"Besan", ""},
                     {"Gram Flour", "missing"},
                     {longName, "a"},
                     {std::string(200, 'b'), "b"},
                     {"Old Atta", "off"}});
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names"), 3);
  const std::string firstUse = readOn(*shop.st, [](sqlite::Conn& q) {
    return q.oneText("SELECT used_at FROM bill_names WHERE bill_name = 'atta'").value_or("");
  });
  shop.learn("p:s", {{"ATTA.", "b"}});
  auto row = readOn(*shop.st, [](sqlite::Conn& q) {
    auto st = q.query("SELECT item_id, used_at FROM bill_names WHERE supplier = 'p:s' AND bill_name = 'atta'");
    st.next();
    return std::pair{st.text(0), st.text(1)};
  });
  EXPECT_EQ(row.first, "b") << "learnt again, the pair moves to the new item";
  EXPECT_GT(row.second, firstUse);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names"), 3);
}

// What the candidate walk gives, worked out over every item in its order
// with no index: the first item of an equal key, else the best likeness
// when it is clear of the second.
BillMatch walkAll(const std::vector<ShopItem>& items, const std::string& line) {
  std::vector<ShopItem> order = items;
  std::sort(order.begin(), order.end(), [](const ShopItem& a, const ShopItem& b) {
    return std::tie(a.name, a.size, a.id) < std::tie(b.name, b.size, b.id);
  });
  const std::string key = BillKey(line);
  const WordList words = BillWords(line);
  double best = 0, second = 0;
  std::string bestID;
  for (const auto& it : order) {
    const std::string text = it.size.empty() ? it.name : it.name + " " + it.size;
    if (BillKey(text) == key) return {it.id, "name"};
    double s = Likeness(words, BillWords(text));
    if (s > best) {
      second = best;
      best = s;
      bestID = it.id;
    } else if (s > second) {
      second = s;
    }
  }
  if (best >= 0.6 && best - second >= 0.1) return {bestID, "like"};
  return {};
}

// Random item names and bill lines from a small stock of words, so that
// equal keys, prefixes, shared words and ties are common.
struct Catalogue {
  std::vector<ShopItem> items;
  std::vector<std::string> lines;
  explicit Catalogue(unsigned seed) {
    const WordList stock = {"basmati", "rice",      "gold", "tea",   "teas",    "biscuit", "biscuits", "marie", "oil",
                            "sun",     "sunflower", "atta", "fresh", "premium", "ghee",    "desi",     "चीनी",  "शुद्ध"};
    const WordList sizes = {"", "", "1 kg", "500 g", "1 l", "200g", "5 L", "2 x 500"};
    std::mt19937 rng(seed);
    auto pick = [&rng](const WordList& w) {
      return w[std::uniform_int_distribution<std::size_t>(0, w.size() - 1)(rng)];
    };
    auto name = [&](int most) {
      std::string n;
      int count = std::uniform_int_distribution<int>(1, most)(rng);
      for (int i = 0; i < count; ++i) n += (i ? " " : "") + pick(stock);
      return n;
    };
    for (int i = 0; i < 80; ++i) items.push_back({"i" + std::to_string(1000 + i), name(3), pick(sizes)});
    for (int i = 0; i < 150; ++i) {
      std::string l = name(4);
      std::string s = pick(sizes);
      lines.push_back(s.empty() ? l : l + " " + s);
    }
  }
};

TEST(MatchBill, TheSameItemsInAnyOrderGiveTheSameMatchesAsAWalkOverEveryItem) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Catalogue c(seed);
    std::vector<BillName> lines;
    for (const auto& l : c.lines) lines.push_back({l, ""});
    std::vector<BillMatch> first;
    std::mt19937 rng(seed * 7919);
    for (int round = 0; round < 3; ++round) {
      std::vector<ShopItem> order = c.items;
      std::shuffle(order.begin(), order.end(), rng);
      MatchShop shop;
      for (const auto& it : order) shop.add(it);
      std::vector<BillMatch> got = shop.match("", lines);
      if (round == 0) {
        first = got;
        int matched = 0, ties = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          EXPECT_EQ(got[i], walkAll(c.items, c.lines[i])) << "seed " << seed << ": " << c.lines[i];
          matched += !got[i].ItemID.empty();
          ties += got[i].ItemID.empty();
        }
        // The catalogue is no test unless it gives both.
        EXPECT_GT(matched, 10) << seed;
        EXPECT_GT(ties, 10) << seed;
      } else {
        EXPECT_EQ(got, first) << "seed " << seed << ", insertion order " << round;
      }
    }
  }
}

struct SupplierRow {
  std::string id, name, attrs, group, updated;
};

TEST(FindSupplier, ByTaxIDThenByNameCreditorsFirstThenTheLatest) {
  MatchShop shop;
  const SupplierRow parties[] = {
      {"c-old", "Gupta Traders", R"({"taxId":"27aaa"})", "creditors", "2025-01-01T00:00:00Z"},
      {"c-new", "GUPTA TRADERS", R"({"taxId":"27AAA"})", "creditors", "2025-06-01T00:00:00Z"},
      {"d-new", "gupta traders", R"({"taxId":"27aaa"})", "debtors", "2025-12-01T00:00:00Z"},
      {"mehta", "Mehta & Sons", R"({"taxId":"29BBB"})", "debtors", "2025-01-01T00:00:00Z"},
      {"broken", "Broken Attrs", "not json", "creditors", "2025-01-01T00:00:00Z"},
  };
  writeOn(*shop.st, [&](sqlite::WriteTx& tx) {
    for (const auto& p : parties)
      tx.exec("INSERT INTO parties(id, name, attrs, group_id, created_at, updated_at) VALUES(?, ?, ?, ?, 'x', ?)", p.id,
              p.name, p.attrs, p.group, p.updated);
  });
  struct Case {
    const char* tax;
    const char* name;
    const char* want;  // "" for none
  } cases[] = {
      {" 27aaa ", "", "c-new"},
      {"29bbb", "Gupta Traders", "mehta"},
      {"99ZZZ", "  gupta   traders ", "c-new"},  // an unknown tax id: the name
      {"", "mehta & sons", "mehta"},
      {"", "Mehta", ""},
      {"", "   ", ""},
      {"", "Broken Attrs", "broken"},
  };
  for (const auto& c : cases) {
    auto p = readOn(*shop.st, [&](sqlite::Conn& q) { return FindSupplier(q, c.tax, c.name); });
    EXPECT_EQ(p ? p->ID : "", c.want) << c.tax << " / " << c.name;
  }
}

}  // namespace
}  // namespace zlm::imports
