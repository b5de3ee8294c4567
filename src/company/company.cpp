#include "company/company.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "sqlite/db.h"
#include "company/years.h"

namespace zlm::company {

using core::InvalidError;
using core::Tidy;
using sqlite::Conn;

namespace {

using core::Json;

constexpr std::string_view kSides[] = {"sale", "purchase"};

// ---- JSON reading of request bodies --------------------------------------

[[noreturn]] void unreadable() {
  throw InvalidError("The request could not be read. Please try again.");
}

std::string textOf(const Json& v) {
  if (!v.is_string()) unreadable();
  return v.get<std::string>();
}

bool flagOf(const Json& v) {
  if (!v.is_boolean()) unreadable();
  return v.get<bool>();
}

int64_t int64Of(const Json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) unreadable();
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  unreadable();
}

// Whole numbers beyond int are kept at its ends: the checks refuse them alike.
int intOf(const Json& v) { return static_cast<int>(std::clamp<int64_t>(int64Of(v), INT_MIN, INT_MAX)); }

std::map<std::string, std::string> textMapOf(const Json& v, std::map<std::string, std::string> base) {
  if (!v.is_object()) unreadable();
  for (const auto& [k, val] : v.items()) base[k] = val.is_null() ? std::string() : textOf(val);
  return base;
}

std::vector<std::string> textListOf(const Json& v) {
  if (!v.is_array()) unreadable();
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.is_null() ? std::string() : textOf(e));
  return out;
}

std::vector<int64_t> intListOf(const Json& v) {
  if (!v.is_array()) unreadable();
  std::vector<int64_t> out;
  for (const auto& e : v) out.push_back(e.is_null() ? 0 : int64Of(e));
  return out;
}

// Calls f(key, value) for each non-null member; keys compare case-insensitively
// inside f.
template <class F>
void members(const Json& j, F&& f) {
  if (!j.is_object()) unreadable();
  for (const auto& [k, v] : j.items()) {
    if (v.is_null()) continue;
    f(k, v);
  }
}

void barcodeFromJson(const Json& j, BarcodeSettings& b) {
  if (j.is_null()) return;
  members(j, [&](const std::string& k, const Json& v) {
    if (core::equalFold(k, "mode")) b.Mode = textOf(v);
    else if (core::equalFold(k, "prefix")) b.Prefix = textOf(v);
    else if (core::equalFold(k, "digits")) b.Digits = intOf(v);
  });
}

void columnSetFromJson(const Json& j, ColumnSet& c) {
  if (j.is_null()) return;
  members(j, [&](const std::string& k, const Json& v) {
    auto is = [&](std::string_view name) { return core::equalFold(k, name); };
    if (is("hsn")) c.HSN = flagOf(v);
    else if (is("mrp")) c.MRP = flagOf(v);
    else if (is("batch")) c.Batch = flagOf(v);
    else if (is("mfg")) c.Mfg = flagOf(v);
    else if (is("expiry")) c.Expiry = flagOf(v);
    else if (is("serial")) c.Serial = flagOf(v);
    else if (is("note")) c.Note = flagOf(v);
    else if (is("attrs")) c.Attrs = textListOf(v);
    else if (is("noCode")) c.NoCode = flagOf(v);
    else if (is("noBillIn")) c.NoBillIn = flagOf(v);
    else if (is("wholeQty")) c.WholeQty = flagOf(v);
    else if (is("free")) c.Free = flagOf(v);
    else if (is("noMfg")) c.NoMfg = flagOf(v);
  });
}

// ---- Stored values --------------------------------------------------------

// A base-10 signed 64-bit integer, the whole text, an optional sign first.
std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  std::string text(s);
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Reads a stored JSON value over a copy of target and keeps the copy only
// when all of it read; a value that is not JSON or has the wrong shape leaves
// the defaults.
template <class T, class F>
void readOver(std::string_view stored, T& target, F&& read) {
  if (stored.empty()) return;
  T copy = target;
  try {
    read(Json::parse(stored), copy);
  } catch (const nlohmann::json::exception&) {
    return;
  } catch (const InvalidError&) {
    return;
  }
  target = std::move(copy);
}

