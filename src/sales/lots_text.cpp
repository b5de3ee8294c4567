#include "sales/lots_text.h"

#include <cstdio>
#include <vector>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"

namespace zlm::sales {
namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDay(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  int most = days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  return d <= most;
}

std::vector<std::string_view> parts(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    std::size_t k = s.find(sep, at);
    out.push_back(s.substr(at, k == std::string_view::npos ? std::string_view::npos : k - at));
    if (k == std::string_view::npos) break;
    at = k + 1;
  }
  return out;
}

std::string ymd(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}
std::string ym(int y, int m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
  return buf;
}

// One lot date read into its stored form; false when it does not read.
bool readLotDate(std::string_view text, std::string& out) {
  std::string t = core::trimSpace(text);
  if (t.empty()) {
    out.clear();
    return true;
  }
  char sep = t.find('/') != std::string::npos ? '/' : '-';
  auto p = parts(t, sep);
  for (auto x : p)
    if (!digits(x)) return false;
  if (p.size() == 3) {
    if (p[0].size() == 4 && sep == '-') {  // year-month-day
      int y = num(p[0]), m = num(p[1]), d = num(p[2]);
      if (p[1].size() > 2 || p[2].size() > 2 || !validDay(y, m, d)) return false;
      out = ymd(y, m, d);
      return true;
    }
    if (p[2].size() != 4 || p[0].size() > 2 || p[1].size() > 2) return false;  // day/month/year
    int y = num(p[2]), m = num(p[1]), d = num(p[0]);
    if (!validDay(y, m, d)) return false;
    out = ymd(y, m, d);
    return true;
  }
  if (p.size() == 2) {
    if (p[0].size() == 4 && sep == '-') {  // year-month
      int y = num(p[0]), m = num(p[1]);
      if (p[1].size() > 2 || m < 1 || m > 12 || y < 1) return false;
      out = ym(y, m);
      return true;
    }
    if (p[0].size() > 2 || (p[1].size() != 4 && p[1].size() != 2)) return false;  // month/year
    int m = num(p[0]), y = num(p[1]);
    if (p[1].size() == 2) y += 2000;
    if (m < 1 || m > 12 || y < 1) return false;
    out = ym(y, m);
    return true;
  }
  return false;
}

std::string shown(std::string_view d) {
  if (d.size() == 10) return std::string(d.substr(8, 2)) + "/" + std::string(d.substr(5, 2)) + "/" + std::string(d.substr(0, 4));
  if (d.size() == 7) return std::string(d.substr(5, 2)) + "/" + std::string(d.substr(0, 4));
  return std::string(d);
}

bool after(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  return a.substr(0, n) > b.substr(0, n);
}

}  // namespace

bool isDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) return false;
  return validDay(num(s.substr(0, 4)), num(s.substr(5, 2)), num(s.substr(8, 2)));
}

void lotDates(std::string& mfg, std::string& expiry, std::string_view today) {
  std::string m, e;
  if (!readLotDate(mfg, m))
    throw core::InvalidError(core::format("Mfg date %q is not a valid date. Use MM/YYYY or DD/MM/YYYY.", mfg));
  if (!readLotDate(expiry, e))
    throw core::InvalidError(core::format("Expiry %q is not a valid date. Use MM/YYYY or DD/MM/YYYY.", expiry));
  if (!m.empty() && after(m, today)) throw core::InvalidError(core::format("Mfg date %s is in the future", shown(m)));
  if (!m.empty() && !e.empty() && after(m, e))
    throw core::InvalidError(core::format("Mfg date %s is after the expiry %s", shown(m), shown(e)));
  mfg = std::move(m);
  expiry = std::move(e);
}

}  // namespace zlm::sales
