#include "items/groups.h"

#include <algorithm>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "items/internal.h"
#include "sqlite/rows.h"

namespace zlm::items {

namespace {

constexpr std::string_view kPathSign = "›";
constexpr int kMaxDepth = 50;

// Fills path and effective values walking up at most kMaxDepth groups; a
// loop in stored data stops the walk instead of running forever.
void resolve(GroupTree& tree, ItemGroup& g) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  bool haveTax = false, haveHSN = false;
  int depth = 0;
  for (const ItemGroup* at = &g; at && depth < kMaxDepth && seen.insert(at->ID).second; ++depth) {
    names.push_back(at->Name);
    if (!haveTax && at->TaxBP) {
      g.EffTaxBP = at->TaxBP;
      haveTax = true;
    }
    if (!haveHSN && at->HSN) {
      g.EffHSN = *at->HSN;
      haveHSN = true;
    }
    auto up = tree.find(at->ParentID);
    at = (at->ParentID.empty() || up == tree.end()) ? nullptr : &up->second;
  }
  g.Path.clear();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!g.Path.empty()) g.Path += " › ";
    g.Path += *it;
  }
}

// A group as JSON, and its stored members as a row of item_groups g; the
// path and the inherited figures follow from the tree, the count from a
// query of its own.
const core::FieldTable<ItemGroup>& groupFields() {
  using core::Field;
  using G = ItemGroup;
  static const core::FieldTable<G> table{
      Field("id", &G::ID).column("g.id"),
      Field("name", &G::Name).column("g.name"),
      Field("parentId", &G::ParentID).column("COALESCE(g.parent_id, '')"),
      Field("taxBp", &G::TaxBP).column("g.tax_bp"),
      Field("hsn", &G::HSN).column("g.hsn"),
      Field("path", &G::Path),
      Field("effTaxBp", &G::EffTaxBP),
      Field("effHsn", &G::EffHSN),
      Field("items", &G::Items),
  };
  return table;
}

// How many active items a group holds, beside its row.
const core::FieldTable<ItemGroup>& groupCountFields() {
  using core::Field;
  static const core::FieldTable<ItemGroup> table{
      Field("items", &ItemGroup::Items).column("(SELECT COUNT(*) FROM items i WHERE i.group_id = g.id AND i.active = 1)"),
  };
  return table;
}

// What a re-filing of the items under changed groups reads of an item.
struct FiledItem {
  std::string ID;
  std::string GroupID;
  bool OwnTax = false;
  int64_t TaxBP = 0;
  std::string HSN;
  std::string Path;
};

const core::FieldTable<FiledItem>& filedItemFields() {
  using core::Field;
  using F = FiledItem;
  static const core::FieldTable<F> table{
      Field("id", &F::ID).column("id"),           Field("groupId", &F::GroupID).column("group_id"),
      Field("ownTax", &F::OwnTax).column("own_tax"), Field("taxBp", &F::TaxBP).column("tax_bp"),
      Field("hsn", &F::HSN).column("hsn"),         Field("path", &F::Path).column("grp"),
  };
  return table;
}

}  // namespace

std::optional<ItemGroup> detail::resolvedGroup(sqlite::Conn& c, std::string_view sector, std::string_view id) {
  // Only the group and the groups above it: placing one item need not read
  // the whole tree. An import places thousands: the text is put together once.
  static const std::string kOne =
      "SELECT " + groupFields().Columns() + " FROM item_groups g WHERE g.id = ? AND g.sector = ?";
  GroupTree chain;
  std::string at(id);
  for (int depth = 0; !at.empty() && depth < kMaxDepth && !chain.count(at); ++depth) {
    auto st = c.query(kOne, at, sector);
    if (!st.next()) break;
    ItemGroup g;
    groupFields().ReadColumns(sqlite::StmtRow(st), g);
    at = g.ParentID;
    chain.emplace(g.ID, std::move(g));
  }
  auto found = chain.find(std::string(id));
  if (found == chain.end()) return std::nullopt;
  resolve(chain, found->second);
  return found->second;
}

