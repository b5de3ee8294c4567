#include "print/document.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "company/company.h"
#include "core/utf8.h"
#include "masks/masks.h"
#include "print/layout.h"
#include "regions/regions.h"
#include "sales/sale.h"

namespace zlm::print {
namespace {

using core::Json;

// Attribute text as a map of values; text that does not read gives what it can.
Json decodeObject(std::string_view text) {
  Json v = Json::parse(text, nullptr, false);
  return v.is_object() ? v : Json::object();
}

const Json& member(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line = core::TrimSpace(text.substr(from, nl - from));
    if (!line.empty()) out.push_back(std::move(line));
    from = nl + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// The details of a bill line: its values, its batch and dates, its serials.
std::string lineDetails(const sales::SaleLine& l, const Labels& t) {
  std::vector<std::string> parts;
  Json attrs = decodeObject(l.Attrs);
  std::vector<std::string> keys;
  for (auto it = attrs.begin(); it != attrs.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> values;
  for (const auto& k : keys)
    if (std::string v = Str(attrs[k]); !v.empty()) values.push_back(std::move(v));
  if (!values.empty()) parts.push_back(join(values, ", "));
  if (!l.Batch.empty()) {
    std::string b = Label(t, "batch") + " " + l.Batch;
    if (!l.Mfg.empty()) b += std::string(kSep) + Label(t, "mfg") + " " + ShowExpiry(l.Mfg);
    if (!l.Expiry.empty()) b += std::string(kSep) + Label(t, "exp") + " " + ShowExpiry(l.Expiry);
    parts.push_back(std::move(b));
  }
  if (!l.Serials.empty()) {
    std::string serials = l.Serials;
    std::replace(serials.begin(), serials.end(), ',', ' ');
    std::vector<std::string> sn;
    std::size_t i = 0;
    while (i < serials.size()) {
      while (i < serials.size() && std::isspace(static_cast<unsigned char>(serials[i]))) ++i;
      std::size_t j = i;
      while (j < serials.size() && !std::isspace(static_cast<unsigned char>(serials[j]))) ++j;
      if (j > i) sn.push_back(serials.substr(i, j - i));
      i = j;
    }
    if (!sn.empty()) parts.push_back(Label(t, "sn") + " " + join(sn, ", "));
  }
  return join(parts, kSep);
}

// The bill's extra fields and eye grids from the business type's mask.
void maskFields(Invoice& inv, const masks::Mask& mask, const Json& attrs, std::string_view lang, const Labels& t) {
  for (const masks::Field& f : mask.Fields) {
    if (!f.Print || !f.InGrid.empty()) continue;
    const Json& v = member(attrs, f.Key);
    if (v.is_null()) continue;
    std::string text;
    if (f.Type == "eyeGrid") {
      auto [grid, any] = EyeGrid(mask, v, attrs, lang, t, f);
      if (any) inv.Grids.push_back(std::move(grid));
      continue;
    }
    if (f.Type == "date") text = ShowDate(Str(v), lang);
    else if (f.Type == "tags") text = TagsText(f, v, lang);
    else if (f.Type == "choice") text = f.OptionLabel(Str(v), lang);
    else text = Str(v);
    if (!text.empty()) inv.Fields.push_back({f.Label.In(lang), std::move(text)});
  }
}

void lensOrder(Invoice& inv, const sales::Sale& s, const Json& attrs, const Labels& t) {
  const Json& lens = member(attrs, "lensFor");
  if (!lens.is_object() || s.VType != "purchase_order") return;
  inv.Lens = true;
  std::vector<std::string> who;
  for (const char* k : {"name", "no"})
    if (std::string v = core::TrimSpace(Str(member(lens, k))); !v.empty()) who.push_back(std::move(v));
  if (!who.empty()) inv.Fields.insert(inv.Fields.begin(), {Label(t, "lens_for"), join(who, std::string(kSep))});
  const Json& eyes = member(lens, "eyes");
  if (eyes == "r" || eyes == "l")
    inv.Fields.push_back({Label(t, "lens_eyes"), Label(t, eyes == "r" ? "eye_r" : "eye_l")});
}

}  // namespace

std::string Str(const Json& v) {
  if (v.is_string()) return core::TrimSpace(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? "\xe2\x9c\x93" : "";
  if (v.is_number()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v.get<double>());
    std::string out = buf;
    out.erase(out.find_last_not_of('0') + 1);
    if (!out.empty() && out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out;
  }
  return "";
}

std::string ShowExpiry(std::string_view date) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t dash; (dash = date.find('-', from)) != std::string_view::npos; from = dash + 1)
    parts.push_back(date.substr(from, dash - from));
  parts.push_back(date.substr(from));
  if (parts.size() == 2) return std::string(parts[1]) + "/" + std::string(parts[0]);
  if (parts.size() == 3) return std::string(parts[2]) + "/" + std::string(parts[1]) + "/" + std::string(parts[0]);
  return std::string(date);
}

std::string TagsText(const masks::Field& f, const Json& v, std::string_view lang) {
  if (v.is_array()) {
    std::vector<std::string> out;
    for (const Json& e : v)
      if (std::string s = Str(e); !s.empty()) out.push_back(f.OptionLabel(s, lang));
    return join(out, ", ");
  }
  if (v.is_string()) {
    std::string s = core::TrimSpace(v.get<std::string>());
    return s.empty() ? s : f.OptionLabel(s, lang);
  }
  return "";
}

std::pair<Grid, bool> EyeGrid(const masks::Mask& mask, const Json& value, const Json& attrs, std::string_view lang,
                              const Labels& t, const masks::Field& f) {
  std::string vision = Str(member(attrs, f.VisionField));
  if ((vision != "near" && vision != "both") || f.NearEyes.empty()) vision = "far";
  Grid g;
  g.Title = f.Label.In(lang);
  if (const masks::Field* kind = mask.Field(f.KindField))
    if (std::string k = Str(member(attrs, f.KindField)); !k.empty())
      g.Title += std::string(kSep) + kind->OptionLabel(k, lang);
  if (!f.NearEyes.empty() && vision != "both") g.Title += std::string(kSep) + Label(t, "rx_" + vision);
  std::vector<const masks::EyeCol*> cols;
  for (const auto& c : f.Cols) {
    if (c.FarOnly && vision == "near") continue;
    cols.push_back(&c);
    g.Cols.push_back(c.Label);
  }
  bool any = false;
  auto rows = [&](const std::vector<masks::Eye>& eyes, bool near) {
    for (const masks::Eye& e : eyes) {
      GridRow row;
      row.Label = e.Label.In(lang);
      if (vision == "both") row.Label += " " + Label(t, near ? "rx_near" : "rx_far_s");
      const Json& eye = member(value, e.Key);
      for (const masks::EyeCol* c : cols) {
        std::string cell = near && c->FarOnly ? "" : Str(member(eye, c->Key));
        any = any || !cell.empty();
        row.Cells.push_back(cell.empty() ? "\xe2\x80\x94" : cell);
      }
      g.Rows.push_back(std::move(row));
    }
  };
  if (vision != "near") rows(f.Eyes, false);
  if (vision != "far") rows(f.NearEyes, true);
  return {std::move(g), any};
}

Invoice FromSale(const company::Company& co, const sales::Sale& s, const PartyRecord* party, const masks::Mask* mask,
                 std::string_view lang, std::string_view terms) {
  const std::string lg = NormLang(lang);
  const Labels t = LabelSet(lg);
  Invoice inv;
  inv.Shop = {co.PrintName.empty() ? co.Name : co.PrintName, co.Address, co.Phone, co.Email, co.TaxID, co.Logo,
              co.Country, {}, {}};
  if (std::string code = co.StateCode(); !code.empty()) inv.Shop.State = regions::Label(co.Country, code);

  inv.VType = s.VType;
  inv.Number = s.Series + "-" + std::to_string(s.BillNo);
  inv.Date = s.BillDate;
  inv.Inclusive = s.PriceMode == "inclusive";
  inv.TaxSystem = s.TaxSystem.empty() ? co.TaxSystem : s.TaxSystem;
  inv.Currency = s.Currency.empty() ? co.Currency : s.Currency;
  inv.Gross = s.Gross;
  inv.LineDisc = s.LineDisc;
  inv.BillDisc = s.BillDisc;
  inv.Taxable = s.Taxable;
  inv.Tax = s.Tax;
  inv.RoundOff = s.RoundOff;
  inv.Total = s.Total;
  inv.Paid = s.Paid;
  inv.Due = s.Due;
  inv.Advance = s.Adjusted;
  inv.Terms = terms;
  inv.Against = s.ReturnOf;
  inv.AgainstDate = s.ReturnOfDate;
  inv.Cancelled = s.Cancelled;
  inv.IGST = s.IGST;
  inv.RefNo = s.RefNo;
  inv.RefDate = s.RefDate;
  inv.Remarks = s.Note;
  inv.ZR = s.ZR;
  inv.ShipNo = s.ShipNo;
  inv.ShipDate = s.ShipDate;
  inv.Port = s.Port;
  inv.RCM = s.RCM;
  inv.AmountOnly = s.AmountOnly;
  if (s.LUT) inv.LUT = co.LUT;
  for (const auto& c : s.Charges) inv.Charges.push_back({c.Name, c.Amount, c.Agent});
  if (!s.POS.empty()) inv.PlaceOfSupply = regions::Label(co.Country, s.POS);

  if (mask)
    for (const masks::ShopField& f : mask->ShopFields) {
      if (!f.Print) continue;
      auto it = co.Attrs.find(f.Key);
      if (it == co.Attrs.end()) continue;
      if (std::string v = core::TrimSpace(it->second); !v.empty()) inv.Shop.Extra.push_back(f.Label.In(lg) + ": " + v);
    }

  std::vector<std::string> refs;
  for (const auto& src : s.Sources)
    if (src.Advance > 0) refs.push_back(src.No);
  inv.AdvanceRef = join(refs, ", ");
  if (s.Exchange) inv.Exchange = s.Exchange->No;
  refs.clear();
  for (const auto& r : s.Settled) {
    inv.PaidLater += r.Total;
    refs.push_back(r.No);
  }
  inv.PaidLaterRef = join(refs, ", ");

  const Json attrs = decodeObject(s.Attrs);
  const Json partyAttrs = party ? decodeObject(party->Attrs) : Json::object();
  inv.Party.Name = s.PartyName;
  inv.Party.Mobile = s.PartyMobile;
  std::string address = Str(member(attrs, "address"));
  if (address.empty()) address = Str(member(partyAttrs, "address"));
  inv.Party.Lines = splitLines(address);
  std::vector<std::string> place;
  for (const char* k : {"city", "state", "postal"})
    if (std::string v = core::TrimSpace(Str(member(partyAttrs, k))); !v.empty()) place.push_back(std::move(v));
  if (!place.empty()) inv.Party.Lines.push_back(join(place, ", "));
  inv.Party.TaxID = Str(member(partyAttrs, "taxId"));
  inv.Party.Country = Str(member(partyAttrs, "country"));
  if (party) inv.Balance = party->Balance;

  if (mask) maskFields(inv, *mask, attrs, lg, t);
  lensOrder(inv, s, attrs, t);

  int64_t cash = 0;
  for (const auto& p : s.Payments) {
    inv.Payments.push_back({p.Mode, p.Amount, ""});
    if (p.Mode == "cash") cash += p.Amount;
  }
  if (cash > 0 && cash < s.Tendered) inv.Change = s.Tendered - cash;

  for (const auto& l : s.Lines) {
    Line out;
    out.Name = l.Name;
    out.Note = l.Note;
    out.HSN = l.HSN;
    out.Unit = l.Unit;
    out.Qty = l.Qty;
    out.Price = l.Price;
    out.Disc = l.Disc;
    out.TaxBP = l.TaxBP;
    out.Taxable = l.Taxable;
    out.Tax = l.Tax;
    out.MRP = l.MRP;
    out.Free = l.Free;
    out.Details = lineDetails(l, t);
    inv.Lines.push_back(std::move(out));
  }
  return inv;
}

}  // namespace zlm::print
