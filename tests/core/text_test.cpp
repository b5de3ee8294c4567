#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/errors.h"
#include <atomic>
#include <thread>
#include "core/embed.h"
#include "core/json.h"
#include "core/utf8.h"

namespace zlm::core {
namespace {

TEST(Utf8, CountsLettersNotBytes) {
  EXPECT_EQ(letterCount("नमस्ते"), 6u);
  EXPECT_EQ(letterCount("abc"), 3u);
  EXPECT_EQ(firstLetters("नमस्ते", 2), "नम");
}

TEST(Utf8, Spaces) {
  EXPECT_EQ(collapseSpaces("  Ram \t\n Stores  "), "Ram Stores");
  EXPECT_EQ(trimSpace("\u00a0 x y \n"), "x y");
  EXPECT_TRUE(equalFold("GSTIN", "gstin"));
  EXPECT_EQ(toUpper("abc"), "ABC");
}

TEST(Json, DumpMatchesWebExpectations) {
  Json v = Json::object();
  v["a"] = 3.0;
  v["b"] = "<x&y>";
  v["c"] = Json::array({1, 2.5, nullptr, true});
  v["d"] = std::string("bad\xff");
  EXPECT_EQ(dumpJson(v), "{\"a\":3,\"b\":\"\\u003cx\\u0026y\\u003e\",\"c\":[1,2.5,null,true],\"d\":\"bad\xEF\xBF\xBD\"}");
}

TEST(Json, ParseFirstValueOnlyAndKeysWithoutCase) {
  Json v = parseFirstJson(R"({"TaxBp": 1800} trailing junk)");
  const Json* f = findKey(v, "taxBp");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->get<int>(), 1800);
  EXPECT_EQ(findKey(v, "missing"), nullptr);
  EXPECT_THROW(parseFirstJson("{\"a\":"), Error);
  EXPECT_THROW(parseFirstJson(""), Error);
}

TEST(Clock, FakeClockWakesSleepersAndStops) {
  FakeClock fc(Time{});
  Signal stop;
  std::atomic<int> woke{0};
  std::thread t([&] { woke = fc.sleep(std::chrono::seconds(60), stop) ? 1 : 2; });
  fc.awaitSleepers(1);
  fc.advance(std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woke.load(), 0);
  fc.advance(std::chrono::seconds(30));
  t.join();
  EXPECT_EQ(woke.load(), 1);
  stop.close();
  EXPECT_FALSE(fc.sleep(std::chrono::seconds(1), stop));
}

TEST(Clock, Rfc3339UsesZForUtc) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(Time{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utcDateTime(Time{}), "1970-01-01 00:00:00");
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(Time{}), "1970-01-01T05:30:00+05:30");
  unsetenv("TZ");
  tzset();
}

TEST(Embed, WebIndexIsBuiltIn) {
  auto index = embedded().read("web/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<title>"), std::string_view::npos);
  auto all = embedded().list("web/");
  EXPECT_GE(all.size(), 2u);
  auto sub = subTree(embedded(), "web/");
  EXPECT_TRUE(sub->read("favicon.svg").has_value());
  EXPECT_FALSE(embedded().read("web/nothing").has_value());
}

}  // namespace
}  // namespace zlm::core
