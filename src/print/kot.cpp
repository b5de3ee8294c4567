/*
 * Builds the kitchen ticket page and the small texts that go on it. RenderKOT copies a KotDoc and
 * one language's labels into a value tree and runs the embedded HTML template over it. The label
 * lookups go through NormLang first, so RenderKOT and KotLabel fall back to English for the same
 * languages. The label table is constant and the template is parsed on first use, then shared by
 * later tickets.
 */
#include "print/kot.h"

#include <ctime>

#include "core/clock.h"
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
  // Expects a code already passed through NormLang; whatever is neither "hi" nor "ar" gets the
  // English text.
  if (lang == "hi") return r.hi;
  if (lang == "ar") return r.ar;
  return r.en;
}

// The ticket template, parsed once: a broken one stops the first ticket, not
// the program.
const TemplateSet& ticket() {
  // If reading or parsing throws, the static stays unset, so the next ticket tries again.
  static const TemplateSet t = [] {
    auto text = core::Embedded().read("templates/kot.html");
    if (!text) throw core::IOError("ticket template: templates/kot.html is missing");
    return TemplateSet::Parse(*text);
  }();
  return t;
}

}  // namespace

std::string KotLabel(std::string_view lang, std::string_view key) {
  const std::string lg = NormLang(lang);
  for (const KotRow& r : kKotLabels)
    if (key == r.key) return textIn(r, lg);
  return "";
}

std::string KotTime(std::string_view t) {
  std::optional<core::Time> time = core::ParseRFC3339(t);
  // Text that does not parse is printed as it came, so a ticket still shows something.
  if (!time) return std::string(t);
  std::time_t at = std::chrono::system_clock::to_time_t(*time);
  std::tm local{};
  // localtime_r fills the caller's own struct, so tickets made on several threads don't overwrite
  // each other's time.
  localtime_r(&at, &local);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d:%02d", local.tm_mday, kMonths[local.tm_mon], local.tm_hour,
                local.tm_min);
  return buf;
}

std::string RenderKOT(int dots, std::string_view lang, const KotDoc& k) {
  const std::string lg = NormLang(lang);
  Value::Map labels;
  for (const KotRow& r : kKotLabels) labels.emplace(r.key, std::string(textIn(r, lg)));
  Value::List lines;
  for (const KotDocLine& l : k.Lines) lines.push_back(Value::Map{{"Qty", l.Qty}, {"Name", l.Name}, {"Note", l.Note}});
  // These keys are the names the template looks up, so renaming one means changing the template
  // too.
  Value doc = Value::Map{{"Shop", k.Shop},     {"No", k.No},         {"Cancel", k.Cancel}, {"Running", k.Running},
                         {"Station", k.Station}, {"Where", k.Where},   {"At", k.At},         {"By", k.By},
                         {"Guests", k.Guests}, {"Reason", k.Reason}, {"Note", k.Note},     {"Lines", Value(std::move(lines))}};
  // Arabic turns the page right to left.
  Value root = Value::Map{{"K", doc},
                          {"L", Value(std::move(labels))},
                          {"Lang", lg},
                          {"Dir", lg == "ar" ? "rtl" : "ltr"},
                          {"Width", dots == 384 ? 192 : 288}};
  return ticket().Execute("kot", root);
}

}  // namespace zlm::print
