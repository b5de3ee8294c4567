/*
 * Holds the bill's wording in one table, a row per key and a column per language, and offers two
 * ways to read it. LabelSet builds a complete map for a language, with English filling the gaps,
 * and Label then reads that map. OwnLabel and LabelCount look at a single column with no fallback,
 * so they show what a language really has. FillText and FillNumbers put values into the
 * placeholders some labels carry. The table is constant, so the functions share no changing state.
 */
#include "print/labels.h"

#include <vector>

namespace zlm::print {

namespace {

// One key with its text in each language. A null column means that language has no text of its
// own, which LabelSet and OwnLabel treat differently. Keys must stay unique: both functions use
// the first row of a key, while LabelCount would count a repeated one twice.
struct Row {
  const char* key;
  const char* en;
  const char* hi;
  const char* ar;  // nullptr: the Arabic table lacks the key
};

// clang-format off
const Row kRows[] = {
  {"title_sale_tax", "Tax Invoice", "टैक्स इनवॉइस", "فاتورة ضريبية"},
  {"title_sale", "Invoice", "इनवॉइस", "فاتورة"},
  {"title_sale_bos", "Bill of Supply", "बिल ऑफ सप्लाई", nullptr},
  {"title_sale_plain", "Bill", "बिल", "فاتورة بيع"},
  {"composition_note", "Composition taxable person, not eligible to collect tax on supplies", "कंपोज़िशन करदाता, आपूर्ति पर कर वसूलने का पात्र नहीं", nullptr},
  {"rx_far", "Distance", "दूर", "بعيد"},
  {"rx_far_s", "Dist.", "दूर", "بعيد"},
  {"rx_near", "Near", "पास", "قريب"},
  {"title_sale_order", "Sale Order", "बिक्री ऑर्डर", "أمر بيع"},
  {"title_sale_challan", "Delivery Challan", "डिलीवरी चालान", "إذن تسليم"},
  {"title_purchase", "Purchase Bill", "खरीद बिल", "فاتورة شراء"},
  {"title_purchase_order", "Purchase Order", "खरीद ऑर्डर", "أمر شراء"},
  {"title_purchase_challan", "Goods Received Note", "माल प्राप्ति पर्ची", "إذن استلام بضاعة"},
  {"title_sale_return", "Credit Note", "क्रेडिट नोट", "إشعار دائن"},
  {"title_sale_challan_return", "Return Challan", "वापसी चालान", "إذن إرجاع"},
  {"title_purchase_return", "Debit Note", "डेबिट नोट", "إشعار مدين"},
  {"title_purchase_challan_return", "Goods Return Note", "माल वापसी पर्ची", "إذن إرجاع بضاعة"},
  {"refunded", "Paid back", "वापस दिया", "مسترد"},
  {"due_return", "Adjusted in account", "खाते में समायोजित", "مسوّى في الحساب"},
  {"against", "Against", "के विरुद्ध", "مقابل"},
  {"cancelled", "CANCELLED", "रद्द", "ملغاة"},
  {"bill_no", "Bill No.", "बिल नं.", "رقم الفاتورة"},
  {"date", "Date", "तारीख", "التاريخ"},
  {"bill_to", "Bill To", "ग्राहक", "العميل"},
  {"supplier", "Supplier", "सप्लायर", "المورّد"},
  {"mobile", "Mobile", "मोबाइल", "الجوال"},
  {"item", "Item", "सामान", "الصنف"},
  {"hsn", "HSN/SAC", "HSN/SAC", "الرمز"},
  {"code", "Code", "कोड", "الرمز"},
  {"qty", "Qty", "मात्रा", "الكمية"},
  {"rate", "Rate", "दर", "السعر"},
  {"disc", "Disc.", "छूट", "خصم"},
  {"amount", "Amount", "रकम", "المبلغ"},
  {"subtotal", "Subtotal", "उप-योग", "المجموع الفرعي"},
  {"bill_disc", "Discount", "छूट", "الخصم"},
  {"at_cost", "%s (at cost, no tax)", "%s (लागत पर, बिना टैक्स)", "%s (بالتكلفة، بدون ضريبة)"},
  {"taxable", "Taxable value", "कर योग्य मूल्य", "القيمة الخاضعة للضريبة"},
  {"tax_incl", "%s included", "%s सहित", "شامل %s"},
  {"round_off", "Round off", "राउंड ऑफ", "التقريب"},
  {"total", "Total", "कुल रकम", "الإجمالي"},
  {"paid", "Paid", "भुगतान", "المدفوع"},
  {"cash", "Cash", "नकद", "نقداً"},
  {"upi", "UPI", "UPI", "UPI"},
  {"upi_bank", "Bank transfer", "बैंक ट्रांसफर", "تحويل بنكي"},
  {"card", "Card", "कार्ड", "بطاقة"},
  {"change", "Change", "वापसी रकम", "الباقي"},
  {"advance_adj", "Advance adjusted", "अग्रिम समायोजित", "دفعة مقدمة مخصومة"},
  {"xchg_in", "Goods returned in exchange", "बदले में लौटाया सामान", "بضاعة مرتجعة للاستبدال"},
  {"xchg_out", "Adjusted in new bill", "नए बिल में समायोजित", "مخصوم في فاتورة جديدة"},
  {"paid_later", "Paid later", "बाद में भुगतान", "مدفوع لاحقاً"},
  {"due_bill", "Due on this bill", "इस बिल पर बकाया", "المستحق على هذه الفاتورة"},
  {"balance", "Total balance due", "कुल बकाया", "إجمالي الرصيد المستحق"},
  {"advance", "Advance with us", "हमारे पास अग्रिम", "رصيد مقدم لدينا"},
  {"as_on", "as on %s", "%s तक", "حتى %s"},
  {"tax_summary", "Tax summary", "टैक्स सारांश", "ملخص الضريبة"},
  {"rate_pct", "Rate", "दर", "النسبة"},
  {"tax_amt", "Tax", "टैक्स", "الضريبة"},
  {"words", "Amount in words", "रकम शब्दों में", "المبلغ كتابةً"},
  {"terms", "Terms & Conditions", "नियम और शर्तें", "الشروط والأحكام"},
  {"sign", "Authorised Signatory", "अधिकृत हस्ताक्षर", "التوقيع المعتمد"},
  {"for", "For %s", "%s के लिए", "عن %s"},
  {"thanks", "Thank you! Please visit again.", "धन्यवाद! फिर पधारें।", "شكراً لزيارتكم"},
  {"mrp", "MRP", "एमआरपी", "السعر الأقصى"},
  {"free", "free", "मुफ़्त", "مجاناً"},
  {"mrp_saved", "You saved on MRP", "एमआरपी पर आपकी बचत", "وفّرت من السعر الأقصى"},
  {"page", "Page %d of %d", "पेज %d / %d", "صفحة %d من %d"},
  {"continued", "Continued on next page…", "अगले पेज पर जारी…", "يتبع في الصفحة التالية…"},
  {"batch", "Batch", "बैच", "الدفعة"},
  {"mfg", "Mfg", "निर्माण", "الإنتاج"},
  {"exp", "Exp", "समाप्ति", "الانتهاء"},
  {"sn", "S/N", "सीरियल", "الرقم التسلسلي"},
  {"incl_note", "Prices include %s", "कीमतों में %s शामिल", "الأسعار تشمل %s"},
  {"tax_id", "Tax ID", "टैक्स आईडी", "الرقم الضريبي"},
  {"tax", "Tax", "टैक्स", "الضريبة"},
  {"state", "State", "राज्य", "الولاية"},
  {"pos", "Place of supply", "आपूर्ति का स्थान", "مكان التوريد"},
  {"supp_state", "Supplier state", "सप्लायर का राज्य", "ولاية المورّد"},
  {"supp_bill", "Supplier bill no.", "सप्लायर बिल नं.", "رقم فاتورة المورّد"},
  {"remarks", "Remarks", "टिप्पणी", "ملاحظات"},
  {"title_lens_order", "Lens Order", "लेंस ऑर्डर", "طلب عدسات"},
  {"title_debit_note", "Debit Note", "डेबिट नोट", "إشعار مدين"},
  {"title_self_invoice", "Self Invoice (Reverse Charge)", "स्व-इनवॉइस (रिवर्स चार्ज)", "فاتورة ذاتية (احتساب عكسي)"},
  {"decl_export_lut", "Supply meant for export under LUT {lut} without payment of IGST", "LUT {lut} के अंतर्गत बिना IGST भुगतान के निर्यात हेतु आपूर्ति", "توريد للتصدير بموجب تعهد {lut} دون دفع IGST"},
  {"decl_export_igst", "Supply meant for export on payment of IGST", "IGST भुगतान सहित निर्यात हेतु आपूर्ति", "توريد للتصدير مع دفع IGST"},
  {"decl_sez_lut", "Supply to SEZ unit/developer for authorised operations under LUT {lut} without payment of IGST", "LUT {lut} के अंतर्गत बिना IGST भुगतान के अधिकृत कार्यों हेतु SEZ इकाई/डेवलपर को आपूर्ति", "توريد لوحدة منطقة اقتصادية خاصة لعمليات مصرح بها بموجب تعهد {lut} دون دفع IGST"},
  {"decl_sez_igst", "Supply to SEZ unit/developer for authorised operations on payment of IGST", "IGST भुगतान सहित अधिकृत कार्यों हेतु SEZ इकाई/डेवलपर को आपूर्ति", "توريد لوحدة منطقة اقتصادية خاصة لعمليات مصرح بها مع دفع IGST"},
  {"decl_rcm", "Tax is payable on reverse charge basis: Yes. The tax shown is paid by the recipient to the government.", "रिवर्स चार्ज आधार पर कर देय: हाँ। दिखाया गया कर प्राप्तकर्ता सरकार को चुकाता है।", "الضريبة مستحقة على أساس الاحتساب العكسي: نعم. يدفع المستلم الضريبة المبينة للحكومة."},
  {"rcm_less", "Tax payable by recipient (RCM)", "प्राप्तकर्ता द्वारा देय कर (RCM)", "ضريبة يدفعها المستلم (احتساب عكسي)"},
  {"ship_bill", "Shipping bill", "शिपिंग बिल", "بوليصة الشحن"},
  {"port", "Port code", "पोर्ट कोड", "رمز الميناء"},
  {"exit_doc", "Customs exit document", "सीमा शुल्क निकास दस्तावेज़", "مستند الخروج الجمركي"},
  {"decl_export_zero", "Zero-rated supply: export of goods / services outside the country", "शून्य-दर आपूर्ति: देश के बाहर माल / सेवाओं का निर्यात", "توريد بنسبة صفر: تصدير سلع / خدمات خارج الدولة"},
  {"lens_for", "For customer", "ग्राहक के लिए", "للعميل"},
  {"lens_eyes", "Lens for", "लेंस किसके लिए", "العدسة لـ"},
  {"eye_r", "Right eye only", "केवल दाईं आँख", "العين اليمنى فقط"},
  {"eye_l", "Left eye only", "केवल बाईं आँख", "العين اليسرى فقط"},
};
// clang-format on

const char* column(const Row& r, std::string_view lang) {
  // Matches the language code exactly, with no fallback here, so the callers decide what a missing
  // text means.
  if (lang == "en") return r.en;
  if (lang == "hi") return r.hi;
  if (lang == "ar") return r.ar;
  // An unknown language looks the same as a row without a text: OwnLabel gives "" for it and
  // LabelCount gives 0.
  return nullptr;
}

}  // namespace

// The match is exact and case-sensitive: "HI" or "hi-IN" becomes "en". A new language needs its
// code here as well as in column, or LabelSet would go on giving it English.
std::string NormLang(std::string_view lang) {
  if (lang == "en" || lang == "hi" || lang == "ar") return std::string(lang);
  return "en";
}

// Makes a fresh map on every call, which the caller owns and may change without touching the
// table.
Labels LabelSet(std::string_view lang) {
  Labels t;
  // Normalising first means column knows the language, so a null from it below can only mean a gap
  // in that row.
  const std::string l = NormLang(lang);
  for (const Row& r : kRows) {
    const char* own = column(r, l);
    // With "ar", the key "title_sale_bos" has no Arabic text and gets "Bill of Supply". Every key
    // is therefore present in every set, whatever the language.
    t.emplace(r.key, own ? own : r.en);
  }
  return t;
}

// Takes the language as given, without NormLang, so an unsupported code finds nothing instead of
// the English text. For "title_sale_bos" in "ar" the result is "", where LabelSet would give the
// English words.
std::string OwnLabel(std::string_view lang, std::string_view key) {
  for (const Row& r : kRows)
    if (key == r.key) {
      const char* own = column(r, lang);
      // The null must be caught here, because building a std::string from a null pointer is
      // undefined.
      return own ? own : "";
    }
  // An unknown key gives the same empty text as a missing translation, so the caller can't tell
  // the two apart.
  return "";
}

// Comparing the count of a language with that of "en" shows how many texts it lacks; Arabic comes
// out two lower, for "title_sale_bos" and "composition_note".
std::size_t LabelCount(std::string_view lang) {
  std::size_t n = 0;
  // The comparison yields a bool, which adds 1 for a text and 0 for a null.
  for (const Row& r : kRows) n += column(r, lang) != nullptr;
  return n;
}

std::string Label(const Labels& t, std::string_view key) {
  // The map's transparent std::less<> lets find take the string_view without building a key
  // string. Unlike operator[], find works on a const map and adds no empty entry for an unknown
  // key.
  auto it = t.find(key);
  return it == t.end() ? std::string() : it->second;
}

// Word order differs by language, so the value goes where the label puts its mark: "tax_incl" with
// "GST" gives "GST included" in English but "شامل GST" in Arabic.
std::string FillText(std::string_view l, std::string_view value) {
  std::string s(l);
  // Only the first "%s" is replaced, and the inserted value is not searched again, so a "%s"
  // inside it stays as text. A label without the mark comes back unchanged.
  if (auto at = s.find("%s"); at != std::string::npos) s.replace(at, 2, value);
  return s;
}

// Fills the marks from left to right, so a translation must keep the numbers in the order a, b.
// "Page %d of %d" with 2 and 5 becomes "Page 2 of 5".
std::string FillNumbers(std::string_view l, long a, long b) {
  std::string s(l);
  // Each round searches from the start: the first mark is digits by then, so the second number
  // lands on the next one. A number with no mark left is dropped.
  for (long v : {a, b})
    if (auto at = s.find("%d"); at != std::string::npos) s.replace(at, 2, std::to_string(v));
  return s;
}

}  // namespace zlm::print
