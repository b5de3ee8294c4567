// The cell readers of the import.
#include "imports/cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/utf8.h"
#include "imports/text.h"

namespace zlm::imports {

namespace {

// The code points of s, an invalid byte as U+FFFD.
std::u32string runes(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    int32_t cp = 0;
    std::size_t n = core::DecodeRune(s, i, cp);
    // A length of 0 marks a byte that does not decode. Stepping over that one byte keeps the loop
    // moving and lets the text after it still be read.
    if (n == 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(static_cast<char32_t>(cp));
      i += n;
    }
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// llround sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The value must fit 64
// bits, which is why both callers bound it first.
int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

// Number's reading, also handing back the number as plain ASCII decimal
// text ("1234.5", no sign) so amounts can be counted without binary rounding.
NumberCell readNumber(std::string_view text, std::string& work) {
  NumberCell out;
  // The loop below keeps only ASCII digits, so digits of other scripts have to be converted before
  // it runs.
  std::string s = AsciiDigits(core::TrimSpace(text));
  if (s.empty()) return out;
  out.Present = true;
  // Brackets are the bookkeeping form of a negative, so "(500)" is -500. A minus sign flips this
  // flag instead of setting it, which makes "(-500)" read as 500.
  bool negative = s.front() == '(' && s.back() == ')';
  work.clear();
  for (char32_t c : runes(s)) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',') work.push_back(static_cast<char>(c));
    // The Arabic decimal separator is a decimal point: ٣٫٥ is three and a half.
    else if (c == 0x066B) work.push_back('.');
    else if (c == '-' || c == 0x2212) negative = !negative;
  }
  // Separators at either end belong to the wording around the number: "Rs. 500" leaves ".500" in
  // work and has to read as 500, not as a half.
  std::size_t b = work.find_first_not_of(".,");
  if (b == std::string::npos) {
    out.Err = "not a number";
    return out;
  }
  work = work.substr(b, work.find_last_not_of(".,") - b + 1);
  const std::size_t lastDot = work.rfind('.'), lastComma = work.rfind(',');
  auto removeAll = [](std::string& t, char c) { std::erase(t, c); };
  // When both marks occur, the later one is the decimal mark. "1.234,56" loses its dot and becomes
  // "1234.56". A second comma would survive here and make the parse below fail.
  if (lastDot != std::string::npos && lastComma != std::string::npos && lastComma > lastDot) {
    removeAll(work, '.');
    work[work.find(',')] = '.';
  } else if (lastDot != std::string::npos) {
    // The dot comes last or stands alone, so commas are grouping: "1,23,456.50" becomes
    // "123456.50". Several dots, as in "1.234.567", stay and are refused below.
    removeAll(work, ',');
  } else if (lastComma != std::string::npos && work.find(',') == lastComma &&
             !(work.size() - lastComma - 1 == 3)) {
    // A single comma is a decimal mark unless exactly three digits follow it: "12,5" is 12.5,
    // while "1,234" goes to the next branch and is 1234.
    work[lastComma] = '.';
  } else {
    removeAll(work, ',');
  }
  double v = 0;
  // The parse must use up the whole text, so a leftover second point is an error and not a shorter
  // number. ParseAmount relies on this when it treats the characters of work as digits.
  auto [end, ec] = std::from_chars(work.data(), work.data() + work.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != work.data() + work.size() || !std::isfinite(v)) {
    out.Err = "not a number";
    return out;
  }
  out.Value = negative ? -v : v;
  return out;
}

}  // namespace

NumberCell Number(std::string_view text) {
  std::string work;
  return readNumber(text, work);
}

