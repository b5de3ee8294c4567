/*
 * Tests how an item's sizes and colours are checked, saved as child items and brought back in line
 * when the parent changes. Pure input checks call NormalizeItem directly, while the other tests
 * write through a transaction on the fixture's store and compare either the returned item or the
 * refusal text. Children are rows of the same items table, linked by parent_id and switched by
 * active, so row counts show what a save or a refusal left behind.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "items/items.h"
#include "stock/figures.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/invalid.h"

namespace zlm::items {
namespace {

using testing::invalidMessage;
using testing::readOn;
using testing::writeOn;

// GoogleTest builds a new fixture object for each test, so the whole-table counts below see just
// that test's own rows.
class Variants : public ::testing::Test {
 protected:
  testing::TempStore ts;
  // Bound to what ts holds, so ts must stay declared above it: members are initialised in
  // declaration order.
  store::Store& st = *ts.st;

  // The saved item as the item endpoints answer it, with its sizes' stock.
  Item create(Item it) {
    return writeOn(st, [&](sqlite::WriteTx& tx) {
      Item out = CreateItem(tx, "garments", std::nullopt, it);
      stock::FillSizeStock(tx, out);
      return out;
    });
  }
  Item update(Item it) {
    return writeOn(st, [&](sqlite::WriteTx& tx) {
      Item out = UpdateItem(tx, "garments", it);
      stock::FillSizeStock(tx, out);
      return out;
    });
  }
  int64_t activeChildren(const std::string& parent) {
    return readOn(st, [&](sqlite::Conn& c) {
      // COUNT(*) yields a row even when nothing matches, so the result can be dereferenced
      // directly.
      return *c.oneInt("SELECT COUNT(*) FROM items WHERE parent_id = ? AND active = 1", parent);
    });
  }
};

// Sets no ID, barcode or opening stock; tests that need these assign them afterwards.
ItemSize size(std::string name, std::string colour = "", int64_t price = 0) {
  ItemSize s;
  s.Name = std::move(name);
  s.Colour = std::move(colour);
  s.Price = price;
  return s;
}

TEST_F(Variants, RefusalsInTheirOrder) {
  struct Case {
    std::vector<ItemSize> sizes;
    const char* error;
  } cases[] = {
      {{size("", " ")}, "Every size needs a name, like Half or Full"},
      {{size(std::string(31, 'x'))}, "Size name is too long (max 30 letters)"},
      {{size("Half"), size(" half ")}, "Size “half” is listed twice"},
      {{size("S", "", -1)}, "Price is too large"},
  };
  for (const auto& c : cases) {
    Item it;
    it.Name = "Dal";
    it.Sizes = c.sizes;
    EXPECT_EQ(invalidMessage([&] { NormalizeItem(it); }), c.error);
  }
  // The second code differs only by a leading space, so this passes only if codes are trimmed
  // before they are compared.
  Item two;
  two.Name = "Tee";
  two.Sizes = {{size("S"), size("M")}};
  (*two.Sizes)[0].Barcode = "9";
  (*two.Sizes)[1].Barcode = " 9";
  EXPECT_EQ(invalidMessage([&] { NormalizeItem(two); }), "Barcode 9 is given to two sizes");
}

TEST_F(Variants, ChildrenFollowTheParentAndRevive) {
  Item in;
  in.Name = "Kurta";
  in.Barcode = "K";
  in.MRP = 900;
  // The third size has a colour and no name, which is accepted; a blank name with a blank colour
  // is refused above.
  in.Sizes = {{size("S", "लाल", 500), size("M", "", 600), size("", "نيلي", 700)}};
  (*in.Sizes)[1].Opening = 4;
  in.Opening = {{OpeningStock{3}}};
  Item out = create(in);
  ASSERT_EQ(out.Sizes->size(), 3u);
  // The parent was given no price and takes 500 from its first size. Its own opening stock of 3 is
  // dropped, while M keeps its 4.
  EXPECT_EQ(out.Price, 500);
  EXPECT_TRUE(out.Opening->empty());
  EXPECT_EQ((*out.Sizes)[1].Stock, 4);
  EXPECT_EQ((*out.Sizes)[0].MRP, 900);
  Item child = readOn(st, [&](sqlite::Conn& c) { return GetItem(c, (*out.Sizes)[2].ID); });
  EXPECT_EQ(child.Name, "Kurta (نيلي)");
  EXPECT_EQ(child.ParentID, out.ID);

  // Renamed parent, sizes left out: children keep their rows and take the name.
  Item edit = out;
  edit.Name = "Kurta Cotton";
  // An unset list means sizes were not mentioned and leaves the children alone; the empty list
  // near the end of this test removes them all.
  edit.Sizes.reset();
  edit.Opening.reset();
  out = update(edit);
  child = readOn(st, [&](sqlite::Conn& c) { return GetItem(c, (*out.Sizes)[0].ID); });
  EXPECT_EQ(child.Name, "Kurta Cotton (S / लाल)");

  // Dropping M makes its child inactive; listing M again brings the same child back.
  std::string mID = (*out.Sizes)[1].ID;
  edit.Sizes = {{(*out.Sizes)[0], (*out.Sizes)[2]}};
  out = update(edit);
  EXPECT_EQ(activeChildren(out.ID), 2);
  // Carries no ID and a lower-case name, so the old child can be found only by matching "m" to
  // "M". Its stock of 4 shows that the row was revived, not replaced.
  edit.Sizes->push_back(size("m", "", 650));
  out = update(edit);
  EXPECT_EQ((*out.Sizes)[2].ID, mID);
  EXPECT_EQ((*out.Sizes)[2].Stock, 4);

  // A variant may not take the parent's own code.
  edit.Sizes = out.Sizes;
  (*edit.Sizes)[0].Barcode = "K";
  EXPECT_EQ(invalidMessage([&] { update(edit); }), "Barcode K already belongs to “Kurta Cotton”");

  // A present but empty list deactivates each remaining child.
  edit.Sizes = std::vector<ItemSize>{};
  out = update(edit);
  EXPECT_EQ(activeChildren(out.ID), 0);
  EXPECT_TRUE(out.Sizes->empty());
}

// A scan must find one item: a new size may not take its parent's code,
// nor the code of another item, and a refused item leaves nothing behind.
TEST_F(Variants, ANewSizeCannotTakeAnotherItemsCode) {
  create(Item{.Barcode = "ZVP-9", .Name = "Scarf"});
  struct Case {
    const char* parentCode;
    const char* sizeCode;
    const char* error;
  } cases[] = {
      {"ZVP-1", "ZVP-1", "Barcode ZVP-1 already belongs to “Kurta”"},
      {"", "ZVP-9", "Barcode ZVP-9 already belongs to “Scarf”"},
  };
  for (const auto& c : cases) {
    Item in;
    in.Name = "Kurta";
    in.Barcode = c.parentCode;
    in.Sizes = {{size("S"), size("M")}};
    (*in.Sizes)[1].Barcode = c.sizeCode;
    EXPECT_EQ(invalidMessage([&] { create(in); }), c.error) << c.sizeCode;
  }
  // Only Scarf remains: both refused saves must roll back the parent together with its sizes,
  // although the clash sits on the second size.
  EXPECT_EQ(readOn(st, [](sqlite::Conn& c) { return *c.oneInt("SELECT COUNT(*) FROM items"); }), 1);
}

TEST_F(Variants, AddVariantsTakesTheFirstPriceOfTheSameSize) {
  Item in;
  in.Name = "Shirt";
  in.Price = 100;
  in.Sizes = {{size("S", "Red", 300), size("M", "Red", 400)}};
  Item out = create(in);
  // Two sizes exist and three are passed, but "s"/"red" matches S/Red regardless of case and is
  // skipped, giving four.
  Item added = writeOn(st, [&](sqlite::WriteTx& tx) {
    return AddVariants(tx, "garments", out.ID, company::BarcodeSettings{"seq", "V", 3},
                       {size("s", "red"), size("S", "Blue"), size("XL", "Blue")});
  });
  ASSERT_EQ(added.Sizes->size(), 4u);
  // S/Blue copies 300 from S/Red. XL has no namesake and falls back to the parent's price, which
  // is 300 and no longer the 100 entered.
  EXPECT_EQ((*added.Sizes)[2].Price, 300);
  EXPECT_EQ((*added.Sizes)[3].Price, 300);  // the first size's price becomes the parent's
  // The sizes that existed before the call also receive codes, starting with the first.
  EXPECT_EQ((*added.Sizes)[0].Barcode, "V001");
  Item plain = create(Item{.Name = "Cap"});
  EXPECT_EQ(invalidMessage([&] {
              writeOn(st, [&](sqlite::WriteTx& tx) { AddVariants(tx, "garments", plain.ID, std::nullopt, {size("S")}); });
            }),
            "This item has no sizes or colours");
}

TEST_F(Variants, BatchTrackedSizesGetStockByPurchase) {
  Item in;
  in.Name = "Syrup";
  in.Track = "batch";
  in.Sizes = {{size("100ml")}};
  (*in.Sizes)[0].Opening = 2;
  EXPECT_EQ(invalidMessage([&] { create(in); }), "Sizes with batch or serial numbers get their stock by a purchase entry");
  // The refusal must leave neither the parent nor its size in the table.
  EXPECT_EQ(readOn(st, [&](sqlite::Conn& c) { return *c.oneInt("SELECT COUNT(*) FROM items"); }), 0);
}

}  // namespace
}  // namespace zlm::items
