// The built-in WhatsApp templates and their rendering.
#include "whatsapp/templates.h"

#include <array>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace zlm::whatsapp {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Language -> template key -> text; every language has the same 20 keys.
const std::map<std::string, Table, std::less<>>& templates() {
  // A key is a message kind, or "status:" and a status id, optionally followed by "/" and a
  // business type; the bare "status:" serves a status with no text of its own. RenderWA drops
  // whole lines, so an optional placeholder has to stand on a line that can go with it: {due}
  // beside {no} would take the bill number away from a paid bill. The table is built on first use
  // and then only read, so references into it stay good.
  static const std::map<std::string, Table, std::less<>> all{
      {"hi",
       {
           {"sale",
            "नमस्ते {name} जी 🙏\n{shop} से खरीदारी के लिए धन्यवाद।\nबिल नं.: {no} ({date})\nकुल रकम: {amount}\nबाकी रकम: "
            "{due}\nफिर पधारें!"},
           {"sale/restaurant",
            "नमस्ते {name} जी 🙏\n{shop} में आने के लिए धन्यवाद! 🍽️\nबिल नं.: {no} ({date})\nकुल रकम: {amount}\nफिर "
            "पधारें!"},
           {"sale/pharmacy",
            "नमस्ते {name} जी 🙏\n{shop} से दवाइयाँ लेने के लिए धन्यवाद। 💊\nबिल नं.: {no} ({date})\nकुल रकम: {amount}\nबाकी रकम: "
            "{due}\nदवाइयाँ डॉक्टर की सलाह के अनुसार समय पर लें। जल्दी स्वस्थ हों!"},
           {"sale_order",
            "नमस्ते {name} जी 🙏\nआपका ऑर्डर दर्ज हो गया है।\nऑर्डर नं.: {no} ({date})\nकुल रकम: {amount}\nएडवांस: {paid}\n– "
            "{shop}"},
           {"sale_challan", "नमस्ते {name} जी 🙏\nआपका सामान चालान नं. {no} ({date}) के साथ भेजा गया है।\n– {shop}"},
           {"sale_return",
            "नमस्ते {name} जी,\nआपका रिटर्न दर्ज हो गया है।\nरिटर्न नं.: {no} ({date})\nरकम: {amount}\n– {shop}"},
           {"receipt", "नमस्ते {name} जी 🙏\n{date} को आपसे {amount} मिल गए, धन्यवाद!\nअब बाकी: {balance}\n– {shop}"},
           {"due", "नमस्ते {name} जी 🙏\n{shop} में आपका {balance} बाकी है।\nकृपया सुविधा अनुसार जमा कर दें। धन्यवाद!\n{phone}"},
           {"ready", "नमस्ते {name} जी 🙏\nआपका ऑर्डर (बिल नं. {no}) तैयार है।\nकृपया {shop} से ले जाएँ। धन्यवाद!"},
           {"ready/garments", "नमस्ते {name} जी 🙏\nआपके कपड़े (बिल नं. {no}) तैयार हैं।\nकृपया {shop} से ले जाएँ। धन्यवाद!"},
           {"ready/optical", "नमस्ते {name} जी 🙏\nआपका चश्मा (बिल नं. {no}) तैयार है।\nकृपया {shop} से ले जाएँ। धन्यवाद!"},
           {"status:", "नमस्ते {name} जी 🙏\nआपके ऑर्डर (बिल नं. {no}) का स्टेटस अब: {status}\n– {shop}"},
           {"status:pending",
            "नमस्ते {name} जी 🙏\nआपका ऑर्डर (बिल नं. {no}) दर्ज है, काम चल रहा है।\nतैयार होते ही बताएँगे।\n– {shop}"},
           {"status:pending/garments",
            "नमस्ते {name} जी 🙏\nआपके कपड़े (बिल नं. {no}) सिलाई में दे दिए गए हैं।\nतैयार होते ही बताएँगे।\n– {shop}"},
           {"status:pending/optical",
            "नमस्ते {name} जी 🙏\nआपका चश्मा (बिल नं. {no}) बनने के लिए दे दिया गया है।\nतैयार होते ही बताएँगे।\n– {shop}"},
           {"status:delayed",
            "नमस्ते {name} जी 🙏\nमाफ़ कीजिए, आपके ऑर्डर (बिल नं. {no}) में थोड़ी देरी हो रही है।\nतैयार होते ही तुरंत बताएँगे।\n– "
            "{shop}"},
           {"status:delivered",
            "नमस्ते {name} जी 🙏\nआपका ऑर्डर (बिल नं. {no}) आपको दे दिया गया है।\nबाकी रकम: {due}\n{shop} चुनने के लिए धन्यवाद!"},
           {"status:delivered/optical",
            "नमस्ते {name} जी 🙏\nआपका चश्मा (बिल नं. {no}) आपको दे दिया गया है।\nबाकी रकम: {due}\n{shop} चुनने के लिए धन्यवाद!"},
           {"test", "✅ {shop} का WhatsApp जुड़ गया है। अब बिल अपने-आप ग्राहकों को जाएँगे।"},
           {"lens_order",
            "नमस्ते {name} जी 🙏\nकृपया यह लेंस ऑर्डर बना दीजिए।\nऑर्डर नं.: {no} ({date})\n\n{lens}\n\n– {shop}\n{phone}"},
       }},
      {"en",
       {
           {"sale",
            "Hello {name} 🙏\nThank you for shopping at {shop}.\nBill no.: {no} ({date})\nTotal: {amount}\nBalance due: "
            "{due}\nSee you again!"},
           {"sale/restaurant",
            "Hello {name} 🙏\nThank you for dining at {shop}! 🍽️\nBill no.: {no} ({date})\nTotal: {amount}\nSee "
            "you again!"},
           {"sale/pharmacy",
            "Hello {name} 🙏\nThank you for buying your medicines at {shop}. 💊\nBill no.: {no} ({date})\nTotal: "
            "{amount}\nBalance due: {due}\nPlease take them on time as your doctor advised. Get well soon!"},
           {"sale_order",
            "Hello {name} 🙏\nYour order is booked.\nOrder no.: {no} ({date})\nTotal: {amount}\nAdvance: {paid}\n– "
            "{shop}"},
           {"sale_challan", "Hello {name} 🙏\nYour goods are on their way with challan no. {no} ({date}).\n– {shop}"},
           {"sale_return",
            "Hello {name},\nYour return is recorded.\nReturn no.: {no} ({date})\nAmount: {amount}\n– {shop}"},
           {"receipt",
            "Hello {name} 🙏\nWe received {amount} from you on {date}. Thank you!\nBalance now: {balance}\n– {shop}"},
           {"due", "Hello {name} 🙏\n{balance} is due at {shop}.\nPlease pay at your convenience. Thank you!\n{phone}"},
           {"ready", "Hello {name} 🙏\nYour order (bill no. {no}) is ready.\nPlease collect it from {shop}. Thank you!"},
           {"ready/garments",
            "Hello {name} 🙏\nYour clothes (bill no. {no}) are ready.\nPlease collect them from {shop}. Thank you!"},
           {"ready/optical",
            "Hello {name} 🙏\nYour glasses (bill no. {no}) are ready.\nPlease collect them from {shop}. Thank you!"},
           {"status:", "Hello {name} 🙏\nYour order (bill no. {no}) is now: {status}\n– {shop}"},
           {"status:pending",
            "Hello {name} 🙏\nYour order (bill no. {no}) is booked and in progress.\nWe will tell you as soon as it is "
            "ready.\n– {shop}"},
           {"status:pending/garments",
            "Hello {name} 🙏\nYour clothes (bill no. {no}) have gone for stitching.\nWe will tell you as soon as they "
            "are ready.\n– {shop}"},
           {"status:pending/optical",
            "Hello {name} 🙏\nYour glasses (bill no. {no}) have gone for making.\nWe will tell you as soon as they are "
            "ready.\n– {shop}"},
           {"status:delayed",
            "Hello {name} 🙏\nSorry, your order (bill no. {no}) is taking a little longer.\nWe will tell you as soon as "
            "it is ready.\n– {shop}"},
           {"status:delivered",
            "Hello {name} 🙏\nYour order (bill no. {no}) has been handed over to you.\nBalance due: {due}\nThank you "
            "for choosing {shop}!"},
           {"status:delivered/optical",
            "Hello {name} 🙏\nYour glasses (bill no. {no}) have been handed over to you.\nBalance due: {due}\nThank you "
            "for choosing {shop}!"},
           {"test", "✅ {shop}'s WhatsApp is linked. Bills will now reach customers by themselves."},
           {"lens_order",
            "Hello {name} 🙏\nPlease make this lens order.\nOrder no.: {no} ({date})\n\n{lens}\n\n– {shop}\n{phone}"},
       }},
      {"ar",
       {
           {"sale",
            "مرحباً {name} 🙏\nشكراً لتسوقك من {shop}.\nرقم الفاتورة: {no} ({date})\nالإجمالي: {amount}\nالمتبقي: "
            "{due}\nنتشرف بزيارتك مجدداً!"},
           {"sale/restaurant",
            "مرحباً {name} 🙏\nشكراً لزيارتك {shop}! 🍽️\nرقم الفاتورة: {no} ({date})\nالإجمالي: {amount}\nنتشرف "
            "بزيارتك مجدداً!"},
           {"sale/pharmacy",
            "مرحباً {name} 🙏\nشكراً لشراء أدويتك من {shop}. 💊\nرقم الفاتورة: {no} ({date})\nالإجمالي: {amount}\nالمتبقي: "
            "{due}\nيرجى تناولها في موعدها حسب إرشادات الطبيب. نتمنى لك الشفاء العاجل!"},
           {"sale_order",
            "مرحباً {name} 🙏\nتم تسجيل طلبك.\nرقم الطلب: {no} ({date})\nالإجمالي: {amount}\nالدفعة المقدمة: {paid}\n– "
            "{shop}"},
           {"sale_challan", "مرحباً {name} 🙏\nتم إرسال بضاعتك مع إذن التسليم رقم {no} ({date}).\n– {shop}"},
           {"sale_return", "مرحباً {name}،\nتم تسجيل المرتجع.\nرقم المرتجع: {no} ({date})\nالمبلغ: {amount}\n– {shop}"},
           {"receipt",
            "مرحباً {name} 🙏\nاستلمنا منك {amount} بتاريخ {date}. شكراً لك!\nالمتبقي الآن: {balance}\n– {shop}"},
           {"due",
            "مرحباً {name} 🙏\nلديك مبلغ {balance} مستحق لدى {shop}.\nيرجى السداد في الوقت المناسب لك. شكراً!\n{phone}"},
           {"ready", "مرحباً {name} 🙏\nطلبك (فاتورة رقم {no}) جاهز.\nيرجى استلامه من {shop}. شكراً!"},
           {"ready/garments", "مرحباً {name} 🙏\nملابسك (فاتورة رقم {no}) جاهزة.\nيرجى استلامها من {shop}. شكراً!"},
           {"ready/optical", "مرحباً {name} 🙏\nنظارتك (فاتورة رقم {no}) جاهزة.\nيرجى استلامها من {shop}. شكراً!"},
           {"status:", "مرحباً {name} 🙏\nحالة طلبك (فاتورة رقم {no}) الآن: {status}\n– {shop}"},
           {"status:pending",
            "مرحباً {name} 🙏\nتم تسجيل طلبك (فاتورة رقم {no}) والعمل جارٍ عليه.\nسنخبرك فور جاهزيته.\n– {shop}"},
           {"status:pending/garments",
            "مرحباً {name} 🙏\nملابسك (فاتورة رقم {no}) قيد الخياطة.\nسنخبرك فور جاهزيتها.\n– {shop}"},
           {"status:pending/optical",
            "مرحباً {name} 🙏\nنظارتك (فاتورة رقم {no}) قيد التجهيز.\nسنخبرك فور جاهزيتها.\n– {shop}"},
           {"status:delayed",
            "مرحباً {name} 🙏\nنعتذر، طلبك (فاتورة رقم {no}) سيتأخر قليلاً.\nسنخبرك فور جاهزيته.\n– {shop}"},
           {"status:delivered",
            "مرحباً {name} 🙏\nتم تسليم طلبك (فاتورة رقم {no}).\nالمتبقي: {due}\nشكراً لاختيارك {shop}!"},
           {"status:delivered/optical",
            "مرحباً {name} 🙏\nتم تسليم نظارتك (فاتورة رقم {no}).\nالمتبقي: {due}\nشكراً لاختيارك {shop}!"},
           {"test", "✅ تم ربط واتساب {shop}. ستصل الفواتير إلى العملاء تلقائياً."},
           {"lens_order",
            "مرحباً {name} 🙏\nيرجى تجهيز طلب العدسات هذا.\nرقم الطلب: {no} ({date})\n\n{lens}\n\n– {shop}\n{phone}"},
       }},
  };
  return all;
}

