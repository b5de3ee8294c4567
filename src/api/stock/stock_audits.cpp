// The stock audit routes. Staff count while an audit is open; in a blind
// audit they see neither book quantities nor differences, so a count cannot
// be made to match the books. Costs and values stay with the see-cost right
// on every answer.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "api/auth.h"
#include "api/export.h"
#include "api/export_labels.h"
#include "api/stock/handlers_stock.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "billing/billing.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "http/respond.h"
#include "sheet/xlsx.h"
#include "sqlite/exact_sum.h"
#include "stock/audits.h"
#include "stock/reorder.h"

namespace zlm::api {
namespace {

// What the user may see of an audit.
struct AuditSight {
  // Both flags start false, so an AuditSight nobody has filled in hides everything.
  bool book = false;
  bool cost = false;
};

// An owner sees the books even in a blind audit, other users only when the audit is not blind, and
// a request without a user sees nothing. The cost right is settled apart from that: a staff user
// without it in an open audit gets book true and cost false.
AuditSight sightOf(const UserRef& u, const stock::Audit& a) {
  AuditSight s;
  s.book = u && (u->Admin() || !a.Blind);
  s.cost = u && seesCost(u);
  return s;
}

// Clears the totals in place, so it has to run before the audit is turned into JSON.
void hideAudit(stock::Audit& a, AuditSight s) {
  stock::AuditTotals& t = a.Totals;
  // Only the three counts named here are carried over; every other total falls back to its
  // default. A field added to AuditTotals therefore stays hidden in a blind audit until it is
  // named here.
  if (!s.book) t = stock::AuditTotals{.Items = t.Items, .Counted = t.Counted, .Pieces = t.Pieces};
  if (!s.cost) {
    t.ShortValue = 0;
    t.ExtraValue = 0;
  }
}

// The difference goes together with the book quantity, because the counted quantity and the
// difference would give the book figure back.
void hideRow(stock::AuditRow& r, AuditSight s) {
  if (!s.book) {
    r.Book = 0;
    r.Diff = 0;
  }
  if (!s.cost) r.Cost = 0;
}

// The acting user, and the device text trimmed and cut to 64 bytes (at a
// character's start, so the stored text stays valid).
stock::AuditActor actorOf(const UserRef& u, std::string_view device) {
  stock::AuditActor by;
  if (u) by.User = u->name;
  std::string d = core::TrimSpace(device);
  if (d.size() > 64) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut walks back to the byte
    // that starts it. With a three-byte character at bytes 62 to 64, the cut moves from 64 to 62
    // and the character is dropped whole.
    std::size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(d[cut]) & 0xC0) == 0x80) --cut;
    d.resize(cut);
  }
  by.Device = std::move(d);
  return by;
}

