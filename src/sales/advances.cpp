// GST paid on advances set off against the party's later tax invoices: the
// set-off is derived data, rebuilt for the whole party inside the write
// transaction of every change that can move it.
#include <algorithm>
#include <vector>

#include "sales/sale.h"

namespace zlm::sales {

using sqlite::Conn;

namespace {

struct Advance {
  std::string id, date;
  Money value = 0, tax = 0, usedV = 0, usedTax = 0;
  int64_t bp = 0;
};

struct Invoice {
  std::string id, date;
  Money taxable = 0;
};

}  // namespace

Money advanceShare(Money tax, Money part, Money value) {
  // tax × part ÷ value, half up, exact however large the advance.
  return static_cast<Money>((static_cast<__int128>(tax) * part + value / 2) / value);
}

void rematchAdvances(sqlite::WriteTx& tx, std::string_view partyID) {
  if (partyID.empty()) return;
  std::vector<Advance> advances;
  {
    sqlite::Stmt st = tx.query(
        "SELECT e.id, e.date, e.adv_value, e.adv_bp, "
        "       COALESCE((SELECT -l.tax FROM entry_lines l WHERE l.entry_id = e.id AND l.ln = 98), 0) "
        "FROM entries e WHERE e.party_id = ? AND e.kind = 'receipt' AND e.adv_bp > 0 AND e.adv_value > 0 "
        "ORDER BY e.date, e.created_at",
        partyID);
    while (st.next()) {
      Advance a;
      a.id = st.text(0);
      a.date = st.text(1);
      a.value = st.int64(2);
      a.bp = st.int64(3);
      a.tax = st.int64(4);
      advances.push_back(std::move(a));
    }
  }
  std::vector<Invoice> invoices;
  {
    sqlite::Stmt st = tx.query(
        "SELECT id, bill_date, taxable FROM live_vouchers WHERE party_id = ? AND vtype NOT LIKE 'purchase%' "
        "AND vtype NOT LIKE '%\\_return' ESCAPE '\\' AND vtype NOT LIKE '%\\_order' ESCAPE '\\' "
        "AND vtype NOT LIKE '%\\_challan' ESCAPE '\\' AND ledger_effect <> 0 "
        "AND amount_only = 0 ORDER BY bill_date, created_at",
        partyID);
    while (st.next()) invoices.push_back({st.text(0), st.text(1), st.int64(2)});
  }
  tx.exec(
      "DELETE FROM adv_adjust WHERE sale_id IN (SELECT id FROM sales WHERE party_id = ?1) "
      "OR entry_id IN (SELECT id FROM entries WHERE party_id = ?1)",
      partyID);
  tx.exec("UPDATE sales SET adv_tax = 0 WHERE party_id = ? AND adv_tax <> 0", partyID);
  for (const Invoice& inv : invoices) {
    Money left = inv.taxable, setOff = 0;
    for (Advance& a : advances) {
      if (left <= 0) break;
      if (a.date > inv.date || a.usedV == a.value) continue;
      Money part = std::min(a.value - a.usedV, left);
      Money share = a.usedV + part == a.value ? a.tax - a.usedTax : advanceShare(a.tax, part, a.value);
      a.usedV += part;
      a.usedTax += share;
      tx.exec("INSERT INTO adv_adjust (sale_id, entry_id, bp, taxable, tax) VALUES (?, ?, ?, ?, ?)", inv.id, a.id,
              a.bp, part, share);
      left -= part;
      setOff += share;
    }
    if (setOff != 0) tx.exec("UPDATE sales SET adv_tax = ? WHERE id = ?", setOff, inv.id);
  }
}

}  // namespace zlm::sales
