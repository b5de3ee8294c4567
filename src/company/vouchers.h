#pragma once
// Voucher types and the company option tables: the fixed lists the company
// profile takes its defaults and accepted values from. Every table is a
// constant or is built once on first use and only read afterwards, so any
// number of requests read them at once without a lock.
//
// The pure halves of the profile's voucher and status settings live here too:
// reading a stored settings value, writing it, and checking what a user sent.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace re2 {
class RE2;
}

namespace zlm::company {

// ---- Voucher types -------------------------------------------------------

// The voucher types in their fixed order: every list of voucher settings is
// built and checked in this order.
inline constexpr std::array<std::string_view, 10> voucherTypes{
    "sale",           "sale_order",          "sale_challan",    "purchase",
    "purchase_order", "purchase_challan",    "sale_return",     "sale_challan_return",
    "purchase_return", "purchase_challan_return",
};

// The settings of one voucher type in one company.
struct VoucherSetting {
  std::string Series;  // "series": 1 to 10 of A-Z, 0-9, "-"; its counter is "sale:" + series
  int Stock = 0;       // "stock": 1 lines come into stock, -1 go out, 0 no effect
  int Ledger = 0;      // "ledger": 1 as a sale, -1 as a purchase, 0 no accounting effect
  bool Off = false;    // "off" (left out when false): switched off in this company
  bool operator==(const VoucherSetting&) const = default;
};

// Voucher settings by voucher type (written as a JSON object).
using VoucherSettings = std::map<std::string, VoucherSetting>;

// The default series, stock and ledger effect of a type for a business type
// ("sale_order" takes stock out in "optical"); an empty setting for a name
// outside the list.
VoucherSetting VoucherDefault(std::string_view type, std::string_view sector);
// Whether a new company of the business type starts with the type off.
bool VoucherOffByDefault(std::string_view type, std::string_view sector);

// ---- Statuses ------------------------------------------------------------

// One job or order status.
struct StatusDef {
  std::string ID;     // "id": 1 to 24 of a-z, 0-9, "_", "-"
  std::string Name;   // "name": at most 30 letters; may be empty for a built-in id
  std::string Color;  // "color": one of statusColors
  std::string Msg;    // "msg" (left out when empty): WhatsApp text sent on reaching it
  bool Quiet = false; // "quiet" (left out when false): no automatic message
  bool operator==(const StatusDef&) const = default;
};

// A fresh copy of the four built-in statuses, in order.
std::vector<StatusDef> DefaultStatuses();

// Built-in status ids, which may go without a name.
inline constexpr std::array<std::string_view, 4> builtinStatusIDs{"pending", "ready", "delayed",
                                                                  "delivered"};
bool IsBuiltinStatusID(std::string_view id);

// The status colours; any other colour becomes "grey" when a profile is checked.
inline constexpr std::array<std::string_view, 8> statusColors{
    "orange", "blue", "red", "green", "purple", "teal", "pink", "grey"};
bool IsStatusColor(std::string_view color);

// A fresh map from voucher type to the status a new document starts in.
std::map<std::string, std::string> DefaultStatusFor(std::string_view sector);

// ---- Option tables -------------------------------------------------------

// Units a bill total may be rounded to, in hundredths.
inline constexpr std::array<int64_t, 6> roundTos{1, 5, 10, 25, 50, 100};
bool IsRoundTo(int64_t unit);

// Languages taken from the user anywhere in the system.
inline constexpr std::array<std::string_view, 3> langs{"en", "hi", "ar"};
bool IsLang(std::string_view lang);

// Brings a kind to what the tax system allows: under "gst" "exempt" and
// "nongst" stay, else "nil"; under "vat" "exempt" stays, else "zero"; under
// any other tax system the kind is empty.
std::string ZeroKindFor(std::string_view taxSystem, std::string_view kind);

struct TextPair {
  std::string_view key;
  std::string_view value;
};

// Default names of the built-in payment accounts, by account id.
inline constexpr std::array<TextPair, 3> defaultPayNames{
    {{"cash", "Cash"}, {"upi", "UPI / Bank"}, {"card", "Card / Bank"}}};
// The default name of a payment account; empty for other ids.
std::string DefaultPayName(std::string_view accountID);

// Default series of money vouchers, by kind; their counters are "entry:" + series.
inline constexpr std::array<TextPair, 4> defaultEntrySeries{
    {{"payment", "PV"}, {"receipt", "RV"}, {"contra", "CV"}, {"journal", "JV"}}};

// The country of each currency.
inline constexpr std::array<TextPair, 22> currencyCountry{{
    {"INR", "IN"}, {"AED", "AE"}, {"SAR", "SA"}, {"QAR", "QA"}, {"OMR", "OM"}, {"KWD", "KW"},
    {"BHD", "BH"}, {"USD", "US"}, {"GBP", "GB"}, {"EUR", "DE"}, {"AUD", "AU"}, {"NPR", "NP"},
    {"BDT", "BD"}, {"LKR", "LK"}, {"PKR", "PK"}, {"SGD", "SG"}, {"MYR", "MY"}, {"IDR", "ID"},
    {"KES", "KE"}, {"NGN", "NG"}, {"ZAR", "ZA"}, {"CAD", "CA"},
}};
// The country of a currency; empty for a currency outside the table.
std::string CurrencyCountryOf(std::string_view currency);

struct CountryRate {
  std::string_view country;
  int64_t bp;
};
// Standard VAT rate by country, in basis points.
inline constexpr std::array<CountryRate, 17> vatByCountry{{
    {"AE", 500}, {"SA", 1500}, {"BH", 1000}, {"OM", 500}, {"GB", 2000}, {"DE", 1900},
    {"NP", 1300}, {"BD", 1500}, {"LK", 1800}, {"PK", 1800}, {"KE", 1600}, {"NG", 750},
    {"ZA", 1500}, {"ID", 1100}, {"SG", 900}, {"AU", 1000}, {"CA", 500},
}};
// The standard VAT rate of a country; nothing for a country without one.
std::optional<int64_t> VatRateOf(std::string_view country);

// The default VAT rate list, in basis points (copy it to change it).
inline constexpr std::array<int64_t, 5> vatRates{0, 500, 1000, 1500, 2000};

// ---- Text patterns -------------------------------------------------------

// A regular expression tested against a whole text.
class TextPattern {
 public:
  explicit TextPattern(std::string_view pattern);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  std::unique_ptr<re2::RE2> re_;
};

const TextPattern& ShopDetailKey();        // keys of the shop details
const TextPattern& StatusIDPattern();      // status ids
const TextPattern& SeriesPattern();        // voucher series
const TextPattern& CurrencyPattern();      // three capital letters
const TextPattern& CountryPattern();       // two capital letters
const TextPattern& PrefixPattern();        // barcode prefix, running-number and random modes
const TextPattern& EanPrefixPattern();     // barcode prefix, EAN-13 mode
const TextPattern& AttrKeyPattern();       // item-attribute keys
const TextPattern& LogoPattern();          // the profile's logo as a data URL

// ---- Voucher settings values ---------------------------------------------

// JSON of one setting and of a settings map ("off" left out when false).
core::Json VoucherSettingJson(const VoucherSetting& v);
core::Json VoucherSettingsJson(const VoucherSettings& v);
// Reads settings sent as JSON: keys match without regard to letter case,
// unknown keys are ignored, null leaves a field as it is. A value of the
// wrong type throws InvalidError "The request could not be read. Please try again."
VoucherSetting VoucherSettingFromJson(const core::Json& j);
VoucherSettings VoucherSettingsFromJson(const core::Json& j);

// The voucher settings of a company read from its settings rows: the stored
// "vouchers" value, the business type, the older single "series" value and
// "vouchers_chosen". Every type of the list is present; never fails on a bad
// stored value.
VoucherSettings ReadVoucherSettings(std::string_view stored, std::string_view sector,
                                    std::string_view legacySeries,
                                    std::string_view vouchersChosen);

// Checks voucher settings a user sent and returns the settings to store:
// every type of the list (missing ones from the business type's defaults),
// "sale" and "purchase" on, series trimmed and upper-cased. Throws
// InvalidError with the first fault.
VoucherSettings NormalizeVoucherSettings(const VoucherSettings& given, std::string_view sector);

// The "vouchers" settings value: compact JSON.
std::string VoucherSettingsText(const VoucherSettings& v);

// ---- Status settings values ----------------------------------------------

core::Json StatusesJson(const std::vector<StatusDef>& list);
// Reads statuses sent as JSON (an array of objects); wrong types throw as above.
std::vector<StatusDef> StatusesFromJson(const core::Json& j);

// The "statuses" settings value read back: the stored list when it reads,
// else a fresh copy of the built-ins.
std::vector<StatusDef> ReadStatuses(std::string_view stored);
// The "default_status" settings value read back: the stored object when it
// reads, else the built-in defaults of the business type.
std::map<std::string, std::string> ReadDefaultStatus(std::string_view stored,
                                                     std::string_view sector);

// Checks statuses a user sent. Absent gives the built-ins; an empty list
// stays empty. Ids trimmed, names tidied, messages trimmed with CR LF made
// LF, unknown colours made "grey". Throws InvalidError with the first fault.
std::vector<StatusDef> NormalizeStatusList(const std::optional<std::vector<StatusDef>>& given);

// Keeps the default status of each voucher type only when it names one of
// the statuses; entries of other names go.
std::map<std::string, std::string> KeepKnownDefaultStatus(
    const std::map<std::string, std::string>& given, const std::vector<StatusDef>& statuses);

}  // namespace zlm::company
