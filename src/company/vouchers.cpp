#include "company/vouchers.h"

#include <re2/re2.h>

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/utf8.h"

namespace zlm::company {

using core::InvalidError;

namespace {

using core::Json;

struct VoucherRow {
  std::string_view type;
  std::string_view series;
  int stock;
  int ledger;
  bool off;         // off by default
  bool offOptical;  // off by default in the "optical" business type
};

constexpr std::array<VoucherRow, 10> kVoucherRows{{
    {"sale", "SL", -1, 1, false, false},
    {"sale_order", "SO", 0, 0, true, false},
    {"sale_challan", "SC", -1, 0, false, true},
    {"purchase", "PU", 1, -1, false, false},
    {"purchase_order", "PO", 0, 0, true, true},
    {"purchase_challan", "PC", 1, 0, true, true},
    {"sale_return", "SR", 1, -1, false, false},
    {"sale_challan_return", "SCR", 1, 0, true, true},
    {"purchase_return", "PR", -1, 1, false, false},
    {"purchase_challan_return", "PCR", -1, 0, true, true},
}};

const VoucherRow* voucherRow(std::string_view type) {
  for (const auto& r : kVoucherRows)
    if (r.type == type) return &r;
  return nullptr;
}

constexpr std::string_view kOptical = "optical";

template <class Array, class T>
bool contains(const Array& a, const T& v) {
  return std::find(a.begin(), a.end(), v) != a.end();
}

std::string lookupText(const auto& table, std::string_view key) {
  for (const auto& p : table)
    if (p.key == key) return std::string(p.value);
  return {};
}

// The sentence for a request body whose value has the wrong type.
[[noreturn]] void voucherBodyUnreadable() {
  throw core::InvalidError("The request could not be read. Please try again.");
}

std::string voucherText(const Json& v) {
  if (!v.is_string()) voucherBodyUnreadable();
  return v.get<std::string>();
}

// Effects are -1, 0 or 1; any other whole number reads (and is refused by
// the check), saturated to the range of int.
int effectOf(const Json& v) {
  if (v.is_number_unsigned()) {
    return static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), INT32_MAX));
  }
  if (v.is_number_integer()) {
    return static_cast<int>(std::clamp<int64_t>(v.get<int64_t>(), INT32_MIN, INT32_MAX));
  }
  voucherBodyUnreadable();
}

bool flagOf(const Json& v) {
  if (!v.is_boolean()) voucherBodyUnreadable();
  return v.get<bool>();
}

