// Ending an audit: finishing it into one stock adjustment voucher, discarding
// it, and reopening a finished one (which takes its voucher away).
#include <algorithm>
#include <cmath>
#include <set>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "items/lots.h"
#include "sqlite/rows.h"
#include "stock/audits.h"
#include "stock/internal.h"
#include "stock/audits_lines.h"
#include "stock/lots.h"
#include "stock/voucher_rows.h"

namespace zlm::stock {

std::vector<AuditLine> BatchLines(const std::vector<BatchStock>& batches, double diff, const AuditLine& tmpl) {
  std::vector<const BatchStock*> named;
  for (const auto& b : batches)
    if (!b.Batch.empty()) named.push_back(&b);
  auto on = [&](const BatchStock* b, double q) {
    AuditLine l = tmpl;
    l.Qty = q;
    if (b) {
      l.Batch = b->Batch;
      l.Mfg = b->Mfg;
      l.Expiry = b->Expiry;
    }
    return l;
  };
  std::vector<AuditLine> out;
  if (diff > 0) {
    const BatchStock* last = named.empty() ? nullptr : named.back();
    for (auto it = named.rbegin(); it != named.rend(); ++it)
      if (billing::RoundQty((*it)->Qty) > 0) {
        last = *it;
        break;
      }
    out.push_back(on(last, diff));
    return out;
  }
  double left = billing::RoundQty(-diff);
  for (const BatchStock* b : named) {
    if (left <= 0) break;
    const double have = billing::RoundQty(b->Qty);
    if (!(have > 0)) continue;
    const double take = std::min(have, left);
    out.push_back(on(b, -take));
    left = billing::RoundQty(left - take);
  }
  if (left > 0) out.push_back(on(nullptr, -left));
  return out;
}

namespace {

struct CountRow {
  std::string itemID, name, unit, code, track, serials, bookSerials;
  int64_t cost = 0;
  double counted = 0, book = 0;
  bool zeroed = false;
};

const core::FieldTable<CountRow>& countRowFields() {
  using core::Field;
  using R = CountRow;
  static const core::FieldTable<R> table{
      Field("itemId", &R::itemID).column("a.item_id"),
      Field("name", &R::name).column("i.name"),
      Field("unit", &R::unit).column("i.unit"),
      Field("code", &R::code).column("i.barcode"),
      Field("track", &R::track).column("i.track"),
      Field("serials", &R::serials).column("a.serials"),
      Field("bookSerials", &R::bookSerials).column("a.book_serials"),
      Field("cost", &R::cost).column("i.cost"),
      Field("counted", &R::counted).column("a.counted"),
      Field("book", &R::book).column("a.book"),
      Field("zeroed", &R::zeroed).column("a.zeroed"),
  };
  return table;
}

// An item of the scope not counted, and its cost.
struct UncountedItem {
  std::string itemID;
  int64_t cost = 0;
};

const core::FieldTable<UncountedItem>& uncountedFields() {
  using core::Field;
  static const core::FieldTable<UncountedItem> table{
      Field("itemId", &UncountedItem::itemID).column("i.id"),
      Field("cost", &UncountedItem::cost).column("i.cost"),
  };
  return table;
}

// The lines of one serial-tracked item: serials gone and serials found,
// judged against the serials in stock now.
double serialLines(sqlite::Conn& q, const CountRow& r, const AuditLine& tmpl, std::vector<AuditLine>& lines) {
  std::map<std::string, int64_t> stock;
  const std::vector<std::string> inStock = inStockSerials(q, r.itemID, &stock);
  const std::vector<std::string> counted = items::SplitSerials(r.serials);
  const std::vector<std::string> book = items::SplitSerials(r.bookSerials);
  const std::set<std::string> countedSet(counted.begin(), counted.end()), bookSet(book.begin(), book.end());
  auto have = [&](const std::string& s) {
    auto it = stock.find(s);
    return it == stock.end() ? int64_t{0} : it->second;
  };
  std::vector<std::string> out, in;
  if (r.zeroed) {
    out = inStock;
  } else {
    for (const auto& s : book)
      if (have(s) > 0 && !countedSet.count(s)) out.push_back(s);
    for (const auto& s : counted)
      if (have(s) < 1 && !bookSet.count(s)) in.push_back(s);
  }
  if (!out.empty()) {
    AuditLine l = tmpl;
    l.Qty = -static_cast<double>(out.size());
    l.Serials = joinList(out);
    lines.push_back(std::move(l));
  }
  if (!in.empty()) {
    AuditLine l = tmpl;
    l.Qty = static_cast<double>(in.size());
    l.Serials = joinList(in);
    lines.push_back(std::move(l));
  }
  double c = static_cast<double>(in.size()) - static_cast<double>(out.size());
  if (r.zeroed) {
    const double rest = billing::RoundQty(-r.book - c);
    if (rest != 0) {
      AuditLine l = tmpl;
      l.Qty = rest;
      lines.push_back(std::move(l));
      c += rest;
    }
  }
  return c;
}

std::string auditToday() { return core::LocalDate(core::ProgramClock().now()); }

}  // namespace

void AuditFinish::read(const core::JsonIn& in) {
  in.get("missing", Missing);
  in.get("date", Date);
  in.get("note", Note);
}

Audit FinishAudit(sqlite::WriteTx& tx, std::string_view id, const AuditActor& by, const AuditFinish& in,
                  std::string_view taxSystem, std::string_view currency) {
  const std::string missing = in.Missing == "zero" ? "zero" : "keep";
  std::string date = in.Date;
  const std::string now = auditToday();
  if (date.empty()) {
    date = now;
  } else {
    if (!core::IsDate(date)) throw core::InvalidError("Date is not valid");
    // Stock cannot be counted on a day that has not come: a later date would
    // move stock ahead of bills not yet made.
    if (date > now) throw core::InvalidError("Date cannot be after today");
  }
  const std::string note = core::Tidy(in.Note);
  if (core::LetterCount(note) > 200) throw core::InvalidError("Note is too long");

  const AuditHead h = openAudit(tx, id);
  const std::string& auditID = h.audit.ID;
  if (tx.oneInt("SELECT COUNT(*) FROM stock_audit_items WHERE audit_id = ?", auditID).value_or(0) == 0)
    throw core::InvalidError("Nothing is counted yet. Count the items first, or discard this audit.");
  const std::string started = h.audit.StartedAt.substr(0, 10);
  if (date < started) throw core::InvalidError(core::Format("Date cannot be before the audit started (%s)", started));

  const int64_t totalItems = scopeOrCounted(tx, h);
  const std::string at = core::Timestamp();

  if (missing == "zero") {
    SqlPart scope = auditScope(tx, h.sector, h.audit.Scope);
    std::vector<UncountedItem> uncounted;
    {
      sqlite::Stmt st = tx.prepare("SELECT " + uncountedFields().Columns() + " FROM items i WHERE " + scope.sql +
                                   " AND NOT EXISTS (SELECT 1 FROM stock_audit_items a WHERE a.audit_id = ? AND "
                                   "a.item_id = i.id)");
      scope.args.emplace_back(auditID);
      bindParts(st, scope.args);
      while (st.next()) uncountedFields().ReadColumns(sqlite::StmtRow(st), uncounted.emplace_back());
    }
    for (const auto& [itemID, cost] : uncounted) {
      const double stock = liveStock(tx, itemID);
      if (stock == 0) continue;
      tx.exec(
          "INSERT INTO stock_audit_items (audit_id, item_id, counted, book, cost, zeroed, first_at, last_at, last_by) "
          "VALUES (?, ?, 0, ?, ?, 1, ?, ?, ?)",
          auditID, itemID, stock, cost, at, at, by.User);
    }
  }

  std::vector<CountRow> rows;
  {
    sqlite::Stmt st = tx.query("SELECT " + countRowFields().Columns() +
                                   " FROM stock_audit_items a JOIN items i ON i.id = a.item_id WHERE a.audit_id = ? "
                                   "ORDER BY i.grp COLLATE NOCASE, i.name COLLATE NOCASE",
                               auditID);
    while (st.next()) {
      CountRow r;
      countRowFields().ReadColumns(sqlite::StmtRow(st), r);
      rows.push_back(std::move(r));
    }
  }
  std::vector<AuditLine> lines;
  for (const CountRow& r : rows) {
    AuditLine tmpl;
    tmpl.ItemID = r.itemID;
    tmpl.Name = r.name;
    tmpl.Unit = r.unit;
    tmpl.Code = r.code;
    tmpl.Price = r.cost;
    double c = 0;
    if (r.track == "serial") {
      c = serialLines(tx, r, tmpl, lines);
    } else {
      c = r.zeroed ? -r.book : billing::RoundQty(r.counted - r.book);
      if (c != 0) {
        if (r.track == "batch") {
          for (auto& l : BatchLines(BatchStockOf(tx, r.itemID), c, tmpl)) lines.push_back(std::move(l));
        } else {
          AuditLine l = tmpl;
          l.Qty = c;
          lines.push_back(std::move(l));
        }
      }
    }
    tx.exec("UPDATE stock_audit_items SET diff = ?, cost = ? WHERE audit_id = ? AND item_id = ?", billing::RoundQty(c),
            r.cost, auditID, r.itemID);
  }

  std::string saleID;
  if (!lines.empty()) {
    saleID = core::NewID();
    // An adjustment at cost without money: it moves stock through its lines'
    // signed quantities and posts nothing.
    VoucherRow v;
    v.ID = saleID;
    v.VType = "stock_audit";
    v.Series = kAuditSeries;
    v.BillNo = h.audit.No;
    v.BillDate = date;
    v.Sector = h.sector;
    v.PriceMode = "exclusive";
    v.TaxSystem = taxSystem;
    v.Currency = currency;
    v.PartyName = h.audit.Name;
    v.Device = by.Device;
    v.CreatedAt = at;
    v.UserName = by.User;
    v.Note = note;
    static const std::string saleSql = VoucherFields().InsertSql("sales");
    sqlite::Insert(tx, saleSql, VoucherFields(), v);
    static const std::string lineSql = VoucherLineFields().InsertSql("sale_lines");
    int64_t ln = 0;
    for (const AuditLine& l : lines) {
      VoucherLineRow row;
      row.SaleID = saleID;
      row.Ln = ++ln;
      row.ItemID = l.ItemID;
      row.Name = l.Name;
      row.Unit = l.Unit;
      row.Qty = std::fabs(l.Qty);
      row.Price = l.Price;
      row.StockQty = l.Qty;
      row.Batch = l.Batch;
      row.Mfg = l.Mfg;
      row.Expiry = l.Expiry;
      row.Serials = l.Serials;
      row.Barcode = l.Code;
      sqlite::Insert(tx, lineSql, VoucherLineFields(), row);
    }
  }
  tx.exec(
      "UPDATE stock_audits SET status = 'done', missing = ?, adj_date = ?, sale_id = ?, total_items = ?, "
      "done_at = ?, done_by = ?, note = ? WHERE id = ?",
      missing, date, saleID, totalItems, at, by.User, note, auditID);
  return AuditOf(tx, auditID);
}

void CancelAudit(sqlite::WriteTx& tx, std::string_view id, const AuditActor& by) {
  const AuditHead h = openAudit(tx, id);
  tx.exec("UPDATE stock_audits SET status = 'cancelled', done_at = ?, done_by = ? WHERE id = ?", core::Timestamp(),
          by.User, h.audit.ID);
}

Audit ReopenAudit(sqlite::WriteTx& tx, std::string_view id) {
  const AuditHead h = auditHead(tx, id);
  if (h.audit.Status != "done") throw core::InvalidError("Only a finished audit can be undone");
  if (auto no =
          tx.oneInt("SELECT no FROM stock_audits WHERE status = 'open' AND sector = ? AND id <> ? ORDER BY no LIMIT 1",
                    h.sector, h.audit.ID))
    throw core::InvalidError(core::Format("Audit %d is being counted now. Finish or discard it first.", *no));
  if (!h.audit.SaleID.empty()) {
    tx.exec(
        "DELETE FROM sale_lines WHERE sale_id = ?1 AND EXISTS (SELECT 1 FROM sales WHERE id = ?1 AND vtype = "
        "'stock_audit')",
        h.audit.SaleID);
    tx.exec("DELETE FROM sales WHERE id = ? AND vtype = 'stock_audit'", h.audit.SaleID);
  }
  tx.exec("DELETE FROM stock_audit_items WHERE audit_id = ? AND zeroed = 1", h.audit.ID);
  tx.exec("UPDATE stock_audit_items SET diff = 0 WHERE audit_id = ?", h.audit.ID);
  tx.exec(
      "UPDATE stock_audits SET status = 'open', missing = '', adj_date = '', sale_id = '', total_items = 0, "
      "done_at = '', done_by = '' WHERE id = ?",
      h.audit.ID);
  return AuditOf(tx, h.audit.ID);
}

}  // namespace zlm::stock
