// The reading layer every return shares: the period, the documents, the
// voucher tax lines and the advances of a period, and the small rules that
// every return applies to them in the same way.
#include <algorithm>

#include "company/vouchers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "sales/sale.h"
#include "tax/tax_int.h"

namespace zlm::tax {

using company::Company;
using sqlite::Conn;

Period CheckPeriod(std::string_view from, std::string_view to) {
  Period p{std::string(from), std::string(to)};
  if (p.To.empty()) p.To = core::LocalDate(core::ProgramClock().now());
  if (!core::IsDate(p.To)) throw core::InvalidError("Report date is not valid");
  if (p.From.empty()) p.From = p.To.substr(0, 8) + "01";
  if (!core::IsDate(p.From)) throw core::InvalidError("Report date is not valid");
  if (p.From > p.To) throw core::InvalidError("The start date is after the end date");
  return p;
}

Money CentralHalf(Money tax) { return tax / 2; }  // C++ division truncates toward zero

Money B2CLLimit(std::string_view date) { return date < "2024-08-01" ? 25000000 : 10000000; }

TaxSplit splitTax(bool igst, Money tax) {
  if (igst) return {tax, 0, 0};
  return {0, CentralHalf(tax), tax - CentralHalf(tax)};
}

bool GSTDoc::isReturn() const { return VType.size() >= 7 && VType.ends_with("_return"); }
bool GSTDoc::isPurchase() const { return VType.starts_with("purchase"); }

std::vector<RateSum> GSTDoc::byRate() const {
  std::vector<RateSum> out;
  for (const GSTLine& l : Lines) {
    auto it = std::lower_bound(out.begin(), out.end(), l.BP, [](const RateSum& r, int64_t bp) { return r.BP < bp; });
    if (it == out.end() || it->BP != l.BP) it = out.insert(it, RateSum{l.BP, 0, 0});
    it->Taxable += l.Taxable;
    it->Tax += l.Tax;
  }
  return out;
}

void Warnings::add(const std::string& key, const std::string& example) {
  auto [it, fresh] = at_.try_emplace(key, list_.size());
  if (fresh) {
    list_.push_back({key, 1, example});
  } else {
    ++list_[it->second].N;
  }
}

bool gstinShaped(std::string_view id) {
  if (id.size() != 15) return false;
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
  for (int i = 0; i < 15; ++i) {
    const char ch = id[i];
    bool ok = false;
    if (i < 2 || (i >= 7 && i < 11))
      ok = digit(ch);
    else if (i < 7 || i == 11)
      ok = upper(ch);
    else if (i == 12)
      ok = (ch >= '1' && ch <= '9') || upper(ch);
    else if (i == 13)
      ok = ch == 'Z';
    else
      ok = digit(ch) || upper(ch);
    if (!ok) return false;
  }
  return true;
}

void shopChecks(const Company& c, Warnings& w) {
  if (c.StateCode().empty()) w.add("shop_state");
  if (!regions::ValidGSTIN(c.TaxID)) w.add("shop_gstin", c.TaxID);
}

std::string lineZeroKind(const Company& c, std::string_view zk) {
  if (zk.empty()) return c.ZeroKind;
  return company::ZeroKindFor(c.TaxSystem, zk);
}

namespace {

// What the returns read of a party's attributes, parsed once per party.
struct PartyFacts {
  core::Json Attrs = core::Json::object();  // the object, or empty when it did not read
  std::string TaxID, Country, State;        // trimmed; tax id and country upper case
};

std::string attrText(const core::Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? core::TrimSpace(it->get<std::string>()) : std::string();
}

PartyFacts partyFacts(std::string_view attrs) {
  PartyFacts f;
  core::Json j = core::Json::parse(attrs, nullptr, false);
  if (j.is_object()) f.Attrs = std::move(j);
  f.TaxID = core::ToUpper(attrText(f.Attrs, "taxId"));
  f.Country = core::ToUpper(attrText(f.Attrs, "country"));
  f.State = attrText(f.Attrs, "state");
  return f;
}

// The parties of one report, each parsed on first sight. Bills without a
// party share the empty entry.
class PartyCache {
 public:
  const PartyFacts& of(const std::string& partyID, std::string_view attrs) {
    if (partyID.empty()) return none_;
    auto it = seen_.find(partyID);
    if (it == seen_.end()) it = seen_.emplace(partyID, partyFacts(attrs)).first;
    return it->second;
  }

