// GST paid on advances set off against the party's later tax invoices.
#include "accounts/advances.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/fields.h"

namespace zlm::accounts {

namespace {

struct AdvanceUse {
  std::string id, date;
  int64_t value = 0, tax = 0, usedV = 0, usedTax = 0;
  int64_t bp = 0;
};

// A receipt's advance of the party, over "entries e", the tax on it from its
// tax line.
const core::FieldTable<AdvanceUse>& advanceUseFields() {
  using core::Field;
  static const core::FieldTable<AdvanceUse> table{
      Field("id", &AdvanceUse::id).column("e.id"),
      Field("date", &AdvanceUse::date).column("e.date"),
      Field("value", &AdvanceUse::value).column("e.adv_value"),
      Field("bp", &AdvanceUse::bp).column("e.adv_bp"),
      Field("tax", &AdvanceUse::tax)
          .column("COALESCE((SELECT -l.tax FROM advance_tax_lines l WHERE l.entry_id = e.id), 0)"),
  };
  return table;
}

struct AdvanceInvoice {
  std::string id, date;
  int64_t taxable = 0;
};

const core::FieldTable<AdvanceInvoice>& advanceInvoiceFields() {
  using core::Field;
  static const core::FieldTable<AdvanceInvoice> table{
      Field("id", &AdvanceInvoice::id).column("id"),
      Field("date", &AdvanceInvoice::date).column("bill_date"),
      Field("taxable", &AdvanceInvoice::taxable).column("taxable"),
  };
  return table;
}

}  // namespace

int64_t AdvanceShare(int64_t tax, int64_t part, int64_t value) {
  // tax × part ÷ value, half up, exact however large the advance.
  return static_cast<int64_t>((static_cast<__int128>(tax) * part + value / 2) / value);
}

void RematchAdvances(sqlite::WriteTx& tx, std::string_view partyID) {
  if (partyID.empty()) return;
  std::vector<AdvanceUse> advances;
  {
    static const std::string sql =
        "SELECT " + advanceUseFields().Columns() +
        " FROM entries e WHERE e.party_id = ? AND e.kind = 'receipt' AND e.adv_bp > 0 AND e.adv_value > 0 "
        "ORDER BY e.date, e.created_at";
    sqlite::Stmt st = tx.query(sql, partyID);
    while (st.next()) advanceUseFields().ReadColumns(sqlite::StmtRow(st), advances.emplace_back());
  }
  std::vector<AdvanceInvoice> invoices;
  {
    static const std::string sql =
        "SELECT " + advanceInvoiceFields().Columns() +
        " FROM live_vouchers WHERE party_id = ? AND vtype NOT LIKE 'purchase%' "
        "AND vtype NOT LIKE '%\\_return' ESCAPE '\\' AND vtype NOT LIKE '%\\_order' ESCAPE '\\' "
        "AND vtype NOT LIKE '%\\_challan' ESCAPE '\\' AND ledger_effect <> 0 "
        "AND amount_only = 0 ORDER BY bill_date, created_at";
    sqlite::Stmt st = tx.query(sql, partyID);
    while (st.next()) advanceInvoiceFields().ReadColumns(sqlite::StmtRow(st), invoices.emplace_back());
  }
  tx.exec(
      "DELETE FROM adv_adjust WHERE sale_id IN (SELECT id FROM sales WHERE party_id = ?1) "
      "OR entry_id IN (SELECT id FROM entries WHERE party_id = ?1)",
      partyID);
  tx.exec("UPDATE sales SET adv_tax = 0 WHERE party_id = ? AND adv_tax <> 0", partyID);
  for (const AdvanceInvoice& inv : invoices) {
    int64_t left = inv.taxable, setOff = 0;
    for (AdvanceUse& a : advances) {
      if (left <= 0) break;
      if (a.date > inv.date || a.usedV == a.value) continue;
      int64_t part = std::min(a.value - a.usedV, left);
      int64_t share = a.usedV + part == a.value ? a.tax - a.usedTax : AdvanceShare(a.tax, part, a.value);
      a.usedV += part;
      a.usedTax += share;
      tx.exec("INSERT INTO adv_adjust (sale_id, entry_id, bp, taxable, tax) VALUES (?, ?, ?, ?, ?)", inv.id, a.id, a.bp,
              part, share);
      left -= part;
      setOff += share;
    }
    if (setOff != 0) tx.exec("UPDATE sales SET adv_tax = ? WHERE id = ?", setOff, inv.id);
  }
}

}  // namespace zlm::accounts
