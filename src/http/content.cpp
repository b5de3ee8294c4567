/*
 * Answers requests for content with validators and byte ranges, and reads and writes HTTP dates.
 * ServeContent sets the validator headers first, then asks current whether a 304 will do, then
 * lets rangeStands and askOf choose between the whole, one part and a 416, and only after the
 * status is written does the content's own callback send bytes. ParseHTTPDate tries three layouts
 * in turn; its helpers eat what they recognise from the front of one view, so their order is the
 * layout.
 */
#include "http/content.h"

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <string_view>
#include <vector>

#include "core/sys.h"

namespace zlm::http {
namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal count of bytes, digits only.
std::optional<int64_t> count(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Comparing end with the end of the text rejects "12x"; a number too large for int64_t fails
  // through ec instead of wrapping.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// What a Range header asks of content of size bytes.
struct Ask {
  // kWhole also stands for a range that is ignored, and leads to 200; kOutside also covers
  // malformed ranges such as "bytes=5" or "bytes=9-3", and leads to 416.
  enum Kind { kWhole, kOne, kOutside } kind = kWhole;
  int64_t from = 0, to = 0;  // one: both ends included
};

Ask askOf(std::string_view range, int64_t size) {
  range = trimSpace(range);
  constexpr std::string_view kUnit = "bytes=";
  if (range.size() < kUnit.size() || !EqualFold(range.substr(0, kUnit.size()), kUnit)) return {};
  std::string_view spec = trimSpace(range.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {Ask::kOutside};
  std::string_view first = trimSpace(spec.substr(0, dash)), last = trimSpace(spec.substr(dash + 1));
  if (first.empty()) {
    // The last n bytes.
    auto n = count(last);
    if (!n || *n == 0 || size == 0) return {Ask::kOutside};
    // Of 1000 bytes, "-200" gives 800 to 999; "-5000" asks for more than there is and gives 0 to
    // 999.
    return {Ask::kOne, *n >= size ? 0 : size - *n, size - 1};
  }
  auto from = count(first);
  // The last byte is size - 1, so a start equal to size is already outside, and empty content has
  // no valid start.
  if (!from || *from >= size) return {Ask::kOutside};
  int64_t to = size - 1;
  if (!last.empty()) {
    auto t = count(last);
    if (!t || *t < *from) return {Ask::kOutside};
    // An end past the content is cut, not refused: "900-5000" of 1000 bytes gives 900 to 999.
    to = std::min(*t, size - 1);
  }
  return {Ask::kOne, *from, to};
}

int64_t seconds(core::Time t) {
  // HTTP dates carry no fraction. Without the cut, a file changed at 12:00:00.7 would never equal
  // the 12:00:00 that was announced for it.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Whether If-Range lets the range through: the same strong tag, or exactly
// the announced time.
bool rangeStands(const Request& r, const Content& c) {
  std::string v(trimSpace(r.headers.get("If-Range")));
  if (v.empty()) return true;
  if (v.front() == '"' || v.rfind("W/", 0) == 0) return !c.etag.empty() && v == c.etag;
  auto when = ParseHTTPDate(v);
  // Equality, not "no newer than": a part may only be joined to the very version the client holds.
  // A date that cannot be read, or content without a time, fails here and the whole content is
  // sent.
  return when && c.modified && seconds(*when) == seconds(*c.modified);
}

// Whether the client's copy is the current one.
bool current(const Request& r, const Content& c) {
  // If-None-Match decides alone when present; If-Modified-Since is then not consulted, even if no
  // tag matches.
  if (r.headers.has("If-None-Match")) return !c.etag.empty() && NoneMatch(r, c.etag);
  if (!c.modified || !r.headers.has("If-Modified-Since")) return false;
  auto since = ParseHTTPDate(r.headers.get("If-Modified-Since"));
  return since && seconds(*c.modified) <= seconds(*since);
}

}  // namespace

std::vector<std::string_view> HeaderList(const Request& r, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : r.headers.all()) {
    if (!EqualFold(k, name)) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto part = trimSpace(rest.substr(0, comma));
      // Empty elements are dropped, so "a, ,b" yields a and b. The elements are views into the
      // header values, not copies.
      if (!part.empty()) out.push_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool NoneMatch(const Request& r, const std::string& etag) {
  for (auto tag : HeaderList(r, "If-None-Match")) {
    if (tag == "*") return true;
    // Only the client's tag loses its weak mark: W/"ab12" matches an etag of "ab12", quotes
    // included.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

std::string HTTPDate(core::Time t) {
  // Own English names rather than strftime's, which follow the process locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = core::UtcTm(static_cast<std::time_t>(seconds(t)));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

// Reads a day or month name, whole or in its three letters, in any case:
// its place in names, or -1.
int nameAt(std::string_view& in, const std::array<std::string_view, 12>& names, std::size_t count) {
  std::size_t n = 0;
  while (n < in.size() && std::isalpha(static_cast<unsigned char>(in[n]))) ++n;
  const std::string_view word = in.substr(0, n);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view full = names[i];
    // Three letters or the full length, nothing between: "Sep" and "September" pass, "Sept" does
    // not.
    if (word.size() != 3 && word.size() != full.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(word[k])) == std::tolower(static_cast<unsigned char>(full[k]));
    if (same) {
      // The view moves on only when a name matched; after -1 it still starts at the unread word.
      in.remove_prefix(n);
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Reads up to width digits (at least one), after any spaces.
bool numberAt(std::string_view& in, int width, int& out) {
  while (!in.empty() && in.front() == ' ') in.remove_prefix(1);
  int n = 0;
  out = 0;
  // Stopping at width keeps out small enough for an int. Further digits stay in the view, where
  // the next expected text fails on them.
  while (n < width && n < static_cast<int>(in.size()) && std::isdigit(static_cast<unsigned char>(in[n])))
    out = out * 10 + (in[n++] - '0');
  in.remove_prefix(static_cast<std::size_t>(n));
  return n > 0;
}

// Reads text itself, a space in it standing for any run of spaces.
bool textAt(std::string_view& in, std::string_view text) {
  for (char c : text) {
    // The run may be empty, so "Sun,06 Nov" reads like "Sun, 06 Nov".
    if (c == ' ') {
      while (!in.empty() && in.front() == ' ') in.remove_prefix(1);
      continue;
    }
    if (in.empty() || in.front() != c) return false;
    in.remove_prefix(1);
  }
  return true;
}

// Only seven entries are filled. Callers must pass 7 as count, or an empty word would match the
// empty eighth entry and be taken for a day.
constexpr std::array<std::string_view, 12> kDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                                      "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames{"January", "February", "March",     "April",
                                                        "May",     "June",     "July",      "August",
                                                        "September", "October", "November", "December"};

}  // namespace

std::optional<core::Time> ParseHTTPDate(const std::string& s) {
  // IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form
  // ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime's ("Sun Nov  6 08:49:37
  // 1994"); names whole or short, in any case, as the C library reads them.
  for (int form = 0; form < 3; ++form) {
    // Each form starts again from the full string and a zeroed tm, as a failed try may have eaten
    // part of the one and filled part of the other.
    std::string_view in(s);
    std::tm tm{};
    int year = 0;
    bool ok = nameAt(in, kDayNames, 7) >= 0;
    if (form == 0) {
      ok = ok && textAt(in, ", ") && numberAt(in, 2, tm.tm_mday) && textAt(in, " ") &&
           (tm.tm_mon = nameAt(in, kMonthNames, 12)) >= 0 && numberAt(in, 4, year);
    } else if (form == 1) {
      ok = ok && textAt(in, ", ") && numberAt(in, 2, tm.tm_mday) && textAt(in, "-") &&
           (tm.tm_mon = nameAt(in, kMonthNames, 12)) >= 0 && textAt(in, "-") && numberAt(in, 2, year);
      // 68 becomes 2068 and 69 becomes 1969.
      year += year < 69 ? 2000 : 1900;  // as the C library reads two digits
    } else {
      ok = ok && textAt(in, " ") && (tm.tm_mon = nameAt(in, kMonthNames, 12)) >= 0 && numberAt(in, 2, tm.tm_mday);
    }
    ok = ok && numberAt(in, 2, tm.tm_hour) && textAt(in, ":") && numberAt(in, 2, tm.tm_min) && textAt(in, ":") &&
         numberAt(in, 2, tm.tm_sec);
    if (form == 2)
      ok = ok && numberAt(in, 4, year);
    else
      ok = ok && textAt(in, " GMT");
    // Text left over after a full match also rejects the form.
    if (!ok || !in.empty()) continue;
    // Seconds up to 61 leave room for leap seconds.
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 61) continue;
    tm.tm_year = year - 1900;
    const std::time_t t = core::UtcSeconds(tm);
    // -1 is taken as failure, so the last second before 1970 also reads as no date.
    if (t == -1) continue;
    return core::Time(std::chrono::seconds(t));
  }
  return std::nullopt;
}

void ServeContent(const Request& r, ResponseWriter& w, const Content& c) {
  w.header().set("Accept-Ranges", "bytes");
  if (!c.etag.empty()) w.header().set("ETag", c.etag);
  if (c.modified) w.header().set("Last-Modified", HTTPDate(*c.modified));
  const bool head = r.method == "HEAD";
  // Checked before Range, so a client whose copy is current gets a 304 even when it asked for a
  // part.
  if ((head || r.method == "GET") && current(r, c)) {
    w.header().del("Content-Type");
    w.header().del("Content-Encoding");
    w.writeHeader(304);
    return;
  }
  Ask ask;
  if (r.headers.has("Range") && rangeStands(r, c)) ask = askOf(r.headers.get("Range"), c.size);
  if (ask.kind == Ask::kOutside) {
    w.header().set("Content-Range", "bytes */" + std::to_string(c.size));
    // The callback takes over the type, status and body; the validators and Content-Range are
    // already set.
    if (c.outOfRange) return c.outOfRange(w);
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(416);
    w.write("invalid range: failed to overlap\n");
    return;
  }
  int64_t from = 0, n = c.size;
  int status = 200;
  if (ask.kind == Ask::kOne) {
    from = ask.from;
    // Both ends count: 800 to 999 is 200 bytes.
    n = ask.to - ask.from + 1;
    status = 206;
    w.header().set("Content-Range",
                   "bytes " + std::to_string(ask.from) + "-" + std::to_string(ask.to) + "/" + std::to_string(c.size));
  }
  w.header().set("Content-Length", std::to_string(n));
  w.writeHeader(status);
  // A HEAD ends here with the same status and length a GET would get.
  if (!head && n > 0) c.send(from, n);
}

}  // namespace zlm::http
