// Heading keys, digits of every script, and the translated import messages.
#include "imports/text.h"

#include <utf8proc.h>

#include <mutex>
#include <vector>

#include "core/utf8.h"

namespace zlm::imports {

const std::string& Lt::in(std::string_view lang) const {
  if (lang == "hi" && !Hi.empty()) return Hi;
  if (lang == "ar" && !Ar.empty()) return Ar;
  return En;
}

std::string PickLang(std::string_view want, std::string_view companyLang) {
  for (std::string_view l : {want, companyLang})
    if (l == "en" || l == "hi" || l == "ar") return std::string(l);
  return "en";
}

namespace {

// Walks s one code point at a time; an invalid byte comes as U+FFFD and one byte.
template <class F>
void eachRune(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      f(char32_t(0xFFFD), s.substr(i, 1));
      ++i;
      continue;
    }
    f(static_cast<char32_t>(cp), s.substr(i, static_cast<std::size_t>(n)));
    i += static_cast<std::size_t>(n);
  }
}

void putRune(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool keeps(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string AsciiDigits(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachRune(s, [&](char32_t c, std::string_view bytes) {
    int d = c < 0x80 ? -1 : core::DecimalDigit(static_cast<int32_t>(c));
    if (d >= 0) out.push_back(static_cast<char>('0' + d));
    else out.append(bytes);
  });
  return out;
}

std::string LowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachRune(s, [&](char32_t c, std::string_view bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      return;
    }
    if (c == 0xFFFD) return out.append(bytes), void();
    putRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  });
  return out;
}

std::string HeadKey(std::string_view s) {
  std::string out;
  eachRune(s, [&](char32_t c, std::string_view) {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c + 32));
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
      return;
    }
    if (!keeps(c)) return;
    putRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  });
  return out;
}

// ---- Messages ---------------------------------------------------------------

