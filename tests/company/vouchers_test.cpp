/*
 * Checks the rules for voucher settings, bill statuses and the small option tables beside them.
 * Settings and statuses are followed both ways: Normalize functions clean what a user sends and
 * refuse bad values with an exact message, while Read functions load stored text and fall back to
 * the defaults when it cannot be read. The defaults depend on the business type, where optical
 * differs from the rest. What a Normalize function returns is also written out as JSON and read
 * back, so both sides must agree on the format.
 */
#include "company/vouchers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "core/errors.h"
#include "support/invalid.h"

namespace zlm::company {
namespace {

// Builds a status with the message and the quiet flag left at their usual empty values, to keep
// the case tables short.
StatusDef st(std::string id, std::string name, std::string color, std::string msg = "",
             bool quiet = false) {
  return {std::move(id), std::move(name), std::move(color), std::move(msg), quiet};
}

using testing::invalidMessage;

TEST(Vouchers, DefaultsByBusinessType) {
  struct Row {
    const char* type;
    const char* series;
    int stock, ledger;
    bool off, offOptical;
  };
  const Row rows[] = {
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
  };
  // Stops the test if the counts differ, since the loop below indexes both tables with the same i.
  ASSERT_EQ(std::size(rows), voucherTypes.size());
  for (std::size_t i = 0; i < voucherTypes.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(voucherTypes[i], r.type);  // the fixed order
    // The empty sector stands in the list to show that a missing business type gets the general
    // defaults.
    for (const char* sector : {"general", "garments", "pharmacy", "restaurant", "", "optical"}) {
      bool optical = std::string(sector) == "optical";
      VoucherSetting v = VoucherDefault(r.type, sector);
      EXPECT_EQ(v.Series, r.series) << r.type << " " << sector;
      // The one stock effect that depends on the business type: an optical sale order takes goods
      // out at once, giving -1 in place of 0.
      int stock = optical && std::string(r.type) == "sale_order" ? -1 : r.stock;
      EXPECT_EQ(v.Stock, stock) << r.type << " " << sector;
      EXPECT_EQ(v.Ledger, r.ledger) << r.type;
      // VoucherDefault leaves Off unset even for types that start switched off. That answer comes
      // from VoucherOffByDefault, so a caller needs both.
      EXPECT_FALSE(v.Off);
      EXPECT_EQ(VoucherOffByDefault(r.type, sector), optical ? r.offOptical : r.off)
          << r.type << " " << sector;
    }
  }
  // An unknown type gives an empty setting and counts as on, without an error.
  EXPECT_EQ(VoucherDefault("receipt", "general"), VoucherSetting{});
  EXPECT_FALSE(VoucherOffByDefault("receipt", "optical"));
}

TEST(Vouchers, StatusTables) {
  auto st = DefaultStatuses();
  ASSERT_EQ(st.size(), 4u);
  const char* ids[] = {"pending", "ready", "delayed", "delivered"};
  const char* colors[] = {"orange", "blue", "red", "green"};
  for (int i = 0; i < 4; ++i) {
    // Built-in statuses carry an empty name, which is why NormalizeStatusList accepts an empty
    // name for their ids.
    EXPECT_EQ(st[i], (StatusDef{ids[i], "", colors[i], "", false}));
    EXPECT_TRUE(IsBuiltinStatusID(ids[i]));
  }
  st[0].Name = "changed";
  EXPECT_EQ(DefaultStatuses()[0].Name, "");  // every call is a fresh copy
  EXPECT_FALSE(IsBuiltinStatusID("done"));
  for (const char* c : {"orange", "blue", "red", "green", "purple", "teal", "pink", "grey"})
    EXPECT_TRUE(IsStatusColor(c)) << c;
  EXPECT_FALSE(IsStatusColor("gray"));
  EXPECT_FALSE(IsStatusColor("Red"));

  auto general = DefaultStatusFor("general");
  auto optical = DefaultStatusFor("optical");
  // The size is taken before the lookups below, because operator[] on a map adds a key that is
  // missing.
  EXPECT_EQ(general.size(), 6u);
  EXPECT_EQ(general["sale"], "delivered");
  EXPECT_EQ(optical["sale"], "pending");
  for (auto* m : {&general, &optical}) {
    EXPECT_EQ((*m)["sale_order"], "pending");
    EXPECT_EQ((*m)["sale_challan"], "delivered");
    EXPECT_EQ((*m)["purchase"], "delivered");
    EXPECT_EQ((*m)["purchase_order"], "pending");
    EXPECT_EQ((*m)["purchase_challan"], "delivered");
    // count is used here for the same reason: operator[] would create the entry and hide its
    // absence.
    EXPECT_EQ(m->count("sale_return"), 0u);
  }
}

TEST(Vouchers, OptionTables) {
  for (int64_t r : {1, 5, 10, 25, 50, 100}) EXPECT_TRUE(IsRoundTo(r)) << r;
  for (int64_t r : {0, 2, 20, 1000, -1}) EXPECT_FALSE(IsRoundTo(r)) << r;
  EXPECT_TRUE(IsLang("hi"));
  EXPECT_FALSE(IsLang("EN"));
  EXPECT_FALSE(IsLang(""));

  struct Case {
    const char* tax;
    const char* kind;
    const char* want;
  };
  // VAT has two kinds of zero rate and GST has three, so a kind from the other system is mapped to
  // the nearest one: nil becomes zero under VAT, and zero becomes nil under GST. Any other tax
  // system gives an empty text, and the match is by exact case, so "GST" finds nothing.
  const Case cases[] = {
      {"vat", "nil", "zero"},    {"vat", "exempt", "exempt"}, {"vat", "nongst", "zero"},
      {"vat", "", "zero"},       {"gst", "zero", "nil"},      {"gst", "exempt", "exempt"},
      {"gst", "nongst", "nongst"}, {"gst", "", "nil"},       {"none", "exempt", ""},
      {"", "nil", ""},           {"GST", "exempt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ZeroKindFor(c.tax, c.kind), c.want) << c.tax << "/" << c.kind;

  EXPECT_EQ(DefaultPayName("cash"), "Cash");
  EXPECT_EQ(DefaultPayName("upi"), "UPI / Bank");
  EXPECT_EQ(DefaultPayName("card"), "Card / Bank");
  EXPECT_EQ(DefaultPayName("bank"), "");

  EXPECT_EQ(CurrencyCountryOf("EUR"), "DE");
  EXPECT_EQ(CurrencyCountryOf("INR"), "IN");
  EXPECT_EQ(CurrencyCountryOf("CAD"), "CA");
  EXPECT_EQ(CurrencyCountryOf("JPY"), "");
  // The lookup takes capitals only, so a typed currency must be put in capitals first.
  EXPECT_EQ(CurrencyCountryOf("inr"), "");

  // Rates are in hundredths of a percent: 500 is 5 % and 750 is 7.5 %.
  EXPECT_EQ(VatRateOf("AE"), 500);
  EXPECT_EQ(VatRateOf("NG"), 750);
  EXPECT_EQ(VatRateOf("GB"), 2000);
  // No entry is reported as an empty optional, not as 0, so a caller can tell an unlisted country
  // from a zero rate.
  for (const char* c : {"QA", "KW", "US", "MY", "IN"}) EXPECT_EQ(VatRateOf(c), std::nullopt) << c;
  auto rates = std::vector<int64_t>(vatRates.begin(), vatRates.end());
  EXPECT_EQ(rates, (std::vector<int64_t>{0, 500, 1000, 1500, 2000}));
}

TEST(Vouchers, TextPatterns) {
  struct Case {
    const TextPattern& p;
    const char* text;
    bool want;
  };
  // The pairs stand on either side of a limit: a shop detail key may have 24 characters but not
  // 25, a series of 11 is too long, and so is a prefix of 7. An ordinary barcode prefix may be
  // empty, but an EAN prefix may not. A logo needs an accepted image type and some base64 data
  // without line breaks.
  const Case cases[] = {
      {ShopDetailKey(), "drugLicence_1", true},
      {ShopDetailKey(), "1abc", false},
      {ShopDetailKey(), "a23456789012345678901234", true},
      {ShopDetailKey(), "a234567890123456789012345", false},
      {StatusIDPattern(), "on-hold_2", true},
      {StatusIDPattern(), "OnHold", false},
      {StatusIDPattern(), "", false},
      {SeriesPattern(), "SL-2024", true},
      {SeriesPattern(), "SL/1", false},
      {SeriesPattern(), "ABCDEFGHIJK", false},
      {CurrencyPattern(), "INR", true},
      {CurrencyPattern(), "inr", false},
      {CountryPattern(), "IN", true},
      {CountryPattern(), "IND", false},
      {PrefixPattern(), "", true},
      {PrefixPattern(), "AB-12", true},
      {PrefixPattern(), "ABCDEFG", false},
      {EanPrefixPattern(), "20", true},
      {EanPrefixPattern(), "", false},
      {EanPrefixPattern(), "2000", false},
      {AttrKeyPattern(), "size", true},
      {AttrKeyPattern(), "abc", false},
      {LogoPattern(), "data:image/webp;base64,AAAA", true},
      {LogoPattern(), "data:image/png;base64,iVBO+/=", true},
      {LogoPattern(), "data:image/gif;base64,AAAA", false},
      {LogoPattern(), "data:image/png;base64,", false},
      {LogoPattern(), "data:image/png;base64,AA\nAA", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.p.matches(c.text), c.want) << c.p.pattern() << " " << c.text;
  // A line break before the end never passes for the end of the text.
  EXPECT_FALSE(CurrencyPattern().matches("INR\n"));
}

TEST(Vouchers, ReadSettings) {
  // Nothing stored: the business type's defaults.
  auto fresh = ReadVoucherSettings("", "optical", "", "");
  ASSERT_EQ(fresh.size(), 10u);
  EXPECT_EQ(fresh["sale_order"], (VoucherSetting{"SO", -1, 0, false}));
  EXPECT_TRUE(fresh["sale_challan"].Off);
  auto general = ReadVoucherSettings("", "general", "", "");
  EXPECT_TRUE(general["sale_order"].Off);
  EXPECT_FALSE(general["sale_challan"].Off);
  for (const char* t : {"purchase_order", "purchase_challan", "sale_challan_return",
                        "purchase_challan_return"}) {
    EXPECT_TRUE(fresh[t].Off) << t;
    EXPECT_TRUE(general[t].Off) << t;
  }

  // The older single series names the sale series when no sale setting is stored.
  EXPECT_EQ(ReadVoucherSettings("", "general", "INV", "")["sale"].Series, "INV");
  const char* stored =
      R"({"sale":{"series":"A","stock":-1,"ledger":1},"purchase_order":{"SERIES":"B","off":false},"bogus":{"series":"Z"}})";
  // The stored text gives purchase_order only a series and off, so its stock and ledger come from
  // the defaults. Keys match in any case, and the unknown type is dropped, which leaves ten
  // entries.
  auto chosen = ReadVoucherSettings(stored, "general", "INV", "1");
  EXPECT_EQ(chosen.size(), 10u);
  EXPECT_EQ(chosen["sale"].Series, "A");
  EXPECT_EQ(chosen["purchase_order"], (VoucherSetting{"B", 0, 0, false}));  // stored on/off kept
  EXPECT_EQ(chosen.count("bogus"), 0u);
  // Until a profile was saved, on/off follows the defaults even for stored settings.
  auto unchosen = ReadVoucherSettings(stored, "general", "", "");
  // The stored text says off is false, but without the saved mark only the series is taken from
  // it.
  EXPECT_TRUE(unchosen["purchase_order"].Off);
  EXPECT_EQ(unchosen["purchase_order"].Series, "B");

  // Unreadable values leave every default in place.
  for (const char* bad : {"{", "[1]", R"({"sale":{"stock":"x"}})", R"({"sale":{"stock":1.5}})",
                          R"({"sale":{"series":"A"}} x)"}) {
    // One bad value discards the whole text: the last sample has a good series "A" before its
    // trailing x, yet the sale series stays SL.
    auto got = ReadVoucherSettings(bad, "general", "", "1");
    EXPECT_EQ(got["sale"], (VoucherSetting{"SL", -1, 1, false})) << bad;
  }
}

TEST(Vouchers, NormalizeSettings) {
  // Left out: every default; sale and purchase sent off come back on.
  auto all = NormalizeVoucherSettings({}, "general");
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all["sale_return"], (VoucherSetting{"SR", 1, -1, false}));
  EXPECT_TRUE(all["sale_order"].Off);
  // The series is trimmed and put in capitals before it is checked, so " sl-1 " becomes SL-1. A
  // type outside the fixed list is dropped without an error.
  VoucherSettings sent{{"sale", {" sl-1 ", -1, 1, true}},
                       {"purchase", {"PU", 1, -1, true}},
                       {"quote", {"QT", 0, 0, false}}};
  auto got = NormalizeVoucherSettings(sent, "general");
  EXPECT_EQ(got["sale"], (VoucherSetting{"SL-1", -1, 1, false}));
  EXPECT_FALSE(got["purchase"].Off);
  EXPECT_EQ(got.count("quote"), 0u);

  struct Case {
    VoucherSettings sent;
    const char* message;
  };
  // Series are compared after cleaning, so "sl" and "SL" clash. Types left out of the request take
  // part with their defaults: sale sent as PO clashes with purchase_order, which was not sent at
  // all. Stock and ledger accept -1, 0 and 1, so 2 and -2 are refused.
  const Case cases[] = {
      {{{"sale", {"", -1, 1, false}}},
       "Bill series must be 1 to 10 letters or digits (for example SL)"},
      {{{"sale", {"S L", -1, 1, false}}},
       "Bill series must be 1 to 10 letters or digits (for example SL)"},
      {{{"sale", {"ABCDEFGHIJK", -1, 1, false}}},
       "Bill series must be 1 to 10 letters or digits (for example SL)"},
      {{{"sale", {"sl", -1, 1, false}}, {"sale_return", {"SL", 1, -1, false}}},
       "Series SL is used twice. Every voucher type needs its own series."},
      // An off type still holds its series.
      {{{"sale", {"PO", -1, 1, false}}},
       "Series PO is used twice. Every voucher type needs its own series."},
      {{{"sale", {"SL", 2, 1, false}}}, "Stock and account effect must be +, \u2212 or none"},
      {{{"purchase", {"PU", 1, -2, false}}}, "Stock and account effect must be +, \u2212 or none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invalidMessage([&] { NormalizeVoucherSettings(c.sent, "general"); }), c.message);
}

TEST(Vouchers, SettingsJson) {
  VoucherSettings v{{"sale", {"SL", -1, 1, false}}, {"sale_order", {"SO", 0, 0, true}}};
  std::string text = VoucherSettingsText(v);
  // off is written only when it is true, so a setting without it reads back as on.
  EXPECT_EQ(text,
            R"({"sale":{"series":"SL","stock":-1,"ledger":1},"sale_order":{"series":"SO","stock":0,"ledger":0,"off":true}})");
  auto back = ReadVoucherSettings(text, "general", "", "1");
  EXPECT_EQ(back["sale"], v["sale"]);
  EXPECT_EQ(back["sale_order"], v["sale_order"]);

  EXPECT_EQ(invalidMessage([] { VoucherSettingsFromJson(core::Json::parse(R"({"sale":3})")); }),
            "The request could not be read. Please try again.");
  EXPECT_EQ(invalidMessage([] {
              VoucherSettingsFromJson(core::Json::parse(R"({"sale":{"off":"yes"}})"));
            }),
            "The request could not be read. Please try again.");
  // The number is too large for 32 bits. The test fixes only that the result is still out of
  // range, not which value it becomes. A null reads as 0.
  auto big = VoucherSettingFromJson(core::Json::parse(R"({"Stock":99999999999,"ledger":null})"));
  EXPECT_GT(big.Stock, 1);  // reads, and the check refuses it
  EXPECT_EQ(big.Ledger, 0);
}

TEST(Vouchers, Statuses) {
  EXPECT_EQ(NormalizeStatusList(std::nullopt), DefaultStatuses());
  // An empty list is a choice of its own and stays empty, while no list at all brings the
  // defaults.
  EXPECT_TRUE(NormalizeStatusList(std::vector<StatusDef>{}).empty());

  // The first entry may leave its name empty because pending is built in. In the second, runs of
  // spaces in the name shrink to one, the unknown colour falls back to grey, and the message loses
  // its carriage returns and outer blanks but keeps the inner line break.
  std::vector<StatusDef> sent{
      {" pending ", "", "orange", "", false},
      {"fitting", "  In   fitting ", "violet", " Hello\r\nthere \r\n", true},
  };
  auto got = NormalizeStatusList(sent);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ID, "pending");
  EXPECT_EQ(got[1], (StatusDef{"fitting", "In fitting", "grey", "Hello\nthere", true}));

  std::vector<StatusDef> many(21);
  // Ids and names all differ and are valid, so the count of 21 is the only thing wrong with this
  // list.
  for (int i = 0; i < 21; ++i) many[i] = st("s" + std::to_string(i), "S" + std::to_string(i), "red");
  struct Case {
    std::vector<StatusDef> sent;
    std::string message;
  };
  // Texts of 31 and 1501 characters are one past their limits. Ids are compared after trimming, so
  // " a" repeats "a", and names are compared without regard to case, so "Ready" repeats "ready".
  const Case cases[] = {
      {many, "At most 20 statuses can be made"},
      {{st("Bad", "x", "red")}, "A status is not valid. Please reload the page."},
      {{st("", "x", "red")}, "A status is not valid. Please reload the page."},
      {{st("a", "x", "red"), st(" a", "y", "red")}, "A status is not valid. Please reload the page."},
      {{st("done", "", "red")}, "Please type a name for every status"},
      {{st("done", std::string(31, 'x'), "red")}, "Status name is too long (max 30 letters)"},
      {{st("done", "x", "red", std::string(1501, 'm'))},
       "WhatsApp message of a status is too long (max 1500 letters)"},
      {{st("a", "Ready", "red"), st("b", "ready", "red")},
       "Status \u201cready\u201d is there twice"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invalidMessage([&] { NormalizeStatusList(c.sent); }), c.message);
  // Limits count letters, not bytes.
  EXPECT_NO_THROW(NormalizeStatusList(std::vector<StatusDef>{
      st("done", "\u0928\u092e\u0938\u094d\u0924\u0947\u0928\u092e\u0938\u094d\u0924\u0947", "red")}));
  // Without its last entry the same list has 20 statuses, the largest count allowed.
  EXPECT_EQ(many.size() - 1, NormalizeStatusList(std::vector<StatusDef>(many.begin(), many.end() - 1)).size());

  // Only the sale entry passes both checks: "gone" is not in the list, and "other" is not a
  // voucher type although its status exists.
  auto kept = KeepKnownDefaultStatus({{"sale", "fitting"}, {"purchase", "gone"}, {"other", "fitting"}}, got);
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"sale", "fitting"}}));
}

TEST(Vouchers, StatusValues) {
  auto list = NormalizeStatusList(std::vector<StatusDef>{st("a", "A", "red", "hi", true), st("b", "B", "blue")});
  std::string text = core::DumpJson(StatusesJson(list));
  // An empty message and a false quiet flag are left out, as the second status shows.
  EXPECT_EQ(text,
            R"([{"id":"a","name":"A","color":"red","msg":"hi","quiet":true},{"id":"b","name":"B","color":"blue"}])");
  EXPECT_EQ(ReadStatuses(text), list);
  EXPECT_EQ(ReadStatuses(""), DefaultStatuses());
  EXPECT_EQ(ReadStatuses("{"), DefaultStatuses());
  // A stored empty list stays empty, unlike missing or broken text, so a user who removed all
  // statuses does not get the defaults back.
  EXPECT_TRUE(ReadStatuses("[]").empty());
  EXPECT_EQ(ReadDefaultStatus("", "optical"), DefaultStatusFor("optical"));
  // A readable map replaces the defaults as a whole and is not merged with them: only sale is
  // left.
  EXPECT_EQ(ReadDefaultStatus(R"({"sale":"a"})", "optical"),
            (std::map<std::string, std::string>{{"sale", "a"}}));
  // One value of the wrong type is enough to bring back the full defaults.
  EXPECT_EQ(ReadDefaultStatus(R"({"sale":1})", "general"), DefaultStatusFor("general"));
}

}  // namespace
}  // namespace zlm::company
