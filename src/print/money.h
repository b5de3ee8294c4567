#pragma once
// Amounts as people read them on bills and in messages: currency symbol,
// Indian or Western digit grouping, a true minus sign, tax rates as
// percentages and amounts in English words.
#include <cstdint>
#include <string>
#include <string_view>

namespace zlm::print {

// The money format of one currency.
struct MoneyFmt {
  std::string code;    // upper case
  std::string symbol;  // the code itself when there is no symbol

  // The number text without symbol (1,23,456.50; −0.05).
  std::string num(int64_t amount) const;
  // The number text with the symbol (₹1,234.50, −₹5.00, AED 10.00).
  std::string full(int64_t amount) const;
};

MoneyFmt NewMoney(std::string_view code);

// Commas into a string of digits, Indian (12,34,567) or Western (1,234,567).
std::string Group(std::string_view digits, bool indian);

// A tax rate in basis points as a percentage (1800 → 18%, 250 → 2.5%).
std::string Pct(int64_t bp);

// A whole number in English words (Indian scale: Lakh, Crore).
std::string Spell(uint64_t n, bool indian);
std::string Below1000(int n);

// "Rupees Twelve Thousand ... and Paise Fifty Only".
std::string AmountInWords(int64_t amount, std::string_view code);

// The money text of messages: full form without a trailing ".00".
std::string MoneyText(std::string_view code, int64_t amount);

}  // namespace zlm::print
