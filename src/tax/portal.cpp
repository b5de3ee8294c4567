// The GST portal's upload files of GSTR-1 and GSTR-3B, and the blockers: every
// point of a return the portal would refuse. The builders never fail; each
// doubtful value becomes a blocker and the file is still filled, so that one
// pass finds every point.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "tax/internal.h"

namespace zlm::tax {

namespace {

// A JSON text: plain printable ASCII needs no escape; anything else goes
// through the system's JSON writer, so both ways write the same bytes.
std::string jsonText(std::string_view s) {
  for (char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u >= 0x7f || ch == '"' || ch == '\\' || ch == '<' || ch == '>' || ch == '&')
      return core::DumpJson(core::Json(std::string(s)));
  }
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

// A JSON value written in the portal's forms: objects keep their keys in the
// order they were set, numbers keep the text they were made with (money with
// exactly two decimals, which a double-based writer cannot promise).
struct PJ {
  enum class Kind { kRaw, kObject, kArray } kind = Kind::kObject;
  std::string raw;  // a number or a quoted text
  std::vector<std::pair<std::string, PJ>> members;
  std::vector<PJ> items;

  static PJ object() { return PJ{}; }
  static PJ array() {
    PJ v;
    v.kind = Kind::kArray;
    return v;
  }
  static PJ number(std::string text) {
    PJ v;
    v.kind = Kind::kRaw;
    v.raw = std::move(text);
    return v;
  }
  static PJ text(std::string_view s) { return number(jsonText(s)); }
  static PJ integer(int64_t n) { return number(std::to_string(n)); }

  PJ& set(std::string key, PJ v) {
    members.emplace_back(std::move(key), std::move(v));
    return members.back().second;
  }
  PJ& push(PJ v) {
    items.push_back(std::move(v));
    return items.back();
  }
  bool empty() const { return kind == Kind::kArray ? items.empty() : kind == Kind::kObject && members.empty(); }

  void write(std::string& out) const {
    switch (kind) {
      case Kind::kRaw:
        out += raw;
        return;
      case Kind::kArray:
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out += ',';
          items[i].write(out);
        }
        out += ']';
        return;
      case Kind::kObject:
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i) out += ',';
          out += jsonText(members[i].first);
          out += ':';
          members[i].second.write(out);
        }
        out += '}';
        return;
    }
  }
};

PJ amt(Money m) { return PJ::number(portalAmount(m)); }
PJ rate(int64_t bp) { return PJ::number(portalRate(bp)); }
PJ zero() { return amt(0); }

