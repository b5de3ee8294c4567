// The reading layer every return shares: the period, the documents, the
// voucher tax lines and the advances of a period, and the small rules that
// every return applies to them in the same way.
#include <algorithm>

#include "company/vouchers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "sales/sale.h"
#include "tax/internal.h"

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
  // attrs gives the party's attributes; called only for a party not seen yet.
  template <class Attrs>
  const PartyFacts& of(const std::string& partyID, const Attrs& attrs) {
    if (partyID.empty()) return none_;
    auto it = seen_.find(partyID);
    if (it == seen_.end()) it = seen_.emplace(partyID, partyFacts(attrs())).first;
    return it->second;
  }

 private:
  PartyFacts none_;
  std::unordered_map<std::string, PartyFacts> seen_;
};

// The bill fields the returns read, over the voucher "s"; the party's
// attributes are selected after them and read in place, only for a party
// not seen yet.
const core::FieldTable<GSTDoc>& gstDocFields() {
  using core::Field;
  using R = GSTDoc;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("s.id"),
      Field("vtype", &R::VType).column("s.vtype"),
      Field("series", &R::Series).column("s.series"),
      Field("billNo", &R::BillNo).column("s.bill_no"),
      Field("date", &R::Date).column("s.bill_date"),
      Field("partyId", &R::PartyID).column("COALESCE(s.party_id, '')"),
      Field("name", &R::Name).column("CASE WHEN s.party_name <> '' THEN s.party_name ELSE s.party_mobile END"),
      Field("pos", &R::POS).column("s.pos"),
      Field("igst", &R::IGST).column("s.igst"),
      Field("total", &R::Total).column("s.total"),
      Field("cancelled", &R::Cancelled).column("s.cancelled"),
      Field("returnOf", &R::ReturnOf).column("s.return_of"),
      Field("refNo", &R::RefNo).column("s.ref_no"),
      Field("refDate", &R::RefDate).column("s.ref_date"),
      Field("taxSystem", &R::TaxSystem).column("s.tax_system"),
      Field("zr", &R::ZR).column("s.zr"),
      Field("lut", &R::LUT).column("s.lut"),
      Field("rcm", &R::RCM).column("s.rcm"),
      Field("amountOnly", &R::AmountOnly).column("s.amount_only"),
      Field("shipNo", &R::ShipNo).column("s.ship_no"),
      Field("shipDate", &R::ShipDate).column("s.ship_date"),
      Field("port", &R::Port).column("s.port"),
  };
  return table;
}

// A bill line, over the line "l" of the voucher "s"; its bill's id is
// selected before it and read in place.
const core::FieldTable<GSTLine>& lineFields() {
  using core::Field;
  using R = GSTLine;
  static const core::FieldTable<R> table{
      Field("ln", &R::Ln).column("l.ln"),
      Field("bp", &R::BP).column("l.tax_bp"),
      Field("hsn", &R::HSN).column("l.hsn"),
      Field("unit", &R::Unit).column("l.unit"),
      Field("name", &R::Name).column("l.name"),
      Field("qty", &R::Qty).column("CASE WHEN s.amount_only <> 0 THEN 0 ELSE l.qty END"),
      Field("taxable", &R::Taxable).column("l.taxable"),
      Field("tax", &R::Tax).column("l.tax"),
      Field("zk", &R::ZK).column("l.zero_kind"),
  };
  return table;
}

// A tax line of a money voucher: the line "l" of the entry "e".
const core::FieldTable<TaxEntry>& entryFields() {
  using core::Field;
  using R = TaxEntry;
  static const core::FieldTable<R> table{
      Field("side", &R::Side).column("CASE WHEN l.tax < 0 THEN 'out' WHEN l.itc = 1 THEN 'in' ELSE 'nc' END"),
      Field("no", &R::No).column("e.series || '-' || e.no"),
      Field("name", &R::Name).column("e.party_name"),
      Field("amount", &R::Amount).column("abs(l.amount)"),
      Field("tax", &R::Tax).column("abs(l.tax)"),
      Field("rcm", &R::RCM).column("l.rcm"),
  };
  return table;
}

// What places a voucher's tax beside its figures: its party and the split
// it was saved with (0: by the place).
struct EntryPlace {
  std::string PartyID;
  int64_t Split = 0;
};

const core::FieldTable<EntryPlace>& entryPlaceFields() {
  using core::Field;
  static const core::FieldTable<EntryPlace> table{
      Field("partyId", &EntryPlace::PartyID).column("COALESCE(e.party_id, '')"),
      Field("split", &EntryPlace::Split).column("e.gst_split"),
  };
  return table;
}

// An advance's figures at one rate, beside its place.
struct AdvanceFigures {
  int64_t BP = 0;
  Money Taxable = 0, Tax = 0;
};

