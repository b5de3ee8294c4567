// Cancelling a voucher: it keeps its rows and its number but stops counting.
// The money vouchers that settled it are unlinked, its stock movement ends,
// the orders and challans made into it come back to life, and an exchange
// goes as a pair. Everything runs in the caller's one write transaction, so
// a refusal of either half leaves every row as it was.
#include <set>

#include "accounts/postings.h"
#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sales/internal.h"
#include "sales/pricing.h"
#include "sales/sale.h"
#include "sqlite/rows.h"
#include "stock/voucher_rows.h"

namespace zlm::sales {

using core::InvalidError;
using sqlite::Conn;

namespace {

constexpr std::size_t kMaxCancelNote = 200;

// Gives a source back the stock its lines moved before it was made into the
// voucher being cancelled; what was made into the source in turn stays still,
// so the goods move on the newest standing voucher of the chain alone.
// A stocked line of a source as it moved goods: its units and their sign.
struct SourceLine {
  int64_t Ln = 0;
  double Qty = 0, Per = 1;
  int64_t Effect = 0;
};

const core::FieldTable<SourceLine>& sourceLineFields() {
  using core::Field;
  using L = SourceLine;
  static const core::FieldTable<L> table{
      Field("ln", &L::Ln).column("l.ln"),
      Field("qty", &L::Qty).column("l.qty + l.free"),
      Field("per", &L::Per).column("l.per"),
      Field("effect", &L::Effect).column("s.stock_effect"),
  };
  return table;
}

void giveStockBack(sqlite::WriteTx& tx, std::string_view sourceID) {
  std::vector<SourceLine> rows;
  {
    static const std::string sql = "SELECT " + sourceLineFields().Columns() +
                                   " FROM sale_lines l JOIN sales s ON s.id = l.sale_id JOIN items i ON i.id = "
                                   "l.item_id WHERE l.sale_id = ? AND i.stockable <> 0 ORDER BY l.ln";
    sqlite::Stmt st = tx.query(sql, sourceID);
    while (st.next()) sourceLineFields().ReadColumns(sqlite::StmtRow(st), rows.emplace_back());
  }
  for (const SourceLine& r : rows)
    tx.exec("UPDATE sale_lines SET stock_qty = ? WHERE sale_id = ? AND ln = ?",
            billing::RoundQty(r.Qty * r.Per * static_cast<double>(r.Effect)), sourceID, r.Ln);
  tx.exec(
      "WITH RECURSIVE chain(id) AS (SELECT id FROM sales WHERE converted_to = ?1 "
      "UNION SELECT s.id FROM sales s JOIN chain c ON s.converted_to = c.id) "
      "UPDATE sale_lines SET stock_qty = 0 WHERE sale_id IN (SELECT id FROM chain) AND stock_qty <> 0",
      sourceID);
}

// Cancels one voucher inside tx. As one half of an exchange the refund is
// the voucher's own paid amount, whatever was posted.
// What a voucher's own row decides about its cancelling.
struct Cancelled {
  std::string No, BillDate, Party;
  Money Paid = 0;
  std::string Cancelled, ConvertedTo, VType;
};

const core::FieldTable<Cancelled>& cancelledFields() {
  using core::Field;
  using C = Cancelled;
  static const core::FieldTable<C> table{
      Field("no", &C::No).column("series || '-' || bill_no"),
      Field("billDate", &C::BillDate).column("bill_date"),
      Field("party", &C::Party).column("COALESCE(party_id, '')"),
      Field("paid", &C::Paid).column("paid"),
      Field("cancelled", &C::Cancelled).column("cancelled"),
      Field("convertedTo", &C::ConvertedTo).column("converted_to"),
      Field("vtype", &C::VType).column("vtype"),
  };
  return table;
}

// The columns a cancel writes on the voucher's row, which its save and edit
// keep as inserted.
const core::FieldTable<stock::VoucherRow>& cancelMarkFields() {
  using core::Field;
  using V = stock::VoucherRow;
  static const core::FieldTable<V> table{
      Field("cancelled", &V::Cancelled).stored("cancelled"),
      Field("refund", &V::Refund).stored("refund"),
      Field("refundMode", &V::RefundMode).stored("refund_mode"),
      Field("refundLedger", &V::RefundLedger).stored("refund_ledger"),
      Field("cancelNote", &V::CancelNote).stored("cancel_note"),
      Field("editedAt", &V::EditedAt).stored("edited_at"),
  };
  return table;
}

void cancelOne(sqlite::WriteTx& tx, std::string_view id, bool exchangeHalf, const std::string& date, Money refund,
               const std::string& mode, const std::string& note) {
  Cancelled row;
  {
    static const std::string sql = "SELECT " + cancelledFields().Columns() + " FROM sales WHERE id = ?";
    sqlite::Stmt st = tx.query(sql, id);
    if (!st.next()) throw core::NotFoundError("sale " + std::string(id));
    cancelledFields().ReadColumns(sqlite::StmtRow(st), row);
  }
  const std::string &no = row.No, &billDate = row.BillDate, &party = row.Party, &cancelled = row.Cancelled,
                    &convertedTo = row.ConvertedTo, &vtype = row.VType;
  const Money paid = row.Paid;
  if (exchangeHalf) refund = paid;

  if (vtype == "stock_audit")
    throw InvalidError(core::Format("%s is a stock audit. To take it back, open Stock audit and undo it there.", no));
  if (!cancelled.empty()) throw InvalidError(core::Format("%s is already cancelled", no));
  if (!convertedTo.empty()) {
    std::string other = LabelOf(tx, convertedTo);
    throw InvalidError(core::Format("%s is already made into %s. Cancel %s first.", no, other, other));
  }
  if (auto ret = tx.oneText("SELECT series || '-' || bill_no FROM standing_vouchers WHERE return_of = ? "
                            "ORDER BY created_at, rowid LIMIT 1",
                            id)) {
    throw InvalidError(core::Format("Goods of %s are returned on %s. Cancel %s first.", no, *ret, *ret));
  }
  if (date < billDate) throw InvalidError(core::Format("Cancel date cannot be before the voucher date (%s)", billDate));
  if (refund < 0 || refund > paid)
    throw InvalidError(core::Format("Refund cannot be more than the %s paid on %s", MoneyText(paid), no));
  if (party.empty() && refund != paid)
    throw InvalidError(
        core::Format("%s has no party, so the %s paid on it must be given back in full", no, MoneyText(paid)));
  if (refund != 0 && mode != "cash" && mode != "upi" && mode != "card")
    throw InvalidError("Choose how the money is given back");

  // The refund keeps the ledger its mode reaches today, as a payment does, so
  // a later change of where UPI or card money goes leaves it where it was.
  stock::VoucherRow mark;
  mark.Cancelled = date;
  mark.Refund = refund;
  mark.RefundMode = refund == 0 ? std::string() : mode;
  mark.RefundLedger = mark.RefundMode.empty() ? std::string() : accounts::MoneyLedger(tx, mark.RefundMode);
  mark.CancelNote = note;
  mark.EditedAt = core::Timestamp();
  static const std::string markSql = cancelMarkFields().UpdateSql("sales", "id = ?");
  sqlite::Update(tx, markSql, cancelMarkFields(), mark, id);
  // The money vouchers that settled it become the party's free money again.
  tx.exec(
      "UPDATE sales SET due = due + COALESCE((SELECT SUM(amount) FROM entry_bills WHERE sale_id = ?1), 0) WHERE id = "
      "?1",
      id);
  tx.exec("DELETE FROM entry_bills WHERE sale_id = ?", id);
  tx.exec("UPDATE sale_lines SET stock_qty = 0 WHERE sale_id = ?", id);
  for (const std::string& source : sourceIDs(tx, id)) giveStockBack(tx, source);
  tx.exec("UPDATE sales SET converted_to = '' WHERE converted_to = ?", id);
}

// The other half of an exchange, and the voucher's party.
struct Pair {
  std::string Partner, Party;
};

const core::FieldTable<Pair>& pairFields() {
  static const core::FieldTable<Pair> table{
      core::Field("partner", &Pair::Partner).column("exchange"),
      core::Field("party", &Pair::Party).column("COALESCE(party_id, '')"),
  };
  return table;
}

}  // namespace

void CancelInput::read(const core::JsonIn& in) {
  in.get("date", Date);
  in.get("refund", Refund);
  in.get("mode", Mode);
  in.get("note", Note);
}

void CancelSale(sqlite::WriteTx& tx, std::string_view id, const CancelInput& in) {
  std::string date = in.Date.empty() ? core::LocalDate(core::ProgramClock().now()) : in.Date;
  if (!core::IsDate(date)) throw InvalidError("Cancel date is not valid");
  std::string note = core::Tidy(in.Note);
  if (core::LetterCount(note) > kMaxCancelNote) throw InvalidError("Reason is too long");

  Pair pair;
  {
    static const std::string sql = "SELECT " + pairFields().Columns() + " FROM sales WHERE id = ?";
    sqlite::Stmt st = tx.query(sql, id);
    if (!st.next()) throw core::NotFoundError("sale " + std::string(id));
    pairFields().ReadColumns(sqlite::StmtRow(st), pair);
  }
  const std::string &partner = pair.Partner, &party = pair.Party;

  std::set<std::string> parties{party};
  if (partner.empty()) {
    cancelOne(tx, id, false, date, in.Refund, in.Mode, note);
  } else {
    cancelOne(tx, id, true, date, 0, in.Mode, note);
    cancelOne(tx, partner, true, date, 0, in.Mode, note);
    // The pair names one party; should they ever differ, both are matched again.
    parties.insert(tx.oneText("SELECT COALESCE(party_id, '') FROM sales WHERE id = ?", partner).value_or(""));
  }
  for (const std::string& p : parties) RematchAdvances(tx, p);
}

}  // namespace zlm::sales
