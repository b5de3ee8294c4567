// The cell readers: amounts as shops type them, quantities, rates, packs,
// words for yes/no, party types and sides, group paths and dates.
#include <gtest/gtest.h>

#include <random>

#include "imports/cells.h"
#include "imports/text.h"

namespace zlm::imports {
namespace {

TEST(Number, ReadsTheWaysShopsWriteAmounts) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1,234.50", 1234.5}, {"1.234,50", 1234.5}, {"₹ 1,250.50", 1250.5}, {"12,5", 12.5},    {"1,234", 1234},
      {"12,34,567", 1234567}, {"1,2,3", 123},     {"1,23", 1.23},         {"0,500", 500},    {"1.234", 1.234},
      {"(1,250)", -1250},   {"−45", -45},         {"5-", -5},             {"(-45)", 45},     {"--5", 5},
      {"१२३", 123},         {"1e5", 15},          {".5", 5},              {",5", 5},         {"Rs. 100", 100},
      {"٣٫٥", 3.5},         {"١٬٢٣٤٫٥", 1234.5},  {"  ४५.५० ", 45.5},
  };
  for (const Case& c : cases) {
    NumberCell n = Number(c.text);
    EXPECT_TRUE(n.Present) << c.text;
    EXPECT_EQ(n.Err, "") << c.text;
    EXPECT_DOUBLE_EQ(n.Value, c.value) << c.text;
  }
  for (const char* bad : {"abc", ".", "1.234.567", "1,234,5.6.7"}) {
    NumberCell n = Number(bad);
    EXPECT_TRUE(n.Present) << bad;
    EXPECT_EQ(n.Err, "not a number") << bad;
  }
  NumberCell blank = Number("   ");
  EXPECT_FALSE(blank.Present);
  EXPECT_EQ(blank.Err, "");
}

// Money written every way a sheet may hold it reads back to the same
// hundredths: plain, Indian grouping, western grouping, European, Devanagari
// and Arabic-Indic digits with the Arabic decimal separator.
TEST(ParseAmount, EveryWrittenFormReadsTheSameHundredths) {
  std::mt19937_64 rnd(49);
  auto indian = [](uint64_t whole) {
    std::string s = std::to_string(whole);
    if (s.size() <= 3) return s;
    std::string head = s.substr(0, s.size() - 3), out = s.substr(s.size() - 3);
    while (head.size() > 2) {
      out = head.substr(head.size() - 2) + "," + out;
      head = head.substr(0, head.size() - 2);
    }
    return head + "," + out;
  };
  auto western = [](uint64_t whole, char sep) {
    std::string s = std::to_string(whole), out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i > 0 && (s.size() - i) % 3 == 0) out.push_back(sep);
      out.push_back(s[i]);
    }
    return out;
  };
  auto script = [](const std::string& ascii, char32_t zero) {
    std::string out;
    for (char c : ascii) {
      if (c < '0' || c > '9') {
        out.push_back(c);
        continue;
      }
      char32_t cp = zero + static_cast<char32_t>(c - '0');
      // Three-byte UTF-8 (both scripts lie in U+0800..U+FFFF) or two bytes.
      if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
    return out;
  };
  for (int i = 0; i < 2000; ++i) {
    const int64_t cents = static_cast<int64_t>(rnd() % 100'000'000'000ull);  // up to 1,000,000,000.00
    const uint64_t whole = static_cast<uint64_t>(cents / 100);
    const int frac = static_cast<int>(cents % 100);
    const std::string f = std::string(frac < 10 ? "0" : "") + std::to_string(frac);
    const std::string forms[] = {
        std::to_string(whole) + "." + f,
        indian(whole) + "." + f,
        "₹ " + western(whole, ',') + "." + f,
        western(whole, '.') + "," + f,
        script(indian(whole) + "." + f, 0x0966),
        script(std::to_string(whole), 0x0660) + "\u066B" + script(f, 0x0660),
        "(" + western(whole, ',') + "." + f + ")",
    };
    for (std::size_t k = 0; k < std::size(forms); ++k) {
      AmountCell a = ParseAmount(forms[k]);
      ASSERT_EQ(a.Err, "") << forms[k];
      ASSERT_EQ(a.Amount, k == 6 ? -cents : cents) << forms[k];
    }
  }
}

// Three decimals round half away from zero on the decimal text itself;
// the expectation counts in whole thousandths.
TEST(ParseAmount, ThirdDecimalRoundsHalfAwayExactly) {
  std::mt19937_64 rnd(1005);
  for (int i = 0; i < 5000; ++i) {
    const int64_t milli = static_cast<int64_t>(rnd() % 10'000'000'000ull);
    const int64_t want = (milli + 5) / 10;
    const std::string f = std::to_string(1000 + milli % 1000).substr(1);
    const std::string text = std::to_string(milli / 1000) + "." + f;
    ASSERT_EQ(ParseAmount(text).Amount, want) << text;
    ASSERT_EQ(ParseAmount("-" + text).Amount, -want) << text;
  }
  EXPECT_EQ(ParseAmount("1.005").Amount, 101);
  EXPECT_EQ(ParseAmount("8.675").Amount, 868);
}

TEST(ParseAmount, ReadsWhatPeopleType) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"45", 4500},        {"₹1,23,456.78", 12345678}, {"1,234", 123400},   {"1,5", 150},
      {"1.234,56", 123456}, {"1,234.5", 123450},       {"0.005", 1},        {"-0.005", -1},
      {"0.0049", 0},        {"(12)", -1200},           {"-(12)", -1200},    {"−7", -700},
      {"USD 9.99", 999},    {"Rs. 45", 4500},          {"₹ 1,250.50", 125050}, {"45.", 4500},
      {"45 Rs.", 4500},     {"٤٥.٥", 4550},            {"१२०", 12000},      {"007.10", 710},
  };
  for (const Case& c : cases) {
    AmountCell a = ParseAmount(c.text);
    EXPECT_TRUE(a.Present) << c.text;
    EXPECT_EQ(a.Err, "") << c.text;
    EXPECT_EQ(a.Amount, c.want) << c.text;
  }
  EXPECT_FALSE(ParseAmount("  ").Present);
  EXPECT_EQ(ParseAmount("abc").Err, "not a number");
  EXPECT_EQ(ParseAmount("1.234.567").Err, "not a number");
  EXPECT_EQ(ParseAmount("99999999999999999999999").Err, "too large");
  EXPECT_EQ(ParseAmount("-10000000000000.01").Err, "too large");
  EXPECT_EQ(ParseAmount("00000000000000000010000000000000").Amount, 1000000000000000);
}