// The whole text must be a number that fits 64 bits: "25" gives 25 and "-5" gives -5, while "",
// "25a" and a number too long give 0.
int64_t wholeOf(const std::string& s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

struct ScanIn {
  std::string code;
  double qty = 0;
  std::string device;
  void read(const core::JsonIn& in) {
    in.get("code", code);
    in.get("qty", qty);
    in.get("device", device);
  }
};

// The count reads its own keys from the same JSON object that holds the device, so the two are not
// nested.
struct CountIn {
  stock::AuditCountInput count;
  std::string device;
  void read(const core::JsonIn& in) {
    count.read(in);
    in.get("device", device);
  }
};

struct DeviceIn {
  std::string device;
  void read(const core::JsonIn& in) { in.get("device", device); }
};

// The answer of a scan, a typed count or an undo, hidden for the user.
void writeHit(Server& s, ResponseWriter& w, const UserRef& u, const std::string& id, stock::AuditHit hit) {
  // The hit alone does not say whether the audit is blind, so the audit is read again, after the
  // write, to settle what this user may see of the row.
  if (hit.Row) {
    const stock::Audit a = s.read([&](sqlite::Conn& q) { return stock::AuditOf(q, id); });
    const AuditSight sight = sightOf(u, a);
    hideRow(*hit.Row, sight);
    // The flag tells something about the books, so it is cleared along with the book figures.
    if (!sight.book) hit.NotInBook = false;
  }
  WriteJson(w, 200, stock::AuditHitJson(hit));
}

// Start, finish and reopen answer the audit with its values: the owner's
// routes, but a money figure still needs the see-cost right.
void writeAudit(ResponseWriter& w, const UserRef& u, stock::Audit a) {
  // Unlike hideAudit this leaves the book counts in the answer; only the two values depend on the
  // right.
  if (!(u && seesCost(u))) {
    a.Totals.ShortValue = 0;
    a.Totals.ExtraValue = 0;
  }
  WriteJson(w, 200, stock::AuditJson(a));
}

// The audit workbook: every listed row, read into a spool and streamed into
// the sheet, so even a million rows are never held in memory.
void exportAudit(Server& s, ResponseWriter& w, const Request& r, const stock::Audit& a, const stock::AuditQuery& query,
                 AuditSight sight) {
  const std::string lang = langOf(r);
  const LabelTable& al = auditLabels();
  const LabelTable& rl = reorderLabels();
  const LabelTable& el = exportLabels();
  // The value of a difference needs both the difference and the cost, so a user with the cost
  // right still gets no money columns in a blind audit.
  const bool money = sight.book && sight.cost;
  // Heading, widths and cells are built in three places under the same conditions and must stay in
  // step: 8 columns without the books, 10 with them, 12 with money too.
  std::vector<std::string> heading = {labelOf(rl, "item", lang),     labelOf(el, "group", lang),
                                      labelOf(rl, "location", lang), labelOf(al, "barcode", lang),
                                      labelOf(el, "unit", lang),     labelOf(al, "counted", lang)};
  std::vector<double> widths = {34, 20, 14, 16, 8, 10};
  if (sight.book) {
    heading.push_back(labelOf(al, "book", lang));
    heading.push_back(labelOf(al, "diff", lang));
    widths.insert(widths.end(), {10, 10});
  }
  if (money) {
    heading.push_back(labelOf(el, "cost", lang));
    heading.push_back(labelOf(al, "diffValue", lang));
    widths.insert(widths.end(), {12, 14});
  }
  heading.push_back(labelOf(al, "serials", lang));
  heading.push_back(labelOf(al, "by", lang));
  widths.insert(widths.end(), {30, 14});
  // Counted from 0: six fixed columns are 0 to 5, book and difference 6 and 7, cost 8 and the
  // value of the difference 9. A column put in before it moves this number.
  const std::size_t valueCol = 9;  // with money columns the book columns are there too

  // The sheet's row callback holds a share of the spool, so the spool lasts as long as the sheet
  // that reads it.
  auto spool = std::make_shared<sheet::RowSpool>();
  // Summed in 128 bits, so that adding many 64-bit values cannot overflow on the way.
  __int128 total = 0;
  s.read([&](sqlite::Conn& q) {
    return stock::AuditRowsEach(q, a.ID, query, [&](stock::AuditRow& row) {
      hideRow(row, sight);
      // An item not yet counted gets a blank cell, since a 0 would read as counted and none found.
      std::vector<std::string> cells = {row.Name,    row.Group, row.Location,
                                        row.Barcode, row.Unit,  row.Done ? qty(row.Counted) : ""};
      if (sight.book) {
        cells.push_back(qty(row.Book));
        cells.push_back(row.Done ? qty(row.Diff) : "");
      }
      if (money) {
        // The value is worked out on the size of the difference and the sign put back, so 2 short
        // and 2 extra give the same amount with opposite signs.
        const int64_t value = row.Diff < 0 ? -billing::Value(row.Cost, -row.Diff) : billing::Value(row.Cost, row.Diff);
        total += value;
        cells.push_back(moneyCell(row.Cost));
        cells.push_back(moneyCell(value));
      }
      std::string serials;
      for (const auto& sn : row.Serials) serials += (serials.empty() ? "" : ", ") + sn;
      cells.push_back(std::move(serials));
      cells.push_back(row.By);
      spool->add(cells);
    });
  });
  if (money && spool->size() > 0) {
    // The total row is as wide as the heading, with blanks between the word and the amount.
    std::vector<std::string> last(heading.size());
    last[0] = labelOf(el, "total", lang);
    last[valueCol] = moneyCell(sqlite::Saturated(total));
    spool->add(last);
  }
  const std::string title = labelOf(al, "title", lang);
  std::string line = core::Format("%s %d", title, a.No);
  if (!a.Name.empty()) line += " - " + a.Name;
  std::vector<sheet::Sheet> sheets;
  sheets.push_back(titled(s, r, title, {line}, {3}, std::move(heading), {}, std::move(widths)));
  // The sheet was made without rows; they come from here one at a time, so this must be set before
  // the sheets are handed on.
  sheets.back().More = [spool](std::vector<std::string>& row) { return spool->next(row); };
  sendSheets(s, w, r, title, std::move(sheets));
}

}  // namespace

void listAudits(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  core::Json out = s.read([&](sqlite::Conn& q) {
    const company::SaleContext ctx = saleContext(s, q, "");
    core::Json audits = core::Json::array();
    for (stock::Audit& a : stock::Audits(q, ctx.Sector)) {
      // Blindness belongs to each audit, so one list can show the books of one audit and hide
      // those of the next.
      hideAudit(a, sightOf(u, a));
      audits.push_back(stock::AuditJson(a));
    }
    return core::Json{{"audits", std::move(audits)}, {"locations", stock::Locations(q, ctx.Sector)}};
  });
  WriteJson(w, 200, out);
}

