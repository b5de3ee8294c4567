// The item row as a save and an edit write it, and a size or colour
// variant's row as its parent's save writes it: their tables name every
// column of the schema, what they write the item reader reads back field for
// field, and an edit or the copy of the parent's columns changes those
// columns only.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// The columns of the items table, in the schema's order.
std::vector<std::string> itemColumns(store::Store& st) {
  return testing::readOn(st, [](sqlite::Conn& q) {
    std::vector<std::string> out;
    sqlite::Stmt s = q.query("SELECT name FROM pragma_table_info('items') ORDER BY cid");
    while (s.next()) out.push_back(s.text(0));
    return out;
  });
}

// Every column of item id as SQL quotes it (so NULL, 0 and '' differ).
std::map<std::string, std::string> wholeRow(store::Store& st, const std::string& id) {
  const std::vector<std::string> cols = itemColumns(st);
  std::string sql;
  for (const auto& c : cols) sql += (sql.empty() ? "SELECT quote(" : ", quote(") + c + ")";
  return testing::readOn(st, [&](sqlite::Conn& q) {
    std::map<std::string, std::string> out;
    sqlite::Stmt s = q.query(sql + " FROM items WHERE id = ?", id);
    if (!s.next()) return out;
    for (std::size_t i = 0; i < cols.size(); ++i) out[cols[i]] = s.text(static_cast<int>(i));
    return out;
  });
}

std::set<std::string> changedColumns(const std::map<std::string, std::string>& was,
                                     const std::map<std::string, std::string>& now) {
  std::set<std::string> out;
  for (const auto& [col, v] : now)
    if (!was.contains(col) || was.at(col) != v) out.insert(col);
  return out;
}

std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The variant columns the item save leaves to the variants' writers.
const std::set<std::string> kVariantColumns = {"parent_id", "size", "colour", "size_sort"};

// A new variant's row with the copy of its parent's shared columns that
// follows it covers the schema; what neither writes keeps the schema's
// default, as a new variant starts. A column added to the schema fails here
// until one of them writes it or it is named below.
TEST(VariantRows, ANewVariantsWritesCoverEveryColumnOfTheSchema) {
  const std::set<std::string> schemaDefault = {"active",     "min_qty", "max_qty", "location", "loose",
                                               "loose_unit", "off_day", "addons",  "photo",    "codes"};
  testing::TempStore ts;
  const std::vector<std::string> schema = itemColumns(*ts.st);
  ASSERT_FALSE(schema.empty());
  const std::vector<std::string> inserted = detail::variantRowFields().StoredColumns();
  const std::vector<std::string> copied = detail::variantSharedFields().StoredColumns();
  const std::vector<std::string> edited = detail::variantEditFields().StoredColumns();
  for (const auto* list : {&inserted, &copied, &edited}) {
    const std::multiset<std::string> once(list->begin(), list->end());
    for (const auto& col : *list) {
      EXPECT_EQ(once.count(col), 1u) << col << " written twice by one statement";
      EXPECT_TRUE(std::find(schema.begin(), schema.end(), col) != schema.end()) << col << " is no column";
    }
  }
  const std::set<std::string> ins = asSet(inserted), cop = asSet(copied);
  for (const auto& col : schema) {
    if (schemaDefault.contains(col))
      EXPECT_FALSE(ins.contains(col) || cop.contains(col)) << col << " is written after all";
    else
      EXPECT_TRUE(ins.contains(col) || cop.contains(col)) << col << " has no field";
  }
  // An edit rewrites only columns a new variant has, and the variant columns
  // the item save leaves are the variants' own.
  for (const auto& col : edited) EXPECT_TRUE(ins.contains(col)) << col;
  for (const auto& col : kVariantColumns) EXPECT_TRUE(ins.contains(col)) << col;
}

// A parent item (the first sample) with a variant written through the
// variant's row table.
struct VariantShop : ItemShop {
  Item parent = sampleItems()[0];
  VariantShop() {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      sqlite::Insert(tx, detail::itemRowFields().InsertSql("items"), detail::itemRowFields(), parent);
    });
  }
  void add(const Item& row) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { detail::insertVariant(tx, row); });
  }
};