GroupTree LoadGroups(sqlite::Conn& c, std::string_view sector, bool withCounts) {
  GroupTree tree;
  auto st = c.query("SELECT " + groupFields().Columns() + (withCounts ? ", " + groupCountFields().Columns() : "") +
                        " FROM item_groups g WHERE g.sector = ?",
                    sector);
  while (st.next()) {
    const sqlite::StmtRow row(st);
    ItemGroup g;
    groupFields().ReadColumns(row, g);
    if (withCounts) groupCountFields().ReadColumns(row, g, groupFields().ColumnCount());
    tree.emplace(g.ID, std::move(g));
  }
  for (auto& [id, g] : tree) resolve(tree, g);
  return tree;
}

std::string GroupByName(sqlite::WriteTx& tx, std::string_view sector, std::string_view path) {
  std::string parent;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(kPathSign, at);
    if (end == std::string_view::npos) end = path.size();
    std::string name = core::Tidy(path.substr(at, end - at));
    at = end + kPathSign.size();
    if (name.empty()) continue;
    core::CheckName(name);
    auto id = tx.oneText(
        "SELECT id FROM item_groups WHERE sector = ? AND name = ? COLLATE NOCASE AND COALESCE(parent_id, '') = ?",
        sector, name, parent);
    if (!id) {
      id = core::NewID();
      std::string now = core::Timestamp();
      tx.exec(
          "INSERT INTO item_groups(id, sector, name, parent_id, created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?)",
          *id, sector, name, parent.empty() ? std::optional<std::string>() : std::optional<std::string>(parent), now,
          now);
    }
    parent = *id;
  }
  return parent;
}

std::vector<ItemGroup> ItemGroups(sqlite::Conn& c, std::string_view sector) {
  GroupTree tree = LoadGroups(c, sector);
  std::vector<std::pair<std::string, ItemGroup>> keyed;
  keyed.reserve(tree.size());
  for (auto& [id, g] : tree) keyed.emplace_back(core::ToLower(g.Path), std::move(g));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ItemGroup> out;
  out.reserve(keyed.size());
  for (auto& [key, g] : keyed) out.push_back(std::move(g));
  return out;
}