std::string rowOf(const std::map<std::string, std::string>& rows, const char* key) {
  auto it = rows.find(key);
  return it == rows.end() ? std::string() : it->second;
}

std::string gstSchemeOf(std::string_view taxSystem, std::string_view scheme) {
  if (taxSystem != "gst") return {};
  return scheme == "composition" ? "composition" : "regular";
}

bool tooLong(std::string_view s, std::size_t max) { return core::letterCount(s) > max; }

std::string trimUpper(std::string_view s) { return core::toUpper(core::trimSpace(s)); }

Json textMapJson(const std::map<std::string, std::string>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

Json columnsJson(const std::map<std::string, ColumnSet>& cols) {
  Json j = Json::object();
  for (const auto& [side, c] : cols) j[side] = columnSetJson(c);
  return j;
}

}  // namespace

// ---- Methods -------------------------------------------------------------

std::string Company::StateCode() const {
  const regions::Region* r = regions::Find(Country, State);
  return r ? r->Code : std::string();
}

bool Company::Composition() const { return TaxSystem == "gst" && GSTScheme == "composition"; }

std::set<std::string> Company::StatusIDs() const {
  std::set<std::string> ids;
  if (Statuses)
    for (const auto& s : *Statuses) ids.insert(s.ID);
  return ids;
}

std::optional<VoucherSetting> Company::Voucher(std::string_view type) const {
  auto it = Vouchers.find(std::string(type));
  if (it == Vouchers.end()) return std::nullopt;
  return it->second;
}

// ---- JSON ----------------------------------------------------------------

Json barcodeJson(const BarcodeSettings& b) {
  return Json{{"mode", b.Mode}, {"prefix", b.Prefix}, {"digits", b.Digits}};
}

Json columnSetJson(const ColumnSet& c) {
  Json j = Json::object();
  j["hsn"] = c.HSN;
  j["mrp"] = c.MRP;
  j["batch"] = c.Batch;
  j["mfg"] = c.Mfg;
  j["expiry"] = c.Expiry;
  j["serial"] = c.Serial;
  j["note"] = c.Note;
  j["attrs"] = c.Attrs.empty() ? Json::array() : Json(c.Attrs);
  j["noCode"] = c.NoCode;
  j["noBillIn"] = c.NoBillIn;
  j["wholeQty"] = c.WholeQty;
  j["free"] = c.Free;
  j["noMfg"] = c.NoMfg;
  return j;
}

Json companyJson(const Company& c) {
  Json j = Json::object();
  j["name"] = c.Name;
  j["printName"] = c.PrintName;
  j["sector"] = c.Sector;
  j["address"] = c.Address;
  j["phone"] = c.Phone;
  j["email"] = c.Email;
  j["taxId"] = c.TaxID;
  j["logo"] = c.Logo;
  j["currency"] = c.Currency;
  j["taxSystem"] = c.TaxSystem;
  j["defaultTaxBp"] = c.DefaultTaxBP;
  if (!c.TaxRates.empty()) j["taxRates"] = Json(c.TaxRates);
  j["priceMode"] = c.PriceMode;
  j["roundTo"] = c.RoundTo;
  j["barcode"] = barcodeJson(c.Barcode);
  j["label"] = labelJson(c.Label);
  j["vouchers"] = voucherSettingsJson(c.Vouchers);
  j["country"] = c.Country;
  j["state"] = c.State;
  j["zeroKind"] = c.ZeroKind;
  j["lut"] = c.LUT;
  j["columns"] = columnsJson(c.Columns);
  j["lotDay"] = c.LotDay;
  j["gstScheme"] = c.GSTScheme;
  j["statuses"] = c.Statuses ? statusesJson(*c.Statuses) : Json(nullptr);
  j["defaultStatus"] = textMapJson(c.DefaultStatus);
  j["lang"] = c.Lang;
  j["fyStart"] = c.FYStart;
  j["attrs"] = textMapJson(c.Attrs);
  return j;
}

void columnsFromJson(const Json& j, std::map<std::string, ColumnSet>& columns) {
  if (j.is_null()) return;
  if (!j.is_object()) unreadable();
  for (const auto& [side, v] : j.items()) {
    ColumnSet c;
    columnSetFromJson(v, c);
    columns[side] = std::move(c);
  }
}

