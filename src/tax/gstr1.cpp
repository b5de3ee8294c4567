// GSTR-1: the outward supplies of a period, every table in one pass over the
// period's documents, and the portal file built from those tables, whose
// checks are the return's blockers.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "billing/billing.h"
#include "company/units.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "tax/internal.h"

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

// Whether the bill a b2cl return takes back was itself a large inter-state
// sale. notB2CL holds the invoices of the period whose own figures say so
// while their buyer put them elsewhere; the bill tells any other's.
bool returnedWasB2CL(sqlite::Conn& q, const GSTDoc& d, const std::unordered_set<std::string>& notB2CL) {
  if (d.ReturnOf.empty() || notB2CL.contains(d.ReturnOf)) return false;
  // A bill no longer there counts as not b2cl: the return nets into B2CS. A
  // database failure fails the return rather than file a guessed figure.
  auto st = q.query("SELECT " + billSizeFields().Columns() + " FROM sales WHERE id = ?", d.ReturnOf);
  if (!st.next()) return false;
  BillSize bill;
  billSizeFields().ReadColumns(sqlite::StmtRow(st), bill);
  return bill.IGST && bill.Total > B2CLLimit(bill.Date);
}

// Whether a document counts among the outward supplies of GSTR-1.
bool outwardGST(const GSTDoc& d) { return !d.isPurchase() && d.TaxSystem == "gst"; }

// The tables of GSTR-1 that the period's documents fill, summed as the
// documents pass one by one in their order; the rows of the sections that
// list documents go to each as they are made.
class OutwardTables {
 public:
  OutwardTables(sqlite::Conn& q, const company::Company& c, GSTR1& g, Warnings& w, const GSTR1Rows& each)
      : q_(q), c_(c), g_(g), w_(w), each_(each), shopState_(c.StateCode()) {
    for (int i = 0; i < 4; ++i) nil_[i].Kind = kNilKinds[i];
  }

  void add(const GSTDoc& d) {
    // A cancellation reported after the document's own period is a note
    // against it: a credit note on an invoice or debit note, a debit note on
    // a credit note.
    const bool invoice = !d.Reversal && !d.AmountOnly && !d.isReturn();
    const Section sec = sectionOf(d, invoice);
    checkDocument(d, sec, invoice);
    if (!d.zeroRated()) addNil(d);
    addRates(d, sec, invoice);
    addHSN(d);
  }

  // Moves the summed tables into the return.
  void finish() {
    for (auto& [key, row] : b2cs_)
      if (row.Taxable != 0 || row.IGST != 0 || row.CGST != 0) g_.B2CS.push_back(std::move(row));
    g_.Nil.assign(std::begin(nil_), std::end(nil_));
    for (auto& rows : hsnRows_)
      std::stable_sort(rows.begin(), rows.end(),
                       [](const HSNRow& a, const HSNRow& b) { return a.HSN != b.HSN ? a.HSN < b.HSN : a.BP < b.BP; });
    g_.HSNB2B = std::move(hsnRows_[0]);
    g_.HSNB2C = std::move(hsnRows_[1]);
  }

 private:
  // The section of a document; an invoice that its own figures alone would
  // put in b2cl but is not there is remembered for the returns that take it
  // back later in the period.
  Section sectionOf(const GSTDoc& d, bool invoice) {
    const bool largeInter = d.IGST && d.Total > B2CLLimit(d.Date);
    Section sec = Section::kB2CS;
    if (d.Foreign || d.ZR == "export")
      sec = Section::kEXP;
    else if (d.Registered)
      sec = Section::kB2B;
    else if (largeInter)
      sec = Section::kB2CL;
    if (invoice && largeInter && sec != Section::kB2CL) notB2CL_.insert(d.ID);
    if (d.isReturn() && sec == Section::kB2CL && !returnedWasB2CL(q_, d, notB2CL_)) sec = Section::kB2CS;
    return sec;
  }

  void checkDocument(const GSTDoc& d, Section sec, bool invoice) {
    if (d.Registered && !regions::ValidGSTIN(d.GSTIN)) w_.add("bad_gstin", d.Name + " " + d.GSTIN);
    if (d.ZR == "sez" && !d.Registered) w_.add("sez_gstin", d.No + " " + d.Name);
    if (sec == Section::kEXP && invoice && (d.ShipNo.empty() || d.Port.empty())) w_.add("no_ship", d.No + " " + d.Name);
    if (d.OldForeign || (d.OldPos && d.Registered && regions::GSTINState(d.GSTIN) != shopState_))
      w_.add("old_interstate", d.No + " " + d.Name);
  }

  // Table 8: the untaxed lines of a document that is not zero-rated.
  void addNil(const GSTDoc& d) {
    NilRow& row = nil_[(d.IGST ? 0 : 1) + (d.Registered ? 0 : 2)];
    for (const GSTLine& l : d.Lines) {
      if (l.BP != 0) continue;
      const std::string kind = lineZeroKind(c_, l.ZK);
      Money& cell = kind == "exempt" ? row.Exempt : kind == "nongst" ? row.NonGST : row.Nil;
      cell += d.sign() * l.Taxable;
    }
  }