// A blank cell returns with Present false and no error, which keeps it apart from a typed 0. The
// sign comes from the double and the digits from work, since work carries no sign.
AmountCell ParseAmount(std::string_view text) {
  AmountCell out;
  std::string work;
  NumberCell n = readNumber(text, work);
  out.Present = n.Present;
  if (!n.Present) return out;
  if (!n.Err.empty()) {
    out.Err = n.Err;
    return out;
  }
  // Counted from the decimal text: through a double 1.005 would be
  // 100.4999… hundredths and round the wrong way.
  const std::size_t dot = work.find('.');
  std::string_view whole = std::string_view(work).substr(0, dot);
  std::string_view frac = dot == std::string::npos ? std::string_view() : std::string_view(work).substr(dot + 1);
  // Leading zeros go first so that the length below measures size. For "000" nothing is found, min
  // picks the full length and whole ends up empty, which counts as 0.
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  constexpr int64_t kMaxHundredths = 10'000'000'000'000LL * 100;
  // Fourteen digits times 100 still fit in 64 bits, so this length test has to come before the
  // sum. The exact limit, 10^13 units inclusive, is tested once the hundredths are known.
  if (whole.size() > 14) {
    out.Err = "too large";
    return out;
  }
  int64_t cents = 0;
  for (char c : whole) cents = cents * 10 + (c - '0');
  cents *= 100;
  // The first decimal is worth ten hundredths, so "4.5" gives 400 + 50 = 450. Only the third
  // decimal decides the rounding: "1.005" gives 100 + 1 = 101.
  if (!frac.empty()) cents += (frac[0] - '0') * 10;
  if (frac.size() > 1) cents += frac[1] - '0';
  if (frac.size() > 2 && frac[2] >= '5') ++cents;  // half away from zero
  if (cents > kMaxHundredths) {
    out.Err = "too large";
    return out;
  }
  out.Amount = n.Value < 0 ? -cents : cents;
  return out;
}

QtyCell ParseQty(std::string_view text) {
  QtyCell out;
  NumberCell n = Number(text);
  if (!n.Err.empty()) {
    out.Err = n.Err;
    return out;
  }
  // Most decimal fractions have no exact double, so a thousandth may land slightly off a whole
  // number and the tolerance absorbs that. 1.2345 gives 1234.5, half a unit away, and is refused.
  // Sizes above 1e9 share this refusal.
  double milli = n.Value * 1000;
  if (std::fabs(milli - std::round(milli)) > 1e-6 || std::fabs(n.Value) > 1e9) {
    out.Err = "more than 3 decimals";
    return out;
  }
  out.Qty = static_cast<double>(roundHalfAway(milli)) / 1000;
  return out;
}

PercentCell ParsePercent(std::string_view text) {
  PercentCell out;
  NumberCell n = Number(text);
  // A blank cell passes this test with Value 0 and ends as a BP of 0 without an error.
  if (!n.Err.empty() || n.Value < 0) {
    out.Err = "not a percentage";
    return out;
  }
  double v = n.Value;
  // Percent cells may arrive as fractions: 0.18 becomes 18 and so 1800 in BP. A written sign
  // blocks the scaling, so "0.5%" stays a half percent, 50. Exactly 1 is not scaled and means 1%.
  if (text.find('%') == std::string_view::npos && v > 0 && v < 1) v *= 100;
  // Any rate beyond this is refused by its reader all the same; the cap keeps
  // the rounding within 64 bits.
  out.BP = roundHalfAway(std::min(v, 1e12) * 100);
  return out;
}

