/*
 * Moves the shop profile between settings rows, JSON and the Company record, and checks it before
 * it is stored. One field table, companyFields, drives the reading and writing of both forms, so a
 * field's JSON key, row key and default sit in one place. LoadCompany gathers the rows and
 * CompanyFromSettings fills a record from them, replacing bad or missing values with defaults.
 * Saving is strict instead: SaveCompany normalizes a copy, compares it with the closed years, and
 * only then writes the rows. The order of the table and the order of the checks both matter,
 * because later values are worked out from earlier ones.
 */
#include "company/company.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/errors.h"
#include "core/fields.h"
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

// The sides a normalized profile has column sets for; NormalizeCompany drops any other key.
constexpr std::string_view kSides[] = {"sale", "purchase"};

// ---- Stored values --------------------------------------------------------

// A base-10 signed 64-bit integer, the whole text, an optional sign first.
std::optional<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  // Checking the digits first matters because strtoll alone would skip leading spaces and stop
  // quietly at the first other character, reading "12x" as 12.
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  std::string text(s);
  // strtoll sets errno only on failure, so an old ERANGE left in it would make a good number look
  // out of range.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Under GST an empty or unknown scheme counts as "regular"; under any other tax system the scheme
// is empty. Loading and saving both go through here, so they agree.
std::string gstSchemeOf(std::string_view taxSystem, std::string_view scheme) {
  if (taxSystem != "gst") return {};
  return scheme == "composition" ? "composition" : "regular";
}

// The limit itself is allowed: with a max of 80, 80 letters pass and 81 do not. Letters are
// counted, not bytes, so names in other scripts get the same room.
bool tooLong(std::string_view s, std::size_t max) { return core::LetterCount(s) > max; }

std::string trimUpper(std::string_view s) { return core::ToUpper(core::TrimSpace(s)); }

// ---- Field tables ----------------------------------------------------------

using core::Field;
using core::RowList;
using core::SettingRows;

// The same table serves BarcodeJson and the barcode field of the profile, so both use the same
// keys.
const core::FieldTable<BarcodeSettings>& barcodeFields() {
  static const core::FieldTable<BarcodeSettings> table{
      Field("mode", &BarcodeSettings::Mode),
      Field("prefix", &BarcodeSettings::Prefix),
      Field("digits", &BarcodeSettings::Digits),
  };
  return table;
}

const core::FieldTable<ColumnSet>& columnSetFields() {
  using S = ColumnSet;
  static const core::FieldTable<ColumnSet> table{
      Field("hsn", &S::HSN),           Field("mrp", &S::MRP),           Field("batch", &S::Batch),
      Field("mfg", &S::Mfg),           Field("expiry", &S::Expiry),     Field("serial", &S::Serial),
      Field("note", &S::Note),         Field("attrs", &S::Attrs),       Field("noCode", &S::NoCode),
      Field("noBillIn", &S::NoBillIn), Field("wholeQty", &S::WholeQty), Field("free", &S::Free),
      Field("noMfg", &S::NoMfg),
  };
  return table;
}

using Statuses = std::optional<std::vector<StatusDef>>;

