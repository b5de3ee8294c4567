/*
 * Turns the rows of lists and reports into either paged JSON text or an XLSX download, with the
 * cell formatting both need. Workbook data passes from titled or titledFrom, which put the heading
 * block on top, into sendSheets, which sets the download headers and writes the archive. Rows are
 * handed over complete or drawn from a RowSource during that writing, so whatever a source refers
 * to must live until the send function returns. Handlers choose the form with wantsXLSX, and
 * pageOf follows the same choice, so a download is never cut to one page.
 */
#include "api/export.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cmath>
#include <exception>

#include "api/export_labels.h"
#include "api/server.h"
#include "company/company.h"
#include "core/clock.h"
#include "core/fmt.h"
#include "core/log.h"

namespace zlm::api {
namespace {

std::string trim(std::string s, std::string_view cut) {
  auto b = s.find_first_not_of(cut);
  // Text made only of cut characters ends here; substr with npos as its start would throw.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(cut);
  return s.substr(b, e - b + 1);
}

// Every run of characters other than ASCII letters, digits, ".", "_" and "-"
// as one "-", "-" trimmed from both ends.
std::string plainFileName(std::string_view name) {
  // Static, so the pattern is compiled once and shared by later calls. "Stock / List" becomes
  // "Stock-List", while a title wholly in Hindi or Arabic letters becomes empty and needs the
  // caller's fallback.
  static const RE2 runs("[^A-Za-z0-9._-]+");
  std::string s(name);
  RE2::GlobalReplace(&s, runs, "-");
  return trim(s, "-");
}

// Every run of \ / : * ? " < > | and control characters as one "-"; "-",
// blanks and "." trimmed from both ends.
std::string utf8FileName(std::string_view name) {
  static const RE2 runs(R"([\\/:*?"<>|\x00-\x1f]+)");
  std::string s(name);
  RE2::GlobalReplace(&s, runs, "-");
  return trim(s, "- .");
}

std::string percentEncode(std::string_view s) {
  static constexpr std::string_view kKept = "-_.~$&+:=@";
  std::string out;
  // Works byte by byte, and unsigned: a UTF-8 "é" gives "%C3%A9". A signed char would be widened
  // with its sign and print more than two hex digits.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += core::Format("%%%02X", static_cast<unsigned>(c));
    }
  }
  return out;
}

// Empty text passes too, so the caller has to check the length itself.
bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool wantsXLSX(const Request& r) { return r.queryValue("format") == "xlsx"; }

store::Page pageOf(const Request& r) {
  if (wantsXLSX(r) || r.queryValue("all") == "1") return {};
  store::Page p;
  p.Offset = core::ParseInt(r.queryValue("offset")).value_or(0);
  const int64_t limit = core::ParseInt(r.queryValue("limit")).value_or(0);
  // A limit out of range falls back to 100 instead of being clamped: 5000 gives 100 rows, not
  // 1000, as do 0, a missing limit and one that can't be parsed.
  p.Limit = limit >= 1 && limit <= 1000 ? limit : 100;
  return p;
}

std::string langOf(const Request& r) {
  std::string l = r.queryValue("lang");
  return l == "hi" || l == "ar" ? l : "en";
}

std::string showDate(std::string_view s) {
  // The length is tested first because the fixed positions after it rely on it. With only digits
  // left in the three parts, std::stoi below can neither throw nor meet a sign.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) ||
      !digits(s.substr(8, 2))) {
    return std::string(s);
  }
  const int y = std::stoi(std::string(s.substr(0, 4)));
  const int m = std::stoi(std::string(s.substr(5, 2)));
  const int d = std::stoi(std::string(s.substr(8, 2)));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Has to come before kDays is indexed with m - 1.
  if (m < 1 || m > 12) return std::string(s);
  // 2024-02-29 passes with most at 29, while 2023-02-29 comes back unchanged. 1900 is no leap
  // year, 2000 is one.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int most = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (d < 1 || d > most) return std::string(s);
  return std::string(s.substr(8, 2)) + "-" + std::string(s.substr(5, 2)) + "-" + std::string(s.substr(0, 4));
}

std::string periodText(std::string_view lang, std::string_view from, std::string_view to) {
  if (!from.empty()) return showDate(from) + " \u2013 " + showDate(to);
  return labelOf(exportLabels(), "as_on", lang) + " " + showDate(to);
}