// Reads an optional "count x", a number, an optional plural s and an optional unit, with i marking
// how far the text is understood. OK stays false on each early return, so a half-read pack is
// never reported as good.
PackCell ParsePack(std::string_view text) {
  PackCell out;
  std::u32string s = runes(text);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c += 32;
  std::size_t i = 0;
  auto spaces = [&](std::size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  };
  auto digits = [&](std::size_t& at) {
    std::size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    return at > from;
  };
  spaces(i);
  // An optional leading count and its sign of times ("2 x 10").
  std::size_t j = i;
  // j explores ahead while i stays put. In "1x10 TAB" the leading 1 is dropped and i moves to the
  // 10. If no number follows the sign, i is left at the first number.
  if (digits(j)) {
    spaces(j);
    if (j < s.size() && (s[j] == 'x' || s[j] == U'×' || s[j] == '*')) {
      ++j;
      spaces(j);
      std::size_t k = j;
      if (digits(k)) i = j;
    }
  }
  std::size_t from = i;
  if (!digits(i)) return out;
  std::u32string count = s.substr(from, i - from);
  spaces(i);
  // Decides whether an s is a plural ending or the start of a unit: in "10s" and "10's" it is
  // skipped, in "10 strip" it is kept because a letter follows.
  auto wordEnd = [&](std::size_t at) {
    return at >= s.size() || !((s[at] >= 'a' && s[at] <= 'z') || (s[at] >= '0' && s[at] <= '9') || s[at] == '_');
  };
  if (i + 1 < s.size() && s[i] == '\'' && s[i + 1] == 's' && wordEnd(i + 2)) i += 2;
  else if (i < s.size() && s[i] == 's' && wordEnd(i + 1)) i += 1;
  spaces(i);
  std::string unit;
  while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') unit.push_back(static_cast<char>(s[i++] - 32));
  spaces(i);
  if (i != s.size()) return out;
  int64_t pieces = 0;
  for (char32_t c : count) {
    // Testing after each digit stops the sum long before it could overflow, however long the digit
    // run is. 10000 passes and 10001 does not.
    pieces = pieces * 10 + (c - '0');
    if (pieces > 10000) return out;
  }
  // A measure tells how much is inside, not how many pieces: "100 ml" is a valid pack with Pieces
  // 0 and no Unit.
  static const char* kMeasures[] = {"ML", "L", "LTR", "G", "GM", "GMS", "KG", "MG", "MCG"};
  for (const char* m : kMeasures)
    if (unit == m) {
      out.OK = true;
      return out;
    }
  if (unit == "S") unit.clear();
  else if (unit == "CAPS" || unit == "CAPSULE" || unit == "CAPSULES") unit = "CAP";
  else if (unit == "TABS" || unit == "TABLET" || unit == "TABLETS") unit = "TAB";
  out.Pieces = pieces;
  out.Unit = unit;
  out.OK = true;
  return out;
}

bool InSet(std::string_view text, const std::vector<std::string_view>& words) {
  // The comparison is exact, so words must already be written as HeadKey would give them: lower
  // case, without blanks or punctuation.
  std::string key = HeadKey(text);
  for (std::string_view w : words)
    if (key == w) return true;
  return false;
}

ServiceCell ParseService(std::string_view text) {
  // Spellings that differ by one mark are listed separately because InSet does not fold them. No
  // word is in both lists, so the order of the two tests does not matter.
  static const std::vector<std::string_view> kService = {"yes", "y", "true", "1", "haan", "ha", "हाँ", "हां", "हा",
                                                         "نعم", "service", "services", "सेवा", "خدمة"};
  static const std::vector<std::string_view> kGoods = {"no",    "n",       "false",   "0",    "nahi",      "नहीं",
                                                       "ना",    "لا",      "goods",   "good", "product",   "item",
                                                       "stock", "inventory", "सामान", "منتج", "سلعة"};
  if (InSet(text, kService)) return {true, ""};
  if (InSet(text, kGoods)) return {false, ""};
  return {false, "unknown"};
}

PartyGroupCell PartyGroup(std::string_view text) {
  static const std::vector<std::string_view> kDebtors = {
      "customer", "customers", "debtor", "debtors", "sundrydebtors", "sundrydebtor", "buyer",
      "client",   "c",         "ग्राहक", "कस्टमर",  "عميل",          "زبون",         "العميل"};
  static const std::vector<std::string_view> kCreditors = {
      "supplier", "suppliers", "vendor", "vendors", "creditor", "creditors", "sundrycreditors", "sundrycreditor",
      "seller",   "s",         "सप्लायर", "विक्रेता", "आपूर्तिकर्ता", "مورد",      "المورد"};
  if (InSet(text, kDebtors)) return {"debtors", ""};
  if (InSet(text, kCreditors)) return {"creditors", ""};
  return {"", "unknown"};
}

