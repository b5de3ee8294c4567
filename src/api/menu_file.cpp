#include "api/menu_file.h"

#include <map>
#include <set>

#include "core/utf8.h"
#include "imports/cells.h"

namespace zlm::api {
namespace {

// Reading stops looking for the heading row after this many rows.
constexpr std::size_t kHeadingSearchRows = 15;
// A row without prices and without a category of its own is taken for a
// category heading when its text is this short and has no digit.
constexpr int kHeadingMaxWords = 4;

// The heading words of each column, lower case with single blanks; no word
// names two columns. The sample sheet's headings of every language are here,
// so a downloaded sheet reads back.
const std::map<std::string, std::string, std::less<>>& menuHeads() {
  static const auto* heads = [] {
    auto* m = new std::map<std::string, std::string, std::less<>>();
    const std::vector<std::pair<std::string, std::vector<std::string>>> words = {
        {"group",
         {"category", "categories", "group", "section", "menu section", "type", "course", "श्रेणी", "कैटेगरी", "ग्रुप",
          "सेक्शन", "प्रकार", "الفئة", "القسم", "المجموعة"}},
        {"name", {"dish",        "dish name", "dishes",  "item",      "item name",  "items", "name",
                  "particulars", "menu item", "product", "डिश",       "डिश का नाम", "नाम",   "आइटम",
                  "आइटम का नाम", "सामान",     "الطبق",   "اسم الطبق", "الاسم",      "الصنف"}},
        {"price",
         {"price", "rate", "amount", "mrp", "sale price", "selling price", "price rs", "rs", "₹", "दाम", "कीमत", "रेट",
          "मूल्य", "السعر"}},
        {"half", {"half", "half price", "half plate", "हाफ", "आधा", "हाफ प्लेट", "نصف"}},
        {"full", {"full", "full price", "full plate", "फुल", "पूरा", "फुल प्लेट", "كامل"}},
    };
    for (const auto& [key, list] : words)
      for (const auto& w : list) m->emplace(w, key);
    return m;
  }();
  return *heads;
}

bool menuDropSuffix(std::string& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.resize(s.size() - suffix.size());
  return true;
}

std::string menuTrim(const std::string& s, std::string_view cut) {
  auto b = s.find_first_not_of(cut);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(cut) - b + 1);
}

int menuWords(std::string_view s) {
  int n = 0;
  bool in = false;
  for (char c : s) {
    bool blank = c == ' ';
    if (!blank && !in) ++n;
    in = !blank;
  }
  return n;
}

bool menuHasDigit(std::string_view s) {
  for (char c : s)
    if (c >= '0' && c <= '9') return true;
  return false;
}

// An amount cell as the reader takes it: no number, a wrong one or a
// negative one is 0.
int64_t menuCellAmount(const std::string& text) {
  imports::AmountCell a = imports::ParseAmount(text);
  return a.Err.empty() && a.Amount > 0 ? a.Amount : 0;
}

std::string menuRowKey(const std::string& name, const std::string& price, const std::string& half,
                       const std::string& full) {
  return name + "|" + price + "|" + half + "|" + full;
}

}  // namespace

const std::vector<std::string>& menuCols() {
  static const std::vector<std::string> cols = {"group", "name", "price", "half", "full"};
  return cols;
}

const std::vector<std::vector<std::string>>& menuSample() {
  static const std::vector<std::vector<std::string>> rows = {
      {"Starters", "Paneer Tikka", "220", "", ""},      {"", "Veg Manchurian", "", "120", "200"},
      {"Main Course", "Dal Makhani", "", "140", "240"}, {"", "Paneer Butter Masala", "", "160", "280"},
      {"Breads", "Butter Naan", "45", "", ""},          {"Beverages", "Masala Chai", "25", "", ""},
  };
  return rows;
}

