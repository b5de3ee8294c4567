#pragma once
// The company profile: the shop's name and contacts, currency and country,
// tax system and rates, rounding, item codes, voucher types, statuses, bill
// columns and shop details. It lives in the settings table, one row per key;
// reading it fills every default and never fails on a bad stored value,
// saving it checks everything first and writes every key in one transaction.
//
// First-run setup turns the few answers of the first screen into a whole
// profile.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/db.h"
#include "core/json.h"
#include "company/labels.h"
#include "company/vouchers.h"

namespace zlm::company {

// How new item codes are made: "seq", "ean13", "random", "serial" or "manual",
// with a prefix and the width of the running number (or length of a random code).
struct BarcodeSettings {
  std::string Mode;    // "mode"
  std::string Prefix;  // "prefix"
  int Digits = 0;      // "digits"
  bool operator==(const BarcodeSettings&) const = default;
};

// The optional columns the bill screen of one side shows.
struct ColumnSet {
  bool HSN = false;     // "hsn"
  bool MRP = false;     // "mrp"
  bool Batch = false;   // "batch"
  bool Mfg = false;     // "mfg"
  bool Expiry = false;  // "expiry"
  bool Serial = false;  // "serial"
  bool Note = false;    // "note"
  std::vector<std::string> Attrs;  // "attrs": item-attribute keys, always written as a list
  bool NoCode = false;    // "noCode"
  bool NoBillIn = false;  // "noBillIn"
  bool WholeQty = false;  // "wholeQty"
  bool Free = false;      // "free"
  bool NoMfg = false;     // "noMfg"
  bool operator==(const ColumnSet&) const = default;
};

// The shop's profile. A value-initialised record is what a request body is
// read over (default tax 0, no statuses list); LoadCompany fills the
// defaults of a stored profile.
struct Company {
  std::string Name;       // "name"        shop_name
  std::string PrintName;  // "printName"   print_name
  std::string Sector;     // "sector"      the business type
  std::string Address;    // "address"     may hold line breaks
  std::string Phone;      // "phone"
  std::string Email;      // "email"
  std::string TaxID;      // "taxId"       GSTIN in India, else the VAT or tax number
  std::string Logo;       // "logo"        data URL or empty
  std::string Currency;   // "currency"    three capital letters
  std::string TaxSystem;  // "taxSystem"   "gst", "vat" or "none"
  int64_t DefaultTaxBP = 0;       // "defaultTaxBp"  -1: not chosen yet
  std::vector<int64_t> TaxRates;  // "taxRates" (left out when empty)
  std::string PriceMode;          // "priceMode"  "inclusive", "exclusive" or empty
  int64_t RoundTo = 0;            // "roundTo"    hundredths a bill total is rounded to
  BarcodeSettings Barcode;        // "barcode"
  LabelLayout Label;              // "label"      label_layout
  VoucherSettings Vouchers;       // "vouchers"
  std::string Country;    // "country"     two capital letters or empty
  std::string State;      // "state"       state or region name
  std::string ZeroKind;   // "zeroKind"
  std::string LUT;        // "lut"
  std::map<std::string, ColumnSet> Columns;  // "columns" by side ("sale", "purchase")
  bool LotDay = false;    // "lotDay"      lot_day
  std::string GSTScheme;  // "gstScheme"   "regular" or "composition" under GST
  // "statuses": nothing (null) differs from an empty list: a profile sent
  // without one gets the built-ins, an empty one stays empty.
  std::optional<std::vector<StatusDef>> Statuses;
  std::map<std::string, std::string> DefaultStatus;  // "defaultStatus" voucher type -> status id
  std::string Lang;   // "lang"
  int FYStart = 0;    // "fyStart"   first month of the financial year, 0 when not chosen
  std::map<std::string, std::string> Attrs;  // "attrs"  company_attrs: shop details

  // The code of State in the region table of Country; empty when not found.
  std::string StateCode() const;
  // GST composition dealer.
  bool Composition() const;
  // The ids of the statuses.
  std::set<std::string> StatusIDs() const;
  // The setting of a voucher type, nothing when the profile lacks it.
  std::optional<VoucherSetting> Voucher(std::string_view type) const;

  bool operator==(const Company&) const = default;
};

// ---- JSON ----------------------------------------------------------------

core::Json BarcodeJson(const BarcodeSettings& b);
core::Json ColumnSetJson(const ColumnSet& c);
core::Json CompanyJson(const Company& c);
// Reads a profile sent as JSON over c: keys match without regard to letter
// case, unknown keys are ignored, null leaves a field as it is. A value of
// the wrong type throws InvalidError "The request could not be read. Please try again."
void CompanyFromJson(const core::Json& j, Company& c);
// Reads bill-column presets over columns: each side present replaces that side whole.
void ColumnsFromJson(const core::Json& j, std::map<std::string, ColumnSet>& columns);

// ---- Reading -------------------------------------------------------------

// The profile of a set of settings rows (key -> value), every default
// filled; stored values that do not read give their defaults.
Company CompanyFromSettings(const std::map<std::string, std::string>& rows);
// The stored profile, read through q. Only a database error fails it.
Company LoadCompany(sqlite::Conn& q);

// ---- Checking and saving -------------------------------------------------

// Tidies and checks a profile in place; throws InvalidError at the first fault.
void NormalizeCompany(Company& c);
// The statuses part of the check: the list, then the default statuses kept
// only where they name one of them.
void NormalizeStatuses(Company& c);
// Inside the save's transaction: once a financial year is closed its first
// month stays, and no voucher type may take a series another type used in a
// closed year. Throws InvalidError.
void CheckYears(sqlite::Conn& tx, const Company& c);

// Checks a copy of c and writes all its keys inside the caller's write
// transaction tx, where the checks against closed years run too. Throws
// InvalidError or a database error; the caller's rollback undoes any part.
void SaveCompany(sqlite::WriteTx& tx, const Company& c);

// ---- First-run setup -----------------------------------------------------

// The answers of the first screen.
struct SetupInput {
  std::string ShopName;   // "shopName"
  std::string Sector;     // "sector"
  std::string Currency;   // "currency"  empty keeps the profile's
  std::string TaxSystem;  // "taxSystem" empty keeps the profile's
  std::string Lang;       // "lang"      anything but en, hi, ar keeps the profile's
  std::map<std::string, std::string> Attrs;  // "attrs" shop details as typed
  std::string Columns;  // never read from JSON: the business type's column presets
};

// Reads the setup body over in (Columns is never read). Throws InvalidError
// "The request could not be read. Please try again." on a wrong type.
void SetupInputFromJson(const core::Json& j, SetupInput& in);

// Makes a whole profile of the first-run answers over the stored one and
// saves it, all inside the caller's write transaction tx; defaultTaxBP is the
// business type's usual rate. Outside India the bank payment account is
// renamed "Bank Transfer" while it still has its built-in name.
void Setup(sqlite::WriteTx& tx, int64_t defaultTaxBP, const SetupInput& in);

}  // namespace zlm::company