// The profile, in the order its JSON is written and its rows are read: a
// value that follows from others (the country from the currency, the zero
// kind from the tax system) comes after them.
const core::FieldTable<Company>& companyFields() {
  using C = Company;
  // The text given to Field is the JSON key and the one given to row is the settings key, with the
  // default after it where there is one. Renaming a row key would cut existing shops off from
  // their stored value. The default tax of -1 means not chosen yet, and NormalizeCompany refuses
  // it, so a rate has to be picked before the profile can be saved.
  static const core::FieldTable<Company> table{
      Field("name", &C::Name).row("shop_name"),
      Field("printName", &C::PrintName).row("print_name"),
      Field("sector", &C::Sector).row("sector"),
      Field("address", &C::Address).row("address"),
      Field("phone", &C::Phone).row("phone"),
      Field("email", &C::Email).row("email"),
      Field("taxId", &C::TaxID).row("tax_id"),
      Field("logo", &C::Logo).row("logo"),
      Field("currency", &C::Currency).row("currency", "INR"),
      Field("taxSystem", &C::TaxSystem).row("tax_system", "gst"),
      Field("defaultTaxBp", &C::DefaultTaxBP).row("default_tax_bp", -1),
      Field("taxRates", &C::TaxRates).row("tax_rates").omitEmpty(),
      Field("priceMode", &C::PriceMode).row("price_mode"),
      Field("roundTo", &C::RoundTo).row("round_to", 100),
      Field("barcode", &C::Barcode, barcodeFields()).row("barcode", {"ean13", "20", 0}),
      Field(
          "label", &C::Label, [](const Json& v, LabelLayout& l) { l = LabelFromJson(v, l); },
          [](const LabelLayout& l, Json& out) { out = LabelJson(l); })
          .row("label_layout")
          .text(
              [](std::string_view s, LabelLayout& l) {
                l = LabelFromSettings(s);
                return true;
              },
              LabelText),
      Field(
          "vouchers", &C::Vouchers,
          [](const Json& v, VoucherSettings& out) {
            // Types are assigned one at a time, so a voucher type the JSON does not name keeps the
            // setting the record already had.
            for (auto& [type, s] : VoucherSettingsFromJson(v)) out[type] = s;
          },
          [](const VoucherSettings& v, Json& out) { out = VoucherSettingsJson(v); })
          .row("vouchers")
          .loadWith([](std::string_view own, const SettingRows& rows, C& c) {
            // Needs the sector, which stands earlier in the table and is therefore already loaded.
            // It also looks at two more rows, which is why the loader gets all rows and not just
            // its own.
            c.Vouchers = ReadVoucherSettings(own, c.Sector, core::RowText(rows, "series"),
                                             core::RowText(rows, "vouchers_chosen"));
          })
          .storeWith([](const C& c, RowList& out) {
            out.emplace_back("vouchers", VoucherSettingsText(c.Vouchers));
            out.emplace_back("vouchers_chosen", "1");  // from the first save on, the types are the shop's own
          }),
      Field("country", &C::Country).row("country").afterLoad([](C& c) {
        // A stored country wins; the currency decides only when there is none. The state step
        // below builds on the result.
        if (c.Country.empty()) c.Country = CurrencyCountryOf(c.Currency);
      }),
      Field("state", &C::State).row("state").afterLoad([](C& c) {
        // An Indian shop without a stored state gets it from its GSTIN: a number starting with 27
        // gives the region whose code is 27. If no code can be read or the code is not in the
        // table, the state stays empty.
        if (!c.State.empty() || c.Country != "IN") return;
        std::string code = regions::GSTINState(c.TaxID);
        if (!code.empty())
          if (const regions::Region* r = regions::ByCode("IN", code)) c.State = r->Name;
      }),
      Field("zeroKind", &C::ZeroKind).row("zero_kind").afterLoad([](C& c) {
        // The same rule runs again in NormalizeCompany, so a loaded zero kind already fits the tax
        // system.
        c.ZeroKind = ZeroKindFor(c.TaxSystem, c.ZeroKind);
      }),
      Field("lut", &C::LUT).row("lut"),
      Field("columns", &C::Columns, columnSetFields()).row("columns", {{"sale", {}}, {"purchase", {}}}),
      Field("lotDay", &C::LotDay).row("lot_day"),
      Field("gstScheme", &C::GSTScheme).row("gst_scheme").afterLoad([](C& c) {
        c.GSTScheme = gstSchemeOf(c.TaxSystem, c.GSTScheme);
      }),
      // null means "no list": the save gives the built-ins.
      Field(
          "statuses", &C::Statuses,
          [](const Json& v, Statuses& out) { out = v.is_null() ? std::nullopt : std::optional(StatusesFromJson(v)); },
          [](const Statuses& v, Json& out) { out = v ? StatusesJson(*v) : Json(nullptr); })
          .readNull()
          .row("statuses")
          .text(
              [](std::string_view s, Statuses& v) {
                v = ReadStatuses(s);
                return true;
              },
              [](const Statuses& v) { return v ? core::DumpJson(StatusesJson(*v)) : std::string(); }),
      Field("defaultStatus", &C::DefaultStatus)
          .row("default_status")
          .loadWith([](std::string_view own, const SettingRows&, C& c) {
            // Like the vouchers, this depends on the sector having been loaded first.
            c.DefaultStatus = ReadDefaultStatus(own, c.Sector);
          }),
      Field("lang", &C::Lang).row("lang").afterLoad([](C& c) {
        // A language that is not supported turns into empty, which NormalizeCompany accepts, so a
        // bad stored value does not block the next save.
        if (!IsLang(c.Lang)) c.Lang.clear();
      }),
      Field("fyStart", &C::FYStart).row("fy_start").within(1, 12).blank(0),
      Field("attrs", &C::Attrs).row("company_attrs"),
  };
  return table;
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
  // A profile with no status list gives an empty set, the same as one whose list is empty.
  if (Statuses)
    for (const auto& s : *Statuses) ids.insert(s.ID);
  return ids;
}