SideCell BalanceSide(std::string_view text) {
  static const std::vector<std::string_view> kDebit = {"dr", "debit", "lena", "toreceive", "receivable",
                                                       "लेना", "मिलना", "لنا", "مدين"};
  static const std::vector<std::string_view> kCredit = {"cr", "credit", "dena", "topay", "payable",
                                                        "देना", "دائن", "علينا"};
  // Single words are tried in text order and the key of the whole text last. "1200 Dr" needs the
  // word "dr", because its whole key also holds the digits; "to receive" needs the whole key
  // "toreceive".
  std::vector<std::string> candidates;
  std::string word;
  // Words are the runs of letters and combining marks; the heading key keeps
  // exactly those and digits, so a one-letter key tells them apart.
  std::string lower = LowerText(text);
  for (std::size_t i = 0; i < lower.size();) {
    int32_t cp = 0;
    std::size_t n = core::DecodeRune(lower, i, cp);
    if (n == 0) n = 1;
    std::string_view one(lower.data() + i, n);
    std::string key = HeadKey(one);
    bool letter = !key.empty() && !(key.size() == 1 && isDigit(key[0])) && core::DecimalDigit(cp) < 0;
    if (letter) {
      word.append(one);
    } else if (!word.empty()) {
      candidates.push_back(word);
      word.clear();
    }
    i += n;
  }
  // A word that runs to the end of the text has no separator after it to store it.
  if (!word.empty()) candidates.push_back(word);
  candidates.push_back(HeadKey(text));
  for (const std::string& c : candidates) {
    for (std::string_view w : kDebit)
      if (c == w) return {true, true};
    for (std::string_view w : kCredit)
      if (c == w) return {false, true};
  }
  return {};
}

std::string GroupPath(std::string_view text) {
  std::string s(text);
  for (std::string_view from : {std::string_view(">"), std::string_view("»")}) {
    // The search resumes at the replaced spot. This ends because the new mark contains neither of
    // the marks searched for.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at)) s.replace(at, from.size(), "›");
  }
  std::string out;
  std::string_view rest = s;
  const std::string_view sep = "›";
  for (;;) {
    std::size_t at = rest.find(sep);
    std::string part = core::CollapseSpaces(rest.substr(0, at));
    // Empty levels are dropped, so "> Grocery >> Rice" still gives two levels and no stray
    // separator.
    if (!part.empty()) {
      if (!out.empty()) out += " › ";
      out += part;
    }
    if (at == std::string_view::npos) break;
    rest = rest.substr(at + sep.size());
  }
  return out;
}

// ---- Dates ------------------------------------------------------------------

namespace {

// Counts days from 1970-01-01, negative before it. The year is taken to start in March, which puts
// the leap day at its end and makes month lengths follow one formula: May has index 2, and (153 *
// 2 + 2) / 5 = 61 days precede it. The date must be valid already.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, using the same March-based year. January and February therefore
// come out one year early until the last line corrects them.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool realDate(int64_t y, int m, int d) {
  // Fields a layout did not fill are still -1 and fail here. The month is checked before it
  // indexes the table.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string two(int v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); }

std::string isoDay(int64_t y, int m, int d) {
  std::string year = std::to_string(y);
  while (year.size() < 4) year.insert(0, "0");
  return year + "-" + two(m) + "-" + two(d);
}

constexpr const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};

// A layout: tokens Y4 Y2 M2 M1 D2 D1 Mn (three letters) Mf (full name) T
// (a time of day) and literal characters, written "Y4-M2-D2".
struct Parsed {
  int64_t y = -1;
  int m = -1, d = -1;
};

bool matchLayout(std::string_view layout, std::string_view s, Parsed p, Parsed& out);

