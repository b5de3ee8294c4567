// The serial-number report walked a run of items at a time: the items that
// carry serial numbers, in the report's order of their names, then the
// moves of a run of them in the order of the books. A serial's trail only
// needs the moves of its own item, so the trails of one run are finished
// before the next run is read.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "items/lots.h"
#include "items/search.h"
#include "stock/internal.h"
#include "stock/reports_lots.h"

namespace zlm::stock {
namespace {

// The report's items (one, or all that ItemWhere lets through) that carry a
// serial on some move.
constexpr const char* kItemsWithSerials =
    "SELECT i.id, i.name, i.grp FROM items i "
    "WHERE (?1 = '' OR i.id = ?1) AND i.id IN (SELECT item_id FROM stock_moves WHERE serials <> '') AND ";

// The moves that carry serials of the items listed after it (a list of
// placeholders, which SQLite takes into both halves of the moves, so each
// item's lines are found through its index), in the order of the books as
// the report's own walk reads them.
constexpr const char* kRunMoves =
    " FROM stock_moves m LEFT JOIN sales s ON m.kind = 1 AND s.id = m.sale_id "
    "WHERE m.serials <> '' AND m.item_id IN (";
constexpr const char* kRunOrder = ") ORDER BY m.kind, m.day, m.at, s.rowid, m.seq";

// Items per run: few enough that a run's trails stay small, enough that a
// shop of many serial items is not read one query per item.
constexpr std::size_t kRunItems = 256;

struct SerialItem {
  std::string id, name, group, lower;  // lower: the name in small letters, the report's order
};

struct RunTrail {
  SerialRow row;
  int64_t count = 0;
  const SerialItem* item = nullptr;
};

// The trails of the serials that keep(serial) lets through, of the items of
// run, in the order each was first seen.
template <class Keep>
std::vector<RunTrail> runTrails(sqlite::Conn& q, const std::vector<const SerialItem*>& run, const Keep& keep) {
  std::map<std::string, const SerialItem*, std::less<>> byID;
  std::string sql = "SELECT " + ledgerMoveFields().Columns() + ", m.serials, m.item_id" + kRunMoves;
  for (std::size_t k = 0; k < run.size(); ++k) {
    sql += k == 0 ? "?" : ", ?";
    byID.emplace(run[k]->id, run[k]);
  }
  sqlite::Stmt st = q.prepare(sql + kRunOrder);
  for (std::size_t k = 0; k < run.size(); ++k) st.bind(static_cast<int>(k + 1), run[k]->id);
  const int extra = static_cast<int>(ledgerMoveFields().ColumnCount());
  std::vector<RunTrail> out;
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  while (st.next()) {
    LedgerMove lm;
    ledgerMoveFields().ReadColumns(sqlite::StmtRow(st), lm);
    const auto item = byID.find(st.view(extra + 1));
    if (item == byID.end()) continue;
    SerialMove m = serialMoveOf(std::move(lm));
    for (std::string& serial : items::SplitSerials(st.view(extra))) {
      if (!keep(serial)) continue;
      auto [it, fresh] = at.try_emplace({item->first, serial}, out.size());
      if (fresh) {
        RunTrail t;
        t.row.Serial = std::move(serial);
        t.row.ItemID = item->second->id;
        t.row.Item = item->second->name;
        t.row.Group = item->second->group;
        t.item = item->second;
        out.push_back(std::move(t));
      }
      RunTrail& t = out[it->second];
      t.count += m.In ? 1 : -1;
      (m.In ? t.row.Came : t.row.Went) = m;
      ++t.row.Moves;
    }
  }
  for (RunTrail& t : out) t.row.InStock = t.count > 0;
  // By name, then serial; the first seen first among equals.
  std::stable_sort(out.begin(), out.end(), [](const RunTrail& a, const RunTrail& b) {
    if (a.item->lower != b.item->lower) return a.item->lower < b.item->lower;
    return a.row.Serial < b.row.Serial;
  });
  return out;
}

}  // namespace

SerialReport EachSerialRow(sqlite::Conn& q, std::string_view sector, std::string_view search, std::string_view status,
                           std::string_view itemID, const std::function<void(SerialRow&&)>& each) {
  SerialReport out;
  out.Status = status == "all" || status == "out" ? std::string(status) : "stock";
  const std::string needle = core::ToLower(core::TrimSpace(search));

  std::vector<SerialItem> list;
  {
    const items::SqlWhere where = items::ItemWhere(q, sector, items::ItemQuery{});
    sqlite::Stmt st = q.prepare(kItemsWithSerials + ("(" + where.sql + ")"));
    st.bind(1, itemID);
    for (std::size_t k = 0; k < where.args.size(); ++k) st.bind(static_cast<int>(k + 2), where.args[k]);
    while (st.next()) {
      SerialItem it{st.text(0), st.text(1), st.text(2), ""};
      it.lower = core::ToLower(it.name);
      list.push_back(std::move(it));
    }
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const SerialItem& a, const SerialItem& b) { return a.lower < b.lower; });
  // Runs of whole names: every item of one name in the same run, so that
  // its serials sort together.
  std::vector<std::vector<const SerialItem*>> runs;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (runs.empty() || (runs.back().size() >= kRunItems && list[k].lower != list[k - 1].lower)) runs.emplace_back();
    runs.back().push_back(&list[k]);
  }

  auto statusKept = [&out](const SerialRow& r) {
    if (out.Status == "stock") return r.InStock;
    if (out.Status == "out") return !r.InStock;
    return true;
  };
  // A search's exact serials come first: a first walk finds only those.
  if (!needle.empty()) {
    for (const auto& run : runs) {
      for (RunTrail& t : runTrails(q, run, [&needle](const std::string& s) { return core::ToLower(s) == needle; }))
        if (statusKept(t.row)) each(std::move(t.row));
    }
  }
  for (const auto& run : runs) {
    for (RunTrail& t : runTrails(q, run, [](const std::string&) { return true; })) {
      const std::string serial = core::ToLower(t.row.Serial);
      if (!needle.empty() && serial.find(needle) == std::string::npos &&
          t.item->lower.find(needle) == std::string::npos)
        continue;
      ++(t.row.InStock ? out.InStock : out.Out);
      if (!statusKept(t.row)) continue;
      ++out.Total;
      if (!needle.empty() && serial == needle) continue;  // handed in the first walk
      each(std::move(t.row));
    }
  }
  return out;
}

}  // namespace zlm::stock