// The std::less<> comparator lets a string_view be looked up without building a string first.
const Table& tableOf(std::string_view lang) {
  const auto& all = templates();
  auto it = all.find(lang);
  // The English table has to exist: its iterator is used without a check.
  return it != all.end() ? it->second : all.find("en")->second;
}

// One word in three languages. The views point at string literals, so copying a Words copies no
// text; in() sends anything but "hi" and "ar" to English, the same fallback as tableOf.
struct Words {
  std::string_view en, hi, ar;
  std::string_view in(std::string_view lang) const { return lang == "hi" ? hi : lang == "ar" ? ar : en; }
};

struct StatusWord {
  std::string_view id;
  Words words;
};

// WAStatusWord compares these ids exactly, case included, so they have to be spelled like the ids
// in the "status:" keys above.
constexpr std::array<StatusWord, 4> kStatusWords{{
    {"pending", {"Pending", "बाकी", "معلّق"}},
    {"ready", {"Ready", "तैयार", "جاهز"}},
    {"delayed", {"Delayed", "देरी", "متأخر"}},
    {"delivered", {"Delivered", "दे दिया", "تم التسليم"}},
}};

constexpr Words kNoteWord{"Note", "नोट", "ملاحظة"};
constexpr Words kCustomerWord{"Customer", "ग्राहक", "عميلنا العزيز"};

