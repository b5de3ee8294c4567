// The restaurant's first run: where its setup stands, saving a whole menu
// (dishes, their categories and plate sizes) in one transaction, taking the
// business type's sample dishes off, and finishing the setup.
#include <nlohmann/json.hpp>

#include <set>
#include <unordered_set>

#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "items/items.h"
#include "restaurant/restaurant.h"

namespace zlm::restaurant {

using core::InvalidError;

namespace {

constexpr std::size_t kMaxCategoryLetters = 60;

std::string setupSetting(sqlite::Conn& q, std::string_view key) {
  return q.oneText("SELECT value FROM settings WHERE key = ?", key).value_or("");
}

bool menuSaved(sqlite::Conn& q) { return !setupSetting(q, "dine_menu_saved").empty(); }

// The sample dishes of sector among the items i: active, top-level, named
// (in SQLite's ASCII lower case) like one of samples. With unusedOnly, only
// those that no bill line and no kitchen ticket names, themselves or
// through a size: a dish that was ever served stays.
struct SampleFilter {
  std::string where;
  std::vector<std::string> args;
};

SampleFilter sampleFilter(const std::string& sector, const std::vector<std::string>& samples, bool unusedOnly) {
  SampleFilter f;
  f.where = "i.sector = ? AND i.active = 1 AND i.parent_id = '' AND lower(i.name) IN (";
  f.args.push_back(sector);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    f.where += n ? ",?" : "?";
    f.args.push_back(core::ToLower(samples[n]));
  }
  f.where += ")";
  if (unusedOnly) {
    f.where +=
        " AND NOT EXISTS (SELECT 1 FROM sale_lines l WHERE l.item_id = i.id OR l.item_id IN "
        "(SELECT c.id FROM items c WHERE c.parent_id = i.id))"
        " AND NOT EXISTS (SELECT 1 FROM kot_lines l WHERE l.item_id = i.id OR l.item_id IN "
        "(SELECT c.id FROM items c WHERE c.parent_id = i.id))";
  }
  return f;
}

sqlite::Stmt sampleQuery(sqlite::Conn& q, std::string_view select, const SampleFilter& f) {
  auto st = q.prepare(std::string(select) + " FROM items i WHERE " + f.where);
  for (std::size_t n = 0; n < f.args.size(); ++n) st.bind(static_cast<int>(n + 1), f.args[n]);
  return st;
}

// A check of a row's dish, told with its line number.
[[noreturn]] void lineFailed(std::size_t line, const InvalidError& e) {
  throw InvalidError(core::Format("Line %d: %s", line, e.what()));
}

// The setup's figures; the dishes and their groups are read over the
// shop's items.
const core::FieldTable<DineSetup>& dineSetupFields() {
  using core::Field;
  using R = DineSetup;
  static const core::FieldTable<R> table{
      Field("done", &R::Done),       Field("dishes", &R::Dishes).column("COUNT(*)"),
      Field("samples", &R::Samples), Field("groups", &R::Groups).column("COUNT(DISTINCT group_id)"),
      Field("tables", &R::Tables),
  };
  return table;
}

const core::FieldTable<MenuSaved>& menuSavedFields() {
  using core::Field;
  using R = MenuSaved;
  static const core::FieldTable<R> table{
      Field("added", &R::Added),
      Field("skipped", &R::Skipped),
      Field("removed", &R::Removed),
      Field("groups", &R::Groups),
  };
  return table;
}

}  // namespace

void MenuRow::read(const core::JsonIn& in) {
  in.get("group", Group);
  in.get("name", Name);
  in.get("price", Price);
  core::Json sizes;
  if (in.get("sizes", sizes) && !sizes.is_null()) Sizes = items::ParseSizes(sizes);
}