// Gives a copy, so changing the result does not change the profile.
std::optional<VoucherSetting> Company::Voucher(std::string_view type) const {
  auto it = Vouchers.find(std::string(type));
  if (it == Vouchers.end()) return std::nullopt;
  return it->second;
}

// ---- JSON ----------------------------------------------------------------

Json BarcodeJson(const BarcodeSettings& b) {
  Json j;
  barcodeFields().Write(b, j);
  return j;
}

Json ColumnSetJson(const ColumnSet& c) {
  Json j;
  columnSetFields().Write(c, j);
  return j;
}

Json CompanyJson(const Company& c) {
  Json j;
  companyFields().Write(c, j);
  return j;
}

void ColumnsFromJson(const Json& j, std::map<std::string, ColumnSet>& columns) {
  if (j.is_null()) return;
  core::ReadRecords(j, columns, columnSetFields());
}

void CompanyFromJson(const Json& j, Company& c) { companyFields().Read(j, c); }

void SetupInputFromJson(const Json& j, SetupInput& in) {
  using S = SetupInput;
  static const core::FieldTable<SetupInput> table{
      Field("shopName", &S::ShopName),   Field("sector", &S::Sector), Field("currency", &S::Currency),
      Field("taxSystem", &S::TaxSystem), Field("lang", &S::Lang),     Field("attrs", &S::Attrs),
  };
  table.Read(j, in);
}

// ---- Reading -------------------------------------------------------------

Company CompanyFromSettings(const std::map<std::string, std::string>& rows) {
  // Load goes through the fields in table order, so each step that derives a value finds the ones
  // it needs already set.
  Company c;
  companyFields().Load(rows, c);
  return c;
}

Company LoadCompany(Conn& q) {
  // All rows are gathered before any field is read, because some fields look at rows other than
  // their own.
  std::map<std::string, std::string> rows;
  auto row = q.query("SELECT key, value FROM settings");
  while (row.next()) rows.emplace(row.text(0), row.text(1));
  return CompanyFromSettings(rows);
}

// ---- Checking ------------------------------------------------------------

void NormalizeStatuses(Company& c) {
  // The list has to be settled first: it turns a missing list into a real one, which the next line
  // dereferences to drop defaults that name no status in it.
  c.Statuses = NormalizeStatusList(c.Statuses);
  c.DefaultStatus = KeepKnownDefaultStatus(c.DefaultStatus, *c.Statuses);
}

