// The listing of an audit's items with its filters, order and paging, and
// the JSON of rows and hits.
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

#include "billing/billing.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "items/lots.h"
#include "items/search.h"
#include "stock/audits.h"
#include "stock/audits_internal.h"

namespace zlm::stock {

namespace {

// The audit's item rows: the conditions after WHERE (items "i", counts "a").
struct RowsSql {
  std::string from;
  SqlPart where;
  std::string order;
  std::string diff;
};

RowsSql rowsSql(sqlite::Conn& q, const AuditHead& h, const AuditQuery& query) {
  RowsSql r;
  const bool open = h.audit.Status == "open";
  r.diff = h.audit.Status == "done" ? "ROUND(a.diff, 3)" : "ROUND(a.counted - a.book, 3)";
  // Outside an open audit only counted items are listed: the join drives
  // from the audit's own rows.
  r.from = std::string(open ? "items i LEFT JOIN" : "items i JOIN") +
           " stock_audit_items a ON a.audit_id = ? AND a.item_id = i.id";
  SqlPart& w = r.where;
  w.args.emplace_back(h.audit.ID);  // the join's placeholder comes first
  if (open) {
    SqlPart scope = auditScope(q, h.sector, h.audit.Scope);
    w.sql = "(" + scope.sql + " OR a.item_id IS NOT NULL)";
    for (auto& a : scope.args) w.args.push_back(std::move(a));
  } else {
    w.sql = "a.item_id IS NOT NULL";
  }
  const std::string& d = r.diff;
  const std::string& show = query.Show;
  if (show == "todo")
    w.sql += " AND a.item_id IS NULL";
  else if (show == "counted")
    w.sql += " AND a.item_id IS NOT NULL AND a.zeroed = 0";
  else if (show == "matched")
    w.sql += " AND a.item_id IS NOT NULL AND " + d + " = 0 AND a.zeroed = 0";
  else if (show == "diff")
    w.sql += " AND a.item_id IS NOT NULL AND " + d + " <> 0";
  else if (show == "short")
    w.sql += " AND a.item_id IS NOT NULL AND " + d + " < 0";
  else if (show == "extra")
    w.sql += " AND a.item_id IS NOT NULL AND " + d + " > 0";
  else if (show == "zeroed")
    w.sql += " AND a.zeroed = 1";

  if (!query.ItemID.empty()) {
    w.sql += " AND i.id = ?";
    w.args.emplace_back(query.ItemID);
  }
  if (!query.GroupID.empty()) {
    std::vector<std::string> ids = groupsBelow(q, h.sector, {query.GroupID});
    w.sql += " AND i.group_id IN (?";
    for (std::size_t i = 1; i < ids.size(); ++i) w.sql += ", ?";
    w.sql += ")";
    for (auto& id : ids) w.args.emplace_back(std::move(id));
  }
  if (std::string loc = core::TrimSpace(query.Location); !loc.empty()) {
    w.sql += " AND " + std::string(kRackOf) + " = ? COLLATE NOCASE";
    w.args.emplace_back(loc);
  }
  if (std::string text = core::TrimSpace(query.Q); !text.empty()) {
    w.sql += " AND (i.barcode = ? OR i.id IN (SELECT item_id FROM item_barcodes WHERE code = ?)";
    w.args.emplace_back(text);
    w.args.emplace_back(text);
    std::istringstream words(text);
    std::string word, all;
    while (words >> word) {
      if (!all.empty()) all += " AND ";
      all += "(i.name LIKE ? ESCAPE '\\' OR i.grp LIKE ? ESCAPE '\\')";
      std::string like = "%" + items::EscapeLike(word) + "%";
      w.args.emplace_back(like);
      w.args.emplace_back(like);
    }
    w.sql += " OR (" + all + "))";
  }

  const std::string names = "i.grp COLLATE NOCASE, i.name COLLATE NOCASE";
  if (show.empty() || show == "todo")
    r.order = "rk = '', rk COLLATE NOCASE, " + names;
  else if (show == "diff" || show == "short" || show == "extra" || show == "zeroed")
    r.order = "abs(" + d + ") * MAX(a.cost, 1) DESC, " + names;
  else if (show == "counted")
    r.order = "a.last_at DESC, " + names;
  else
    r.order = names;
  return r;
}

int64_t pageLimit(int64_t limit) {
  if (limit == kAuditSheetRows) return limit;
  return limit >= 1 && limit <= 5000 ? limit : 200;
}

}  // namespace

double liveStock(sqlite::Conn& q, std::string_view itemID) {
  sqlite::Stmt st = q.query("SELECT qty FROM item_stock WHERE item_id = ?", itemID);
  return st.next() ? billing::RoundQty(st.real(0)) : 0;
}

int64_t AuditRowsEach(sqlite::Conn& q, std::string_view id, const AuditQuery& query,
                      const std::function<void(AuditRow&)>& each) {
  const AuditHead h = auditHead(q, id);
  const RowsSql r = rowsSql(q, h, query);

  int64_t total = 0;
  {
    sqlite::Stmt st = q.prepare("SELECT COUNT(*) FROM " + r.from + " WHERE " + r.where.sql);
    bindParts(st, r.where.args);
    if (st.next()) total = st.int64(0);
  }
  sqlite::Stmt st = q.prepare("SELECT i.id, i.name, i.grp, " + std::string(kRackOf) +
                              " AS rk, i.unit, i.barcode, i.track, a.item_id IS NOT NULL, a.counted, a.book, " +
                              r.diff + ", a.serials, a.zeroed, a.last_by, a.last_at, a.cost, i.cost FROM " + r.from +
                              " WHERE " + r.where.sql + " ORDER BY " + r.order + " LIMIT ? OFFSET ?");
  std::vector<SqlArg> args = r.where.args;
  args.emplace_back(pageLimit(query.Limit));
  args.emplace_back(std::max<int64_t>(query.Offset, 0));
  bindParts(st, args);
  while (st.next()) {
    AuditRow row;
    row.ItemID = st.text(0);
    row.Name = st.text(1);
    row.Group = st.text(2);
    row.Location = st.text(3);
    row.Unit = st.text(4);
    row.Barcode = st.text(5);
    row.Track = st.text(6);
    row.Done = st.int64(7) != 0;
    if (row.Done) {
      row.Counted = billing::RoundQty(st.real(8));
      row.Book = billing::RoundQty(st.real(9));
      row.Diff = billing::RoundQty(st.real(10));
      if (row.Track == "serial") row.Serials = items::SplitSerials(st.view(11));
      row.Zeroed = st.int64(12) != 0;
      row.By = st.text(13);
      row.At = st.text(14);
    } else {
      row.Book = liveStock(q, row.ItemID);
    }
    const int64_t frozen = row.Done ? st.int64(15) : 0;
    row.Cost = frozen != 0 ? frozen : st.int64(16);
    each(row);
  }
  return total;
}

AuditPage AuditRows(sqlite::Conn& q, std::string_view id, const AuditQuery& query) {
  AuditPage page;
  page.Total = AuditRowsEach(q, id, query, [&](AuditRow& r) { page.Rows.push_back(std::move(r)); });
  return page;
}

void auditHit(sqlite::Conn& q, const AuditHead& h, std::string_view itemID, AuditHit& hit) {
  AuditQuery one;
  one.ItemID = std::string(itemID);
  one.Limit = 1;
  hit.Row.reset();
  AuditRowsEach(q, h.audit.ID, one, [&](AuditRow& r) { hit.Row = std::move(r); });
}

namespace {

const core::FieldTable<AuditRow>& auditRowFields() {
  using core::Field;
  using R = AuditRow;
  static const core::FieldTable<R> table{
      Field("itemId", &R::ItemID),
      Field("name", &R::Name),
      Field("group", &R::Group),
      Field("location", &R::Location),
      Field("unit", &R::Unit),
      Field("barcode", &R::Barcode),
      Field("track", &R::Track),
      Field("cost", &R::Cost),
      Field("done", &R::Done),
      Field("counted", &R::Counted),
      Field("book", &R::Book),
      Field("diff", &R::Diff),
      Field("serials", &R::Serials).omitEmpty(),
      Field("zeroed", &R::Zeroed).omitEmpty(),
      Field("by", &R::By).omitEmpty(),
      Field("at", &R::At).omitEmpty(),
  };
  return table;
}

const core::FieldTable<AuditHit>& auditHitFields() {
  using core::Field;
  using R = AuditHit;
  static const core::FieldTable<R> table{
      // Left out when the scan found no row.
      core::FieldOf<R, std::optional<AuditRow>>(
          "row", &R::Row, nullptr,
          [](core::Json& obj, std::string_view key, const std::optional<AuditRow>& row) {
            if (row) auditRowFields().Write(*row, core::detail::memberSlot(obj, key));
          }),
      Field("change", &R::Change),
      Field("serial", &R::Serial).omitEmpty(),
      Field("again", &R::Again),
      Field("notInBook", &R::NotInBook),
      Field("problem", &R::Problem).omitEmpty(),
      Field("name", &R::Name),
      Field("code", &R::Code).omitEmpty(),
  };
  return table;
}

}  // namespace

core::Json AuditRowJSON(const AuditRow& r) {
  core::Json out;
  auditRowFields().Write(r, out);
  return out;
}

core::Json AuditHitJSON(const AuditHit& h) {
  core::Json out;
  auditHitFields().Write(h, out);
  return out;
}

}  // namespace zlm::stock
