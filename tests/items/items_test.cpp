#include "items/items.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "items/groups.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/invalid.h"

namespace zlm::items {
namespace {

using testing::invalidMessage;
using testing::readOn;
using testing::writeOn;

class Items : public ::testing::Test {
 protected:
  testing::TempStore ts;
  store::Store& st = *ts.st;

  Item create(Item it, std::string_view sector = "general",
              std::optional<company::BarcodeSettings> codes = std::nullopt) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return CreateItem(tx, sector, codes, it); });
  }
  Item update(Item it, std::string_view sector = "general") {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return UpdateItem(tx, sector, it); });
  }
  int64_t count(const char* sql) {
    return readOn(st, [&](sqlite::Conn& c) { return *c.oneInt(sql); });
  }
};

Item named(std::string name, std::string barcode = "") {
  Item it;
  it.Name = std::move(name);
  it.Barcode = std::move(barcode);
  return it;
}

TEST_F(Items, CreateGivesAFreshTopLevelItemAndReadsItBack) {
  Item in = named("  दूध  अमूल ", "890");
  in.ID = "ffffffffffffffffffffffffffffffff";
  in.ParentID = "someone";
  in.Unit = "ltr";
  in.Price = 6000;
  in.Attrs = R"({"brand":"أمول"})";
  in.Extra = std::vector<std::string>{"891", " 892 "};
  in.CodePrices = std::map<std::string, int64_t>{{"891", 5500}};
  in.Opening = {{OpeningStock{2.5, 4000, "b-1", "", "12/27"}}};
  Item out = create(in);
  EXPECT_NE(out.ID, in.ID);
  EXPECT_EQ(out.ID.size(), 32u);
  EXPECT_EQ(out.ParentID, "");
  EXPECT_EQ(out.Name, "दूध अमूल");
  EXPECT_EQ(out.Unit, "LTR");
  EXPECT_EQ(out.Attrs, R"({"brand":"أمول"})");
  EXPECT_EQ(*out.Extra, (std::vector<std::string>{"891", "892"}));
  EXPECT_EQ(*out.CodePrices, (std::map<std::string, int64_t>{{"891", 5500}}));
  ASSERT_EQ(out.Opening->size(), 1u);
  EXPECT_EQ((*out.Opening)[0].Qty, 2.5);
  EXPECT_EQ((*out.Opening)[0].Batch, "B-1");
  EXPECT_EQ((*out.Opening)[0].Expiry, "2027-12");

  auto found = readOn(st, [&](sqlite::Conn& c) { return ItemByCode(c, "general", " 892"); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ID, out.ID);
  EXPECT_FALSE(readOn(st, [&](sqlite::Conn& c) { return ItemByCode(c, "pharmacy", "892"); }));
  auto owner = readOn(st, [&](sqlite::Conn& c) { return CodeOwnerOf(c, "891"); });
  EXPECT_EQ(owner.Name, "दूध अमूल");
  EXPECT_EQ(owner.Sector, "general");
}

TEST_F(Items, CodesBelongToOneActiveItemAcrossBusinessTypes) {
  Item a = create(named("Tea", "100"), "pharmacy");
  Item b = named("Coffee", "100");
  EXPECT_EQ(invalidMessage([&] { create(b); }), "Barcode 100 already belongs to “Tea”");
  b.Barcode = "200";
  b.Extra = std::vector<std::string>{"300", "100"};
  EXPECT_EQ(invalidMessage([&] { create(b); }), "Barcode 100 already belongs to “Tea”");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_barcodes"), 0);

  b.Extra = std::vector<std::string>{"300"};
  b.CodePrices = std::map<std::string, int64_t>{{"300", -5}};
  EXPECT_EQ(invalidMessage([&] { create(b); }), "Rate of barcode 300 is not valid");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);

  // A dropped variant holds no codes.
  writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE id = ?", a.ID); });
  b.CodePrices.reset();
  b.Barcode = "100";
  EXPECT_EQ(create(b).Barcode, "100");
}

TEST_F(Items, TwoSavesRacingForOneCodeOneWins) {
  std::atomic<int> won{0}, refused{0};
  auto save = [&](std::string name) {
    try {
      create(named(name, "777"));
      ++won;
    } catch (const core::InvalidError& e) {
      if (std::string(e.what()).find("Barcode 777 already belongs to") == 0) ++refused;
    }
  };
  std::thread t1(save, "One"), t2(save, "Two");
  t1.join();
  t2.join();
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, 1);
}

