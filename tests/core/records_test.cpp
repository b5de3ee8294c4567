// The small helpers every record uses: ids, timestamps, tidy names and
// JSON object texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/random.h"
#include "core/utf8.h"
#include "support/env.h"

namespace zlm::core {
namespace {

TEST(RecordStamps, IdIs32LowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewID();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 100 proves that no id came up twice.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RecordStamps, TimestampIsRfc3339OnTheClock) {
  FakeClock clock(Time(std::chrono::seconds(1'781'433'000)));  // 2026-06-14T10:30:00Z
  // The clock is a local object installed by pointer, so it has to be uninstalled before this test
  // returns.
  SetClock(&clock);
  {
    // POSIX zone strings count hours west of UTC as positive, so -5:30 lies east: 10:30 UTC
    // becomes 16:00.
    zlm::testing::ScopedZone zone("IST-5:30");
    EXPECT_EQ(Timestamp(), "2026-06-14T16:00:00+05:30");
    zone.set("UTC0");
    EXPECT_EQ(Timestamp(), "2026-06-14T10:30:00Z");
  }
  SetClock(nullptr);
}

// Keys come out in byte order, so B (0x42) precedes _ (0x5F) and a (0x61). Numbers keep their
// spelling, as 1.50 and 1E+2 show, and a repeated key keeps its last value.
TEST(JsonObjects, ObjectOrEmpty) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "{}"},
      {"  null \n", "{}"},
      {" { } ", "{}"},
      {R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
      {R"({"b":"x y", "a":[1, {"z": 2,  "y" :3}]})", R"({"a":[1,{"z":2,"y":3}],"b":"x y"})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"n":1.50,"big":12345678901234567890,"e":1E+2})", R"({"big":12345678901234567890,"e":1E+2,"n":1.50})"},
      {R"({"B":1,"a":2,"é":3,"_":4})", R"({"B":1,"_":4,"a":2,"é":3})"},
      {R"({"q":"say \"hi\", ok","n":null})", R"({"n":null,"q":"say \"hi\", ok"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ObjectOrEmpty(c.in), c.want) << c.in;
  for (const char* bad : {"[1,2]", "3", "\"text\"", "{", "{\"a\":1} x", "true"})
    EXPECT_THROW(ObjectOrEmpty(bad), Error) << bad;
}

// The merge is shallow: the overlay's x replaces the whole nested object under x, while y stays. A
// base that is no object counts as empty, but a malformed overlay throws.
TEST(JsonObjects, MergeObjects) {
  struct Case {
    const char* base;
    const char* overlay;
    const char* want;
  } cases[] = {
      {"not json", R"({"x":1})", R"({"x":1})"},
      {"[1]", R"({"x":1})", R"({"x":1})"},
      {"null", R"({"x":1})", R"({"x":1})"},
      {R"({"x":{"deep":1},"y":"keep"})", R"({"x":[1, 2]})", R"({"x":[1,2],"y":"keep"})"},
      {R"({"b":1,"a":2})", "null", R"({"a":2,"b":1})"},
      {R"({"a":1})", R"({"c":3,"b":2})", R"({"a":1,"b":2,"c":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MergeObjects(c.base, c.overlay), c.want) << c.base << " + " << c.overlay;
  EXPECT_THROW(MergeObjects(R"({"a":1})", "{oops"), Error);
}

TEST(Text, Tidy) {
  EXPECT_EQ(Tidy("  Ravi \t  Stores\n\n Pvt  "), "Ravi Stores Pvt");
  EXPECT_EQ(Tidy(" \n\t "), "");
  // No-break spaces count as white space too: two in a row become one plain space.
  EXPECT_EQ(Tidy("a\u00a0\u00a0b"), "a b");
}

}  // namespace
}  // namespace zlm::core
