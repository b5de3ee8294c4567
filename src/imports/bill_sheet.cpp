// Reading a supplier's bill sheet into text.
#include "imports/bill_sheet.h"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "core/fields.h"
#include "core/utf8.h"
#include "imports/cells.h"

namespace zlm::imports {

namespace {

// The header is looked for in this many rows from the top.
constexpr std::size_t kHeaderRows = 40;

struct FieldKeys {
  const char* field;
  std::vector<std::string_view> keys;  // heading keys in English, Hindi and Arabic
};

// Every heading key a bill sheet may use for each field; no key names two
// fields.
const std::vector<FieldKeys>& fieldKeys() {
  static const std::vector<FieldKeys> table = {
      {"name",
       {"item",
        "itemname",
        "items",
        "name",
        "description",
        "descriptionofgoods",
        "particulars",
        "product",
        "productname",
        "goods",
        "itemdescription",
        "आइटम",
        "आइटमकानाम",
        "सामान",
        "विवरण",
        "नाम",
        "माल",
        "الصنف",
        "الوصف",
        "اسمالصنف",
        "المنتج"}},
      {"code",
       {"barcode", "code", "itemcode", "sku", "partno", "ean", "productcode", "बारकोड", "कोड", "الباركود", "الرمز"}},
      {"hsn", {"hsn", "hsncode", "hsnsac", "sac", "hsnsaccode", "एचएसएन", "رمزhsn"}},
      {"qty", {"qty", "quantity", "qnty", "nos", "pcs", "मात्रा", "संख्या", "नग", "الكمية", "العدد"}},
      {"unit", {"unit", "uom", "per", "units", "यूनिट", "इकाई", "الوحدة"}},
      {"rate",
       {"rate", "price", "unitprice", "purchaserate", "cost", "costprice", "rateperunit", "ratepcs", "दर", "रेट", "कीमत",
        "السعر", "سعرالوحدة"}},
      {"disc", {"disc", "discount", "discper", "discpercent", "cd", "छूट", "डिस्काउंट", "الخصم"}},
      {"gst",
       {"gst", "gstrate", "tax", "taxrate", "vat", "vatrate", "igst", "igstrate", "जीएसटी", "टैक्स", "الضريبة",
        "نسبةالضريبة"}},
      {"mrp", {"mrp", "एमआरपी", "मूल्य", "سعرالبيع"}},
      {"amount",
       {"amount", "total", "value", "netamount", "amt", "taxablevalue", "totalamount", "lineamount", "रकम", "राशि",
        "कुल", "المبلغ", "الإجمالي"}},
      {"supplier",
       {"supplier", "suppliername", "vendor", "vendorname", "party", "partyname", "from", "seller", "सप्लायर", "पार्टी",
        "المورد"}},
      {"taxId", {"gstin", "gstno", "gstnumber", "gstinuin", "taxid", "vatno", "trn", "जीएसटीइन", "الرقمالضريبي"}},
      {"billNo",
       {"billno", "invoiceno", "invoicenumber", "billnumber", "invno", "challanno", "refno", "बिलनं", "बिलनंबर",
        "رقمالفاتورة"}},
      {"billDate",
       {"billdate", "invoicedate", "date", "dated", "challandate", "तारीख", "बिलकीतारीख", "दिनांक", "تاريخالفاتورة",
        "التاريخ"}},
  };
  return table;
}

// The heading key to its field.
const std::map<std::string, std::string, std::less<>>& fieldOfKey() {
  static const std::map<std::string, std::string, std::less<>> byKey = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& f : fieldKeys())
      for (std::string_view k : f.keys) m.emplace(std::string(k), f.field);
    return m;
  }();
  return byKey;
}

// The key forms of item names that are totals, taxes and charges.
const std::set<std::string, std::less<>>& skipNames() {
  static const std::set<std::string, std::less<>> names = {
      "total", "subtotal", "grandtotal", "nettotal", "netamount", "roundoff", "roundedoff", "cgst",     "sgst",
      "igst",  "tax",      "taxamount",  "discount", "freight",   "कुल",       "योग",        "الإجمالي", "المجموع"};
  return names;
}

bool isHeadField(std::string_view key) {
  return key == "supplier" || key == "taxId" || key == "billNo" || key == "billDate";
}

std::string cellAt(const std::vector<std::string>& row, int col) {
  if (col < 0 || static_cast<std::size_t>(col) >= row.size()) return "";
  return Plain(row[static_cast<std::size_t>(col)]);
}

void eraseAll(std::string& s, std::string_view what) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

using ColumnMap = std::map<std::string, int, std::less<>>;

// The columns a row names, the leftmost of a repeated heading winning;
// head-field labels are never columns.
ColumnMap columnsOf(const std::vector<std::string>& row) {
  ColumnMap m;
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::string key = BillHeadKey(row[i]);
    if (key.empty() || isHeadField(key) || m.count(key)) continue;
    m.emplace(std::move(key), static_cast<int>(i));
  }
  return m;
}