TEST(ParseAmount, LimitsAndSigns) {
  EXPECT_EQ(ParseAmount("1,250.50").Amount, 125050);
  EXPECT_EQ(ParseAmount("10000000000000").Amount, 1000000000000000);
  EXPECT_EQ(ParseAmount("10000000000000.01").Err, "too large");
  EXPECT_EQ(ParseAmount("-5").Amount, -500);
  EXPECT_FALSE(ParseAmount("").Present);
  EXPECT_TRUE(ParseAmount("x").Present);
}

TEST(ParseQty, ThreeDecimalsAtMost) {
  EXPECT_DOUBLE_EQ(ParseQty("2.5").Qty, 2.5);
  EXPECT_DOUBLE_EQ(ParseQty("-2").Qty, -2);
  EXPECT_DOUBLE_EQ(ParseQty("").Qty, 0);
  EXPECT_EQ(ParseQty("1000000000").Err, "");
  for (const char* t : {"1.2345", "0.0005", "1000000001"}) EXPECT_EQ(ParseQty(t).Err, "more than 3 decimals") << t;
}

TEST(ParsePercent, FractionsPercentSignsAndRefusals) {
  struct Case {
    const char* text;
    int64_t bp;
  } cases[] = {{"18", 1800}, {"18%", 1800}, {"0.18", 1800}, {"0.5%", 50}, {"0.5", 5000}, {"12.5 %", 1250}, {"1", 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePercent(c.text).Err, "") << c.text;
    EXPECT_EQ(ParsePercent(c.text).BP, c.bp) << c.text;
  }
  // A rate far beyond any tax stays a large positive figure, for its reader to refuse.
  EXPECT_EQ(ParsePercent(std::string(300, '9')).BP, 100000000000000);
  EXPECT_EQ(ParsePercent(std::string(400, '9')).Err, "not a percentage");  // beyond a double
  EXPECT_EQ(ParsePercent("-5").Err, "not a percentage");
  EXPECT_EQ(ParsePercent("(5)").Err, "not a percentage");
}

