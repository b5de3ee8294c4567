/*
 * Settles a party's bills and opening balance with its receipts and payments, through entry_bills
 * rows and the stored sales.due. The two move together inside one write transaction: a link to a
 * bill lowers its due by the same amount and removing the link raises it again, while the opening
 * has no stored remainder and is worked out from its links. When a voucher is changed, UnlinkBills
 * has to run before KeepBills, which trims the removed links and passes them to LinkBills for the
 * full checks. LinkFreeMoney instead takes the dues from PartyDuesOf and the unlinked money from
 * freeEntries and adds to the links already there.
 */
#include "accounts/dues.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"

namespace zlm::accounts {

using core::InvalidError;
using sqlite::Conn;
using sqlite::Stmt;

namespace {

constexpr std::size_t kMaxBillsSettled = 500;

// Writes hundredths as a decimal for the error sentences. The sign is kept apart because the whole
// part of a small negative is 0: -5 gives "-0.05". Negating as unsigned keeps the smallest int64_t
// from overflowing.
std::string duesMoney(int64_t m) {
  const char* sign = m < 0 ? "-" : "";
  const uint64_t a = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  return core::Format("%s%d.%02d", sign, static_cast<int64_t>(a / 100), static_cast<int64_t>(a % 100));
}

// What the party's key carries on a receipt or payment, positive: the lines
// after the money line on the party, times -l (+1 receipt, -1 payment).
int64_t partyAmount(std::string_view partyID, const std::vector<PostLine>& lines, int64_t l) {
  const std::string key = PartyKey(partyID);
  int64_t t = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i].Account == key) t += lines[i].Amount;
  // A receipt puts a negative amount on the party and a payment a positive one, so -500 on a
  // receipt and 500 on a payment both give 500.
  return -l * t;
}

// Adds amount to the voucher's link to a bill (or the opening, ''), making
// the link when there is none.
void addLink(sqlite::WriteTx& tx, std::string_view entryID, std::string_view saleID, int64_t amount) {
  // The voucher may already hold a part link to the same bill, so the amount is added to that row.
  // This touches only the link; for a bill the caller must also lower sales.due.
  tx.exec(
      "INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES (?, ?, ?) "
      "ON CONFLICT (entry_id, sale_id) DO UPDATE SET amount = amount + excluded.amount",
      entryID, saleID, amount);
}

// A receipt or payment of the party whose money went through a cash or bank
// account, with what of it is not linked yet.
struct FreeEntry {
  std::string id, kind;
  int64_t free = 0;
};

// A money voucher "e" of the party as read: what its lines put on the
// party, and what of that its links to the opening and to bills hold.
struct EntryLinks {
  std::string ID, Kind;
  // OnParty and ToBills are signed, ToBills by each bill's sg, while ToOpening is a plain sum of
  // link amounts. freeEntries relies on this difference.
  int64_t OnParty = 0, ToOpening = 0, ToBills = 0;
};

const core::FieldTable<EntryLinks>& entryLinksFields() {
  using core::Field;
  using R = EntryLinks;
  // The subqueries refer to the outer row as e, so a query using these columns must give entries
  // that alias. The test ln > 0 leaves out the money line, as partyAmount does by starting at
  // index 1.
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("e.id"),
      Field("kind", &R::Kind).column("e.kind"),
      Field("onParty", &R::OnParty)
          .column("(SELECT COALESCE(SUM(l.amount), 0) FROM entry_lines l WHERE l.entry_id = e.id AND l.ln > 0 "
                  " AND l.account = 'p:' || e.party_id)"),
      Field("toOpening", &R::ToOpening)
          .column("(SELECT COALESCE(SUM(b.amount), 0) FROM entry_bills b WHERE b.entry_id = e.id AND b.sale_id = '')"),
      Field("toBills", &R::ToBills)
          .column("(SELECT COALESCE(SUM(b.amount * s.sg), 0) FROM entry_bills b JOIN sales s ON s.id = b.sale_id "
                  " WHERE b.entry_id = e.id AND b.sale_id <> '')"),
  };
  return table;
}

// An open bill of the party over live_vouchers: read from its row and
// written as JSON by the one table.
const core::FieldTable<DueBill>& dueBillFields() {
  using core::Field;
  using R = DueBill;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("vtype", &R::VType).column("vtype"),
      Field("no", &R::No).column("series || '-' || bill_no"),
      Field("date", &R::Date).column("bill_date"),
      Field("total", &R::Total).column("total"),
      Field("due", &R::Due).column("due"),
      Field("sign", &R::Sign).column("sg"),
  };
  return table;
}

