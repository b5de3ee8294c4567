// GSTR-1: the outward supplies of a period, every table in one pass over the
// period's documents.
#include <algorithm>
#include <map>

#include "billing/billing.h"
#include "company/units.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "tax/tax_int.h"

namespace zlm::tax {

namespace {

enum class Section { kB2B, kB2CL, kB2CS, kEXP };

// The four rows of table 8, in their fixed order.
constexpr const char* kNilKinds[4] = {
    "Inter-State supplies to registered persons", "Intra-State supplies to registered persons",
    "Inter-State supplies to unregistered persons", "Intra-State supplies to unregistered persons"};

// One numbering series of the documents issued.
struct DocSeries {
  std::string Prefix;
  int64_t Min = 0, Max = 0, Live = 0;
};

// What tells whether a bill was a large inter-state sale.
struct BillSize {
  Money Total = 0;
  bool IGST = false;
  std::string Date;
};

const core::FieldTable<BillSize>& billSizeFields() {
  using core::Field;
  static const core::FieldTable<BillSize> table{
      Field("total", &BillSize::Total).column("total"),
      Field("igst", &BillSize::IGST).column("igst"),
      Field("date", &BillSize::Date).column("bill_date"),
  };
  return table;
}

// Whether the bill a b2cl return takes back was itself a large inter-state sale.
bool returnedWasB2CL(sqlite::Conn& q, const GSTDoc& d, const std::unordered_map<std::string, Section>& invoices) {
  if (auto it = invoices.find(d.ReturnOf); it != invoices.end()) return it->second == Section::kB2CL;
  if (d.ReturnOf.empty()) return false;
  // A bill no longer there counts as not b2cl: the return nets into B2CS. A
  // database failure fails the return rather than file a guessed figure.
  auto st = q.query("SELECT " + billSizeFields().Columns() + " FROM sales WHERE id = ?", d.ReturnOf);
  if (!st.next()) return false;
  BillSize bill;
  billSizeFields().ReadColumns(sqlite::StmtRow(st), bill);
  return bill.IGST && bill.Total > B2CLLimit(bill.Date);
}

}  // namespace

GSTR1 GSTR1Of(sqlite::Conn& q, std::string_view from, std::string_view to) {
  const Period p = CheckPeriod(from, to);
  const company::Company c = company::LoadCompany(q);
  const std::vector<GSTDoc> docs = taxDocs(q, c, p);
  const std::string shopState = c.StateCode();

  GSTR1 g;
  g.From = p.From;
  g.To = p.To;
  g.GSTIN = c.TaxID;
  g.ShopState = shopState.empty() ? "" : regions::Label(c.Country, shopState);
  Warnings w;
  shopChecks(c, w);

  std::unordered_map<std::string, Section> invoices;       // by record id
  std::map<std::pair<std::string, int64_t>, GSTRow> b2cs;  // by place label, rate
  NilRow nil[4];
  for (int i = 0; i < 4; ++i) nil[i].Kind = kNilKinds[i];
  // HSN rows in order of first sight, keyed by HSN, unit code and rate.
  std::vector<HSNRow> hsnRows[2];  // 0: registered, 1: others
  std::unordered_map<std::string, std::size_t> hsnAt[2];

  for (const GSTDoc& d : docs) {
    if (d.isPurchase() || d.TaxSystem != "gst" || d.Void) continue;
    // A cancellation reported after the document's own period is a note
    // against it: a credit note on an invoice or debit note, a debit note on
    // a credit note.
    const int sign = d.sign();
    Section sec = Section::kB2CS;
    if (d.Foreign || d.ZR == "export")
      sec = Section::kEXP;
    else if (d.Registered)
      sec = Section::kB2B;
    else if (d.IGST && d.Total > B2CLLimit(d.Date))
      sec = Section::kB2CL;
    const bool invoice = !d.Reversal && !d.AmountOnly && !d.isReturn();
    if (invoice) invoices[d.ID] = sec;
    if (d.isReturn() && sec == Section::kB2CL && !returnedWasB2CL(q, d, invoices)) sec = Section::kB2CS;
    // Whether tax is paid is decided once for the whole document: with
    // payment when any of its lines carries tax, so that one document never
    // lands in both the "with" and the "without" group.
    Money docTax = 0;
    for (const GSTLine& l : d.Lines) docTax += l.Tax;
    const bool withoutTax = d.LUT || docTax == 0;

    if (d.Registered && !regions::ValidGSTIN(d.GSTIN)) w.add("bad_gstin", d.Name + " " + d.GSTIN);
    if (d.ZR == "sez" && !d.Registered) w.add("sez_gstin", d.No + " " + d.Name);
    if (sec == Section::kEXP && invoice && (d.ShipNo.empty() || d.Port.empty())) w.add("no_ship", d.No + " " + d.Name);
    if (d.OldForeign || (d.OldPos && d.Registered && regions::GSTINState(d.GSTIN) != shopState))
      w.add("old_interstate", d.No + " " + d.Name);

    const std::string place = d.Foreign ? regions::Label("IN", "96") : regions::Label(c.Country, d.POS);

    if (!d.zeroRated()) {
      NilRow& row = nil[(d.IGST ? 0 : 1) + (d.Registered ? 0 : 2)];
      for (const GSTLine& l : d.Lines) {
        if (l.BP != 0) continue;
        const std::string kind = lineZeroKind(c, l.ZK);
        Money& cell = kind == "exempt" ? row.Exempt : kind == "nongst" ? row.NonGST : row.Nil;
        cell += sign * l.Taxable;
      }
    }

    for (const RateSum& r : d.byRate()) {
      if (r.BP == 0 && !d.zeroRated()) continue;
      const TaxSplit t = d.split(r.Tax);
      if (sec == Section::kB2CS) {
        auto [it, fresh] = b2cs.try_emplace({place, r.BP});
        GSTRow& row = it->second;
        if (fresh) {
          row.POS = place;
          row.Kind = "OE";
          row.BP = r.BP;
        }
        row.Taxable += sign * r.Taxable;
        row.IGST += sign * t.IGST;
        row.CGST += sign * t.CGST;
        row.SGST += sign * t.SGST;
        continue;
      }
      GSTRow row;
      row.ID = d.ID;
      row.GSTIN = d.GSTIN;
      row.Name = d.Name;
      row.No = d.No;
      row.Date = d.Reversal ? d.Cancelled : d.Date;
      row.Value = d.Total;
      row.POS = place;
      row.BP = r.BP;
      row.Taxable = r.Taxable;
      row.IGST = t.IGST;
      row.CGST = t.CGST;
      row.SGST = t.SGST;
      row.Inter = d.IGST;
      if (d.ZR == "sez" && sec == Section::kB2B) row.InvType = withoutTax ? "SEZWOP" : "SEZWP";
      if (invoice) {
        switch (sec) {
          case Section::kB2B:
            row.Kind = row.InvType;
            g.B2B.push_back(std::move(row));
            break;
          case Section::kB2CL:
            g.B2CL.push_back(std::move(row));
            break;
          case Section::kEXP:
            row.Kind = withoutTax ? "WOPAY" : "WPAY";
            row.Port = d.Port;
            row.ShipNo = d.ShipNo;
            row.ShipDate = d.ShipDate;
            g.EXP.push_back(std::move(row));
            break;
          case Section::kB2CS:
            break;
        }
      } else if (sec == Section::kB2B) {
        row.Kind = d.credit() ? "C" : "D";
        g.CDNR.push_back(std::move(row));
      } else {
        row.Kind = sec == Section::kB2CL ? "B2CL" : withoutTax ? "EXPWOP" : "EXPWP";
        row.Note = d.credit() ? "C" : "D";
        g.CDNUR.push_back(std::move(row));
      }
    }

    const int side = d.Registered ? 0 : 1;
    for (const GSTLine& l : d.Lines) {
      const std::string hsn = core::TrimSpace(l.HSN);
      if (hsn.empty())
        w.add("no_hsn", l.Name);
      else if (core::LetterCount(hsn) < 4)
        w.add("short_hsn", l.Name + " " + hsn);
      const std::string uqc = company::UnitUQC(l.Unit);
      const std::string key = hsn + "|" + uqc + "|" + std::to_string(l.BP);
      auto [it, fresh] = hsnAt[side].try_emplace(key, hsnRows[side].size());
      if (fresh) {
        HSNRow row;
        row.HSN = hsn;
        row.Desc = l.Name;
        row.UQC = uqc;
        row.BP = l.BP;
        hsnRows[side].push_back(std::move(row));
      }
      HSNRow& row = hsnRows[side][it->second];
      row.Qty = billing::RoundQty(row.Qty + sign * l.Qty);
      row.Taxable += sign * l.Taxable;
      row.Value += sign * (l.Taxable + l.Tax);
      const TaxSplit t = d.split(sign * l.Tax);
      row.IGST += t.IGST;
      row.CGST += t.CGST;
      row.SGST += t.SGST;
    }
  }

  for (auto& [key, row] : b2cs)
    if (row.Taxable != 0 || row.IGST != 0 || row.CGST != 0) g.B2CS.push_back(std::move(row));
  g.Nil.assign(std::begin(nil), std::end(nil));

  const Advances adv = advancesOf(q, c, p);
  auto advRow = [&](const AdvRow& a) {
    GSTRow row;
    row.POS = regions::Label(c.Country, a.POS);
    row.BP = a.BP;
    row.Taxable = a.Taxable;
    const TaxSplit t = a.split(a.Tax);
    row.IGST = t.IGST;
    row.CGST = t.CGST;
    row.SGST = t.SGST;
    row.Inter = a.IGST;
    return row;
  };
  for (const AdvRow& a : adv.Received) g.AT.push_back(advRow(a));
  for (const AdvRow& a : adv.Adjusted) g.ATADJ.push_back(advRow(a));

  for (auto& rows : hsnRows)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HSNRow& a, const HSNRow& b) { return a.HSN != b.HSN ? a.HSN < b.HSN : a.BP < b.BP; });
  g.HSNB2B = std::move(hsnRows[0]);
  g.HSNB2C = std::move(hsnRows[1]);

  // Documents issued: every numbering series of sales, debit notes and
  // credit notes, cancelled bills included; numbers missing from a range
  // count as cancelled.
  std::map<std::string, DocSeries> series;
  for (const GSTDoc& d : docs) {
    // A cancellation reported here numbers no document of this period.
    if (d.isPurchase() || d.TaxSystem != "gst" || d.Reversal) continue;
    const std::string key = (d.isReturn() ? "1|" : "0|") + d.Series;
    auto [it, fresh] = series.try_emplace(key);
    DocSeries& s = it->second;
    if (fresh) {
      s.Prefix = d.Series + "-";
      s.Min = s.Max = d.BillNo;
    }
    s.Min = std::min(s.Min, d.BillNo);
    s.Max = std::max(s.Max, d.BillNo);
    if (!d.Void) ++s.Live;  // cancelled after the period: issued in it
  }
  for (const auto& [key, s] : series) {
    const int64_t total = s.Max - s.Min + 1;
    g.Docs.push_back({key.starts_with("0|") ? "Invoices for outward supply" : "Credit Note",
                      s.Prefix + std::to_string(s.Min), s.Prefix + std::to_string(s.Max), total, total - s.Live});
  }

  if (c.Composition()) w.add("composition");
  g.Warnings = w.out();
  g.Blockers = buildGSTR1(c, g).Blockers;
  return g;
}

}  // namespace zlm::tax