// Parses a stored settings value; nothing when it is not valid JSON.
std::optional<Json> parseStored(std::string_view text) {
  if (text.empty()) return std::nullopt;
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string upperTrimmed(std::string_view s) { return core::ToUpper(core::TrimSpace(s)); }

std::string crlfToLf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

// ---- Voucher types -------------------------------------------------------

VoucherSetting VoucherDefault(std::string_view type, std::string_view sector) {
  const VoucherRow* r = voucherRow(type);
  if (!r) return {};
  VoucherSetting v{std::string(r->series), r->stock, r->ledger, false};
  if (type == "sale_order" && sector == kOptical) v.Stock = -1;
  return v;
}

bool VoucherOffByDefault(std::string_view type, std::string_view sector) {
  const VoucherRow* r = voucherRow(type);
  if (!r) return false;
  return sector == kOptical ? r->offOptical : r->off;
}

// ---- Statuses ------------------------------------------------------------

std::vector<StatusDef> DefaultStatuses() {
  return {{"pending", "", "orange", "", false},
          {"ready", "", "blue", "", false},
          {"delayed", "", "red", "", false},
          {"delivered", "", "green", "", false}};
}

bool IsBuiltinStatusID(std::string_view id) { return contains(builtinStatusIDs, id); }
bool IsStatusColor(std::string_view color) { return contains(statusColors, color); }

std::map<std::string, std::string> DefaultStatusFor(std::string_view sector) {
  return {
      {"sale", sector == kOptical ? "pending" : "delivered"},
      {"sale_order", "pending"},
      {"sale_challan", "delivered"},
      {"purchase", "delivered"},
      {"purchase_order", "pending"},
      {"purchase_challan", "delivered"},
  };
}

// ---- Option tables -------------------------------------------------------

bool IsRoundTo(int64_t unit) { return contains(roundTos, unit); }
bool IsLang(std::string_view lang) { return contains(langs, lang); }

std::string ZeroKindFor(std::string_view taxSystem, std::string_view kind) {
  if (taxSystem == "gst") return (kind == "exempt" || kind == "nongst") ? std::string(kind) : "nil";
  if (taxSystem == "vat") return kind == "exempt" ? std::string(kind) : "zero";
  return {};
}

std::string DefaultPayName(std::string_view accountID) {
  return lookupText(defaultPayNames, accountID);
}

std::string CurrencyCountryOf(std::string_view currency) {
  return lookupText(currencyCountry, currency);
}

std::optional<int64_t> VatRateOf(std::string_view country) {
  for (const auto& r : vatByCountry)
    if (r.country == country) return r.bp;
  return std::nullopt;
}

// ---- Text patterns -------------------------------------------------------

TextPattern::TextPattern(std::string_view pattern)
    : pattern_(pattern), re_(std::make_unique<re2::RE2>(pattern_, RE2::Quiet)) {
  if (!re_->ok()) throw core::InternalError("bad pattern " + pattern_ + ": " + re_->error());
}

TextPattern::~TextPattern() = default;

bool TextPattern::matches(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

#define ZLM_PATTERN(name, text)         \
  const TextPattern& name() {           \
    static const TextPattern p{text};   \
    return p;                           \
  }

ZLM_PATTERN(ShopDetailKey, "^[A-Za-z][A-Za-z0-9_]{0,23}$")
ZLM_PATTERN(StatusIDPattern, "^[a-z0-9_-]{1,24}$")
ZLM_PATTERN(SeriesPattern, "^[A-Z0-9-]{1,10}$")
ZLM_PATTERN(CurrencyPattern, "^[A-Z]{3}$")
ZLM_PATTERN(CountryPattern, "^[A-Z]{2}$")
ZLM_PATTERN(PrefixPattern, "^[A-Z0-9-]{0,6}$")
ZLM_PATTERN(EanPrefixPattern, "^[0-9]{1,3}$")
ZLM_PATTERN(AttrKeyPattern, "^[a-z0-9_]{4,24}$")
ZLM_PATTERN(LogoPattern, "^data:image/(png|jpeg|webp);base64,[A-Za-z0-9+/=]+$")

#undef ZLM_PATTERN

// ---- Voucher settings values ---------------------------------------------

namespace {

const core::FieldTable<VoucherSetting>& voucherSettingFields() {
  using core::Field;
  using V = VoucherSetting;
  static const core::FieldTable<V> table{
      Field("series", &V::Series),
      Field("stock", &V::Stock),
      Field("ledger", &V::Ledger),
      Field("off", &V::Off).omitEmpty(),
  };
  return table;
}

const core::FieldTable<StatusDef>& statusFields() {
  using core::Field;
  using S = StatusDef;
  static const core::FieldTable<S> table{
      Field("id", &S::ID),
      Field("name", &S::Name),
      Field("color", &S::Color),
      Field("msg", &S::Msg).omitEmpty(),
      Field("quiet", &S::Quiet).omitEmpty(),
  };
  return table;
}

}  // namespace

Json VoucherSettingJson(const VoucherSetting& v) {
  Json j;
  voucherSettingFields().Write(v, j);
  return j;
}

Json VoucherSettingsJson(const VoucherSettings& v) {
  Json j = Json::object();
  for (const auto& [type, s] : v) j[type] = VoucherSettingJson(s);
  return j;
}

VoucherSetting VoucherSettingFromJson(const Json& j) {
  VoucherSetting v;
  if (j.is_null()) return v;
  if (!j.is_object()) voucherBodyUnreadable();
  for (const auto& [k, val] : j.items()) {
    if (val.is_null()) continue;
    if (core::EqualFold(k, "series")) v.Series = voucherText(val);
    else if (core::EqualFold(k, "stock")) v.Stock = effectOf(val);
    else if (core::EqualFold(k, "ledger")) v.Ledger = effectOf(val);
    else if (core::EqualFold(k, "off")) v.Off = flagOf(val);
  }
  return v;
}

VoucherSettings VoucherSettingsFromJson(const Json& j) {
  VoucherSettings out;
  if (j.is_null()) return out;
  if (!j.is_object()) voucherBodyUnreadable();
  for (const auto& [type, val] : j.items()) out[type] = VoucherSettingFromJson(val);
  return out;
}

VoucherSettings ReadVoucherSettings(std::string_view stored, std::string_view sector,
                                    std::string_view legacySeries,
                                    std::string_view vouchersChosen) {
  VoucherSettings saved;
  if (auto j = parseStored(stored)) {
    try {
      saved = VoucherSettingsFromJson(*j);
    } catch (const core::InvalidError&) {
      saved.clear();  // a value of the wrong shape counts as none stored
    }
  }
  VoucherSettings out;
  for (std::string_view type : voucherTypes) {
    std::string name(type);
    VoucherSetting v;
    if (auto it = saved.find(name); it != saved.end()) {
      v = it->second;
    } else {
      v = VoucherDefault(type, sector);
      v.Off = VoucherOffByDefault(type, sector);
      if (type == "sale" && !legacySeries.empty()) v.Series = std::string(legacySeries);
    }
    if (vouchersChosen.empty()) v.Off = VoucherOffByDefault(type, sector);
    out.emplace(std::move(name), std::move(v));
  }
  return out;
}

VoucherSettings NormalizeVoucherSettings(const VoucherSettings& given, std::string_view sector) {
  VoucherSettings out;
  std::vector<std::string> taken;
  for (std::string_view type : voucherTypes) {
    std::string name(type);
    VoucherSetting v;
    if (auto it = given.find(name); it != given.end()) {
      v = it->second;
    } else {
      v = VoucherDefault(type, sector);
      v.Off = VoucherOffByDefault(type, sector);
    }
    if (type == "sale" || type == "purchase") v.Off = false;
    v.Series = upperTrimmed(v.Series);
    if (!SeriesPattern().matches(v.Series))
      throw core::InvalidError("Bill series must be 1 to 10 letters or digits (for example SL)");
    if (contains(taken, v.Series))
      throw core::InvalidError(core::Format(
          "Series %s is used twice. Every voucher type needs its own series.", v.Series));
    taken.push_back(v.Series);
    if (v.Stock < -1 || v.Stock > 1 || v.Ledger < -1 || v.Ledger > 1)
      throw core::InvalidError("Stock and account effect must be +, \u2212 or none");
    out.emplace(std::move(name), std::move(v));
  }
  return out;
}

std::string VoucherSettingsText(const VoucherSettings& v) {
  return core::DumpJson(VoucherSettingsJson(v));
}

// ---- Status settings values ----------------------------------------------

Json StatusesJson(const std::vector<StatusDef>& list) {
  Json j = Json::array();
  for (const auto& s : list) statusFields().Write(s, j.emplace_back());
  return j;
}

std::vector<StatusDef> StatusesFromJson(const Json& j) {
  std::vector<StatusDef> out;
  if (j.is_null()) return out;
  if (!j.is_array()) voucherBodyUnreadable();
  for (const auto& item : j) {
    StatusDef s;
    if (!item.is_null()) {
      if (!item.is_object()) voucherBodyUnreadable();
      for (const auto& [k, val] : item.items()) {
        if (val.is_null()) continue;
        if (core::EqualFold(k, "id")) s.ID = voucherText(val);
        else if (core::EqualFold(k, "name")) s.Name = voucherText(val);
        else if (core::EqualFold(k, "color")) s.Color = voucherText(val);
        else if (core::EqualFold(k, "msg")) s.Msg = voucherText(val);
        else if (core::EqualFold(k, "quiet")) s.Quiet = flagOf(val);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<StatusDef> ReadStatuses(std::string_view stored) {
  if (auto j = parseStored(stored)) {
    try {
      return StatusesFromJson(*j);
    } catch (const core::InvalidError&) {
    }
  }
  return DefaultStatuses();
}

std::map<std::string, std::string> ReadDefaultStatus(std::string_view stored,
                                                     std::string_view sector) {
  if (auto j = parseStored(stored); j && (j->is_object() || j->is_null())) {
    std::map<std::string, std::string> out;
    bool ok = true;
    for (const auto& [type, val] : j->items()) {
      if (val.is_null()) out[type] = "";
      else if (val.is_string()) out[type] = val.get<std::string>();
      else ok = false;
    }
    if (ok) return out;
  }
  return DefaultStatusFor(sector);
}

std::vector<StatusDef> NormalizeStatusList(const std::optional<std::vector<StatusDef>>& given) {
  if (!given) return DefaultStatuses();
  if (given->size() > 20) throw core::InvalidError("At most 20 statuses can be made");
  std::vector<StatusDef> out;
  out.reserve(given->size());
  for (const StatusDef& in : *given) {
    StatusDef s = in;
    s.ID = core::TrimSpace(s.ID);
    s.Name = core::CollapseSpaces(s.Name);
    s.Msg = crlfToLf(core::TrimSpace(s.Msg));
    bool seen = std::any_of(out.begin(), out.end(), [&](const StatusDef& o) { return o.ID == s.ID; });
    if (!StatusIDPattern().matches(s.ID) || seen)
      throw core::InvalidError("A status is not valid. Please reload the page.");
    if (s.Name.empty() && !IsBuiltinStatusID(s.ID))
      throw core::InvalidError("Please type a name for every status");
    if (core::LetterCount(s.Name) > 30)
      throw core::InvalidError("Status name is too long (max 30 letters)");
    if (core::LetterCount(s.Msg) > 1500)
      throw core::InvalidError("WhatsApp message of a status is too long (max 1500 letters)");
    if (!s.Name.empty()) {
      for (const auto& o : out)
        if (core::EqualFold(o.Name, s.Name))
          throw core::InvalidError(core::Format("Status \u201c%s\u201d is there twice", s.Name));
    }
    if (!IsStatusColor(s.Color)) s.Color = "grey";
    out.push_back(std::move(s));
  }
  return out;
}

std::map<std::string, std::string> KeepKnownDefaultStatus(
    const std::map<std::string, std::string>& given, const std::vector<StatusDef>& statuses) {
  std::map<std::string, std::string> out;
  for (std::string_view type : voucherTypes) {
    auto it = given.find(std::string(type));
    if (it == given.end()) continue;
    bool known = std::any_of(statuses.begin(), statuses.end(),
                             [&](const StatusDef& s) { return s.ID == it->second; });
    if (known) out.emplace(it->first, it->second);
  }
  return out;
}

}  // namespace zlm::company
