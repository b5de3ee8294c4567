// The example rows and the how-to texts of the import templates.
#include "imports/templates.h"

#include <set>

#include "core/utf8.h"
#include "imports/cells.h"

namespace zlm::imports {

namespace {

const std::map<std::string, Lt, std::less<>>& howTo() {
  static const std::map<std::string, Lt, std::less<>> kTexts = {
      {"title", {"How to fill this file", "यह फ़ाइल कैसे भरें", "طريقة تعبئة هذا الملف"}},
      {"tip1",
       {"Type your data in the first sheet, one row each, from row 2. Keep the headings in row 1.",
        "पहली शीट में लाइन 2 से डेटा भरें, हर एक की अलग लाइन। लाइन 1 की हेडिंग रहने दें।",
        "اكتب بياناتك في الورقة الأولى بدءاً من السطر 2، سطر لكل واحد. اترك العناوين في السطر 1."}},
      {"tip2",
       {"The example rows can be typed over or deleted. Left unchanged, they are not imported.",
        "उदाहरण वाली लाइनें मिटा दें या उन पर लिख दें। वैसी ही छोड़ीं तो इम्पोर्ट नहीं होंगी।",
        "يمكن الكتابة فوق أسطر المثال أو حذفها. إن بقيت كما هي فلن تُستورد."}},
      {"tip3",
       {"Columns may come in any order, and extra columns are ignored. A file exported from other billing "
        "software usually works as it is: headings such as “Product Name”, “MRP”, “HSN/SAC”, “Opening Stock” and "
        "“Party Name” are recognised.",
        "कॉलम किसी भी क्रम में हो सकते हैं, और फ़ालतू कॉलम छोड़ दिए जाते हैं। दूसरे बिलिंग सॉफ़्टवेयर से निकाली गई "
        "फ़ाइल अक्सर वैसी ही चल जाती है: “Product Name”, “MRP”, “HSN/SAC”, “Opening Stock” और “Party Name” जैसी "
        "हेडिंग पहचान ली जाती हैं।",
        "يمكن ترتيب الأعمدة بأي شكل، وتُتجاهل الأعمدة الزائدة. الملف المُصدَّر من برامج فوترة أخرى يعمل غالباً كما هو، "
        "فالعناوين المعتادة مثل Product Name و MRP و Opening Stock تُعرف تلقائياً."}},
      {"tip4",
       {"Save as Excel (.xlsx) or CSV and choose it on the Import screen. Every row is checked and shown to you "
        "before anything is saved.",
        "Excel (.xlsx) या CSV में सेव करें और इम्पोर्ट स्क्रीन पर चुनें। सेव होने से पहले हर लाइन जाँच कर दिखाई जाती है।",
        "احفظ الملف بصيغة Excel \u200F(.xlsx) أو CSV واختره في شاشة الاستيراد. تُفحص كل الأسطر وتُعرض عليك قبل الحفظ."}},
      {"items",
       {"An item already in the shop (same barcode, or same name) is skipped, or updated if you choose “Update”. "
        "Empty cells never wipe what is already saved.",
        "दुकान में पहले से मौजूद सामान (वही बारकोड या वही नाम) छोड़ दिया जाता है, या “अपडेट करें” चुनने पर बदल दिया "
        "जाता है। खाली सेल से पुरानी जानकारी नहीं मिटती।",
        "الصنف الموجود (الباركود نفسه أو الاسم نفسه) يُتخطى، أو يُحدَّث إذا اخترت «تحديث». الخلايا الفارغة لا تمحو "
        "المحفوظ."}},
      {"groups",
       {"A group that already exists is skipped, or takes the new tax and HSN if you choose “Update”.",
        "पहले से मौजूद ग्रुप छोड़ दिया जाता है, या “अपडेट करें” चुनने पर नया टैक्स और HSN ले लेता है।",
        "المجموعة الموجودة تُتخطى، أو تأخذ الضريبة الجديدة إذا اخترت «تحديث»."}},
      {"parties",
       {"A party already in the shop (same mobile, or same name) is skipped, or updated if you choose “Update”. "
        "Empty cells never wipe what is already saved.",
        "दुकान में पहले से मौजूद पार्टी (वही मोबाइल या वही नाम) छोड़ दी जाती है, या “अपडेट करें” चुनने पर बदल दी जाती "
        "है। खाली सेल से पुरानी जानकारी नहीं मिटती।",
        "الطرف الموجود (الجوال نفسه أو الاسم نفسه) يُتخطى، أو يُحدَّث إذا اخترت «تحديث». الخلايا الفارغة لا تمحو "
        "المحفوظ."}},
      {"accounts",
       {"An account already in the shop (same name) is skipped, or takes the new group and opening balance if you "
        "choose “Update”. Customers and suppliers have their own import.",
        "दुकान में पहले से मौजूद खाता (वही नाम) छोड़ दिया जाता है, या “अपडेट करें” चुनने पर नया ग्रुप और शुरुआती बैलेंस "
        "ले लेता है। ग्राहक और सप्लायर का इम्पोर्ट अलग है।",
        "الحساب الموجود (الاسم نفسه) يُتخطى، أو يأخذ المجموعة والرصيد الجديدين إذا اخترت «تحديث». للعملاء والموردين "
        "استيراد خاص."}},
      {"column", {"Column", "कॉलम", "العمود"}},
      {"required", {"Required", "ज़रूरी", "مطلوب"}},
      {"what", {"What to write", "क्या लिखें", "ماذا تكتب"}},
      {"yes", {"Yes", "हाँ", "نعم"}},
      {"sheet", {"How to fill", "कैसे भरें", "طريقة التعبئة"}},
  };
  return kTexts;
}

std::string text(std::string_view key, std::string_view lang) {
  auto it = howTo().find(key);
  return it == howTo().end() ? std::string() : it->second.in(lang);
}

std::string twoDigits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

// The month months after day (ISO) as MM/YYYY; a day past the month's end
// carries into the next month.
std::string monthAfter(std::string_view day, int months) {
  if (day.size() < 10) return "";
  int y = std::stoi(std::string(day.substr(0, 4)));
  int m = std::stoi(std::string(day.substr(5, 2)));
  int d = std::stoi(std::string(day.substr(8, 2)));
  int total = y * 12 + (m - 1) + months;
  y = total / 12;
  m = total % 12 + 1;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int last = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (d > last && ++m > 12) {
    m = 1;
    ++y;
  }
  return twoDigits(m) + "/" + std::to_string(y);
}

}  // namespace

std::vector<Example> Examples(std::string_view kindWord, const ExampleShop& shop, std::string_view lang) {
  std::vector<Example> out;
  const bool taxed = shop.TaxSystem != "none";
  if (kindWord == "items" && shop.Mask) {
    const masks::Mask& mask = *shop.Mask;
    for (std::size_t i = 0; i < mask.DemoItems.size() && i < 3; ++i) {
      const masks::DemoItem& d = mask.DemoItems[i];
      Example e{{"name", d.Name}, {"barcode", d.Barcode}, {"group", d.Group},
                {"unit", d.Unit.empty() ? mask.ItemDefaults.Unit : d.Unit}, {"price", UnitsText(d.Price)}};
      if (taxed) e["tax"] = UnitsText(d.TaxBP);
      if (d.Service) {
        e["service"] = text("yes", lang);
      } else {
        e["qty"] = "10";
        e["cost"] = e["rate"] = UnitsText(d.Price * 8 / 10 / 100 * 100);
        int loose = d.Loose ? *d.Loose : mask.ItemDefaults.Loose;
        if (loose > 1) e["loose"] = std::to_string(loose);
        if (d.MRP > 0) e["mrp"] = UnitsText(d.MRP);
        if (!d.Batches.empty() && !d.Batches[0].Batch.empty()) {
          e["batch"] = d.Batches[0].Batch;
          e["expiry"] = monthAfter(shop.Today, d.Batches[0].ExpMonths);
        }
      }
      out.push_back(std::move(e));
    }
  } else if (kindWord == "groups" && shop.Mask) {
    std::set<std::string> seen;
    for (const masks::DemoItem& d : shop.Mask->DemoItems) {
      std::string top = core::TrimSpace(std::string_view(d.Group).substr(0, d.Group.find("›")));
      if (top.empty() || !seen.insert(top).second) continue;
      Example e{{"name", top}};
      if (taxed) e["tax"] = UnitsText(d.TaxBP);
      out.push_back(std::move(e));
      if (out.size() == 3) break;
    }
  } else if (kindWord == "parties") {
    const bool in = shop.Country == "IN";
    Lt customer{"Customer", "ग्राहक", "عميل"}, supplier{"Supplier", "सप्लायर", "مورد"};
    out.push_back({{"name", "Sample Customer"}, {"opening", "1200"}, {"side", "Dr"}, {"city", "Jaipur"},
                   {"state", "Rajasthan"}, {"mobile", in ? "9800000001" : "500000001"}, {"type", customer.in(lang)}});
    out.push_back({{"name", "Sample Traders"}, {"opening", "5000"}, {"side", "Cr"}, {"city", "Delhi"},
                   {"state", "Delhi"}, {"mobile", in ? "9800000002" : "500000002"}, {"type", supplier.in(lang)}});
  } else if (kindWord == "accounts") {
    out.push_back({{"name", "Shop Rent"}, {"group", "Indirect Expenses"}, {"opening", ""}, {"side", ""}});
    out.push_back({{"name", "HDFC Bank"}, {"group", "Bank Accounts"}, {"opening", "25000"}, {"side", "Dr"}});
    out.push_back({{"name", "Business Loan"}, {"group", "Loans (Liability)"}, {"opening", "100000"}, {"side", "Cr"}});
  }
  return out;
}

std::set<std::string> ExampleKeys(const ImportKind& kind, const std::vector<Example>& examples) {
  std::set<std::string> visible;
  std::vector<std::string> keys;
  for (const Column& c : kind.Columns) {
    keys.push_back(c.Key);
    if (!c.Hidden) visible.insert(c.Key);
  }
  std::set<std::string> out;
  for (const Example& e : examples) {
    auto name = e.find("name");
    std::string sig = RowSignature(keys, [&](std::string_view key) -> std::string {
      auto it = e.find(std::string(key));
      return it == e.end() || !visible.count(it->first) ? "" : core::TrimSpace(it->second);
    });
    out.insert(ExampleKey(kind.Word, name == e.end() ? "" : name->second, sig));
  }
  return out;
}

std::vector<std::vector<std::string>> HowToRows(std::string_view kindWord, const std::vector<Column>& visible,
                                                std::string_view lang) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({text("title", lang)});
  for (int i = 1; i <= 4; ++i) rows.push_back({std::to_string(i) + ". " + text("tip" + std::to_string(i), lang)});
  rows.push_back({"5. " + text(kindWord, lang)});
  rows.push_back({});
  rows.push_back({text("column", lang), text("required", lang), text("what", lang)});
  for (const Column& c : visible)
    rows.push_back({c.Label.in(lang), c.Required ? text("yes", lang) : "", c.Help.in(lang)});
  return rows;
}

std::string HowToName(std::string_view lang) { return text("sheet", lang); }

}  // namespace zlm::imports
