/*
 * Turns typed batch numbers, batch dates and serial lists into one stored text form, and compares,
 * prints and counts days on the stored dates. The date readers share digitParts, which judges only
 * the shape of a text; ParseLotDate and storedDay add the checks that make it a real day or month.
 * LotDates normalises both dates before it calls LotCmp, because that comparison works on bytes
 * and is right only for zero-padded, year-first text. No state is kept between calls.
 */
#include "items/lots.h"

#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"

namespace zlm::items {

namespace {

namespace chr = std::chrono;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits s at sep into parts of digits only whose lengths lie within the
// given bounds; answers the numbers.
bool digitParts(std::string_view s, char sep, std::initializer_list<std::pair<int, int>> lens, std::vector<int>& out) {
  // Callers try several shapes on one vector, so each try starts empty; after a false, numbers
  // already read may remain in it.
  out.clear();
  std::size_t at = 0;
  std::size_t i = 0;
  for (auto [lo, hi] : lens) {
    std::size_t end = s.find(sep, at);
    bool last = (i + 1 == lens.size());
    if (last) {
      // The last part must run to the end of s, so "2025-03-31" fails the year-month shape instead
      // of matching its start.
      if (end != std::string_view::npos) return false;
      end = s.size();
    } else if (end == std::string_view::npos) {
      return false;
    }
    std::string_view part = s.substr(at, end - at);
    // Callers' bounds run from 1 to 4 digits, so empty parts fail and v cannot overflow.
    if (static_cast<int>(part.size()) < lo || static_cast<int>(part.size()) > hi) return false;
    int v = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    out.push_back(v);
    at = end + 1;
    ++i;
  }
  return true;
}

// Knows month lengths and leap years: 2024-02-29 passes, 2025-02-29 does not.
bool realDay(int y, int m, int d) {
  return chr::year_month_day{chr::year{y}, chr::month{static_cast<unsigned>(m)}, chr::day{static_cast<unsigned>(d)}}
      .ok();
}

std::string dayForm(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string monthForm(int y, int m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
  return buf;
}

int fullYear(int yy) { return yy >= 69 ? 1900 + yy : 2000 + yy; }

// The calendar day of a stored date (the last of its month for a month form).
bool storedDay(std::string_view d, chr::year_month_day& out) {
  std::vector<int> p;
  if (digitParts(d, '-', {{4, 4}, {2, 2}, {2, 2}}, p)) {
    if (!realDay(p[0], p[1], p[2])) return false;
    out = chr::year_month_day{chr::year{p[0]}, chr::month{static_cast<unsigned>(p[1])}, chr::day{static_cast<unsigned>(p[2])}};
    return true;
  }
  if (digitParts(d, '-', {{4, 4}, {2, 2}}, p)) {
    // Checked before the conversion below, since only months 1 to 12 have a last day; "2024-02"
    // then becomes 29 February 2024.
    if (p[1] < 1 || p[1] > 12) return false;
    out = chr::year_month_day{chr::year_month_day_last{chr::year{p[0]}, chr::month_day_last{chr::month{static_cast<unsigned>(p[1])}}}};
    return true;
  }
  return false;
}

}  // namespace

std::string TidyBatch(std::string_view s) { return core::ToUpper(core::Tidy(s)); }

bool ParseLotDate(std::string_view typed, std::string& out) {
  out.clear();
  std::string s = core::TrimSpace(typed);
  if (s.empty()) return true;
  std::vector<int> p;
  if (digitParts(s, '-', {{4, 4}, {2, 2}, {2, 2}}, p) && realDay(p[0], p[1], p[2])) {
    out = dayForm(p[0], p[1], p[2]);
    return true;
  }
  // Day before month: "03/04/2025" is stored as "2025-04-03".
  if (digitParts(s, '/', {{2, 2}, {2, 2}, {4, 4}}, p) && realDay(p[2], p[1], p[0])) {
    out = dayForm(p[2], p[1], p[0]);
    return true;
  }
  if (digitParts(s, '-', {{4, 4}, {2, 2}}, p) && p[1] >= 1 && p[1] <= 12) {
    out = monthForm(p[0], p[1]);
    return true;
  }
  // Month and year with a slash: four-digit years first, then two-digit.
  if (digitParts(s, '/', {{1, 2}, {4, 4}}, p) && p[0] >= 1 && p[0] <= 12) {
    out = monthForm(p[1], p[0]);
    return true;
  }
  // "3/25" gives the parts 3 and 25, hence "2025-03".
  if (digitParts(s, '/', {{1, 2}, {2, 2}}, p) && p[0] >= 1 && p[0] <= 12) {
    out = monthForm(fullYear(p[1]), p[0]);
    return true;
  }
  return false;
}

std::string NormalizeExpiry(std::string_view s) {
  std::string out;
  if (!ParseLotDate(s, out))
    throw core::InvalidError(core::Format("Expiry %q is not a valid date. Use MM/YYYY or DD/MM/YYYY.", s));
  return out;
}

void LotDates(std::string& mfg, std::string& expiry, std::string_view today) {
  expiry = NormalizeExpiry(expiry);
  // A separate string is needed: ParseLotDate clears its output first, which would wipe the typed
  // text that it reads and the message quotes.
  std::string m;
  if (!ParseLotDate(mfg, m))
    throw core::InvalidError(core::Format("Mfg date %q is not a valid date. Use MM/YYYY or DD/MM/YYYY.", mfg));
  mfg = m;
  if (mfg.empty()) return;
  std::string now = today.empty() ? core::LocalDate(core::ProgramClock().now()) : std::string(today);
  // A month form of the current month passes: "2025-03" against "2025-03-10" compares seven
  // characters and is equal.
  if (LotCmp(mfg, now) > 0) throw core::InvalidError(core::Format("Mfg date %s is in the future", ShowLot(mfg)));
  if (!expiry.empty() && LotCmp(mfg, expiry) > 0)
    throw core::InvalidError(core::Format("Mfg date %s is after the expiry %s", ShowLot(mfg), ShowLot(expiry)));
}

// Not an ordering to sort by: "2025-03" equals both "2025-03-01" and "2025-03-31", which differ
// from each other. An empty date equals everything, so callers test for it first where that
// matters.
int LotCmp(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  return a.substr(0, n).compare(b.substr(0, n));
}

std::string ShowLot(std::string_view d) {
  std::vector<int> p;
  // The pieces are cut from the text, not printed from p, which keeps their leading zeros.
  if (digitParts(d, '-', {{4, 4}, {2, 2}, {2, 2}}, p)) return std::string(d.substr(8, 2)) + "/" + std::string(d.substr(5, 2)) + "/" + std::string(d.substr(0, 4));
  if (digitParts(d, '-', {{4, 4}, {2, 2}}, p)) return std::string(d.substr(5, 2)) + "/" + std::string(d.substr(0, 4));
  return std::string(d);
}

bool DaysLeft(std::string_view d, core::Time at, int& days) {
  days = 0;
  chr::year_month_day target;
  if (!storedDay(d, target)) return false;
  std::string local = core::LocalDate(at);
  chr::year_month_day from;
  if (!storedDay(local, from)) return false;
  // Both sides are calendar days without a clock time, so the difference is whole: from 2025-02-26
  // to "2025-02" is 2.
  days = static_cast<int>((chr::sys_days{target} - chr::sys_days{from}).count());
  return true;
}

std::vector<std::string> SplitSerials(std::string_view s) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::size_t i = 0;
  auto sep = [](char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !sep(s[i])) ++i;
    if (i > start) {
      std::string one(s.substr(start, i - start));
      // The set only answers whether a serial is new; the vector keeps the order, so "B2;A1 B2"
      // gives B2, A1.
      if (seen.insert(one).second) out.push_back(std::move(one));
    }
  }
  return out;
}

// SplitSerials reads the result back as the same list, provided the serials are distinct, not
// empty and free of separators.
std::string JoinSerials(const std::vector<std::string>& serials) {
  std::string out;
  for (const auto& s : serials) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace zlm::items