void companyFromJson(const Json& j, Company& c) {
  if (j.is_null()) return;
  if (!j.is_object()) unreadable();
  for (const auto& [k, v] : j.items()) {
    auto is = [&](std::string_view name) { return core::equalFold(k, name); };
    if (is("statuses")) {
      // null means "no list": the save gives the built-ins
      c.Statuses = v.is_null() ? std::nullopt : std::optional(statusesFromJson(v));
      continue;
    }
    if (v.is_null()) continue;
    if (is("name")) c.Name = textOf(v);
    else if (is("printName")) c.PrintName = textOf(v);
    else if (is("sector")) c.Sector = textOf(v);
    else if (is("address")) c.Address = textOf(v);
    else if (is("phone")) c.Phone = textOf(v);
    else if (is("email")) c.Email = textOf(v);
    else if (is("taxId")) c.TaxID = textOf(v);
    else if (is("logo")) c.Logo = textOf(v);
    else if (is("currency")) c.Currency = textOf(v);
    else if (is("taxSystem")) c.TaxSystem = textOf(v);
    else if (is("defaultTaxBp")) c.DefaultTaxBP = int64Of(v);
    else if (is("taxRates")) c.TaxRates = intListOf(v);
    else if (is("priceMode")) c.PriceMode = textOf(v);
    else if (is("roundTo")) c.RoundTo = int64Of(v);
    else if (is("barcode")) barcodeFromJson(v, c.Barcode);
    else if (is("label")) c.Label = labelFromJson(v, c.Label);
    else if (is("vouchers")) {
      for (auto& [type, s] : voucherSettingsFromJson(v)) c.Vouchers[type] = s;
    } else if (is("country")) c.Country = textOf(v);
    else if (is("state")) c.State = textOf(v);
    else if (is("zeroKind")) c.ZeroKind = textOf(v);
    else if (is("lut")) c.LUT = textOf(v);
    else if (is("columns")) columnsFromJson(v, c.Columns);
    else if (is("lotDay")) c.LotDay = flagOf(v);
    else if (is("gstScheme")) c.GSTScheme = textOf(v);
    else if (is("defaultStatus")) c.DefaultStatus = textMapOf(v, std::move(c.DefaultStatus));
    else if (is("lang")) c.Lang = textOf(v);
    else if (is("fyStart")) c.FYStart = intOf(v);
    else if (is("attrs")) c.Attrs = textMapOf(v, std::move(c.Attrs));
  }
}

void setupInputFromJson(const Json& j, SetupInput& in) {
  if (j.is_null()) return;
  members(j, [&](const std::string& k, const Json& v) {
    auto is = [&](std::string_view name) { return core::equalFold(k, name); };
    if (is("shopName")) in.ShopName = textOf(v);
    else if (is("sector")) in.Sector = textOf(v);
    else if (is("currency")) in.Currency = textOf(v);
    else if (is("taxSystem")) in.TaxSystem = textOf(v);
    else if (is("lang")) in.Lang = textOf(v);
    else if (is("attrs")) in.Attrs = textMapOf(v, std::move(in.Attrs));
  });
}

// ---- Reading -------------------------------------------------------------