// A voucher's link to a bill "s" (or to the opening, when the bill is '').
const core::FieldTable<EntryBill>& entryBillRowFields() {
  using core::Field;
  using R = EntryBill;
  // The COALESCE defaults serve a link without a sales row, such as the opening: it reads as no
  // number, no date and sign 0.
  static const core::FieldTable<R> table{
      Field("saleId", &R::SaleID).column("b.sale_id"),
      Field("amount", &R::Amount).column("b.amount"),
      Field("no", &R::No).column("COALESCE(s.series || '-' || s.bill_no, '')"),
      Field("date", &R::Date).column("COALESCE(s.bill_date, '')"),
      Field("sign", &R::Sign).column("COALESCE(s.sg, 0)"),
  };
  return table;
}

// A bill ticked on a receipt or payment, as its checks read it.
struct TickedBill {
  std::string Party, No;
  int64_t Sign = 0, Ledger = 0;
  std::string ConvertedTo, Cancelled;
  int64_t Due = 0;
};

const core::FieldTable<TickedBill>& tickedBillFields() {
  using core::Field;
  using R = TickedBill;
  static const core::FieldTable<R> table{
      Field("party", &R::Party).column("COALESCE(party_id, '')"),
      Field("no", &R::No).column("series || '-' || bill_no"),
      Field("sign", &R::Sign).column("sg"),
      Field("ledger", &R::Ledger).column("ledger_effect"),
      Field("convertedTo", &R::ConvertedTo).column("converted_to"),
      Field("cancelled", &R::Cancelled).column("cancelled"),
      Field("due", &R::Due).column("due"),
  };
  return table;
}

std::vector<FreeEntry> freeEntries(Conn& q, std::string_view partyID) {
  static const std::string sql =
      "SELECT " + entryLinksFields().Columns() +
      " FROM entries e WHERE e.party_id = ? AND e.kind IN ('receipt', 'payment') AND substr(e.money, 1, 2) <> 'p:' "
      "ORDER BY e.date, e.created_at";
  Stmt st = q.query(sql, partyID);
  std::vector<FreeEntry> out;
  EntryLinks e;
  while (st.next()) {
    entryLinksFields().ReadColumns(sqlite::StmtRow(st), e);
    const int64_t k = e.Kind == "receipt" ? 1 : -1;
    // Turns all three sums to the voucher's own direction. A receipt with -1000 on the party, 200
    // linked to the opening and 300 to a bill of sign 1 has 1000 - 200 - 300 = 500 free. A linked
    // bill of the opposite sign adds to what is free.
    const int64_t free = -k * e.OnParty - e.ToOpening - k * e.ToBills;
    if (free > 0) out.push_back({e.ID, e.Kind, free});
  }
  return out;
}

}  // namespace

