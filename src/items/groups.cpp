#include "items/groups.h"

#include <set>
#include <vector>

#include "core/clock.h"
#include "core/random.h"
#include "core/utf8.h"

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

}  // namespace

GroupTree LoadGroups(sqlite::Conn& c, std::string_view sector) {
  GroupTree tree;
  auto st = c.query(
      "SELECT g.id, g.name, COALESCE(g.parent_id, ''), g.tax_bp, g.hsn,"
      " (SELECT COUNT(*) FROM items i WHERE i.group_id = g.id AND i.active = 1)"
      " FROM item_groups g WHERE g.sector = ?",
      sector);
  while (st.next()) {
    ItemGroup g;
    g.ID = st.text(0);
    g.Name = st.text(1);
    g.ParentID = st.text(2);
    if (!st.isNull(3)) g.TaxBP = static_cast<int>(st.int64(3));
    g.HSN = st.optText(4);
    g.Items = st.int64(5);
    tree.emplace(g.ID, std::move(g));
  }
  for (auto& [id, g] : tree) resolve(tree, g);
  return tree;
}

std::string GroupByName(sqlite::Conn& tx, std::string_view sector, std::string_view path) {
  std::string parent;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(kPathSign, at);
    if (end == std::string_view::npos) end = path.size();
    std::string name = core::Tidy(path.substr(at, end - at));
    at = end + kPathSign.size();
    if (name.empty()) continue;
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

}  // namespace zlm::items