TEST_F(Items, UpdateKeepsWhatTheBodyLeavesOut) {
  Item in = named("Rice", "1");
  in.Extra = std::vector<std::string>{"2", "3"};
  in.CodePrices = std::map<std::string, int64_t>{{"2", 100}, {"3", 200}};
  in.Opening = {{OpeningStock{5, 10}}};
  in.Addons = std::vector<std::string>{};
  Item stored = create(in);

  Item edit = named("Rice Basmati", "1");
  edit.ID = stored.ID;
  edit.ParentID = "claimed";
  Item out = update(edit);
  EXPECT_EQ(out.Name, "Rice Basmati");
  EXPECT_EQ(out.ParentID, "");
  EXPECT_EQ(*out.Extra, (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(*out.CodePrices, (std::map<std::string, int64_t>{{"2", 100}, {"3", 200}}));
  ASSERT_EQ(out.Opening->size(), 1u);

  edit.CodePrices = std::map<std::string, int64_t>{{"3", 250}};
  edit.Extra = std::vector<std::string>{"2", "3"};
  out = update(edit);
  EXPECT_EQ(*out.CodePrices, (std::map<std::string, int64_t>{{"3", 250}}));

  edit.Extra = std::vector<std::string>{};
  edit.Opening = std::vector<OpeningStock>{};
  out = update(edit);
  EXPECT_TRUE(out.Extra->empty());
  EXPECT_TRUE(out.Opening->empty());

  Item other = edit;
  EXPECT_THROW(update(other, "pharmacy"), core::NotFoundError);
  other.ID = "nope";
  EXPECT_THROW(update(other), core::NotFoundError);
}

TEST_F(Items, ReplacedCodeStaysOnlyWhenABillUsedIt) {
  Item it = create(named("Pen", "P1"));
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
        " tax, round_off, total, paid, due, created_at) VALUES('s1', 'S', 1, '2026-01-01', 'general', 'inclusive', 1,"
        " 0, 0, 1, 0, 0, 1, 1, 0, '2026-01-01T10:00:00Z')");
  });
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
        " amount, barcode) VALUES('s1', 1, ?, 'Pen', 'PCS', 1, 1, 0, 0, 0, 1, 0, 1, 'P1')",
        it.ID);
  });
  Item edit = named("Pen", "P2");
  edit.ID = it.ID;
  EXPECT_EQ(*update(edit).Extra, (std::vector<std::string>{"P1"}));
  edit.Barcode = "P3";
  edit.Extra.reset();
  EXPECT_EQ(*update(edit).Extra, (std::vector<std::string>{"P1"}));  // P2 was never billed
}

TEST_F(Items, AddingScannedCodes) {
  Item it = create(named("Ink"));
  Item out = writeOn(st, [&](sqlite::WriteTx& tx) { return AddItemBarcode(tx, "general", it.ID, " 55 "); });
  EXPECT_EQ(out.Barcode, "55");
  out = writeOn(st, [&](sqlite::WriteTx& tx) { return AddItemBarcode(tx, "general", it.ID, "55"); });
  EXPECT_TRUE(out.Extra->empty());
  out = writeOn(st, [&](sqlite::WriteTx& tx) { return AddItemBarcode(tx, "general", it.ID, "56"); });
  EXPECT_EQ(*out.Extra, (std::vector<std::string>{"56"}));
  EXPECT_EQ(invalidMessage([&] { writeOn(st, [&](sqlite::WriteTx& tx) { AddItemBarcode(tx, "general", it.ID, " "); }); }),
            "Scan or type the barcode");
  EXPECT_THROW(writeOn(st, [&](sqlite::WriteTx& tx) { AddItemBarcode(tx, "pharmacy", it.ID, "57"); }),
               core::NotFoundError);
}

TEST_F(Items, PurchaseRatesGoToTheCodeTheyCameUnder) {
  Item in = named("Oil", "O1");
  in.Extra = std::vector<std::string>{"O2"};
  Item it = create(in);
  writeOn(st, [&](sqlite::WriteTx& tx) { SetCodeRates(tx, it.ID, "O2", 0, 0, 12000, R"({"size":"1L"})"); });
  Item out = readOn(st, [&](sqlite::Conn& c) { return GetItem(c, it.ID); });
  EXPECT_EQ(out.Cost, 0);
  EXPECT_EQ(*out.CodeMRPs, (std::map<std::string, int64_t>{{"O2", 12000}}));
  EXPECT_EQ(out.CodeAttrs.at("O2"), R"({"size":"1L"})");
  writeOn(st, [&](sqlite::WriteTx& tx) { SetCodeRates(tx, it.ID, "O1", 900, 1500, 0, ""); });
  out = readOn(st, [&](sqlite::Conn& c) { return GetItem(c, it.ID); });
  EXPECT_EQ(out.Cost, 900);
  EXPECT_EQ(out.Price, 1500);
}