// The advances received: what is left of each at the period's end (?2).
const core::FieldTable<AdvanceFigures>& receivedFields() {
  using core::Field;
  using R = AdvanceFigures;
  static const core::FieldTable<R> table{
      Field("bp", &R::BP).column("e.adv_bp"),
      Field("taxable", &R::Taxable)
          .column("e.adv_value - (SELECT exact_sum(a.taxable) FROM adv_adjust a JOIN vouchers s ON s.id = a.sale_id "
                  "               WHERE a.entry_id = e.id AND s.bill_date <= ?2)"),
      Field("tax", &R::Tax)
          .column("-l.tax - (SELECT exact_sum(a.tax) FROM adv_adjust a JOIN vouchers s ON s.id = a.sale_id "
                  "          WHERE a.entry_id = e.id AND s.bill_date <= ?2)"),
  };
  return table;
}

// The advances set off, per advance and rate "a".
const core::FieldTable<AdvanceFigures>& adjustedFields() {
  using core::Field;
  using R = AdvanceFigures;
  static const core::FieldTable<R> table{
      Field("bp", &R::BP).column("a.bp"),
      Field("taxable", &R::Taxable).column("exact_sum(a.taxable)"),
      Field("tax", &R::Tax).column("exact_sum(a.tax)"),
  };
  return table;
}

std::string docNo(std::string_view series, int64_t no) { return std::string(series) + "-" + std::to_string(no); }

// The voucher types the returns read.
constexpr const char* kDocTypes = "('sale', 'sale_return', 'purchase', 'purchase_return')";

}  // namespace

void forEachTaxDoc(Conn& q, const Company& c, const Period& p, const std::function<void(GSTDoc&)>& each) {
  const std::string shopState = c.StateCode();
  std::vector<GSTDoc> docs;
  std::unordered_map<std::string, std::size_t> byID;
  PartyCache parties;
  // The documents dated in the period a month at a time (?1 the month's
  // first day, or the period's start; below ?3 the next month's, to the
  // period's end ?2 in the last), then those dated before the period and
  // cancelled within it, whose cancellation the period reports: only one
  // month's documents with their lines are held at once. The second reads
  // the few cancelled bills through their own index ("cancelled <> ''" is
  // its term). The unary pluses keep the planner off the type and date
  // index, which statistics make it prefer: "dated before the period" is the
  // whole history before it.
  const std::string types = std::string("s.vtype IN ") + kDocTypes;
  const std::string month = types + " AND s.bill_date >= ?1 AND s.bill_date < ?3";
  const std::string lastMonth = types + " AND s.bill_date BETWEEN ?1 AND ?2";
  const std::string undone =
      "+" + types + " AND s.cancelled BETWEEN ?1 AND ?2 AND s.cancelled <> '' AND +s.bill_date < ?1";
  const core::FieldTable<GSTDoc>& fields = gstDocFields();
  const int attrsCol = fields.ColumnCount();
  // The documents of one part of the period with their lines, handed out in
  // order: a is ?1, b ?3 (none when empty).
  auto readPart = [&](const std::string& where, const char* order, bool reversal, const std::string& a,
                      const std::string& b) {
    auto run = [&](const std::string& sql) { return b.empty() ? q.query(sql, a, p.To) : q.query(sql, a, p.To, b); };
    docs.clear();
    byID.clear();
    // Room for the part's documents at once: moving them as the list grows
    // cost more than counting them first.
    auto counted = run("SELECT count(*) FROM vouchers s WHERE " + where);
    const auto n = static_cast<std::size_t>(counted.next() ? counted.int64(0) : 0);
    docs.reserve(n);
    byID.reserve(n);
    auto st = run("SELECT " + fields.Columns() +
                  ", COALESCE(p.attrs, '{}') FROM vouchers s LEFT JOIN parties p ON p.id = s.party_id WHERE " + where +
                  " ORDER BY " + order);
    while (st.next()) {
      GSTDoc d;
      fields.ReadColumns(sqlite::StmtRow(st), d);
      d.No = docNo(d.Series, d.BillNo);
      const PartyFacts& party = parties.of(d.PartyID, [&] { return st.view(attrsCol); });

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
      d.Reversal = reversal;
      d.Void = !reversal && !d.Cancelled.empty() && d.Cancelled <= p.To;
      byID.emplace(d.ID, docs.size());
      docs.push_back(std::move(d));
    }
    if (docs.empty()) return;
    // The lines come bill by bill as the join walks each bill's key; a sort
    // of every line would cost more than the rest of the read, so each
    // bill's lines are put in line order here instead.
    auto lines = run("SELECT l.sale_id, " + lineFields().Columns() +
                     " FROM vouchers s JOIN sale_lines l ON l.sale_id = s.id WHERE " + where);
    GSTDoc* last = nullptr;
    std::string lastID;
    while (lines.next()) {
      std::string_view id = lines.view(0);
      if (id != lastID) {
        lastID = std::string(id);
        auto it = byID.find(lastID);
        last = it == byID.end() ? nullptr : &docs[it->second];
      }
      if (last == nullptr) continue;  // a line of a bill not among the documents
      lineFields().ReadColumns(sqlite::StmtRow(lines), last->Lines.emplace_back(), 1);
    }
    auto byLn = [](const GSTLine& x, const GSTLine& y) { return x.Ln < y.Ln; };
    for (GSTDoc& d : docs) {
      if (!std::is_sorted(d.Lines.begin(), d.Lines.end(), byLn)) std::sort(d.Lines.begin(), d.Lines.end(), byLn);
      each(d);
    }
  };
  for (std::string a = p.From; a <= p.To;) {
    std::string b = core::AddMonths(a.substr(0, 8) + "01", 1);
    const bool last = b > p.To;
    readPart(last ? lastMonth : month, "s.bill_date, s.series, s.bill_no", false, a, last ? "" : b);
    a = std::move(b);
  }
  readPart(undone, "s.cancelled, s.series, s.bill_no", true, p.From, "");
}

