// The item row as a save and an edit write it: its table names every column
// of the schema, and what it writes the item reader reads back field for
// field.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "items/internal.h"
#include "items/items.h"
#include "sqlite/rows.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::items {
namespace {

// A column added to the schema fails here until a field writes it or it is
// named as one another writer keeps.
TEST(ItemRows, TheTableNamesEveryColumnOfTheSchemaOnce) {
  // Written by the variants, the photo, the add-ons, the day marked off, the
  // removal and the schema's triggers.
  const std::set<std::string> otherWriters = {"active", "off_day", "parent_id", "size", "size_sort",
                                              "addons", "colour",  "photo",     "codes"};
  testing::TempStore ts;
  const std::vector<std::string> schema = testing::readOn(*ts.st, [](sqlite::Conn& q) {
    std::vector<std::string> out;
    sqlite::Stmt st = q.query("SELECT name FROM pragma_table_info('items') ORDER BY cid");
    while (st.next()) out.push_back(st.text(0));
    return out;
  });
  ASSERT_FALSE(schema.empty());
  const std::vector<std::string> stored = detail::itemRowFields().StoredColumns();
  const std::multiset<std::string> written(stored.begin(), stored.end());
  for (const auto& col : written) EXPECT_EQ(written.count(col), 1u) << col << " written twice";
  for (const auto& col : schema) {
    if (otherWriters.contains(col))
      EXPECT_FALSE(written.contains(col)) << col << " has a writer of its own";
    else
      EXPECT_TRUE(written.contains(col)) << col << " has no field";
  }
  EXPECT_EQ(written.size() + otherWriters.size(), schema.size()) << "a field names no column";
}

// Items whose fields of one kind all differ, so a value in a neighbour's
// column shows; the second has no group (NULL) and unlike flags.
std::vector<Item> sampleItems() {
  Item a;
  a.ID = "i-soap";
  a.Barcode = "890001";
  a.Name = "Soap";
  a.Group = "Bath";
  a.GroupID = "g-bath";
  a.Unit = "PCS";
  a.Price = 5001;
  a.Cost = 3002;
  a.MRP = 6003;
  a.TaxBP = 1804;
  a.HSN = "3401";
  a.OwnTax = false;
  a.Stockable = true;
  a.Track = "batch";
  a.Attrs = R"({"brand":"Neem"})";
  a.MinQty = 2.5;
  a.MaxQty = 40;
  a.Location = "Rack 1";
  a.Loose = 12;
  a.LooseUnit = "BOX";
  a.ZeroKind = "nil";
  a.RCM = false;
  a.Sector = "retail";
  a.CreatedAt = "2026-01-01T00:00:00Z";
  a.UpdatedAt = "2026-01-02T00:00:00Z";

  Item b;
  b.ID = "i-rice";
  b.Barcode = "890002";
  b.Name = "Rice \"Basmati\" 'Gold' ?";
  b.Unit = "KG";
  b.Price = 7001;
  b.Cost = 4002;
  b.MRP = 8003;
  b.TaxBP = 504;
  b.HSN = "1006";
  b.OwnTax = true;
  b.Stockable = false;
  b.Track = "serial";
  b.Attrs = "{}";
  b.MinQty = 5;
  b.MaxQty = 60.5;
  b.Location = "Shelf 2";
  b.Loose = 0;
  b.ZeroKind = "exempt";
  b.RCM = true;
  b.Sector = "grocery";
  b.CreatedAt = "2026-02-01T00:00:00Z";
  b.UpdatedAt = "2026-02-02T00:00:00Z";
  return {a, b};
}

struct ItemShop {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  ItemShop() {
    testing::writeOn(st, [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO item_groups (id, sector, name, parent_id, created_at, updated_at) VALUES ('g-bath', 'retail', "
          "'Bath', NULL, 't', 't')");
    });
  }
  Item get(const std::string& id) {
    return testing::readOn(st, [&](sqlite::Conn& q) { return GetItem(q, id); });
  }
  // The columns the item reader does not read, as stored.
  std::string place(const std::string& id) {
    return testing::readOn(st, [&](sqlite::Conn& q) {
      return q
          .oneText(
              "SELECT sector || '|' || created_at || '|' || updated_at || '|' || (group_id IS NULL) FROM items "
              "WHERE id = ?",
              id)
          .value_or("missing");
    });
  }
};

void expectStored(const Item& got, const Item& want, const std::string& what) {
  EXPECT_EQ(got.ID, want.ID) << what;
  EXPECT_EQ(got.Barcode, want.Barcode) << what;
  EXPECT_EQ(got.Name, want.Name) << what;
  EXPECT_EQ(got.Group, want.Group) << what;
  EXPECT_EQ(got.GroupID, want.GroupID) << what;
  EXPECT_EQ(got.Unit, want.Unit) << what;
  EXPECT_EQ(got.Price, want.Price) << what;
  EXPECT_EQ(got.Cost, want.Cost) << what;
  EXPECT_EQ(got.MRP, want.MRP) << what;
  EXPECT_EQ(got.TaxBP, want.TaxBP) << what;
  EXPECT_EQ(got.HSN, want.HSN) << what;
  EXPECT_EQ(got.OwnTax, want.OwnTax) << what;
  EXPECT_EQ(got.Stockable, want.Stockable) << what;
  EXPECT_EQ(got.Track, want.Track) << what;
  EXPECT_EQ(got.Attrs, want.Attrs) << what;
  EXPECT_EQ(got.MinQty, want.MinQty) << what;
  EXPECT_EQ(got.MaxQty, want.MaxQty) << what;
  EXPECT_EQ(got.Location, want.Location) << what;
  EXPECT_EQ(got.Loose, want.Loose) << what;
  EXPECT_EQ(got.LooseUnit, want.LooseUnit) << what;
  EXPECT_EQ(got.ZeroKind, want.ZeroKind) << what;
  EXPECT_EQ(got.RCM, want.RCM) << what;
}

std::string placeOf(const Item& it) {
  return it.Sector + "|" + it.CreatedAt + "|" + it.UpdatedAt + "|" + (it.GroupID.empty() ? "1" : "0");
}

TEST(ItemRows, WrittenItemsReadBackFieldForField) {
  ItemShop shop;
  for (const Item& it : sampleItems()) {
    testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
      sqlite::Insert(tx, detail::itemRowFields().InsertSql("items"), detail::itemRowFields(), it);
    });
    expectStored(shop.get(it.ID), it, it.ID);
    EXPECT_EQ(shop.place(it.ID), placeOf(it)) << it.ID;
  }
}

// An edit writes every field of the record and the time, and keeps the id,
// sector and creation time.
TEST(ItemRows, UpdateKeepsTheItemsPlace) {
  ItemShop shop;
  const std::vector<Item> samples = sampleItems();
  const Item& was = samples[0];
  testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
    sqlite::Insert(tx, detail::itemRowFields().InsertSql("items"), detail::itemRowFields(), was);
  });
  Item edit = samples[1];
  const int64_t changed = testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
    return sqlite::Update(tx, detail::itemRowFields().UpdateSql("items", "id = ?"), detail::itemRowFields(), edit,
                          was.ID);
  });
  EXPECT_EQ(changed, 1);
  Item want = edit;
  want.ID = was.ID;
  want.Sector = was.Sector;
  want.CreatedAt = was.CreatedAt;
  expectStored(shop.get(was.ID), want, "edited");
  EXPECT_EQ(shop.place(was.ID), placeOf(want));
}

}  // namespace
}  // namespace zlm::items