bool isHeader(const ColumnMap& m) {
  return m.count("name") && (m.count("qty") || m.count("rate") || m.count("amount"));
}

// Fills the head fields from the labels of one row: a label's value is the
// next cell to its right with text, and the search goes on after it.
void readHeadRow(const std::vector<std::string>& row, std::map<std::string, std::string>& head) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::string field = BillHeadKey(row[i]);
    if (!isHeadField(field)) continue;
    auto held = head.find(field);
    if (held != head.end() && !held->second.empty()) continue;
    std::size_t j = i + 1;
    std::string value;
    for (; j < row.size(); ++j) {
      value = Plain(row[j]);
      if (!value.empty()) break;
    }
    if (value.empty()) return;  // nothing to the right: no label of this row has a value
    if (field == "billDate") {
      DateCell d = ParseDate(value);
      value = d.OK ? d.Date : "";
    }
    head[field] = value;
    i = j;
  }
}

const core::FieldTable<BillFileLine>& lineFields() {
  using core::Field;
  static const core::FieldTable<BillFileLine> table{
      Field("name", &BillFileLine::Name),     Field("code", &BillFileLine::Code), Field("hsn", &BillFileLine::HSN),
      Field("qty", &BillFileLine::Qty),       Field("unit", &BillFileLine::Unit), Field("rate", &BillFileLine::Rate),
      Field("disc", &BillFileLine::Disc),     Field("gst", &BillFileLine::GST),   Field("mrp", &BillFileLine::MRP),
      Field("amount", &BillFileLine::Amount),
  };
  return table;
}

}  // namespace

const std::vector<std::string>& BillColumnFields() {
  static const std::vector<std::string> f = {"name", "code", "hsn", "qty", "unit",
                                             "rate", "disc", "gst", "mrp", "amount"};
  return f;
}

const std::vector<std::string>& BillHeadFields() {
  static const std::vector<std::string> f = {"supplier", "taxId", "billNo", "billDate"};
  return f;
}

std::vector<std::pair<std::string, std::string>> BillHeadingsForTest() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : fieldKeys())
    for (std::string_view k : f.keys) out.emplace_back(f.field, std::string(k));
  return out;
}

std::string Plain(std::string_view text) { return core::CollapseSpaces(text); }

std::string BillHeadKey(std::string_view cell) {
  std::string s(cell);
  // Currency and per-cent marks say nothing about the column; only these
  // spellings of rupees are taken off.
  for (std::string_view mark : {"₹", "%", "(rs)", "(Rs)", "(Rs.)"}) eraseAll(s, mark);
  std::string key = HeadKey(s);
  if (key.empty()) return "";
  auto it = fieldOfKey().find(key);
  return it == fieldOfKey().end() ? "" : it->second;
}

std::string NumText(std::string_view text, bool percent) {
  NumberCell n = Number(text);
  if (!n.Present || !n.Err.empty()) return "";
  double v = n.Value;
  if (percent && text.find('%') == std::string_view::npos && v > 0 && v < 1) v *= 100;
  const double milli = v * 1000;
  if (std::isfinite(milli)) v = std::round(milli) / 1000;  // half away from zero
  if (v == 0) v = 0;                                       // no "-0"
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc()) return "";
  return std::string(buf.data(), end);
}

BillFile ReadBillSheet(const std::vector<std::vector<std::string>>& rows) {
  BillFile out;
  for (const auto& row : rows) {
    std::string text;
    for (const auto& cell : row) {
      std::string p = Plain(cell);
      if (p.empty()) continue;
      if (!text.empty()) text += "  ";
      text += p;
    }
    if (!text.empty()) out.Rows.push_back(std::move(text));
  }

  std::size_t header = rows.size();
  ColumnMap columns;
  for (std::size_t r = 0; r < rows.size() && r < kHeaderRows; ++r) {
    ColumnMap m = columnsOf(rows[r]);
    if (isHeader(m)) {
      header = r;
      columns = std::move(m);
      break;
    }
  }

  for (std::size_t r = 0; r < header; ++r) readHeadRow(rows[r], out.Head);
  if (header == rows.size()) return out;

  auto col = [&columns](std::string_view field) {
    auto it = columns.find(field);
    return it == columns.end() ? -1 : it->second;
  };
  const int name = col("name"), code = col("code"), hsn = col("hsn"), qty = col("qty"), unit = col("unit"),
            rate = col("rate"), disc = col("disc"), gst = col("gst"), mrp = col("mrp"), amount = col("amount");
  for (std::size_t r = header + 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    BillFileLine l;
    l.Name = cellAt(row, name);
    if (l.Name.empty() || skipNames().count(HeadKey(l.Name))) continue;
    l.Code = cellAt(row, code);
    l.HSN = AsciiDigits(cellAt(row, hsn));
    l.Unit = cellAt(row, unit);
    l.Qty = NumText(cellAt(row, qty), false);
    l.Rate = NumText(cellAt(row, rate), false);
    l.MRP = NumText(cellAt(row, mrp), false);
    l.Amount = NumText(cellAt(row, amount), false);
    l.Disc = NumText(cellAt(row, disc), true);
    l.GST = NumText(cellAt(row, gst), true);
    if (l.Qty.empty() && l.Rate.empty() && l.Amount.empty()) continue;
    out.Lines.push_back(std::move(l));
  }
  return out;
}

