// Audit records: the scope rule, reading audits with their totals, and
// starting one.
#include <nlohmann/json.hpp>

#include <set>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "items/groups.h"
#include "sqlite/exact_sum.h"
#include "stock/audits.h"
#include "stock/internal.h"

namespace zlm::stock {

namespace {

std::vector<std::string> stringList(const nlohmann::json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

AuditScope decodeScope(std::string_view text) {
  AuditScope s;
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (!v.is_object()) return s;
  if (auto it = v.find("groups"); it != v.end()) s.Groups = stringList(*it);
  if (auto it = v.find("locations"); it != v.end()) s.Locations = stringList(*it);
  return s;
}

const core::FieldTable<AuditScope>& scopeFields() {
  using core::Field;
  static const core::FieldTable<AuditScope> table{
      Field("groups", &AuditScope::Groups),
      Field("locations", &AuditScope::Locations),
  };
  return table;
}

const core::FieldTable<AuditTotals>& totalsFields() {
  using core::Field;
  using R = AuditTotals;
  static const core::FieldTable<R> table{
      Field("items", &R::Items),           Field("counted", &R::Counted),       Field("matched", &R::Matched),
      Field("short", &R::Short),           Field("extra", &R::Extra),           Field("zeroed", &R::Zeroed),
      Field("pieces", &R::Pieces),         Field("shortQty", &R::ShortQty),     Field("extraQty", &R::ExtraQty),
      Field("shortValue", &R::ShortValue), Field("extraValue", &R::ExtraValue),
  };
  return table;
}

// The audit as stored and as written: its totals stand at the audit's own
// level, after its fields.
const core::FieldTable<Audit>& auditFields() {
  using core::Field;
  using R = Audit;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("no", &R::No).column("no"),
      Field("name", &R::Name).column("name"),
      // Read leniently: a scope that does not read is the whole sector.
      Field("scope", &R::Scope, scopeFields())
          .column("scope")
          .text(
              [](std::string_view text, AuditScope& v) {
                v = decodeScope(text);
                return true;
              },
              [](const AuditScope& v) { return scopeFields().Text(v); }),
      Field("where", &R::Where),
      Field("blind", &R::Blind).column("blind"),
      Field("status", &R::Status).column("status"),
      Field("missing", &R::Missing).column("missing"),
      Field("date", &R::Date).column("adj_date"),
      Field("saleId", &R::SaleID).column("sale_id"),
      Field("saleNo", &R::SaleNo),
      Field("startedAt", &R::StartedAt).column("started_at"),
      Field("startedBy", &R::StartedBy).column("started_by"),
      Field("doneAt", &R::DoneAt).column("done_at"),
      Field("doneBy", &R::DoneBy).column("done_by"),
      Field("note", &R::Note).column("note"),
      core::FieldOf<R, AuditTotals>(
          "totals", &R::Totals, nullptr,
          [](core::Json& obj, std::string_view, const AuditTotals& t) { totalsFields().Write(t, obj); }),
  };
  return table;
}

// What the head keeps beside the audit's own columns.
const core::FieldTable<AuditHead>& auditHeadFields() {
  using core::Field;
  static const core::FieldTable<AuditHead> table{
      Field("sector", &AuditHead::sector).column("sector"),
      Field("totalItems", &AuditHead::totalItems).column("total_items"),
  };
  return table;
}

// The figures of an audit's counts, over its count rows with their
// difference as d.
const core::FieldTable<AuditTotals>& countedTotalsFields() {
  using core::Field;
  using R = AuditTotals;
  static const core::FieldTable<R> table{
      Field("counted", &R::Counted).column("COALESCE(SUM(zeroed = 0), 0)"),
      Field("zeroed", &R::Zeroed).column("COALESCE(SUM(zeroed = 1), 0)"),
      Field("pieces", &R::Pieces).column("COALESCE(SUM(CASE WHEN zeroed = 0 THEN counted ELSE 0 END), 0)"),
      Field("matched", &R::Matched).column("COALESCE(SUM(d = 0 AND zeroed = 0), 0)"),
      Field("short", &R::Short).column("COALESCE(SUM(d < 0), 0)"),
      Field("extra", &R::Extra).column("COALESCE(SUM(d > 0), 0)"),
      Field("shortQty", &R::ShortQty).column("COALESCE(SUM(CASE WHEN d < 0 THEN -d END), 0)"),
      Field("extraQty", &R::ExtraQty).column("COALESCE(SUM(CASE WHEN d > 0 THEN d END), 0)"),
  };
  return table;
}

// A count that differs from the book, and the cost it is valued at.
struct AuditDiff {
  double diff = 0;
  int64_t cost = 0;
};

const core::FieldTable<AuditDiff>& auditDiffFields() {
  using core::Field;
  static const core::FieldTable<AuditDiff> table{
      Field("diff", &AuditDiff::diff).column("d"),
      Field("cost", &AuditDiff::cost).column("cost"),
  };
  return table;
}

std::string auditColumns() { return auditFields().Columns() + ", " + auditHeadFields().Columns(); }

AuditHead scanAudit(sqlite::Stmt& st) {
  const sqlite::StmtRow row(st);
  AuditHead h;
  auditFields().ReadColumns(row, h.audit);
  auditHeadFields().ReadColumns(row, h, auditFields().ColumnCount());
  return h;
}

// The first open audit of the sector other than the given one, by number.
std::optional<int64_t> openAuditNo(sqlite::Conn& q, std::string_view sector, std::string_view except) {
  return q.oneInt("SELECT no FROM stock_audits WHERE status = 'open' AND sector = ? AND id <> ? ORDER BY no LIMIT 1",
                  sector, except);
}

// The next audit number. The counter never goes below the numbers already
// given, so audits stored before it existed keep theirs unique.
int64_t nextAuditNo(sqlite::WriteTx& tx) {
  sqlite::Stmt st = tx.query(
      "INSERT INTO counters(name, value) VALUES(?1, COALESCE((SELECT MAX(no) FROM stock_audits), 0) + 1) "
      "ON CONFLICT(name) DO UPDATE SET value = MAX(value + 1, excluded.value) RETURNING value",
      kAuditCounter);
  if (!st.next()) throw core::Error("audit counter: no value returned");
  int64_t v = st.int64(0);
  while (st.next()) {
  }
  return v;
}

}  // namespace

void bindParts(sqlite::Stmt& st, const std::vector<SqlArg>& args) {
  int i = 1;
  for (const SqlArg& a : args) {
    if (const auto* s = std::get_if<std::string>(&a))
      st.bind(i, *s);
    else if (const auto* n = std::get_if<int64_t>(&a))
      st.bind(i, *n);
    else
      st.bind(i, std::get<double>(a));
    ++i;
  }
}

std::string joinList(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

void AuditScope::read(const core::JsonIn& in) {
  in.get("groups", Groups);
  in.get("locations", Locations);
}

void AuditInput::read(const core::JsonIn& in) {
  in.get("name", Name);
  in.get("scope", Scope);
  in.get("blind", Blind);
}

core::Json AuditJson(const Audit& a) {
  core::Json out;
  auditFields().Write(a, out);
  return out;
}

std::vector<std::string> uniqueTidy(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& e : list) {
    std::string t = core::Tidy(e);
    if (t.empty()) continue;
    if (!seen.insert(core::ToLower(t)).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> groupsBelow(sqlite::Conn& q, std::string_view sector, const std::vector<std::string>& ids) {
  std::vector<std::string> out = ids;
  if (ids.empty()) return out;
  const items::GroupTree tree = items::LoadGroups(q, sector, false);
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& [id, g] : tree)
    if (!g.ParentID.empty()) children[g.ParentID].push_back(id);
  std::set<std::string> seen(out.begin(), out.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto it = children.find(out[i]);
    if (it == children.end()) continue;
    for (const auto& c : it->second)
      if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

SqlPart auditScope(sqlite::Conn& q, std::string_view sector, const AuditScope& scope) {
  SqlPart p;
  p.sql =
      "(i.sector = ? AND i.active = 1 AND i.stockable = 1 "
      "AND NOT EXISTS (SELECT 1 FROM items v WHERE v.parent_id = i.id AND v.active = 1)";
  p.args.emplace_back(std::string(sector));
  if (!scope.Groups.empty()) {
    std::vector<std::string> ids = groupsBelow(q, sector, scope.Groups);
    p.sql += " AND i.group_id IN (?";
    for (std::size_t i = 1; i < ids.size(); ++i) p.sql += ", ?";
    p.sql += ")";
    for (auto& id : ids) p.args.emplace_back(std::move(id));
  }
  if (!scope.Locations.empty()) {
    // IN compares by its left operand's collation, so the rack carries it.
    p.sql += " AND " + std::string(kRackOf) + " COLLATE NOCASE IN (?";
    for (std::size_t i = 1; i < scope.Locations.size(); ++i) p.sql += ", ?";
    p.sql += ")";
    for (const auto& r : scope.Locations) p.args.emplace_back(r);
  }
  p.sql += ")";
  return p;
}

AuditHead auditHead(sqlite::Conn& q, std::string_view id) {
  sqlite::Stmt st = q.query("SELECT " + auditColumns() + " FROM stock_audits WHERE id = ?", id);
  if (!st.next()) throw core::NotFoundError("audit " + std::string(id));
  return scanAudit(st);
}

AuditHead openAudit(sqlite::Conn& q, std::string_view id) {
  AuditHead h = auditHead(q, id);
  if (h.audit.Status == "done")
    throw core::InvalidError("This audit is finished and the stock is updated. Undo it first to count again.");
  if (h.audit.Status == "cancelled") throw core::InvalidError("This audit was discarded.");
  return h;
}

int64_t scopeOrCounted(sqlite::Conn& q, const AuditHead& h) {
  SqlPart scope = auditScope(q, h.sector, h.audit.Scope);
  sqlite::Stmt st = q.prepare("SELECT COUNT(*) FROM items i WHERE " + scope.sql +
                              " OR i.id IN (SELECT item_id FROM stock_audit_items WHERE audit_id = ?)");
  scope.args.emplace_back(h.audit.ID);
  bindParts(st, scope.args);
  return st.next() ? st.int64(0) : 0;
}

void fillAudit(sqlite::Conn& q, Audit& a, std::string_view sector, int64_t totalItems) {
  a.Where.clear();
  if (!a.Scope.Groups.empty()) {
    try {
      const items::GroupTree tree = items::LoadGroups(q, sector, false);
      for (const auto& id : a.Scope.Groups)
        if (auto it = tree.find(id); it != tree.end()) a.Where.push_back(it->second.Path);
    } catch (const sqlite::SqliteError&) {
      // Without the tree the audit still shows its racks.
    }
  }
  for (const auto& r : a.Scope.Locations) a.Where.push_back(r);

  const char* d = a.Status == "done" ? "ROUND(a.diff, 3)" : "ROUND(a.counted - a.book, 3)";
  AuditTotals& t = a.Totals;
  t = AuditTotals{};
  {
    sqlite::Stmt st = q.query("SELECT " + countedTotalsFields().Columns() +
                                  core::Format(" FROM (SELECT a.zeroed, a.counted, %s AS d FROM stock_audit_items a "
                                               "WHERE a.audit_id = ?)",
                                               d),
                              a.ID);
    if (st.next()) {
      countedTotalsFields().ReadColumns(sqlite::StmtRow(st), t);
      t.Pieces = billing::RoundQty(t.Pieces);
      t.ShortQty = billing::RoundQty(t.ShortQty);
      t.ExtraQty = billing::RoundQty(t.ExtraQty);
    }
  }
  // Values row by row in exact money arithmetic (whole paise per row),
  // summed in 128 bits.
  __int128 shortValue = 0, extraValue = 0;
  {
    sqlite::Stmt st =
        q.query("SELECT " + auditDiffFields().Columns() +
                    core::Format(
                        " FROM (SELECT %s AS d, a.cost FROM stock_audit_items a WHERE a.audit_id = ?) WHERE d <> 0", d),
                a.ID);
    AuditDiff row;
    while (st.next()) {
      auditDiffFields().ReadColumns(sqlite::StmtRow(st), row);
      if (row.diff < 0) shortValue += billing::Value(row.cost, -row.diff);
      if (row.diff > 0) extraValue += billing::Value(row.cost, row.diff);
    }
  }
  t.ShortValue = sqlite::Saturated(shortValue);
  t.ExtraValue = sqlite::Saturated(extraValue);
  a.SaleNo.clear();
  if (!a.SaleID.empty())
    a.SaleNo = q.oneText("SELECT series || '-' || bill_no FROM sales WHERE id = ?", a.SaleID).value_or("");
  if (a.Status == "open") {
    AuditHead h;
    h.audit = a;
    h.sector = std::string(sector);
    t.Items = scopeOrCounted(q, h);
  } else if (a.Status == "cancelled") {
    t.Items = t.Counted;
  } else {
    t.Items = totalItems;
  }
}

std::vector<Audit> Audits(sqlite::Conn& q, std::string_view sector) {
  std::vector<AuditHead> heads;
  {
    sqlite::Stmt st =
        q.query("SELECT " + auditColumns() + " FROM stock_audits WHERE sector = ? ORDER BY no DESC LIMIT 200", sector);
    while (st.next()) heads.push_back(scanAudit(st));
  }
  std::vector<Audit> out;
  out.reserve(heads.size());
  for (auto& h : heads) {
    fillAudit(q, h.audit, h.sector, h.totalItems);
    out.push_back(std::move(h.audit));
  }
  return out;
}

Audit AuditOf(sqlite::Conn& q, std::string_view id) {
  AuditHead h = auditHead(q, id);
  fillAudit(q, h.audit, h.sector, h.totalItems);
  return std::move(h.audit);
}

Audit StartAudit(sqlite::WriteTx& tx, std::string_view sector, const AuditActor& by, const AuditInput& in) {
  std::string name = core::Tidy(in.Name);
  if (core::LetterCount(name) > 60) throw core::InvalidError("Audit name is too long");
  AuditScope scope;
  scope.Groups = uniqueTidy(in.Scope.Groups);
  scope.Locations = uniqueTidy(in.Scope.Locations);
  if (scope.Groups.size() > 200 || scope.Locations.size() > 200)
    throw core::InvalidError("Choose fewer groups or racks");

  if (auto no = openAuditNo(tx, sector, ""))
    throw core::InvalidError(core::Format("Audit %d is still being counted. Finish or discard it first.", *no));
  SqlPart where = auditScope(tx, sector, scope);
  sqlite::Stmt count = tx.prepare("SELECT EXISTS (SELECT 1 FROM items i WHERE " + where.sql + ")");
  bindParts(count, where.args);
  if (!count.next() || count.int64(0) == 0)
    throw core::InvalidError("No item with stock is in what you chose. Choose other groups or racks.");

  const int64_t no = nextAuditNo(tx);
  const std::string id = core::NewID();
  tx.exec(
      "INSERT INTO stock_audits (id, no, name, sector, scope, blind, status, started_at, started_by) "
      "VALUES (?, ?, ?, ?, ?, ?, 'open', ?, ?)",
      id, no, name, sector, scopeFields().Text(scope), in.Blind, core::Timestamp(), by.User);
  return AuditOf(tx, id);
}

}  // namespace zlm::stock