 private:
  PartyFacts none_;
  std::unordered_map<std::string, PartyFacts> seen_;
};

std::string docNo(std::string_view series, int64_t no) { return std::string(series) + "-" + std::to_string(no); }

// The voucher types the returns read.
constexpr const char* kDocTypes = "('sale', 'sale_return', 'purchase', 'purchase_return')";

}  // namespace

std::vector<GSTDoc> taxDocs(Conn& q, const Company& c, const Period& p) {
  const std::string shopState = c.StateCode();
  std::vector<GSTDoc> docs;
  std::unordered_map<std::string, std::size_t> byID;
  PartyCache parties;
  // Room for every document at once: a year holds tens of thousands, and
  // moving them as the list grows cost more than counting them first.
  docs.reserve(static_cast<std::size_t>(q.oneInt(std::string("SELECT count(*) FROM vouchers s WHERE s.vtype IN ") +
                                                     kDocTypes + " AND s.bill_date BETWEEN ?1 AND ?2",
                                                 p.From, p.To)
                                            .value_or(0)));
  byID.reserve(docs.capacity());
  {
    auto st = q.query(std::string("SELECT s.id, s.vtype, s.series, s.bill_no, s.bill_date, COALESCE(s.party_id, ''), "
                                  "CASE WHEN s.party_name <> '' THEN s.party_name ELSE s.party_mobile END, "
                                  "COALESCE(p.attrs, '{}'), s.pos, s.igst, s.total, s.cancelled, s.return_of, "
                                  "s.ref_no, s.ref_date, s.tax_system, s.zr, s.lut, s.rcm, s.amount_only, s.ship_no, "
                                  "s.ship_date, s.port "
                                  "FROM vouchers s LEFT JOIN parties p ON p.id = s.party_id "
                                  "WHERE s.vtype IN ") +
                          kDocTypes +
                          " AND s.bill_date BETWEEN ?1 AND ?2 "
                          "ORDER BY s.bill_date, s.series, s.bill_no",
                      p.From, p.To);
    while (st.next()) {
      GSTDoc d;
      int col = 0;
      d.ID = st.text(col++);
      d.VType = st.text(col++);
      d.Series = st.text(col++);
      d.BillNo = st.int64(col++);
      d.No = docNo(d.Series, d.BillNo);
      d.Date = st.text(col++);
      d.PartyID = st.text(col++);
      d.Name = st.text(col++);
      const PartyFacts& party = parties.of(d.PartyID, st.view(col++));
      d.POS = st.text(col++);
      d.IGST = st.int64(col++) != 0;
      d.Total = st.int64(col++);
      d.Cancelled = st.text(col++);
      d.ReturnOf = st.text(col++);
      d.RefNo = st.text(col++);
      d.RefDate = st.text(col++);
      d.TaxSystem = st.text(col++);
      d.ZR = st.text(col++);
      d.LUT = st.int64(col++) != 0;
      d.RCM = st.int64(col++) != 0;
      d.AmountOnly = st.int64(col++) != 0;
      d.ShipNo = st.text(col++);
      d.ShipDate = st.text(col++);
      d.Port = st.text(col++);

      d.GSTIN = party.TaxID;
      d.Foreign = (!party.Country.empty() && party.Country != c.Country) || d.POS == "96";
      // Bills saved before places were stored were charged as supplies in
      // the shop's own state, and are reported so.
      if (d.POS.empty() && c.Country == "IN" && d.TaxSystem == "gst") {
        d.POS = shopState;
        d.OldPos = true;
        d.OldForeign = d.Foreign;
        d.Foreign = false;
      }
      d.Registered = !d.Foreign && c.Country == "IN" && gstinShaped(d.GSTIN);
      d.PartyState = party.State;
      byID.emplace(d.ID, docs.size());
      docs.push_back(std::move(d));
    }
  }
  // The lines come bill by bill as the join walks each bill's key; a sort
  // of every line of a year would cost more than the rest of the read, so
  // each bill's lines are put in line order here instead.
  auto st = q.query(std::string("SELECT l.sale_id, l.ln, l.tax_bp, l.hsn, l.unit, l.name, "
                                "CASE WHEN s.amount_only <> 0 THEN 0 ELSE l.qty END, l.taxable, l.tax, l.zero_kind "
                                "FROM vouchers s JOIN sale_lines l ON l.sale_id = s.id "
                                "WHERE s.vtype IN ") +
                        kDocTypes + " AND s.bill_date BETWEEN ?1 AND ?2",
                    p.From, p.To);
  GSTDoc* last = nullptr;
  std::string lastID;
  while (st.next()) {
    std::string_view id = st.view(0);
    if (id != lastID) {
      lastID = std::string(id);
      auto it = byID.find(lastID);
      last = it == byID.end() ? nullptr : &docs[it->second];
    }
    if (last == nullptr) continue;  // a line of a bill not among the documents
    last->Lines.push_back({st.int64(1), st.int64(2), st.text(3), st.text(4), st.text(5), st.real(6), st.int64(7),
                           st.int64(8), st.text(9)});
  }
  auto byLn = [](const GSTLine& a, const GSTLine& b) { return a.Ln < b.Ln; };
  for (GSTDoc& d : docs)
    if (!std::is_sorted(d.Lines.begin(), d.Lines.end(), byLn)) std::sort(d.Lines.begin(), d.Lines.end(), byLn);
  return docs;
}

std::vector<TaxEntry> taxEntries(Conn& q, const Company& c, const Period& p) {
  const std::string shopState = c.StateCode();
  const bool placeKnown = c.Country == "IN" && !shopState.empty();
  std::vector<TaxEntry> out;
  PartyCache parties;
  auto st = q.query(
      "SELECT CASE WHEN l.tax < 0 THEN 'out' WHEN l.itc = 1 THEN 'in' ELSE 'nc' END, e.series || '-' || e.no, "
      "e.party_name, COALESCE(e.party_id, ''), COALESCE(p.attrs, '{}'), abs(l.amount), abs(l.tax), e.gst_split, "
      "l.rcm "
      "FROM entry_lines l JOIN entries e ON e.id = l.entry_id LEFT JOIN parties p ON p.id = e.party_id "
      "WHERE l.tax_bp > 0 AND l.ln <> 98 AND e.date BETWEEN ?1 AND ?2 "
      "ORDER BY e.date, e.no, e.series, l.ln",
      p.From, p.To);
  while (st.next()) {
    TaxEntry t;
    t.Side = st.text(0);
    t.No = st.text(1);
    t.Name = st.text(2);
    const PartyFacts& party = parties.of(st.text(3), st.view(4));
    t.Amount = st.int64(5);
    t.Tax = st.int64(6);
    const int64_t split = st.int64(7);
    t.RCM = st.int64(8) != 0;
    t.Registered = gstinShaped(party.TaxID);
    if (split > 0) {
      t.IGST = split == 2;
    } else if (placeKnown) {
      // Tax paid follows the supplier's own state; tax charged the buyer's
      // state only as its GSTIN proves it.
      t.IGST = sales::DefaultPlace(shopState, t.Side != "out", party.Attrs) != shopState;
    }
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// Adds a row to the list of its place, rate and kind of tax, keeping the
// order in which combinations first came.
void addAdvance(std::vector<AdvRow>& list, AdvRow row) {
  for (AdvRow& r : list) {
    if (r.POS == row.POS && r.BP == row.BP && r.IGST == row.IGST) {
      r.Taxable += row.Taxable;
      r.Tax += row.Tax;
      return;
    }
  }
  list.push_back(std::move(row));
}

}  // namespace

Advances advancesOf(Conn& q, const Company& c, const Period& p) {
  const std::string shopState = c.StateCode();
  const bool placeKnown = c.Country == "IN" && !shopState.empty();
  PartyCache parties;
  auto place = [&](const PartyFacts& party, int64_t split) {
    AdvRow r;
    r.POS = placeKnown ? sales::DefaultPlace(shopState, true, party.Attrs) : shopState;
    r.IGST = split == 2 || (split == 0 && r.POS != shopState);
    return r;
  };
  Advances out;
  {
    auto st = q.query(
        "SELECT COALESCE(e.party_id, ''), COALESCE(p.attrs, '{}'), e.gst_split, e.adv_bp, "
        "e.adv_value - (SELECT exact_sum(a.taxable) FROM adv_adjust a JOIN vouchers s ON s.id = a.sale_id "
        "               WHERE a.entry_id = e.id AND s.bill_date <= ?2), "
        "-l.tax - (SELECT exact_sum(a.tax) FROM adv_adjust a JOIN vouchers s ON s.id = a.sale_id "
        "          WHERE a.entry_id = e.id AND s.bill_date <= ?2) "
        "FROM entries e JOIN entry_lines l ON l.entry_id = e.id AND l.ln = 98 "
        "LEFT JOIN parties p ON p.id = e.party_id "
        "WHERE e.date BETWEEN ?1 AND ?2 ORDER BY e.date, e.no, e.series",
        p.From, p.To);
    while (st.next()) {
      const Money taxable = st.int64(4), tax = st.int64(5);
      if (taxable == 0 && tax == 0) continue;
      AdvRow r = place(parties.of(st.text(0), st.view(1)), st.int64(2));
      r.BP = st.int64(3);
      r.Taxable = taxable;
      r.Tax = tax;
      addAdvance(out.Received, std::move(r));
    }
  }
  auto st = q.query(
      "SELECT COALESCE(e.party_id, ''), COALESCE(p.attrs, '{}'), e.gst_split, a.bp, exact_sum(a.taxable), "
      "exact_sum(a.tax) "
      "FROM adv_adjust a JOIN vouchers s ON s.id = a.sale_id JOIN entries e ON e.id = a.entry_id "
      "LEFT JOIN parties p ON p.id = e.party_id "
      "WHERE s.bill_date BETWEEN ?1 AND ?2 AND e.date < ?1 "
      "GROUP BY a.entry_id, a.bp ORDER BY min(e.date), min(e.no), a.entry_id, a.bp",
      p.From, p.To);
  while (st.next()) {
    AdvRow r = place(parties.of(st.text(0), st.view(1)), st.int64(2));
    r.BP = st.int64(3);
    r.Taxable = st.int64(4);
    r.Tax = st.int64(5);
    addAdvance(out.Adjusted, std::move(r));
  }
  return out;
}

}  // namespace zlm::tax
