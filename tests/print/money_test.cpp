/*
 * Checks how amounts print as digits and as words. Amounts are whole hundredths of the currency,
 * and the currency code decides the symbol, the grouping of digits and the wording.
 */
#include <gtest/gtest.h>

#include "print/money.h"

namespace zlm::print {
namespace {

TEST(Money, NumAndFull) {
  struct Case {
    const char* code;
    int64_t amount;
    const char* num;
    const char* full;
  };
  // The minus sign is the typographic one and stands before the symbol, while symbols made of
  // letters take a space after them. JPY shows no decimals and drops the rest, so 123499 gives
  // 1,234.
  const Case cases[] = {
      {"INR", 123456750, "12,34,567.50", "₹12,34,567.50"},
      {"USD", 123456750, "1,234,567.50", "$1,234,567.50"},
      {"INR", 0, "0.00", "₹0.00"},
      {"INR", -5, "−0.05", "−₹0.05"},
      {"inr", -123450, "−1,234.50", "−₹1,234.50"},
      {"NPR", 123450, "1,234.50", "Rs 1,234.50"},
      {"KES", 50000, "500.00", "KSh 500.00"},
      {"AED", 123450, "1,234.50", "AED 1,234.50"},
      {"CHF", 1000, "10.00", "CHF 10.00"},
      {"JPY", 123499, "1,234", "¥1,234"},
      {"INR", 1000000000, "1,00,00,000.00", "₹1,00,00,000.00"},
      {"INR", INT64_MIN, "−92,23,37,20,36,85,47,758.08", "−₹92,23,37,20,36,85,47,758.08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + std::string(" ") + std::to_string(c.amount));
    EXPECT_EQ(NewMoney(c.code).num(c.amount), c.num);
    EXPECT_EQ(NewMoney(c.code).full(c.amount), c.full);
  }
}

// With true, the last three digits form one group and the others go in pairs; with false, all
// groups are of three.
TEST(Money, Group) {
  EXPECT_EQ(Group("1234567", true), "12,34,567");
  EXPECT_EQ(Group("1234567", false), "1,234,567");
  EXPECT_EQ(Group("123456", true), "1,23,456");
  EXPECT_EQ(Group("123456", false), "123,456");
  EXPECT_EQ(Group("999", true), "999");
  EXPECT_EQ(Group("10000000", false), "10,000,000");
}

TEST(Money, MoneyTextAndPct) {
  // Whole amounts lose their .00, but 120050 keeps both decimals.
  EXPECT_EQ(MoneyText("INR", 120000), "₹1,200");
  EXPECT_EQ(MoneyText("INR", 120050), "₹1,200.50");
  EXPECT_EQ(MoneyText("INR", 0), "₹0");
  // Rates are in hundredths of a percent: 250 is 2.5%, and 5 needs its leading zero to read 0.05%.
  const std::pair<int64_t, const char*> rates[] = {{1800, "18%"}, {250, "2.5%"}, {1234, "12.34%"},
                                                   {25, "0.25%"}, {5, "0.05%"},  {0, "0%"}};
  for (auto [bp, want] : rates) EXPECT_EQ(Pct(bp), want) << bp;
}

TEST(Money, Words) {
  EXPECT_EQ(Below1000(999), "Nine Hundred Ninety-Nine");
  EXPECT_EQ(Below1000(342), "Three Hundred Forty-Two");
  EXPECT_EQ(Spell(1000, true), "One Thousand");
  EXPECT_EQ(Spell(100001, true), "One Lakh One");
  // Above the largest unit, the count of that unit is itself spelled out: 10^12 is one lakh times
  // one crore.
  EXPECT_EQ(Spell(1000000000000ULL, true), "One Lakh Crore");
  EXPECT_EQ(Spell(1000000000000000ULL, false), "One Thousand Trillion");
  EXPECT_EQ(AmountInWords(1234550, "INR"), "Rupees Twelve Thousand Three Hundred Forty-Five and Paise Fifty Only");
  EXPECT_EQ(AmountInWords(123405, "USD"), "One Thousand Two Hundred Thirty-Four Dollars and Five Cents Only");
  EXPECT_EQ(AmountInWords(50, "INR"), "Rupees Zero and Paise Fifty Only");
  EXPECT_EQ(AmountInWords(100075, "JPY"), "One Thousand JPY Only");
  EXPECT_EQ(AmountInWords(0, "inr"), "Rupees Zero Only");
  EXPECT_EQ(AmountInWords(1000, "CHF"), "Ten CHF Only");
  // 200000000000 paise are 2,000,000,000 rupees, which is 200 crore.
  EXPECT_EQ(AmountInWords(200000000000LL, "INR"), "Rupees Two Hundred Crore Only");
  // The words leave out the sign, so a negative amount reads like a positive one.
  EXPECT_EQ(AmountInWords(-150, "USD"), "One Dollars and Fifty Cents Only");
}

}  // namespace
}  // namespace zlm::print