std::vector<GSTDoc> taxDocs(Conn& q, const Company& c, const Period& p) {
  std::vector<GSTDoc> docs;
  // Room for every document at once: a year holds tens of thousands, and
  // moving them as the list grows cost more than counting them first.
  docs.reserve(static_cast<std::size_t>(q.oneInt("SELECT count(*) FROM vouchers s WHERE s.vtype IN " +
                                                     std::string(kDocTypes) + " AND s.bill_date BETWEEN ?1 AND ?2",
                                                 p.From, p.To)
                                            .value_or(0)));
  forEachTaxDoc(q, c, p, [&docs](GSTDoc& d) { docs.push_back(std::move(d)); });
  return docs;
}

std::vector<TaxEntry> taxEntries(Conn& q, const Company& c, const Period& p) {
  const std::string shopState = c.StateCode();
  const bool placeKnown = c.Country == "IN" && !shopState.empty();
  std::vector<TaxEntry> out;
  PartyCache parties;
  const int placeCol = entryFields().ColumnCount();
  const int attrsCol = placeCol + entryPlaceFields().ColumnCount();
  auto st = q.query("SELECT " + entryFields().Columns() + ", " + entryPlaceFields().Columns() +
                        ", COALESCE(p.attrs, '{}') "
                        "FROM entry_line_roles l JOIN entries e ON e.id = l.entry_id "
                        "LEFT JOIN parties p ON p.id = e.party_id "
                        "WHERE l.tax_bp > 0 AND NOT l.advance_tax AND e.date BETWEEN ?1 AND ?2 "
                        "ORDER BY e.date, e.no, e.series, l.ln",
                    p.From, p.To);
  EntryPlace at;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    TaxEntry t;
    entryFields().ReadColumns(row, t);
    entryPlaceFields().ReadColumns(row, at, placeCol);
    const PartyFacts& party = parties.of(at.PartyID, [&] { return st.view(attrsCol); });
    const int64_t split = at.Split;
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
    const int figuresCol = entryPlaceFields().ColumnCount();
    const int attrsCol = figuresCol + receivedFields().ColumnCount();
    auto st =
        q.query("SELECT " + entryPlaceFields().Columns() + ", " + receivedFields().Columns() +
                    ", COALESCE(p.attrs, '{}') FROM entries e JOIN advance_tax_lines l ON l.entry_id = e.id "
                    "LEFT JOIN parties p ON p.id = e.party_id "
                    "WHERE e.date BETWEEN ?1 AND ?2 ORDER BY e.date, e.no, e.series",
                p.From, p.To);
    EntryPlace at;
    AdvanceFigures fig;
    while (st.next()) {
      const sqlite::StmtRow row(st);
      receivedFields().ReadColumns(row, fig, figuresCol);
      if (fig.Taxable == 0 && fig.Tax == 0) continue;
      entryPlaceFields().ReadColumns(row, at);
      AdvRow r = place(parties.of(at.PartyID, [&] { return st.view(attrsCol); }), at.Split);
      r.BP = fig.BP;
      r.Taxable = fig.Taxable;
      r.Tax = fig.Tax;
      addAdvance(out.Received, std::move(r));
    }
  }
  const int figuresCol = entryPlaceFields().ColumnCount();
  const int attrsCol = figuresCol + adjustedFields().ColumnCount();
  auto st = q.query("SELECT " + entryPlaceFields().Columns() + ", " + adjustedFields().Columns() +
                        ", COALESCE(p.attrs, '{}') "
                        "FROM adv_adjust a JOIN vouchers s ON s.id = a.sale_id JOIN entries e ON e.id = a.entry_id "
                        "LEFT JOIN parties p ON p.id = e.party_id "
                        "WHERE s.bill_date BETWEEN ?1 AND ?2 AND e.date < ?1 "
                        "GROUP BY a.entry_id, a.bp ORDER BY min(e.date), min(e.no), a.entry_id, a.bp",
                    p.From, p.To);
  EntryPlace at;
  AdvanceFigures fig;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    entryPlaceFields().ReadColumns(row, at);
    adjustedFields().ReadColumns(row, fig, figuresCol);
    AdvRow r = place(parties.of(at.PartyID, [&] { return st.view(attrsCol); }), at.Split);
    r.BP = fig.BP;
    r.Taxable = fig.Taxable;
    r.Tax = fig.Tax;
    addAdvance(out.Adjusted, std::move(r));
  }
  return out;
}

}  // namespace zlm::tax