// Keys whose line goes when they have no value.
bool optionalKey(std::string_view key) { return key == "paid" || key == "due" || key == "balance" || key == "phone"; }

// Tests the byte range and not the locale, so "{Name}" and letters of other scripts are plain text
// to the renderer.
bool lowerASCII(char c) { return c >= 'a' && c <= 'z'; }

// One line with its placeholders filled; false when it is to be left out.
bool renderLine(std::string_view line, const std::map<std::string, std::string>& values, std::string& out) {
  // Filling goes on after the line is marked for dropping, so out then holds text that the caller
  // has to discard: "Balance due: {due}" with an empty due leaves "Balance due: " in out and
  // returns false.
  bool keep = true;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '{') {
      std::size_t j = i + 1;
      while (j < line.size() && lowerASCII(line[j])) ++j;
      // At least one letter and a closing brace straight after the letters are needed, so "{}" and
      // "{no" stay as typed. When the test fails, only the "{" is copied below and scanning goes
      // on with the next byte, so in "{a{name}" the name is still filled.
      if (j > i + 1 && j < line.size() && line[j] == '}') {
        const std::string key(line.substr(i + 1, j - i - 1));
        auto it = values.find(key);
        if (it != values.end()) {
          if (it->second.empty() && optionalKey(key)) keep = false;
          // The value goes straight to out and is not scanned again, so a customer called "{no}"
          // keeps that text. An empty value of a key that is not optional leaves a gap, but the
          // line stays.
          out += it->second;
        } else if (optionalKey(key)) {
          keep = false;
        } else {
          // Both braces go out as well, so a mistyped key shows up in the message: for "{nam}" i
          // is 0, j is 4 and five bytes are copied.
          out.append(line.substr(i, j - i + 1));
        }
        i = j + 1;
        continue;
      }
    }
    // Copies bytes, not letters; a multi-byte UTF-8 letter passes through whole because none of
    // its bytes equals "{".
    out.push_back(line[i++]);
  }
  return keep;
}

}  // namespace

