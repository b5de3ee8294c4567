// GSTR-3B: the summary return of a period and the set-off of input tax
// credit against the tax charged.
#include <algorithm>
#include <map>

#include "regions/regions.h"
#include "tax/internal.h"

namespace zlm::tax {

namespace {

Money atLeastZero(Money v) { return v < 0 ? 0 : v; }

// Takes the smaller of what is left of credit and of liability (and of
// limit) off both.
void use(Money& credit, Money& liability, Money limit = INT64_MAX) {
  const Money x = std::min({credit, liability, limit});
  credit -= x;
  liability -= x;
}

}  // namespace

SetOffResult SetOff(const TaxHeads& liability, const TaxHeads& credit) {
  Money li = atLeastZero(liability.IGST), lc = atLeastZero(liability.CGST), ls = atLeastZero(liability.SGST);
  Money ci = atLeastZero(credit.IGST), cc = atLeastZero(credit.CGST), cs = atLeastZero(credit.SGST);
  // IGST credit goes first to IGST, then to the parts of CGST and SGST that
  // their own credit cannot cover, so no CGST or SGST credit is left idle
  // while IGST credit took its place.
  const Money gapC = atLeastZero(lc - cc), gapS = atLeastZero(ls - cs);
  use(ci, li);
  use(ci, lc, gapC);
  use(ci, ls, gapS);
  use(ci, lc);
  use(ci, ls);
  use(cc, lc);
  use(cc, li);
  use(cs, ls);
  use(cs, li);
  SetOffResult r;
  r.Payable = {0, li, lc, ls};
  r.Carry = {0, ci, cc, cs};
  return r;
}

GSTR3B GSTR3BOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  const Period p = CheckPeriod(from, to);
  const company::Company c = company::LoadCompany(q);
  const std::vector<TaxEntry> entries = taxEntries(q, c, p);
  const std::string shopState = c.StateCode();

  GSTR3B g;
  g.From = p.From;
  g.To = p.To;
  g.GSTIN = c.TaxID;
  g.ShopState = shopState.empty() ? "" : regions::Label(c.Country, shopState);
  g.Composition = c.Composition();
  Warnings w;
  shopChecks(c, w);
  std::map<std::string, PlaceSum> places;

  forEachTaxDoc(q, c, p, [&](const GSTDoc& d) {
    // A document cancelled within the period counts nowhere; one of an
    // earlier period cancelled within it is taken back here.
    if (d.Void) return;
    const int sign = d.sign();
    const bool purchase = d.isPurchase();
    if (d.TaxSystem == "gst_comp") {
      Money sum = 0;
      for (const GSTLine& l : d.Lines) sum += l.Taxable;
      (purchase ? g.Inward : g.Turnover) += sign * sum;
      return;
    }
    if (d.TaxSystem != "gst") return;
    if (purchase || !d.zeroRated()) {
      for (const GSTLine& l : d.Lines) {
        if (l.BP != 0) continue;
        const bool nonGST = lineZeroKind(c, l.ZK) == "nongst";
        const Money v = sign * l.Taxable;
        if (!purchase)
          (nonGST ? g.Out31e : g.Out31c).Taxable += v;
        else if (nonGST)
          (d.IGST ? g.NonGSTInter : g.NonGSTIntra) += v;
        else
          (d.IGST ? g.InwardInter : g.InwardIntra) += v;
      }
    }
    for (const RateSum& r : d.byRate()) {
      if (r.BP == 0 && (purchase || !d.zeroRated())) continue;
      const Money taxable = sign * r.Taxable;
      const TaxSplit t = d.split(sign * r.Tax);
      if (purchase && d.RCM) {
        g.Out31d.add(taxable, t.IGST, t.CGST, t.SGST);
        g.ITCRCM.add(0, t.IGST, t.CGST, t.SGST);
      } else if (purchase && d.Registered) {
        g.ITC.add(taxable, t.IGST, t.CGST, t.SGST);
      } else if (!purchase && d.zeroRated()) {
        g.Out31b.add(taxable, t.IGST, t.CGST, t.SGST);
      } else if (!purchase) {
        g.Out31a.add(taxable, t.IGST, t.CGST, t.SGST);
        if (d.IGST && !d.Registered) {
          const std::string label = regions::Label(c.Country, d.POS);
          PlaceSum& s = places[label];
          s.POS = label;
          s.Taxable += taxable;
          s.IGST += t.IGST;
        }
      } else {
        g.Ineligible.add(taxable, t.IGST, t.CGST, t.SGST);
        if (sign > 0) w.add("supplier_gstin", d.Name + " " + d.No);
      }
    }
  });

  for (const TaxEntry& e : entries) {
    const TaxSplit t = e.split(e.Tax);
    if (e.Side == "out") {
      g.Out31a.add(e.Amount, t.IGST, t.CGST, t.SGST);
    } else if (e.RCM) {
      g.Out31d.add(e.Amount, t.IGST, t.CGST, t.SGST);
      if (e.Side == "in")
        g.ITCRCM.add(0, t.IGST, t.CGST, t.SGST);
      else
        g.Ineligible.add(e.Amount, t.IGST, t.CGST, t.SGST);
    } else if (e.Side == "nc") {
      g.Ineligible.add(e.Amount, t.IGST, t.CGST, t.SGST);
    } else if (e.Registered) {
      g.ITC.add(e.Amount, t.IGST, t.CGST, t.SGST);
    } else {
      g.Ineligible.add(e.Amount, t.IGST, t.CGST, t.SGST);
      w.add("supplier_gstin", e.Name + " " + e.No);
    }
  }

  const Advances adv = advancesOf(q, c, p);
  for (const AdvRow& a : adv.Received) {
    const TaxSplit t = a.split(a.Tax);
    g.Out31a.add(a.Taxable, t.IGST, t.CGST, t.SGST);
  }
  for (const AdvRow& a : adv.Adjusted) {
    const TaxSplit t = a.split(a.Tax);
    g.Out31a.add(-a.Taxable, -t.IGST, -t.CGST, -t.SGST);
  }

  for (auto& [label, s] : places)
    if (s.Taxable != 0 || s.IGST != 0) g.Inter.push_back(std::move(s));

  const TaxHeads liability{0, g.Out31a.IGST + g.Out31b.IGST, g.Out31a.CGST, g.Out31a.SGST};
  const TaxHeads credit{0, g.ITC.IGST + g.ITCRCM.IGST, g.ITC.CGST + g.ITCRCM.CGST, g.ITC.SGST + g.ITCRCM.SGST};
  SetOffResult so = SetOff(liability, credit);
  // Reverse-charge tax is paid in cash on top of what is left.
  so.Payable.IGST += atLeastZero(g.Out31d.IGST);
  so.Payable.CGST += atLeastZero(g.Out31d.CGST);
  so.Payable.SGST += atLeastZero(g.Out31d.SGST);
  g.Payable = so.Payable;
  g.Carry = so.Carry;

  if (g.Composition) w.add("composition");
  g.Warnings = w.out();
  g.Blockers = buildGSTR3B(c, g).Blockers;
  return g;
}

}  // namespace zlm::tax
