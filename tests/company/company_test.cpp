/*
 * Checks how a Company is built from settings rows, how NormalizeCompany tidies or refuses it, and
 * how it passes through JSON. Reading is lenient: CompanyFromSettings replaces most unusable text
 * with a default, while NormalizeCompany throws a message for the user or corrects the profile in
 * place. Most checks start from a profile known to pass and change one thing, so a result can be
 * traced to that change. The tests work on values in memory and share no state.
 */
#include "core/utf8.h"
#include "company/company.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "core/errors.h"
#include "store/store.h"
#include "support/invalid.h"
#include "support/temp_dir.h"

namespace zlm::company {
namespace {

using core::Json;

using testing::invalidMessage;

// A profile that passes every check.
Company goodProfile() {
  // Empty settings give a blank name and a default tax of -1, both of which NormalizeCompany
  // refuses. Setting Sector here does not recompute the vouchers already in c, which were filled
  // in for the empty sector.
  Company c = CompanyFromSettings({});
  c.Name = "Asha Stores";
  c.Sector = "general";
  c.DefaultTaxBP = 1800;
  return c;
}

// ---- Reading ----------------------------------------------------------------

TEST(CompanyRead, FreshDatabaseDefaults) {
  Company c = CompanyFromSettings({});
  EXPECT_EQ(c.Name, "");
  EXPECT_EQ(c.Sector, "");
  EXPECT_EQ(c.Currency, "INR");
  EXPECT_EQ(c.Country, "IN");
  EXPECT_EQ(c.TaxSystem, "gst");
  EXPECT_EQ(c.GSTScheme, "regular");
  EXPECT_EQ(c.ZeroKind, "nil");
  // -1 marks a tax not chosen yet. It lies outside the accepted 0 to 5000, so a profile cannot
  // pass the check until a rate is picked.
  EXPECT_EQ(c.DefaultTaxBP, -1);
  EXPECT_EQ(c.RoundTo, 100);
  EXPECT_EQ(c.Barcode, (BarcodeSettings{"ean13", "20", 0}));
  EXPECT_EQ(c.Label, DefaultLabel());
  // Statuses is optional, and an absent list differs from an empty one. The ASSERT ends the test
  // before an unset value could be dereferenced below.
  ASSERT_TRUE(c.Statuses);
  EXPECT_EQ(*c.Statuses, DefaultStatuses());
  EXPECT_EQ(c.DefaultStatus, DefaultStatusFor(""));
  EXPECT_EQ(c.Columns, (std::map<std::string, ColumnSet>{{"sale", {}}, {"purchase", {}}}));
  EXPECT_EQ(c.Lang, "");
  EXPECT_EQ(c.FYStart, 0);
  EXPECT_TRUE(c.TaxRates.empty());
  EXPECT_TRUE(c.Attrs.empty());
  // The equal size rules out extra types, and at() in the loop throws for a missing one, so
  // together they pin the exact set.
  ASSERT_EQ(c.Vouchers.size(), voucherTypes.size());
  for (std::string_view type : voucherTypes) {
    VoucherSetting want = VoucherDefault(type, "");
    // Whether a type starts switched off is decided by a separate function, so the expected
    // setting is put together from both.
    want.Off = VoucherOffByDefault(type, "");
    EXPECT_EQ(c.Vouchers.at(std::string(type)), want) << type;
  }
}

TEST(CompanyRead, StoredValues) {
  struct Case {
    const char* name;
    // The whole settings table for one case. Keys left out take their defaults, so a row lists
    // just what matters to it; the GSTIN rows, for example, rely on India being the default
    // country.
    std::map<std::string, std::string> rows;
    std::function<void(const Company&)> check;
  };
  // The state comes from the first two digits of the GSTIN: 27 gives Maharashtra, 96 gives
  // nothing, and 27 gives nothing once the country is AE. A lone series row from older settings
  // becomes the series of the sale voucher.
  const Case cases[] = {
      {"lot_day true is not 1", {{"lot_day", "true"}}, [](const Company& c) { EXPECT_FALSE(c.LotDay); }},
      {"lot_day 1", {{"lot_day", "1"}}, [](const Company& c) { EXPECT_TRUE(c.LotDay); }},
      {"fy_start 13", {{"fy_start", "13"}}, [](const Company& c) { EXPECT_EQ(c.FYStart, 0); }},
      {"fy_start 4", {{"fy_start", "4"}}, [](const Company& c) { EXPECT_EQ(c.FYStart, 4); }},
      {"state from GSTIN", {{"tax_id", "27AAAPL1234C1Z5"}},
       [](const Company& c) { EXPECT_EQ(c.State, "Maharashtra"); }},
      {"GSTIN of other countries", {{"tax_id", "96AAAPL1234C1Z5"}},
       [](const Company& c) { EXPECT_EQ(c.State, ""); }},
      {"state from GSTIN only in India", {{"tax_id", "27AAAPL1234C1Z5"}, {"country", "AE"}},
       [](const Company& c) { EXPECT_EQ(c.State, ""); }},
      {"bad default tax", {{"default_tax_bp", "5%"}, {"round_to", "1.5"}},
       [](const Company& c) {
         // Text that is not entirely a whole number is dropped, not cut short: "5%" does not
         // become 5, nor "1.5" become 1.
         EXPECT_EQ(c.DefaultTaxBP, -1);
         EXPECT_EQ(c.RoundTo, 100);
       }},
      {"integers without range check", {{"default_tax_bp", "-7"}, {"round_to", "+3"}},
       [](const Company& c) {
         // Reading does not check the range, so -7 comes through here and is left for
         // NormalizeCompany to refuse. A leading plus sign is accepted.
         EXPECT_EQ(c.DefaultTaxBP, -7);
         EXPECT_EQ(c.RoundTo, 3);
       }},
      {"barcode over defaults", {{"barcode", R"({"mode":"seq","digits":5})"}},
       [](const Company& c) { EXPECT_EQ(c.Barcode, (BarcodeSettings{"seq", "20", 5})); }},
      {"barcode not JSON", {{"barcode", "{mode"}},
       [](const Company& c) { EXPECT_EQ(c.Barcode, (BarcodeSettings{"ean13", "20", 0})); }},
      {"tax rates", {{"tax_rates", "[0,500,1800]"}},
       [](const Company& c) { EXPECT_EQ(c.TaxRates, (std::vector<int64_t>{0, 500, 1800})); }},
      {"language outside the list", {{"lang", "fr"}}, [](const Company& c) { EXPECT_EQ(c.Lang, ""); }},
      {"country of the currency", {{"currency", "AED"}, {"tax_system", "vat"}},
       [](const Company& c) {
         // With no country row, the country follows from the currency, AED giving AE. Outside GST
         // the scheme is blank, and under VAT the zero kind becomes "zero".
         EXPECT_EQ(c.Country, "AE");
         EXPECT_EQ(c.ZeroKind, "zero");
         EXPECT_EQ(c.GSTScheme, "");
       }},
      {"currency without a country", {{"currency", "JPY"}, {"tax_system", "none"}, {"zero_kind", "exempt"}},
       [](const Company& c) {
         // JPY leads to no country, so the field stays empty instead of falling back to IN.
         // Without a tax system even the stored "exempt" is dropped.
         EXPECT_EQ(c.Country, "");
         EXPECT_EQ(c.ZeroKind, "");
       }},
      {"zero kind kept under GST", {{"zero_kind", "nongst"}, {"gst_scheme", "composition"}},
       [](const Company& c) {
         EXPECT_EQ(c.ZeroKind, "nongst");
         EXPECT_EQ(c.GSTScheme, "composition");
         EXPECT_TRUE(c.Composition());
       }},
      {"columns side replaced whole", {{"columns", R"({"sale":{"hsn":true,"attrs":["fabric"]}})"}},
       [](const Company& c) {
         // The stored sale object replaces the default sale columns as a whole, while purchase,
         // which the text does not mention, keeps its empty set.
         ColumnSet sale;
         sale.HSN = true;
         sale.Attrs = {"fabric"};
         EXPECT_EQ(c.Columns.at("sale"), sale);
         EXPECT_EQ(c.Columns.at("purchase"), ColumnSet{});
       }},
      {"attrs", {{"company_attrs", R"({"drugLicence":"DL-1"})"}},
       [](const Company& c) { EXPECT_EQ(c.Attrs.at("drugLicence"), "DL-1"); }},
      {"attrs of the wrong shape", {{"company_attrs", R"({"drugLicence":5})"}},
       [](const Company& c) { EXPECT_TRUE(c.Attrs.empty()); }},
      {"legacy sale series", {{"series", "INV"}},
       [](const Company& c) { EXPECT_EQ(c.Vouchers.at("sale").Series, "INV"); }},
      {"statuses not JSON", {{"statuses", "[{"}},
       [](const Company& c) { EXPECT_EQ(*c.Statuses, DefaultStatuses()); }},
  };
  for (const auto& k : cases) {
    // Names the row in any failure message, since the checks inside the lambdas do not say which
    // case they belong to.
    SCOPED_TRACE(k.name);
    k.check(CompanyFromSettings(k.rows));
  }
}

TEST(CompanyRead, StoredVouchersFollowDefaultsUntilChosen) {
  // The stored sale_order has no "off" member, so it reads as switched on once the stored choice
  // counts. The unknown type "bogus" is there to be ignored.
  std::string stored = R"({"sale_order":{"series":"SO","stock":0,"ledger":0},"bogus":{"series":"X"}})";
  Company before = CompanyFromSettings({{"vouchers", stored}, {"sector", "general"}});
  EXPECT_TRUE(before.Vouchers.at("sale_order").Off);  // off by default while nothing was chosen
  EXPECT_EQ(before.Vouchers.count("bogus"), 0u);
  // The same rows plus vouchers_chosen. That flag alone decides whether the on or off state comes
  // from the stored vouchers or from the sector's defaults.
  Company after = CompanyFromSettings({{"vouchers", stored}, {"sector", "general"}, {"vouchers_chosen", "1"}});
  EXPECT_FALSE(after.Vouchers.at("sale_order").Off);
}

// ---- Checking ---------------------------------------------------------------

TEST(CompanyCheck, Messages) {
  struct Case {
    const char* want;
    std::function<void(Company&)> change;
  };
  // One letter over the limit of 120 for print names and shop details. The lambdas that use it
  // capture by reference, so it has to outlive the loop below.
  const std::string longText(121, 'a');
  // Each row spoils a good profile and gives the message expected. A row with two faults also
  // fixes the order of the checks: with an empty name and a tax of -1, the name is reported first.
  const Case cases[] = {
      {"Please type the company name", [](Company& c) { c.Name = "  \t "; }},
      {"Please type the company name", [](Company& c) { c.Name = ""; c.DefaultTaxBP = -1; }},
      {"Company name is too long (max 80 letters)", [](Company& c) { c.Name = std::string(81, 'x'); }},
      {core::kHiddenControlsMessage, [](Company& c) { c.Name = "Asha\u202E Stores"; }},
      {core::kHiddenControlsMessage, [](Company& c) { c.PrintName = "Asha\x07"; }},
      {"A shop detail is too long (max 120 letters)", [&](Company& c) { c.Attrs["licence"] = longText; }},
      {"A shop detail is too long (max 120 letters)", [](Company& c) { c.Attrs["1bad"] = "x"; }},
      {"Too many shop details",
       [](Company& c) {
         // 21 different short keys with short values, so the number of entries is what gets
         // refused and not their length.
         for (int i = 0; i < 21; ++i) c.Attrs["k" + std::to_string(i)] = "v";
       }},
      {"Print name is too long (max 120 letters)", [&](Company& c) { c.PrintName = longText; }},
      {"Address is too long (max 300 letters)", [](Company& c) { c.Address = std::string(301, 'a'); }},
      {"Phone, email or tax number is too long", [](Company& c) { c.Phone = std::string(41, '9'); }},
      {"Phone, email or tax number is too long", [&](Company& c) { c.Email = longText; }},
      {"Phone, email or tax number is too long", [](Company& c) { c.TaxID = std::string(41, 'A'); }},
      {"Logo must be a PNG or JPG picture under 300 KB", [](Company& c) { c.Logo = "data:image/gif;base64,AAAA"; }},
      {"Logo must be a PNG or JPG picture under 300 KB",
       [](Company& c) { c.Logo = "data:image/png;base64," + std::string(400000, 'A'); }},
      {"Please choose a currency", [](Company& c) { c.Currency = "RS"; }},
      {"Please choose GST, VAT or No tax", [](Company& c) { c.TaxSystem = "sales"; }},
      {"Default tax must be between 0% and 50%", [](Company& c) { c.DefaultTaxBP = -1; }},
      {"Default tax must be between 0% and 50%", [](Company& c) { c.DefaultTaxBP = 5001; }},
      {"Please choose how to round the bill", [](Company& c) { c.RoundTo = 20; }},
      {"Choose whether prices include tax or not", [](Company& c) { c.PriceMode = "both"; }},
      {"Please choose the screen language", [](Company& c) { c.Lang = "fr"; }},
      {"Please choose the month the financial year starts in", [](Company& c) { c.FYStart = 13; }},
      {"Tax rates must be between 0% and 50%", [](Company& c) { c.TaxRates = {500, 5001}; }},
      {"Keep up to 15 tax rates",
       [](Company& c) {
         // These are 15 rates from 100 to 1500, none of them 0. Tidying adds 0, which makes 16 and
         // breaks the limit of 15.
         for (int i = 1; i <= 15; ++i) c.TaxRates.push_back(i * 100);
       }},
      {"Barcode prefix can have up to 6 letters or digits", [](Company& c) { c.Barcode = {"seq", "ABCDEFG", 6}; }},
      {"Barcode running number must have 4 to 10 digits", [](Company& c) { c.Barcode = {"seq", "A", 3}; }},
      {"Barcode running number must have 4 to 10 digits", [](Company& c) { c.Barcode = {"serial", "", 11}; }},
      {"EAN-13 barcode prefix must be 1 to 3 digits (shops usually use 20 to 29)",
       [](Company& c) { c.Barcode = {"ean13", "2000", 0}; }},
      {"Barcode prefix can have up to 6 letters or digits", [](Company& c) { c.Barcode = {"random", "A B", 8}; }},
      {"Random barcode must have 6 to 12 digits", [](Company& c) { c.Barcode = {"random", "", 13}; }},
      {"Please choose how barcodes are made", [](Company& c) { c.Barcode = {"", "", 0}; }},
      {"The word before the price is too long (max 12 letters)",
       [](Company& c) { c.Label.PriceLabel = std::string(13, 'p'); }},
      {"Bill series must be 1 to 10 letters or digits (for example SL)",
       [](Company& c) { c.Vouchers["sale"].Series = "SALE/2024"; }},
      {"Series SL is used twice. Every voucher type needs its own series.",
       [](Company& c) {
         // The two differ in case alone. Series are put in capitals before they are compared, so
         // they count as the same.
         c.Vouchers["sale"].Series = "sl";
         c.Vouchers["sale_return"].Series = "SL";
       }},
      {"Stock and account effect must be +, \u2212 or none", [](Company& c) { c.Vouchers["sale"].Stock = 2; }},
      {"Please choose the country", [](Company& c) { c.Country = "IND"; }},
      {"State name is too long (max 60 letters)", [](Company& c) { c.State = std::string(61, 's'); }},
      {"The GSTIN starts with 33, but the state chosen is Kerala (32). Please correct one of them.",
       [](Company& c) {
         // 33 is the code of Tamil Nadu and Kerala is 32, so the number and the chosen state
         // contradict each other.
         c.TaxID = "33AAAPL1234C1Z5";
         c.State = "Kerala";
       }},
      {"LUT number is too long (max 30 letters)", [](Company& c) { c.LUT = std::string(31, 'L'); }},
      {"At most 20 statuses can be made",
       [](Company& c) { c.Statuses = std::vector<StatusDef>(21, StatusDef{"x", "X", "grey", "", false}); }},
      {"Status \u201cready\u201d is there twice",
       [](Company& c) {
         // The ids a and b differ, so it is the name that must be unique, ignoring upper and lower
         // case.
         c.Statuses = std::vector<StatusDef>{{"a", "Ready", "blue", "", false}, {"b", "ready", "blue", "", false}};
       }},
  };
  for (const auto& k : cases) {
    // A new profile for each row, because NormalizeCompany and the change both write to it and
    // would otherwise affect the next case.
    Company c = goodProfile();
    k.change(c);
    EXPECT_EQ(invalidMessage([&] { NormalizeCompany(c); }), k.want);
  }
}

TEST(CompanyCheck, GoodProfilePasses) {
  Company c = goodProfile();
  // "(no error)" is what invalidMessage returns when nothing is thrown. This keeps the table above
  // honest: its refusals come from the change in each row, not from the starting profile.
  EXPECT_EQ(invalidMessage([&] { NormalizeCompany(c); }), "(no error)");
}

TEST(CompanyCheck, Tidying) {
  Company c = goodProfile();
  c.Name = "  Asha   Stores ";
  c.TaxID = " 33aaapl1234c1z5 ";
  c.Currency = " inr ";
  c.Country = " in ";
  // The spelling is corrected to the listed name, which also has to agree with the 33 at the start
  // of the tax number above.
  c.State = "Tamilnadu";
  c.TaxRates = {1800, 500, 1800};
  // Serial barcodes carry no prefix, so AB is removed, and 0 digits means not set and becomes 6. A
  // number that is set but out of range, such as 11, is refused instead.
  c.Barcode = {"serial", "AB", 0};
  // Runs of spaces shrink to one, and a detail whose value is blank is removed along with its key.
  c.Attrs = {{"licence", "  DL  42 "}, {"empty", "   "}};
  c.LUT = " ad 33 ";
  // Neither value is valid under GST. Unlike a bad currency or country they are not refused but
  // replaced, by "nil" and "regular".
  c.ZeroKind = "zero";
  c.GSTScheme = "other";
  // Sale and purchase cannot be switched off, so their true flags are turned back to false. Types
  // left out are filled in: sale_order comes back with the defaults of the general sector and
  // switched off.
  c.Vouchers = {{"sale", {"SL", -1, 1, true}}, {"purchase", {"PU", 1, -1, true}}};
  NormalizeCompany(c);
  EXPECT_EQ(c.Name, "Asha Stores");
  EXPECT_EQ(c.TaxID, "33AAAPL1234C1Z5");
  EXPECT_EQ(c.Currency, "INR");
  EXPECT_EQ(c.Country, "IN");
  EXPECT_EQ(c.State, "Tamil Nadu");
  EXPECT_EQ(c.TaxRates, (std::vector<int64_t>{0, 500, 1800}));
  EXPECT_EQ(c.Barcode, (BarcodeSettings{"serial", "", 6}));
  EXPECT_EQ(c.Attrs, (std::map<std::string, std::string>{{"licence", "DL 42"}}));
  EXPECT_EQ(c.LUT, "AD 33");
  EXPECT_EQ(c.ZeroKind, "nil");
  EXPECT_EQ(c.GSTScheme, "regular");
  EXPECT_FALSE(c.Vouchers.at("sale").Off);
  EXPECT_FALSE(c.Vouchers.at("purchase").Off);
  ASSERT_EQ(c.Vouchers.size(), voucherTypes.size());
  VoucherSetting order = VoucherDefault("sale_order", "general");
  order.Off = true;
  EXPECT_EQ(c.Vouchers.at("sale_order"), order);
}

TEST(CompanyCheck, EdgesThatPass) {
  Company fourteen = goodProfile();
  // With the 0 that tidying adds, 14 rates make exactly 15, the most that is allowed.
  for (int i = 1; i <= 14; ++i) fourteen.TaxRates.push_back(i * 100);
  NormalizeCompany(fourteen);
  EXPECT_EQ(fourteen.TaxRates.size(), 15u);

  Company unknownState = goodProfile();
  // A state that is not in the list has no code to compare with the 33, so it is accepted and just
  // has its spaces tidied.
  unknownState.TaxID = "33AAAPL1234C1Z5";
  unknownState.State = "  Atlantis   North ";
  NormalizeCompany(unknownState);
  EXPECT_EQ(unknownState.State, "Atlantis North");

  Company vat = goodProfile();
  // The same number and state are refused under GST. Here the scheme is also cleared, as it has no
  // meaning under VAT.
  vat.TaxSystem = "vat";
  vat.TaxID = "33AAAPL1234C1Z5";
  vat.State = "Kerala";
  vat.GSTScheme = "composition";
  NormalizeCompany(vat);  // the GSTIN's state is only compared under GST
  EXPECT_EQ(vat.GSTScheme, "");
  EXPECT_EQ(vat.ZeroKind, "zero");
}

TEST(CompanyCheck, StatusesAndColumns) {
  Company empty = goodProfile();
  // An empty list is a choice to have no statuses and stays empty, whereas an absent list, tested
  // next, brings the defaults back.
  empty.Statuses = std::vector<StatusDef>{};
  NormalizeCompany(empty);
  EXPECT_TRUE(empty.Statuses->empty());
  EXPECT_TRUE(empty.DefaultStatus.empty());  // no status left to start in

  Company absent = goodProfile();
  absent.Statuses.reset();
  NormalizeCompany(absent);
  EXPECT_EQ(*absent.Statuses, DefaultStatuses());

  Company deleted = goodProfile();
  deleted.Statuses = std::vector<StatusDef>{{"pending", "", "orange", "", false}, {"fitting", "Fitting", "mauve", "", false}};
  // Sale starts in "delivered", which is not in the list above, so its entry is removed; the other
  // two name statuses that exist and stay.
  deleted.DefaultStatus = {{"sale", "delivered"}, {"sale_order", "pending"}, {"purchase", "fitting"}};
  NormalizeCompany(deleted);
  EXPECT_EQ(deleted.DefaultStatus,
            (std::map<std::string, std::string>{{"sale_order", "pending"}, {"purchase", "fitting"}}));
  // "mauve" is not a known colour, and it is replaced by grey instead of refused.
  EXPECT_EQ((*deleted.Statuses)[1].Color, "grey");

  Company cols = goodProfile();
  ColumnSet sale;
  for (int i = 0; i < 35; ++i) sale.Attrs.push_back("attr" + std::to_string(i));
  // An invalid key at the very front. It is removed without using up one of the 30 places, so
  // attr0 becomes the first and the surplus is cut from the end.
  sale.Attrs.insert(sale.Attrs.begin(), "Bad-Key");
  cols.Columns = {{"sale", sale}, {"other", {}}};
  NormalizeCompany(cols);
  // The size alone proves little: "other" was removed and purchase added, so the count is 2 before
  // and after.
  ASSERT_EQ(cols.Columns.size(), 2u);
  EXPECT_EQ(cols.Columns.at("sale").Attrs.size(), 30u);
  EXPECT_EQ(cols.Columns.at("sale").Attrs.front(), "attr0");
  EXPECT_EQ(cols.Columns.at("purchase"), ColumnSet{});
}

// ---- JSON -------------------------------------------------------------------

TEST(CompanyJson, RoundTripAndUnreadable) {
  Company c = goodProfile();
  c.TaxRates = {0, 500};
  c.Attrs = {{"licence", "DL"}};
  Company back;
  CompanyFromJson(CompanyJson(c), back);
  EXPECT_EQ(back, c);

  // Member names match in any case, unknown members are ignored, and null leaves Statuses without
  // a value.
  Json body = Json::parse(R"({"NAME":"x","defaulttaxbp":500,"unknown":[1],"statuses":null})");
  Company fromBody;
  CompanyFromJson(body, fromBody);
  EXPECT_EQ(fromBody.Name, "x");
  EXPECT_EQ(fromBody.DefaultTaxBP, 500);
  EXPECT_FALSE(fromBody.Statuses);

  // Wrong types are not converted: 5.5 is no whole number, "6" no number and "1" no boolean, and
  // the body itself must be an object.
  for (const char* bad : {R"({"name":5})", R"({"defaultTaxBp":5.5})", R"({"barcode":{"digits":"6"}})",
                          R"({"lotDay":"1"})", R"([1])"}) {
    Company x;
    EXPECT_EQ(invalidMessage([&] { CompanyFromJson(Json::parse(bad), x); }),
              "The request could not be read. Please try again.")
        << bad;
  }
  Json j = CompanyJson(goodProfile());
  EXPECT_FALSE(j.contains("taxRates"));  // left out when empty
  // Unlike taxRates, an empty attrs list is still written, as [], so whoever reads the JSON can
  // loop over it without a check.
  EXPECT_TRUE(j["columns"]["sale"]["attrs"].is_array());
}

}  // namespace
}  // namespace zlm::company