  // The document's sums per rate: summed per place and rate in B2CS, else a
  // row each in the section's own table or among the notes.
  void addRates(const GSTDoc& d, Section sec, bool invoice) {
    // Whether tax is paid is decided once for the whole document: with
    // payment when any of its lines carries tax, so that one document never
    // lands in both the "with" and the "without" group.
    Money docTax = 0;
    for (const GSTLine& l : d.Lines) docTax += l.Tax;
    const bool withoutTax = d.LUT || docTax == 0;
    const std::string place = d.Foreign ? regions::Label("IN", "96") : regions::Label(c_.Country, d.POS);
    for (const RateSum& r : d.byRate()) {
      if (r.BP == 0 && !d.zeroRated()) continue;
      if (sec == Section::kB2CS)
        addB2CS(d, place, r);
      else
        addRow(d, sec, invoice, withoutTax, rateRow(d, place, r));
    }
  }

  void addB2CS(const GSTDoc& d, const std::string& place, const RateSum& r) {
    const int sign = d.sign();
    const TaxSplit t = d.split(r.Tax);
    auto [it, fresh] = b2cs_.try_emplace({place, r.BP});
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
  }

  static GSTRow rateRow(const GSTDoc& d, const std::string& place, const RateSum& r) {
    const TaxSplit t = d.split(r.Tax);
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
    return row;
  }

  // Files one rate's row of a document outside B2CS: invoices into their
  // section, notes to registered buyers into CDNR, the rest into CDNUR.
  void addRow(const GSTDoc& d, Section sec, bool invoice, bool withoutTax, GSTRow row) {
    if (d.ZR == "sez" && sec == Section::kB2B) row.InvType = withoutTax ? "SEZWOP" : "SEZWP";
    if (invoice) {
      switch (sec) {
        case Section::kB2B:
          row.Kind = row.InvType;
          each_(DocSection::kB2B, row);
          break;
        case Section::kB2CL:
          each_(DocSection::kB2CL, row);
          break;
        case Section::kEXP:
          row.Kind = withoutTax ? "WOPAY" : "WPAY";
          row.Port = d.Port;
          row.ShipNo = d.ShipNo;
          row.ShipDate = d.ShipDate;
          each_(DocSection::kEXP, row);
          break;
        case Section::kB2CS:
          break;
      }
    } else if (sec == Section::kB2B) {
      row.Kind = d.credit() ? "C" : "D";
      each_(DocSection::kCDNR, row);
    } else {
      row.Kind = sec == Section::kB2CL ? "B2CL" : withoutTax ? "EXPWOP" : "EXPWP";
      row.Note = d.credit() ? "C" : "D";
      each_(DocSection::kCDNUR, row);
    }
  }

  // Table 12: every line by HSN, unit and rate, registered buyers apart.
  void addHSN(const GSTDoc& d) {
    const int sign = d.sign();
    const int side = d.Registered ? 0 : 1;
    for (const GSTLine& l : d.Lines) {
      const std::string hsn = core::TrimSpace(l.HSN);
      if (hsn.empty())
        w_.add("no_hsn", l.Name);
      else if (core::LetterCount(hsn) < 4)
        w_.add("short_hsn", l.Name + " " + hsn);
      const std::string uqc = company::UnitUQC(l.Unit);
      const std::string key = hsn + "|" + uqc + "|" + std::to_string(l.BP);
      auto [it, fresh] = hsnAt_[side].try_emplace(key, hsnRows_[side].size());
      if (fresh) {
        HSNRow row;
        row.HSN = hsn;
        row.Desc = l.Name;
        row.UQC = uqc;
        row.BP = l.BP;
        hsnRows_[side].push_back(std::move(row));
      }
      HSNRow& row = hsnRows_[side][it->second];
      row.Qty = billing::RoundQty(row.Qty + sign * l.Qty);
      row.Taxable += sign * l.Taxable;
      row.Value += sign * (l.Taxable + l.Tax);
      const TaxSplit t = d.split(sign * l.Tax);
      row.IGST += t.IGST;
      row.CGST += t.CGST;
      row.SGST += t.SGST;
    }
  }

  sqlite::Conn& q_;
  const company::Company& c_;
  GSTR1& g_;
  Warnings& w_;
  const GSTR1Rows& each_;
  const std::string shopState_;
  // The invoices read so far whose figures make a large inter-state sale in
  // another section than b2cl, by record id: only they need remembering for
  // the returns that take them back later in the period.
  std::unordered_set<std::string> notB2CL_;
  std::map<std::pair<std::string, int64_t>, GSTRow> b2cs_;  // by place label, rate
  NilRow nil_[4];
  // HSN rows in order of first sight, keyed by HSN, unit code and rate.
  std::vector<HSNRow> hsnRows_[2];  // 0: registered, 1: others
  std::unordered_map<std::string, std::size_t> hsnAt_[2];
};

// The return's head: its period, the shop's GSTIN and state.
GSTR1 returnHead(const company::Company& c, const Period& p) {
  GSTR1 g;
  g.From = p.From;
  g.To = p.To;
  g.GSTIN = c.TaxID;
  const std::string shopState = c.StateCode();
  g.ShopState = shopState.empty() ? "" : regions::Label(c.Country, shopState);
  return g;
}

