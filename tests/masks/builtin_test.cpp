// The five business-type masks built into the program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/embed.h"
#include "core/json.h"
#include "masks/masks.h"

namespace zlm::masks {
namespace {

using core::Json;

// Loads the registry on first use and shares it for the rest of the run. The masks handed out by
// reference or pointer below belong to it, so they stay valid across tests.
const Registry& builtIn() {
  static const Registry r = Load();
  return r;
}

// Throws on an unknown sector instead of returning null, so a wrong name in a table ends that test
// with the sector in the message.
const Mask& mask(std::string_view sector) {
  const Mask* m = builtIn().Get(sector);
  if (!m) throw std::logic_error("no mask " + std::string(sector));
  return *m;
}

// Client is kept as JSON text and parsed anew on each call. The result is a separate value, so a
// test may change it without touching the mask.
Json client(const Mask& m) { return Json::parse(m.Client); }

// What a mask is expected to hold. The key lists are compared as whole vectors, so the order of
// fields counts as well as their presence.
struct MaskCase {
  const char* sector;
  int order;
  const char* icon;
  const char* name;
  const char* tagline;
  const char* priceMode;
  bool stocked;
  const char* detailsTitle;
  std::vector<std::string> fields;
  std::size_t demoItems;
  std::vector<std::string> shopFields;
};

// The rows stand in picker order, which the registry test relies on when it compares by index. A
// new mask needs a row here, or the size checks fail.
const std::vector<MaskCase>& cases() {
  static const std::vector<MaskCase> c = {
      {"general",
       0,
       "🛒",
       "Any business (shop / service)",
       "Goods and services, stock, GST billing",
       "inclusive",
       true,
       "Delivery",
       {"delivery"},
       8,
       {}},
      {"restaurant",
       1,
       "\U0001F37D\uFE0F",
       "Restaurant / Cafe",
       "Tables, takeaway, kitchen orders",
       "exclusive",
       false,
       "Order Details",
       {"orderType", "tableNo", "orderFrom", "kitchenNote", "guests"},
       9,
       {}},
      {"garments",
       2,
       "👕",
       "Garments / Clothing",
       "Size & colour stock, alteration, barcodes",
       "inclusive",
       true,
       "✂ Alteration",
       {"alter", "alterDue", "tailor", "alterNote"},
       7,
       {}},
      {"optical",
       3,
       "👓",
       "Optical Shop",
       "Frames, lenses, eye prescription",
       "inclusive",
       true,
       "Lens & Prescription",
       {"rx", "rxKind", "rxVision", "lensType", "deliveryDate", "lpd", "rpd", "pd", "prism", "base",
        "prescribedBy"},
       8,
       {}},
      {"pharmacy",
       4,
       "💊",
       "Medical Store / Pharmacy",
       "Batch, expiry, MRP, strip & loose tablets",
       "inclusive",
       true,
       "Doctor & Patient",
       {"doctor", "patient"},
       14,
       {"dl", "pharmacist"}},
  };
  return c;
}

TEST(BuiltIn, RegistryListsMasksInPickerOrder) {
  const auto list = builtIn().List();
  const auto sums = builtIn().Summaries();
  // Sizes are asserted before the loop because it indexes both lists by the table's length.
  ASSERT_EQ(list.size(), cases().size());
  ASSERT_EQ(sums.size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    EXPECT_EQ(list[i]->Sector, cases()[i].sector);
    EXPECT_EQ(sums[i].Sector, cases()[i].sector);
    // Compares pointers: Get has to return the very mask that List holds, not an equal copy.
    EXPECT_EQ(builtIn().Get(cases()[i].sector), list[i]);
  }
}

TEST(BuiltIn, EveryMaskHasItsHeadFieldsAndDemoItems) {
  for (const MaskCase& c : cases()) {
    SCOPED_TRACE(c.sector);
    const Mask& m = mask(c.sector);
    EXPECT_EQ(m.Order, c.order);
    EXPECT_EQ(m.Icon, c.icon);
    EXPECT_EQ(m.Name.In("en"), c.name);
    EXPECT_EQ(m.Tagline.In("en"), c.tagline);
    EXPECT_EQ(m.PriceMode, c.priceMode);
    // Basis points: 500 is 5 %, and the 1800 used further down is 18 %.
    EXPECT_EQ(m.DefaultTaxBP, 500);
    EXPECT_EQ(m.Stocked(), c.stocked);
    // Among these masks only the restaurant sets the flag, to false. Where it is absent, Stocked()
    // has to answer true.
    EXPECT_EQ(m.StockByDefault.has_value(), !c.stocked) << "present only where false";
    std::vector<std::string> keys;
    for (const auto& f : m.Fields) keys.push_back(f.Key);
    EXPECT_EQ(keys, c.fields);
    EXPECT_EQ(m.DemoItems.size(), c.demoItems);
    std::vector<std::string> shop;
    for (const auto& f : m.ShopFields) shop.push_back(f.Key);
    EXPECT_EQ(shop, c.shopFields);

    Json cl = client(m);
    EXPECT_EQ(cl["detailsTitle"]["en"], c.detailsTitle);
    // On a Json that is not const, [] adds a missing member as null, which is not equal to an
    // empty array, so a missing "lineAttrs" fails here too.
    EXPECT_EQ(cl["lineAttrs"], Json::array());
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    EXPECT_EQ(cl.contains("jobs"), c.sector == std::string("garments"));
    EXPECT_EQ(cl.contains("variants"), c.sector == std::string("garments"));
    EXPECT_EQ(cl.contains("columns"), c.sector == std::string("pharmacy"));
    EXPECT_EQ(m.Columns.empty(), c.sector != std::string("pharmacy"));
  }
}

// Client is the whole file but "demoItems": every other member, also those
// the server never reads, in key order.
TEST(BuiltIn, ClientKeepsEveryMemberButDemoItems) {
  for (const MaskCase& c : cases()) {
    SCOPED_TRACE(c.sector);
    // Reads the embedded file directly and not through the registry, so the expected members do
    // not depend on the loader under test.
    auto file = core::Embedded().read("masks/" + std::string(c.sector) + ".json");
    ASSERT_TRUE(file.has_value());
    Json whole = Json::parse(*file);
    ASSERT_TRUE(whole.contains("demoItems"));
    whole.erase("demoItems");
    Json cl = client(mask(c.sector));
    EXPECT_FALSE(cl.contains("demoItems"));
    // Equal sizes together with the member loop below prove the two sets of keys are the same:
    // nothing dropped and nothing added.
    ASSERT_EQ(cl.size(), whole.size());
    for (const auto& [k, v] : whole.items()) EXPECT_EQ(cl[k], v) << k;
    std::vector<std::string> keys;
    for (const auto& [k, v] : cl.items()) keys.push_back(k);
    // Works because Json keeps members in the order they were written, so the walk shows the order
    // in the Client text itself.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
}

// Tells whether a UTF-8 string has a character between lo and hi, both included. It tries to
// decode at each byte; a continuation byte matches neither lead pattern, leaves cp at 0 and so
// cannot match the ranges used here. Example: E0 A4 85 gives 0x000 | 0x900 | 0x05 = U+0905, and D8
// A7 gives 0x600 | 0x27 = U+0627. Writing i + 1 < size, not i < size - 1, keeps an empty string
// from wrapping the unsigned length.
bool hasScript(const std::string& s, char32_t lo, char32_t hi) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    // Devanagari (U+0900-U+097F) and Arabic (U+0600-U+06FF) are 3- and 2-byte sequences.
    unsigned char a = s[i], b = s[i + 1];
    char32_t cp = 0;
    if ((a & 0xE0) == 0xC0)
      cp = ((a & 0x1F) << 6) | (b & 0x3F);
    else if ((a & 0xF0) == 0xE0 && i + 2 < s.size())
      cp = ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (s[i + 2] & 0x3F);
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

// Requires a text that is not empty in each of the three languages. The ASSERT leaves this helper
// but not the calling test, so one run can report several labels; the trace names the label at
// fault.
void expectThreeLanguages(const Text& t, const std::string& where) {
  SCOPED_TRACE(where);
  for (const char* lang : {"en", "hi", "ar"}) {
    auto it = t.find(std::string_view(lang));
    ASSERT_TRUE(it != t.end() && !it->second.empty()) << "no " << lang;
  }
  // Codes and abbreviations (CR, SPH) stay as written; other texts are translated.
  const std::string& en = t.find(std::string_view("en"))->second;
  // A Hindi text equal to the English one marks a code, and that alone switches off both script
  // checks. Otherwise one Devanagari and one Arabic character are enough, so mixed texts with
  // digits or Latin abbreviations pass.
  bool plainCode = t.find(std::string_view("hi"))->second == en;
  if (!plainCode) {
    EXPECT_TRUE(hasScript(t.find(std::string_view("hi"))->second, 0x0900, 0x097F)) << "Hindi";
    EXPECT_TRUE(hasScript(t.find(std::string_view("ar"))->second, 0x0600, 0x06FF)) << "Arabic";
  }
}

// Goes through the labels as the loaded masks hold them, options and both rows of eyes included.
// The walk over the client JSON further down covers the members that have no place in Mask.
TEST(BuiltIn, EveryLabelExistsInEnglishHindiAndArabic) {
  for (const Mask* m : builtIn().List()) {
    const std::string s = m->Sector;
    expectThreeLanguages(m->Name, s + " name");
    expectThreeLanguages(m->Tagline, s + " tagline");
    for (const auto& f : m->Fields) {
      expectThreeLanguages(f.Label, s + "." + f.Key);
      for (const auto& o : f.Options)
        expectThreeLanguages(o.Label, s + "." + f.Key + "=" + o.Value);
      for (const auto& e : f.Eyes) expectThreeLanguages(e.Label, s + "." + f.Key + " eye " + e.Key);
      for (const auto& e : f.NearEyes)
        expectThreeLanguages(e.Label, s + "." + f.Key + " near " + e.Key);
    }
    for (const auto& f : m->ShopFields) {
      expectThreeLanguages(f.Label, s + " shop " + f.Key);
      expectThreeLanguages(f.Hint, s + " shop hint " + f.Key);
    }
  }
}

// Texts the server does not read (titles, hints, job and size-set labels)
// are translated as well: every object with an English text has all three.
void walkTexts(const Json& v, const std::string& path, int& count) {
  // Recurses through objects and arrays, adding to count across the whole tree. An object with
  // "en" is taken as a text and not entered further, so its members all have to be strings; get
  // throws on anything else. Plain values end the walk. The path grows on the way, as in
  // "garments.fields[0].label", and becomes the trace of a failure.
  if (v.is_object()) {
    if (v.contains("en")) {
      ++count;
      Text t;
      for (const auto& [k, s] : v.items()) t[k] = s.get<std::string>();
      expectThreeLanguages(t, path);
      return;
    }
    for (const auto& [k, e] : v.items()) walkTexts(e, path + "." + k, count);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i)
      walkTexts(v[i], path + "[" + std::to_string(i) + "]", count);
  }
}

TEST(BuiltIn, EveryTextOfTheClientPartIsTranslated) {
  for (const Mask* m : builtIn().List()) {
    int count = 0;
    walkTexts(client(*m), m->Sector, count);
    // Guards against a walk that finds nothing and so checks nothing. The name, tagline, details
    // title and a single field label already make four.
    EXPECT_GE(count, 4) << m->Sector;
  }
}

// One bill field as expected. The members up to options are compared with the loaded Field, extra
// with the client JSON.
struct FieldCase {
  const char* sector;
  const char* key;
  const char* type;
  const char* label;
  bool print;
  std::vector<std::string> options;
  Json extra;  // members only the web application reads, as written
};

TEST(BuiltIn, BillFieldsCarryTheirTypesOptionsAndPresets) {
  // Holds a row for each field key listed in cases(). In the extra column, nlohmann reads a brace
  // list as an object when each element is a pair starting with a string, and as an array
  // otherwise: {{"list", "source"}} is an object, while {"lpd", "rpd"} stays an array. An empty
  // extra is written Json::object(), since {} would give null.
  const std::vector<FieldCase> fields = {
      {"general",
       "delivery",
       "choice",
       "Order type",
       true,
       {"counter", "home"},
       {{"default", "counter"}}},
      {"restaurant",
       "orderType",
       "choice",
       "Order type",
       true,
       {"dine", "takeaway", "delivery"},
       {{"required", true}, {"default", "dine"}}},
      {"restaurant",
       "tableNo",
       "text",
       "Table",
       true,
       {},
       {{"required", true}, {"showIf", {{"field", "orderType"}, {"equals", "dine"}}}}},
      {"restaurant",
       "orderFrom",
       "pick",
       "Order from",
       true,
       {},
       {{"list", "source"}, {"showIf", {{"field", "orderType"}, {"notEquals", "dine"}}}}},
      {"restaurant", "kitchenNote", "text", "Note for kitchen", true, {}, Json::object()},
      {"restaurant", "guests", "number", "Number of guests", false, {}, Json::object()},
      {"garments",
       "alter",
       "tags",
       "Alteration work",
       true,
       {"length", "waist", "fitting", "sleeves", "shoulder", "hemming", "fallPico", "blouse",
        "buttonZip"},
       {{"quick", true}}},
      {"garments",
       "alterDue",
       "date",
       "Ready by",
       true,
       {},
       {{"default", "+1d"},
        {"pack", "alterWhen"},
        {"showIf", {{"field", "alter"}, {"filled", true}}}}},
      {"garments",
       "tailor",
       "pick",
       "Tailor",
       false,
       {},
       {{"list", "tailor"},
        {"pack", "alterWhen"},
        {"showIf", {{"field", "alter"}, {"filled", true}}}}},
      {"garments",
       "alterNote",
       "text",
       "Measurement / note",
       true,
       {},
       {{"showIf", {{"field", "alter"}, {"filled", true}}}}},
      {"optical", "rx", "eyeGrid", "Eye prescription", true, {}, {{"rememberOnCustomer", true}}},
      {"optical",
       "rxKind",
       "choice",
       "Prescription for",
       false,
       {"glasses", "contact"},
       {{"rememberOnCustomer", true}}},
      {"optical",
       "rxVision",
       "choice",
       "Power for",
       false,
       {"far", "near", "both"},
       {{"rememberOnCustomer", true}}},
      {"optical",
       "lensType",
       "tags",
       "Lens type",
       true,
       {"single", "bifocal", "kt", "progressive", "zero", "cr", "hc", "arc", "blueCut",
        "photochromic", "polycarbonate", "hiIndex167", "glass", "tinted", "polarized"},
       Json::object()},
      {"optical", "deliveryDate", "date", "Delivery date", true, {}, {{"default", "+3d"}}},
      {"optical",
       "lpd",
       "text",
       "LPD (mm)",
       true,
       {},
       {{"rememberOnCustomer", true},
        {"pack", "pd"},
        {"showIf", {{"field", "rxKind"}, {"equals", "glasses"}}}}},
      {"optical",
       "rpd",
       "text",
       "RPD (mm)",
       true,
       {},
       {{"rememberOnCustomer", true},
        {"pack", "pd"},
        {"showIf", {{"field", "rxKind"}, {"equals", "glasses"}}}}},
      {"optical",
       "pd",
       "text",
       "Total PD (mm)",
       true,
       {},
       {{"rememberOnCustomer", true},
        {"pack", "pd"},
        {"sumOf", {"lpd", "rpd"}},
        {"showIf", {{"field", "rxKind"}, {"equals", "glasses"}}}}},
      {"optical",
       "prism",
       "text",
       "Prism",
       true,
       {},
       {{"rememberOnCustomer", true},
        {"pack", "contact"},
        {"showIf", {{"field", "rxKind"}, {"equals", "contact"}}}}},
      {"optical",
       "base",
       "text",
       "Base",
       true,
       {},
       {{"rememberOnCustomer", true},
        {"pack", "contact"},
        {"showIf", {{"field", "rxKind"}, {"equals", "contact"}}}}},
      {"optical", "prescribedBy", "pick", "Prescribed by", false, {}, {{"list", "doctor"}}},
      {"pharmacy",
       "doctor",
       "pick",
       "Doctor",
       true,
       {},
       {{"rememberOnCustomer", true}, {"list", "doctor"}}},
      {"pharmacy",
       "patient",
       "text",
       "Patient name",
       true,
       {},
       {{"hint", {{"en", "If not the buyer"}}}}},
  };
  for (const FieldCase& c : fields) {
    SCOPED_TRACE(std::string(c.sector) + "." + c.key);
    const Mask& m = mask(c.sector);
    // Field gives a pointer that may be null for an unknown key, hence the ASSERT before it is
    // used.
    const Field* f = m.Field(c.key);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Type, c.type);
    EXPECT_EQ(f->Label.In("en"), c.label);
    EXPECT_EQ(f->Print, c.print);
    std::vector<std::string> opts;
    for (const auto& o : f->Options) opts.push_back(o.Value);
    EXPECT_EQ(opts, c.options);

    // Stays null when no field has the key, and contains on null answers false, so the ASSERT
    // below reports it. cl is a named variable because the loop holds references into it.
    Json written;
    const Json cl = client(m);
    for (const Json& j : cl["fields"])
      if (j["key"] == c.key) written = j;
    // Both directions are checked: what the row gives has to be in the file with the same value,
    // and the known members it omits have to be absent. A new member in a mask file therefore
    // needs its row changed if it is one of the names listed below.
    for (const auto& [k, v] : c.extra.items()) {
      ASSERT_TRUE(written.contains(k)) << k;
      if (k == "hint")
        EXPECT_EQ(written[k]["en"], v["en"]);
      else
        EXPECT_EQ(written[k], v) << k;
    }
    // A member the table does not give is not there either.
    for (const char* k :
         {"required", "default", "pack", "list", "quick", "sumOf", "showIf", "rememberOnCustomer"})
      if (!c.extra.contains(k)) {
        // Absent is required, not just false: a "required": false written into the file would fail
        // here.
        EXPECT_FALSE(written.contains(k)) << k;
      }
  }
}

TEST(BuiltIn, OpticalEyeGrid) {
  const Mask& m = mask("optical");
  const Field* rx = m.Field("rx");
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(rx->KindField, "rxKind");
  EXPECT_EQ(rx->VisionField, "rxVision");
  // Asserted before the elements are read, since [] on a vector does not check its range.
  ASSERT_EQ(rx->Eyes.size(), 2u);
  EXPECT_EQ(rx->Eyes[0].Key, "r");
  EXPECT_EQ(rx->Eyes[0].Label.In("en"), "Right");
  EXPECT_EQ(rx->Eyes[1].Key, "l");
  EXPECT_EQ(rx->Eyes[1].Label.In("en"), "Left");
  ASSERT_EQ(rx->NearEyes.size(), 2u);
  EXPECT_EQ(rx->NearEyes[0].Key, "rn");
  EXPECT_EQ(rx->NearEyes[1].Key, "ln");
  // The first three members are compared with the loaded columns. The preset is looked up in the
  // client JSON, because the power and axis limits are compared there.
  struct Col {
    const char* key;
    const char* label;
    bool farOnly;
    Json preset;
  };
  const Col cols[] = {
      {"sph", "SPH", false, {{"kind", "power"}, {"min", -20}, {"max", 20}}},
      {"cyl", "CYL", false, {{"kind", "power"}, {"min", -8}, {"max", 8}}},
      {"axis", "AXIS", false, {{"kind", "axis"}}},
      {"add", "ADD", true, {{"kind", "power"}, {"min", 0.75}, {"max", 4}}},
  };
  ASSERT_EQ(rx->Cols.size(), std::size(cols));
  // Index 0 relies on the prescription grid being the first optical field, an order the fields
  // list in cases() fixes. The columns are copied out because the parsed document is a temporary.
  Json written = client(m)["fields"][0]["cols"];
  for (std::size_t i = 0; i < std::size(cols); ++i) {
    SCOPED_TRACE(cols[i].key);
    EXPECT_EQ(rx->Cols[i].Key, cols[i].key);
    EXPECT_EQ(rx->Cols[i].Label, cols[i].label);
    EXPECT_EQ(rx->Cols[i].FarOnly, cols[i].farOnly);
    // Checks the listed members and lets others stand. Whole numbers here also match limits
    // written with a decimal point, as nlohmann compares numbers by value.
    for (const auto& [k, v] : cols[i].preset.items()) EXPECT_EQ(written[i][k], v) << k;
  }
  // The two choices name the grid they are shown in, the reverse of KindField and VisionField
  // above; renaming one of these keys means changing both sides.
  for (const char* k : {"rxKind", "rxVision"}) EXPECT_EQ(m.Field(k)->InGrid, "rx");
  int hinted = 0;
  // Field 3 is lensType. The options are copied because a loop straight over a reference into the
  // temporary would outlive it before C++23.
  const Json lensTypes = client(m)["fields"][3]["options"];
  for (const Json& o : lensTypes) hinted += o.contains("hint");
  EXPECT_GT(hinted, 0);
  // lensType has 15 options, so the two bounds say that some have a hint and some do not, without
  // fixing which.
  EXPECT_LT(hinted, 15);
}

TEST(BuiltIn, GarmentsJobsAndVariantPresets) {
  Json cl = client(mask("garments"));
  // These values are keys of garments fields. Renaming a field in the mask has to be followed
  // here, or the job would point at a field that does not exist.
  EXPECT_EQ(cl["jobs"]["field"], "alter");
  EXPECT_EQ(cl["jobs"]["due"], "alterDue");
  EXPECT_EQ(cl["jobs"]["who"], "tailor");
  EXPECT_EQ(cl["jobs"]["note"], "alterNote");
  EXPECT_EQ(cl["jobs"]["label"]["en"], "Alteration");
  const Json& sets = cl["variants"]["sizeSets"];
  ASSERT_EQ(sets.size(), 5u);
  // Only the two ends of a size set are compared, so a size may be added in the middle without
  // changing this test. front and back need a set that is not empty.
  auto front = [&](int i) { return sets[i]["sizes"].front().get<std::string>(); };
  auto back = [&](int i) { return sets[i]["sizes"].back().get<std::string>(); };
  EXPECT_EQ(front(0), "XS");
  EXPECT_EQ(back(0), "3XL");
  EXPECT_EQ(front(1), "26");
  EXPECT_EQ(back(1), "44");
  EXPECT_EQ(front(2), "36");
  EXPECT_EQ(back(2), "46");
  EXPECT_EQ(front(3), "0-1Y");
  EXPECT_EQ(back(3), "12-14Y");
  EXPECT_EQ(sets[4]["sizes"].size(), 1u);
  EXPECT_EQ(cl["variants"]["colours"].size(), 16u);
}

TEST(BuiltIn, PharmacyShopFieldsItemDefaultsAndColumns) {
  const Mask& m = mask("pharmacy");
  ASSERT_EQ(m.ShopFields.size(), 2u);
  EXPECT_EQ(m.ShopFields[0].Label.In("en"), "Drug Licence No.");
  EXPECT_EQ(m.ShopFields[0].Hint.In("en"), "Form 20B / 21B");
  EXPECT_EQ(m.ShopFields[1].Label.In("en"), "Pharmacist");
  EXPECT_EQ(m.ShopFields[1].Hint.In("en"), "Name and Reg. No.");
  EXPECT_TRUE(m.ShopFields[0].Print && m.ShopFields[1].Print);
  EXPECT_EQ(m.ItemDefaults.Track, "batch");
  EXPECT_EQ(m.ItemDefaults.Unit, "STRIP");
  EXPECT_EQ(m.ItemDefaults.HSN, "3004");
  EXPECT_EQ(m.ItemDefaults.Loose, 10);
  EXPECT_EQ(m.ItemDefaults.LooseUnit, "TAB");
  // Columns is JSON text and is empty for the other masks, where parse would throw.
  Json cols = Json::parse(m.Columns);
  Json sale = {{"batch", true}, {"expiry", true}, {"mrp", true}, {"noMfg", true}};
  // Buying shows the same columns as selling plus "free", so the expected object is copied and
  // extended; a change to sale carries over to purchase.
  Json purchase = sale;
  purchase["free"] = true;
  EXPECT_EQ(cols["sale"], sale);
  EXPECT_EQ(cols["purchase"], purchase);
  for (const char* s : {"general", "restaurant", "garments", "optical"}) {
    EXPECT_TRUE(mask(s).ShopFields.empty()) << s;
    EXPECT_TRUE(mask(s).ItemDefaults.Unit.empty()) << s;
  }
}

TEST(BuiltIn, DemoItemsFitTheirBusiness) {
  // general: 5 % except one at 18 %
  int at18 = 0;
  // Adds a comparison as 0 or 1, the way the counts in this test are made.
  for (const auto& d : mask("general").DemoItems) at18 += d.TaxBP == 1800;
  EXPECT_EQ(at18, 1);

  // restaurant: 5 %, only the bottled water holds stock
  int stocked = 0;
  for (const auto& d : mask("restaurant").DemoItems) {
    EXPECT_EQ(d.TaxBP, 500) << d.Name;
    stocked += d.Stock;
  }
  EXPECT_EQ(stocked, 1);

  // garments: sizes, colours, a saree with a barcode at 18 %, one service
  int sized = 0, coloured = 0, services = 0;
  // The counts overlap: 5 sized, 3 coloured and 1 service add up to 9 over 7 items, so some
  // garment has both sizes and colours.
  for (const auto& d : mask("garments").DemoItems) {
    sized += !d.Sizes.empty();
    coloured += !d.Colours.empty();
    services += d.Service;
    if (!d.Barcode.empty()) {
      EXPECT_EQ(d.TaxBP, 1800) << d.Name;
    }
  }
  EXPECT_EQ(sized, 5);
  EXPECT_EQ(coloured, 3);
  EXPECT_EQ(services, 1);

  // optical: one eye-test service; rates 5 % or 18 %
  services = 0;
  for (const auto& d : mask("optical").DemoItems) {
    services += d.Service;
    // Either rate is accepted for each item; how many items have which is left open.
    EXPECT_TRUE(d.TaxBP == 500 || d.TaxBP == 1800) << d.Name;
  }
  EXPECT_EQ(services, 1);

  // pharmacy: twelve tracked with batches, two untracked with their own HSN
  int tracked = 0, untracked = 0, nearExpiry = 0;
  for (const auto& d : mask("pharmacy").DemoItems) {
    SCOPED_TRACE(d.Name);
    EXPECT_GT(d.Cost, 0);
    EXPECT_GT(d.MRP, 0);
    ASSERT_FALSE(d.Batches.empty());
    // Tests whether Track is set, not what it holds. Unset leaves the item with the mask's
    // default, "batch"; an empty string is a set value that overrides it and lands in the other
    // branch.
    if (!d.Track) {
      ++tracked;
      EXPECT_LE(d.Batches.size(), 2u);
      for (const auto& b : d.Batches) {
        EXPECT_FALSE(b.Batch.empty());
        EXPECT_GT(b.ExpMonths, 0);
        EXPECT_GT(b.Qty, 0);
      }
      // Counts items whose second batch runs out within two months, so the demo data has stock
      // close to expiry. ExpMonths was just required to be above 0, which leaves 1 or 2.
      if (d.Batches.size() == 2 && d.Batches[1].ExpMonths <= 2) ++nearExpiry;
    } else {
      ++untracked;
      EXPECT_EQ(*d.Track, "");
      EXPECT_FALSE(d.HSN.empty());
      ASSERT_TRUE(d.Loose.has_value());
      // A written 0 replaces the mask's default of 10 loose units, which is why the value has to
      // be present and not merely zero. The item's own HSN replaces 3004 in the same way.
      EXPECT_EQ(*d.Loose, 0);
      ASSERT_EQ(d.Batches.size(), 1u);
      // An untracked item still has one batch entry, with no batch name and no expiry.
      EXPECT_TRUE(d.Batches[0].Batch.empty());
      EXPECT_EQ(d.Batches[0].ExpMonths, 0);
    }
  }
  EXPECT_EQ(tracked, 12);
  EXPECT_EQ(untracked, 2);
  // Together 12 and 2 account for the 14 pharmacy items expected in cases().
  EXPECT_EQ(nearExpiry, 2);
}

TEST(BuiltIn, SummariesCarryShopFieldsOnlyWhereThereAreSome) {
  for (const Summary& s : builtIn().Summaries()) {
    SCOPED_TRACE(s.Sector);
    // Keys are gathered in the order ToJson writes them and compared as a vector, so a reordered
    // answer fails as well as a missing or extra member.
    Json j = ToJson(s);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    if (s.Sector == "pharmacy") {
      EXPECT_EQ(keys,
                (std::vector<std::string>{"sector", "icon", "name", "tagline", "shopFields"}));
      ASSERT_EQ(j["shopFields"].size(), 2u);
      EXPECT_EQ(j["shopFields"][0]["key"], "dl");
      EXPECT_EQ(j["shopFields"][0]["hint"]["en"], "Form 20B / 21B");
      EXPECT_EQ(j["shopFields"][0]["print"], true);
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"sector", "icon", "name", "tagline"}));
    }
    EXPECT_EQ(j["name"]["en"], mask(s.Sector).Name.In("en"));
    EXPECT_EQ(j["name"]["hi"], mask(s.Sector).Name.In("hi"));
  }
  // The overload for the whole list gives an array with one element for each mask.
  EXPECT_EQ(ToJson(builtIn().Summaries()).size(), 5u);
}

