#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/errors.h"
#include <atomic>
#include <thread>
#include "core/embed.h"
#include "core/utf8.h"
#include "support/env.h"

namespace zlm::core {
namespace {

TEST(Utf8, CountsLettersNotBytes) {
  EXPECT_EQ(LetterCount("नमस्ते"), 6u);
  EXPECT_EQ(LetterCount("abc"), 3u);
  EXPECT_EQ(FirstLetters("नमस्ते", 2), "नम");
}

TEST(Utf8, Spaces) {
  EXPECT_EQ(CollapseSpaces("  Ram \t\n Stores  "), "Ram Stores");
  EXPECT_EQ(TrimSpace("\u00a0 x y \n"), "x y");
  EXPECT_EQ(ToUpper("abc"), "ABC");
}

TEST(Utf8, FoldingComparesWithoutCase) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {
      {"GSTIN", "gstin", true},
      {"shopName", "SHOPNAME", true},
      {"shopName", "shopNam", false},
      {"\u212Aey", "key", true},  // the Kelvin sign folds to k
      {"Stra\u00DFe", "STRASSE", true},
      {"\u0394elta", "\u03B4ELTA", true},
      {"a\xff", "A\xff", true},  // a byte that starts no character stays itself
      {"a\xff", "a\xfe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(Utf8, DecimalDigitsOfEveryScript) {
  // ASCII, Devanagari, Arabic-Indic, Bengali, full width, and the
  // mathematical digits whose five runs of ten touch each other.
  const std::vector<std::pair<int32_t, int>> cases = {
      {'7', 7},     {0x096D, 7},  {0x0660, 0},  {0x0669, 9}, {0x09EA, 4},  {0xFF13, 3},  {0x1D7CE, 0},
      {0x1D7D7, 9}, {0x1D7D8, 0}, {0x1D7FF, 9}, {'a', -1},   {0x0965, -1}, {0x00BD, -1}, {-1, -1}};
  for (auto [cp, want] : cases) EXPECT_EQ(DecimalDigit(cp), want) << cp;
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
  zlm::testing::ScopedZone zone("UTC0");
  EXPECT_EQ(Rfc3339Local(Time{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(UtcDateTime(Time{}), "1970-01-01 00:00:00");
  zone.set("IST-5:30");
  EXPECT_EQ(Rfc3339Local(Time{}), "1970-01-01T05:30:00+05:30");
}

TEST(Clock, ParseRFC3339ReadsWhatRfc3339LocalWrites) {
  struct Case {
    const char* text;
    std::optional<int64_t> unix;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T05:30:00+05:30", 0},
      {"2026-03-05T08:37:00.250Z", 1772699820},
      {"2026-03-05T03:37:00-05:00", 1772699820},
      {"2026-03-05T08:37:00", std::nullopt},
      {"2026-03-05 08:37:00Z", std::nullopt},
      {"2026-13-05T08:37:00Z", std::nullopt},
      {"2026-03-05T08:37:00+5:30", std::nullopt},
      {"2026-03-05T08:37:00Zx", std::nullopt},
      {"2026-03-05T08:37:00.Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Time> t = ParseRFC3339(c.text);
    ASSERT_EQ(t.has_value(), c.unix.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), *c.unix) << c.text;
    }
  }
  Time now = std::chrono::system_clock::from_time_t(1772699820);
  EXPECT_EQ(ParseRFC3339(Rfc3339Local(now)), now);
}

TEST(Embed, WebIndexIsBuiltIn) {
  auto index = Embedded().read("web/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<title>"), std::string_view::npos);
  auto all = Embedded().list("web/");
  EXPECT_GE(all.size(), 2u);
  auto sub = SubTreeOf(Embedded(), "web/");
  EXPECT_TRUE(sub->read("favicon.svg").has_value());
  EXPECT_FALSE(Embedded().read("web/nothing").has_value());
}

TEST(Names, NFCAndHiddenControls) {
  EXPECT_EQ(NFC("Jose\u0301"), "Jos\u00E9");
  EXPECT_EQ(NFC("Jos\u00E9"), "Jos\u00E9");
  EXPECT_EQ(NFC("\xff\xfe"), "\xff\xfe");
  EXPECT_EQ(TidyName("  Rene\u0301   Shah "), "Ren\u00E9 Shah");
  struct Case {
    std::string text;
    bool hidden;
  } cases[] = {
      {"Asha Stores", false}, {"\u0906\u0936\u093E", false}, {"\u0645\u062D\u0644", false},
      {"a\tb", true},          {"a\x01", true},              {"a\x7F", true},
      {"a\u0085", true},       {"a\u202Eb", true},           {"a\u202Ab", true},
      {"a\u2066b", true},      {"a\u2069", true},            {"a\u200Db", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasHiddenControls(c.text), c.hidden) << c.text;
}

}  // namespace
}  // namespace zlm::core
