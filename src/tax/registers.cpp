// The purchase register (the period's purchases as the supplier billed them,
// for matching against the portal's inward statement) and the VAT return
// (the VAT 201 boxes, one standard-rated box per emirate in the Emirates).
#include "core/utf8.h"
#include "regions/regions.h"
#include "tax/internal.h"

namespace zlm::tax {

namespace {

std::string percentText(int64_t bp) { return portalRate(bp) + "%"; }

}  // namespace

PurchaseRegister PurchaseRegisterOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  std::vector<PurchaseRow> rows;
  PurchaseRegister out =
      PurchaseRegisterStreamed(q, from, to, [&rows](PurchaseRow& r) { rows.push_back(std::move(r)); });
  out.Rows = std::move(rows);
  return out;
}

PurchaseRegister PurchaseRegisterStreamed(sqlite::Conn& q, std::string_view from, std::string_view to,
                                          const std::function<void(PurchaseRow&)>& each) {
  const Period p = CheckPeriod(from, to);
  const company::Company c = company::LoadCompany(q);
  const bool gst = c.TaxSystem == "gst" && c.Country == "IN";

  PurchaseRegister out;
  out.From = p.From;
  out.To = p.To;
  Warnings w;
  forEachTaxDoc(q, c, p, [&](const GSTDoc& d) {
    if (!d.VType.starts_with("purchase") || !d.Cancelled.empty()) return;
    const bool ret = d.VType.ends_with("_return");
    const Money sign = ret ? -1 : 1;
    PurchaseRow r;
    r.ID = d.ID;
    r.GSTIN = d.GSTIN;
    r.Name = d.Name;
    r.RefNo = d.RefNo;
    r.RefDate = d.RefDate;
    r.No = d.No;
    r.Date = d.Date;
    r.State = gst ? regions::Label(c.Country, d.POS) : d.PartyState;
    r.Return = ret;
    r.Total = sign * d.Total;
    Money taxSum = 0;
    std::string rates;
    for (const RateSum& rs : d.byRate()) {
      r.Taxable += sign * rs.Taxable;
      const Money e = sign * rs.Tax;
      if (gst) {
        if (d.IGST) {
          r.IGST += e;
        } else {
          r.CGST += e / 2;
          r.SGST += e - e / 2;
        }
      }
      if (!rates.empty()) rates += ", ";
      rates += percentText(rs.BP);
      taxSum += rs.Tax;
    }
    r.Rates = std::move(rates);
    if (!gst) r.IGST = sign * taxSum;
    r.RCM = d.RCM;
    r.Eligible = taxSum > 0 && (!gst || d.Registered || d.RCM);
    if (taxSum > 0 && !d.Registered && !d.RCM && gst && !ret) w.add("supplier_gstin", d.Name + " " + d.No);
    if (d.VType == "purchase" && d.RefNo.empty()) w.add("no_ref", d.No);
    each(r);
  });
  out.Warnings = w.out();
  return out;
}

VATReturn VATReturnOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  const Period p = CheckPeriod(from, to);
  const company::Company c = company::LoadCompany(q);
  const std::vector<GSTDoc> docs = taxDocs(q, c, p);
  const std::vector<TaxEntry> entries = taxEntries(q, c, p);
  const Advances adv = advancesOf(q, c, p);

  VATReturn v;
  v.From = p.From;
  v.To = p.To;
  v.TRN = c.TaxID;
  v.Country = c.Country;
  Money stdAmount = 0, stdVat = 0;
  const bool zeroKinds = c.TaxSystem == "gst" || c.TaxSystem == "vat";

  for (const GSTDoc& d : docs) {
    if (!d.Cancelled.empty() || d.TaxSystem != "vat") continue;
    const Money sign = d.VType.ends_with("_return") ? -1 : 1;
    const bool purchase = d.VType.starts_with("purchase");
    for (const GSTLine& l : d.Lines) {
      const Money amount = sign * l.Taxable, vat = sign * l.Tax;
      if (purchase) {
        if (l.BP <= 0) continue;
        VATBox& box = d.RCM ? v.ReverseCharge : v.Expenses;
        box.Amount += amount;
        box.VAT += vat;
      } else if (l.BP > 0 && (l.Tax != 0 || !d.zeroRated())) {
        stdAmount += amount;
        stdVat += vat;
      } else if (d.zeroRated()) {
        v.Zero.Amount += amount;
      } else {
        const std::string kind = !l.ZK.empty() && zeroKinds ? lineZeroKind(c, l.ZK) : c.ZeroKind;
        (kind == "exempt" ? v.Exempt : v.Zero).Amount += amount;
      }
    }
  }
  for (const TaxEntry& e : entries) {
    VATBox* box = nullptr;
    if (e.Side == "out") {
      stdAmount += e.Amount;
      stdVat += e.Tax;
      continue;
    }
    if (e.RCM)
      box = &v.ReverseCharge;
    else if (e.Side == "in")
      box = &v.Expenses;
    if (box) {
      box->Amount += e.Amount;
      box->VAT += e.Tax;
    }
  }
  for (const AdvRow& a : adv.Received) {
    stdAmount += a.Taxable;
    stdVat += a.Tax;
  }
  for (const AdvRow& a : adv.Adjusted) {
    stdAmount -= a.Taxable;
    stdVat -= a.Tax;
  }

  Warnings w;
  if (c.Country == "AE") {
    const regions::Region* own = regions::Find("AE", c.State);
    const std::string ownCode = own ? own->Code : "";
    if (ownCode.empty()) w.add("shop_state");
    for (const char* code : {"AZ", "DU", "SH", "AJ", "UQ", "RK", "FU"}) {
      const regions::Region* r = regions::ByCode("AE", code);
      VATBox box;
      box.Region = r ? r->Name : code;
      if (code == ownCode) {
        box.Amount = stdAmount;
        box.VAT = stdVat;
      }
      v.Standard.push_back(std::move(box));
    }
    if (ownCode.empty()) v.Standard.push_back({"", stdAmount, stdVat});
  } else {
    v.Standard.push_back({"", stdAmount, stdVat});
  }
  if (core::TrimSpace(c.TaxID).empty()) w.add("shop_trn");

  Money standardVat = 0;
  for (const VATBox& b : v.Standard) standardVat += b.VAT;
  v.Due = v.ReverseCharge.VAT + standardVat;
  v.Credit = v.ReverseCharge.VAT + v.Expenses.VAT;
  v.Net = standardVat - v.Expenses.VAT;
  v.Warnings = w.out();
  return v;
}

}  // namespace zlm::tax