// A summary written by hand: texts as objects by language (empty when
// none), each shop field with every member.
TEST(BuiltIn, ASummaryIsAnsweredMemberForMember) {
  // The two empty members behave differently: an empty tagline is still written, as {}, while an
  // empty list of shop fields leaves "shopFields" out.
  Summary s{"optical", "eye", {{"en", "Optical"}, {"hi", "Chashma"}}, {}, {}};
  EXPECT_EQ(ToJson(s).dump(), R"({"sector":"optical","icon":"eye","name":{"en":"Optical","hi":"Chashma"},"tagline":{}})");
  // Inside a shop field nothing is left out: the first has no hint and the second no label, and
  // both appear as {}. Comparing the dumped text also fixes the order key, label, hint, print.
  s.ShopFields = {{"dl", {{"en", "Licence"}}, {}, true}, {"reg", {}, {{"en", "Council number"}}, false}};
  EXPECT_EQ(ToJson(s).dump(),
            R"({"sector":"optical","icon":"eye","name":{"en":"Optical","hi":"Chashma"},"tagline":{},"shopFields":[)"
            R"({"key":"dl","label":{"en":"Licence"},"hint":{},"print":true},)"
            R"({"key":"reg","label":{},"hint":{"en":"Council number"},"print":false}]})");
}

}  // namespace
}  // namespace zlm::masks
