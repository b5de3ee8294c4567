#pragma once
// The stock library's own helpers, for its files and their tests only.
// For the audit files: the scope rule, the audit head, the guard of every
// change, the item facts and stored counts, and the listing's query. For the
// report files: the stock book's line sums and item places as the reports
// name them, the moves the ledgers and histories read, and what orders the
// items.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/fields.h"
#include "sqlite/db.h"
#include "stock/audits.h"
#include "stock/reports_ledger.h"
#include "stock/reports_lots.h"
#include "stock/sort_keys.h"
#include "stockbook/stockbook.h"

namespace zlm::stock {

// ---- Audits ------------------------------------------------------------------

// Values bound in placeholder order.
using SqlArg = std::variant<std::string, int64_t, double>;
struct SqlPart {
  std::string sql;
  std::vector<SqlArg> args;
};
void bindParts(sqlite::Stmt& st, const std::vector<SqlArg>& args);

// An item's rack: its own location, else its parent's, else ''.
inline constexpr std::string_view kRackOf =
    "COALESCE(NULLIF(i.location, ''), (SELECT p.location FROM items p WHERE p.id = i.parent_id), '')";

// Entries tidied; empty ones and repeats (without regard to case) dropped;
// first spelling and order kept.
std::vector<std::string> uniqueTidy(const std::vector<std::string>& list);

// The group ids and all their descendants in the sector's tree (ids not in
// the tree stay).
std::vector<std::string> groupsBelow(sqlite::Conn& q, std::string_view sector, const std::vector<std::string>& ids);

// The scope rule over items as "i", in parentheses.
SqlPart auditScope(sqlite::Conn& q, std::string_view sector, const AuditScope& scope);

// The audit row as stored, with its sector; NotFoundError when unknown.
struct AuditHead {
  Audit audit;  // not filled: no totals, Where or SaleNo
  std::string sector;
  int64_t totalItems = 0;
};
AuditHead auditHead(sqlite::Conn& q, std::string_view id);
// The head of an open audit; the refusal of a done or discarded one.
AuditHead openAudit(sqlite::Conn& q, std::string_view id);
// Adds Where, the totals and SaleNo.
void fillAudit(sqlite::Conn& q, Audit& a, std::string_view sector, int64_t totalItems);

// Items of the scope now, or counted in the audit.
int64_t scopeOrCounted(sqlite::Conn& q, const AuditHead& h);

// What an audit write needs of one item.
struct AuditItem {
  std::string id, name, track;
  bool stockable = false, variants = false, inScope = false;
  int64_t cost = 0;
};
// NotFoundError when the item is not an active item of the sector.
AuditItem loadAuditItem(sqlite::Conn& q, const AuditHead& h, std::string_view itemID);

// A stored count; a missing row reads as not existing.
struct StoredCount {
  bool exists = false;
  double counted = 0;
  std::string serials;
  double book = 0;
  std::string bookSerials;
  std::string firstAt;
};
StoredCount readCount(sqlite::Conn& q, std::string_view auditID, std::string_view itemID);

// Checks and writes one change of an item's count (none: a clear) with its
// log row; answers the count as it was.
StoredCount writeCount(sqlite::WriteTx& tx, const AuditHead& h, const AuditItem& it, std::optional<double> count,
                       const std::vector<std::string>& serials, std::string_view how, const AuditActor& by);

// The item's live stock: opening plus every signed line, rounded.
double liveStock(sqlite::Conn& q, std::string_view itemID);
// The serials in stock (count above 0), byte order, beside the whole map.
std::vector<std::string> inStockSerials(sqlite::Conn& q, std::string_view itemID,
                                        std::map<std::string, int64_t>* all = nullptr);

// The item's listing row as q sees it now, into the hit.
void auditHit(sqlite::Conn& q, const AuditHead& h, std::string_view itemID, AuditHit& hit);

// Joined by ", ".
std::string joinList(const std::vector<std::string>& list);

// ---- Reports -----------------------------------------------------------------

// The stock book's line sums and core's item places, as the reports name them.
using stockbook::ItemLineSums;
using core::ItemPlaces;
using stockbook::LineSums;
using stockbook::LotSum;
using stockbook::PlacedLineSums;

// One stock move as the ledgers and histories read it. Its columns are read
// from the stock moves "m" (kind 0 an opening row, 1 a bill's line) joined
// to the bill "s" of a line.
struct LedgerMove {
  bool Opening = false;
  std::string Date, ID, Type, No, Party;  // Type "opening" and No "" for an opening row
  double Qty = 0;                         // signed: in above 0
  int64_t Rate = 0;
};
const core::FieldTable<LedgerMove>& ledgerMoveFields();
// A ledger row of a move, its quantities rounded and its balance left to the
// caller.
ItemLedgerRow ledgerRowOf(LedgerMove&& m);
// A serial trail's move: the ledger move's voucher, and whether it brought
// the serial in.
SerialMove serialMoveOf(LedgerMove&& m);

// The fields an ItemOrder is read from (see stock/sort_keys.h).
const core::FieldTable<ItemOrder>& itemOrderFields();

// The texts an item row of the stock summary or valuation shows (id, name,
// group, unit, parent id, parent, size, colour), kept packed: a report of
// every item holds all of them until they are sorted, so each item's texts
// go end to end into one buffer (each after its length) instead of eight
// strings per item. Row is any record with those eight fields.
class ItemTexts {
 public:
  template <class Row>
  void add(const Row& row) {
    at_.push_back(texts_.size());
    for (const std::string* t : fieldsOf(row)) put(*t);
  }
  std::size_t size() const { return at_.size(); }
  // The id of item k; it stays valid while no item is added.
  std::string_view id(std::size_t k) const { return text(at_[k]); }
  // Item k's texts into row.
  template <class Row>
  void get(std::size_t k, Row& row) const {
    std::size_t at = at_[k];
    for (std::string* t : fieldsOf(row)) {
      const std::string_view v = text(at);
      t->assign(v);
      at += sizeof(uint32_t) + v.size();
    }
  }

 private:
  template <class Row>
  static auto fieldsOf(Row& row) {
    return std::array{&row.ID, &row.Name, &row.Group, &row.Unit, &row.ParentID, &row.Parent, &row.Size, &row.Colour};
  }
  void put(std::string_view t);
  std::string_view text(std::size_t at) const;

  std::string texts_;
  std::vector<std::size_t> at_;  // where each item's texts start in texts_
};

}  // namespace zlm::stock