// Works in place and throws at the first fault, which can leave c partly tidied; a caller that
// needs the given values intact passes a copy, as SaveCompany does. Texts are tidied before they
// are measured, so surrounding spaces do not count against a limit.
void NormalizeCompany(Company& c) {
  // 1. Texts.
  c.Name = core::TidyName(c.Name);
  c.PrintName = core::TidyName(c.PrintName);
  c.Phone = Tidy(c.Phone);
  // Only the ends are trimmed, because an address may hold line breaks that have to stay.
  c.Address = core::TrimSpace(c.Address);
  c.Email = core::TrimSpace(c.Email);
  c.TaxID = core::ToUpper(Tidy(c.TaxID));
  c.Currency = trimUpper(c.Currency);

  // 2. Shop details.
  std::map<std::string, std::string> attrs;
  for (const auto& [k, v] : c.Attrs) {
    std::string value = Tidy(v);
    // An emptied field is dropped before the key and length checks, so blank answers neither fail
    // the save nor count towards the limit of 20.
    if (value.empty()) continue;
    if (!ShopDetailKey().matches(k) || tooLong(value, 120))
      throw InvalidError("A shop detail is too long (max 120 letters)");
    attrs.emplace(k, std::move(value));
  }
  if (attrs.size() > 20) throw InvalidError("Too many shop details");
  c.Attrs = std::move(attrs);

  // 3.-5. Name, contacts, logo.
  if (c.Name.empty()) throw InvalidError("Please type the company name");
  core::CheckName(c.Name);
  core::CheckName(c.PrintName);
  if (tooLong(c.Name, 80)) throw InvalidError("Company name is too long (max 80 letters)");
  if (tooLong(c.PrintName, 120)) throw InvalidError("Print name is too long (max 120 letters)");
  if (tooLong(c.Address, 300)) throw InvalidError("Address is too long (max 300 letters)");
  if (tooLong(c.Phone, 40) || tooLong(c.Email, 120) || tooLong(c.TaxID, 40))
    throw InvalidError("Phone, email or tax number is too long");
  // The size is that of the data URL text, not of the picture. Base64 turns 3 bytes into 4
  // characters, so 300,000 bytes of picture become 400,000 characters, and the URL's prefix takes
  // a little of that room.
  if (!c.Logo.empty() && (c.Logo.size() > 400000 || !LogoPattern().matches(c.Logo)))
    throw InvalidError("Logo must be a PNG or JPG picture under 300 KB");

  // 6.-12. Choices.
  if (!CurrencyPattern().matches(c.Currency)) throw InvalidError("Please choose a currency");
  if (c.TaxSystem != "gst" && c.TaxSystem != "vat" && c.TaxSystem != "none")
    throw InvalidError("Please choose GST, VAT or No tax");
  // Rates are in basis points, so 5000 is 50%. This also turns away the -1 that a loaded profile
  // has while no default rate was chosen.
  if (c.DefaultTaxBP < 0 || c.DefaultTaxBP > 5000)
    throw InvalidError(core::Format("Default tax must be between 0%% and 50%%"));
  if (!IsRoundTo(c.RoundTo)) throw InvalidError("Please choose how to round the bill");
  if (!c.PriceMode.empty() && c.PriceMode != "inclusive" && c.PriceMode != "exclusive")
    throw InvalidError("Choose whether prices include tax or not");
  if (!c.Lang.empty() && !IsLang(c.Lang)) throw InvalidError("Please choose the screen language");
  // 0 is allowed and means that no month was chosen.
  if (c.FYStart < 0 || c.FYStart > 12)
    throw InvalidError("Please choose the month the financial year starts in");

  // 13. Tax rates: a set that always holds 0, in ascending order.
  if (!c.TaxRates.empty()) {
    // The set sorts and removes repeats: 1800, 500, 500 becomes 0, 500, 1800. An empty list skips
    // this block and stays empty, without the 0.
    std::set<int64_t> rates{0};
    for (int64_t r : c.TaxRates) {
      if (r < 0 || r > 5000) throw InvalidError(core::Format("Tax rates must be between 0%% and 50%%"));
      rates.insert(r);
    }
    // The added 0 counts too, so 15 rates means 0 and at most 14 others.
    if (rates.size() >= 16) throw InvalidError("Keep up to 15 tax rates");
    c.TaxRates.assign(rates.begin(), rates.end());
  }

  // 14. Item codes.
  BarcodeSettings& b = c.Barcode;
  b.Prefix = trimUpper(b.Prefix);
  if (b.Mode == "seq" || b.Mode == "serial") {
    // "serial" shares the running number's width rules with "seq" but carries no prefix, so one
    // left from another mode is cleared, not refused.
    if (b.Mode == "serial") b.Prefix.clear();
    else if (!PrefixPattern().matches(b.Prefix))
      throw InvalidError("Barcode prefix can have up to 6 letters or digits");
    // 0 stands for not given and becomes the usual width before the range check, which would
    // otherwise refuse it.
    if (b.Digits == 0) b.Digits = 6;
    if (b.Digits < 4 || b.Digits > 10)
      throw InvalidError("Barcode running number must have 4 to 10 digits");
  } else if (b.Mode == "ean13") {
    // Digits is left alone in this mode; only the prefix is checked.
    if (!EanPrefixPattern().matches(b.Prefix))
      throw InvalidError("EAN-13 barcode prefix must be 1 to 3 digits (shops usually use 20 to 29)");
  } else if (b.Mode == "random") {
    if (!PrefixPattern().matches(b.Prefix))
      throw InvalidError("Barcode prefix can have up to 6 letters or digits");
    // The range is different from that of a running number: 4 digits are enough there, while a
    // random code needs at least 6 and may have 12.
    if (b.Digits == 0) b.Digits = 8;
    if (b.Digits < 6 || b.Digits > 12) throw InvalidError("Random barcode must have 6 to 12 digits");
  } else if (b.Mode != "manual") {
    // "manual" passes with no further checks. An empty mode, as in a fresh record that no JSON
    // filled, ends up here and is refused.
    throw InvalidError("Please choose how barcodes are made");
  }

  // 15.-16. Label layout and voucher types.
  NormalizeLabel(c.Label);
  c.Vouchers = NormalizeVoucherSettings(c.Vouchers, c.Sector);

  // 17.-19. Country, state and the GSTIN's state.
  c.Country = trimUpper(c.Country);
  if (!c.Country.empty() && !CountryPattern().matches(c.Country))
    throw InvalidError("Please choose the country");
  // The lookup depends on the country, so it has to come after the country was put in capitals and
  // checked.
  c.State = regions::Canonical(c.Country, c.State);
  if (tooLong(c.State, 60)) throw InvalidError("State name is too long (max 60 letters)");
  // Refuses only a clear contradiction: a GSTIN starting with 27 beside a state whose code is 29.
  // If the tax number gives no code, or the state is not in the table, there is nothing to compare
  // and the profile passes.
  if (c.Country == "IN" && c.TaxSystem == "gst") {
    std::string code = regions::GSTINState(c.TaxID);
    const regions::Region* r = code.empty() ? nullptr : regions::Find("IN", c.State);
    if (r && r->Code != code)
      throw InvalidError(core::Format(
          "The GSTIN starts with %s, but the state chosen is %s (%s). Please correct one of them.",
          code, r->Name, r->Code));
  }

  // 20.-23.
  c.ZeroKind = ZeroKindFor(c.TaxSystem, c.ZeroKind);
  c.LUT = core::ToUpper(Tidy(c.LUT));
  if (tooLong(c.LUT, 30)) throw InvalidError("LUT number is too long (max 30 letters)");

  // Built anew so that the result holds exactly the two sides: a missing side gets a set with
  // everything off, and unknown sides disappear.
  std::map<std::string, ColumnSet> columns;
  for (std::string_view side : kSides) {
    ColumnSet set;
    if (auto it = c.Columns.find(std::string(side)); it != c.Columns.end()) set = it->second;
    std::vector<std::string> keys;
    // Keys that do not match the pattern, and those after the first 30 good ones, are left out
    // silently instead of failing the save. The set is a copy, so moving its keys out does not
    // touch c.Columns.
    for (auto& k : set.Attrs)
      if (keys.size() < 30 && AttrKeyPattern().matches(k)) keys.push_back(std::move(k));
    set.Attrs = std::move(keys);
    columns.emplace(side, std::move(set));
  }
  c.Columns = std::move(columns);

  // The tax system was checked above, so a shop that moves from GST to VAT loses its scheme here.
  c.GSTScheme = gstSchemeOf(c.TaxSystem, c.GSTScheme);

  // 24.
  NormalizeStatuses(c);
}

