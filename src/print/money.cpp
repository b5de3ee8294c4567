/*
 * Turns amounts in hundredths into printed money, percentages and English words. NewMoney fixes
 * the code and symbol, num writes the grouped digits, and full and MoneyText build on it.
 * AmountInWords takes a separate path through Spell, which uses Below1000 for the last three
 * digits. The same currency rules, indianGrouping and noDecimals, steer both digits and words, so
 * the two agree on one bill.
 */
#include "print/money.h"

#include <array>
#include <map>
#include <set>
#include <utility>

#include "core/utf8.h"

namespace zlm::print {

namespace {

// Three bytes long in UTF-8, so code that strips it must use its size, not 1.
const std::string kMinus = "\xe2\x88\x92";  // U+2212

// A currency left out here prints its code instead, as AED does.
const std::map<std::string, std::string, std::less<>>& symbols() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"INR", "₹"}, {"USD", "$"},  {"EUR", "€"},  {"GBP", "£"},   {"JPY", "¥"},  {"CNY", "¥"},  {"AUD", "$"},
      {"CAD", "$"}, {"SGD", "$"},  {"NZD", "$"},  {"NPR", "Rs"},  {"PKR", "Rs"}, {"LKR", "Rs"}, {"BDT", "৳"},
      {"PHP", "₱"}, {"THB", "฿"},  {"NGN", "₦"},  {"TRY", "₺"},   {"VND", "₫"},  {"KRW", "₩"},  {"ZAR", "R"},
      {"KES", "KSh"}, {"MYR", "RM"}, {"IDR", "Rp"}, {"EGP", "E£"},
  };
  return m;
}

// Major and minor unit names; a currency not listed falls back to its code and "Cents" in
// AmountInWords.
const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& unitNames() {
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> m = {
      {"INR", {"Rupees", "Paise"}},   {"NPR", {"Rupees", "Paisa"}},  {"PKR", {"Rupees", "Paisa"}},
      {"LKR", {"Rupees", "Cents"}},   {"BDT", {"Taka", "Poisha"}},   {"AED", {"Dirhams", "Fils"}},
      {"SAR", {"Riyals", "Halalas"}}, {"QAR", {"Riyals", "Dirhams"}}, {"OMR", {"Rials", "Baisa"}},
      {"KWD", {"Dinars", "Fils"}},    {"BHD", {"Dinars", "Fils"}},   {"USD", {"Dollars", "Cents"}},
      {"AUD", {"Dollars", "Cents"}},  {"CAD", {"Dollars", "Cents"}}, {"SGD", {"Dollars", "Cents"}},
      {"NZD", {"Dollars", "Cents"}},  {"EUR", {"Euros", "Cents"}},   {"GBP", {"Pounds", "Pence"}},
      {"ZAR", {"Rand", "Cents"}},     {"KES", {"Shillings", "Cents"}}, {"NGN", {"Naira", "Kobo"}},
      {"MYR", {"Ringgit", "Sen"}},
  };
  return m;
}

bool indianGrouping(std::string_view code) {
  return code == "INR" || code == "NPR" || code == "BDT" || code == "LKR" || code == "PKR";
}

// Amounts of these currencies are still held in hundredths; only the printing leaves the last two
// digits out.
bool noDecimals(std::string_view code) { return code == "JPY" || code == "VND" || code == "KRW"; }