// A variant row of the parent whose fields differ from the parent's and from
// the other samples'.
Item variantOf(const Item& parent, std::string id, std::string size, std::string colour, int64_t sort) {
  Item v;
  v.ID = std::move(id);
  v.Sector = parent.Sector;
  v.Barcode = "77" + v.ID;
  v.Name = parent.Name;
  v.Unit = "DOZ";
  v.Price = 1100 + sort;
  v.Cost = 700 + sort;
  v.MRP = 1300 + sort;
  v.Stockable = false;
  v.Attrs = R"({"fit":"slim"})";
  v.ParentID = parent.ID;
  v.Size = std::move(size);
  v.Colour = std::move(colour);
  v.SizeSort = sort;
  v.CreatedAt = "2026-03-01T00:00:00Z";
  v.UpdatedAt = "2026-03-02T00:00:00Z";
  return v;
}

TEST(VariantRows, WrittenVariantsReadBackFieldForField) {
  VariantShop shop;
  // Written out of their order, so the parent's list follows size_sort.
  const std::vector<Item> rows = {variantOf(shop.parent, "v-l", "L", "Red", 2),
                                  variantOf(shop.parent, "v-m", "M", "", 1),
                                  variantOf(shop.parent, "v-blue", "", "Blue", 0)};
  for (const Item& v : rows) shop.add(v);
  for (const Item& v : rows) {
    const Item got = shop.get(v.ID);
    EXPECT_EQ(got.ID, v.ID);
    EXPECT_EQ(got.Barcode, v.Barcode) << v.ID;
    EXPECT_EQ(got.Name, v.Name) << v.ID;
    EXPECT_EQ(got.Unit, v.Unit) << v.ID;
    EXPECT_EQ(got.Price, v.Price) << v.ID;
    EXPECT_EQ(got.Cost, v.Cost) << v.ID;
    EXPECT_EQ(got.MRP, v.MRP) << v.ID;
    EXPECT_EQ(got.Stockable, v.Stockable) << v.ID;
    EXPECT_EQ(got.Attrs, v.Attrs) << v.ID;
    EXPECT_EQ(got.ParentID, v.ParentID) << v.ID;
    EXPECT_EQ(got.Size, v.Size) << v.ID;
    EXPECT_EQ(got.Colour, v.Colour) << v.ID;
    const auto row = wholeRow(shop.st, v.ID);
    EXPECT_EQ(row.at("size_sort"), std::to_string(v.SizeSort)) << v.ID;
    EXPECT_EQ(row.at("sector"), "'" + v.Sector + "'") << v.ID;
    EXPECT_EQ(row.at("created_at"), "'" + v.CreatedAt + "'") << v.ID;
    EXPECT_EQ(row.at("updated_at"), "'" + v.UpdatedAt + "'") << v.ID;
    EXPECT_EQ(row.at("active"), "1") << v.ID;
  }
  const Item parent = shop.get(shop.parent.ID);
  ASSERT_TRUE(parent.Sizes);
  std::vector<std::string> listed;
  for (const ItemSize& s : *parent.Sizes)
    listed.push_back(s.ID + ":" + s.Name + "/" + s.Colour + "/" + std::to_string(s.Price) + "/" +
                     std::to_string(s.MRP) + "/" + s.Barcode);
  EXPECT_EQ(listed, (std::vector<std::string>{"v-blue:/Blue/1100/1300/77v-blue", "v-m:M//1101/1301/77v-m",
                                              "v-l:L/Red/1102/1302/77v-l"}));
}

// A kept variant's edit rewrites its own columns and makes it active again;
// every other column stays, though the record given differs in all of them
// (the word index and the cost history follow updates of those by triggers).
TEST(VariantRows, AnEditRewritesTheVariantsOwnColumnsOnly) {
  VariantShop shop;
  const Item was = variantOf(shop.parent, "v-m", "M", "Red", 0);
  shop.add(was);
  testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE id = 'v-m'"); });
  const auto before = wholeRow(shop.st, was.ID);

  Item edit = sampleItems()[1];
  edit.ID = was.ID;
  edit.ParentID = "i-other";
  edit.Size = "XL";
  edit.Colour = "Green";
  edit.SizeSort = 5;
  const int64_t changed = testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { return detail::editVariant(tx, edit); });
  EXPECT_EQ(changed, 1);
  const auto after = wholeRow(shop.st, was.ID);
  EXPECT_EQ(changedColumns(before, after),
            (std::set<std::string>{"size", "colour", "size_sort", "price", "mrp", "barcode", "active", "updated_at"}));
  const Item got = shop.get(was.ID);
  EXPECT_EQ(got.Size, "XL");
  EXPECT_EQ(got.Colour, "Green");
  EXPECT_EQ(got.Price, edit.Price);
  EXPECT_EQ(got.MRP, edit.MRP);
  EXPECT_EQ(got.Barcode, edit.Barcode);
  EXPECT_EQ(after.at("size_sort"), "5");
  EXPECT_EQ(after.at("active"), "1");
  EXPECT_EQ(after.at("updated_at"), "'" + edit.UpdatedAt + "'");
}

