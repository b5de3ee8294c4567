#include "editions/editions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/embed.h"
#include "core/errors.h"

namespace zlm::editions {
namespace {

struct Expected {
  const char* id;
  const char* sector;
  const char* product;
  const char* file;
  const char* color;
  int64_t startPrice;
};

const Expected kBuiltIn[] = {
    {"general", "general", "Zelmora", "Zelmora", "#2e7d32", 0},
    {"restaurant", "restaurant", "Zelmora Restaurant", "Zelmora-Restaurant", "#c62828", 0},
    {"garments", "garments", "Zelmora Garments", "Zelmora-Garments", "#6a1b9a", 0},
    {"optical", "optical", "Zelmora Optical", "Zelmora-Optical", "#1565c0", 0},
    {"pharmacy", "pharmacy", "Zelmora Pharmacy", "Zelmora-Pharmacy", "#00897b", 179000},
};

TEST(BuiltIn, ListPassesItsChecksInOrder) {
  ASSERT_NO_THROW(Check());
  const auto& eds = List();
  ASSERT_EQ(eds.size(), std::size(kBuiltIn));
  for (std::size_t i = 0; i < eds.size(); ++i) {
    SCOPED_TRACE(kBuiltIn[i].id);
    EXPECT_EQ(eds[i].ID, kBuiltIn[i].id);
    EXPECT_EQ(eds[i].Sector, kBuiltIn[i].sector);
    EXPECT_EQ(eds[i].Product, kBuiltIn[i].product);
    EXPECT_EQ(eds[i].File, kBuiltIn[i].file);
    EXPECT_EQ(eds[i].Color, kBuiltIn[i].color);
    EXPECT_FALSE(eds[i].Description.empty());
    EXPECT_EQ(eds[i].StartPrice, kBuiltIn[i].startPrice);
  }
}

// Every icon is a square SVG in the edition's colour, rounded with radius 56.
TEST(BuiltIn, EveryEditionHasItsIcon) {
  for (const Edition& e : List()) {
    SCOPED_TRACE(e.ID);
    auto file = core::Embedded().read("editions/icons/" + e.ID + ".svg");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(e.Icon, *file);
    EXPECT_NE(e.Icon.find("<svg"), std::string::npos);
    EXPECT_NE(e.Icon.find("viewBox=\"0 0 256 256\""), std::string::npos);
    EXPECT_NE(e.Icon.find("rx=\"56\""), std::string::npos);
    EXPECT_NE(e.Icon.find("fill=\"" + e.Color + "\""), std::string::npos);
  }
  std::string_view def = DefaultIcon();
  EXPECT_NE(def.find("fill=\"#008069\""), std::string::npos);
  EXPECT_EQ(Icon(nullptr), def);
  EXPECT_EQ(Icon(Find("optical")), Find("optical")->Icon);
}

TEST(BuiltIn, LookupsAndNames) {
  struct Case {
    const char* id;
    const char* product;  // nullptr: no such edition
  };
  const Case cases[] = {
      {"general", "Zelmora"}, {"pharmacy", "Zelmora Pharmacy"},
      {"Optical", nullptr},  // case counts
      {"bakery", nullptr},    {" optical", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Edition* e = Find(c.id);
    if (!c.product) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ProductName(e), c.product);
    EXPECT_EQ(ProductID(e), c.id);
  }
  EXPECT_EQ(ProductName(nullptr), "Zelmora");
  EXPECT_EQ(ProductID(nullptr), "");
}

TEST(BuiltIn, PickRefusesUnknownIdsAndListsTheChoices) {
  EXPECT_EQ(Pick(""), nullptr);
  EXPECT_EQ(Pick("restaurant"), Find("restaurant"));
  try {
    Pick("bakery");
    FAIL() << "an unknown id was accepted";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(),
                 "unknown edition \"bakery\" (choose one of: general, restaurant, garments, "
                 "optical, pharmacy)");
  }
}

const char* kIcon = "<svg/>";

core::MemoryTree treeWith(std::string list, std::vector<std::string> icons) {
  core::MemoryTree t;
  t.put("editions.json", std::move(list));
  for (auto& id : icons) t.put("icons/" + id + ".svg", kIcon);
  return t;
}

TEST(Load, ReadsFieldsWithoutLetterCaseAndIgnoresOthers) {
  auto t = treeWith(R"([
    {"ID":"a","Sector":"general","product":"A","file":"A-File","startPrice":5,"extra":[1,2]},
    {"id":"b","sector":"pharmacy","product":"B","file":"B","color":"#000000","description":"d"}
  ])",
                    {"a", "b"});
  auto eds = Load(t);
  ASSERT_EQ(eds.size(), 2u);
  EXPECT_EQ(eds[0].ID, "a");
  EXPECT_EQ(eds[0].Sector, "general");
  EXPECT_EQ(eds[0].File, "A-File");
  EXPECT_EQ(eds[0].StartPrice, 5);
  EXPECT_EQ(eds[0].Icon, kIcon);
  EXPECT_EQ(eds[1].Color, "#000000");
  EXPECT_EQ(eds[1].Description, "d");
  EXPECT_EQ(eds[1].StartPrice, 0);
}