std::string MessageLang(std::string_view settingLang, std::string_view companyLang) {
  // Taken without a check: settings that went through WASettings::Normalized hold only "en", "hi",
  // "ar" or nothing here, and any other language would read English in tableOf.
  if (!settingLang.empty()) return std::string(settingLang);
  if (companyLang == "en" || companyLang == "hi" || companyLang == "ar") return std::string(companyLang);
  return "en";
}

// Looks for the most exact key first: "ready" for "garments" finds "ready/garments", while "sale"
// for "garments" has no such entry and falls back to "sale". The fallback stays inside one
// language. English stands in for a whole unknown language, not for a single missing key, so a key
// added to one table has to be added to the others too.
std::string DefaultWATemplate(std::string_view key, std::string_view sector, std::string_view lang) {
  const Table& t = tableOf(lang);
  if (!sector.empty()) {
    std::string withSector(key);
    withSector += '/';
    withSector += sector;
    if (auto it = t.find(withSector); it != t.end()) return it->second;
  }
  auto it = t.find(key);
  return it != t.end() ? it->second : std::string();
}

std::string WAStatusDefault(std::string_view statusID, std::string_view sector, std::string_view lang) {
  // In the tables the ready text stands under the bare kind, without the "status:" prefix. An id
  // such as "cutting" becomes "status:cutting", which has no entry, so the next step takes the
  // generic text.
  const std::string key = statusID == "ready" ? std::string("ready") : "status:" + std::string(statusID);
  std::string text = DefaultWATemplate(key, sector, lang);
  // Empty is the sign for a key not found, so a table entry must not be an empty text.
  return text.empty() ? DefaultWATemplate("status:", sector, lang) : text;
}