Company companyFromSettings(const std::map<std::string, std::string>& rows) {
  Company c;
  c.Name = rowOf(rows, "shop_name");
  c.PrintName = rowOf(rows, "print_name");
  c.Sector = rowOf(rows, "sector");
  c.Address = rowOf(rows, "address");
  c.Phone = rowOf(rows, "phone");
  c.Email = rowOf(rows, "email");
  c.TaxID = rowOf(rows, "tax_id");
  c.Logo = rowOf(rows, "logo");
  c.Currency = rowOf(rows, "currency");
  c.TaxSystem = rowOf(rows, "tax_system");
  c.PriceMode = rowOf(rows, "price_mode");
  c.LUT = rowOf(rows, "lut");

  c.DefaultTaxBP = -1;
  c.RoundTo = 100;
  c.Barcode = {"ean13", "20", 0};
  if (c.Currency.empty()) c.Currency = "INR";
  if (c.TaxSystem.empty()) c.TaxSystem = "gst";

  if (auto v = parseInt(rowOf(rows, "default_tax_bp"))) c.DefaultTaxBP = *v;
  if (auto v = parseInt(rowOf(rows, "round_to"))) c.RoundTo = *v;

  readOver(rowOf(rows, "barcode"), c.Barcode,
           [](const Json& j, BarcodeSettings& b) { barcodeFromJson(j, b); });
  readOver(rowOf(rows, "tax_rates"), c.TaxRates, [](const Json& j, std::vector<int64_t>& r) {
    r = j.is_null() ? std::vector<int64_t>{} : intListOf(j);
  });

  c.Label = labelFromSettings(rowOf(rows, "label_layout"));

  if (std::string lang = rowOf(rows, "lang"); isLang(lang)) c.Lang = lang;

  c.Country = rowOf(rows, "country");
  if (c.Country.empty()) c.Country = currencyCountryOf(c.Currency);

  c.State = rowOf(rows, "state");
  if (c.State.empty() && c.Country == "IN") {
    std::string code = regions::GSTINState(c.TaxID);
    if (!code.empty())
      if (const regions::Region* r = regions::ByCode("IN", code)) c.State = r->Name;
  }

  c.ZeroKind = zeroKindFor(c.TaxSystem, rowOf(rows, "zero_kind"));

  c.Columns = {{"sale", {}}, {"purchase", {}}};
  readOver(rowOf(rows, "columns"), c.Columns,
           [](const Json& j, std::map<std::string, ColumnSet>& cols) { columnsFromJson(j, cols); });
  c.LotDay = rowOf(rows, "lot_day") == "1";
  readOver(rowOf(rows, "company_attrs"), c.Attrs,
           [](const Json& j, std::map<std::string, std::string>& a) {
             if (!j.is_null()) a = textMapOf(j, {});
           });
  if (auto v = parseInt(rowOf(rows, "fy_start")); v && *v >= 1 && *v <= 12)
    c.FYStart = static_cast<int>(*v);

  c.GSTScheme = gstSchemeOf(c.TaxSystem, rowOf(rows, "gst_scheme"));

  c.Statuses = readStatuses(rowOf(rows, "statuses"));
  c.DefaultStatus = readDefaultStatus(rowOf(rows, "default_status"), c.Sector);

  c.Vouchers = readVoucherSettings(rowOf(rows, "vouchers"), c.Sector, rowOf(rows, "series"),
                                   rowOf(rows, "vouchers_chosen"));
  return c;
}

Company LoadCompany(Conn& q) {
  std::map<std::string, std::string> rows;
  auto row = q.query("SELECT key, value FROM settings");
  while (row.next()) rows.emplace(row.text(0), row.text(1));
  return companyFromSettings(rows);
}

// ---- Checking ------------------------------------------------------------

void normalizeStatuses(Company& c) {
  c.Statuses = normalizeStatusList(c.Statuses);
  c.DefaultStatus = keepKnownDefaultStatus(c.DefaultStatus, *c.Statuses);
}