const LabelTable& menuLabels() {
  static const LabelTable labels = {
      {"group", {"Category", "श्रेणी", "الفئة"}},
      {"name", {"Dish", "डिश", "الطبق"}},
      {"price", {"Price", "दाम", "السعر"}},
      {"half", {"Half", "हाफ", "نصف"}},
      {"full", {"Full", "फुल", "كامل"}},
      {"sheet", {"Menu", "मेन्यू", "القائمة"}},
      {"how", {"How to fill", "कैसे भरें", "طريقة التعبئة"}},
      {"how1",
       {"One dish per line. Write the category once; the dishes below it take it.",
        "हर लाइन में एक डिश। श्रेणी एक बार लिखें; उसके नीचे की डिश वही श्रेणी ले लेंगी।",
        "طبق واحد في كل سطر. اكتب الفئة مرة واحدة؛ الأطباق التي تحتها تأخذها."}},
      {"how2",
       {"A dish with one price: fill “Price”. Half and full plate: fill “Half” and “Full” and leave “Price” empty.",
        "एक दाम वाली डिश: “दाम” भरें। हाफ और फुल प्लेट: “हाफ” और “फुल” भरें और “दाम” खाली छोड़ें।",
        "طبق بسعر واحد: املأ “السعر”. نصف وكامل: املأ “نصف” و“كامل” واترك “السعر” فارغًا."}},
      {"how3",
       {"The sample lines are only an example — they are skipped unless you change them. Delete them or write over "
        "them.",
        "नमूने की लाइनें सिर्फ़ उदाहरण हैं — जब तक आप उन्हें नहीं बदलते, वे छोड़ दी जाती हैं। उन्हें मिटा दें या उन पर "
        "लिख दें।",
        "الأسطر النموذجية مجرد مثال — تُتخطّى ما لم تغيّرها. احذفها أو اكتب فوقها."}},
      {"how4",
       {"Save the file and choose it in the setup screen. You can check and correct every dish there before saving.",
        "फ़ाइल सेव करें और सेटअप स्क्रीन में उसे चुनें। सेव करने से पहले आप वहाँ हर डिश जाँच और सुधार सकते हैं।",
        "احفظ الملف واختره في شاشة الإعداد. يمكنك مراجعة كل طبق وتصحيحه هناك قبل الحفظ."}},
      {"bad_file",
       {"Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx.",
        "कृपया Excel (.xlsx) या CSV फ़ाइल चुनें। पुरानी .xls फ़ाइल को Excel में खोलकर .xlsx के रूप में सेव किया जा सकता "
        "है।",
        "يرجى اختيار ملف Excel (.xlsx) أو CSV. يمكن فتح ملف .xls القديم في Excel وحفظه بصيغة .xlsx."}},
      {"too_big",
       {"The file is too large (max 15 MB).", "फ़ाइल बहुत बड़ी है (अधिकतम 15 MB)।",
        "الملف كبير جدًا (الحد الأقصى 15 ميغابايت)."}},
      {"no_dishes",
       {"No dishes were found in this file. Download the sample file to see how to fill it.",
        "इस फ़ाइल में कोई डिश नहीं मिली। भरने का तरीका देखने के लिए नमूना फ़ाइल डाउनलोड करें।",
        "لم يُعثر على أي طبق في هذا الملف. نزّل الملف النموذجي لترى طريقة تعبئته."}},
  };
  return labels;
}

std::string menuHeadKey(std::string_view heading) {
  std::string s = core::ToLower(core::CollapseSpaces(heading));
  menuDropSuffix(s, " (₹)");
  menuDropSuffix(s, " (rs)");
  s = menuTrim(s, " *:.()[]");
  auto it = menuHeads().find(s);
  return it == menuHeads().end() ? "" : it->second;
}

std::vector<MenuLine> readMenu(const std::vector<std::vector<std::string>>& rows) {
  // The columns: those of the first heading row that names the dish, else
  // the sheet's own order from the first row.
  std::map<std::string, std::size_t> col;
  std::size_t first = 0;
  bool headed = false;
  for (std::size_t r = 0; r < rows.size() && r < kHeadingSearchRows && !headed; ++r) {
    std::map<std::string, std::size_t> found;
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      std::string key = menuHeadKey(rows[r][c]);
      if (!key.empty()) found.emplace(key, c);
    }
    if (found.count("name")) {
      col = std::move(found);
      first = r + 1;
      headed = true;
    }
  }
  if (!headed)
    for (std::size_t c = 0; c < menuCols().size(); ++c) col[menuCols()[c]] = c;

  struct Row {
    std::string group, name, price, half, full;
  };
  std::vector<Row> data;
  for (std::size_t r = first; r < rows.size(); ++r) {
    auto cell = [&](const char* key) -> std::string {
      auto it = col.find(key);
      if (it == col.end() || it->second >= rows[r].size()) return "";
      return core::CollapseSpaces(rows[r][it->second]);
    };
    data.push_back({cell("group"), cell("name"), cell("price"), cell("half"), cell("full")});
  }

  // The sample lines are dropped only while every one of them is still there.
  std::set<std::string> sampleKeys;
  for (const auto& s : menuSample()) sampleKeys.insert(menuRowKey(s[1], s[2], s[3], s[4]));
  std::size_t samples = 0;
  bool categoriesUsed = false;
  for (const auto& d : data) {
    if (sampleKeys.count(menuRowKey(d.name, d.price, d.half, d.full))) ++samples;
    if (!d.group.empty()) categoriesUsed = true;
  }
  const bool dropSamples = samples >= menuSample().size();

  std::vector<MenuLine> out;
  std::string category;
  for (const auto& d : data) {
    if (!d.group.empty()) category = d.group;
    if (d.name.empty()) continue;
    if (dropSamples && sampleKeys.count(menuRowKey(d.name, d.price, d.half, d.full))) continue;
    MenuLine l{category, d.name, menuCellAmount(d.price), menuCellAmount(d.half), menuCellAmount(d.full)};
    bool heading = d.group.empty() && (!categoriesUsed || category.empty()) && l.Price == 0 && l.Half == 0 &&
                   l.Full == 0 && menuWords(d.name) <= kHeadingMaxWords && !menuHasDigit(d.name);
    if (heading) {
      category = d.name;
      continue;
    }
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace zlm::api
