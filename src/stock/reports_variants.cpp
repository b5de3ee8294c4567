#include "stock/reports_variants.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "accounts/period.h"
#include "billing/billing.h"
#include "core/fields.h"
#include "core/item_table.h"
#include "core/utf8.h"
#include "items/attrs.h"
#include "items/search.h"

namespace zlm::stock {
namespace {

using billing::RoundQty;

// Per variant: what its lines sold, bought and took in the period (?1 to
// ?2; an empty start is no start), what all its lines moved and brought in,
// and its opening stock. The bills are the outer table of the join. A line
// that moves stock is never on a cancelled bill (cancelling zeroes it).
constexpr const char* kVariantRows =
    "SELECT c.id, p.id, p.name, p.grp, p.unit, c.size, c.colour, COALESCE(m.sold, 0), COALESCE(m.bought, 0), "
    "  COALESCE(m.amount, 0), COALESCE(o.q, 0) + COALESCE(m.moved, 0), COALESCE(o.q, 0) + COALESCE(m.came, 0) "
    "FROM items c JOIN items p ON p.id = c.parent_id "
    "LEFT JOIN (SELECT l.item_id, "
    "    SUM(CASE WHEN s.bill_date BETWEEN ?1 AND ?2 AND substr(s.vtype, 1, 8) <> 'purchase' "
    "      AND s.vtype <> 'stock_audit' THEN -l.stock_qty ELSE 0 END) AS sold, "
    "    SUM(CASE WHEN s.bill_date BETWEEN ?1 AND ?2 AND substr(s.vtype, 1, 8) = 'purchase' "
    "      THEN l.stock_qty ELSE 0 END) AS bought, "
    "    exact_sum(CASE WHEN s.bill_date BETWEEN ?1 AND ?2 AND substr(s.vtype, 1, 8) <> 'purchase' "
    "      THEN CASE WHEN l.stock_qty < 0 THEN l.amount ELSE -l.amount END ELSE 0 END) AS amount, "
    "    SUM(l.stock_qty) AS moved, SUM(CASE WHEN l.stock_qty > 0 THEN l.stock_qty ELSE 0 END) AS came "
    "  FROM sales s CROSS JOIN sale_lines l ON l.sale_id = s.id WHERE l.stock_qty <> 0 GROUP BY l.item_id) m "
    "  ON m.item_id = c.id "
    "LEFT JOIN (SELECT item_id, SUM(qty) AS q FROM opening_stock GROUP BY item_id) o ON o.item_id = c.id "
    "WHERE c.sector = ?3 AND c.active = 1 AND p.active = 1 AND c.stockable = 1 "
    "ORDER BY p.name COLLATE NOCASE, p.id, c.size_sort, c.created_at";

struct Totals {
  std::vector<VariantTotal> list;
  std::unordered_map<std::string, std::size_t> at;  // by the lower-case name
  void add(const std::string& name, const VariantCell& c) {
    if (name.empty()) return;
    auto [it, fresh] = at.try_emplace(core::ToLower(name), list.size());
    if (fresh) list.push_back({name});
    VariantTotal& t = list[it->second];
    t.Sold += c.Sold;
    t.Amount += c.Amount;
    t.Stock += c.Stock;
  }
  std::vector<VariantTotal> ranked() {
    for (auto& t : list) {
      t.Sold = RoundQty(t.Sold);
      t.Stock = RoundQty(t.Stock);
    }
    std::stable_sort(list.begin(), list.end(), [](const VariantTotal& a, const VariantTotal& b) {
      if (a.Sold != b.Sold) return a.Sold > b.Sold;
      return core::ToLower(a.Name) < core::ToLower(b.Name);
    });
    return std::move(list);
  }
};

// The text attributes of a JSON object text: key to trimmed non-blank text.
std::map<std::string, std::string> textAttrs(std::string_view text) {
  std::map<std::string, std::string> out;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string()) continue;
    std::string t = core::TrimSpace(v.get<std::string>());
    if (!t.empty()) out.emplace(k, std::move(t));
  }
  return out;
}

}  // namespace

