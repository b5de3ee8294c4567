// Vouchers made from earlier ones and returns against one: judged inside the
// save's transaction before pricing, so what they read (the sources' links,
// what was already returned) cannot change before the save commits.
#include <cmath>
#include <map>
#include <set>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sales/pricing.h"
#include "sales/sale.h"

namespace zlm::sales {

using core::InvalidError;
using sqlite::Conn;

namespace {

int classRank(std::string_view vtype) {
  std::string_view c = VoucherClass(vtype);
  return c == "order" ? 0 : c == "challan" ? 1 : 2;
}

std::string mobileOf(Conn& tx, std::string_view partyID) {
  return tx.oneText("SELECT mobile FROM parties WHERE id = ?", partyID).value_or("");
}

std::string QtyText(double q) { return core::ShortestDouble(billing::RoundQty(q)); }

}  // namespace

bool CanConvert(std::string_view from, std::string_view to) {
  return !IsReturn(from) && !IsReturn(to) && PurchaseSide(from) == PurchaseSide(to) &&
         VoucherClass(to) != "order" && classRank(from) < classRank(to);
}

Sources LoadSources(Conn& tx, SaleInput& in, const company::SaleContext& ctx) {
  Sources out;
  std::string party;
  bool first = true;
  for (const auto& id : in.Sources) {
    sqlite::Stmt st = tx.query(
        "SELECT vtype, series || '-' || bill_no, COALESCE(party_id, ''), stock_effect, ledger_effect, "
        "paid + adjusted, converted_to, cancelled FROM sales WHERE id = ?",
        id);
    if (!st.next()) throw InvalidError("A voucher being converted no longer exists. Please start again.");
    Source s{st.text(0), st.text(1), st.text(2), static_cast<int>(st.int64(3)), static_cast<int>(st.int64(4)),
             st.int64(5)};
    std::string convertedTo = st.text(6), cancelled = st.text(7);
    if (s.VType == "stock_audit")
      throw InvalidError(core::Format("%s is a stock audit and cannot be made into another voucher", s.Label));
    if (!CanConvert(s.VType, ctx.VType))
      throw InvalidError(core::Format("%s cannot be made into this voucher type", s.Label));
    if (!cancelled.empty())
      throw InvalidError(core::Format("%s is cancelled and cannot be made into another voucher", s.Label));
    if (!convertedTo.empty() && convertedTo != in.ID)
      throw InvalidError(core::Format("%s is already made into %s", s.Label, LabelOf(tx, convertedTo)));
    if (first) {
      party = s.PartyID;
      first = false;
    } else if (s.PartyID != party || party.empty()) {
      throw InvalidError("Only vouchers of the same party can be joined into one");
    }
    out.Advance += s.Advance;
    out.ByID.emplace(id, std::move(s));
  }
  if (!party.empty() && party != in.Party.ID) {
    std::string mobile = mobileOf(tx, party);
    if (!in.Party.ID.empty() || (!in.Party.Mobile.empty() && in.Party.Mobile != mobile))
      throw InvalidError("The order/challan belongs to another party. Keep the same party on this voucher.");
    in.Party.ID = party;
  }
  for (auto& l : in.Lines)
    if (!out.ByID.contains(l.Src)) l.Src.clear();
  return out;
}

void TakeOver(sqlite::WriteTx& tx, company::SaleContext& ctx, const std::vector<std::string>& ids, const Sources& sources) {
  for (const auto& id : ids) {
    const Source& s = sources.ByID.at(id);
    if (ctx.Voucher.Stock == 0) ctx.Voucher.Stock = s.StockEffect;
    if (ctx.Voucher.Ledger == 0) ctx.Voucher.Ledger = s.LedgerEffect;
    // From now on the goods move on the newest voucher of the chain alone.
    tx.exec(
        "WITH RECURSIVE chain(id) AS (SELECT ?1 UNION SELECT s.id FROM sales s JOIN chain c ON s.converted_to = c.id) "
        "UPDATE sale_lines SET stock_qty = 0 WHERE sale_id IN (SELECT id FROM chain) AND stock_qty <> 0",
        id);
  }
}

std::map<std::string, double> ReturnedQty(Conn& q, std::string_view returned, std::string_view leaveOut) {
  std::map<std::string, double> out;
  sqlite::Stmt st = q.query(
      "SELECT l.item_id, SUM((l.qty + l.free) * l.per) FROM sale_lines l JOIN standing_vouchers r ON r.id = l.sale_id "
      "WHERE r.return_of = ?1 AND r.amount_only = 0 AND r.id <> ?2 GROUP BY l.item_id",
      returned, leaveOut);
  while (st.next()) out[st.text(0)] = billing::RoundQty(st.real(1));
  return out;
}

double LineUnits(Conn& tx, const SaleLineInput& l) {
  double units = l.Qty + l.Free;
  if (l.Loose) {
    int64_t loose = tx.oneInt("SELECT loose FROM items WHERE id = ?", l.ItemID).value_or(0);
    if (loose > 1) units /= static_cast<double>(loose);
  }
  return units;
}

std::vector<std::string> SourceIDs(Conn& q, std::string_view id) {
  std::vector<std::string> out;
  sqlite::Stmt st = q.query("SELECT id FROM sales WHERE converted_to = ? ORDER BY bill_date, created_at", id);
  while (st.next()) out.push_back(st.text(0));
  return out;
}

std::string CreditNoteLast(std::string_view billDate) {
  if (!core::IsDate(billDate)) return "9999-12-31";
  int year = std::stoi(std::string(billDate.substr(0, 4)));
  int month = std::stoi(std::string(billDate.substr(5, 2)));
  return core::Format("%04d-11-30", month <= 3 ? year : year + 1);
}

std::string ShowDay(std::string_view date) {
  if (!core::IsDate(date)) return std::string(date);
  return std::string(date.substr(8, 2)) + "-" + std::string(date.substr(5, 2)) + "-" + std::string(date.substr(0, 4));
}

void LoadReturn(Conn& tx, SaleInput& in, const company::SaleContext& ctx) {
  if (in.ReturnOf.empty()) return;
  sqlite::Stmt st = tx.query(
      "SELECT vtype, series || '-' || bill_no, COALESCE(party_id, ''), cancelled, converted_to, bill_date, tax "
      "FROM sales WHERE id = ?",
      in.ReturnOf);
  if (!st.next()) throw InvalidError("The voucher being returned no longer exists. Please start again.");
  std::string vtype = st.text(0), label = st.text(1), party = st.text(2), cancelled = st.text(3),
              convertedTo = st.text(4), date = st.text(5);
  Money tax = st.int64(6);
  std::string_view returns = ctx.VType;
  returns.remove_suffix(std::string_view("_return").size());
  if (vtype != returns) throw InvalidError(core::Format("%s cannot be returned on this voucher type", label));
  if (!cancelled.empty()) throw InvalidError(core::Format("%s is cancelled, so nothing on it can be returned", label));
  if (!convertedTo.empty()) {
    std::string other = LabelOf(tx, convertedTo);
    throw InvalidError(
        core::Format("%s is already made into %s. Return the goods against %s.", label, other, other));
  }
  if (ctx.VType == "sale_return" && ctx.TaxSystem == "gst" && ctx.Country == "IN" && tax > 0) {
    std::string last = CreditNoteLast(date);
    if (in.BillDate > last)
      throw InvalidError(core::Format(
          "GST allows a credit note against %s (%s) only till %s, so goods on it cannot be returned now.", label,
          ShowDay(date), ShowDay(last)));
  }
  if (!party.empty() && party != in.Party.ID) {
    std::string mobile = mobileOf(tx, party);
    if (!in.Party.ID.empty() || (!in.Party.Mobile.empty() && in.Party.Mobile != mobile))
      throw InvalidError(core::Format("%s belongs to another party. Keep the same party on the return.", label));
    in.Party.ID = party;
  }

  std::map<std::string, double> sold;
  {
    sqlite::Stmt lines = tx.query(
        "SELECT item_id, SUM((qty + free) * per) FROM sale_lines WHERE sale_id = ? GROUP BY item_id", in.ReturnOf);
    while (lines.next()) sold[lines.text(0)] = billing::RoundQty(lines.real(1));
  }
  std::map<std::string, double> already = ReturnedQty(tx, in.ReturnOf, in.ID);
  std::vector<std::string> order;
  std::map<std::string, double> now;
  for (const auto& l : in.Lines) {
    auto [it, fresh] = now.try_emplace(l.ItemID, 0.0);
    if (fresh) order.push_back(l.ItemID);
    it->second = billing::RoundQty(it->second + LineUnits(tx, l));
  }
  for (const auto& item : order) {
    std::string name = tx.oneText("SELECT name FROM items WHERE id = ?", item).value_or("");
    auto on = sold.find(item);
    if (on == sold.end()) throw InvalidError(core::Format("%s is not on %s", name, label));
    if (in.AmountOnly) continue;
    double left = billing::RoundQty(on->second - (already.contains(item) ? already[item] : 0.0));
    if (left < now[item]) {
      if (left <= 0) throw InvalidError(core::Format("All %s on %s are already returned", name, label));
      throw InvalidError(core::Format("Only %s of %s are left to return on %s", QtyText(left), name, label));
    }
  }
}

namespace {

using i128 = __int128;

// The value a line puts on one of its item's units: its net value after the
// line and bill discounts, with the tax an exclusive price adds on top,
// spread over every piece it hands over, free ones included. Kept as the
// exact fraction Num / Den, in hundredths × 10000 / 1000 per item unit:
// Num = net × (10000 + added tax rate) × looseDiv, Den = thousandths of
// pieces handed over (a loose line hands over pieces / looseDiv units).
// Num stays below 2^93 even for a saturated net and Den below 2^28, so a
// cross product fits in 128 bits.
struct UnitValue {
  i128 Num = 0, Den = 1;
};

i128 taxFactor(bool addsTax, int64_t taxBP) { return 10000 + (addsTax && taxBP > 0 ? taxBP : 0); }

UnitValue unitValue(Money net, bool addsTax, int64_t taxBP, double pieces, int64_t looseDiv) {
  i128 milli = std::llround(pieces * 1000);
  UnitValue v;
  v.Num = static_cast<i128>(net < 0 ? 0 : net) * taxFactor(addsTax, taxBP) * looseDiv;
  v.Den = milli > 0 ? milli : 1;
  return v;
}

bool above(const UnitValue& a, const UnitValue& b) { return a.Num * b.Den > b.Num * a.Den; }

// 1 for a line sold by its item's unit; the loose count for a loose line.
int64_t looseDivOf(double per) { return per > 0 && per < 1 ? std::llround(1.0 / per) : 1; }

}  // namespace

void CapReturnRates(Conn& tx, const SaleInput& in, const Priced& pr) {
  if (in.ReturnOf.empty()) return;
  sqlite::Stmt head = tx.query("SELECT series || '-' || bill_no, price_mode, lut FROM sales WHERE id = ?", in.ReturnOf);
  if (!head.next()) throw InvalidError("The voucher being returned no longer exists. Please start again.");
  const std::string label = head.text(0);
  const bool soldAddsTax = head.text(1) == "exclusive" && head.int64(2) == 0;

  // The highest value per item unit that the returned bill took for each item.
  std::map<std::string, UnitValue> sold;
  sqlite::Stmt lines = tx.query(
      "SELECT item_id, price, qty, free, disc, bill_disc, tax_bp, per FROM sale_lines WHERE sale_id = ?", in.ReturnOf);
  while (lines.next()) {
    Money net = billing::Value(lines.int64(1), lines.real(2)) - lines.int64(4) - lines.int64(5);
    UnitValue v = unitValue(net, soldAddsTax, lines.int64(6), lines.real(2) + lines.real(3), looseDivOf(lines.real(7)));
    auto [at, fresh] = sold.try_emplace(lines.text(0), v);
    if (!fresh && above(v, at->second)) at->second = v;
  }

  const bool addsTax = in.PriceMode == "exclusive";
  for (std::size_t i = 0; i < in.Lines.size(); ++i) {
    const SaleLineInput& l = in.Lines[i];
    auto on = sold.find(l.ItemID);
    if (on == sold.end()) continue;  // judged by LoadReturn
    const billing::LineResult& r = pr.t.Lines[i];
    const int64_t taxBP = pr.calc[i].TaxBP;
    const int64_t looseDiv = looseDivOf(pr.per[i]);
    // The line's net may reach the bill's value for its pieces rounded up
    // to the paisa: a return of one of three pieces carrying its third of a
    // discount, rounded, must pass.
    const Money net = r.Gross - r.Disc - r.BillDisc;
    const i128 milli = std::llround((l.Qty + l.Free) * 1000);
    const i128 den = on->second.Den * looseDiv * taxFactor(addsTax, taxBP);
    const i128 allowed = (on->second.Num * milli + den - 1) / den;
    if (net <= allowed) continue;
    // The highest rate of one of this line's units, in its own price mode,
    // rounded down so that a rate typed as shown passes.
    i128 highest = on->second.Num * 1000 / (on->second.Den * taxFactor(addsTax, taxBP) * looseDiv);
    throw InvalidError(core::Format("%s was sold at %s on %s, so it cannot be returned at a higher rate",
                                    pr.items[i].Name, MoneyText(static_cast<Money>(highest)), label));
  }
}

}  // namespace zlm::sales
