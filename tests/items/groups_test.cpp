/*
 * Runs the item group and attribute rules against a temporary store, and the check on added
 * definitions on plain lists in memory. Saves go through a write transaction and the checks read
 * back in a separate call, so they see stored rows and not just returned values. The attribute
 * fixture builds on the group fixture to reuse its store and connection helpers. Within a test the
 * steps share one store, so later counts depend on which earlier saves succeeded.
 */
#include "items/groups.h"

#include <gtest/gtest.h>

#include "items/attrs.h"
#include "items/items.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/invalid.h"

namespace zlm::items {
namespace {

using testing::invalidMessage;
using testing::readOn;
using testing::writeOn;

// An unset tax or HSN means the group takes the value from above, while a set one, even an empty
// HSN, is its own. An empty id asks for a new group; a filled one edits that group.
ItemGroup grp(std::string name, std::string parent = "", std::optional<int> tax = std::nullopt,
              std::optional<std::string> hsn = std::nullopt, std::string id = "") {
  ItemGroup g;
  g.ID = std::move(id);
  g.Name = std::move(name);
  g.ParentID = std::move(parent);
  g.TaxBP = tax;
  g.HSN = std::move(hsn);
  return g;
}

class Groups : public ::testing::Test {
 protected:
  testing::TempStore ts;
  // Refers into ts, so ts has to stay declared first: members are initialised in order of
  // declaration.
  store::Store& st = *ts.st;

  ItemGroup save(ItemGroup g) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return SaveItemGroup(tx, "garments", g); });
  }
  // With ownTax false the rate comes from the group, so taxBP matters only for items that keep
  // their own.
  Item item(std::string name, std::string groupID, bool ownTax, int taxBP = 0) {
    Item it;
    it.Name = std::move(name);
    it.GroupID = std::move(groupID);
    it.OwnTax = ownTax;
    it.TaxBP = taxBP;
    return writeOn(st, [&](sqlite::WriteTx& tx) { return CreateItem(tx, "garments", std::nullopt, it); });
  }
  Item read(const std::string& id) {
    return readOn(st, [&](sqlite::Conn& c) { return GetItem(c, id); });
  }
};

TEST_F(Groups, TreeHandsDownTaxAndRewritesFollowingItems) {
  ItemGroup garments = save(grp(" Garments ", "", 500, "6205"));
  ItemGroup men = save(grp("Men", garments.ID));
  // Shirts sets 1200 over the inherited 500, but has no HSN, so 6205 reaches it from Garments
  // through Men.
  ItemGroup shirts = save(grp("Shirts", men.ID, 1200));
  EXPECT_EQ(shirts.Path, "Garments › Men › Shirts");
  EXPECT_EQ(shirts.EffTaxBP, 1200);
  EXPECT_EQ(shirts.EffHSN, "6205");
  EXPECT_EQ(men.EffTaxBP, 500);

  Item inMen = item("Vest", men.ID, false);
  Item inShirts = item("Formal", shirts.ID, false);
  Item own = item("Own", men.ID, true, 300);
  EXPECT_EQ(inMen.TaxBP, 500);
  EXPECT_EQ(inMen.HSN, "6205");

  // The struct holds the ID from its first save, so this edits the same group. Men has no rate of
  // its own, so Vest moves from 500 to 1200; Formal was at 1200 already through Shirts, so its
  // path is what shows the rewrite.
  garments.TaxBP = 1200;
  garments.Name = "Apparel";
  save(garments);
  EXPECT_EQ(read(inMen.ID).TaxBP, 1200);
  EXPECT_EQ(read(inShirts.ID).Group, "Apparel › Men › Shirts");
  Item ownAfter = read(own.ID);
  EXPECT_EQ(ownAfter.TaxBP, 300);  // its own tax stays; only its path follows
  EXPECT_EQ(ownAfter.Group, "Apparel › Men");

  // An empty HSN stops the inheritance.
  men.HSN = "";
  save(men);
  EXPECT_EQ(read(inShirts.ID).HSN, "");

  // Moving under another top group rewrites the whole branch.
  ItemGroup kids = save(grp("Kids"));
  men.ParentID = kids.ID;
  save(men);
  EXPECT_EQ(read(inShirts.ID).Group, "Kids › Men › Shirts");
  EXPECT_EQ(read(inMen.ID).TaxBP, 1200);  // no tax above it any more: keeps its rate

  auto list = readOn(st, [&](sqlite::Conn& c) { return ItemGroups(c, "garments"); });
  // Apparel, Kids, Kids › Men and Kids › Men › Shirts. The two items counted for Men are Vest and
  // Own; Formal belongs to Shirts.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Name, "Apparel");  // by path without case
  EXPECT_EQ(list[1].Name, "Kids");
  EXPECT_EQ(list[2].Items, 2);  // Kids › Men: its own items only
}

