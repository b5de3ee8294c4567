// Vouchers made from earlier ones and returns against one: judged inside the
// save's transaction before pricing, so what they read (the sources' links,
// what was already returned) cannot change before the save commits.
#include <cmath>
#include <map>
#include <set>

#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sales/internal.h"
#include "sales/pricing.h"
#include "sales/sale.h"

namespace zlm::sales {

using core::InvalidError;
using sqlite::Conn;

namespace {

int classRank(std::string_view vtype) {
  std::string_view c = voucherClass(vtype);
  return c == "order" ? 0 : c == "challan" ? 1 : 2;
}

std::string mobileOf(Conn& tx, std::string_view partyID) {
  return tx.oneText("SELECT mobile FROM parties WHERE id = ?", partyID).value_or("");
}

std::string QtyText(double q) { return core::ShortestDouble(billing::RoundQty(q)); }

const core::FieldTable<Source>& loadedSourceFields() {
  using core::Field;
  static const core::FieldTable<Source> table{
      Field("vtype", &Source::VType).column("vtype"),
      Field("label", &Source::Label).column("series || '-' || bill_no"),
      Field("partyId", &Source::PartyID).column("COALESCE(party_id, '')"),
      Field("stockEffect", &Source::StockEffect).column("stock_effect"),
      Field("ledgerEffect", &Source::LedgerEffect).column("ledger_effect"),
      Field("advance", &Source::Advance).column("paid + adjusted"),
  };
  return table;
}

// Whether a voucher still stands to be made into another or returned.
struct Standing {
  std::string ConvertedTo, Cancelled;
};

const core::FieldTable<Standing>& standingFields() {
  static const core::FieldTable<Standing> table{
      core::Field("convertedTo", &Standing::ConvertedTo).column("converted_to"),
      core::Field("cancelled", &Standing::Cancelled).column("cancelled"),
  };
  return table;
}

// The units of an item summed over lines, as the query sums them.
struct ItemUnits {
  std::string Item;
  double Units = 0;
};

core::FieldTable<ItemUnits> itemUnitsFields(const char* item, const char* units) {
  return {core::Field("item", &ItemUnits::Item).column(item), core::Field("units", &ItemUnits::Units).column(units)};
}

// Reads rows of itemUnitsFields into out, each item's units rounded.
void readItemUnits(sqlite::Stmt& st, const core::FieldTable<ItemUnits>& fields, std::map<std::string, double>& out) {
  ItemUnits row;
  while (st.next()) {
    fields.ReadColumns(sqlite::StmtRow(st), row);
    out[row.Item] = billing::RoundQty(row.Units);
  }
}

// The bill a return is made against, as the return's checks read it.
struct ReturnedBill {
  std::string VType, Label, Party, Date;
  Money Tax = 0;
  // The party name and mobile it carries (the party's own name when it was
  // saved without one), and its place of supply.
  std::string PartyName, PartyMobile, POS;
};

const core::FieldTable<ReturnedBill>& returnedBillFields() {
  using core::Field;
  using B = ReturnedBill;
  static const core::FieldTable<B> table{
      Field("vtype", &B::VType).column("vtype"),
      Field("label", &B::Label).column("series || '-' || bill_no"),
      Field("party", &B::Party).column("COALESCE(party_id, '')"),
      Field("date", &B::Date).column("bill_date"),
      Field("tax", &B::Tax).column("tax"),
      Field("partyName", &B::PartyName)
          .column("CASE WHEN party_name <> '' THEN party_name "
                  "ELSE COALESCE((SELECT p.name FROM parties p WHERE p.id = sales.party_id), '') END"),
      Field("partyMobile", &B::PartyMobile)
          .column("CASE WHEN party_mobile <> '' THEN party_mobile "
                  "ELSE COALESCE((SELECT p.mobile FROM parties p WHERE p.id = sales.party_id), '') END"),
      Field("pos", &B::POS).column("pos"),
  };
  return table;
}

}  // namespace

bool canConvert(std::string_view from, std::string_view to) {
  return !isReturn(from) && !isReturn(to) && PurchaseSide(from) == PurchaseSide(to) && voucherClass(to) != "order" &&
         classRank(from) < classRank(to);
}

Sources loadSources(Conn& tx, SaleInput& in, const company::SaleContext& ctx) {
  Sources out;
  std::string party;
  bool first = true;
  for (const auto& id : in.Sources) {
    static const std::string sql =
        "SELECT " + loadedSourceFields().Columns() + ", " + standingFields().Columns() + " FROM sales WHERE id = ?";
    sqlite::Stmt st = tx.query(sql, id);
    if (!st.next()) throw InvalidError("A voucher being converted no longer exists. Please start again.");
    const sqlite::StmtRow row(st);
    Source s;
    loadedSourceFields().ReadColumns(row, s);
    Standing standing;
    standingFields().ReadColumns(row, standing, loadedSourceFields().ColumnCount());
    const std::string &convertedTo = standing.ConvertedTo, &cancelled = standing.Cancelled;
    if (s.VType == "stock_audit")
      throw InvalidError(core::Format("%s is a stock audit and cannot be made into another voucher", s.Label));
    if (!canConvert(s.VType, ctx.VType))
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
    if (s.PartyID.empty()) out.Walkin += s.Advance;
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

void takeOver(sqlite::WriteTx& tx, company::SaleContext& ctx, const std::vector<std::string>& ids,
              const Sources& sources) {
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

std::map<std::string, double> returnedQty(Conn& q, std::string_view returned, std::string_view leaveOut) {
  static const auto fields = itemUnitsFields("l.item_id", "SUM((l.qty + l.free) * l.per)");
  static const std::string sql = "SELECT " + fields.Columns() +
                                 " FROM sale_lines l JOIN standing_vouchers r ON r.id = l.sale_id "
                                 "WHERE r.return_of = ?1 AND r.amount_only = 0 AND r.id <> ?2 GROUP BY l.item_id";
  std::map<std::string, double> out;
  sqlite::Stmt st = q.query(sql, returned, leaveOut);
  readItemUnits(st, fields, out);
  return out;
}

double lineUnits(Conn& tx, const SaleLineInput& l) {
  double units = l.Qty + l.Free;
  if (l.Loose) {
    int64_t loose = tx.oneInt("SELECT loose FROM items WHERE id = ?", l.ItemID).value_or(0);
    if (loose > 1) units /= static_cast<double>(loose);
  }
  return units;
}

std::vector<std::string> sourceIDs(Conn& q, std::string_view id) {
  std::vector<std::string> out;
  sqlite::Stmt st = q.query("SELECT id FROM sales WHERE converted_to = ? ORDER BY bill_date, created_at", id);
  while (st.next()) out.push_back(st.text(0));
  return out;
}

std::string creditNoteLast(std::string_view billDate) {
  if (!core::IsDate(billDate)) return "9999-12-31";
  int year = std::stoi(std::string(billDate.substr(0, 4)));
  int month = std::stoi(std::string(billDate.substr(5, 2)));
  return core::Format("%04d-11-30", month <= 3 ? year : year + 1);
}

std::string showDay(std::string_view date) {
  if (!core::IsDate(date)) return std::string(date);
  return std::string(date.substr(8, 2)) + "-" + std::string(date.substr(5, 2)) + "-" + std::string(date.substr(0, 4));
}

void loadReturn(Conn& tx, SaleInput& in, const company::SaleContext& ctx) {
  if (in.ReturnOf.empty()) return;
  static const std::string sql =
      "SELECT " + returnedBillFields().Columns() + ", " + standingFields().Columns() + " FROM sales WHERE id = ?";
  sqlite::Stmt st = tx.query(sql, in.ReturnOf);
  if (!st.next()) throw InvalidError("The voucher being returned no longer exists. Please start again.");
  const sqlite::StmtRow row(st);
  ReturnedBill bill;
  returnedBillFields().ReadColumns(row, bill);
  Standing standing;
  standingFields().ReadColumns(row, standing, returnedBillFields().ColumnCount());
  const std::string &vtype = bill.VType, &label = bill.Label, &party = bill.Party, &date = bill.Date,
                    &cancelled = standing.Cancelled, &convertedTo = standing.ConvertedTo;
  const Money tax = bill.Tax;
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
    std::string last = creditNoteLast(date);
    if (in.BillDate > last)
      throw InvalidError(
          core::Format("GST allows a credit note against %s (%s) only till %s, so goods on it cannot be returned now.",
                       label, showDay(date), showDay(last)));
  }
  if (!party.empty() && party != in.Party.ID) {
    std::string mobile = mobileOf(tx, party);
    if (!in.Party.ID.empty() || (!in.Party.Mobile.empty() && in.Party.Mobile != mobile))
      throw InvalidError(core::Format("%s belongs to another party. Keep the same party on the return.", label));
    in.Party.ID = party;
  }
  // A return is a note against its bill: it is supplied where the bill was
  // and names the bill's party, unless the user typed another place or name.
  // The name is kept apart from the typed one, so that it is stored on the
  // return without renaming the party.
  if (in.POS.empty()) in.POS = bill.POS;
  if (in.Party.ID == party) {
    in.ReturnedName = bill.PartyName;
    in.ReturnedMobile = bill.PartyMobile;
  }

  std::map<std::string, double> sold;
  {
    static const auto fields = itemUnitsFields("item_id", "SUM((qty + free) * per)");
    static const std::string sql =
        "SELECT " + fields.Columns() + " FROM sale_lines WHERE sale_id = ? GROUP BY item_id";
    sqlite::Stmt lines = tx.query(sql, in.ReturnOf);
    readItemUnits(lines, fields, sold);
  }
  std::map<std::string, double> already = returnedQty(tx, in.ReturnOf, in.ID);
  std::vector<std::string> order;
  std::map<std::string, double> now;
  for (const auto& l : in.Lines) {
    auto [it, fresh] = now.try_emplace(l.ItemID, 0.0);
    if (fresh) order.push_back(l.ItemID);
    it->second = billing::RoundQty(it->second + lineUnits(tx, l));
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

// The returned bill's number and how its prices were given.
struct SoldHead {
  std::string Label, PriceMode;
  bool LUT = false;
};

const core::FieldTable<SoldHead>& soldHeadFields() {
  static const core::FieldTable<SoldHead> table{
      core::Field("label", &SoldHead::Label).column("series || '-' || bill_no"),
      core::Field("priceMode", &SoldHead::PriceMode).column("price_mode"),
      core::Field("lut", &SoldHead::LUT).column("lut"),
  };
  return table;
}

// A line of the returned bill, as far as its value per unit goes.
struct SoldLine {
  std::string ItemID;
  Money Price = 0;
  double Qty = 0, Free = 0;
  Money Disc = 0, BillDisc = 0;
  int64_t TaxBP = 0;
  double Per = 1;
};

const core::FieldTable<SoldLine>& soldLineFields() {
  using core::Field;
  using L = SoldLine;
  static const core::FieldTable<L> table{
      Field("itemId", &L::ItemID).column("item_id"), Field("price", &L::Price).column("price"),
      Field("qty", &L::Qty).column("qty"),           Field("free", &L::Free).column("free"),
      Field("disc", &L::Disc).column("disc"),        Field("billDisc", &L::BillDisc).column("bill_disc"),
      Field("taxBp", &L::TaxBP).column("tax_bp"),    Field("per", &L::Per).column("per"),
  };
  return table;
}

// 1 for a line sold by its item's unit; the loose count for a loose line.
int64_t looseDivOf(double per) { return per > 0 && per < 1 ? std::llround(1.0 / per) : 1; }

}  // namespace

void CapReturnRates(Conn& tx, const SaleInput& in, const Priced& pr) {
  if (in.ReturnOf.empty()) return;
  static const std::string headSql = "SELECT " + soldHeadFields().Columns() + " FROM sales WHERE id = ?";
  sqlite::Stmt head = tx.query(headSql, in.ReturnOf);
  if (!head.next()) throw InvalidError("The voucher being returned no longer exists. Please start again.");
  SoldHead h;
  soldHeadFields().ReadColumns(sqlite::StmtRow(head), h);
  const std::string& label = h.Label;
  const bool soldAddsTax = h.PriceMode == "exclusive" && !h.LUT;

  // The highest value per item unit that the returned bill took for each item.
  std::map<std::string, UnitValue> sold;
  static const std::string linesSql = "SELECT " + soldLineFields().Columns() + " FROM sale_lines WHERE sale_id = ?";
  sqlite::Stmt lines = tx.query(linesSql, in.ReturnOf);
  SoldLine line;
  while (lines.next()) {
    soldLineFields().ReadColumns(sqlite::StmtRow(lines), line);
    Money net = billing::Value(line.Price, line.Qty) - line.Disc - line.BillDisc;
    UnitValue v = unitValue(net, soldAddsTax, line.TaxBP, line.Qty + line.Free, looseDivOf(line.Per));
    auto [at, fresh] = sold.try_emplace(line.ItemID, v);
    if (!fresh && above(v, at->second)) at->second = v;
  }

  const bool addsTax = in.PriceMode == "exclusive";
  for (std::size_t i = 0; i < in.Lines.size(); ++i) {
    const SaleLineInput& l = in.Lines[i];
    auto on = sold.find(l.ItemID);
    if (on == sold.end()) continue;  // judged by loadReturn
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
