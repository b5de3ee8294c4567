// Counting in an open audit: scans, typed counts, clears and undo, each one
// change of one item's count row with its log row.
#include <cmath>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "items/lots.h"
#include "stock/audits.h"
#include "stock/internal.h"
#include "stock/lots.h"

namespace zlm::stock {

namespace {

bool sameQty(double a, double b) { return std::fabs(a - b) < 0.0000005; }

// The upsert of a count row: a new row takes every frozen figure, an
// existing one changes only its count, serials and last change.
void putCount(sqlite::WriteTx& tx, std::string_view auditID, std::string_view itemID, double counted,
              const std::string& serials, double book, const std::string& bookSerials, int64_t cost,
              const std::string& firstAt, const std::string& now, const std::string& user) {
  tx.exec(
      "INSERT INTO stock_audit_items (audit_id, item_id, counted, serials, book, book_serials, cost, first_at, "
      "last_at, last_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (audit_id, item_id) DO UPDATE SET "
      "counted = excluded.counted, serials = excluded.serials, last_at = excluded.last_at, last_by = excluded.last_by",
      auditID, itemID, counted, serials, book, bookSerials, cost, firstAt, now, user);
}

// An item as an audit write reads it, over items "i" beside the one-row
// "scoped" that says whether the item is in the audit's scope.
const core::FieldTable<AuditItem>& auditItemFields() {
  using core::Field;
  using R = AuditItem;
  static const core::FieldTable<R> table{
      Field("id", &R::id).column("i.id"),
      Field("name", &R::name).column("i.name"),
      Field("track", &R::track).column("i.track"),
      Field("stockable", &R::stockable).column("i.stockable"),
      Field("variants", &R::variants)
          .column("EXISTS (SELECT 1 FROM items v WHERE v.parent_id = i.id AND v.active = 1)"),
      Field("inScope", &R::inScope).column("(SELECT yes FROM scoped)"),
      Field("cost", &R::cost).column("i.cost"),
  };
  return table;
}

const core::FieldTable<StoredCount>& storedCountFields() {
  using core::Field;
  using R = StoredCount;
  static const core::FieldTable<R> table{
      Field("counted", &R::counted).column("counted"),  Field("serials", &R::serials).column("serials"),
      Field("book", &R::book).column("book"),           Field("bookSerials", &R::bookSerials).column("book_serials"),
      Field("firstAt", &R::firstAt).column("first_at"),
  };
  return table;
}

// The last change a user made on a device, as its log row keeps it: the
// count before (none: the item was not counted) and after.
struct UndoRow {
  int64_t logID = 0;
  std::string itemID;
  std::optional<double> was;
  std::string wasSerials;
  double wasBook = 0;
  std::string wasBookSerials, wasFirst;
  std::optional<double> nowQty;
  std::string nowSerials;
};

const core::FieldTable<UndoRow>& undoRowFields() {
  using core::Field;
  using R = UndoRow;
  static const core::FieldTable<R> table{
      Field("id", &R::logID).column("id"),
      Field("itemId", &R::itemID).column("item_id"),
      Field("was", &R::was).column("was"),
      Field("wasSerials", &R::wasSerials).column("was_serials"),
      Field("wasBook", &R::wasBook).column("was_book"),
      Field("wasBookSerials", &R::wasBookSerials).column("was_book_serials"),
      Field("wasFirst", &R::wasFirst).column("was_first"),
      Field("nowQty", &R::nowQty).column("now_qty"),
      Field("nowSerials", &R::nowSerials).column("now_serials"),
  };
  return table;
}

// The item a scanned code names, by barcode, then serial number, then name.
struct Found {
  std::string id;
  bool bySerial = false;
  bool notInBook = false;
};

std::optional<Found> findScanned(sqlite::Conn& q, const AuditHead& h, const std::string& code) {
  {
    sqlite::Stmt st = q.query(
        "SELECT i.id FROM items i WHERE i.id IN (SELECT id FROM items WHERE barcode = ?1 "
        "UNION SELECT item_id FROM item_barcodes WHERE code = ?1) AND i.sector = ?2 AND i.active = 1 "
        "ORDER BY i.stockable DESC, EXISTS (SELECT 1 FROM items v WHERE v.parent_id = i.id AND v.active = 1) "
        "LIMIT 5",
        code, h.sector);
    if (st.next()) return Found{st.text(0)};
  }
  {
    std::vector<std::string> candidates;
    {
      sqlite::Stmt st = q.query(
          "SELECT i.id FROM items i WHERE i.sector = ?1 AND i.active = 1 AND i.track = 'serial' AND ("
          "EXISTS (SELECT 1 FROM opening_stock o WHERE o.item_id = i.id AND instr(o.serials, ?2) > 0) OR "
          "EXISTS (SELECT 1 FROM sale_lines l WHERE l.item_id = i.id AND instr(l.serials, ?2) > 0)) LIMIT 20",
          h.sector, code);
      while (st.next()) candidates.push_back(st.text(0));
    }
    std::optional<Found> best;
    int64_t bestCount = 0;
    for (const auto& id : candidates) {
      const auto stock = SerialStock(q, id);
      auto it = stock.find(code);
      if (it == stock.end()) continue;
      if (!best || it->second > bestCount) {
        best = Found{id, true, false};
        bestCount = it->second;
      }
    }
    if (best) {
      best->notInBook = bestCount <= 0;
      return best;
    }
  }
  {
    std::vector<std::string> ids;
    sqlite::Stmt st = q.query(
        "SELECT id FROM items WHERE sector = ? AND active = 1 AND name = ? COLLATE NOCASE LIMIT 2", h.sector, code);
    while (st.next()) ids.push_back(st.text(0));
    if (ids.size() == 1) return Found{ids[0]};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> inStockSerials(sqlite::Conn& q, std::string_view itemID, std::map<std::string, int64_t>* all) {
  std::map<std::string, int64_t> stock = SerialStock(q, itemID);
  std::vector<std::string> out;
  for (const auto& [s, n] : stock)
    if (n > 0) out.push_back(s);
  if (all) *all = std::move(stock);
  return out;
}

AuditItem loadAuditItem(sqlite::Conn& q, const AuditHead& h, std::string_view itemID) {
  SqlPart scope = auditScope(q, h.sector, h.audit.Scope);
  sqlite::Stmt st = q.prepare("WITH scoped(yes) AS (SELECT EXISTS (SELECT 1 FROM items i WHERE i.id = ? AND " +
                              scope.sql + ")) SELECT " + auditItemFields().Columns() +
                              " FROM items i WHERE i.id = ? AND i.sector = ? AND i.active = 1");
  std::vector<SqlArg> args;
  args.emplace_back(std::string(itemID));
  for (auto& a : scope.args) args.push_back(std::move(a));
  args.emplace_back(std::string(itemID));
  args.emplace_back(h.sector);
  bindParts(st, args);
  if (!st.next()) throw core::NotFoundError("item " + std::string(itemID));
  AuditItem it;
  auditItemFields().ReadColumns(sqlite::StmtRow(st), it);
  return it;
}

StoredCount readCount(sqlite::Conn& q, std::string_view auditID, std::string_view itemID) {
  sqlite::Stmt st =
      q.query("SELECT " + storedCountFields().Columns() + " FROM stock_audit_items WHERE audit_id = ? AND item_id = ?",
              auditID, itemID);
  StoredCount c;
  if (!st.next()) return c;
  c.exists = true;
  storedCountFields().ReadColumns(sqlite::StmtRow(st), c);
  return c;
}

StoredCount writeCount(sqlite::WriteTx& tx, const AuditHead& h, const AuditItem& it, std::optional<double> count,
                       const std::vector<std::string>& serials, std::string_view how, const AuditActor& by) {
  StoredCount was = readCount(tx, h.audit.ID, it.id);
  if (count) {
    const double c = *count;
    if (!(c >= 0)) throw core::InvalidError(core::Format("%s: the count cannot be less than 0", it.name));
    if (c > 10000000) throw core::InvalidError(core::Format("%s: the count is too big", it.name));
    if (!billing::QtyOK(c))
      throw core::InvalidError(core::Format("%s: the count can have at most 3 decimals", it.name));
    if (it.track == "serial" && c != std::floor(c))
      throw core::InvalidError(core::Format("%s: items with serial numbers are counted in whole pieces", it.name));
    count = billing::RoundQty(c);
  }
  const std::string now = core::Timestamp();
  const std::string joined = joinList(serials);
  std::optional<double> wasQty;
  if (was.exists) wasQty = was.counted;
  tx.exec(
      "INSERT INTO stock_audit_log (audit_id, item_id, was, was_serials, was_book, was_book_serials, was_first, "
      "now_qty, now_serials, how, at, user_name, device) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      h.audit.ID, it.id, wasQty, was.serials, was.book, was.bookSerials, was.firstAt, count, joined, how, now, by.User,
      by.Device);
  if (!count) {
    tx.exec("DELETE FROM stock_audit_items WHERE audit_id = ? AND item_id = ?", h.audit.ID, it.id);
    return was;
  }
  double book = was.book;
  std::string bookSerials = was.bookSerials, firstAt = was.firstAt;
  if (!was.exists) {
    book = liveStock(tx, it.id);
    bookSerials = it.track == "serial" ? joinList(inStockSerials(tx, it.id)) : "";
    firstAt = now;
  }
  putCount(tx, h.audit.ID, it.id, *count, joined, book, bookSerials, it.cost, firstAt, now, by.User);
  return was;
}

AuditHit AuditScan(sqlite::WriteTx& tx, std::string_view id, std::string_view code, double qty, const AuditActor& by) {
  const std::string text = core::TrimSpace(code);
  if (text.empty()) throw core::InvalidError("Scan a barcode or type one");
  if (qty == 0) qty = 1;
  if (!(qty >= 0.001 && qty <= 1000000) || !billing::QtyOK(qty))
    throw core::InvalidError("Quantity must be between 0.001 and 10,00,000");
  const AuditHead h = openAudit(tx, id);
  AuditHit hit;
  hit.Code = text;
  std::optional<Found> found = findScanned(tx, h, text);
  if (!found) {
    hit.Problem = "unknown";
    return hit;
  }
  const AuditItem it = loadAuditItem(tx, h, found->id);
  hit.Name = it.name;
  const StoredCount stored = readCount(tx, h.audit.ID, it.id);
  if (!it.stockable) {
    hit.Problem = "service";
    return hit;
  }
  if (it.variants) {
    hit.Problem = "sizes";
    return hit;
  }
  if (!it.inScope && !stored.exists) {
    hit.Problem = "outside";
    return hit;
  }
  if (it.track == "serial" && !found->bySerial) {
    hit.Problem = "serials";
    auditHit(tx, h, it.id, hit);
    return hit;
  }
  std::vector<std::string> serials;
  double count = 0;
  if (found->bySerial) {
    hit.Serial = text;
    hit.NotInBook = found->notInBook;
    serials = items::SplitSerials(stored.serials);
    if (std::find(serials.begin(), serials.end(), text) != serials.end()) {
      hit.Again = true;
      auditHit(tx, h, it.id, hit);
      return hit;
    }
    serials.push_back(text);
    count = static_cast<double>(serials.size());
    hit.Change = 1;
  } else {
    count = billing::RoundQty(stored.counted + qty);
    hit.Change = qty;
  }
  writeCount(tx, h, it, count, serials, "scan", by);
  auditHit(tx, h, it.id, hit);
  return hit;
}

AuditHit AuditCount(sqlite::WriteTx& tx, std::string_view id, std::string_view itemID, const AuditCountInput& in,
                    const AuditActor& by) {
  const AuditHead h = openAudit(tx, id);
  AuditItem it;
  try {
    it = loadAuditItem(tx, h, itemID);
  } catch (const core::NotFoundError&) {
    throw core::InvalidError("This item is no longer there. Please reload.");
  }
  AuditHit hit;
  hit.Name = it.name;
  if (!it.stockable) throw core::InvalidError(core::Format("%s is a service; it has no stock to count", it.name));
  if (it.variants) throw core::InvalidError(core::Format("%s comes in sizes or colours; count each one", it.name));
  const StoredCount stored = readCount(tx, h.audit.ID, it.id);
  if (!it.inScope && !stored.exists && !in.Clear)
    throw core::InvalidError(core::Format("%s is not part of this audit", it.name));

  if (in.Clear) {
    if (stored.exists) {
      writeCount(tx, h, it, std::nullopt, {}, "clear", by);
      hit.Change = -billing::RoundQty(stored.counted);
    }
  } else if (it.track == "serial") {
    if (!in.Serials)
      throw core::InvalidError(core::Format("%s is counted by serial number. Scan each piece.", it.name));
    std::string all;
    for (const auto& s : *in.Serials) {
      if (!all.empty()) all += ",";
      all += s;
    }
    std::vector<std::string> serials = items::SplitSerials(all);
    if (serials.size() > 100000) throw core::InvalidError("Too many serial numbers");
    const double count = static_cast<double>(serials.size());
    writeCount(tx, h, it, count, serials, "set", by);
    hit.Change = billing::RoundQty(count - stored.counted);
  } else {
    double count = 0;
    std::string_view how;
    if (in.Set) {
      count = *in.Set;
      how = "set";
    } else if (in.Add != 0) {
      count = billing::RoundQty(stored.counted + in.Add);
      how = "add";
    } else {
      throw core::InvalidError("Type how many you counted");
    }
    writeCount(tx, h, it, count, {}, how, by);
    hit.Change = billing::RoundQty(count - stored.counted);
  }
  auditHit(tx, h, it.id, hit);
  return hit;
}

AuditHit AuditUndo(sqlite::WriteTx& tx, std::string_view id, const AuditActor& by) {
  const AuditHead h = openAudit(tx, id);
  sqlite::Stmt st = tx.query("SELECT " + undoRowFields().Columns() +
                                 " FROM stock_audit_log WHERE audit_id = ? AND user_name = ? AND device = ? "
                                 "AND undone = 0 ORDER BY id DESC LIMIT 1",
                             h.audit.ID, by.User, by.Device);
  if (!st.next()) throw core::InvalidError("Nothing to undo");
  UndoRow undo;
  undoRowFields().ReadColumns(sqlite::StmtRow(st), undo);
  while (st.next()) {
  }
  const int64_t logID = undo.logID;
  const std::string& itemID = undo.itemID;
  const bool hadCount = undo.was.has_value();
  const double was = undo.was.value_or(0);
  const bool leftCount = undo.nowQty.has_value();
  const double nowQty = undo.nowQty.value_or(0);

  const StoredCount current = readCount(tx, h.audit.ID, itemID);
  const bool same = current.exists == leftCount &&
                    (!current.exists || (sameQty(current.counted, nowQty) && current.serials == undo.nowSerials));
  if (!same) throw core::InvalidError("Someone changed this item's count after you. Type the right count instead.");

  if (!hadCount) {
    tx.exec("DELETE FROM stock_audit_items WHERE audit_id = ? AND item_id = ?", h.audit.ID, itemID);
  } else {
    const int64_t cost = tx.oneInt("SELECT cost FROM items WHERE id = ?", itemID).value_or(0);
    putCount(tx, h.audit.ID, itemID, was, undo.wasSerials, undo.wasBook, undo.wasBookSerials, cost, undo.wasFirst,
             core::Timestamp(), by.User);
  }
  tx.exec("UPDATE stock_audit_log SET undone = 1 WHERE id = ?", logID);

  AuditHit hit;
  hit.Change = billing::RoundQty(was - nowQty);
  try {
    hit.Name = tx.oneText("SELECT name FROM items WHERE id = ?", itemID).value_or("");
  } catch (const sqlite::SqliteError&) {
    // The name only labels the answer.
  }
  auditHit(tx, h, itemID, hit);
  return hit;
}

std::vector<std::string> AuditSerials(sqlite::Conn& q, std::string_view id, std::string_view itemID) {
  const AuditHead h = auditHead(q, id);
  const StoredCount c = readCount(q, h.audit.ID, itemID);
  if (c.exists) return items::SplitSerials(c.bookSerials);
  return inStockSerials(q, itemID);
}

void AuditCountInput::read(const core::JsonIn& in) {
  in.get("set", Set);
  in.get("add", Add);
  in.get("serials", Serials);
  in.get("clear", Clear);
}

}  // namespace zlm::stock
