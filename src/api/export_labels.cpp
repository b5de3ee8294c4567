#include "api/export_labels.h"

namespace zlm::api {

const std::string& Lt::in(std::string_view lang) const {
  if (lang == "hi" && !hi.empty()) return hi;
  if (lang == "ar" && !ar.empty()) return ar;
  return en;
}

const LabelTable& exportLabels() {
  static const LabelTable t{
      // Bill and voucher columns.
      {"date", {"Date", "तारीख", "التاريخ"}},
      {"voucher", {"Voucher", "वाउचर", "السند"}},
      {"no", {"No.", "नंबर", "الرقم"}},
      {"party", {"Party", "पार्टी", "الطرف"}},
      {"mobile", {"Mobile", "मोबाइल", "الجوال"}},
      {"items", {"Items", "सामान", "الأصناف"}},
      {"first_item", {"First item", "पहला सामान", "أول صنف"}},
      {"total", {"Total", "कुल", "الإجمالي"}},
      {"paid", {"Paid", "जमा", "المدفوع"}},
      {"due", {"Due", "बाकी", "المتبقي"}},
      {"status", {"Status", "स्थिति", "الحالة"}},
      {"cancelled", {"Cancelled on", "रद्द तारीख", "أُلغي في"}},
      {"made_by", {"Made by", "किसने बनाया", "أنشأه"}},
      // Bill line columns.
      {"item", {"Item", "सामान", "الصنف"}},
      {"item_note", {"Item note", "सामान नोट", "ملاحظة الصنف"}},
      {"barcode", {"Barcode", "बारकोड", "الباركود"}},
      {"hsn", {"HSN/SAC", "HSN/SAC", "رمز السلعة"}},
      {"batch", {"Batch", "बैच", "الدفعة"}},
      {"expiry", {"Expiry", "एक्सपायरी", "الانتهاء"}},
      {"serials", {"Serial nos.", "सीरियल नंबर", "الأرقام التسلسلية"}},
      {"qty", {"Qty", "मात्रा", "الكمية"}},
      {"unit", {"Unit", "इकाई", "الوحدة"}},
      {"rate", {"Rate", "रेट", "السعر"}},
      {"disc", {"Discount", "छूट", "الخصم"}},
      {"taxable", {"Taxable", "कर योग्य", "الخاضع للضريبة"}},
      {"tax", {"Tax %", "टैक्स %", "الضريبة %"}},
      {"tax_amt", {"Tax", "टैक्स", "الضريبة"}},
      {"amount", {"Amount", "रकम", "المبلغ"}},
      {"bill_total", {"Bill total", "बिल कुल", "إجمالي الفاتورة"}},
      // Party, item and stock columns.
      {"name", {"Name", "नाम", "الاسم"}},
      {"type", {"Type", "प्रकार", "النوع"}},
      {"city", {"City", "शहर", "المدينة"}},
      {"tax_id", {"Tax ID", "GSTIN / टैक्स ID", "الرقم الضريبي"}},
      {"opening", {"Opening", "शुरुआती", "الافتتاحي"}},
      {"balance", {"Balance", "बैलेंस", "الرصيد"}},
      {"group", {"Group", "ग्रुप", "المجموعة"}},
      {"mrp", {"MRP", "MRP", "أقصى سعر"}},
      {"cost", {"Purchase rate", "खरीद रेट", "سعر الشراء"}},
      {"in", {"In", "आया", "وارد"}},
      {"out", {"Out", "गया", "صادر"}},
      {"stock", {"Stock", "स्टॉक", "المخزون"}},
      {"closing", {"Closing", "अंतिम", "الختامي"}},
      {"value", {"Value", "मूल्य", "القيمة"}},
      // Ledger columns and lines.
      {"particulars", {"Particulars", "विवरण", "البيان"}},
      {"debit", {"Debit", "नामे (Dr)", "مدين"}},
      {"credit", {"Credit", "जमा (Cr)", "دائن"}},
      {"opening_bal", {"Opening balance", "शुरुआती बैलेंस", "الرصيد الافتتاحي"}},
      {"closing_bal", {"Closing balance", "अंतिम बैलेंस", "الرصيد الختامي"}},
      // Titles and title words.
      {"bills", {"Bills", "बिल", "الفواتير"}},
      {"bill_items", {"Bills with items", "बिल सामान सहित", "الفواتير مع الأصناف"}},
      {"parties", {"Parties", "पार्टियाँ", "الأطراف"}},
      {"stock_list", {"Stock", "स्टॉक", "المخزون"}},
      {"ledger", {"Ledger", "खाता", "دفتر الحساب"}},
      {"stock_led", {"Stock ledger", "स्टॉक खाता", "دفتر المخزون"}},
      {"group_sum", {"Group summary", "ग्रुप सारांश", "ملخص المجموعة"}},
      {"stock_sum", {"Stock summary", "स्टॉक सारांश", "ملخص المخزون"}},
      {"all_items", {"All items", "सभी सामान", "كل الأصناف"}},
      {"period", {"Period", "अवधि", "الفترة"}},
      {"vouchers", {"Vouchers", "वाउचर", "السندات"}},
      {"led_detail", {"Detailed ledger", "विस्तृत खाता", "دفتر مفصل"}},
      {"led_day", {"Daily ledger", "दैनिक खाता", "دفتر يومي"}},
      {"led_month", {"Monthly ledger", "मासिक खाता", "دفتر شهري"}},
      {"as_on", {"As on", "तारीख तक", "حتى"}},
      // Words written into cells.
      {"walkin", {"Cash customer", "नकद ग्राहक", "عميل نقدي"}},
      {"walkin_buy", {"Cash purchase", "नकद खरीद", "شراء نقدي"}},
      {"customer", {"Customer", "ग्राहक", "عميل"}},
      {"supplier", {"Supplier", "सप्लायर", "مورد"}},
      {"cancel_of", {"Cancelled", "रद्द", "ملغى"}},
      {"refund", {"Refund", "वापसी", "استرداد"}},
      {"received", {"Received", "मिले", "مقبوض"}},
      {"given", {"Paid", "दिए", "مدفوع"}},
      {"cash", {"Cash", "नकद", "نقدًا"}},
      {"upi", {"UPI", "UPI", "تحويل"}},
      {"card", {"Card", "कार्ड", "بطاقة"}},
      {"free", {"free", "फ्री", "مجاني"}},
      // The four default bill statuses, whose stored names are empty.
      {"st_pending", {"Pending", "बाकी", "قيد الانتظار"}},
      {"st_ready", {"Ready", "तैयार", "جاهز"}},
      {"st_delayed", {"Delayed", "देरी", "متأخر"}},
      {"st_delivered", {"Delivered", "डिलीवर", "تم التسليم"}},
  };
  return t;
}

const LabelTable& voucherNames() {
  static const LabelTable t{
      {"sale", {"Sale", "बिक्री", "بيع"}},
      {"sale_order", {"Sale Order", "बिक्री ऑर्डर", "طلب بيع"}},
      {"sale_challan", {"Sale Challan", "बिक्री चालान", "إذن تسليم"}},
      {"purchase", {"Purchase", "खरीद", "شراء"}},
      {"purchase_order", {"Purchase Order", "खरीद ऑर्डर", "طلب شراء"}},
      {"purchase_challan", {"Purchase Challan", "खरीद चालान", "إذن استلام"}},
      {"sale_return", {"Sale Return", "बिक्री वापसी", "مرتجع بيع"}},
      {"sale_challan_return", {"Challan Return", "चालान वापसी", "مرتجع تسليم"}},
      {"purchase_return", {"Purchase Return", "खरीद वापसी", "مرتجع شراء"}},
      {"purchase_challan_return", {"Purchase Challan Return", "खरीद चालान वापसी", "مرتجع استلام"}},
      {"payment", {"Payment", "पेमेंट", "سند صرف"}},
      {"receipt", {"Receipt", "रसीद", "سند قبض"}},
      {"contra", {"Contra", "कॉन्ट्रा", "تحويل"}},
      {"journal", {"Journal", "जर्नल", "قيد يومية"}},
  };
  return t;
}

const LabelTable& reorderLabels() {
  static const LabelTable t{
      {"title", {"Items to order", "मंगाने वाला सामान", "أصناف للطلب"}},
      {"item", {"Item", "सामान", "الصنف"}},
      {"location", {"Location", "जगह / रैक", "الموقع"}},
      {"min", {"Minimum", "कम से कम", "الحد الأدنى"}},
      {"max", {"Maximum", "ज़्यादा से ज़्यादा", "الحد الأقصى"}},
      {"order", {"To order", "मंगाना है", "المطلوب طلبه"}},
      {"sold30", {"Sold in 30 days", "30 दिन में बिका", "المباع في 30 يومًا"}},
  };
  return t;
}

const LabelTable& auditLabels() {
  static const LabelTable t{
      {"title", {"Stock audit", "स्टॉक जाँच", "جرد المخزون"}},
      {"barcode", {"Barcode", "बारकोड", "الباركود"}},
      {"counted", {"Counted", "गिना गया", "المعدود"}},
      {"book", {"In books", "खाते में", "في الدفاتر"}},
      {"diff", {"Difference", "अंतर", "الفرق"}},
      {"diffValue", {"Difference value", "अंतर का मूल्य", "قيمة الفرق"}},
      {"serials", {"Serial numbers", "सीरियल नंबर", "الأرقام التسلسلية"}},
      {"by", {"Counted by", "किसने गिना", "عدّه"}},
  };
  return t;
}

std::string labelOf(const LabelTable& t, std::string_view key, std::string_view lang) {
  auto it = t.find(key);
  if (it == t.end()) return std::string(key);
  return it->second.in(lang);
}

std::vector<std::string> headingsOf(const std::vector<std::string_view>& keys, std::string_view lang) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (auto k : keys) out.push_back(labelOf(exportLabels(), k, lang));
  return out;
}

}  // namespace zlm::api