VariantReport VariantReportOf(sqlite::Conn& q, std::string_view sector, std::string_view from, std::string_view to,
                              int64_t low) {
  const accounts::Period p = accounts::SettlePeriod(from, to);
  VariantReport out;
  out.From = p.From;
  out.To = p.To;
  out.Low = std::max<int64_t>(low, 0);
  Totals sizes, colours;
  sqlite::Stmt st = q.query(kVariantRows, p.From, p.To, sector);
  while (st.next()) {
    const std::string parent = st.text(1);
    if (out.Items.empty() || out.Items.back().ID != parent) {
      VariantItem it;
      it.ID = parent;
      it.Name = st.text(2);
      it.Group = st.text(3);
      it.Unit = st.text(4);
      out.Items.push_back(std::move(it));
    }
    VariantItem& it = out.Items.back();
    VariantCell c;
    c.ItemID = st.text(0);
    c.Size = st.text(5);
    c.Colour = st.text(6);
    c.Sold = RoundQty(st.real(7));
    c.Bought = RoundQty(st.real(8));
    c.Amount = st.int64(9);
    c.Stock = RoundQty(st.real(10));
    it.Sold += c.Sold;
    it.Bought += c.Bought;
    it.Amount += c.Amount;
    it.Stock += c.Stock;
    sizes.add(c.Size, c);
    colours.add(c.Colour, c);
    if (c.Stock <= static_cast<double>(out.Low) && st.real(11) > 0) {
      out.Short.push_back({c.ItemID, parent, it.Name, c.Size, c.Colour, c.Stock, c.Sold});
    }
    it.Cells.push_back(std::move(c));
  }
  for (auto& it : out.Items) {
    it.Sold = RoundQty(it.Sold);
    it.Bought = RoundQty(it.Bought);
    it.Stock = RoundQty(it.Stock);
  }
  std::stable_sort(out.Items.begin(), out.Items.end(),
                   [](const VariantItem& a, const VariantItem& b) { return a.Sold > b.Sold; });
  out.Sizes = sizes.ranked();
  out.Colours = colours.ranked();
  std::stable_sort(out.Short.begin(), out.Short.end(), [](const LowVariant& a, const LowVariant& b) {
    if (a.Stock != b.Stock) return a.Stock < b.Stock;
    return a.Sold > b.Sold;
  });
  if (out.Short.size() > 300) out.Short.resize(300);
  return out;
}

namespace {

const core::FieldTable<VariantCell>& variantCellFields() {
  using core::Field;
  using R = VariantCell;
  static const core::FieldTable<R> table{
      Field("itemId", &R::ItemID), Field("size", &R::Size),     Field("colour", &R::Colour),
      Field("sold", &R::Sold),     Field("bought", &R::Bought), Field("amount", &R::Amount),
      Field("stock", &R::Stock),
  };
  return table;
}

const core::FieldTable<VariantItem>& variantItemFields() {
  using core::Field;
  using R = VariantItem;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),         Field("name", &R::Name),   Field("group", &R::Group),
      Field("unit", &R::Unit),     Field("sold", &R::Sold),   Field("bought", &R::Bought),
      Field("amount", &R::Amount), Field("stock", &R::Stock), Field("cells", &R::Cells, variantCellFields()),
  };
  return table;
}

const core::FieldTable<VariantTotal>& variantTotalFields() {
  using core::Field;
  using R = VariantTotal;
  static const core::FieldTable<R> table{
      Field("name", &R::Name),
      Field("sold", &R::Sold),
      Field("amount", &R::Amount),
      Field("stock", &R::Stock),
  };
  return table;
}

const core::FieldTable<LowVariant>& lowVariantFields() {
  using core::Field;
  using R = LowVariant;
  static const core::FieldTable<R> table{
      Field("itemId", &R::ItemID), Field("parentId", &R::ParentID), Field("name", &R::Name),
      Field("size", &R::Size),     Field("colour", &R::Colour),     Field("stock", &R::Stock),
      Field("sold", &R::Sold),
  };
  return table;
}

const core::FieldTable<VariantReport>& variantReportFields() {
  using core::Field;
  using R = VariantReport;
  static const core::FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("low", &R::Low),
      Field("items", &R::Items, variantItemFields()),
      Field("sizes", &R::Sizes, variantTotalFields()),
      Field("colours", &R::Colours, variantTotalFields()),
      Field("short", &R::Short, lowVariantFields()),
  };
  return table;
}

const core::FieldTable<AttrStockRow>& attrStockRowFields() {
  using core::Field;
  using R = AttrStockRow;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),       Field("name", &R::Name), Field("unit", &R::Unit).omitEmpty(),
      Field("items", &R::Items), Field("in", &R::In),     Field("out", &R::Out),
      Field("stock", &R::Stock), Field("value", &R::Value),
  };
  return table;
}

const core::FieldTable<AttrDim>& attrDimFields() {
  static const core::FieldTable<AttrDim> table{core::Field("by", &AttrDim::By),
                                               core::Field("name", &AttrDim::Name).omitEmpty()};
  return table;
}