bool allOf(std::string_view s, bool (*ok)(char)) {
  for (char ch : s)
    if (!ok(ch)) return false;
  return true;
}
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool isAlnum(char ch) { return isDigit(ch) || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

std::string percent(int64_t bp) { return portalRate(bp) + "%"; }

std::string gstinOf(const company::Company& c) { return core::ToUpper(core::TrimSpace(c.TaxID)); }

// A file that passed every check above is still checked whole against the
// portal's schema before it is offered: what the schema refuses is a
// blocker ("pj_schema", its first fault as the example), never a download.
// With other blockers the file is not offered anyway, and their sentences
// say what to mend.
void schemaCheck(std::string_view file, const std::string& data, Warnings& w) {
  if (!w.out().empty()) return;
  const std::vector<std::string> faults = portalSchemaFaults(file, data);
  for (const std::string& f : faults) w.add("pj_schema", f);
}

// The checks both files share; answers the return period.
std::string portalBase(const company::Company& c, const std::string& from, const std::string& to, Warnings& w) {
  if (c.Country != "IN" || c.TaxSystem != "gst") w.add("pj_not_gst");
  if (c.Composition()) w.add("composition");
  if (!regions::ValidGSTIN(c.TaxID)) w.add("shop_gstin", c.TaxID);
  if (c.StateCode().empty()) w.add("shop_state");
  std::string fp = returnPeriod(from, to);
  if (fp.empty()) w.add("pj_period", from + " \u2013 " + to);
  return fp;
}

// The checks and forms of GSTR-1's rows.
class GSTR1Builder {
 public:
  GSTR1Builder(const company::Company& c, const GSTR1& g) : c_(c), g_(g) {}

  PortalBuild build() {
    PortalBuild out;
    out.GSTIN = gstinOf(c_);
    out.Period = portalBase(c_, g_.From, g_.To, w_);
    shop_ = c_.StateCode();

    PJ root;
    root.set("gstin", PJ::text(out.GSTIN));
    root.set("fp", PJ::text(out.Period));
    root.set("version", PJ::text("GST3.2.2"));
    root.set("hash", PJ::text("hash"));
    addIf(root, "b2b", b2b());
    addIf(root, "b2cl", b2cl());
    addIf(root, "b2cs", b2cs());
    PJ cdnur = PJ::array();
    addIf(root, "cdnr", cdnr(cdnur));
    addIf(root, "cdnur", std::move(cdnur));
    addIf(root, "exp", exports());
    addIf(root, "at", advances(g_.AT));
    addIf(root, "txpd", advances(g_.ATADJ));
    addIf(root, "nil", nil());
    addIf(root, "hsn", hsn());
    addIf(root, "doc_issue", documents());
    for (const Warning& sw : g_.Warnings)
      if (sw.Key == "sez_gstin") w_.add("sez_gstin", sw.Example);

    root.write(out.Data);
    schemaCheck("gstr1", out.Data, w_);
    out.Blockers = w_.out();
    return out;
  }

 private:
  static void addIf(PJ& obj, const char* key, PJ v) {
    if (!v.empty()) obj.set(key, std::move(v));
  }

  std::string ctin(const GSTRow& r, const std::string& self) {
    std::string id = core::ToUpper(core::TrimSpace(r.GSTIN));
    if (!regions::ValidGSTIN(id))
      w_.add("bad_gstin", r.Name + " " + r.GSTIN);
    else if (id == self)
      w_.add("pj_self", r.No);
    return id;
  }
  void numberCheck(const std::string& no) {
    if (!validInvNo(no)) w_.add("pj_inv_no", no);
  }
  std::string place(const GSTRow& r) {
    std::string pos = posCode(r.POS);
    if (pos.empty()) w_.add("pj_pos", r.No + " " + r.POS);
    return pos;
  }
  void rateCheck(const GSTRow& r) {
    if (!portalRateOK(r.BP)) w_.add("pj_rate", r.No + " " + percent(r.BP));
  }
  bool negative(const GSTRow& r) const { return r.Taxable < 0 || r.IGST < 0 || r.CGST < 0 || r.SGST < 0; }
  static std::string invType(const GSTRow& r) {
    if (r.InvType == "SEZWP") return "SEWP";
    if (r.InvType == "SEZWOP") return "SEWOP";
    return "R";
  }

  // The item of a B2B invoice or a registered note.
  static PJ item(const GSTRow& r, bool igstOnly) {
    PJ det;
    det.set("rt", rate(r.BP));
    det.set("txval", amt(r.Taxable));
    if (igstOnly || r.Inter || !r.InvType.empty()) {
      det.set("iamt", amt(r.IGST));
    } else {
      det.set("camt", amt(r.CGST));
      det.set("samt", amt(r.SGST));
    }
    det.set("csamt", zero());
    PJ it;
    it.set("num", PJ::integer(r.BP + 1));
    it.set("itm_det", std::move(det));
    return it;
  }

  static PJ invoiceHead(const GSTRow& r) {
    PJ inv;
    inv.set("inum", PJ::text(r.No));
    inv.set("idt", PJ::text(pDate(r.Date)));
    inv.set("val", amt(r.Value));
    return inv;
  }

  PJ b2b() {
    const std::string self = gstinOf(c_);
    std::vector<PJ> groups;
    std::map<std::string, std::size_t> groupAt;
    std::map<std::string, std::pair<std::size_t, std::size_t>> invAt;
    for (const GSTRow& r : g_.B2B) {
      const std::string id = ctin(r, self);
      auto [git, newGroup] = groupAt.try_emplace(id, groups.size());
      if (newGroup) {
        PJ grp;
        grp.set("ctin", PJ::text(id));
        grp.set("inv", PJ::array());
        groups.push_back(std::move(grp));
      }
      PJ& invs = groups[git->second].members[1].second;
      auto iit = invAt.find(r.ID);
      if (iit == invAt.end()) {
        numberCheck(r.No);
        const std::string pos = place(r);
        PJ inv = invoiceHead(r);
        if (!pos.empty()) inv.set("pos", PJ::text(pos));
        inv.set("rchrg", PJ::text("N"));
        inv.set("inv_typ", PJ::text(invType(r)));
        inv.set("itms", PJ::array());
        invs.push(std::move(inv));
        iit = invAt.emplace(r.ID, std::pair{git->second, invs.items.size() - 1}).first;
      }
      rateCheck(r);
      PJ& inv = groups[iit->second.first].members[1].second.items[iit->second.second];
      inv.members.back().second.push(item(r, false));
    }
    return listOf(std::move(groups));
  }

  PJ b2cl() {
    std::vector<PJ> groups;
    std::map<std::string, std::size_t> groupAt;
    std::map<std::string, std::pair<std::size_t, std::size_t>> invAt;
    for (const GSTRow& r : g_.B2CL) {
      const std::string pos = place(r);
      auto [git, newGroup] = groupAt.try_emplace(pos, groups.size());
      if (newGroup) {
        PJ grp;
        grp.set("pos", PJ::text(pos));
        grp.set("inv", PJ::array());
        groups.push_back(std::move(grp));
      }
      auto iit = invAt.find(r.ID);
      if (iit == invAt.end()) {
        numberCheck(r.No);
        PJ inv = invoiceHead(r);
        inv.set("itms", PJ::array());
        PJ& invs = groups[git->second].members[1].second;
        invs.push(std::move(inv));
        iit = invAt.emplace(r.ID, std::pair{git->second, invs.items.size() - 1}).first;
      }
      rateCheck(r);
      PJ& inv = groups[iit->second.first].members[1].second.items[iit->second.second];
      inv.members.back().second.push(item(r, true));
    }
    return listOf(std::move(groups));
  }

  PJ b2cs() {
    PJ list = PJ::array();
    for (const GSTRow& r : g_.B2CS) {
      const std::string pos = place(r);
      rateCheck(r);
      const bool inter = pos != shop_;
      if ((inter && (r.CGST != 0 || r.SGST != 0)) || (!inter && r.IGST != 0))
        w_.add("pj_mixed", r.POS + " " + percent(r.BP));
      if (negative(r)) w_.add("pj_negative", "B2CS " + r.POS + " " + percent(r.BP));
      PJ e;
      e.set("sply_ty", PJ::text(inter ? "INTER" : "INTRA"));
      e.set("pos", PJ::text(pos));
      e.set("typ", PJ::text("OE"));
      e.set("rt", rate(r.BP));
      e.set("txval", amt(r.Taxable));
      if (inter) {
        e.set("iamt", amt(r.IGST));
      } else {
        e.set("camt", amt(r.CGST));
        e.set("samt", amt(r.SGST));
      }
      e.set("csamt", zero());
      list.push(std::move(e));
    }
    return list;
  }

  // Registered notes into groups, unregistered ones into cdnur; one lookup
  // of notes by record id serves both.
  PJ cdnr(PJ& cdnur) {
    const std::string self = gstinOf(c_);
    std::vector<PJ> groups;
    std::map<std::string, std::size_t> groupAt;
    std::map<std::string, std::pair<std::size_t, std::size_t>> regAt;
    for (const GSTRow& r : g_.CDNR) {
      const std::string id = ctin(r, self);
      auto [git, newGroup] = groupAt.try_emplace(id, groups.size());
      if (newGroup) {
        PJ grp;
        grp.set("ctin", PJ::text(id));
        grp.set("nt", PJ::array());
        groups.push_back(std::move(grp));
      }
      auto nit = regAt.find(r.ID);
      if (nit == regAt.end()) {
        numberCheck(r.No);
        const std::string pos = place(r);
        PJ nt;
        nt.set("ntty", PJ::text(r.Kind));
        nt.set("nt_num", PJ::text(r.No));
        nt.set("nt_dt", PJ::text(pDate(r.Date)));
        nt.set("val", amt(r.Value));
        if (!pos.empty()) nt.set("pos", PJ::text(pos));
        nt.set("rchrg", PJ::text("N"));
        nt.set("inv_typ", PJ::text(invType(r)));
        nt.set("itms", PJ::array());
        PJ& nts = groups[git->second].members[1].second;
        nts.push(std::move(nt));
        nit = regAt.emplace(r.ID, std::pair{git->second, nts.items.size() - 1}).first;
      }
      rateCheck(r);
      groups[nit->second.first].members[1].second.items[nit->second.second].members.back().second.push(item(r, false));
    }
    std::map<std::string, std::size_t> unregAt;
    for (const GSTRow& r : g_.CDNUR) {
      auto nit = unregAt.find(r.ID);
      if (nit == unregAt.end()) {
        numberCheck(r.No);
        PJ nt;
        nt.set("typ", PJ::text(r.Kind));
        nt.set("ntty", PJ::text(r.Note));
        nt.set("nt_num", PJ::text(r.No));
        nt.set("nt_dt", PJ::text(pDate(r.Date)));
        nt.set("val", amt(r.Value));
        if (r.Kind == "B2CL") {
          const std::string pos = place(r);
          if (!pos.empty()) nt.set("pos", PJ::text(pos));
        }
        nt.set("itms", PJ::array());
        cdnur.push(std::move(nt));
        nit = unregAt.emplace(r.ID, cdnur.items.size() - 1).first;
      }
      rateCheck(r);
      cdnur.items[nit->second].members.back().second.push(item(r, true));
    }
    return listOf(std::move(groups));
  }

  PJ exports() {
    std::vector<PJ> groups;
    std::map<std::string, std::size_t> groupAt;
    std::map<std::string, std::pair<std::size_t, std::size_t>> invAt;
    for (const GSTRow& r : g_.EXP) {
      auto iit = invAt.find(r.ID);
      if (iit == invAt.end()) {
        // An invoice's group is made with the invoice, so no group is ever
        // written without one.
        auto [git, newGroup] = groupAt.try_emplace(r.Kind, groups.size());
        if (newGroup) {
          PJ grp;
          grp.set("exp_typ", PJ::text(r.Kind));
          grp.set("inv", PJ::array());
          groups.push_back(std::move(grp));
        }
        numberCheck(r.No);
        PJ inv = invoiceHead(r);
        if (!r.ShipNo.empty() || !r.Port.empty() || !r.ShipDate.empty()) {
          const bool shipOK = r.ShipNo.size() >= 3 && r.ShipNo.size() <= 7 && allOf(r.ShipNo, isDigit);
          const bool portOK = r.Port.size() == 6 && allOf(r.Port, isAlnum);
          if (!shipOK || !portOK || !core::IsDate(r.ShipDate)) w_.add("pj_ship", r.No + " " + r.ShipNo + " " + r.Port);
          if (!r.Port.empty()) inv.set("sbpcode", PJ::text(core::ToUpper(r.Port)));
          if (!r.ShipNo.empty()) inv.set("sbnum", PJ::text(r.ShipNo));
          if (!r.ShipDate.empty()) inv.set("sbdt", PJ::text(pDate(r.ShipDate)));
        }
        inv.set("itms", PJ::array());
        PJ& invs = groups[git->second].members[1].second;
        invs.push(std::move(inv));
        iit = invAt.emplace(r.ID, std::pair{git->second, invs.items.size() - 1}).first;
      }
      rateCheck(r);
      PJ det;
      det.set("rt", rate(r.BP));
      det.set("txval", amt(r.Taxable));
      det.set("iamt", amt(r.IGST));
      det.set("csamt", zero());
      groups[iit->second.first].members[1].second.items[iit->second.second].members.back().second.push(std::move(det));
    }
    return listOf(std::move(groups));
  }

  PJ advances(const std::vector<GSTRow>& rows) {
    std::vector<PJ> groups;
    std::map<std::pair<std::string, bool>, std::size_t> groupAt;
    for (const GSTRow& r : rows) {
      const std::string pos = place(r);
      rateCheck(r);
      if (negative(r)) w_.add("pj_negative", "11A/11B " + r.POS);
      auto [git, newGroup] = groupAt.try_emplace(std::pair{pos, r.Inter}, groups.size());
      if (newGroup) {
        PJ grp;
        grp.set("pos", PJ::text(pos));
        grp.set("sply_ty", PJ::text(r.Inter ? "INTER" : "INTRA"));
        grp.set("itms", PJ::array());
        groups.push_back(std::move(grp));
      }
      PJ it;
      it.set("rt", rate(r.BP));
      it.set("ad_amt", amt(r.Taxable));
      if (r.Inter) {
        it.set("iamt", amt(r.IGST));
      } else {
        it.set("camt", amt(r.CGST));
        it.set("samt", amt(r.SGST));
      }
      it.set("csamt", zero());
      groups[git->second].members[2].second.push(std::move(it));
    }
    return listOf(std::move(groups));
  }

  PJ nil() {
    static const std::map<std::string, std::string, std::less<>> kTypes{
        {"Inter-State supplies to registered persons", "INTRB2B"},
        {"Intra-State supplies to registered persons", "INTRAB2B"},
        {"Inter-State supplies to unregistered persons", "INTRB2C"},
        {"Intra-State supplies to unregistered persons", "INTRAB2C"}};
    PJ rows = PJ::array();
    for (const NilRow& n : g_.Nil) {
      if (n.Nil == 0 && n.Exempt == 0 && n.NonGST == 0) continue;
      if (n.Nil < 0 || n.Exempt < 0 || n.NonGST < 0) w_.add("pj_negative", "8 " + n.Kind);
      auto it = kTypes.find(n.Kind);
      PJ row;
      row.set("sply_ty", PJ::text(it == kTypes.end() ? "" : it->second));
      row.set("nil_amt", amt(n.Nil));
      row.set("expt_amt", amt(n.Exempt));
      row.set("ngsup_amt", amt(n.NonGST));
      rows.push(std::move(row));
    }
    PJ rec;
    if (!rows.empty()) rec.set("inv", std::move(rows));
    return rec;
  }

  PJ hsnRows(const std::vector<HSNRow>& rows) {
    PJ list = PJ::array();
    int64_t num = 0;
    for (const HSNRow& h : rows) {
      const std::string code = core::TrimSpace(h.HSN);
      if (code.empty())
        w_.add("no_hsn", h.Desc);
      else if (code.size() < 4)
        w_.add("short_hsn", h.Desc + " " + code);
      else if (code.size() > 8 || !allOf(code, isDigit))
        w_.add("pj_hsn", h.Desc + " " + code);
      if (!portalRateOK(h.BP)) w_.add("pj_rate", "HSN " + code + " " + percent(h.BP));
      const bool service = code.starts_with("99");
      PJ row;
      row.set("num", PJ::integer(++num));
      row.set("hsn_sc", PJ::text(code));
      const std::string desc = core::TrimSpace(core::FirstLetters(core::TrimSpace(h.Desc), 30));
      if (!desc.empty()) row.set("desc", PJ::text(desc));
      row.set("uqc", PJ::text(service ? "NA" : h.UQC));
      row.set("qty", PJ::number(service ? "0" : portalQty(h.Qty)));
      row.set("rt", rate(h.BP));
      row.set("txval", amt(h.Taxable));
      row.set("iamt", amt(h.IGST));
      row.set("camt", amt(h.CGST));
      row.set("samt", amt(h.SGST));
      row.set("csamt", zero());
      list.push(std::move(row));
    }
    return list;
  }

  PJ hsn() {
    PJ rec;
    addIf(rec, "hsn_b2b", hsnRows(g_.HSNB2B));
    addIf(rec, "hsn_b2c", hsnRows(g_.HSNB2C));
    return rec;
  }

  PJ documents() {
    static constexpr std::pair<int, const char*> kKinds[2] = {{1, "Invoices for outward supply"}, {5, "Credit Note"}};
    PJ kinds = PJ::array();
    for (const auto& [docNum, nature] : kKinds) {
      PJ ranges = PJ::array();
      int64_t num = 0;
      for (const DocRow& d : g_.Docs) {
        if (d.Nature != nature) continue;
        if (!validInvNo(d.From) || !validInvNo(d.To)) w_.add("pj_inv_no", d.From);
        PJ rg;
        rg.set("num", PJ::integer(++num));
        rg.set("from", PJ::text(d.From));
        rg.set("to", PJ::text(d.To));
        rg.set("totnum", PJ::integer(d.Total));
        rg.set("cancel", PJ::integer(d.Cancelled));
        rg.set("net_issue", PJ::integer(d.Total - d.Cancelled));
        ranges.push(std::move(rg));
      }
      if (ranges.empty()) continue;
      PJ kind;
      kind.set("doc_num", PJ::integer(docNum));
      kind.set("doc_typ", PJ::text(nature));
      kind.set("docs", std::move(ranges));
      kinds.push(std::move(kind));
    }
    PJ rec;
    if (!kinds.empty()) rec.set("doc_det", std::move(kinds));
    return rec;
  }

  static PJ listOf(std::vector<PJ> groups) {
    PJ list = PJ::array();
    list.items = std::move(groups);
    return list;
  }

  const company::Company& c_;
  const GSTR1& g_;
  std::string shop_;
  Warnings w_;
};

// A p3Tax with the given heads, each written in the money form.
PJ heads(std::initializer_list<std::pair<const char*, Money>> hs) {
  PJ o;
  for (const auto& [key, m] : hs) o.set(key, amt(m));
  return o;
}

PJ typed(const char* ty, Money i, Money c, Money s) {
  PJ o;
  o.set("ty", PJ::text(ty));
  o.set("iamt", amt(i));
  o.set("camt", amt(c));
  o.set("samt", amt(s));
  o.set("csamt", zero());
  return o;
}

}  // namespace