TEST(ParsePack, PiecesAndUnits) {
  struct Case {
    const char* text;
    int64_t pieces;
    const char* unit;
  } cases[] = {{"10", 10, ""},          {"1x10", 10, ""},       {"3*10 Tab", 10, "TAB"}, {"10's", 10, ""},
               {"2 × 15 tablets", 15, "TAB"}, {"10 caps", 10, "CAP"}, {"20 pcs", 20, "PCS"},
               {"10 strips", 10, "STRIPS"}, {"500 ml", 0, ""},    {"0", 0, ""},          {"10000", 10000, ""}};
  for (const Case& c : cases) {
    PackCell p = ParsePack(c.text);
    EXPECT_TRUE(p.OK) << c.text;
    EXPECT_EQ(p.Pieces, c.pieces) << c.text;
    EXPECT_EQ(p.Unit, c.unit) << c.text;
  }
  for (const char* bad : {"10001", "x10", "strip of 10"}) EXPECT_FALSE(ParsePack(bad).OK) << bad;
}

TEST(Words, ServicePartyTypeAndSide) {
  for (const char* t : {"Yes", "Y.", "TRUE", "हां", "Services"}) EXPECT_TRUE(ParseService(t).Service) << t;
  for (const char* t : {"No", "0", "Goods", "सामान"}) {
    EXPECT_EQ(ParseService(t).Err, "") << t;
    EXPECT_FALSE(ParseService(t).Service) << t;
  }
  EXPECT_EQ(ParseService("Service item").Err, "unknown");

  for (const char* t : {"Sundry Debtors", "C", "ग्राहक"}) EXPECT_EQ(PartyGroup(t).GroupID, "debtors") << t;
  for (const char* t : {"Vendor", "S", "المورد"}) EXPECT_EQ(PartyGroup(t).GroupID, "creditors") << t;
  EXPECT_EQ(PartyGroup("Staff").Err, "unknown");

  for (const char* t : {"Dr", "500 Dr", "To receive", "Receivable", "लेना"}) {
    EXPECT_TRUE(BalanceSide(t).OK) << t;
    EXPECT_TRUE(BalanceSide(t).Debit) << t;
  }
  for (const char* t : {"Cr.", "To pay", "Payable", "देना"}) {
    EXPECT_TRUE(BalanceSide(t).OK) << t;
    EXPECT_FALSE(BalanceSide(t).Debit) << t;
  }
  EXPECT_FALSE(BalanceSide("").OK);
  EXPECT_FALSE(BalanceSide("500").OK);
}

TEST(GroupPath, SignsAndBlanks) {
  EXPECT_EQ(GroupPath("Grocery > Rice  >  Basmati"), "Grocery › Rice › Basmati");
  EXPECT_EQ(GroupPath(" > A >> B"), "A › B");
  EXPECT_EQ(GroupPath("A›B"), "A › B");
  EXPECT_EQ(GroupPath("A » B"), "A › B");
}

TEST(Dates, SerialsLayoutsAndMonths) {
  EXPECT_FALSE(ExcelSerial("19999").OK);
  EXPECT_FALSE(ExcelSerial("80001").OK);
  EXPECT_EQ(ExcelSerial("+45658").Date, "2025-01-01");
  EXPECT_EQ(ExcelSerial("20000").Date, "1954-10-03");
  EXPECT_EQ(ExcelSerial("80000").Date, "2119-01-11");

  EXPECT_EQ(ParseDate("45658").Date, "2025-01-01");
  for (const char* t : {"2025-01-05", "05/01/2025", "5/1/2025", "5/1/25", "05-01-2025", "5-1-2025", "05.01.2025",
                        "5.1.2025", "05-Jan-2025", "5-jan-2025", "05 JAN 2025", "5 jan 2025", "05-Jan-25", "5-Jan-25",
                        "05/01/25", "2025/01/05", "Jan 5, 2025", "5 January 2025", "05-01-2025 14:30:00",
                        "2025-01-05 10:30:00", "2025-01-05T14:30:00", "2025-01-05T14:30:00.123", "٠٥/٠١/٢٠٢٥"})
    EXPECT_EQ(ParseDate(t).Date, "2025-01-05") << t;
  EXPECT_EQ(ParseDate("29/02/2024").Date, "2024-02-29");
  EXPECT_EQ(ParseDate("1/1/69").Date, "1969-01-01");
  EXPECT_EQ(ParseDate("1/1/68").Date, "2068-01-01");
  for (const char* t : {"31/02/2025", "01/13/2025", "5-1-25", "05.01.25", "2025-1-5", "", "2025-01-05 24:00:00"})
    EXPECT_EQ(ParseDate(t).Err, "not a date") << t;

  for (const char* t : {"03/2026", "3/2026", "03-26", "3/26", "Mar-2026", "mar 2026", "March 2026", "Mar-26", "03.2026",
                        "2026-03", "03-2026", "3-2026", "03/26"})
    EXPECT_EQ(ParseExpiry(t).Date, "2026-03") << t;
  EXPECT_EQ(ParseExpiry("15/03/2026").Date, "2026-03-15");
  EXPECT_EQ(ParseExpiry("45658").Date, "2025-01-01");
  EXPECT_EQ(ParseExpiry("13/2026").Err, "not a date");
  EXPECT_EQ(ParseExpiry("3.26").Err, "not a date");
  EXPECT_EQ(ParseExpiry("").Err, "");
  EXPECT_EQ(ParseExpiry("").Date, "");
}