DineSetup DineSetupOf(sqlite::Conn& q, const std::string& sector, const std::vector<std::string>& samples) {
  DineSetup d;
  d.Done = !setupSetting(q, "dine_setup_done").empty();
  {
    auto st = q.query(
        "SELECT " + dineSetupFields().Columns() + " FROM items WHERE sector = ? AND active = 1 AND parent_id = ''",
        sector);
    if (st.next()) dineSetupFields().ReadColumns(sqlite::StmtRow(st), d);
  }
  if (!samples.empty() && !menuSaved(q)) {
    auto st = sampleQuery(q, "SELECT COUNT(*)", sampleFilter(sector, samples, false));
    st.next();
    d.Samples = static_cast<int>(st.int64(0));
  }
  d.Tables = static_cast<int>(q.oneInt("SELECT COUNT(*) FROM dine_tables WHERE active = 1").value_or(0));
  return d;
}

MenuSaved SaveMenu(WriteTx& tx, const std::string& sector, const std::vector<MenuRow>& rows, int taxBP,
                   const std::vector<std::string>& samples) {
  if (rows.empty()) throw InvalidError("Add at least one dish");
  if (rows.size() > kMaxMenuRows) throw InvalidError(core::Format("Up to %d dishes at a time", kMaxMenuRows));
  MenuSaved out;
  if (!samples.empty() && !menuSaved(tx)) {
    // Every id is read before the first is changed.
    std::vector<std::string> ids;
    {
      auto st = sampleQuery(tx, "SELECT i.id", sampleFilter(sector, samples, true));
      while (st.next()) ids.push_back(st.text(0));
    }
    std::string now = core::Timestamp();
    for (const auto& id : ids)
      tx.exec("UPDATE items SET active = 0, updated_at = ? WHERE id = ? OR parent_id = ?", now, id, id);
    out.Removed = static_cast<int>(ids.size());
  }
  std::unordered_set<std::string> names;
  {
    auto st = tx.query("SELECT name FROM items WHERE sector = ? AND active = 1 AND parent_id = ''", sector);
    while (st.next()) names.insert(core::ToLower(st.text(0)));
  }
  std::set<std::string> groups;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const MenuRow& row = rows[n];
    const std::size_t line = n + 1;
    std::string category = core::Tidy(row.Group);
    if (core::LetterCount(category) > kMaxCategoryLetters)
      throw InvalidError(core::Format("Line %d: the category name is too long (max 60 letters)", line));
    // Each category is one group of the top level: a "›" would name a path.
    for (std::string_view sep : {"›", ">"})
      for (auto at = category.find(sep); at != std::string::npos; at = category.find(sep, at + 1))
        category.replace(at, sep.size(), "-");

    items::Item it;
    it.Name = row.Name;
    it.Group = category;
    it.Price = row.Price;
    it.TaxBP = taxBP;
    it.Unit = "PCS";
    it.Attrs = "{}";
    it.Sizes = row.Sizes;
    it.Stockable = false;
    it.OwnTax = false;
    try {
      items::NormalizeItem(it);
    } catch (const InvalidError& e) {
      lineFailed(line, e);
    }
    if (it.Price <= 0) throw InvalidError(core::Format("Line %d (%s): type the price", line, it.Name));
    for (const auto& size : *it.Sizes)
      if (size.Price <= 0)
        throw InvalidError(core::Format("Line %d (%s): type the price of %s", line, it.Name, size.Name));
    if (!names.insert(core::ToLower(it.Name)).second) {
      ++out.Skipped;
      continue;
    }
    items::Item saved;
    try {
      saved = items::CreateItem(tx, sector, std::nullopt, std::move(it));
    } catch (const InvalidError& e) {
      lineFailed(line, e);
    }
    if (!saved.GroupID.empty()) groups.insert(saved.GroupID);
    ++out.Added;
  }
  out.Groups = static_cast<int>(groups.size());
  tx.exec("INSERT INTO settings (key, value) VALUES ('dine_menu_saved', '1') ON CONFLICT (key) DO NOTHING");
  return out;
}

void FinishDineSetup(WriteTx& tx) {
  tx.exec(
      "INSERT INTO settings (key, value) VALUES ('dine_setup_done', '1') "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
}

core::Json DineSetupJson(const DineSetup& d) {
  core::Json out;
  dineSetupFields().Write(d, out);
  return out;
}

core::Json MenuSavedJson(const MenuSaved& m) {
  core::Json out;
  menuSavedFields().Write(m, out);
  return out;
}

}  // namespace zlm::restaurant
