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
#include "stock/internal.h"

namespace zlm::stock {

namespace {

// The count's difference: worked out while the audit is open, as stored once
// it is done.
constexpr const char* kOpenDiff = "ROUND(a.counted - a.book, 3)";
constexpr const char* kDoneDiff = "ROUND(a.diff, 3)";

// An audit's item row and the columns it is read from: the item "i" and its
// count "a" (NULL before the item is counted), the difference by diff. The
// figures of a count are rounded, and the book stock of an item not counted
// yet is read, after the row.
core::FieldTable<AuditRow> auditRowTable(const char* diff) {
  using core::Field;
  using R = AuditRow;
  return core::FieldTable<R>{
      Field("itemId", &R::ItemID).column("i.id"),
      Field("name", &R::Name).column("i.name"),
      Field("group", &R::Group).column("i.grp"),
      Field("location", &R::Location).column(std::string(kRackOf)),
      Field("unit", &R::Unit).column("i.unit"),
      Field("barcode", &R::Barcode).column("i.barcode"),
      Field("track", &R::Track).column("i.track"),
      // The cost frozen on the count, else the item's.
      Field("cost", &R::Cost).column("COALESCE(NULLIF(a.cost, 0), i.cost)"),
      Field("done", &R::Done).column("a.item_id IS NOT NULL"),
      Field("counted", &R::Counted).column("COALESCE(a.counted, 0)"),
      Field("book", &R::Book).column("COALESCE(a.book, 0)"),
      Field("diff", &R::Diff).column(std::string("COALESCE(") + diff + ", 0)"),
      // Only a serial-tracked item's count keeps its serials.
      Field("serials", &R::Serials)
          .column("CASE WHEN i.track = 'serial' THEN COALESCE(a.serials, '') ELSE '' END")
          .text(
              [](std::string_view text, std::vector<std::string>& v) {
                v = items::SplitSerials(text);
                return true;
              },
              [](const std::vector<std::string>& v) { return items::JoinSerials(v); })
          .omitEmpty(),
      Field("zeroed", &R::Zeroed).column("COALESCE(a.zeroed, 0)").omitEmpty(),
      Field("by", &R::By).column("COALESCE(a.last_by, '')").omitEmpty(),
      Field("at", &R::At).column("COALESCE(a.last_at, '')").omitEmpty(),
  };
}

const core::FieldTable<AuditRow>& auditRowFields(bool done = false) {
  static const core::FieldTable<AuditRow> open = auditRowTable(kOpenDiff), finished = auditRowTable(kDoneDiff);
  return done ? finished : open;
}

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
  r.diff = h.audit.Status == "done" ? kDoneDiff : kOpenDiff;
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
    r.order = std::string(kRackOf) + " = '', " + std::string(kRackOf) + " COLLATE NOCASE, " + names;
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
  const core::FieldTable<AuditRow>& fields = auditRowFields(h.audit.Status == "done");
  sqlite::Stmt st = q.prepare("SELECT " + fields.Columns() + " FROM " + r.from + " WHERE " + r.where.sql +
                              " ORDER BY " + r.order + " LIMIT ? OFFSET ?");
  std::vector<SqlArg> args = r.where.args;
  args.emplace_back(pageLimit(query.Limit));
  args.emplace_back(std::max<int64_t>(query.Offset, 0));
  bindParts(st, args);
  while (st.next()) {
    AuditRow row;
    fields.ReadColumns(sqlite::StmtRow(st), row);
    if (row.Done) {
      row.Counted = billing::RoundQty(row.Counted);
      row.Book = billing::RoundQty(row.Book);
      row.Diff = billing::RoundQty(row.Diff);
    } else {
      row.Book = liveStock(q, row.ItemID);
    }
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

core::Json AuditRowJson(const AuditRow& r) {
  core::Json out;
  auditRowFields().Write(r, out);
  return out;
}

core::Json AuditHitJson(const AuditHit& h) {
  core::Json out;
  auditHitFields().Write(h, out);
  return out;
}

}  // namespace zlm::stock