TEST(Text, HeadKeysDigitsAndFileNames) {
  EXPECT_EQ(HeadKey("Item Name"), "itemname");
  EXPECT_EQ(HeadKey("GST %"), "gst");
  EXPECT_EQ(HeadKey("HSN / SAC"), "hsnsac");
  EXPECT_EQ(HeadKey("Opening Stock (Qty)"), "openingstockqty");
  EXPECT_EQ(HeadKey("सामान का नाम"), "सामानकानाम");  // vowel signs stay
  EXPECT_EQ(HeadKey("ÉTAT\u00A0Nº"), "étatnº");
  EXPECT_EQ(AsciiDigits("٠١٢٣ ۴۵ ०९ 𝟕"), "0123 45 09 7");
  EXPECT_EQ(AsciiDigits("a-z ٫ Ⅻ"), "a-z ٫ Ⅻ");
  EXPECT_EQ(SafeFile("Zelmora Restaurant-items"), "Zelmora-Restaurant-items");
  EXPECT_EQ(SafeFile("a/b:c*é"), "a-b-c--");
  EXPECT_EQ(SafeFile("Dukaan Plus: \"Menu\"/é?<>|\\"), "Dukaan-Plus---Menu--------");
  EXPECT_EQ(UnitsText(4550), "45.5");
  EXPECT_EQ(UnitsText(12000), "120");
  EXPECT_EQ(UnitsText(1), "0.01");
  EXPECT_EQ(UnitsText(-250), "-2.5");
}

TEST(ImportText, TranslatesByTheEnglishFormat) {
  EXPECT_EQ(ImportText("The same item is already in row 7", "hi"), "यही सामान लाइन 7 में पहले से है");
  EXPECT_EQ(ImportText("Mobile 9800000001 already belongs to “Asha Traders”", "ar"),
            "الجوال 9800000001 مسجل باسم «Asha Traders»");
  EXPECT_EQ(ImportText("Tax must be between 0% and 50%", "hi"), "टैक्स 0% से 50% के बीच होना चाहिए");
  EXPECT_EQ(ImportText("Batch B1 of this item is already in row 12", "hi"), "इस सामान का बैच B1 लाइन 12 में पहले से है");
  EXPECT_EQ(ImportText("The file has 20001 rows; at most 20000 can be imported at once. Please split it.", "ar"),
            "يحتوي الملف على 20001 سطرًا؛ يمكن استيراد 20000 سطر كحد أقصى في المرة الواحدة. يرجى تقسيمه.");
  // English, untranslated messages, fractions and line breaks stay as they are.
  EXPECT_EQ(ImportText("The same item is already in row 7", "en"), "The same item is already in row 7");
  for (const char* m : {"MRP “x” is not a number", "Opening quantity must be between 0.001 and 10,00,000",
                        "Opening stock: enter 2.5 serial number(s), one for each piece",
                        "Opening stock: enter 1e+06 serial number(s), one for each piece",
                        "Sale price “a\nb” is not a number"})
    EXPECT_EQ(ImportText(m, "hi"), m);
  EXPECT_EQ(ImportText("Opening stock: enter 3 serial number(s), one for each piece", "ar"),
            "المخزون الافتتاحي: أدخل 3 رقمًا تسلسليًا، رقم لكل قطعة");
  EXPECT_EQ(PickLang("fr", "hi"), "hi");
  EXPECT_EQ(PickLang("fr", "de"), "en");
  EXPECT_EQ(PickLang("ar", "hi"), "ar");
}

}  // namespace
}  // namespace zlm::imports