TEST(Load, RefusesBrokenLists) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> icons;
    std::string error;  // the whole message, or its beginning when it ends with "…"
  };
  const Case cases[] = {
      {"no file name",
       R"([{"id":"a","sector":"s","product":"P","file":"F"},
                           {"id":"b","sector":"s","product":"P"}])",
       {"a", "b"},
       "editions.json: entry 1 needs id, sector, product and file"},
      {"empty id",
       R"([{"id":"","sector":"s","product":"P","file":"F"}])",
       {""},
       "editions.json: entry 0 needs id, sector, product and file"},
      {"null entry", R"([null])", {}, "editions.json: entry 0 needs id, sector, product and file"},
      {"listed twice",
       R"([{"id":"a","sector":"s","product":"P","file":"F"},
                          {"id":"a","sector":"t","product":"Q","file":"G"}])",
       {"a"},
       "editions.json: \"a\" is listed twice"},
      {"icon missing",
       R"([{"id":"a","sector":"s","product":"P","file":"F"},
                          {"id":"b","sector":"s","product":"P","file":"F"}])",
       {"a"},
       "edition b: open icons/b.svg: file does not exist"},
      {"not json", "[{", {}, "editions.json: …"},
      {"not a list", R"({"id":"a"})", {}, "editions.json: json: cannot unmarshal object…"},
      {"wrong type",
       R"([{"id":7,"sector":"s","product":"P","file":"F"}])",
       {},
       "editions.json: json: cannot unmarshal number into Edition.id of type string"},
      {"fractional price",
       R"([{"id":"a","sector":"s","product":"P","file":"F","startPrice":1.5}])",
       {"a"},
       "editions.json: json: cannot unmarshal number 1.5 into Edition.startPrice of type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = treeWith(c.list, c.icons);
    try {
      Load(t);
      ADD_FAILURE() << "the broken list loaded";
    } catch (const core::Error& e) {
      std::string want = c.error;
      const std::string ellipsis = "…";
      if (want.size() >= ellipsis.size() &&
          want.compare(want.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
        want.resize(want.size() - ellipsis.size());
        EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << e.what();
      } else {
        EXPECT_EQ(e.what(), want);
      }
    }
  }
}

TEST(Load, MissingListFileFails) {
  core::MemoryTree empty;
  try {
    Load(empty);
    FAIL() << "loaded without a list file";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "editions.json: open editions.json: file does not exist");
  }
}

TEST(Pick, UsesTheGivenList) {
  auto t = treeWith(R"([{"id":"x","sector":"s","product":"P","file":"F"},
                        {"id":"y","sector":"s","product":"Q","file":"G"}])",
                    {"x", "y"});
  auto eds = Load(t);
  EXPECT_EQ(Pick(eds, "y"), &eds[1]);
  EXPECT_EQ(Ids(eds), "x, y");
  EXPECT_THROW(Pick(eds, "z"), core::Error);
}

}  // namespace
}  // namespace zlm::editions
