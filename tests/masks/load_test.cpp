// Loading masks from a file tree, the lookups and the language fallbacks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/embed.h"
#include "core/errors.h"
#include "core/json.h"
#include "editions/editions.h"
#include "masks/masks.h"

namespace zlm::masks {
namespace {

std::string maskFile(const std::string& sector, int order, const std::string& more = "") {
  return R"({"sector":")" + sector + R"(","order":)" + std::to_string(order) +
         R"(,"priceMode":"inclusive","name":{"en":")" + sector + "\"}" + more + "}";
}

std::string loadError(const core::FileTree& t) {
  try {
    Load(t);
  } catch (const core::Error& e) {
    return e.what();
  }
  return "(loaded)";
}

TEST(Load, SortsByOrderNotByFileName) {
  core::MemoryTree t;
  t.put("a.json", maskFile("alpha", 2));
  t.put("b.json", maskFile("beta", 0));
  t.put("c.json", maskFile("gamma", 1));
  t.put("notes.txt", "not a mask");
  t.put("old/d.json", "not read: below the top");
  Registry r = Load(t);
  std::vector<std::string> order;
  for (const Mask* m : r.List()) order.push_back(m->Sector);
  EXPECT_EQ(order, (std::vector<std::string>{"beta", "gamma", "alpha"}));
}

TEST(Load, ALaterFileOfTheSameSectorTakesTheLookup) {
  core::MemoryTree t;
  t.put("a.json", maskFile("same", 0, R"(,"icon":"first")"));
  t.put("b.json", maskFile("same", 1, R"(,"icon":"second")"));
  Registry r = Load(t);
  EXPECT_EQ(r.size(), 2u);
  ASSERT_NE(r.Get("same"), nullptr);
  EXPECT_EQ(r.Get("same")->Icon, "second");
  auto only = r.Only("same");
  ASSERT_TRUE(only.has_value());
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ(only->List()[0]->Icon, "second");
}

TEST(Load, RefusesBrokenFiles) {
  struct Case {
    const char* name;
    std::string file;
    std::string error;  // exact, or a beginning when it ends with "…"
  };
  const Case cases[] = {
      {"no price mode", R"({"sector":"x"})",
       "mask x.json: priceMode must be inclusive or exclusive"},
      {"empty price mode", R"({"sector":"x","priceMode":""})",
       "mask x.json: priceMode must be inclusive or exclusive"},
      {"price mode in capitals", R"({"sector":"x","priceMode":"Inclusive"})",
       "mask x.json: priceMode must be inclusive or exclusive"},
      {"no sector", R"({"priceMode":"inclusive"})", "mask x.json: sector is empty"},
      {"null file", "null", "mask x.json: sector is empty"},
      {"not json", "{\"sector\":", "mask x.json: …"},
      {"trailing bytes", maskFile("x", 0) + " {}", "mask x.json: …"},
      {"order as text", R"({"sector":"x","priceMode":"inclusive","order":"1"})",
       "mask x.json: json: cannot unmarshal string into Mask.order of type int"},
      {"fractional tax", R"({"sector":"x","priceMode":"inclusive","defaultTaxBp":5.5})",
       "mask x.json: json: cannot unmarshal number 5.5 into Mask.defaultTaxBp of type int"},
      {"label not by language",
       R"({"sector":"x","priceMode":"inclusive","fields":[{"key":"k","label":"Plain"}]})",
       "mask x.json: json: cannot unmarshal string into Mask.fields.label of type masks.Text"},
      {"stock flag as text", R"({"sector":"x","priceMode":"inclusive","stockByDefault":"no"})",
       "mask x.json: json: cannot unmarshal string into Mask.stockByDefault of type bool"},
      {"batch qty as text",
       R"({"sector":"x","priceMode":"inclusive","demoItems":[{"name":"n","batches":[{"qty":"1"}]}]})",
       "mask x.json: json: cannot unmarshal string into Mask.demoItems.batches.qty of type "
       "float64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::MemoryTree t;
    t.put("a.json", maskFile("fine", 0));
    t.put("x.json", c.file);
    std::string got = loadError(t);
    std::string want = c.error;
    const std::string ellipsis = "…";
    if (want.size() > ellipsis.size() &&
        want.compare(want.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      want.resize(want.size() - ellipsis.size());
      EXPECT_EQ(got.substr(0, want.size()), want) << got;
      EXPECT_GT(got.size(), want.size());
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

TEST(Load, ReadsKeysWithoutLetterCaseAndKeepsAbsentApartFromEmpty) {
  core::MemoryTree t;
  t.put("x.json", R"({"Sector":"x","PRICEMODE":"exclusive","stockbydefault":true,
    "columns":{"sale":{"batch":true}},
    "demoItems":[
      {"name":"plain"},
      {"name":"given","track":"","loose":0,"sizes":["S"],"colours":["Red"],
       "batches":[{"batch":"B1","mfgMonths":3,"expMonths":12,"qty":2.5,"rate":100,"mrp":150}]}
    ],
    "unknown":{"deep":[1,2,3]}})");
  Registry r = Load(t);
  const Mask* m = r.Get("x");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->PriceMode, "exclusive");
  ASSERT_TRUE(m->StockByDefault.has_value());
  EXPECT_TRUE(m->Stocked());
  EXPECT_EQ(m->Columns, R"({"sale":{"batch":true}})");
  ASSERT_EQ(m->DemoItems.size(), 2u);
  EXPECT_FALSE(m->DemoItems[0].Track.has_value());
  EXPECT_FALSE(m->DemoItems[0].Loose.has_value());
  ASSERT_TRUE(m->DemoItems[1].Track.has_value());
  EXPECT_EQ(*m->DemoItems[1].Track, "");
  ASSERT_TRUE(m->DemoItems[1].Loose.has_value());
  EXPECT_EQ(*m->DemoItems[1].Loose, 0);
  const DemoBatch& b = m->DemoItems[1].Batches.at(0);
  EXPECT_EQ(b.Batch, "B1");
  EXPECT_EQ(b.MfgMonths, 3);
  EXPECT_EQ(b.ExpMonths, 12);
  EXPECT_DOUBLE_EQ(b.Qty, 2.5);
  EXPECT_EQ(b.Rate, 100);
  EXPECT_EQ(b.MRP, 150);
  // Client: every member but "demoItems", in key order, unknown ones too.
  EXPECT_EQ(m->Client, R"({"PRICEMODE":"exclusive","Sector":"x","columns":{"sale":{"batch":true}},)"
                       R"("stockbydefault":true,"unknown":{"deep":[1,2,3]}})");
}

TEST(Load, ClientEscapesLikeEveryJsonAnswer) {
  core::MemoryTree t;
  t.put("x.json", maskFile("x", 0, R"(,"detailsTitle":{"en":"A <b> & c"},"n":1.50)"));
  Registry r = Load(t);
  const Mask* m = r.Get("x");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->Client.find(R"("detailsTitle":{"en":"A \u003cb\u003e \u0026 c"})"),
            std::string::npos)
      << m->Client;
  EXPECT_NE(m->Client.find(R"("n":1.5)"), std::string::npos) << m->Client;
}

TEST(Registry, OnlyAndGet) {
  Registry all = Load();
  struct Case {
    const char* sector;
    bool found;
  };
  const Case cases[] = {
      {"optical", true}, {"pharmacy", true}, {"Optical", false}, {"bakery", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sector);
    EXPECT_EQ(all.Get(c.sector) != nullptr, c.found);
    auto cut = all.Only(c.sector);
    ASSERT_EQ(cut.has_value(), c.found);
    if (!c.found) continue;
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_EQ(cut->List()[0]->Sector, c.sector);
    EXPECT_EQ(cut->Get(c.sector), all.Get(c.sector));
    for (const char* other : {"general", "restaurant", "garments", "optical", "pharmacy"})
      if (std::string(other) != c.sector) {
        EXPECT_EQ(cut->Get(other), nullptr) << other;
      }
    ASSERT_EQ(cut->Summaries().size(), 1u);
  }
}

TEST(Registry, LoadForEveryEditionCutsToItsSector) {
  for (const editions::Edition& e : editions::List()) {
    SCOPED_TRACE(e.ID);
    Registry r = LoadFor(&e);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.List()[0]->Sector, e.Sector);
  }
  EXPECT_EQ(LoadFor(nullptr).size(), 5u);

  editions::Edition bakery;
  bakery.ID = "bakery";
  bakery.Sector = "bread";
  try {
    LoadFor(&bakery);
    FAIL() << "a sector without a mask was cut to";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "edition bakery: business type \"bread\" is missing");
  }
}

TEST(Registry, StockedIsFalseOnlyForTheRestaurant) {
  Registry reg = Load();
  for (const Mask* m : reg.List()) EXPECT_EQ(m->Stocked(), m->Sector != "restaurant") << m->Sector;
  Mask absent, no, yes;
  no.StockByDefault = false;
  yes.StockByDefault = true;
  EXPECT_TRUE(absent.Stocked());
  EXPECT_FALSE(no.Stocked());
  EXPECT_TRUE(yes.Stocked());
}

TEST(Text, InFallsBackToEnglish) {
  const Text t{{"en", "Table"}, {"hi", ""}, {"ar", "الطاولة"}};
  const Text noEnglish{{"hi", "टेबल"}};
  struct Case {
    const Text* text;
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {&t, "en", "Table"}, {&t, "ar", "الطاولة"}, {&t, "hi", "Table"},  // empty Hindi
      {&t, "fr", "Table"}, {&t, "", "Table"},     {&noEnglish, "hi", "टेबल"}, {&noEnglish, "ar", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text->In(c.lang), c.want) << c.lang;
}

TEST(Field, LookupIsExactAndFindsTheFirst) {
  Mask m;
  m.Fields.resize(3);
  m.Fields[0].Key = "a";
  m.Fields[1].Key = "b";
  m.Fields[1].Type = "first";
  m.Fields[2].Key = "b";
  m.Fields[2].Type = "second";
  ASSERT_NE(m.Field("b"), nullptr);
  EXPECT_EQ(m.Field("b")->Type, "first");
  EXPECT_EQ(m.Field("B"), nullptr);
  EXPECT_EQ(m.Field(""), nullptr);
}

TEST(Field, OptionLabelsPerLanguageWithFallback) {
  Registry all = Load();
  struct Case {
    const char* sector;
    const char* field;
    const char* value;
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {"general", "delivery", "home", "en", "Home delivery"},
      {"general", "delivery", "home", "hi", "होम डिलीवरी"},
      {"general", "delivery", "home", "ar", "توصيل إلى المنزل"},
      {"general", "delivery", "home", "ta", "Home delivery"},  // no Tamil: English
      {"restaurant", "orderType", "takeaway", "hi", "पार्सल"},
      {"restaurant", "orderType", "takeaway", "ar", "سفري"},
      {"garments", "alter", "sleeves", "hi", "बाजू"},
      {"garments", "alter", "Collar change", "hi", "Collar change"},  // typed tag stays as typed
      {"garments", "alter", "Sleeves", "en", "Sleeves"},              // values match exactly
      {"optical", "rxKind", "contact", "ar", "عدسات لاصقة"},
      {"optical", "rxVision", "near", "hi", "पास का"},
      {"optical", "lensType", "blueCut", "en", "Blue cut"},
      {"optical", "lensType", "", "en", ""},
      {"pharmacy", "doctor", "Dr. Rao", "hi", "Dr. Rao"},  // a field without options
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sector) + "." + c.field + "=" + c.value + " " + c.lang);
    const Mask* m = all.Get(c.sector);
    ASSERT_NE(m, nullptr);
    const Field* f = m->Field(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->OptionLabel(c.value, c.lang), c.want);
  }
  Field f;
  f.Options = {{"x", Text{{"en", "Ex"}, {"hi", ""}}}, {"x", Text{{"en", "Second"}}}};
  EXPECT_EQ(f.OptionLabel("x", "hi"), "Ex");  // the first match, English for an empty Hindi
}

}  // namespace
}  // namespace zlm::masks
