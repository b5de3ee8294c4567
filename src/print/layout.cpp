/*
 * Gives the paper of each bill layout and formats quantities, joined parts and dates for print.
 * The functions keep no state and don't depend on each other, except that QtyText rounds through
 * Round3. Only Today reads the clock.
 */
#include "print/layout.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "core/utf8.h"

namespace zlm::print {

bool Valid(std::string_view layout) { return layout == "thermal" || layout == "a4" || layout == "a5"; }

Paper PaperFor(std::string_view layout, bool landscape, int dots) {
  Paper p;
  p.Landscape = landscape;
  if (layout == "a4") {
    p.WidthMM = 210, p.HeightMM = 297, p.Size = 9;
  } else if (layout == "a5") {
    // Unlike A4, whose sides stay upright, A5 swaps its sides here when landscape.
    p.WidthMM = landscape ? 210 : 148, p.HeightMM = landscape ? 148 : 210, p.Size = 11;
  } else {
    // The height stays 0, so the roll runs as long as the bill needs. Any name that is not "a4" or
    // "a5" ends up here too.
    p.WidthMM = dots == 384 ? 48 : 72;
  }
  return p;
}

double Round3(double q) { return std::round(q * 1000) / 1000; }

std::string QtyText(std::string_view unit, double q) {
  q = Round3(q);
  if (q == 0) q = 0;  // no "-0"
  char buf[64];
  // The shortest text that reads back as the same number.
  for (int prec = 1; prec <= 17; ++prec) {
    // Tries more digits until the text reads back equal: 2.5 fails as "2" and passes as "2.5".
    std::snprintf(buf, sizeof buf, "%.*g", prec, q);
    if (std::strtod(buf, nullptr) == q) break;
  }
  std::string s = buf;
  if (s.find_first_of("eE") != std::string::npos) {
    // Round numbers can come out in exponent form: 100 passes at one digit as "1e+02". It is
    // rewritten as "100.000", then stripped to "100." and "100"; the point keeps the stripping
    // away from the whole part.
    std::snprintf(buf, sizeof buf, "%.3f", q);
    s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (!unit.empty()) s += " " + std::string(unit);
  return s;
}

std::string JoinNonEmpty(std::string_view sep, const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    std::string t = core::TrimSpace(p);
    if (t.empty()) continue;
    if (!out.empty()) out += sep;
    out += t;
  }
  return out;
}

std::string Today() { return core::LocalDate(core::ProgramClock().now()); }

std::string ShowDate(std::string_view d, std::string_view lang) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (d[i] < '0' || d[i] > '9') return false;
    return true;
  };
  // The length test must come first, since the tests after it index up to the tenth character.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-' || !digits(0, 4) || !digits(5, 2) || !digits(8, 2))
    return std::string(d);
  const int month = (d[5] - '0') * 10 + (d[6] - '0');
  const int day = (d[8] - '0') * 10 + (d[9] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::string(d);
  std::string_view y = d.substr(0, 4), m = d.substr(5, 2), dd = d.substr(8, 2);
  if (lang == "en") {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return std::string(dd) + " " + kMonths[month - 1] + " " + std::string(y);
  }
  return std::string(dd) + "-" + std::string(m) + "-" + std::string(y);
}

}  // namespace zlm::print