// Reads exactly n digits and ignores what follows. v may hold a partial number after a failure, so
// it counts only when the result is true.
bool digitsAt(std::string_view s, std::size_t n, int& v) {
  if (s.size() < n) return false;
  v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// hh:mm:ss with an optional fraction of a second, whole; the rest after it.
bool timeAt(std::string_view s, std::size_t& used) {
  // The two-digit hour is tried first; "9:05:00" fails it at the colon and succeeds with one
  // digit.
  for (std::size_t hn : {std::size_t(2), std::size_t(1)}) {
    int h = 0, mi = 0, se = 0;
    if (!digitsAt(s, hn, h) || h > 23) continue;
    std::size_t at = hn;
    if (at >= s.size() || s[at] != ':') continue;
    ++at;
    if (!digitsAt(s.substr(at), 2, mi) || mi > 59) continue;
    at += 2;
    if (at >= s.size() || s[at] != ':') continue;
    ++at;
    if (!digitsAt(s.substr(at), 2, se) || se > 59) continue;
    at += 2;
    if (at < s.size() && (s[at] == '.' || s[at] == ',') && at + 1 < s.size() && isDigit(s[at + 1])) {
      ++at;
      while (at < s.size() && isDigit(s[at])) ++at;
    }
    used = at;
    return true;
  }
  return false;
}

bool matchLayout(std::string_view layout, std::string_view s, Parsed p, Parsed& out) {
  // Layout and text must end together, so trailing text refuses a layout. out is written only
  // here, which keeps failed attempts from leaving fields behind.
  if (layout.empty()) {
    if (!s.empty()) return false;
    out = p;
    return true;
  }
  auto tok = layout.substr(0, 2);
  // Each layout must end in a two-character token: with a single character left, this substr would
  // throw.
  auto rest = layout.substr(2);
  int v = 0;
  if (tok == "Y4") return digitsAt(s, 4, v) && (p.y = v, matchLayout(rest, s.substr(4), p, out));
  // Two-digit years 00 to 68 become 2000 to 2068, and 69 to 99 become 1969 to 1999.
  if (tok == "Y2") return digitsAt(s, 2, v) && (p.y = v <= 68 ? 2000 + v : 1900 + v, matchLayout(rest, s.substr(2), p, out));
  if (tok == "M2" || tok == "D2") {
    if (!digitsAt(s, 2, v)) return false;
    (tok[0] == 'M' ? p.m : p.d) = v;
    return matchLayout(rest, s.substr(2), p, out);
  }
  if (tok == "M1" || tok == "D1") {
    // The copy q lets a failed two-digit attempt be forgotten before one digit is tried.
    for (std::size_t n : {std::size_t(2), std::size_t(1)}) {
      Parsed q = p;
      if (!digitsAt(s, n, v)) continue;
      (tok[0] == 'M' ? q.m : q.d) = v;
      if (matchLayout(rest, s.substr(n), q, out)) return true;
    }
    return false;
  }
  if (tok == "Mn" || tok == "Mf") {
    for (int i = 0; i < 12; ++i) {
      std::string_view name = kMonths[i];
      if (tok == "Mn") name = name.substr(0, 3);
      if (s.size() < name.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k) {
        char c = s[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        same = c == name[k];
      }
      if (!same) continue;
      Parsed q = p;
      q.m = i + 1;
      if (matchLayout(rest, s.substr(name.size()), q, out)) return true;
    }
    return false;
  }
  if (tok == "T ") {
    std::size_t used = 0;
    return timeAt(s, used) && matchLayout(rest, s.substr(used), p, out);
  }
  // A literal character (written with a following blank in the layout).
  return !s.empty() && s[0] == layout[0] && matchLayout(layout.substr(1), s.substr(1), p, out);
}

// Literal characters stand alone; tokens are two letters. "T " is a time.
constexpr const char* kDateLayouts[] = {
    "Y4-M2-D2",      "D2/M2/Y4",        "D1/M1/Y4",        "D2-M2-Y4",         "D1-M1-Y4",
    "D2.M2.Y4",      "D1.M1.Y4",        "D2-Mn-Y4",        "D1-Mn-Y4",         "D2 Mn Y4",
    "D1 Mn Y4",      "D2-Mn-Y2",        "D1-Mn-Y2",        "D2/M2/Y2",         "D1/M1/Y2",
    "Y4/M2/D2",      "Mn D1, Y4",       "D1 Mf Y4",        "D2-M2-Y4 T ",      "Y4-M2-D2 T ",
    "Y4-M2-D2TT ",
};
constexpr const char* kMonthLayouts[] = {
    "M2/Y4", "M1/Y4", "M2-Y4", "M1-Y4", "M2.Y4", "Y4-M2", "Mn-Y4", "Mn Y4", "Mf Y4", "Mn-Y2", "M2/Y2", "M1/Y2", "M2-Y2",
};

// A literal letter in a layout would read as a token: the layouts above
// hold only "T" as such a letter, before a time.
bool tryLayout(std::string_view layout, std::string_view s, Parsed& out) {
  std::string l(layout);
  // "D2-M2-Y4TT " is not written; the ISO "T" separator is the literal "T"
  // before the time token.
  if (l.ends_with("TT ")) {
    std::size_t t = s.find('T');
    if (t == std::string_view::npos) return false;
    Parsed head;
    std::size_t used = 0;
    if (!matchLayout(l.substr(0, l.size() - 3), s.substr(0, t), Parsed{}, head)) return false;
    // The time is checked and then dropped. It must reach the end of the text, so a zone suffix is
    // refused.
    if (!timeAt(s.substr(t + 1), used) || t + 1 + used != s.size()) return false;
    out = head;
    return true;
  }
  return matchLayout(l, s, Parsed{}, out);
}

}  // namespace

DateCell ExcelSerial(std::string_view text) {
  DateCell out;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 6) return out;
  int64_t n = 0;
  for (char c : s) {
    if (!isDigit(c)) return out;
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  // The range keeps ordinary numbers such as a bare year from being taken for dates. A negative
  // number always falls outside it.
  if (n < 20000 || n > 80000) return out;
  int64_t y = 0;
  int m = 0, d = 0;
  // Serial 45000 is day 19431 after 1970-01-01 and gives 2023-03-15.
  civilFromDays(daysFromCivil(1899, 12, 30) + n, y, m, d);
  out.Date = isoDay(y, m, d);
  out.OK = true;
  return out;
}

DateCell ParseDate(std::string_view text) {
  std::string s = AsciiDigits(core::TrimSpace(text));
  DateCell serial = ExcelSerial(s);
  if (serial.OK) return {serial.Date, true, ""};
  // A layout can fit and still give no real date, in which case the search goes on. "12/31/2024"
  // fits day first with month 31 and ends as "not a date".
  for (const char* layout : kDateLayouts) {
    Parsed p;
    if (tryLayout(layout, s, p) && realDate(p.y, p.m, p.d)) return {isoDay(p.y, p.m, p.d), true, ""};
  }
  return {"", false, "not a date"};
}

DateCell ParseExpiry(std::string_view text) {
  std::string s = AsciiDigits(core::TrimSpace(text));
  // Blank means no expiry and carries no error, unlike in ParseDate.
  if (s.empty()) return {};
  DateCell serial = ExcelSerial(s);
  if (serial.OK) return {serial.Date, true, ""};
  for (const char* layout : kMonthLayouts) {
    Parsed p;
    if (tryLayout(layout, s, p) && p.m >= 1 && p.m <= 12 && p.y >= 1) {
      std::string day = isoDay(p.y, p.m, 1);
      // isoDay pads the year to four digits, so the first seven characters are the year and month:
      // "03/2026" gives "2026-03".
      return {day.substr(0, 7), true, ""};
    }
  }
  return ParseDate(s);
}

std::string SafeFile(std::string_view name) {
  std::string out;
  for (char32_t c : runes(name)) {
    if (c > 126 || c == '"' || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' ||
        c == '|' || c == ' ')
      out.push_back('-');
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string UnitsText(int64_t hundredths) {
  std::string sign = hundredths < 0 ? "-" : "";
  // Negating as unsigned also works for the smallest 64-bit value, which has no positive
  // counterpart. The sign is kept apart because -50 has a whole part of 0 and must still print
  // "-0.5".
  uint64_t v = hundredths < 0 ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  std::string out = sign + std::to_string(v / 100);
  uint64_t frac = v % 100;
  if (frac == 0) return out;
  if (frac % 10 == 0) return out + "." + std::to_string(frac / 10);
  return out + "." + two(static_cast<int>(frac));
}

}  // namespace zlm::imports