// Each extra code reads back in the order it was added, with only the
// price, MRP and attributes it has; stored attributes that do not read are
// left out, and an item without extra codes has empty lists.
TEST_F(Items, ExtraCodesReadBackWithWhatEachHas) {
  Item in = named("Tea", "T0");
  in.Extra = std::vector<std::string>{"T3", "T1", "T2"};
  Item it = create(in);
  Item bare = create(named("Cup"));
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE item_barcodes SET price = 1500, attrs = '{\"pack\":\"big\"}' WHERE code = 'T1'");
    tx.exec("UPDATE item_barcodes SET mrp = 2000, attrs = '{}' WHERE code = 'T2'");
    tx.exec("UPDATE item_barcodes SET attrs = 'not json' WHERE code = 'T3'");
  });
  Item out = readOn(st, [&](sqlite::Conn& c) { return GetItem(c, it.ID); });
  EXPECT_EQ(*out.Extra, (std::vector<std::string>{"T3", "T1", "T2"}));
  EXPECT_EQ(*out.CodePrices, (std::map<std::string, int64_t>{{"T1", 1500}}));
  EXPECT_EQ(*out.CodeMRPs, (std::map<std::string, int64_t>{{"T2", 2000}}));
  EXPECT_EQ(out.CodeAttrs, (std::map<std::string, std::string>{{"T1", R"({"pack":"big"})"}}));
  Item none = readOn(st, [&](sqlite::Conn& c) { return GetItem(c, bare.ID); });
  ASSERT_TRUE(none.Extra && none.CodePrices && none.CodeMRPs);
  EXPECT_TRUE(none.Extra->empty());
  EXPECT_TRUE(none.CodePrices->empty());
  EXPECT_TRUE(none.CodeMRPs->empty());
  EXPECT_TRUE(none.CodeAttrs.empty());
}

TEST_F(Items, GroupsPlaceItemsAndHandDownTax) {
  Item in = named("Shirt");
  in.Group = "Garments ›  Men › Shirts";
  in.OwnTax = false;
  in.TaxBP = 300;
  in.HSN = "X";
  Item out = create(in);
  EXPECT_EQ(out.Group, "Garments › Men › Shirts");
  EXPECT_EQ(out.TaxBP, 300);  // no group sets a rate
  EXPECT_EQ(out.HSN, "");
  writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE item_groups SET tax_bp = 500, hsn = '6205' WHERE name = 'Garments'");
  });
  Item edit = out;
  edit.OwnTax = false;
  out = update(edit);
  EXPECT_EQ(out.TaxBP, 500);
  EXPECT_EQ(out.HSN, "6205");
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_groups"), 3);

  Item loose = named("Cap");
  loose.OwnTax = false;
  EXPECT_TRUE(create(loose).OwnTax);
  Item gone = named("Hat");
  gone.GroupID = "deleted";
  EXPECT_EQ(invalidMessage([&] { create(gone); }), "The chosen group no longer exists");
}

TEST_F(Items, NumberedCodeOnlyForStockItems) {
  company::BarcodeSettings seq{"seq", "A", 4};
  EXPECT_EQ(create(named("One"), "general", seq).Barcode, "A0001");
  Item svc = named("Repair");
  svc.Stockable = false;
  EXPECT_EQ(create(svc, "general", seq).Barcode, "");
}

TEST_F(Items, AddonsAreCheckedAgainstTheMenu) {
  Item soup = create(named("Soup"));
  Item other = create(named("Bread"), "pharmacy");
  Item edit = soup;
  edit.Addons = std::vector<std::string>{soup.ID};
  EXPECT_EQ(invalidMessage([&] { update(edit); }), "A dish cannot be its own add-on");
  edit.Addons = std::vector<std::string>{other.ID};
  EXPECT_EQ(invalidMessage([&] { update(edit); }), "An add-on is no longer on the menu. Remove it and add it again.");
}

}  // namespace
}  // namespace zlm::items