TEST_F(Groups, SaveRefusalsChangeNothing) {
  ItemGroup top = save(grp("Garments"));
  ItemGroup men = save(grp("Men", top.ID));
  std::string sixty(60, 'x'), sixtyHindi;
  // Each of these letters takes three bytes in UTF-8, so the name is 180 bytes but 60 letters. It
  // must pass, which shows that the limit counts letters.
  for (int i = 0; i < 60; ++i) sixtyHindi += "क";
  struct Case {
    ItemGroup g;
    std::string want;
  } cases[] = {
      {grp("  "), "Please type the group name"},
      {grp(sixty + "y"), "Group name is too long (max 60 letters)"},
      {grp("A › B"), "Group name cannot contain “›”"},
      {grp("T", "", 5001), "Tax must be between 0% and 50%"},
      {grp("T", "", -1), "Tax must be between 0% and 50%"},
      {grp("T", "", std::nullopt, std::string(21, '1')), "HSN / item code is too long"},
      {grp("T", "gone"), "The parent group no longer exists"},
      {grp("Garments", men.ID, std::nullopt, std::nullopt, top.ID), "A group cannot go inside its own sub-group"},
      {grp("Garments", top.ID, std::nullopt, std::nullopt, top.ID), "A group cannot go inside its own sub-group"},
      {grp(" men ", top.ID), "“men” already exists here"},
      {grp(sixtyHindi, "", 5000), "(no error)"},
      {grp("Men"), "(no error)"},  // the same name under another parent
  };
  // The cases run in order on one store, and the two that expect no error leave their groups
  // behind for the count below.
  for (const auto& c : cases) EXPECT_EQ(invalidMessage([&] { save(c.g); }), c.want) << c.g.Name;
  EXPECT_THROW(save(grp("X", "", std::nullopt, std::nullopt, "nothing")), core::NotFoundError);
  auto tree = readOn(st, [&](sqlite::Conn& c) { return LoadGroups(c, "garments"); });
  EXPECT_EQ(tree.at(top.ID).ParentID, "");
  // Garments, the Men under it, the Hindi name and the top-level Men; no refused save added a row.
  EXPECT_EQ(tree.size(), 4u);
}

TEST_F(Groups, DeleteCountsItemsActiveOrNotAndSubGroups) {
  ItemGroup top = save(grp("Garments"));
  ItemGroup sub = save(grp("Men", top.ID));
  for (const char* n : {"A", "B", "C"}) item(n, top.ID, true);
  // C is now inactive but still counts, which gives the 3 in the refusal.
  writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE name = 'C'"); });
  auto del = [&](const std::string& id) { writeOn(st, [&](sqlite::WriteTx& tx) { DeleteItemGroup(tx, id); }); };
  EXPECT_EQ(invalidMessage([&] { del(top.ID); }), "Move its 3 item(s) and 1 sub-group(s) out first");
  del(sub.ID);
  // The first delete removed the row, so a repeat reports a missing group instead of passing
  // silently.
  EXPECT_THROW(del(sub.ID), core::NotFoundError);
  EXPECT_EQ(readOn(st, [&](sqlite::Conn& c) { return LoadGroups(c, "garments"); }).size(), 1u);
}

TEST_F(Groups, GroupByNameFindsWithoutCaseAndBlanks) {
  std::string a = writeOn(st, [&](sqlite::WriteTx& tx) { return GroupByName(tx, "garments", "Garments›Men"); });
  // Blanks around each step and letter case are ignored, so this must give the same id as the call
  // before. A path with nothing but a separator gives an empty id.
  std::string b = writeOn(st, [&](sqlite::WriteTx& tx) { return GroupByName(tx, "garments", "  garments  ›  MEN "); });
  std::string none = writeOn(st, [&](sqlite::WriteTx& tx) { return GroupByName(tx, "garments", " › "); });
  EXPECT_EQ(a, b);
  EXPECT_EQ(none, "");
}

class Attrs : public Groups {
 protected:
  // The list given replaces the whole stored list, so an attribute left out is removed and an
  // empty list clears them all.
  std::vector<AttrDef> saveAttrs(std::vector<AttrDef> list) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return SaveItemAttrs(tx, list); });
  }
  std::vector<AttrDef> stored() {
    return readOn(st, [&](sqlite::Conn& c) { return ItemAttrs(c); });
  }
};

