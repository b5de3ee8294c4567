/*
 * Checks the built-in message texts and how they are filled in. A text is looked up by key,
 * business type and language, and RenderWA then puts the values in and tidies the lines; the sale
 * and lens order tests run that whole path. Smaller helpers choose the language, the status words,
 * the date form and the phone digits. They are checked on input they know and on input they must
 * fall back on or pass through.
 */
#include "whatsapp/templates.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "whatsapp/outbox.h"

namespace zlm::whatsapp {
namespace {

using Values = std::map<std::string, std::string>;

// A key may carry a business type after a slash, and the same text can be asked for by passing the
// type as the second argument. An unknown language reads English, while an unknown key gives an
// empty string and no error, so a caller has to check for that.
TEST(WATemplates, EveryLanguageHasTheSameTwentyKeysAndFallsBackToEnglish) {
  const char* keys[] = {"sale",
                        "sale/restaurant",
                        "sale/pharmacy",
                        "sale_order",
                        "sale_challan",
                        "sale_return",
                        "receipt",
                        "due",
                        "ready",
                        "ready/garments",
                        "ready/optical",
                        "status:",
                        "status:pending",
                        "status:pending/garments",
                        "status:pending/optical",
                        "status:delayed",
                        "status:delivered",
                        "status:delivered/optical",
                        "test",
                        "lens_order"};
  // The language and key are printed on failure, since the line alone would not tell which pair
  // has no text.
  for (const char* lang : {"en", "hi", "ar"}) {
    for (const char* key : keys) EXPECT_FALSE(DefaultWATemplate(key, "", lang).empty()) << lang << " " << key;
  }
  EXPECT_EQ(DefaultWATemplate("test", "", "en"),
            "✅ {shop}'s WhatsApp is linked. Bills will now reach customers by themselves.");
  EXPECT_EQ(DefaultWATemplate("test", "", "fr"), DefaultWATemplate("test", "", "en"));
  EXPECT_EQ(DefaultWATemplate("nothing", "", "en"), "");
  // The business type's own text wins; a type without one reads the key's.
  EXPECT_EQ(DefaultWATemplate("sale", "pharmacy", "en"), DefaultWATemplate("sale/pharmacy", "", "en"));
  // There is no sale text for this type, so the lookup drops the type and uses the plain key.
  EXPECT_EQ(DefaultWATemplate("sale", "general", "en"), DefaultWATemplate("sale", "", "en"));
  EXPECT_EQ(DefaultWATemplate("ready", "garments", "hi"),
            "नमस्ते {name} जी 🙏\nआपके कपड़े (बिल नं. {no}) तैयार हैं।\nकृपया {shop} से ले जाएँ। धन्यवाद!");
}

// A status looks for its own text first, with the business type. Ready is the exception in naming:
// its text sits under the plain ready key, not under the status prefix. A status without a text,
// such as stitched, takes the general one under the bare prefix.
TEST(WATemplates, StatusDefaults) {
  EXPECT_EQ(WAStatusDefault("delivered", "optical", "en"), DefaultWATemplate("status:delivered/optical", "", "en"));
  EXPECT_EQ(WAStatusDefault("ready", "garments", "en"), DefaultWATemplate("ready/garments", "", "en"));
  EXPECT_EQ(WAStatusDefault("stitched", "garments", "ar"), DefaultWATemplate("status:", "", "ar"));
  EXPECT_EQ(WAStatusWord("delivered", "hi"), "दे दिया");
  EXPECT_EQ(WAStatusWord("delayed", "xx"), "Delayed");
  // Unlike an unknown language, an unknown status has no word to fall back on and gives an empty
  // string.
  EXPECT_EQ(WAStatusWord("stitched", "en"), "");
  EXPECT_EQ(WANoteWord("ar"), "ملاحظة");
  EXPECT_EQ(WACustomerWord("hi"), "ग्राहक");
  EXPECT_EQ(WACustomerWord("de"), "Customer");
}

// The first language wins when it is set, and the second is used only when the first is empty. A
// second one without texts, such as mr, ends in English.
TEST(WATemplates, MessageLanguage) {
  EXPECT_EQ(MessageLang("ar", "hi"), "ar");
  EXPECT_EQ(MessageLang("", "hi"), "hi");
  EXPECT_EQ(MessageLang("", "mr"), "en");
  EXPECT_EQ(MessageLang("", ""), "en");
}

TEST(WATemplates, RendersLinesAndDropsThoseOfMissingOptionalValues) {
  // The due value is present but empty, so its line vanishes and the total is followed directly by
  // the closing line.
  const Values sale{{"name", "Asha"},       {"shop", "Gupta Store"}, {"no", "A-12"},
                    {"date", "05-03-2024"}, {"amount", "₹1,250.00"}, {"due", ""}};
  EXPECT_EQ(RenderWA(DefaultWATemplate("sale", "", "en"), sale),
            "Hello Asha 🙏\nThank you for shopping at Gupta Store.\nBill no.: A-12 (05-03-2024)\n"
            "Total: ₹1,250.00\nSee you again!");

  struct Case {
    const char* tmpl;
    Values values;
    const char* want;
  };
  // Values go in once and are not searched again: with b holding {a}, the last template gives
  // 1{a}-1 and not 11-1. Blanks are cut at the end of template lines only, so the two blanks
  // inside the lens value stay while the three after its placeholder go. An empty name leaves "A "
  // and the trailing blank is then cut.
  const Case cases[] = {
      // Not optional and missing: stays as written; not a placeholder at all.
      {"Total {total} for {Name} {} {a1} { x}", {}, "Total {total} for {Name} {} {a1} { x}"},
      // Optional and missing, or optional and empty: the line goes.
      {"A\nAdvance: {paid}\nB", {}, "A\nB"},
      {"A\nAdvance: {paid}\nB", {{"paid", ""}}, "A\nB"},
      {"A\nAdvance: {paid}\nB", {{"paid", "10"}}, "A\nAdvance: 10\nB"},
      // An empty value of a key that is not optional keeps its line.
      {"A {name}\nB", {{"name", ""}}, "A\nB"},
      // Trailing blanks of a line go; line feeds inside a value stay.
      {"x {lens}   \ny", {{"lens", "one  \ntwo"}}, "x one  \ntwo\ny"},
      // Three line feeds become two, and the ends are trimmed.
      {"\n  top\n\n\n\n\nbottom  \n\n", {}, "top\n\nbottom"},
      // A placeholder inside text, several on a line, a value holding braces.
      {"{a}{b}-{a}", {{"a", "1"}, {"b", "{a}"}}, "1{a}-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderWA(c.tmpl, c.values), c.want) << c.tmpl;
}

// With neither lens text nor phone, one blank line remains between the order number and the shop,
// and the empty phone leaves nothing at the end.
TEST(WATemplates, AnEmptyLensSummaryKeepsOneEmptyLine) {
  const Values v{{"name", "Optics Lab"}, {"no", "PO-3"},       {"date", "01-02-2024"},
                 {"lens", ""},           {"shop", "Eye Care"}, {"phone", ""}};
  EXPECT_EQ(RenderWA(DefaultWATemplate("lens_order", "", "en"), v),
            "Hello Optics Lab 🙏\nPlease make this lens order.\nOrder no.: PO-3 (01-02-2024)\n\n– Eye Care");
}

TEST(WATemplates, Dates) {
  EXPECT_EQ(WADate("2024-03-05"), "05-03-2024");
  EXPECT_EQ(WADate("2024-02-29"), "29-02-2024");
  // Anything but a real day written as year, month and day in full width comes back unchanged.
  // 2023 was no leap year, so its 29 February is passed through while that of 2024 is turned
  // round.
  for (const char* same : {"05/03/2024", "2023-02-29", "2024-13-01", "2024-3-05", "", "2024-03-05T10:00"})
    EXPECT_EQ(WADate(same), same);
}

TEST(WATemplates, PhoneNumbersBecomeInternationalDigits) {
  struct Case {
    const char* number;
    const char* country;
    const char* want;
  };
  // For RU a leading zero is just dropped and no country code is added: 0495 1234567 gives
  // 4951234567, while the form with 007 keeps its 7. For AE and IN the zero marks a national
  // number, and the code takes its place.
  const Case cases[] = {
      {" 98765 43210 ", "IN", "919876543210"},
      {"09876543210", "IN", "919876543210"},
      {"+91 98765 43210", "IN", "919876543210"},
      {"0091 98765 43210", "IN", "919876543210"},
      {"919876543210", "IN", "919876543210"},
      {"9198765432", "IN", "919198765432"},
      {"9876543210", "in", "919876543210"},
      {"050 123 4567", "AE", "971501234567"},
      {"007 495 1234567", "RU", "74951234567"},
      {"0495 1234567", "RU", "4951234567"},
      {"", "IN", ""},
      {"+", "IN", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WAPhone(c.number, c.country), c.want) << c.number << " " << c.country;
}

}  // namespace
}  // namespace zlm::whatsapp