bool portalRateOK(int64_t bp) {
  static const std::set<int64_t> kRates{0, 10, 25, 100, 150, 300, 500, 600, 750, 1200, 1800, 2800, 4000};
  return kRates.contains(bp);
}

std::string portalAmount(Money m) {
  const bool neg = m < 0;
  const uint64_t a = neg ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  std::string cents = std::to_string(a % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return (neg ? "-" : "") + std::to_string(a / 100) + "." + cents;
}

std::string portalRate(int64_t bp) {
  std::string s = portalAmount(bp);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string portalQty(double q) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", q);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

std::string pDate(std::string_view s) {
  if (!core::IsDate(s)) return std::string(s);
  return std::string(s.substr(8, 2)) + "-" + std::string(s.substr(5, 2)) + "-" + std::string(s.substr(0, 4));
}

std::string returnPeriod(std::string_view from, std::string_view to) {
  if (!core::IsDate(from) || !core::IsDate(to)) return "";
  auto num = [](std::string_view s) { return std::stoi(std::string(s)); };
  const int fy = num(from.substr(0, 4)), fm = num(from.substr(5, 2)), fd = num(from.substr(8, 2));
  const int ty = num(to.substr(0, 4)), tm = num(to.substr(5, 2)), td = num(to.substr(8, 2));
  if (fd != 1) return "";
  // The end must be its month's last day.
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (ty % 4 == 0 && ty % 100 != 0) || ty % 400 == 0;
  if (td != kDays[tm - 1] + (tm == 2 && leap ? 1 : 0)) return "";
  const int months = (ty - fy) * 12 + tm - fm + 1;
  if (months != 1 && !(months == 3 && (fm - 1) % 3 == 0)) return "";
  return std::string(to.substr(5, 2)) + std::string(to.substr(0, 4));
}

std::string posCode(std::string_view place) {
  const std::string code(place.substr(0, place.find('-')));
  if (code.empty() || code == "96" || !regions::ByCode("IN", code)) return "";
  return code;
}

bool validInvNo(std::string_view no) {
  if (no.empty() || no.size() > 16) return false;
  bool onlyZeros = true;
  for (char ch : no) {
    if (!isAlnum(ch) && ch != '/' && ch != '-') return false;
    if (ch != '0' && ch != '/' && ch != '-') onlyZeros = false;
  }
  return !onlyZeros;
}

PortalBuild buildGSTR1(const company::Company& c, const GSTR1& g) { return GSTR1Builder(c, g).build(); }

PortalBuild buildGSTR3B(const company::Company& c, const GSTR3B& g) {
  Warnings w;
  PortalBuild out;
  out.GSTIN = gstinOf(c);
  out.Period = portalBase(c, g.From, g.To, w);
  const std::pair<const TaxHeads*, const char*> sections[] = {{&g.Out31a, "3.1(a)"}, {&g.Out31b, "3.1(b)"},
                                                              {&g.Out31c, "3.1(c)"}, {&g.Out31d, "3.1(d)"},
                                                              {&g.Out31e, "3.1(e)"}, {&g.ITC, "4(A)"}};
  for (const auto& [h, label] : sections)
    if (h->Taxable < 0 || h->IGST < 0 || h->CGST < 0 || h->SGST < 0) w.add("pj_negative", label);

  PJ root;
  root.set("gstin", PJ::text(out.GSTIN));
  root.set("ret_period", PJ::text(out.Period));
  PJ sup;
  sup.set("osup_det", heads({{"txval", g.Out31a.Taxable},
                             {"iamt", g.Out31a.IGST},
                             {"camt", g.Out31a.CGST},
                             {"samt", g.Out31a.SGST},
                             {"csamt", 0}}));
  sup.set("osup_zero", heads({{"txval", g.Out31b.Taxable}, {"iamt", g.Out31b.IGST}, {"csamt", 0}}));
  sup.set("osup_nil_exmp", heads({{"txval", g.Out31c.Taxable}}));
  sup.set("isup_rev", heads({{"txval", g.Out31d.Taxable},
                             {"iamt", g.Out31d.IGST},
                             {"camt", g.Out31d.CGST},
                             {"samt", g.Out31d.SGST},
                             {"csamt", 0}}));
  sup.set("osup_nongst", heads({{"txval", g.Out31e.Taxable}}));
  root.set("sup_details", std::move(sup));

  PJ eco;
  eco.set("eco_sup", heads({{"txval", 0}, {"iamt", 0}, {"camt", 0}, {"samt", 0}, {"csamt", 0}}));
  eco.set("eco_reg_sup", heads({{"txval", 0}}));
  root.set("eco_dtls", std::move(eco));

  PJ unreg = PJ::array();
  for (const PlaceSum& p : g.Inter) {
    const std::string pos = posCode(p.POS);
    if (pos.empty()) w.add("pj_pos", p.POS);
    if (p.Taxable < 0 || p.IGST < 0) w.add("pj_negative", "3.2 " + p.POS);
    PJ e;
    e.set("pos", PJ::text(pos));
    e.set("txval", amt(p.Taxable));
    e.set("iamt", amt(p.IGST));
    unreg.push(std::move(e));
  }
  PJ inter;
  inter.set("unreg_details", std::move(unreg));
  inter.set("comp_details", PJ::array());
  inter.set("uin_details", PJ::array());
  root.set("inter_sup", std::move(inter));

  PJ itc;
  PJ avl = PJ::array();
  avl.push(typed("IMPG", 0, 0, 0));
  avl.push(typed("IMPS", 0, 0, 0));
  avl.push(typed("ISRC", g.ITCRCM.IGST, g.ITCRCM.CGST, g.ITCRCM.SGST));
  avl.push(typed("ISD", 0, 0, 0));
  avl.push(typed("OTH", g.ITC.IGST, g.ITC.CGST, g.ITC.SGST));
  itc.set("itc_avl", std::move(avl));
  PJ rev = PJ::array();
  rev.push(typed("RUL", 0, 0, 0));
  rev.push(typed("OTH", 0, 0, 0));
  itc.set("itc_rev", std::move(rev));
  itc.set("itc_net", heads({{"iamt", g.ITC.IGST + g.ITCRCM.IGST},
                            {"camt", g.ITC.CGST + g.ITCRCM.CGST},
                            {"samt", g.ITC.SGST + g.ITCRCM.SGST},
                            {"csamt", 0}}));
  PJ inelg = PJ::array();
  inelg.push(typed("RUL", 0, 0, 0));
  inelg.push(typed("OTH", g.Ineligible.IGST, g.Ineligible.CGST, g.Ineligible.SGST));
  itc.set("itc_inelg", std::move(inelg));
  root.set("itc_elg", std::move(itc));

  PJ inward;
  PJ details = PJ::array();
  auto inwardRow = [](const char* ty, Money inter, Money intra) {
    PJ o;
    o.set("ty", PJ::text(ty));
    o.set("inter", amt(inter));
    o.set("intra", amt(intra));
    return o;
  };
  details.push(inwardRow("GST", g.InwardInter, g.InwardIntra));
  details.push(inwardRow("NONGST", g.NonGSTInter, g.NonGSTIntra));
  inward.set("isup_details", std::move(details));
  root.set("inward_sup", std::move(inward));

  PJ fee;
  fee.set("intr_details", heads({{"iamt", 0}, {"camt", 0}, {"samt", 0}, {"csamt", 0}}));
  root.set("intr_ltfee", std::move(fee));

  root.write(out.Data);
  schemaCheck("gstr3b", out.Data, w);
  out.Blockers = w.out();
  return out;
}

PortalFile GSTR3BFile(sqlite::Conn& q, std::string_view from, std::string_view to) {
  const GSTR3B g = GSTR3BOf(q, from, to);
  if (!g.Blockers.empty()) throw core::InvalidError(std::string(kPortalBlocked));
  const PortalBuild b = buildGSTR3B(company::LoadCompany(q), g);
  return {"GSTR3B_" + b.GSTIN + "_" + b.Period + ".json", b.Data};
}

}  // namespace zlm::tax
