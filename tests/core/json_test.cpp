#include "core/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace zlm::core {
namespace {

TEST(Json, DumpMatchesWebExpectations) {
  Json v = Json::object();
  v["a"] = 3.0;
  v["b"] = "<x&y>";
  v["c"] = Json::array({1, 2.5, nullptr, true});
  v["d"] = std::string("bad\xff");
  EXPECT_EQ(DumpJson(v),
            "{\"a\":3,\"b\":\"\\u003cx\\u0026y\\u003e\",\"c\":[1,2.5,null,true],\"d\":\"bad\xEF\xBF\xBD\"}");
}

TEST(Json, ParseReadsTheFirstValueOnly) {
  struct Case {
    const char* text;
    const char* want;  // compact text of the value read
  };
  const Case cases[] = {
      {R"({"TaxBp": 1800} trailing junk)", R"({"TaxBp":1800})"},
      {R"([1, {"b": [true, null]}, "x"]{"next":1})", R"([1,{"b":[true,null]},"x"])"},
      {"  12 13", "12"},
      {R"("text" , more)", R"("text")"},
      // A repeated key keeps its first place and its last value.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"z":{"y":1},"a":2})", R"({"z":{"y":1},"a":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpJson(ParseFirstJson(c.text)), c.want) << c.text;
  for (const char* bad : {"", "   ", "{\"a\":", "{\"a\" 1}", "[1,]", "nul", "\"\xff\""})
    EXPECT_THROW(ParseFirstJson(bad), Error) << bad;
}

TEST(Json, ParseKeepsRepeatedKeysOfLargeObjectsApart) {
  // Past a handful of keys repeated keys are found through a hash; the
  // answer must be the same as for a small object.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"again\",\"K7\":1}";
  Json v = ParseFirstJson(text);
  EXPECT_EQ(v.size(), 101u);
  EXPECT_EQ(v["k7"], "again");
  std::vector<std::string> keys;
  for (const auto& [k, e] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys[0], "k0");
  EXPECT_EQ(keys[7], "k7");
  EXPECT_EQ(keys.back(), "K7");
}

TEST(Json, ParseAgreesWithTheLibraryOnLargeNestedObjects) {
  // Large objects get their room before they are read; texts with braces,
  // colons and escaped quotes inside strings must not mislead that.
  auto object = [](int n, const std::string& tail) {
    std::string t = "{";
    for (int i = 0; i < n; ++i) t += "\"k" + std::to_string(i) + "\":\"a:{b}\\\"c[\\\\\",";
    return t + tail + "}";
  };
  const std::string texts[] = {
      object(40, "\"in\":" + object(30, "\"x\":1")),
      "[" + object(20, "\"x\":[]") + "," + object(50, "\"y\":{}") + "]",
      object(17, "\"deep\":[{\"a\":" + object(100, "\"z\":null") + "}]"),
      "{\"small\":{\"a\":1}, \"big\":" + object(25, "\"b\":2") + "}",
  };
  for (const auto& t : texts) EXPECT_EQ(ParseFirstJson(t), Json::parse(t)) << t.substr(0, 80);
}

// A text of n nested lists or objects around a number.
std::string nested(std::size_t n, bool objects) {
  std::string t;
  for (std::size_t i = 0; i < n; ++i) t += objects ? "{\"a\":" : "[";
  t += "1";
  for (std::size_t i = 0; i < n; ++i) t += objects ? "}" : "]";
  return t;
}

TEST(Json, ParseRefusesNestingPastTheBound) {
  for (bool objects : {false, true}) {
    std::string ok = nested(kMaxJsonDepth, objects);
    EXPECT_EQ(ParseFirstJson(ok), Json::parse(ok)) << objects;
    try {
      ParseFirstJson(nested(kMaxJsonDepth + 1, objects));
      ADD_FAILURE() << "a value nested past the bound was read, objects " << objects;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("nested deeper than 256 levels"), std::string::npos) << e.what();
    }
  }
  // A body of nothing but "[" is refused at the bound, not at its end.
  try {
    ParseFirstJson(std::string(1 << 20, '['));
    ADD_FAILURE() << "a megabyte of [ was read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("nested deeper"), std::string::npos) << e.what();
  }
}

TEST(Json, AWholeTextIsReadUnderTheSameBound) {
  EXPECT_EQ(ParseJson(" {\"a\":[1,2]} \n"), Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(TryParseJson("{\"a\":1} x"), std::nullopt) << "bytes after the value";
  EXPECT_EQ(TryParseJson(""), std::nullopt);
  for (bool objects : {false, true}) {
    EXPECT_EQ(ParseJson(nested(kMaxJsonDepth, objects)), Json::parse(nested(kMaxJsonDepth, objects)));
    EXPECT_EQ(TryParseJson(nested(kMaxJsonDepth + 1, objects)), std::nullopt);
    EXPECT_THROW(ParseJson(nested(100'000, objects)), Error);
  }
}

TEST(Json, WritingAValueNestedPastTheBoundIsAnErrorNotACrash) {
  for (bool objects : {false, true}) {
    // Built in code, as no reader of ours makes one: 100,000 levels.
    Json v = 1;
    for (int i = 0; i < 100'000; ++i) {
      Json outer = objects ? Json::object() : Json::array();
      if (objects)
        outer["a"] = std::move(v);
      else
        outer.push_back(std::move(v));
      v = std::move(outer);
    }
    EXPECT_THROW(DumpJson(v), Error) << objects;
    EXPECT_THROW(DumpJsonIndent(v), Error) << objects;
  }
  // At the bound it writes as the library does.
  const Json atBound = ParseJson(nested(kMaxJsonDepth, false));
  EXPECT_EQ(DumpJson(atBound), atBound.dump());
}

TEST(Json, FindKeyPrefersTheExactKey) {
  Json v = ParseFirstJson(R"({"TAXBP":1,"taxbp":2,"taxBp":3})");
  EXPECT_EQ(*FindKey(v, "taxBp"), 3);
  EXPECT_EQ(*FindKey(v, "TaxBp"), 1);  // no exact key: the first that matches
  EXPECT_EQ(FindKey(v, "missing"), nullptr);
  EXPECT_EQ(FindKey(Json::array(), "a"), nullptr);
}

struct Line {
  std::string code;
  void read(const JsonIn& in) { in.get("code", code); }
};

struct Body {
  std::string shopName;
  int64_t price = 0;
  int qty = 0;
  double rate = 0;
  bool on = false;
  std::optional<int64_t> disc;
  std::vector<Line> lines;
  std::vector<std::string> tags;
  Json extra;
  void read(const JsonIn& in) {
    in.get("shopName", shopName);
    in.get("price", price);
    in.get("qty", qty);
    in.get("rate", rate);
    in.get("on", on);
    in.get("disc", disc);
    in.get("lines", lines);
    in.get("tags", tags);
    in.get("extra", extra);
  }
};

// Reads text as a body; filler unknown keys first, so the same cases run
// through the member-by-member search and through the index of large objects.
Body readBody(const std::string& text, int filler) {
  std::string padded = text;
  if (filler > 0 && padded.size() > 2) {
    std::string pad;
    for (int i = 0; i < filler; ++i) pad += "\"filler" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    padded.insert(1, pad);
    if (padded[1 + pad.size()] == '}') padded.erase(pad.size(), 1);  // {} stays an object
  }
  Json v = ParseFirstJson(padded);
  Body b;
  b.read(JsonIn(v));
  return b;
}

class JsonInTest : public ::testing::TestWithParam<int> {};

TEST_P(JsonInTest, FillsFieldsWithoutRegardToCase) {
  Body b = readBody(
      R"({"SHOPNAME":"A","price":250,"Qty":3,"rate":2.5,"extra":{"x":1},"disc":0,"lines":[{"Code":"x"}],"on":true,)"
      R"("tags":["a",null]})",
      GetParam());
  EXPECT_EQ(b.shopName, "A");
  EXPECT_EQ(b.price, 250);
  EXPECT_EQ(b.qty, 3);
  EXPECT_EQ(b.rate, 2.5);
  EXPECT_TRUE(b.on);
  ASSERT_TRUE(b.disc.has_value());
  EXPECT_EQ(*b.disc, 0);
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0].code, "x");
  EXPECT_EQ(b.tags, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(DumpJson(b.extra), R"({"x":1})");
}

TEST_P(JsonInTest, ExactKeyWinsWhereverItStands) {
  EXPECT_EQ(readBody(R"({"SHOPNAME":"upper","shopName":"exact","ShopName":"mixed"})", GetParam()).shopName, "exact");
  EXPECT_EQ(readBody(R"({"shopName":"exact","SHOPNAME":"upper"})", GetParam()).shopName, "exact");
  EXPECT_EQ(readBody(R"({"SHOPNAME":"first","ShopName":"second"})", GetParam()).shopName, "first");
  // null counts as absent, even when it is the exact key.
  EXPECT_EQ(readBody(R"({"shopName":null})", GetParam()).shopName, "");
  EXPECT_FALSE(readBody(R"({"disc":null})", GetParam()).disc.has_value());
}

TEST_P(JsonInTest, WrongTypesAreUnreadable) {
  const char* bodies[] = {R"({"shopName":5})",     R"({"price":1.5})", R"({"price":"3"})",
                          R"({"lines":{}})",       R"({"on":1})",      R"({"price":9223372036854775808})",
                          R"({"qty":2147483648})", R"({"rate":"1"})",  R"({"lines":[5]})",
                          R"({"tags":[1]})"};
  for (const char* text : bodies) {
    try {
      readBody(text, GetParam());
      ADD_FAILURE() << "read: " << text;
    } catch (const InvalidError& e) {
      EXPECT_EQ(e.message(), kUnreadable) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SmallAndLarge, JsonInTest, ::testing::Values(0, 40));

TEST(JsonIn, OnlyObjectsAndNullAreRecords) {
  for (const char* text : {"[1,2]", "3", "\"x\"", "true"}) {
    Json v = ParseFirstJson(text);
    EXPECT_THROW(JsonIn{v}, InvalidError) << text;
  }
  Json null = ParseFirstJson("null");
  Body b;
  b.shopName = "kept";
  b.read(JsonIn(null));
  EXPECT_EQ(b.shopName, "kept");
}

TEST(JsonIn, ManyKeysSpeltAlike) {
  // Every spelling of "shopName" but the exact one, then the exact one last:
  // the lookup walks only the keys spelt like it and still finds the exact key.
  std::string text = "{";
  std::string name = "shopname";
  for (int mask = 0; mask < (1 << 8); ++mask) {
    std::string k = name;
    for (int i = 0; i < 8; ++i)
      if (mask & (1 << i)) k[i] = static_cast<char>(k[i] - 'a' + 'A');
    if (k == "shopName") continue;
    text += "\"" + k + "\":\"" + std::to_string(mask) + "\",";
  }
  text += "\"shopName\":\"exact\"}";
  Json v = ParseFirstJson(text);
  Body b;
  b.read(JsonIn(v));
  EXPECT_EQ(b.shopName, "exact");
}

}  // namespace
}  // namespace zlm::core
