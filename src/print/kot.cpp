#include "print/kot.h"

#include <ctime>

#include "core/embed.h"
#include "core/errors.h"
#include "print/labels.h"
#include "print/template.h"

namespace zlm::print {
namespace {

struct KotRow {
  const char* key;
  const char* en;
  const char* hi;
  const char* ar;
};

// clang-format off
const KotRow kKotLabels[] = {
  {"kot", "KOT", "KOT", "طلب مطبخ"},
  {"cancelled", "CANCELLED", "रद्द करें", "ملغى"},
  {"guests", "Guests", "मेहमान", "الضيوف"},
  {"reason", "Reason", "कारण", "السبب"},
  {"table", "Table", "टेबल", "طاولة"},
  {"takeaway", "Parcel", "पार्सल", "سفري"},
  {"delivery", "Delivery", "डिलीवरी", "توصيل"},
  {"main", "Main kitchen", "मुख्य किचन", "المطبخ الرئيسي"},
  {"running", "RUNNING ORDER · SERVE FIRST", "रनिंग ऑर्डर · पहले दें", "طلب إضافي · قدّمه أولاً"},
  {"fresh", "NEW ORDER", "नया ऑर्डर", "طلب جديد"},
};
// clang-format on

const char* textIn(const KotRow& r, std::string_view lang) {
  if (lang == "hi") return r.hi;
  if (lang == "ar") return r.ar;
  return r.en;
}

// The ticket template, parsed once: a broken one stops the first ticket, not
// the program.
const TemplateSet& ticket() {
  static const TemplateSet t = [] {
    auto text = core::embedded().read("templates/kot.html");
    if (!text) throw core::IOError("ticket template: templates/kot.html is missing");
    return TemplateSet::Parse(*text);
  }();
  return t;
}

// Digits only, then the RFC 3339 fields; false for anything else.
bool digitsAt(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool parseRFC3339(std::string_view s, std::time_t& out) {
  int y, mo, d, h, mi, sec;
  if (!digitsAt(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, mo) || s[7] != '-' ||
      !digitsAt(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digitsAt(s, 11, 2, h) || s[13] != ':' ||
      !digitsAt(s, 14, 2, mi) || s[16] != ':' || !digitsAt(s, 17, 2, sec))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  std::size_t i = 19;
  if (s[i] == '.') {
    std::size_t from = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return false;
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digitsAt(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digitsAt(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return false;
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    i += 6;
  } else {
    return false;
  }
  if (i != s.size()) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  out = timegm(&tm) - offset;
  return true;
}

}  // namespace

std::string KotLabel(std::string_view lang, std::string_view key) {
  const std::string lg = normLang(lang);
  for (const KotRow& r : kKotLabels)
    if (key == r.key) return textIn(r, lg);
  return "";
}

std::string KotTime(std::string_view t) {
  std::time_t at;
  if (!parseRFC3339(t, at)) return std::string(t);
  std::tm local{};
  localtime_r(&at, &local);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d:%02d", local.tm_mday, kMonths[local.tm_mon], local.tm_hour,
                local.tm_min);
  return buf;
}

std::string RenderKOT(int dots, std::string_view lang, const KotDoc& k) {
  const std::string lg = normLang(lang);
  Value::Map labels;
  for (const KotRow& r : kKotLabels) labels.emplace(r.key, std::string(textIn(r, lg)));
  Value::List lines;
  for (const KotDocLine& l : k.Lines) lines.push_back(Value::Map{{"Qty", l.Qty}, {"Name", l.Name}, {"Note", l.Note}});
  Value doc = Value::Map{{"Shop", k.Shop},     {"No", k.No},         {"Cancel", k.Cancel}, {"Running", k.Running},
                         {"Station", k.Station}, {"Where", k.Where},   {"At", k.At},         {"By", k.By},
                         {"Guests", k.Guests}, {"Reason", k.Reason}, {"Note", k.Note},     {"Lines", Value(std::move(lines))}};
  Value root = Value::Map{{"K", doc},
                          {"L", Value(std::move(labels))},
                          {"Lang", lg},
                          {"Dir", lg == "ar" ? "rtl" : "ltr"},
                          {"Width", dots == 384 ? 192 : 288}};
  return ticket().Execute("kot", root);
}

}  // namespace zlm::print