// Compares the new profile with what the database still holds, so it has to run before the new
// rows are written; afterwards the stored month would equal the new one.
void CheckYears(Conn& tx, const Company& c) {
  std::vector<BookYear> years = BookYears(tx);
  // Until a year is closed, the first month and the series can be changed freely.
  if (years.empty()) return;
  int stored = 0;
  // A missing or unreadable row, or a number that does not fit an int, counts as 0, meaning not
  // chosen. Once a year is closed, even going from 0 to a month is refused.
  if (auto v = ParseInt(SettingOf(tx, "fy_start")); v && *v >= INT_MIN && *v <= INT_MAX)
    stored = static_cast<int>(*v);
  if (stored != c.FYStart)
    throw InvalidError("The financial year's first month cannot be changed after a year was closed.");
  for (const BookYear& y : years) {
    for (const auto& [type, series] : y.Series) {
      for (const auto& [other, v] : c.Vouchers) {
        // A type may keep its own series from a closed year. If sales used "S" in a closed year,
        // sales may still use "S", but no other type may take it.
        if (other != type && v.Series == series)
          throw InvalidError(core::Format(
              "Series %s was used for other vouchers in an earlier year. Please pick another.",
              series));
      }
    }
  }
}

// ---- Saving --------------------------------------------------------------

void SaveCompany(sqlite::WriteTx& tx, const Company& given) {
  // The checks tidy in place, so they run on a copy and the caller's profile stays as it was
  // given.
  Company c = given;
  NormalizeCompany(c);

  const RowList rows = companyFields().Store(c);

  // Must stay ahead of the loop below, which overwrites the stored first month this check reads.
  CheckYears(tx, c);
  for (const auto& [key, value] : rows) {
    // An existing key gets the new value and a new key gets a row; settings whose keys are not in
    // the profile's rows are left untouched.
    tx.exec(
        "INSERT INTO settings(key, value) VALUES(?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
  }
}

}  // namespace zlm::company