TEST_F(Attrs, SaveTidiesChoicesAndReplacesBadIds) {
  std::string long41(41, 'q');
  // Red is trimmed, then red is dropped as its duplicate, along with the empty choice and the one
  // of 41 letters. The id brand_2 is kept; Brand, abc and the id of 25 letters are each replaced
  // by 12 hex digits.
  auto out = saveAttrs({{"brand_2", " Brand ", {" Red ", "red", "", long41, "नीला"}},
                        {"Brand", "Fabric", {}},
                        {"abc", "Fit", {}},
                        {std::string(25, 'a'), "Shape", {}}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (AttrDef{"brand_2", "Brand", {"Red", "नीला"}}));
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(out[i].ID.size(), 12u);
    EXPECT_EQ(out[i].ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(stored(), out);
  EXPECT_TRUE(saveAttrs({}).empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(Attrs, RefusalsKeepTheStoredList) {
  auto before = saveAttrs({{"brand", "Brand", {"Red"}}});
  std::string name30, choices201;
  // Two bytes a letter in UTF-8, so 30 letters make 60 bytes and must still fit the limit.
  for (int i = 0; i < 30; ++i) name30 += "ب";
  std::vector<AttrDef> thirtyOne(31, AttrDef{"", "x", {}});
  // Distinct names leave the count of 31 as the reason for refusal, not a repeated name.
  for (int i = 0; i < 31; ++i) thirtyOne[i].Name = "n" + std::to_string(i);
  struct Case {
    std::vector<AttrDef> list;
    std::string want;
  } cases[] = {
      {thirtyOne, "Up to 30 attributes"},
      {{{"", " ", {}}}, "Every attribute needs a name"},
      {{{"", name30 + "x", {}}}, "Attribute name is too long (max 30 letters)"},
      {{{"", "Brand", {}}, {"", "brand", {}}}, "Attribute “brand” is listed twice"},
      {{{"", "Colour", std::vector<std::string>(201, "")}}, "Up to 200 choices per attribute"},
      {{{"fabric", "Fabric", {}}, {"fabric", "Cloth", {}}}, "Attribute id fabric is used by two attributes"},
  };
  // The 201 choices are all empty, yet refused, so they are counted before empty ones are dropped.
  for (const auto& c : cases) EXPECT_EQ(invalidMessage([&] { saveAttrs(c.list); }), c.want);
  EXPECT_EQ(stored(), before);
  // This save succeeds and replaces the list, so it has to come after the comparison with the
  // earlier one.
  EXPECT_EQ(invalidMessage([&] { saveAttrs({{"", name30, {}}}); }), "(no error)");
}

TEST_F(Attrs, StoredOptionsThatDoNotReadGiveNoChoices) {
  writeOn(st, [&](sqlite::WriteTx& tx) {
    // Valid JSON but an object, not a list; the next row is not JSON at all. Both attributes must
    // still be listed, just without choices.
    tx.exec("INSERT INTO item_attrs(id, name, options, sort) VALUES ('brand', 'Brand', '{\"a\":1}', 0)");
    tx.exec("INSERT INTO item_attrs(id, name, options, sort) VALUES ('fit', 'Fit', 'not json', 1)");
  });
  auto list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].Options.empty());
  EXPECT_TRUE(list[1].Options.empty());
}

TEST(OnlyAdds, KeptDefinitionsMayGrowButNotChange) {
  std::vector<AttrDef> current{{"brand", "Brand", {"Red", "Blue"}}};
  struct Case {
    const char* what;
    std::vector<AttrDef> sent;
    bool passes;
  } cases[] = {
      {"same, other case and blanks", {{"brand", " BRAND ", {" red", "BLUE "}}}, true},
      {"new choice and attribute", {{"brand", "Brand", {"Red", "Blue", "Green"}}, {"", "Fit", {}}}, true},
      {"choice dropped", {{"brand", "Brand", {"Red"}}}, false},
      {"renamed", {{"brand", "Make", {"Red", "Blue"}}}, false},
      {"attribute dropped", {{"", "Fit", {}}}, false},
  };
  for (const auto& c : cases) {
    // Starts true for each case and turns false only on DeniedError; another exception type would
    // escape and fail the test.
    bool passed = true;
    try {
      OnlyAdds(current, c.sent);
    } catch (const core::DeniedError& e) {
      passed = false;
      EXPECT_EQ(e.code(), "items_locked");
    }
    EXPECT_EQ(passed, c.passes) << c.what;
  }
}

}  // namespace
}  // namespace zlm::items