// Tables 11A and 11B: advances received and set off, per place and rate.
std::vector<GSTRow> advanceRows(const company::Company& c, const std::vector<AdvRow>& advances) {
  std::vector<GSTRow> out;
  for (const AdvRow& a : advances) {
    GSTRow row;
    row.POS = regions::Label(c.Country, a.POS);
    row.BP = a.BP;
    row.Taxable = a.Taxable;
    const TaxSplit t = a.split(a.Tax);
    row.IGST = t.IGST;
    row.CGST = t.CGST;
    row.SGST = t.SGST;
    row.Inter = a.IGST;
    out.push_back(std::move(row));
  }
  return out;
}

// Table 13, the documents issued: every numbering series of sales, debit
// notes and credit notes, cancelled bills included; numbers missing from a
// range count as cancelled. Counted as the documents pass.
class DocumentsIssued {
 public:
  void add(const GSTDoc& d) {
    // A cancellation reported here numbers no document of this period.
    if (!outwardGST(d) || d.Reversal) return;
    const std::string key = (d.isReturn() ? "1|" : "0|") + d.Series;
    auto [it, fresh] = series_.try_emplace(key);
    DocSeries& s = it->second;
    if (fresh) {
      s.Prefix = d.Series + "-";
      s.Min = s.Max = d.BillNo;
    }
    s.Min = std::min(s.Min, d.BillNo);
    s.Max = std::max(s.Max, d.BillNo);
    if (!d.Void) ++s.Live;  // cancelled after the period: issued in it
  }

  std::vector<DocRow> rows() const {
    std::vector<DocRow> out;
    for (const auto& [key, s] : series_) {
      const int64_t total = s.Max - s.Min + 1;
      out.push_back({key.starts_with("0|") ? "Invoices for outward supply" : "Credit Note",
                     s.Prefix + std::to_string(s.Min), s.Prefix + std::to_string(s.Max), total, total - s.Live});
    }
    return out;
  }

 private:
  std::map<std::string, DocSeries> series_;
};

// GSTR-1 of the period, its per-document rows handed to each instead of
// listed; no blockers.
GSTR1 outwardReturn(sqlite::Conn& q, const company::Company& c, const Period& p, const GSTR1Rows& each) {
  GSTR1 g = returnHead(c, p);
  Warnings w;
  shopChecks(c, w);
  OutwardTables tables(q, c, g, w, each);
  DocumentsIssued issued;
  forEachTaxDoc(q, c, p, [&](const GSTDoc& d) {
    if (outwardGST(d) && !d.Void) tables.add(d);
    issued.add(d);
  });
  tables.finish();
  const Advances adv = advancesOf(q, c, p);
  g.AT = advanceRows(c, adv.Received);
  g.ATADJ = advanceRows(c, adv.Adjusted);
  g.Docs = issued.rows();
  if (c.Composition()) w.add("composition");
  g.Warnings = w.out();
  return g;
}

}  // namespace

GSTR1Filing GSTR1FilingOf(sqlite::Conn& q, std::string_view from, std::string_view to) {
  const Period p = CheckPeriod(from, to);
  const company::Company c = company::LoadCompany(q);
  GSTR1 listed;
  GSTR1Filing f;
  GSTR1& g = f.Return;
  g = outwardReturn(q, c, p, [&listed](DocSection sec, GSTRow& row) {
    std::vector<GSTRow>* const lists[] = {&listed.B2B, &listed.B2CL, &listed.CDNR, &listed.CDNUR, &listed.EXP};
    lists[static_cast<int>(sec)]->push_back(std::move(row));
  });
  g.B2B = std::move(listed.B2B);
  g.B2CL = std::move(listed.B2CL);
  g.CDNR = std::move(listed.CDNR);
  g.CDNUR = std::move(listed.CDNUR);
  g.EXP = std::move(listed.EXP);
  // The portal file's checks are the return's blockers; the file built for
  // them is the one offered for download.
  PortalBuild b = buildGSTR1(c, g);
  g.Blockers = std::move(b.Blockers);
  f.File = {"GSTR1_" + b.GSTIN + "_" + b.Period + ".json", std::move(b.Data)};
  return f;
}

GSTR1 GSTR1Streamed(sqlite::Conn& q, std::string_view from, std::string_view to, const GSTR1Rows& each) {
  const Period p = CheckPeriod(from, to);
  return outwardReturn(q, company::LoadCompany(q), p, each);
}

GSTR1 GSTR1Of(sqlite::Conn& q, std::string_view from, std::string_view to) { return GSTR1FilingOf(q, from, to).Return; }

const PortalFile& UploadFile(const GSTR1Filing& f) {
  if (!f.Return.Blockers.empty()) throw core::InvalidError(std::string(kPortalBlocked));
  return f.File;
}

PortalFile GSTR1File(sqlite::Conn& q, std::string_view from, std::string_view to) {
  return UploadFile(GSTR1FilingOf(q, from, to));
}

}  // namespace zlm::tax
