#include "store/clear.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/fields.h"

namespace zlm::store {

namespace {

// Rows go before the rows they point at, as the schema's foreign keys ask.
constexpr std::string_view kBills[] = {
    "DELETE FROM stock_audit_log",
    "DELETE FROM stock_audit_items",
    "DELETE FROM stock_audits",
    // The stock and the parties' balances kept at quarters' first days go
    // before the payments, lines, bills and voucher lines, the marks first,
    // so removing each row has no mark left to take it out of.
    "DELETE FROM stock_marks",
    "DELETE FROM item_mark_sums",
    "DELETE FROM item_mark_groups",
    "DELETE FROM party_mark_sums",
    "DELETE FROM party_mark_totals",
    "DELETE FROM sale_payments",
    "DELETE FROM sale_lines",
    "DELETE FROM sales",
    "DELETE FROM entry_bills",
    "DELETE FROM entry_lines",
    "DELETE FROM entries",
    // Advance set-offs join a bill to a receipt; with both gone they would
    // point at nothing.
    "DELETE FROM adv_adjust",
    "DELETE FROM item_barcodes WHERE sale_id <> ''",
    "DELETE FROM kot_lines",
    "DELETE FROM kots",
    "DELETE FROM dine_log",
    "DELETE FROM dine_orders",
    "DELETE FROM wa_outbox",
    // Numbering of bills, vouchers, kitchen tickets and orders starts again.
    "DELETE FROM counters WHERE name LIKE 'sale:%' OR name LIKE 'entry:%' OR name LIKE 'kot:%' OR name LIKE 'dine:%'",
    "DELETE FROM settings WHERE key IN ('book_years', 'year_kept')",
    // The cost book's checkpoint holds the costed lines of the bills gone;
    // with the changes logged above it would be read as stale anyway.
    "DELETE FROM cost_checkpoint",
};

// After the bills: what was entered, down to the chart of accounts.
constexpr std::string_view kAll[] = {
    "DELETE FROM opening_stock",
    "DELETE FROM bill_names",
    "DELETE FROM item_barcodes",
    "DELETE FROM item_photos",
    "DELETE FROM items",
    "DELETE FROM item_groups",
    "DELETE FROM parties",
    "DELETE FROM people",
    "UPDATE accounts SET opening = 0, opening_date = '' WHERE opening <> 0 OR opening_date <> ''",
};

}  // namespace

namespace {

// The counts and the subqueries they are read by.
const core::FieldTable<DataCounts>& dataCountFields() {
  using core::Field;
  using R = DataCounts;
  static const core::FieldTable<R> table{
      Field("bills", &R::Bills).column("(SELECT count(*) FROM sales)"),
      Field("entries", &R::Entries).column("(SELECT count(*) FROM entries)"),
      Field("items", &R::Items).column("(SELECT count(*) FROM items)"),
      Field("groups", &R::Groups).column("(SELECT count(*) FROM item_groups)"),
      Field("parties", &R::Parties).column("(SELECT count(*) FROM parties)"),
      Field("people", &R::People).column("(SELECT count(*) FROM people)"),
  };
  return table;
}

}  // namespace

void to_json(core::Json& j, const DataCounts& d) { dataCountFields().Write(d, j); }

DataCounts CountData(sqlite::Conn& c) {
  sqlite::Stmt st = c.query("SELECT " + dataCountFields().Columns());
  DataCounts d;
  if (st.next()) dataCountFields().ReadColumns(sqlite::StmtRow(st), d);
  return d;
}

void ClearData(sqlite::WriteTx& tx, std::string_view mode) {
  if (mode != "bills" && mode != "all") throw core::InvalidError("Choose what to clear.");
  for (std::string_view sql : kBills) tx.exec(sql);
  if (mode == "all") {
    for (std::string_view sql : kAll) tx.exec(sql);
  }
}

}  // namespace zlm::store