const core::FieldTable<AttrStockReport>& attrStockFields() {
  using core::Field;
  using R = AttrStockReport;
  static const core::FieldTable<R> table{
      Field("by", &R::By),
      Field("dims", &R::Dims, attrDimFields()),
      Field("rows", &R::Rows, attrStockRowFields()),
      Field("total", &R::Total),
      Field("sum", &R::Sum, attrStockRowFields()),
  };
  return table;
}

}  // namespace

core::Json VariantReportJson(const VariantReport& r) {
  core::Json o;
  variantReportFields().Write(r, o);
  return o;
}

AttrStockReport EachAttrStockRow(sqlite::Conn& q, std::string_view sector, std::string_view by, std::string_view search,
                                 std::string_view value, const std::function<void(AttrStockRow&&)>& each) {
  struct Item {
    std::string id, name, grp, unit, size, colour;
    int64_t rate = 0;
    std::map<std::string, std::string> attrs;
  };
  // Every item of the sector is held while the moves are summed: a deque
  // grows without the copy a vector makes of all of them, and its items
  // never move, so the index of their ids can view them.
  std::deque<Item> list;
  std::set<std::string> noted;
  {
    const items::SqlWhere where = items::ItemWhere(q, sector, items::ItemQuery{});
    sqlite::Stmt st = q.prepare(
        "SELECT i.id, i.name, i.grp, i.unit, i.size, i.colour, CASE WHEN i.cost > 0 THEN i.cost ELSE i.price END, "
        "i.attrs FROM items i WHERE i.stockable = 1 AND (" +
        where.sql + ") ORDER BY i.name COLLATE NOCASE");
    items::BindArgs(st, where.args);
    while (st.next()) {
      Item it{st.text(0), st.text(1), st.text(2),  st.text(3),
              st.text(4), st.text(5), st.int64(6), textAttrs(st.view(7))};
      if (!it.grp.empty()) noted.insert("group");
      if (!it.size.empty()) noted.insert("size");
      if (!it.colour.empty()) noted.insert("colour");
      for (const auto& [k, v] : it.attrs) noted.insert("attr:" + k);
      list.push_back(std::move(it));
    }
  }
  // The moves summed per item and attributes text in order of first sight:
  // as many as the items' kinds of lines, however many lines there are.
  struct Move {
    std::size_t item;
    double in = 0, out = 0;
    std::map<std::string, std::string> attrs;
  };
  std::deque<Move> moves;
  {
    // Most lines carry no attributes: each item's such move is found by the
    // item's place, and only the others by their item and attributes text.
    constexpr std::size_t kNoMove = SIZE_MAX;
    core::ItemPlaces places(list.size());
    for (const Item& it : list) places.Add(it.id);
    std::vector<std::size_t> plainAt(list.size(), kNoMove);
    std::unordered_map<std::string, std::size_t> moveAt;
    sqlite::Stmt st = q.query(
        "SELECT item_id, qty, '' FROM opening_stock "
        "UNION ALL SELECT item_id, stock_qty, attrs FROM sale_lines WHERE stock_qty <> 0");
    std::string key;
    while (st.next()) {
      const uint32_t item = places.Find(st.view(0));
      if (item == core::ItemPlaces::kNone) continue;
      const std::string_view attrs = st.view(2);
      std::size_t* at = nullptr;
      if (attrs.empty()) {
        at = &plainAt[item];
      } else {
        key.assign(st.view(0));
        key += '\0';
        key += attrs;
        at = &moveAt.try_emplace(key, kNoMove).first->second;
      }
      if (*at == kNoMove) {
        *at = moves.size();
        moves.push_back({item, 0, 0, textAttrs(attrs)});
        for (const auto& [k, v] : moves.back().attrs) noted.insert("attr:" + k);
      }
      Move& m = moves[*at];
      const double qty = st.real(1);
      if (qty > 0) {
        m.in += qty;
      } else {
        m.out -= qty;
      }
    }
  }
  AttrStockReport out;
  for (const items::AttrDef& d : items::ItemAttrs(q))
    if (noted.count("attr:" + d.ID)) out.Dims.push_back({"attr:" + d.ID, d.Name});
  for (const char* k : {"size", "colour", "group"})
    if (noted.count(k)) out.Dims.push_back({k, ""});
  for (const auto& d : out.Dims)
    if (d.By == by) out.By = d.By;
  if (out.By.empty() && !out.Dims.empty()) out.By = out.Dims.front().By;
  if (out.By.empty()) return out;

  const std::string attrKey = out.By.starts_with("attr:") ? out.By.substr(5) : "";
  auto itemValue = [&](const Item& it) -> std::string {
    if (out.By == "group") return it.grp;
    if (out.By == "size") return it.size;
    if (out.By == "colour") return it.colour;
    const auto a = it.attrs.find(attrKey);
    return a == it.attrs.end() ? "" : a->second;
  };
  struct Cell {
    std::size_t item;
    double in = 0, out = 0;
  };
  struct Key {
    std::string name;
    std::vector<Cell> cells;
    std::unordered_map<std::size_t, std::size_t> at;
  };
  std::vector<std::string> keyOrder;
  std::unordered_map<std::string, Key> keys;
  auto cellOf = [&](const std::string& v, std::size_t item) -> Cell& {
    const std::string k = v.empty() ? "-" : core::ToLower(v);
    auto [it, fresh] = keys.try_emplace(k);
    if (fresh) {
      keyOrder.push_back(k);
      if (k != "-") it->second.name = v;
    }
    Key& key = it->second;
    auto [c, made] = key.at.try_emplace(item, key.cells.size());
    if (made) key.cells.push_back({item});
    return key.cells[c->second];
  };
  for (std::size_t k = 0; k < list.size(); ++k) cellOf(itemValue(list[k]), k);
  for (const Move& m : moves) {
    std::string v = itemValue(list[m.item]);
    if (!attrKey.empty())
      if (const auto a = m.attrs.find(attrKey); a != m.attrs.end()) v = a->second;
    Cell& c = cellOf(v, m.item);
    c.in += m.in;
    c.out += m.out;
  }
  const std::string needle = core::ToLower(core::TrimSpace(search));
  auto matches = [&](const std::string& name) {
    return needle.empty() || core::ToLower(name).find(needle) != std::string::npos;
  };
  auto addCell = [&](AttrStockRow& r, const Cell& c) {
    r.In = RoundQty(r.In + c.in);
    r.Out = RoundQty(r.Out + c.out);
    const double stock = RoundQty(c.in - c.out);
    r.Stock = RoundQty(r.Stock + stock);
    if (stock > 0) r.Value += billing::Value(list[c.item].rate, stock);
  };
  std::vector<AttrStockRow> rows;
  std::set<std::size_t> counted;
  if (!value.empty()) {
    if (const auto k = keys.find(std::string(value)); k != keys.end()) {
      for (const Cell& c : k->second.cells) {
        const Item& it = list[c.item];
        if (!matches(it.name)) continue;
        AttrStockRow r{it.id, it.name, it.unit, 1};
        addCell(r, c);
        counted.insert(c.item);
        rows.push_back(std::move(r));
      }
    }
  } else {
    for (const std::string& k : keyOrder) {
      const Key& key = keys[k];
      if (k == "-" ? !needle.empty() : !matches(key.name)) continue;
      AttrStockRow r{k, key.name, "", static_cast<int64_t>(key.cells.size())};
      for (const Cell& c : key.cells) {
        addCell(r, c);
        counted.insert(c.item);
      }
      rows.push_back(std::move(r));
    }
  }
  const bool valueMode = value.empty();
  std::stable_sort(rows.begin(), rows.end(), [&](const AttrStockRow& a, const AttrStockRow& b) {
    if (valueMode && (a.ID == "-") != (b.ID == "-")) return b.ID == "-";
    if (a.Stock != b.Stock) return a.Stock > b.Stock;
    return core::ToLower(a.Name) < core::ToLower(b.Name);
  });
  for (const auto& r : rows) {
    out.Sum.In = RoundQty(out.Sum.In + r.In);
    out.Sum.Out = RoundQty(out.Sum.Out + r.Out);
    out.Sum.Stock = RoundQty(out.Sum.Stock + r.Stock);
    out.Sum.Value += r.Value;
  }
  out.Sum.Items = static_cast<int64_t>(counted.size());
  out.Total = static_cast<int64_t>(rows.size());
  for (AttrStockRow& r : rows) each(std::move(r));
  return out;
}

AttrStockReport AttrStockOf(sqlite::Conn& q, std::string_view sector, std::string_view by, std::string_view search,
                            std::string_view value, const store::Page& page) {
  std::vector<AttrStockRow> rows;
  AttrStockReport out =
      EachAttrStockRow(q, sector, by, search, value, [&rows](AttrStockRow&& r) { rows.push_back(std::move(r)); });
  const auto [a, b] = page.span(rows.size());
  out.Rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(a)),
                  std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(b)));
  return out;
}

core::Json AttrStockJson(const AttrStockReport& r) {
  core::Json o;
  attrStockFields().Write(r, o);
  return o;
}

}  // namespace zlm::stock