core::Json BillFileJson(const BillFile& f) {
  core::Json lines = core::Json::array();
  for (const auto& l : f.Lines) lineFields().Write(l, lines.emplace_back());
  core::Json head = core::Json::object();
  for (const auto& field : BillHeadFields()) {
    auto it = f.Head.find(field);
    if (it != f.Head.end()) head[field] = it->second;
  }
  core::Json rows = core::Json::array();
  for (const auto& r : f.Rows) rows.push_back(r);
  return core::Json{{"lines", std::move(lines)}, {"head", std::move(head)}, {"rows", std::move(rows)}};
}

const std::map<std::string, Lt, std::less<>>& BillTexts() {
  static const std::map<std::string, Lt, std::less<>> texts = {
      {"supplier", {"Supplier", "सप्लायर", "المورد"}},
      {"taxId", {"GSTIN", "GSTIN", "الرقم الضريبي"}},
      {"billNo", {"Bill No", "बिल नं.", "رقم الفاتورة"}},
      {"billDate", {"Bill Date", "बिल की तारीख", "تاريخ الفاتورة"}},
      {"name", {"Item", "आइटम", "الصنف"}},
      {"code", {"Barcode", "बारकोड", "الباركود"}},
      {"hsn", {"HSN", "HSN", "رمز HSN"}},
      {"qty", {"Qty", "मात्रा", "الكمية"}},
      {"unit", {"Unit", "यूनिट", "الوحدة"}},
      {"rate", {"Rate", "दर", "السعر"}},
      {"disc", {"Disc %", "छूट %", "الخصم %"}},
      {"gst", {"GST %", "GST %", "الضريبة %"}},
      {"mrp", {"MRP", "MRP", "سعر البيع"}},
      {"amount", {"Amount", "रकम", "المبلغ"}},
      {"sheet", {"Bill", "बिल", "الفاتورة"}},
      {"how", {"How to fill", "कैसे भरें", "طريقة التعبئة"}},
      {"how1",
       {"Fill the supplier, bill number and date at the top, then one item per line.",
        "ऊपर सप्लायर, बिल नं. और तारीख भरें, फिर हर लाइन में एक आइटम।",
        "املأ المورد ورقم الفاتورة وتاريخها في الأعلى، ثم صنفًا واحدًا في كل سطر."}},
      {"how2",
       {"Only the item name and quantity are needed. Rate, GST % and MRP fill the purchase bill; the barcode finds "
        "the item.",
        "सिर्फ आइटम का नाम और मात्रा ज़रूरी है। दर, GST % और MRP खरीद बिल में भर जाते हैं; बारकोड से आइटम मिल जाता "
        "है।",
        "يكفي اسم الصنف والكمية. السعر والضريبة وسعر البيع تملأ فاتورة الشراء، والباركود يجد الصنف."}},
      {"how3",
       {"Most suppliers' own Excel bills can be chosen as they are, without this sheet.",
        "ज़्यादातर सप्लायर की अपनी Excel फाइल भी सीधे चुन सकते हैं — यह शीट ज़रूरी नहीं।",
        "يمكن اختيار ملفات Excel الخاصة بمعظم الموردين كما هي دون هذا الملف."}},
      {"how4",
       {"Save the file and choose it in the purchase screen. You can check every line there before it is added.",
        "फाइल सेव करके खरीद स्क्रीन पर चुनें। जोड़ने से पहले हर लाइन वहाँ देख सकते हैं।",
        "احفظ الملف واختره في شاشة الشراء. يمكنك مراجعة كل سطر قبل إضافته."}},
      {"no_lines",
       {"No items were found in this file. Download the sample file to see how to fill it.",
        "इस फाइल में कोई आइटम नहीं मिला। भरने का तरीका देखने के लिए नमूना फाइल डाउनलोड करें।",
        "لم يُعثر على أصناف في هذا الملف. نزّل الملف النموذجي لترى طريقة التعبئة."}},
  };
  return texts;
}

std::string BillText(std::string_view key, std::string_view lang) {
  auto it = BillTexts().find(key);
  return it == BillTexts().end() ? std::string(key) : it->second.in(lang);
}

}  // namespace zlm::imports