const std::array<const char*, 20> kUnits = {"",        "One",     "Two",       "Three",    "Four",
                                            "Five",    "Six",     "Seven",     "Eight",    "Nine",
                                            "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                                            "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
const std::array<const char*, 10> kTens = {"",      "",      "Twenty",  "Thirty", "Forty",
                                           "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Negating in unsigned arithmetic is defined even for the lowest int64_t, where -a would overflow.
uint64_t magnitude(int64_t a) { return a < 0 ? uint64_t(0) - uint64_t(a) : uint64_t(a); }

}  // namespace

MoneyFmt NewMoney(std::string_view code) {
  MoneyFmt m;
  m.code = core::ToUpper(code);
  auto it = symbols().find(m.code);
  m.symbol = it != symbols().end() ? it->second : m.code;
  return m;
}

// Splits off the last three digits, then takes groups of two or three from the right. "1234567"
// keeps "567", then Indian grouping adds "34" and "12" for 12,34,567, while Western adds "234" and
// "1" for 1,234,567. Expects bare digits, as a sign would be grouped like one.
std::string Group(std::string_view digits, bool indian) {
  if (digits.size() < 4) return std::string(digits);
  std::string out(digits.substr(digits.size() - 3));
  std::string_view rest = digits.substr(0, digits.size() - 3);
  const std::size_t step = indian ? 2 : 3;
  while (!rest.empty()) {
    // The leftmost group may be shorter than the step.
    std::size_t n = rest.size() < step ? rest.size() : step;
    out = std::string(rest.substr(rest.size() - n)) + "," + out;
    rest = rest.substr(0, rest.size() - n);
  }
  return out;
}

// Works on the magnitude and adds the sign last, so -5 gives −0.05 and keeps its minus although
// the whole part is 0.
std::string MoneyFmt::num(int64_t amount) const {
  const uint64_t m = magnitude(amount);
  std::string out = Group(std::to_string(m / 100), indianGrouping(code));
  if (!noDecimals(code)) {
    const unsigned rem = unsigned(m % 100);
    out += '.';
    // Two separate digits keep the leading zero: a remainder of 5 prints as "05".
    out += char('0' + rem / 10);
    out += char('0' + rem % 10);
  }
  return amount < 0 ? kMinus + out : out;
}

std::string MoneyFmt::full(int64_t amount) const {
  std::string out = amount < 0 ? kMinus : "";
  out += symbol;
  // Symbols made of letters, such as Rs or AED, need a blank before the digits; ₹ stands right
  // against them.
  if (core::LetterCount(symbol) >= 2) out += ' ';
  // The minus sign already stands before the symbol, so the digits are of
  // the magnitude; the most negative amount has no positive twin and is
  // written from its digits instead.
  std::string digits = num(amount);
  // num has put its own minus in front, which would otherwise appear a second time after the
  // symbol.
  if (amount < 0) digits.erase(0, kMinus.size());
  return out + digits;
}

std::string Pct(int64_t bp) {
  std::string out = std::to_string(bp / 100);
  int64_t rem = bp % 100;
  if (rem < 0) rem = -rem;
  if (rem != 0) {
    // Two digits first, then trailing zeros go: 250 leaves 50, "50" and so 2.5%, while 1805 keeps
    // its inner zero as 18.05%.
    std::string frac{char('0' + rem / 10), char('0' + rem % 10)};
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "%";
}

// Expects 0 to 999, since the hundreds digit indexes kUnits. Zero gives an empty text, so 300 is
// just "Three Hundred"; the word "Zero" is left to Spell.
std::string Below1000(int n) {
  std::string out;
  if (n >= 100) {
    out = std::string(kUnits[n / 100]) + " Hundred";
    n %= 100;
  }
  if (n == 0) return out;
  std::string rest = n < 20 ? kUnits[n] : std::string(kTens[n / 10]) + (n % 10 ? std::string("-") + kUnits[n % 10] : "");
  return out.empty() ? rest : out + " " + rest;
}

// Takes the scales from largest to smallest, naming how many of each fit and going on with the
// rest. On the Indian scale 1234567 gives 12 Lakh, 34 Thousand and 567: "Twelve Lakh Thirty-Four
// Thousand Five Hundred Sixty-Seven".
std::string Spell(uint64_t n, bool indian) {
  if (n == 0) return "Zero";
  static const std::array<std::pair<uint64_t, const char*>, 3> kIndian = {
      {{10000000ULL, "Crore"}, {100000ULL, "Lakh"}, {1000ULL, "Thousand"}}};
  static const std::array<std::pair<uint64_t, const char*>, 4> kWestern = {
      {{1000000000000ULL, "Trillion"}, {1000000000ULL, "Billion"}, {1000000ULL, "Million"}, {1000ULL, "Thousand"}}};
  std::string out;
  auto add = [&](const std::string& w) { out += out.empty() ? w : " " + w; };
  auto walk = [&](const auto& scales) {
    for (const auto& [value, name] : scales) {
      if (n >= value) {
        // The count is spelled by a recursive call because the top scale can hold more than 999:
        // 1000 crore becomes "One Thousand Crore". The count is always smaller than n, so the
        // recursion ends.
        add(Spell(n / value, indian) + " " + name);
        n %= value;
      }
    }
  };
  if (indian) walk(kIndian); else walk(kWestern);
  // Both scale lists end at 1000, so what is left fits Below1000.
  if (n > 0) add(Below1000(int(n)));
  return out;
}

// Spells the magnitude, so the words carry no sign.
std::string AmountInWords(int64_t amount, std::string_view code) {
  const std::string c = core::ToUpper(code);
  std::string major = c, minor = "Cents";
  if (auto it = unitNames().find(c); it != unitNames().end()) std::tie(major, minor) = it->second;
  const uint64_t m = magnitude(amount);
  const uint64_t part = noDecimals(c) ? 0 : m % 100;
  std::string out;
  // Indian-style currencies put the unit name first: 1250 in INR is "Rupees Twelve and Paise Fifty
  // Only", in USD "Twelve Dollars and Fifty Cents Only".
  if (indianGrouping(c)) {
    out = major + " " + Spell(m / 100, true);
    if (part > 0) out += " and " + minor + " " + Spell(part, true);
  } else {
    out = Spell(m / 100, false) + " " + major;
    if (part > 0) out += " and " + Spell(part, false) + " " + minor;
  }
  return out + " Only";
}

std::string MoneyText(std::string_view code, int64_t amount) {
  std::string s = NewMoney(code).full(amount);
  // Only a full ".00" goes: ₹5.00 becomes ₹5, but ₹5.50 keeps both decimals.
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, ".00") == 0) s.resize(s.size() - 3);
  return s;
}

}  // namespace zlm::print