namespace {

struct MsgRow {
  const char* en;
  const char* hi;
  const char* ar;
};

// The English formats (%s a text, %d a whole number, %% one "%") with their
// translations, where {1} and {2} are the English message's values in order.
constexpr MsgRow kMessages[] = {
    {"No “%s” column was found in the file. Download the sample file to see the headings.",
     "फ़ाइल में “{1}” कॉलम नहीं मिला। हेडिंग देखने के लिए नमूना फ़ाइल डाउनलोड करें।",
     "لم يتم العثور على عمود «{1}» في الملف. نزّل الملف النموذجي لرؤية العناوين."},
    {"The file has %d rows; at most %d can be imported at once. Please split it.",
     "फ़ाइल में {1} लाइनें हैं; एक बार में ज़्यादा से ज़्यादा {2} इम्पोर्ट हो सकती हैं। कृपया फ़ाइल को बाँट लें।",
     "يحتوي الملف على {1} سطرًا؛ يمكن استيراد {2} سطر كحد أقصى في المرة الواحدة. يرجى تقسيمه."},
    {"The file is too large (max 15 MB). Please split it into smaller files.",
     "फ़ाइल बहुत बड़ी है (ज़्यादा से ज़्यादा 15 MB)। कृपया इसे छोटी फ़ाइलों में बाँट लें।",
     "الملف كبير جدًا (15 ميجابايت كحد أقصى). يرجى تقسيمه إلى ملفات أصغر."},
    {"Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx.",
     "कृपया Excel (.xlsx) या CSV फ़ाइल चुनें। पुरानी .xls फ़ाइल को Excel में खोलकर .xlsx में सेव कर लें।",
     "يرجى اختيار ملف Excel \u200F(.xlsx) أو CSV. يمكن فتح ملف .xls القديم في Excel وحفظه بصيغة .xlsx."},
    {"The opening date is not valid", "शुरुआती तारीख़ सही नहीं है", "تاريخ الافتتاح غير صحيح"},
    {"The item name is empty", "सामान का नाम खाली है", "اسم الصنف فارغ"},
    {"Sale price “%s” is not a number", "बिक्री दाम “{1}” संख्या नहीं है", "سعر البيع «{1}» ليس رقمًا"},
    {"Purchase price “%s” is not a number", "ख़रीद दाम “{1}” संख्या नहीं है", "سعر الشراء «{1}» ليس رقمًا"},
    {"Tax “%s” is not a percentage", "टैक्स “{1}” प्रतिशत नहीं है", "الضريبة «{1}» ليست نسبة مئوية"},
    {"Service must be Yes or No, not “%s”", "सर्विस में Yes या No लिखें, “{1}” नहीं",
     "الخدمة يجب أن تكون نعم أو لا، وليس «{1}»"},
    {"Opening stock cannot be below zero", "शुरुआती स्टॉक शून्य से कम नहीं हो सकता",
     "لا يمكن أن يكون المخزون الافتتاحي أقل من صفر"},
    {"Opening rate “%s” is not a number", "शुरुआती रेट “{1}” संख्या नहीं है", "سعر الافتتاح «{1}» ليس رقمًا"},
    {"Expiry “%s” is not a date", "एक्सपायरी “{1}” तारीख़ नहीं है", "تاريخ الانتهاء «{1}» ليس تاريخًا"},
    {"Batch %s of this item is already in row %d", "इस सामान का बैच {1} लाइन {2} में पहले से है",
     "الدفعة {1} لهذا الصنف موجودة في السطر {2}"},
    {"The same item is already in row %d", "यही सामान लाइन {1} में पहले से है", "نفس الصنف موجود في السطر {1}"},
    {"The group name is empty", "ग्रुप का नाम खाली है", "اسم المجموعة فارغ"},
    {"The party name is empty", "पार्टी का नाम खाली है", "اسم الطرف فارغ"},
    {"Type must be Customer or Supplier, not “%s”", "प्रकार में ग्राहक या सप्लायर लिखें, “{1}” नहीं",
     "النوع يجب أن يكون عميل أو مورد، وليس «{1}»"},
    {"The balance is not a number", "बकाया संख्या नहीं है", "الرصيد ليس رقمًا"},
    {"Opening balance “%s” is not a number", "शुरुआती बकाया “{1}” संख्या नहीं है",
     "الرصيد الافتتاحي «{1}» ليس رقمًا"},
    {"Opening date “%s” is not a date", "शुरुआती तारीख़ “{1}” सही नहीं है", "تاريخ الافتتاح «{1}» ليس تاريخًا"},
    {"GSTIN %s is not valid", "GSTIN {1} सही नहीं है", "\u200FGSTIN {1} غير صحيح"},
    {"PAN %s is not valid", "PAN {1} सही नहीं है", "\u200FPAN {1} غير صحيح"},
    {"The same party is already in row %d", "यही पार्टी लाइन {1} में पहले से है", "نفس الطرف موجود في السطر {1}"},
    {"The account name is empty", "खाते का नाम खाली है", "اسم الحساب فارغ"},
    {"The same account is already in row %d", "यही खाता लाइन {1} में पहले से है", "نفس الحساب موجود في السطر {1}"},
    {"Group name is too long (max 60 letters)", "ग्रुप का नाम बहुत लंबा है (ज़्यादा से ज़्यादा 60 अक्षर)",
     "اسم المجموعة طويل جدًا (60 حرفًا كحد أقصى)"},
    {"Please type the group name", "ग्रुप का नाम लिखें", "اكتب اسم المجموعة"},
    {"Tax must be between 0%% and 50%%", "टैक्स 0% से 50% के बीच होना चाहिए", "يجب أن تكون الضريبة بين 0% و50%"},
    {"HSN / item code is too long", "HSN / आइटम कोड बहुत लंबा है", "رمز HSN / الصنف طويل جدًا"},
    {"Mobile number must have 10 digits", "मोबाइल नंबर 10 अंकों का होना चाहिए", "رقم الجوال يجب أن يتكون من 10 أرقام"},
    {"Mobile number must have 6 to 15 digits", "मोबाइल नंबर 6 से 15 अंकों का होना चाहिए",
     "رقم الجوال يجب أن يتكون من 6 إلى 15 رقمًا"},
    {"Party name is too long", "पार्टी का नाम बहुत लंबा है", "اسم الطرف طويل جدًا"},
    {"Party details are too long", "पार्टी की जानकारी बहुत लंबी है", "بيانات الطرف طويلة جدًا"},
    {"Opening balance is too large", "शुरुआती बकाया बहुत बड़ा है", "الرصيد الافتتاحي كبير جدًا"},
    {"Opening date is not valid", "शुरुआती तारीख़ सही नहीं है", "تاريخ الافتتاح غير صحيح"},
    {"Mobile %s already belongs to “%s”", "मोबाइल {1} पहले से “{2}” के नाम है", "الجوال {1} مسجل باسم «{2}»"},
    {"Item name is too long (max 120 letters)", "सामान का नाम बहुत लंबा है (ज़्यादा से ज़्यादा 120 अक्षर)",
     "اسم الصنف طويل جدًا (120 حرفًا كحد أقصى)"},
    {"Barcode is too long", "बारकोड बहुत लंबा है", "الباركود طويل جدًا"},
    {"“%s” is not a standard unit. Choose one from the list, like PCS, NOS, KGS, LTR, BOX or PAC",
     "“{1}” मान्य यूनिट नहीं है। लिस्ट में से चुनें, जैसे PCS, NOS, KGS, LTR, BOX या PAC",
     "«{1}» ليست وحدة معتمدة. اختر وحدة من القائمة مثل PCS أو NOS أو KGS أو LTR أو BOX أو PAC"},
    {"Price is too large", "दाम बहुत बड़ा है", "السعر كبير جدًا"},
    {"Too many opening stock rows", "शुरुआती स्टॉक की लाइनें बहुत ज़्यादा हैं", "عدد أسطر المخزون الافتتاحي كبير جدًا"},
    {"Opening rate is too large", "शुरुआती रेट बहुत बड़ा है", "سعر الافتتاح كبير جدًا"},
    {"Batch number is too long", "बैच नंबर बहुत लंबा है", "رقم الدفعة طويل جدًا"},
    {"Barcode %s already belongs to “%s”", "बारकोड {1} पहले से “{2}” का है", "الباركود {1} مستخدم للصنف «{2}»"},
    {"Please type the account name", "खाते का नाम लिखें", "اكتب اسم الحساب"},
    {"Account name is too long", "खाते का नाम बहुत लंबा है", "اسم الحساب طويل جدًا"},
    {"No account group named “%s”", "“{1}” नाम का कोई खाता ग्रुप नहीं है", "لا توجد مجموعة حسابات باسم «{1}»"},
    {"Customers and suppliers go in the “Customers & suppliers” import",
     "ग्राहक और सप्लायर “ग्राहक और सप्लायर” वाले इम्पोर्ट में डालें", "العملاء والموردون يُستوردون من «العملاء والموردون»"},
    {"Income and expense accounts start at zero; they have no opening balance",
     "आमदनी और ख़र्च के खाते शून्य से शुरू होते हैं; इनका शुरुआती बैलेंस नहीं होता",
     "حسابات الإيرادات والمصروفات تبدأ من الصفر؛ لا رصيد افتتاحي لها"},
    {"An account named “%s” already exists", "“{1}” नाम का खाता पहले से है", "يوجد حساب باسم «{1}» مسبقًا"},
    {"Opening stock: enter %d serial number(s), one for each piece",
     "शुरुआती स्टॉक: हर पीस का एक, कुल {1} सीरियल नंबर लिखें", "المخزون الافتتاحي: أدخل {1} رقمًا تسلسليًا، رقم لكل قطعة"},
    // The refusal of a name with hidden controls, which every stored name meets.
    {"A name cannot hold control characters or text-direction marks. Type it again.",
     "नाम में कंट्रोल अक्षर या लिखने की दिशा के निशान नहीं हो सकते। इसे फिर से टाइप करें।",
     "لا يمكن أن يحتوي الاسم على أحرف تحكم أو علامات اتجاه الكتابة. اكتبه مرة أخرى."},
};

// One format cut at its markers: literal pieces and, between them, 's' or 'd'.
struct Pattern {
  std::vector<std::string> lits;  // one more than holes
  std::vector<char> holes;
  const MsgRow* row;
};

Pattern compile(const MsgRow& row) {
  Pattern p{{""}, {}, &row};
  std::string_view f = row.en;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size()) {
      char k = f[i + 1];
      if (k == '%') {
        p.lits.back() += '%';
        ++i;
        continue;
      }
      if (k == 's' || k == 'd') {
        p.holes.push_back(k);
        p.lits.emplace_back();
        ++i;
        continue;
      }
    }
    p.lits.back() += f[i];
  }
  return p;
}