ItemGroup SaveItemGroup(sqlite::WriteTx& tx, std::string_view sector, ItemGroup g) {
  g.Name = core::Tidy(g.Name);
  if (g.Name.empty()) throw core::InvalidError("Please type the group name");
  core::CheckName(g.Name);
  if (core::LetterCount(g.Name) > 60) throw core::InvalidError("Group name is too long (max 60 letters)");
  if (g.Name.find(" › ") != std::string::npos) throw core::InvalidError("Group name cannot contain “›”");
  if (g.TaxBP && (*g.TaxBP < 0 || *g.TaxBP > 5000)) throw core::InvalidError(core::Format("Tax must be between 0%% and 50%%"));
  if (g.HSN) {
    g.HSN = core::ToUpper(core::TrimSpace(*g.HSN));
    if (g.HSN->size() > 20) throw core::InvalidError("HSN / item code is too long");
  }
  GroupTree tree = LoadGroups(tx, sector, false);
  if (!g.ID.empty() && !tree.count(g.ID)) throw core::NotFoundError();
  if (!g.ParentID.empty()) {
    auto up = tree.find(g.ParentID);
    if (up == tree.end()) throw core::InvalidError("The parent group no longer exists");
    for (int depth = 0; up != tree.end() && depth < kMaxDepth; ++depth) {
      if (!g.ID.empty() && up->first == g.ID) throw core::InvalidError("A group cannot go inside its own sub-group");
      if (up->second.ParentID.empty()) break;
      up = tree.find(up->second.ParentID);
    }
  }
  for (const auto& [id, other] : tree)
    if (id != g.ID && other.ParentID == g.ParentID && core::EqualFold(other.Name, g.Name))
      throw core::InvalidError(core::Format("“%s” already exists here", g.Name));
  std::string now = core::Timestamp();
  std::optional<std::string> parent;
  if (!g.ParentID.empty()) parent = g.ParentID;
  if (!g.ID.empty()) {
    tx.exec("UPDATE item_groups SET name = ?, parent_id = ?, tax_bp = ?, hsn = ?, updated_at = ? WHERE id = ?", g.Name,
            parent, g.TaxBP, g.HSN, now, g.ID);
  } else {
    g.ID = core::NewID();
    tx.exec(
        "INSERT INTO item_groups(id, sector, name, parent_id, tax_bp, hsn, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        g.ID, sector, g.Name, parent, g.TaxBP, g.HSN, now, now);
  }
  ApplyGroups(tx, sector);
  GroupTree after = LoadGroups(tx, sector);
  return after.at(g.ID);
}

// Counted and deleted in the caller's write transaction, so an item placed
// in between cannot slip past the count.
void DeleteItemGroup(sqlite::WriteTx& tx, std::string_view id) {
  int64_t items = tx.oneInt("SELECT COUNT(*) FROM items WHERE group_id = ?", id).value_or(0);
  int64_t subs = tx.oneInt("SELECT COUNT(*) FROM item_groups WHERE parent_id = ?", id).value_or(0);
  if (items > 0 || subs > 0)
    throw core::InvalidError(core::Format("Move its %d item(s) and %d sub-group(s) out first", items, subs));
  if (tx.exec("DELETE FROM item_groups WHERE id = ?", id) == 0) throw core::NotFoundError();
}

namespace {

// The columns of an item its group decides, with the time of the change.
const core::FieldTable<Item>& refiledItemFields() {
  const core::FieldTable<Item>& row = detail::itemRowFields();
  static const core::FieldTable<Item> table{
      row.FieldNamed("group"),
      row.FieldNamed("taxBp"),
      row.FieldNamed("hsn"),
      row.FieldNamed("updatedAt"),
  };
  return table;
}

}  // namespace

void ApplyGroups(sqlite::WriteTx& tx, std::string_view sector) {
  GroupTree tree = LoadGroups(tx, sector, false);
  struct Change {
    std::string id, path, hsn;
    int64_t taxBP;
  };
  std::vector<Change> changes;
  {
    auto st = tx.query(
        "SELECT " + filedItemFields().Columns() + " FROM items WHERE sector = ? AND group_id IS NOT NULL", sector);
    while (st.next()) {
      FiledItem it;
      filedItemFields().ReadColumns(sqlite::StmtRow(st), it);
      auto g = tree.find(it.GroupID);
      if (g == tree.end()) continue;
      Change c{it.ID, g->second.Path, it.HSN, it.TaxBP};
      if (!it.OwnTax) {
        if (g->second.EffTaxBP) c.taxBP = *g->second.EffTaxBP;
        c.hsn = g->second.EffHSN;
      }
      if (c.path == it.Path && c.taxBP == it.TaxBP && c.hsn == it.HSN) continue;
      changes.push_back(std::move(c));
    }
  }
  static const std::string sql = refiledItemFields().UpdateSql("items", "id = ?");
  Item row;
  row.UpdatedAt = core::Timestamp();
  for (const auto& c : changes) {
    row.Group = c.path;
    row.TaxBP = static_cast<int>(c.taxBP);
    row.HSN = c.hsn;
    sqlite::Update(tx, sql, refiledItemFields(), row, c.id);
  }
}

void ReadGroup(const core::Json& body, ItemGroup& g) {
  core::JsonIn in(body);
  if (!body.is_object() && !body.is_null()) core::JsonIn::fail();
  in.get("id", g.ID);
  in.get("name", g.Name);
  in.get("parentId", g.ParentID);
  in.get("taxBp", g.TaxBP);
  in.get("hsn", g.HSN);
}

core::Json GroupJson(const ItemGroup& g) {
  core::Json out;
  groupFields().Write(g, out);
  return out;
}

}  // namespace zlm::items