std::string qty(double q) {
  // 0.0625 becomes 62.5, rounds to 63 and ends as "0.063"; -0.0004 rounds to a negative zero,
  // which the next line replaces.
  double v = std::round(q * 1000) / 1000;  // std::round rounds halves away from zero
  if (v == 0) v = 0;                       // no "-0"
  std::string s = core::ShortestDouble(v);
  if (s.find_first_of("eE") == std::string::npos) return s;
  // Too large or too small for the plain form of the shortest text.
  s = core::Format("%.3f", v);
  // The three decimals guarantee a point, where the stripping of zeros stops at the latest, so
  // 1e21 keeps all its integer zeros and loses only the bare point.
  s = s.substr(0, s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string moneyCell(int64_t paise) {
  // Negated as unsigned, because the lowest int64_t has no positive counterpart. The sign is
  // printed separately: for -5 paise a / 100 is 0, and "-0.05" would otherwise lose its minus.
  const uint64_t a = paise < 0 ? 0 - static_cast<uint64_t>(paise) : static_cast<uint64_t>(paise);
  return core::Format("%s%d.%02d", paise < 0 ? "-" : "", a / 100, a % 100);
}

std::string pagedText(std::string_view rows, int64_t total, const std::map<std::string, int64_t>& sums) {
  std::string out = "{\"rows\":";
  // Copied in unparsed, so rows must already be valid JSON or the whole answer is broken.
  out += rows;
  out += ",\"total\":";
  out += std::to_string(total);
  if (!sums.empty()) {
    core::Json o = core::Json::object();
    for (const auto& [k, v] : sums) o[k] = v;
    out += ",\"sums\":";
    core::AppendJson(out, o);
  }
  out += '}';
  return out;
}

sheet::Sheet titled(Server& s, const Request& r, std::string name, const std::vector<std::string>& titles,
                    std::set<int> textCols, std::vector<std::string> heading, Rows rows, std::vector<double> widths) {
  std::string company;
  try {
    // Each titled sheet reads the profile anew, in a read of its own.
    const auto c = s.read([](sqlite::Conn& q) { return company::LoadCompany(q); });
    company = c.PrintName.empty() ? c.Name : c.PrintName;
  } catch (const std::exception& e) {
    // The workbook still goes out, only without the company's line.
    core::Logf("export %s: company profile: %v", name, e);
  }
  sheet::Sheet sh;
  // Moved only here, since the log line above still needs the name.
  sh.Name = std::move(name);
  sh.Rows.reserve(rows.size() + titles.size() + 2);
  if (!company.empty()) sh.Rows.push_back({company});
  for (const auto& t : titles) sh.Rows.push_back({t});
  sh.Rows.push_back(std::move(heading));
  // Counted before any data row is added: company, two titles and heading give 4, or 3 when the
  // company's line is missing.
  sh.HeadRows = static_cast<int>(sh.Rows.size());
  for (auto& row : rows) sh.Rows.push_back(std::move(row));
  sh.Widths = std::move(widths);
  sh.TextCols = std::move(textCols);
  sh.RTL = langOf(r) == "ar";
  return sh;
}

sheet::Sheet titledFrom(Server& s, const Request& r, std::string name, const std::vector<std::string>& titles,
                        std::set<int> textCols, std::vector<std::string> heading, RowSource more,
                        std::vector<double> widths) {
  sheet::Sheet sh =
      titled(s, r, std::move(name), titles, std::move(textCols), std::move(heading), Rows{}, std::move(widths));
  sh.More = std::move(more);
  return sh;
}

RowSource spooled(Rows head, sheet::RowSpool& spool, Rows tail) {
  // The closure owns head and tail but only refers to spool. Rows are moved out as they are read,
  // so the source serves a single pass.
  return [head = std::move(head), &spool, tail = std::move(tail), at = std::size_t{0},
          after = std::size_t{0}](std::vector<std::string>& row) mutable {
    if (at < head.size()) {
      row = std::move(head[at++]);
      return true;
    }
    // Asked again before every tail row, so the spool must keep answering false once it has run
    // out.
    if (spool.next(row)) return true;
    if (after < tail.size()) {
      row = std::move(tail[after++]);
      return true;
    }
    return false;
  };
}

std::string downloadDisposition(std::string_view title, std::string_view stamp) {
  std::string plain = plainFileName(title);
  if (plain.empty()) plain = "export";
  std::string full = utf8FileName(title);
  if (full.empty()) full = plain;
  return core::Format("attachment; filename=\"%s-%s.xlsx\"; filename*=UTF-8''%s-%s.xlsx", plain, stamp,
                      percentEncode(full), stamp);
}

void sendSheets(Server& s, ResponseWriter& w, const Request& r, std::string_view title,
                std::vector<sheet::Sheet> sheets) {
  std::string stamp = core::LocalDate(core::ProgramClock().now());
  std::erase(stamp, '-');
  w.header().set("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  w.header().set("Cache-Control", "no-store");
  w.header().set("Content-Disposition", downloadDisposition(title, stamp));
  try {
    sheet::WriteXLSX([&w](std::string_view piece) { return w.write(piece); }, sheets);
  } catch (const std::exception& e) {
    // The archive is finished before its first byte goes out, so a failure
    // to build it still gets a clean error answer.
    w.header().del("Content-Disposition");
    WriteErr(w, e);
  }
}

void sendXLSX(Server& s, ResponseWriter& w, const Request& r, const std::string& title,
              const std::vector<std::string>& titles, std::vector<std::string> heading, Rows rows,
              std::vector<double> widths, std::set<int> textCols) {
  std::vector<sheet::Sheet> sheets;
  // push_back moves the sheet in, where a braced list would copy all its rows.
  sheets.push_back(titled(s, r, title, titles, std::move(textCols), std::move(heading), std::move(rows),
                          std::move(widths)));
  sendSheets(s, w, r, title, std::move(sheets));
}

void sendXLSXFrom(Server& s, ResponseWriter& w, const Request& r, const std::string& title,
                  const std::vector<std::string>& titles, std::vector<std::string> heading, RowSource more,
                  std::vector<double> widths, std::set<int> textCols) {
  std::vector<sheet::Sheet> sheets;
  sheets.push_back(
      titledFrom(s, r, title, titles, std::move(textCols), std::move(heading), std::move(more), std::move(widths)));
  sendSheets(s, w, r, title, std::move(sheets));
}

bool ledgerRule(const users::Perms& p, const RuleRequest& r) {
  // substr accepts ids shorter than two characters, so an empty id simply falls to the accounts
  // right.
  if (r.id.substr(0, 2) == "p:") return p.parties;
  return p.accounts;
}

}  // namespace zlm::api