void normalizeCompany(Company& c) {
  // 1. Texts.
  c.Name = Tidy(c.Name);
  c.PrintName = Tidy(c.PrintName);
  c.Phone = Tidy(c.Phone);
  c.Address = core::trimSpace(c.Address);
  c.Email = core::trimSpace(c.Email);
  c.TaxID = core::toUpper(Tidy(c.TaxID));
  c.Currency = trimUpper(c.Currency);

  // 2. Shop details.
  std::map<std::string, std::string> attrs;
  for (const auto& [k, v] : c.Attrs) {
    std::string value = Tidy(v);
    if (value.empty()) continue;
    if (!shopDetailKey().matches(k) || tooLong(value, 120))
      throw InvalidError("A shop detail is too long (max 120 letters)");
    attrs.emplace(k, std::move(value));
  }
  if (attrs.size() > 20) throw InvalidError("Too many shop details");
  c.Attrs = std::move(attrs);

  // 3.-5. Name, contacts, logo.
  if (c.Name.empty()) throw InvalidError("Please type the company name");
  if (tooLong(c.Name, 80)) throw InvalidError("Company name is too long (max 80 letters)");
  if (tooLong(c.PrintName, 120)) throw InvalidError("Print name is too long (max 120 letters)");
  if (tooLong(c.Address, 300)) throw InvalidError("Address is too long (max 300 letters)");
  if (tooLong(c.Phone, 40) || tooLong(c.Email, 120) || tooLong(c.TaxID, 40))
    throw InvalidError("Phone, email or tax number is too long");
  if (!c.Logo.empty() && (c.Logo.size() > 400000 || !logoPattern().matches(c.Logo)))
    throw InvalidError("Logo must be a PNG or JPG picture under 300 KB");

  // 6.-12. Choices.
  if (!currencyPattern().matches(c.Currency)) throw InvalidError("Please choose a currency");
  if (c.TaxSystem != "gst" && c.TaxSystem != "vat" && c.TaxSystem != "none")
    throw InvalidError("Please choose GST, VAT or No tax");
  if (c.DefaultTaxBP < 0 || c.DefaultTaxBP > 5000)
    throw InvalidError(core::format("Default tax must be between 0%% and 50%%"));
  if (!isRoundTo(c.RoundTo)) throw InvalidError("Please choose how to round the bill");
  if (!c.PriceMode.empty() && c.PriceMode != "inclusive" && c.PriceMode != "exclusive")
    throw InvalidError("Choose whether prices include tax or not");
  if (!c.Lang.empty() && !isLang(c.Lang)) throw InvalidError("Please choose the screen language");
  if (c.FYStart < 0 || c.FYStart > 12)
    throw InvalidError("Please choose the month the financial year starts in");

  // 13. Tax rates: a set that always holds 0, in ascending order.
  if (!c.TaxRates.empty()) {
    std::set<int64_t> rates{0};
    for (int64_t r : c.TaxRates) {
      if (r < 0 || r > 5000) throw InvalidError(core::format("Tax rates must be between 0%% and 50%%"));
      rates.insert(r);
    }
    if (rates.size() >= 16) throw InvalidError("Keep up to 15 tax rates");
    c.TaxRates.assign(rates.begin(), rates.end());
  }

  // 14. Item codes.
  BarcodeSettings& b = c.Barcode;
  b.Prefix = trimUpper(b.Prefix);
  if (b.Mode == "seq" || b.Mode == "serial") {
    if (b.Mode == "serial") b.Prefix.clear();
    else if (!prefixPattern().matches(b.Prefix))
      throw InvalidError("Barcode prefix can have up to 6 letters or digits");
    if (b.Digits == 0) b.Digits = 6;
    if (b.Digits < 4 || b.Digits > 10)
      throw InvalidError("Barcode running number must have 4 to 10 digits");
  } else if (b.Mode == "ean13") {
    if (!eanPrefixPattern().matches(b.Prefix))
      throw InvalidError("EAN-13 barcode prefix must be 1 to 3 digits (shops usually use 20 to 29)");
  } else if (b.Mode == "random") {
    if (!prefixPattern().matches(b.Prefix))
      throw InvalidError("Barcode prefix can have up to 6 letters or digits");
    if (b.Digits == 0) b.Digits = 8;
    if (b.Digits < 6 || b.Digits > 12) throw InvalidError("Random barcode must have 6 to 12 digits");
  } else if (b.Mode != "manual") {
    throw InvalidError("Please choose how barcodes are made");
  }

  // 15.-16. Label layout and voucher types.
  normalizeLabel(c.Label);
  c.Vouchers = normalizeVoucherSettings(c.Vouchers, c.Sector);

  // 17.-19. Country, state and the GSTIN's state.
  c.Country = trimUpper(c.Country);
  if (!c.Country.empty() && !countryPattern().matches(c.Country))
    throw InvalidError("Please choose the country");
  c.State = regions::Canonical(c.Country, c.State);
  if (tooLong(c.State, 60)) throw InvalidError("State name is too long (max 60 letters)");
  if (c.Country == "IN" && c.TaxSystem == "gst") {
    std::string code = regions::GSTINState(c.TaxID);
    const regions::Region* r = code.empty() ? nullptr : regions::Find("IN", c.State);
    if (r && r->Code != code)
      throw InvalidError(core::format(
          "The GSTIN starts with %s, but the state chosen is %s (%s). Please correct one of them.",
          code, r->Name, r->Code));
  }

  // 20.-23.
  c.ZeroKind = zeroKindFor(c.TaxSystem, c.ZeroKind);
  c.LUT = core::toUpper(Tidy(c.LUT));
  if (tooLong(c.LUT, 30)) throw InvalidError("LUT number is too long (max 30 letters)");

  std::map<std::string, ColumnSet> columns;
  for (std::string_view side : kSides) {
    ColumnSet set;
    if (auto it = c.Columns.find(std::string(side)); it != c.Columns.end()) set = it->second;
    std::vector<std::string> keys;
    for (auto& k : set.Attrs)
      if (keys.size() < 30 && attrKeyPattern().matches(k)) keys.push_back(std::move(k));
    set.Attrs = std::move(keys);
    columns.emplace(side, std::move(set));
  }
  c.Columns = std::move(columns);

  c.GSTScheme = gstSchemeOf(c.TaxSystem, c.GSTScheme);

  // 24.
  normalizeStatuses(c);
}