void startAudit(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  stock::AuditInput in;
  ReadJson(r, in);
  // The sector is looked up inside the write transaction and comes from the shop, not from the
  // request.
  stock::Audit a = s.write([&](sqlite::WriteTx& tx) {
    const company::SaleContext ctx = saleContext(s, tx, "");
    return stock::StartAudit(tx, ctx.Sector, actorOf(u, ""), in);
  });
  writeAudit(w, u, std::move(a));
}

void getAudit(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id");
  stock::AuditQuery query;
  query.Show = r.queryValue("show");
  query.Q = r.queryValue("q");
  query.GroupID = r.queryValue("group");
  query.Location = r.queryValue("location");
  query.Limit = wholeOf(r.queryValue("limit"));
  query.Offset = wholeOf(r.queryValue("offset"));
  const bool xlsx = wantsXLSX(r);
  if (xlsx) {
    // A workbook ignores the page asked for and starts at the first row.
    query.Limit = stock::kAuditSheetRows;
    query.Offset = 0;
  }
  // The audit comes before its rows, because its blind flag decides which filter may be used on
  // them.
  stock::Audit a = s.read([&](sqlite::Conn& q) { return stock::AuditOf(q, id); });
  const AuditSight sight = sightOf(u, a);
  // Without the books a list of differences would give them away.
  if (!sight.book && (query.Show == "diff" || query.Show == "short" || query.Show == "extra" ||
                      query.Show == "zeroed" || query.Show == "matched"))
    query.Show = "counted";
  // The audit goes in with its totals unhidden: the workbook uses only its id, number and name,
  // and hides each row itself.
  if (xlsx) return exportAudit(s, w, r, a, query, sight);
  stock::AuditPage page = s.read([&](sqlite::Conn& q) { return stock::AuditRows(q, id, query); });
  core::Json rows = core::Json::array();
  for (stock::AuditRow& row : page.Rows) {
    hideRow(row, sight);
    rows.push_back(stock::AuditRowJson(row));
  }
  hideAudit(a, sight);
  // With seesBook the client can tell a hidden book quantity from a real 0.
  WriteJson(
      w, 200,
      core::Json{
          {"audit", stock::AuditJson(a)}, {"rows", std::move(rows)}, {"total", page.Total}, {"seesBook", sight.book}});
}

void auditScan(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id");
  ScanIn in;
  ReadJson(r, in);
  stock::AuditHit hit =
      s.write([&](sqlite::WriteTx& tx) { return stock::AuditScan(tx, id, in.code, in.qty, actorOf(u, in.device)); });
  writeHit(s, w, u, id, std::move(hit));
}

void auditCount(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id"), item = r.pathValue("item");
  CountIn in;
  ReadJson(r, in);
  stock::AuditHit hit =
      s.write([&](sqlite::WriteTx& tx) { return stock::AuditCount(tx, id, item, in.count, actorOf(u, in.device)); });
  writeHit(s, w, u, id, std::move(hit));
}

void auditSerials(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id"), item = r.pathValue("item");
  std::vector<std::string> list = s.read([&](sqlite::Conn& q) {
    const stock::Audit a = stock::AuditOf(q, id);
    // A user who may not see the books gets an empty list and no error.
    if (!sightOf(u, a).book) return std::vector<std::string>{};
    return stock::AuditSerials(q, id, item);
  });
  WriteJson(w, 200, core::Json(list));
}

void auditUndo(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id");
  DeviceIn in;
  ReadJson(r, in);
  // The request names no row to undo; AuditUndo gets only the audit and the actor, which is the
  // user with the device text.
  stock::AuditHit hit = s.write([&](sqlite::WriteTx& tx) { return stock::AuditUndo(tx, id, actorOf(u, in.device)); });
  writeHit(s, w, u, id, std::move(hit));
}

void finishAudit(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id");
  stock::AuditFinish in;
  ReadJson(r, in);
  stock::Audit a = s.write([&](sqlite::WriteTx& tx) {
    const company::SaleContext ctx = saleContext(s, tx, "");
    return stock::FinishAudit(tx, id, actorOf(u, ""), in, ctx.TaxSystem, ctx.Currency);
  });
  writeAudit(w, u, std::move(a));
}

void cancelAudit(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { stock::CancelAudit(tx, id, actorOf(u, "")); });
  WriteJson(w, 200, core::Json{{"ok", true}});
}

void reopenAudit(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const std::string id = r.pathValue("id");
  // Reopening reads no body and records no actor in this call, unlike start, finish and cancel.
  stock::Audit a = s.write([&](sqlite::WriteTx& tx) { return stock::ReopenAudit(tx, id); });
  writeAudit(w, u, std::move(a));
}

}  // namespace zlm::api