// The parent's save copies its shared columns and its name, with each
// variant's label, to its active variants; a variant out of use and the
// parent's other columns stay as they were.
TEST(VariantRows, TheCopyGivesActiveVariantsTheParentsSharedColumns) {
  VariantShop shop;
  struct Case {
    Item row;
    std::string name;  // after the copy; "" for a variant left alone
  };
  const std::vector<Case> cases = {
      {variantOf(shop.parent, "v-sc", "M", "Red", 0), "Rice Gold (M / Red)"},
      {variantOf(shop.parent, "v-s", "L", "", 1), "Rice Gold (L)"},
      {variantOf(shop.parent, "v-c", "", "Blue", 2), "Rice Gold (Blue)"},
      {variantOf(shop.parent, "v-off", "XL", "", 3), ""},
  };
  for (const Case& c : cases) shop.add(c.row);
  testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE id = 'v-off'"); });
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const Case& c : cases) before[c.row.ID] = wholeRow(shop.st, c.row.ID);
  const auto parentBefore = wholeRow(shop.st, shop.parent.ID);

  // The parent as its edit leaves it: every shared field differs from what
  // the variants were written with or took from the schema.
  Item edited = shop.parent;
  edited.Name = "Rice Gold";
  edited.RCM = true;
  edited.UpdatedAt = "2026-04-01T00:00:00Z";
  const int64_t changed =
      testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { return detail::copyToVariants(tx, edited); });
  EXPECT_EQ(changed, 3);

  const std::set<std::string> shared = {"name",    "grp",       "group_id", "unit",      "tax_bp", "hsn",
                                        "own_tax", "stockable", "track",    "zero_kind", "rcm",    "updated_at"};
  for (const Case& c : cases) {
    const auto after = wholeRow(shop.st, c.row.ID);
    if (c.name.empty()) {
      EXPECT_EQ(after, before[c.row.ID]) << c.row.ID;
      continue;
    }
    EXPECT_EQ(changedColumns(before[c.row.ID], after), shared) << c.row.ID;
    const Item got = shop.get(c.row.ID);
    EXPECT_EQ(got.Name, c.name) << c.row.ID;
    EXPECT_EQ(got.Group, edited.Group) << c.row.ID;
    EXPECT_EQ(got.GroupID, edited.GroupID) << c.row.ID;
    EXPECT_EQ(got.Unit, edited.Unit) << c.row.ID;
    EXPECT_EQ(got.TaxBP, edited.TaxBP) << c.row.ID;
    EXPECT_EQ(got.HSN, edited.HSN) << c.row.ID;
    EXPECT_EQ(got.OwnTax, edited.OwnTax) << c.row.ID;
    EXPECT_EQ(got.Stockable, edited.Stockable) << c.row.ID;
    EXPECT_EQ(got.Track, edited.Track) << c.row.ID;
    EXPECT_EQ(got.ZeroKind, edited.ZeroKind) << c.row.ID;
    EXPECT_EQ(got.RCM, edited.RCM) << c.row.ID;
    EXPECT_EQ(after.at("updated_at"), "'" + edited.UpdatedAt + "'") << c.row.ID;
  }
  EXPECT_EQ(wholeRow(shop.st, shop.parent.ID), parentBefore) << "the parent's own row is not the copy's";

  // A parent taken out of its group leaves its variants in none.
  edited.Group = edited.GroupID = "";
  testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { detail::copyToVariants(tx, edited); });
  EXPECT_EQ(wholeRow(shop.st, "v-sc").at("group_id"), "NULL");
  EXPECT_EQ(wholeRow(shop.st, "v-sc").at("grp"), "''");
}

}  // namespace
}  // namespace zlm::items