// Matches msg from at against the pattern's hole h onwards; the values go to vals.
bool matchFrom(const Pattern& p, std::string_view msg, std::size_t at, std::size_t h, std::vector<std::string>& vals) {
  if (h == p.holes.size()) return at == msg.size();
  const std::string& next = p.lits[h + 1];
  if (p.holes[h] == 'd') {
    std::size_t e = at;
    if (e < msg.size() && msg[e] == '-') ++e;
    std::size_t digits = e;
    while (e < msg.size() && msg[e] >= '0' && msg[e] <= '9') ++e;
    if (e == digits) return false;
    // The run of digits is taken whole or cut back for what follows.
    for (std::size_t end = e; end > digits; --end) {
      if (msg.substr(end).starts_with(next)) {
        vals.emplace_back(msg.substr(at, end - at));
        if (matchFrom(p, msg, end + next.size(), h + 1, vals)) return true;
        vals.pop_back();
      }
    }
    return false;
  }
  // %s: the shortest run without a line break that lets the rest match.
  for (std::size_t end = at; end <= msg.size(); ++end) {
    if (end > at && msg[end - 1] == '\n') return false;
    if (msg.substr(end).starts_with(next)) {
      vals.emplace_back(msg.substr(at, end - at));
      if (matchFrom(p, msg, end + next.size(), h + 1, vals)) return true;
      vals.pop_back();
    }
  }
  return false;
}

const std::vector<Pattern>& patterns() {
  static std::once_flag once;
  static std::vector<Pattern> list;
  std::call_once(once, [] {
    for (const MsgRow& r : kMessages) list.push_back(compile(r));
  });
  return list;
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string ImportText(std::string_view msg, std::string_view lang) {
  if (lang != "hi" && lang != "ar") return std::string(msg);
  for (const Pattern& p : patterns()) {
    if (!msg.starts_with(p.lits[0])) continue;
    std::vector<std::string> vals;
    if (!matchFrom(p, msg, p.lits[0].size(), 0, vals)) continue;
    std::string out = lang == "hi" ? p.row->hi : p.row->ar;
    for (std::size_t i = vals.size(); i > 0; --i) replaceAll(out, "{" + std::to_string(i) + "}", vals[i - 1]);
    return out;
  }
  return std::string(msg);
}

}  // namespace zlm::imports