// The opening has an empty date and so sorts first, and the newest bill comes last. KeepBills
// depends on this order when it trims from the end.
std::vector<EntryBill> EntryBillsOf(Conn& q, std::string_view entryID) {
  static const std::string sql =
      "SELECT " + entryBillRowFields().Columns() +
      " FROM entry_bills b LEFT JOIN sales s ON b.sale_id <> '' AND s.id = b.sale_id "
      "WHERE b.entry_id = ? ORDER BY COALESCE(s.bill_date, ''), COALESCE(s.created_at, ''), b.sale_id";
  Stmt st = q.query(sql, entryID);
  std::vector<EntryBill> out;
  while (st.next()) entryBillRowFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

std::vector<EntryBill> UnlinkBills(sqlite::WriteTx& tx, std::string_view entryID) {
  // The links must be read before they are deleted: their amounts go back to the dues here, and
  // KeepBills needs the list afterwards.
  std::vector<EntryBill> old = EntryBillsOf(tx, entryID);
  for (const EntryBill& b : old)
    if (!b.SaleID.empty()) tx.exec("UPDATE sales SET due = due + ? WHERE id = ?", b.Amount, b.SaleID);
  if (!old.empty()) tx.exec("DELETE FROM entry_bills WHERE entry_id = ?", entryID);
  return old;
}

// Keeps the sign of the opening and moves towards zero as it is settled: 1000 with 300 linked from
// receipts leaves 700, and -1000 with 400 linked from payments leaves -600. An unknown party gives
// 0.
int64_t OpeningLeft(Conn& q, std::string_view partyID) {
  return q
      .oneInt(
          "SELECT p.opening - COALESCE((SELECT SUM(CASE e.kind WHEN 'receipt' THEN b.amount WHEN 'payment' THEN "
          "-b.amount ELSE 0 END) FROM entries e JOIN entry_bills b ON b.entry_id = e.id AND b.sale_id = '' "
          "WHERE e.party_id = p.id), 0) FROM parties p WHERE p.id = ?",
          partyID)
      .value_or(0);
}

// Checks and writes go bill by bill, and the total is compared only at the end, so a throw can
// come after some dues were lowered. The caller must then let the transaction roll back. The
// voucher must have no links to the same bills yet, as the insert here does not merge.
void LinkBills(sqlite::WriteTx& tx, std::string_view partyID, const std::vector<PostLine>& lines,
               const EntryInput& in) {
  if (!in.Bills || in.Bills->empty()) return;
  const std::vector<EntryBill>& bills = *in.Bills;
  if (in.Kind != "receipt" && in.Kind != "payment") throw InvalidError("Only a receipt or a payment can settle bills");
  if (partyID.empty() || (in.Money.size() >= 2 && in.Money.starts_with("p:")))
    throw InvalidError("Choose the party whose bills this settles");
  if (bills.size() > kMaxBillsSettled)
    throw InvalidError(core::Format("One entry can settle at most %d bills", static_cast<int64_t>(kMaxBillsSettled)));
  const int64_t l = in.Kind == "receipt" ? 1 : -1;
  std::set<std::string> seen;
  int64_t s = 0;
  for (const EntryBill& b : bills) {
    // Trimmed before the duplicate check, so the same id with stray spaces still counts as ticked
    // twice. An empty id means the opening balance, which can also be ticked once only.
    const std::string id = core::TrimSpace(b.SaleID);
    if (!seen.insert(id).second) throw InvalidError("A bill is ticked twice");
    if (b.Amount < 1) throw InvalidError("Type the amount for every bill ticked");
    if (!id.empty()) {
      static const std::string sql = "SELECT " + tickedBillFields().Columns() + " FROM sales WHERE id = ?";
      Stmt st = tx.query(sql, id);
      if (!st.next()) throw InvalidError("A bill ticked no longer exists. Open the list again.");
      TickedBill bill;
      tickedBillFields().ReadColumns(sqlite::StmtRow(st), bill);
      const std::string& no = bill.No;
      const int64_t sg = bill.Sign, due = bill.Due;
      if (bill.Party != partyID) throw InvalidError(core::Format("%s is not this party's bill", no));
      if (!bill.Cancelled.empty()) throw InvalidError(core::Format("%s is cancelled", no));
      if (bill.Ledger == 0 || !bill.ConvertedTo.empty())
        throw InvalidError(core::Format("%s does not go to accounts, so nothing is due on it", no));
      if (due < b.Amount) throw InvalidError(core::Format("Only %s is due on %s", duesMoney(due), no));
      tx.exec("UPDATE sales SET due = due - ? WHERE id = ?", b.Amount, id);
      // A bill of the voucher's direction adds and one of the other direction subtracts: on a
      // receipt, a bill of 1000 with sign 1 and one of 200 with sign -1 come to 800.
      s += b.Amount * l * sg;
    } else {
      // Positive only when the opening runs the voucher's way. A receipt against an opening of
      // -500 gets -500 here, so any amount is refused and the message shows 0.00.
      const int64_t left = l * OpeningLeft(tx, partyID);
      if (b.Amount > left)
        throw InvalidError(
            core::Format("Only %s of the opening balance is left to settle", duesMoney(std::max<int64_t>(left, 0))));
      s += b.Amount;
    }
    tx.exec("INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES (?, ?, ?)", in.ID, id, b.Amount);
  }
  if (s < 0) throw InvalidError("The returns ticked come to more than the bills ticked");
  const int64_t t = partyAmount(partyID, lines, l);
  // Coming to less than the voucher is fine; the remainder is what freeEntries later reports as
  // free.
  if (s > t)
    throw InvalidError(
        core::Format("The bills ticked come to %s, more than the %s on this entry", duesMoney(s), duesMoney(t)));
}

// Expects the old links to be removed already, with their amounts back in the bills' dues, since
// LinkBills checks against those dues and inserts the rows afresh. With another party, or money
// that is itself a party account, the links stay dropped.
void KeepBills(sqlite::WriteTx& tx, std::string_view partyID, std::string_view oldPartyID, const EntryInput& in,
               const std::vector<PostLine>& lines, std::vector<EntryBill> old) {
  if (old.empty() || partyID.empty() || partyID != oldPartyID) return;
  if (in.Money.starts_with("p:")) return;
  const int64_t b = in.Kind == "receipt" ? 1 : -1;
  auto signedValue = [&](const EntryBill& e) { return e.SaleID.empty() ? e.Amount : e.Amount * b * e.Sign; };
  int64_t net = 0;
  for (const EntryBill& e : old) net += signedValue(e);
  // How far the old links exceed the new amount. Links of 300 and 500 on a voucher lowered to 600
  // give 200, so the later bill drops to 300 and the earlier keeps its 300.
  int64_t excess = net - partyAmount(partyID, lines, b);
  for (auto it = old.rbegin(); it != old.rend() && excess > 0; ++it) {
    // Cutting a link that counts negative would raise the net instead of lowering it, so such
    // links are kept whole.
    if (signedValue(*it) <= 0) continue;
    const int64_t take = std::min(it->Amount, excess);
    it->Amount -= take;
    excess -= take;
  }
  std::vector<EntryBill> rest;
  for (EntryBill& e : old)
    if (e.Amount > 0) rest.push_back(std::move(e));
  EntryInput again = in;
  again.Bills = std::move(rest);
  LinkBills(tx, partyID, lines, again);
}

PartyDues PartyDuesOf(Conn& q, std::string_view partyID) {
  PartyDues d;
  d.Who = GetParty(q, partyID);
  const int64_t left = OpeningLeft(q, partyID);
  // Shown only while it has the sign of the opening itself. If the opening was lowered to 300
  // after 500 was linked, -200 is left and the dues show 0.
  if ((left > 0 && d.Who.Opening > 0) || (left < 0 && d.Who.Opening < 0)) d.Opening = left;
  static const std::string sql =
      "SELECT " + dueBillFields().Columns() +
      " FROM live_vouchers WHERE party_id = ? AND ledger_effect <> 0 AND due > 0 ORDER BY bill_date, created_at "
      "LIMIT 500";
  Stmt st = q.query(sql, partyID);
  while (st.next()) dueBillFields().ReadColumns(sqlite::StmtRow(st), d.Bills.emplace_back());
  for (const FreeEntry& f : freeEntries(q, partyID)) (f.kind == "receipt" ? d.FreeIn : d.FreeOut) += f.free;
  return d;
}

// Each voucher goes first to the opening and then to the bills. With 700 free on a receipt, 400 of
// opening and a bill with 500 due, the opening takes 400 and the bill 300, leaving 200 due. One
// call reaches only the bills PartyDuesOf lists.
PartyDues LinkFreeMoney(sqlite::WriteTx& tx, std::string_view partyID) {
  PartyDues d = PartyDuesOf(tx, partyID);
  int64_t o = d.Opening;
  for (FreeEntry& f : freeEntries(tx, partyID)) {
    const int64_t k = f.kind == "receipt" ? 1 : -1;
    if (o * k > 0) {
      const int64_t amount = std::min(f.free, o * k);
      addLink(tx, f.id, "", amount);
      f.free -= amount;
      // Moves towards zero for either sign: a payment of 200 against -500 leaves -300 for the next
      // voucher.
      o -= k * amount;
    }
    for (DueBill& b : d.Bills) {
      if (f.free == 0) break;
      if (b.Sign != k || b.Due <= 0) continue;
      const int64_t amount = std::min(b.Due, f.free);
      addLink(tx, f.id, b.ID, amount);
      tx.exec("UPDATE sales SET due = due - ? WHERE id = ?", amount, b.ID);
      // The list is not read again between vouchers, so this copy must follow sales.due or the
      // next voucher would settle the same amount twice.
      b.Due -= amount;
      f.free -= amount;
    }
  }
  return PartyDuesOf(tx, partyID);
}

namespace {

// Used for writing JSON only; its fields name no columns because PartyDuesOf gathers the values
// from several queries.
const core::FieldTable<PartyDues>& partyDuesFields() {
  using core::Field;
  using R = PartyDues;
  static const core::FieldTable<R> table{
      Field("party", &R::Who, nullptr, [](const Party& p, core::Json& out) { out = PartyJson(p); }),
      Field("opening", &R::Opening),
      Field("bills", &R::Bills, dueBillFields()),
      Field("freeIn", &R::FreeIn),
      Field("freeOut", &R::FreeOut),
  };
  return table;
}

}  // namespace

core::Json PartyDuesJson(const PartyDues& d) {
  core::Json out;
  partyDuesFields().Write(d, out);
  return out;
}

}  // namespace zlm::accounts