void checkYears(Conn& tx, const Company& c) {
  std::vector<BookYear> years = bookYears(tx);
  if (years.empty()) return;
  int stored = 0;
  if (auto v = parseInt(settingOf(tx, "fy_start")); v && *v >= INT_MIN && *v <= INT_MAX)
    stored = static_cast<int>(*v);
  if (stored != c.FYStart)
    throw InvalidError("The financial year's first month cannot be changed after a year was closed.");
  for (const BookYear& y : years) {
    for (const auto& [type, series] : y.Series) {
      for (const auto& [other, v] : c.Vouchers) {
        if (other != type && v.Series == series)
          throw InvalidError(core::format(
              "Series %s was used for other vouchers in an earlier year. Please pick another.",
              series));
      }
    }
  }
}

// ---- Saving --------------------------------------------------------------

void SaveCompany(Conn& tx, const Company& given) {
  Company c = given;
  normalizeCompany(c);

  auto intText = [](int64_t v) { return std::to_string(v); };
  const std::pair<const char*, std::string> rows[] = {
      {"vouchers_chosen", "1"},
      {"lang", c.Lang},
      {"gst_scheme", c.GSTScheme},
      {"statuses", core::dumpJson(statusesJson(*c.Statuses))},
      {"default_status", core::dumpJson(textMapJson(c.DefaultStatus))},
      {"country", c.Country},
      {"state", c.State},
      {"zero_kind", c.ZeroKind},
      {"lut", c.LUT},
      {"columns", core::dumpJson(columnsJson(c.Columns))},
      {"company_attrs", core::dumpJson(textMapJson(c.Attrs))},
      {"lot_day", c.LotDay ? "1" : ""},
      {"fy_start", c.FYStart == 0 ? std::string() : intText(c.FYStart)},
      {"tax_rates", c.TaxRates.empty() ? std::string() : core::dumpJson(Json(c.TaxRates))},
      {"shop_name", c.Name},
      {"print_name", c.PrintName},
      {"sector", c.Sector},
      {"address", c.Address},
      {"phone", c.Phone},
      {"email", c.Email},
      {"tax_id", c.TaxID},
      {"logo", c.Logo},
      {"currency", c.Currency},
      {"tax_system", c.TaxSystem},
      {"default_tax_bp", intText(c.DefaultTaxBP)},
      {"round_to", intText(c.RoundTo)},
      {"price_mode", c.PriceMode},
      {"barcode", core::dumpJson(barcodeJson(c.Barcode))},
      {"label_layout", labelText(c.Label)},
      {"vouchers", voucherSettingsText(c.Vouchers)},
  };

  checkYears(tx, c);
  for (const auto& [key, value] : rows) {
    tx.exec(
        "INSERT INTO settings(key, value) VALUES(?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
  }
}

}  // namespace zlm::company