std::string WAStatusWord(std::string_view statusID, std::string_view lang) {
  for (const StatusWord& s : kStatusWords) {
    if (s.id == statusID) return std::string(s.words.in(lang));
  }
  return "";
}

std::string WANoteWord(std::string_view lang) { return std::string(kNoteWord.in(lang)); }

std::string WACustomerWord(std::string_view lang) { return std::string(kCustomerWord.in(lang)); }

// Works line by line and then over the joined text: renderLine fills or rejects each line, kept
// lines are joined, long gaps are closed and the ends trimmed. Gaps are closed last because a
// left-out line can create one: "A\n\n{due}\n\nB" without a due first gives "A\n\n\nB" and then
// "A\n\nB".
std::string RenderWA(std::string_view tmpl, const std::map<std::string, std::string>& values) {
  std::string text;
  bool first = true;
  std::size_t start = 0;
  // The bound includes tmpl.size(), so the empty line after a final line feed is handled as well:
  // for "a\n" the second round starts at 2 and takes an empty piece. Once no feed is left, start
  // moves past the size and the loop ends.
  while (start <= tmpl.size()) {
    std::size_t end = tmpl.find('\n', start);
    if (end == std::string_view::npos) end = tmpl.size();
    std::string line;
    if (renderLine(tmpl.substr(start, end - start), values, line)) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // The feed goes before each kept line except the first, so a left-out line adds none:
      // "A\n{due}\nB" without a due gives "A\nB".
      if (!first) text += '\n';
      text += line;
      first = false;
    }
    start = end + 1;
  }
  // Every run of three line feeds becomes two until none is left, so at most
  // one empty line stands anywhere (an empty value between two empty lines).
  for (std::size_t at; (at = text.find("\n\n\n")) != std::string::npos;) {
    // One pass may leave a run that is still too long, hence the outer loop: five feeds become
    // four, then three, then two. Each pass shortens the text, so the loop ends.
    std::string shorter;
    shorter.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      // Near the end compare looks at fewer than three characters, which cannot equal three feeds,
      // so the rest is copied singly.
      if (text.compare(i, 3, "\n\n\n") == 0) {
        shorter += "\n\n";
        i += 3;
      } else {
        shorter.push_back(text[i++]);
      }
    }
    text = std::move(shorter);
  }
  // Needed when the first or last kept line is empty, which leaves a line feed at that end.
  return core::TrimSpace(text);
}

// "2026-12-14" gives "14-12-2026"; "2025-02-29" names no real day and comes back unchanged,
// without an error.
std::string WADate(std::string_view date) {
  // Reads date at fixed positions without a bounds check, so the length has to be tested before it
  // is called.
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      // The cast is required: isdigit has undefined behaviour for a negative char, which a
      // non-ASCII byte can be.
      if (!std::isdigit(static_cast<unsigned char>(date[i]))) return false;
    }
    return true;
  };
  // The order counts: the size test comes first, so the indexing after it stays inside the text.
  // Past this point the year is four ASCII digits, so stoi cannot throw.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !digits(0, 4) || !digits(5, 2) || !digits(8, 2))
    return std::string(date);
  const int year = std::stoi(std::string(date.substr(0, 4)));
  const int month = (date[5] - '0') * 10 + (date[6] - '0');
  const int day = (date[8] - '0') * 10 + (date[9] - '0');
  // By this rule 2024 and 2000 are leap years and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. For February 2024 the last day is 28 + 1 = 29;
  // for February 2025 it stays 28.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
    return std::string(date);
  std::string out;
  // The pieces come from the text and not from the numbers, so leading zeros stay: the fifth is
  // "05".
  out.append(date.substr(8, 2)).append("-").append(date.substr(5, 2)).append("-").append(date.substr(0, 4));
  return out;
}

}  // namespace zlm::whatsapp
