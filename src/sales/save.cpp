// Pricing and saving a new voucher: the items read, stock checked, the party
// recorded, place of supply decided, the bill arithmetic run, and the head,
// lines and payments written with a number taken from the series counter,
// all inside the caller's one write transaction.
#include <algorithm>
#include <cmath>
#include <set>
#include <span>
#include <vector>
#include <nlohmann/json.hpp>

#include "accounts/parties.h"
#include "accounts/postings.h"
#include "billing/billing.h"
#include "company/numbers.h"
#include "company/years.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "items/items.h"
#include "regions/regions.h"
#include "restaurant/restaurant.h"
#include "sales/internal.h"
#include "sales/pricing.h"
#include "sales/sale.h"
#include "sqlite/rows.h"
#include "stock/lots.h"
#include "stock/voucher_rows.h"

namespace zlm::sales {

using core::InvalidError;
using core::Json;
using sqlite::Conn;

std::string MoneyText(Money m) {
  std::string sign = m < 0 ? "-" : "";
  Money a = m < 0 ? -m : m;
  return sign + core::Format("%d.%02d", a / 100, a % 100);
}

Json ObjectOf(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

std::string LabelOf(Conn& q, std::string_view id) {
  return q.oneText("SELECT series || '-' || bill_no FROM sales WHERE id = ?", id).value_or("");
}

namespace {

// An item's codes as stored on the item whose id is ?1: its main barcode
// and the JSON array of its extra codes, joined once read.
struct StoredCodes {
  std::string Main, Extra;
};

const core::FieldTable<StoredCodes>& storedCodesFields() {
  static const core::FieldTable<StoredCodes> table{
      core::Field("main", &StoredCodes::Main).column("barcode"),
      core::Field("extra", &StoredCodes::Extra)
          .column("COALESCE((SELECT json_group_array(code) FROM (SELECT code FROM item_barcodes WHERE item_id = ?1 "
                  "ORDER BY id)), '[]')"),
  };
  return table;
}

const core::FieldTable<ItemFacts>& itemFactsFields() {
  using core::Field;
  using F = ItemFacts;
  static const core::FieldTable<F> table{
      Field("name", &F::Name).column("name"),
      Field("unit", &F::Unit).column("unit"),
      Field("taxBp", &F::TaxBP).column("tax_bp"),
      Field("hsn", &F::HSN).column("hsn"),
      Field("stockable", &F::Stockable).column("stockable"),
      Field("track", &F::Track).column("track"),
      Field("loose", &F::Loose).column("loose"),
      Field("looseUnit", &F::LooseUnit).column("loose_unit"),
      Field("zeroKind", &F::ZeroKind).column("zero_kind"),
      Field("mrp", &F::MRP).column("mrp"),
  };
  return table;
}

std::optional<ItemFacts> itemFacts(Conn& tx, std::string_view id) {
  static const std::string sql =
      "SELECT " + itemFactsFields().Columns() + ", " + storedCodesFields().Columns() + " FROM items WHERE id = ?1";
  sqlite::Stmt st = tx.query(sql, id);
  if (!st.next()) return std::nullopt;
  const sqlite::StmtRow row(st);
  ItemFacts f;
  itemFactsFields().ReadColumns(row, f);
  StoredCodes codes;
  storedCodesFields().ReadColumns(row, codes, itemFactsFields().ColumnCount());
  f.Codes = stock::JoinCodes(codes.Main, codes.Extra);
  return f;
}

std::string textField(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? core::TrimSpace(it->get<std::string>()) : "";
}

struct Place {
  std::string pos, zr;
  bool igst = false;
};

Place supplyPlace(Conn& tx, const std::optional<std::string>& partyID, const company::SaleContext& ctx,
                  const SaleInput& in) {
  Place p;
  if (ctx.TaxSystem == "none" || ctx.TaxSystem == "gst_comp") return p;
  const bool purchase = PurchaseSide(ctx.VType);
  Json attrs = Json::object();
  if (partyID) {
    attrs = ObjectOf(accounts::PartyAttrs(tx, *partyID).value_or("{}"));
  } else if (in.Party.Attrs.is_object()) {
    attrs = in.Party.Attrs;
  }
  if (ctx.TaxSystem == "gst" && ctx.Country == "IN") {
    if (in.POS == "96" || (!in.POS.empty() && regions::ByCode("IN", in.POS)))
      p.pos = in.POS;
    else
      p.pos = DefaultPlace(ctx.ShopState, purchase, attrs);
    p.igst = p.pos == "96" || (!p.pos.empty() && !ctx.ShopState.empty() && p.pos != ctx.ShopState);
    if (!purchase) {
      if (p.pos == "96") {
        p.zr = "export";
      } else {
        auto it = attrs.find("sez");
        bool sez = it != attrs.end() && ((it->is_boolean() && it->get<bool>()) ||
                                         (it->is_string() && (*it == "1" || *it == "true")));
        if (sez) {
          p.zr = "sez";
          p.igst = true;
        }
      }
    }
    return p;
  }
  if (!purchase) {
    std::string country = textField(attrs, "country");
    if (!country.empty() && !core::EqualFold(country, ctx.Country)) p.zr = "export";
  }
  return p;
}

// Prices the lines, records the party and decides the place of supply and
// the totals; writes only the party record.
Priced priceLines(sqlite::WriteTx& tx, const company::SaleContext& ctx, SaleInput& in) {
  Priced pr;
  const int stockEffect = ctx.Voucher.Stock;
  const bool untaxed = ctx.TaxSystem == "none" || ctx.TaxSystem == "gst_comp";
  std::vector<std::size_t> batchLines;
  std::vector<double> units;
  stock::VoucherSerials serials;
  for (std::size_t i = 0; i < in.Lines.size(); ++i) {
    SaleLineInput& l = in.Lines[i];
    std::optional<ItemFacts> f = itemFacts(tx, l.ItemID);
    if (!f) throw InvalidError("An item on this bill no longer exists. Remove it and add it again.");
    double per = 1;
    std::string unit = f->Unit;
    if (l.Loose) {
      if (f->Loose < 2) throw InvalidError(core::Format("%s is not sold loose. Sell it by the %s.", f->Name, f->Unit));
      per = 1.0 / static_cast<double>(f->Loose);
      unit = f->LooseUnit;
    }
    units.push_back((l.Qty + l.Free) * per);
    int64_t rate = f->TaxBP;
    if (l.TaxBP) {
      if (*l.TaxBP < 0 || *l.TaxBP > 10000)
        throw InvalidError(core::Format("%s: tax rate must be between 0%% and 100%%", f->Name));
      rate = *l.TaxBP;
    }
    if (untaxed) rate = 0;
    pr.calc.push_back({l.Qty, l.Price, l.Disc, static_cast<int>(rate)});
    pr.rate.push_back(rate);
    pr.zk.push_back(rate > 0 ? "" : f->ZeroKind);
    pr.per.push_back(per);
    bool moves = f->Stockable && stockEffect != 0 && !in.AmountOnly;
    if (moves && f->Track == "serial")
      stock::CheckSerials(tx, l.ItemID, f->Name, stockEffect, l.Qty, l.Free, l.Serials, serials);
    if (moves && f->Track == "batch") batchLines.push_back(i);
    f->Unit = unit;
    pr.items.push_back(std::move(*f));
  }
  if (!batchLines.empty()) {
    std::vector<stock::BatchLine> bl;
    for (std::size_t i : batchLines) {
      SaleLineInput& l = in.Lines[i];
      bl.push_back({l.ItemID, pr.items[i].Name, units[i], &l.Batch, &l.Mfg, &l.Expiry});
    }
    pr.batches = stock::CheckBatches(tx, bl, {stockEffect, !PurchaseSide(ctx.VType), in.BillDate, ctx.Sector});
  }

  const bool purchase = PurchaseSide(ctx.VType);
  accounts::PartyTyped typed{in.Party.ID, in.Party.Name, in.Party.Mobile,
                             in.Party.Attrs.is_object() ? core::DumpJson(in.Party.Attrs) : "{}", in.Party.Keep};
  pr.partyID = accounts::UpsertParty(tx, purchase ? "creditors" : "debtors", typed);

  if (ctx.VType == "purchase" && !in.RefNo.empty() && pr.partyID) {
    if (auto other = tx.oneText(
            "SELECT series || '-' || bill_no FROM standing_vouchers WHERE vtype = 'purchase' AND party_id = ? "
            "AND lower(ref_no) = lower(?) AND id <> ? LIMIT 1",
            *pr.partyID, in.RefNo, in.ID))
      throw InvalidError(core::Format("Supplier bill %s is already entered as %s", in.RefNo, *other));
  }

  Place place = supplyPlace(tx, pr.partyID, ctx, in);
  pr.pos = place.pos;
  pr.igst = place.igst;
  pr.zr = place.zr;

  if (in.LUT && !pr.zr.empty()) {
    if (ctx.TaxSystem == "gst" && ctx.Country == "IN" && core::TrimSpace(ctx.LUT).empty())
      throw InvalidError("Type the shop's LUT number to bill without IGST, or choose “Pay IGST”.");
    pr.lut = true;
    for (auto& c : pr.calc) c.TaxBP = 0;
  }

  Money charge = 0, extra = 0;
  for (const auto& c : in.Charges) (c.Agent ? extra : charge) += c.Amount;

  pr.t = billing::ComputeWith(pr.calc, in.BillDisc, charge, extra, in.PriceMode == "inclusive", ctx.RoundTo);
  if (in.RCM) billing::ReverseCharge(pr.t, ctx.RoundTo);
  if (pr.t.Total > kMaxBillTotal || pr.t.Total < -kMaxBillTotal)
    throw InvalidError(
        core::Format("The total of a bill can be at most %s. Split it into smaller bills.", MoneyText(kMaxBillTotal)));
  return pr;
}

// Sums the payments against the priced total less what is already adjusted
// (the sources' advances, or an exchange's set-off) and judges who owes.
void settlePayments(Priced& pr, const company::SaleContext& ctx, const SaleInput& in, Money advance) {
  pr.paid = 0;
  for (const auto& p : in.Payments) pr.paid += p.Amount;
  pr.adjusted = advance;
  Money balance = std::max<Money>(pr.t.Total - pr.adjusted, 0);
  if (pr.paid > balance) {
    if (advance == 0)
      throw InvalidError(
          core::Format("Payment (%s) is more than the bill total (%s)", MoneyText(pr.paid), MoneyText(pr.t.Total)));
    throw InvalidError(core::Format("Payment (%s) is more than the balance (%s) left after the advance of %s",
                                    MoneyText(pr.paid), MoneyText(balance), MoneyText(advance)));
  }
  pr.due = balance - pr.paid;
  const int ledger = ctx.Voucher.Ledger;
  // A party typed by name and kept (a new supplier without a mobile) is
  // recorded with the voucher, so what is owed has an account to stay in.
  const bool noParty = in.Party.ID.empty() && in.Party.Mobile.empty() && !(in.Party.Keep && !in.Party.Name.empty());
  if (isReturn(ctx.VType)) {
    if (pr.paid > 0 && ledger == 0) throw InvalidError("This return has no money to give back. Remove the payment.");
    if (pr.due > 0 && ledger != 0 && noParty)
      throw InvalidError(core::Format(
          "%s is not settled. Pay it back in full, or enter the party's mobile number to keep it in their account.",
          MoneyText(pr.due)));
  }
  if (pr.due > 0 && ledger != 0 && noParty)
    throw InvalidError(
        core::Format("%s is unpaid. Enter the party's mobile number to record it in their account.", MoneyText(pr.due)));
  if (pr.paid > 0 && ledger == 0 && noParty)
    throw InvalidError(core::Format(
        "An advance of %s is entered. Enter the party's mobile number so it is kept in their account.",
        MoneyText(pr.paid)));
}

// num ÷ den rounded half up, both above 0.
int64_t roundDiv(int64_t num, int64_t den) { return den <= 0 ? 0 : (num + den / 2) / den; }

// The cost of one item unit bought on a line: price × qty ÷ ((qty + free) ×
// per), per being 1 ÷ looseCount. Worked in whole thousandths of a unit and
// 128-bit integers, so neither the paise nor a huge line lose a digit.
Money unitCost(Money price, double qty, double free, int64_t looseCount) {
  const __int128 q = std::llround(qty * 1000), all = std::llround((qty + free) * 1000);
  if (all <= 0 || price <= 0) return 0;
  const __int128 num = static_cast<__int128>(price) * q * std::max<int64_t>(looseCount, 1);
  return static_cast<Money>((num + all / 2) / all);
}

// What the code and MRP of a line are decided from, read in one statement
// just before the line is written (an earlier line may have given the item
// a code).
struct ItemCodes {
  std::vector<std::string> codes;  // main barcode first
  Money mrp = 0;
};

const core::FieldTable<ItemCodes>& itemCodesFields() {
  static const core::FieldTable<ItemCodes> table{core::Field("mrp", &ItemCodes::mrp).column("mrp")};
  return table;
}

ItemCodes itemCodes(Conn& tx, std::string_view itemID) {
  static const std::string sql =
      "SELECT " + itemCodesFields().Columns() + ", " + storedCodesFields().Columns() + " FROM items WHERE id = ?1";
  sqlite::Stmt st = tx.query(sql, itemID);
  ItemCodes out;
  if (st.next()) {
    const sqlite::StmtRow row(st);
    itemCodesFields().ReadColumns(row, out);
    StoredCodes codes;
    storedCodesFields().ReadColumns(row, codes, itemCodesFields().ColumnCount());
    out.codes = stock::JoinCodes(codes.Main, codes.Extra);
  }
  return out;
}

// The MRP of one item unit under a code: the code's own when above 0, else
// the item's.
Money codeMRP(Conn& tx, std::string_view itemID, std::string_view code, Money itemMRP) {
  if (!code.empty()) {
    if (auto m = tx.oneInt("SELECT mrp FROM item_barcodes WHERE item_id = ? AND code = ? ORDER BY id LIMIT 1", itemID,
                           code);
        m && *m > 0)
      return *m;
  }
  return itemMRP;
}

Money lineMRP(Conn& tx, std::string_view code, std::string_view track, const company::SaleContext& ctx,
              const SaleLineInput& l, const ItemCodes& item, const stock::BatchLists& checked) {
  if (PurchaseSide(ctx.VType) && !isReturn(ctx.VType) && l.MRP && *l.MRP > 0) return *l.MRP;
  if (track == "batch" && !l.Batch.empty()) {
    // Lines this voucher wrote already count when they brought goods in.
    auto read = ctx.Voucher.Stock < 0 ? checked.find(l.ItemID) : checked.end();
    std::vector<stock::BatchStock> fresh;
    if (read == checked.end()) fresh = stock::BatchStockOf(tx, l.ItemID);
    for (const auto& b : read != checked.end() ? read->second : fresh)
      if (b.Batch == l.Batch && b.MRP > 0) return b.MRP;
  }
  // The main barcode has no row of its own among the extra codes.
  if (!item.codes.empty() && code == item.codes.front() && !code.empty()) {
    bool alsoExtra = std::count(item.codes.begin(), item.codes.end(), std::string(code)) > 1;
    if (!alsoExtra) return item.mrp;
  }
  return codeMRP(tx, l.ItemID, code, item.mrp);
}

}  // namespace

Money WalkinTakenOver(const Priced& pr, Money walkin) {
  if (pr.partyID) return walkin;
  return std::min(walkin, std::max<Money>(pr.t.Total - pr.paid, 0));
}

Priced PriceSale(sqlite::WriteTx& tx, const company::SaleContext& ctx, SaleInput& in, Money advance) {
  Priced pr = priceLines(tx, ctx, in);
  settlePayments(pr, ctx, in, advance);
  return pr;
}

void WriteDetails(sqlite::WriteTx& tx, const Priced& pr, const company::SaleContext& ctx, const SaleInput& in) {
  const bool purchase = PurchaseSide(ctx.VType);
  const bool writeBack = purchase && !isReturn(ctx.VType) && !in.AmountOnly;
  stock::CodeRules rules{in.ID, purchase && !isReturn(ctx.VType), ctx.Voucher.Stock, ctx.Barcode, purchase};
  std::set<std::string> changed;
  // The lines go in together, one statement for many: each statement after
  // the first write of the bill-search index makes that index write out what
  // it holds, which per line cost more than the rest of the line's triggers.
  std::vector<stock::VoucherLineRow> rows;
  auto writeRows = [&] {
    sqlite::InsertAll(tx, "sale_lines", stock::VoucherLineFields(), std::span<const stock::VoucherLineRow>(rows));
    rows.clear();
  };
  for (std::size_t i = 0; i < in.Lines.size(); ++i) {
    const SaleLineInput& l = in.Lines[i];
    const ItemFacts& f = pr.items[i];
    const billing::LineResult& r = pr.t.Lines[i];
    // A batch's or serial's code is read from the lines before it, this
    // voucher's own among them.
    if (!l.Batch.empty() || !l.Serials.empty()) writeRows();
    // An item this voucher has already given a code or rates reads afresh.
    ItemCodes known = changed.contains(l.ItemID) ? itemCodes(tx, l.ItemID) : ItemCodes{f.Codes, f.MRP};
    std::string code = stock::LineCode(
        tx, rules, {l.ItemID, f.Name, f.Stockable, l.Barcode, l.NewBarcode, l.Batch, l.Serials, known.codes});
    // A code given just now leaves the MRP where it was; only the list grew.
    if (code != "" && std::find(known.codes.begin(), known.codes.end(), code) == known.codes.end()) {
      known.codes.push_back(code);
      changed.insert(l.ItemID);
    }

    if (writeBack) {
      Money cost = 0;
      if (ctx.VType != "purchase_order") cost = unitCost(l.Price, l.Qty, l.Free, l.Loose ? f.Loose : 1);
      // The code's own attributes are kept only when the line gives some.
      const bool attrs = l.Attrs.is_object() && !l.Attrs.empty();
      items::SetCodeRates(tx, l.ItemID, code, cost, l.SalePrice.value_or(0), l.MRP.value_or(0),
                          attrs ? core::DumpJson(l.Attrs) : std::string());
      changed.insert(l.ItemID);
    }

    double stockQty = 0;
    if (f.Stockable && !in.AmountOnly)
      stockQty = billing::RoundQty((l.Qty + l.Free) * pr.per[i] * ctx.Voucher.Stock);

    Money mrp = lineMRP(tx, code, f.Track, ctx, l, known, pr.batches);
    if (l.Loose && f.Loose > 0) mrp = roundDiv(mrp, f.Loose);

    if (ctx.Sector == "pharmacy" && !purchase && !isReturn(ctx.VType) && mrp > 0) {
      Money value = r.Amount - r.Charge;
      if (in.PriceMode == "exclusive") value -= (r.Charge * pr.calc[i].TaxBP + 5000) / 10000;
      if (billing::Value(mrp, l.Qty) + 1 < value)
        throw InvalidError(core::Format("%s: rate is above the MRP %s. Lower the rate.", f.Name, MoneyText(mrp)));
    }

    stock::VoucherLineRow row;
    row.SaleID = in.ID;
    row.Ln = static_cast<int64_t>(i + 1);
    row.ItemID = l.ItemID;
    row.Name = f.Name;
    row.Unit = f.Unit;
    row.Qty = l.Qty;
    row.Price = l.Price;
    row.Disc = r.Disc;
    row.BillDisc = r.BillDisc;
    row.TaxBP = pr.rate[i];
    row.Taxable = r.Taxable;
    row.Tax = r.Tax;
    row.Amount = r.Amount;
    row.Attrs = core::DumpJson(l.Attrs);
    row.StockQty = stockQty;
    row.Batch = l.Batch;
    row.Mfg = l.Mfg;
    row.Expiry = l.Expiry;
    row.Serials = l.Serials;
    row.HSN = f.HSN;
    row.Src = l.Src;
    row.Barcode = std::move(code);
    row.MRP = mrp;
    row.Note = l.Note;
    row.Per = pr.per[i];
    row.Free = l.Free;
    row.Charge = r.Charge;
    row.ZeroKind = pr.zk[i];
    rows.push_back(std::move(row));
  }
  writeRows();
  // Each payment keeps the ledger its money reaches today, so a later change
  // of where UPI or card money goes leaves this bill's books as they were.
  int64_t ln = 0;
  for (const auto& p : in.Payments)
    tx.exec("INSERT INTO sale_payments (sale_id, ln, mode, amount, ledger) VALUES (?, ?, ?, ?, ?)", in.ID, ++ln,
            p.Mode, p.Amount, accounts::MoneyLedger(tx, p.Mode));
}

stock::VoucherRow voucherOf(const Priced& pr, const company::SaleContext& ctx, const SaleInput& in) {
  const bool exportZR = pr.zr == "export";
  const billing::Totals& t = pr.t;
  stock::VoucherRow v;
  v.ID = in.ID;
  v.VType = ctx.VType;
  v.BillDate = in.BillDate;
  v.Sector = ctx.Sector;
  v.PriceMode = in.PriceMode;
  v.StockEffect = ctx.Voucher.Stock;
  v.LedgerEffect = ctx.Voucher.Ledger;
  v.TaxSystem = ctx.TaxSystem;
  v.Currency = ctx.Currency;
  v.PartyID = pr.partyID;
  v.PartyName = in.storedName();
  v.PartyMobile = in.storedMobile();
  v.Attrs = core::DumpJson(in.Attrs);
  v.Gross = t.Gross;
  v.LineDisc = t.LineDisc;
  v.BillDisc = t.BillDisc;
  v.Taxable = t.Taxable;
  v.Tax = t.Tax;
  v.RoundOff = t.RoundOff;
  v.Total = t.Total;
  v.Paid = pr.paid;
  v.Adjusted = pr.adjusted;
  v.Due = pr.due;
  v.Tendered = in.Tendered;
  v.Device = in.Device;
  v.Sg = signOf(ctx.VType);
  v.ReturnOf = in.ReturnOf;
  v.Status = in.Status;
  v.UserName = in.UserName;
  v.POS = pr.pos;
  v.IGST = pr.igst;
  v.RefNo = in.RefNo;
  v.RefDate = in.RefDate;
  v.Note = in.Note;
  v.Charges = chargesJson(in.Charges);
  v.Charge = t.Charge;
  v.Extra = t.Extra;
  v.ZR = pr.zr;
  v.LUT = pr.lut;
  // Shipping details belong to an export only.
  if (exportZR) {
    v.ShipNo = in.ShipNo;
    v.ShipDate = in.ShipDate;
    v.Port = in.Port;
  }
  v.RCM = in.RCM;
  v.AmountOnly = in.AmountOnly;
  v.WalkinAdjusted = pr.walkin;
  return v;
}

namespace {

void storeSale(sqlite::WriteTx& tx, const Priced& pr, const company::SaleContext& ctx, const SaleInput& in) {
  stock::VoucherRow row = voucherOf(pr, ctx, in);
  row.Series = company::SaleSeriesOn(tx, ctx.VType, in.BillDate, ctx.Voucher.Series);
  row.BillNo = company::NextCounter(tx, company::SaleCounter(row.Series));
  row.CreatedAt = core::Timestamp();
  static const std::string sql = stock::VoucherFields().InsertSql("sales");
  sqlite::Insert(tx, sql, stock::VoucherFields(), row);
  WriteDetails(tx, pr, ctx, in);
  if (pr.partyID) RematchAdvances(tx, *pr.partyID);
}

}  // namespace

std::string DefaultPlace(std::string_view fallback, bool purchase, const Json& partyAttrs) {
  std::string country = core::ToUpper(textField(partyAttrs, "country"));
  if (!country.empty() && country != "IN") return "96";
  std::string state;
  if (const regions::Region* r = regions::Find("IN", textField(partyAttrs, "state"))) state = r->Code;
  std::string fromTax = regions::GSTINState(textField(partyAttrs, "taxId"));
  if (!state.empty() && (purchase || !fromTax.empty())) return state;
  if (!fromTax.empty()) return fromTax;
  return std::string(fallback);
}

bool saleExists(Conn& q, std::string_view id) { return q.oneInt("SELECT 1 FROM sales WHERE id = ?", id).has_value(); }

Saved SaveSale(sqlite::WriteTx& tx, const company::SaleContext& ctx, SaleInput& in) {
  normalizeSale(in, ctx);
  if (auto stored = tx.oneText("SELECT vtype FROM sales WHERE id = ?", in.ID)) {
    // A resent bill answers the one saved; an id reused by another kind of
    // voucher is a mistake the client must hear about.
    if (*stored != ctx.VType)
      throw core::ConflictError("id_used", "This bill id is already used by another voucher. Please reload the page.");
    return {in.ID, false};
  }
  company::SaleContext c = ctx;
  Sources sources = loadSources(tx, in, c);
  takeOver(tx, c, in.Sources, sources);
  loadReturn(tx, in, c);
  if (!in.DineOrder.empty() && c.VType != "sale")
    throw InvalidError("A table's order can only be settled with a sale bill");
  Priced pr = PriceSale(tx, c, in, sources.Advance);
  pr.walkin = WalkinTakenOver(pr, sources.Walkin);
  CapReturnRates(tx, in, pr);
  storeSale(tx, pr, c, in);
  // The bill closes the table's order in its own transaction: a bill is never
  // stored for an order that could not be closed.
  if (!in.DineOrder.empty()) restaurant::CloseDineOrder(tx, in.DineOrder, in.ID, in.UserName);
  for (const auto& id : in.Sources) {
    accounts::Settled paid = accounts::SettledLater(tx, id);
    if (paid.Amount > 0)
      throw InvalidError(core::Format("%s was paid on %s against a voucher being made into this one. Delete %s first.",
                                      MoneyText(paid.Amount), paid.Numbers, paid.Numbers));
    tx.exec("UPDATE sales SET converted_to = ? WHERE id = ?", in.ID, id);
  }
  return {in.ID, true};
}

Saved SaveExchange(sqlite::WriteTx& tx, const company::SaleContext& saleCtx, const company::SaleContext& retCtx, SaleInput& sale,
                   SaleInput& ret) {
  if (saleCtx.VType != "sale" || retCtx.VType != "sale_return")
    throw InvalidError("An exchange is a sale return and a new sale bill");
  if (core::TrimSpace(ret.ReturnOf).empty()) throw InvalidError("Choose the bill the goods were sold on");
  if (ret.Lines.empty()) throw InvalidError("Choose what the customer is giving back");
  if (sale.Lines.empty()) throw InvalidError("Add the new goods the customer is taking");
  if (!sale.Sources.empty() || !sale.DineOrder.empty() || !sale.ReturnOf.empty())
    throw InvalidError("An exchange is a new bill on its own");
  if (saleCtx.Voucher.Ledger == 0 || retCtx.Voucher.Ledger == 0)
    throw InvalidError("Sale bills and sale returns must keep the party's account for an exchange");
  normalizeSale(sale, saleCtx);
  ret.BillDate = sale.BillDate;
  ret.Party = sale.Party;
  ret.POS = sale.POS;
  normalizeSale(ret, retCtx);
  if (ret.ID == sale.ID) throw InvalidError("Bill id is missing. Please reload the page.");

  if (saleExists(tx, sale.ID)) {
    GetExchange(tx, sale.ID);  // refuses a bill saved on its own
    return {sale.ID, false};
  }
  // A return id in use is the client's mistake, answered like a used sale id.
  if (saleExists(tx, ret.ID))
    throw InvalidError("This return was already saved on its own. Please start the exchange again.");

  loadReturn(tx, ret, retCtx);
  Priced back = priceLines(tx, retCtx, ret);
  CapReturnRates(tx, ret, back);
  sale.Party.ID = back.partyID.value_or("");
  Priced bill = priceLines(tx, saleCtx, sale);
  // What each voucher really comes to, after tax, the LUT, discounts and
  // round-off: the customer gets back exactly the difference.
  Money setOff = std::min(back.t.Total, bill.t.Total);
  settlePayments(back, retCtx, ret, setOff);
  settlePayments(bill, saleCtx, sale, setOff);
  storeSale(tx, back, retCtx, ret);
  storeSale(tx, bill, saleCtx, sale);
  tx.exec("UPDATE sales SET exchange = ? WHERE id = ?", sale.ID, ret.ID);
  tx.exec("UPDATE sales SET exchange = ? WHERE id = ?", ret.ID, sale.ID);
  return {sale.ID, true};
}

Exchange GetExchange(Conn& q, std::string_view saleID) {
  Exchange e;
  e.Sale = GetSale(q, saleID);
  if (!e.Sale.Exchange)
    throw InvalidError("This bill was already saved on its own. Please start the exchange again.");
  e.Return = GetSale(q, e.Sale.Exchange->ID);
  return e;
}

}  // namespace zlm::sales
