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
  // Every item of the sector is held while the moves are summed, so each is
  // kept small: its id, name and unit end to end in one buffer, and its
  // group, size, colour and attributes as numbers of texts kept once (a
  // shop has few of each).
  struct Item {
    std::size_t at = 0;  // where its id, name and unit start in texts
    uint32_t idSize = 0, nameSize = 0, unitSize = 0;
    uint32_t grp = 0, size = 0, colour = 0, attrs = 0;  // in values, values, values, attrSets
    int64_t rate = 0;
  };
  std::string texts;
  std::deque<Item> list;
  auto idOf = [&](const Item& it) { return std::string_view(texts).substr(it.at, it.idSize); };
  auto nameOf = [&](const Item& it) { return std::string_view(texts).substr(it.at + it.idSize, it.nameSize); };
  auto unitOf = [&](const Item& it) {
    return std::string_view(texts).substr(it.at + it.idSize + it.nameSize, it.unitSize);
  };
  std::set<std::string> noted;
  // The group, size and colour texts, each once; 0 is "".
  std::vector<std::string> values{""};
  std::unordered_map<std::string, uint32_t> valueAt{{"", 0}};
  auto valueOf = [&](std::string_view v, const char* dim) {
    if (v.empty()) return uint32_t{0};
    noted.insert(dim);
    auto [it, fresh] = valueAt.try_emplace(std::string(v), static_cast<uint32_t>(values.size()));
    if (fresh) values.emplace_back(v);
    return it->second;
  };
  // The attributes texts of the items and the lines, each read once; 0 is
  // "", the text of a line without attributes.
  std::vector<std::map<std::string, std::string>> attrSets(1);
  std::unordered_map<std::string, uint32_t> attrSetAt{{"", 0}};
  auto attrSetOf = [&](std::string_view text) {
    auto [it, fresh] = attrSetAt.try_emplace(std::string(text), static_cast<uint32_t>(attrSets.size()));
    if (fresh) {
      attrSets.push_back(textAttrs(text));
      for (const auto& [k, v] : attrSets.back()) noted.insert("attr:" + k);
    }
    return it->second;
  };
  {
    const items::SqlWhere where = items::ItemWhere(q, sector, items::ItemQuery{});
    sqlite::Stmt st = q.prepare(
        "SELECT i.id, i.name, i.grp, i.unit, i.size, i.colour, CASE WHEN i.cost > 0 THEN i.cost ELSE i.price END, "
        "i.attrs FROM items i WHERE i.stockable = 1 AND (" +
        where.sql + ") ORDER BY i.name COLLATE NOCASE");
    items::BindArgs(st, where.args);
    while (st.next()) {
      Item it;
      it.at = texts.size();
      const std::string_view id = st.view(0), name = st.view(1), unit = st.view(3);
      it.idSize = static_cast<uint32_t>(id.size());
      it.nameSize = static_cast<uint32_t>(name.size());
      it.unitSize = static_cast<uint32_t>(unit.size());
      texts.append(id).append(name).append(unit);
      it.grp = valueOf(st.view(2), "group");
      it.size = valueOf(st.view(4), "size");
      it.colour = valueOf(st.view(5), "colour");
      it.rate = st.int64(6);
      it.attrs = attrSetOf(st.view(7));
      list.push_back(it);
    }
  }
  // The moves summed per item and attributes text in order of first sight:
  // as many as the items' kinds of lines, however many lines there are.
  struct Move {
    uint32_t item = 0;
    uint32_t attrs = 0;  // in attrSets
    double in = 0, out = 0;
  };
  std::deque<Move> moves;
  core::ItemPlaces places(list.size());
  for (const Item& it : list) places.Add(idOf(it));
  {
    // Most lines carry no attributes: each item's such move is found by the
    // item's place, and only the others by their item and attributes text.
    constexpr uint32_t kNoMove = UINT32_MAX;
    std::vector<uint32_t> plainAt(list.size(), kNoMove);
    std::unordered_map<std::string, uint32_t> moveAt;
    sqlite::Stmt st = q.query(
        "SELECT item_id, qty, '' FROM opening_stock "
        "UNION ALL SELECT item_id, stock_qty, attrs FROM sale_lines WHERE stock_qty <> 0");
    std::string key;
    while (st.next()) {
      const uint32_t item = places.Find(st.view(0));
      if (item == core::ItemPlaces::kNone) continue;
      const std::string_view attrs = st.view(2);
      uint32_t* at = nullptr;
      if (attrs.empty()) {
        at = &plainAt[item];
      } else {
        key.assign(st.view(0));
        key += '\0';
        key += attrs;
        at = &moveAt.try_emplace(key, kNoMove).first->second;
      }
      if (*at == kNoMove) {
        *at = static_cast<uint32_t>(moves.size());
        moves.push_back({item, attrSetOf(attrs)});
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
  auto itemValue = [&](const Item& it) -> std::string_view {
    if (out.By == "group") return values[it.grp];
    if (out.By == "size") return values[it.size];
    if (out.By == "colour") return values[it.colour];
    const auto& set = attrSets[it.attrs];
    const auto a = set.find(attrKey);
    return a == set.end() ? std::string_view() : std::string_view(a->second);
  };
  // The grouping keys in order of first sight, each with its cells: the
  // items it holds in order of first sight, with what their moves in it
  // brought and took. Each item's cell in its own key is found by the
  // item's place; only a move whose attribute puts it under another key
  // looks its cell up by key and item.
  struct Cell {
    uint32_t item = 0;
    double in = 0, out = 0;
  };
  struct Key {
    std::string id, name;
    std::vector<Cell> cells;
  };
  std::vector<Key> keys;
  std::unordered_map<std::string, uint32_t> keyAt;
  auto keyOf = [&](std::string_view v) {
    std::string k = v.empty() ? "-" : core::ToLower(v);
    auto [it, fresh] = keyAt.try_emplace(k, static_cast<uint32_t>(keys.size()));
    if (fresh) {
      const bool notSet = k == "-";
      keys.push_back({std::move(k), notSet ? "" : std::string(v), {}});
    }
    return it->second;
  };
  std::vector<uint32_t> homeKey(list.size()), homeCell(list.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    homeKey[k] = keyOf(itemValue(list[k]));
    std::vector<Cell>& cells = keys[homeKey[k]].cells;
    homeCell[k] = static_cast<uint32_t>(cells.size());
    cells.push_back({static_cast<uint32_t>(k)});
  }
  std::unordered_map<uint64_t, uint32_t> otherCell;  // key << 32 | item
  for (const Move& m : moves) {
    uint32_t key = homeKey[m.item];
    if (!attrKey.empty()) {
      const auto& set = attrSets[m.attrs];
      if (const auto a = set.find(attrKey); a != set.end()) key = keyOf(a->second);
    }
    Cell* c = nullptr;
    if (key == homeKey[m.item]) {
      c = &keys[key].cells[homeCell[m.item]];
    } else {
      std::vector<Cell>& cells = keys[key].cells;
      auto [at, made] = otherCell.try_emplace(static_cast<uint64_t>(key) << 32 | m.item,
                                              static_cast<uint32_t>(cells.size()));
      if (made) cells.push_back({m.item});
      c = &cells[at->second];
    }
    c->in += m.in;
    c->out += m.out;
  }
  const std::string needle = core::ToLower(core::TrimSpace(search));
  auto matches = [&](std::string_view name) {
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
  std::vector<bool> counted(list.size());
  int64_t countedItems = 0;
  auto count = [&](uint32_t item) {
    if (!counted[item]) ++countedItems;
    counted[item] = true;
  };
  if (!value.empty()) {
    if (const auto k = keyAt.find(std::string(value)); k != keyAt.end()) {
      for (const Cell& c : keys[k->second].cells) {
        const Item& it = list[c.item];
        if (!matches(nameOf(it))) continue;
        AttrStockRow r{std::string(idOf(it)), std::string(nameOf(it)), std::string(unitOf(it)), 1};
        addCell(r, c);
        count(c.item);
        rows.push_back(std::move(r));
      }
    }
  } else {
    for (const Key& key : keys) {
      if (key.id == "-" ? !needle.empty() : !matches(key.name)) continue;
      AttrStockRow r{key.id, key.name, "", static_cast<int64_t>(key.cells.size())};
      for (const Cell& c : key.cells) {
        addCell(r, c);
        count(c.item);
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
  out.Sum.Items = countedItems;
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
