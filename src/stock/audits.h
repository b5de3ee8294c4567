#pragma once
// Stock audits: physical counts of a sector's stock, made on phones and
// scanners by several people at once while the shop keeps selling, then
// finished into one stock adjustment voucher ("stock_audit"), discarded, or
// reopened again. Each item's book quantity is frozen at its first count, so
// sales made during the count are never counted twice; every change of a
// count leaves a log row, from which each user on each device undoes their
// own last changes.
//
// Thread safety: no state is kept; every write runs in the caller's write
// transaction (the store's single writer orders counts from many devices).
// Ownership: records are plain values.
// Errors: core::InvalidError with the user's sentence, core::NotFoundError
// for an unknown audit; database errors unchanged.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"

namespace zlm::stock {

// What an audit counts: item groups (with their sub-groups) and racks.
struct AuditScope {
  std::vector<std::string> Groups;     // "groups"
  std::vector<std::string> Locations;  // "locations"
  void read(const core::JsonIn& in);
};

struct AuditTotals {
  int64_t Items = 0;       // "items"
  int64_t Counted = 0;     // "counted"
  int64_t Matched = 0;     // "matched"
  int64_t Short = 0;       // "short"
  int64_t Extra = 0;       // "extra"
  int64_t Zeroed = 0;      // "zeroed"
  double Pieces = 0;       // "pieces"
  double ShortQty = 0;     // "shortQty"
  double ExtraQty = 0;     // "extraQty"
  int64_t ShortValue = 0;  // "shortValue"
  int64_t ExtraValue = 0;  // "extraValue"
};

struct Audit {
  std::string ID;                  // "id"
  int64_t No = 0;                  // "no"
  std::string Name;                // "name"
  AuditScope Scope;                // "scope"
  std::vector<std::string> Where;  // "where": group paths, then racks
  bool Blind = false;              // "blind"
  std::string Status;              // "status": "open", "done" or "cancelled"
  std::string Missing;             // "missing"
  std::string Date;                // "date"
  std::string SaleID;              // "saleId"
  std::string SaleNo;              // "saleNo"
  std::string StartedAt;           // "startedAt"
  std::string StartedBy;           // "startedBy"
  std::string DoneAt;              // "doneAt"
  std::string DoneBy;              // "doneBy"
  std::string Note;                // "note"
  AuditTotals Totals;              // embedded: its keys stand in the audit's object
};
core::Json AuditJson(const Audit& a);

// The start request.
struct AuditInput {
  std::string Name;    // "name"
  AuditScope Scope;    // "scope"
  bool Blind = false;  // "blind"
  void read(const core::JsonIn& in);
};

// One item of an audit as listed.
struct AuditRow {
  std::string ItemID;                // "itemId"
  std::string Name;                  // "name"
  std::string Group;                 // "group"
  std::string Location;              // "location": own rack, else the parent's
  std::string Unit;                  // "unit"
  std::string Barcode;               // "barcode"
  std::string Track;                 // "track"
  int64_t Cost = 0;                  // "cost"
  bool Done = false;                 // "done": the item has a count row
  double Counted = 0;                // "counted"
  double Book = 0;                   // "book"
  double Diff = 0;                   // "diff"
  std::vector<std::string> Serials;  // "serials", left out when empty
  bool Zeroed = false;               // "zeroed", left out when false
  std::string By;                    // "by", left out when empty
  std::string At;                    // "at", left out when empty
};
core::Json AuditRowJson(const AuditRow& r);

struct AuditPage {
  std::vector<AuditRow> Rows;  // "rows"
  int64_t Total = 0;           // "total": rows matching the filters, before paging
};

// The filters of the listing.
struct AuditQuery {
  std::string Show;  // "todo", "counted", "matched", "diff", "short", "extra", "zeroed"; else every row
  std::string Q;
  std::string GroupID;
  std::string Location;
  std::string ItemID;
  int64_t Limit = 0;  // 1 to 5000, else 200; kAuditSheetRows reads a whole workbook
  int64_t Offset = 0;
};
// The page a workbook asks for: every row.
inline constexpr int64_t kAuditSheetRows = 1000000;

// The answer to a scan, a typed count or an undo.
struct AuditHit {
  std::optional<AuditRow> Row;  // "row", left out when absent
  double Change = 0;            // "change"
  std::string Serial;           // "serial", left out when empty
  bool Again = false;           // "again"
  bool NotInBook = false;       // "notInBook"
  std::string Problem;          // "problem", left out when empty
  std::string Name;             // "name"
  std::string Code;             // "code", on scans only
};
core::Json AuditHitJson(const AuditHit& h);

// A typed count: absent set and serials differ from 0 and an empty list.
struct AuditCountInput {
  std::optional<double> Set;                        // "set"
  double Add = 0;                                   // "add"
  std::optional<std::vector<std::string>> Serials;  // "serials"
  bool Clear = false;                               // "clear"
  void read(const core::JsonIn& in);
};

// Who acts: the user's name and the device text of the client.
struct AuditActor {
  std::string User;
  std::string Device;
};

// ---- Reading --------------------------------------------------------------

// The sector's audits, at most 200, highest number first.
std::vector<Audit> Audits(sqlite::Conn& q, std::string_view sector);
// One audit with its totals; NotFoundError for an unknown id.
Audit AuditOf(sqlite::Conn& q, std::string_view id);
// The listing of an audit; NotFoundError for an unknown id.
AuditPage AuditRows(sqlite::Conn& q, std::string_view id, const AuditQuery& query);
// The same rows handed one at a time (for the workbook); answers the total.
int64_t AuditRowsEach(sqlite::Conn& q, std::string_view id, const AuditQuery& query,
                      const std::function<void(AuditRow&)>& each);
// The item's book serial numbers: frozen at its first count, else in stock now.
std::vector<std::string> AuditSerials(sqlite::Conn& q, std::string_view id, std::string_view itemID);

// ---- Writing (each in the caller's one write transaction) -----------------

Audit StartAudit(sqlite::WriteTx& tx, std::string_view sector, const AuditActor& by, const AuditInput& in);
AuditHit AuditScan(sqlite::WriteTx& tx, std::string_view id, std::string_view code, double qty, const AuditActor& by);
AuditHit AuditCount(sqlite::WriteTx& tx, std::string_view id, std::string_view itemID, const AuditCountInput& in,
                    const AuditActor& by);
AuditHit AuditUndo(sqlite::WriteTx& tx, std::string_view id, const AuditActor& by);

// The finish request.
struct AuditFinish {
  std::string Missing;  // "missing": "zero" counts uncounted items as 0; anything else keeps them
  std::string Date;     // "date": empty for today
  std::string Note;     // "note"
  void read(const core::JsonIn& in);
};
// Fixes the differences and posts one adjustment voucher for them (none when
// every count matched). The company's tax system and currency go on it.
Audit FinishAudit(sqlite::WriteTx& tx, std::string_view id, const AuditActor& by, const AuditFinish& in,
                  std::string_view taxSystem, std::string_view currency);
void CancelAudit(sqlite::WriteTx& tx, std::string_view id, const AuditActor& by);
// Takes a finished audit's voucher away and opens it for counting again.
Audit ReopenAudit(sqlite::WriteTx& tx, std::string_view id);

// The counter that numbers audits: a namespace of its own, apart from the
// "sale:<series>" counters of bills.
inline constexpr std::string_view kAuditCounter = "stock_audit";
// The series of the adjustment vouchers. Voucher types' series are upper
// case, so no bill series meets it.
inline constexpr std::string_view kAuditSeries = "audit";

}  // namespace zlm::stock
