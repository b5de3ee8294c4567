/*
 * Checks the text formatting helpers and the integer parser against tables of exact results.
 * Formatting cases are evaluated while their table is built, then compared in one loop. Quoting,
 * shortest number text and parsing are also tested directly.
 */
#include "core/fmt.h"

#include <gtest/gtest.h>

namespace zlm::core {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  // The double nearest to 2.005 lies just below it, so two decimals give 2.00, not 2.01. A verb
  // without an argument leaves a marker in the text.
  Case cases[] = {
      {Format("%s is already running; opening its window.", "Zelmora"),
       "Zelmora is already running; opening its window."},
      {Format("unknown edition %q (choose one of: %s)", "x\"y", "a, b"),
       "unknown edition \"x\\\"y\" (choose one of: a, b)"},
      {Format("%d.%02d", 12, 5), "12.05"},
      {Format("%v", 3.0), "3"},
      {Format("%v", 0.1), "0.1"},
      {Format("%v", int64_t{-7}), "-7"},
      {Format("%v", true), "true"},
      {Format("%x", std::string("\x01\xff")), "01ff"},
      {Format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
      {Format("%.2f", 2.005), "2.00"},
      {Format("100%%"), "100%"},
      {Format("%d"), "%!d(MISSING)"},
      {Format("%q", "line\nnext\ttab"), "\"line\\nnext\\ttab\""},
      {Format("%q", "हिन्दी"), "\"हिन्दी\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteEscapesInvalidAndControl) {
  EXPECT_EQ(Quote(std::string("a\x01") + "\xff"), "\"a\\x01\\xff\"");
  // These three bytes are valid UTF-8 for U+2028, a line separator, so it is escaped by code
  // point, unlike the stray byte above, which is escaped as \xff.
  EXPECT_EQ(Quote("\xE2\x80\xA8"), "\"\\u2028\"");
}

TEST(Format, ShortestDouble) {
  EXPECT_EQ(ShortestDouble(1e21), "1e+21");
  EXPECT_EQ(ShortestDouble(123456.5), "123456.5");
  EXPECT_EQ(ShortestDouble(0.00001), "1e-05");
}

TEST(Format, ParseInt) {
  struct Case {
    const char* in;
    std::optional<int64_t> out;
  } cases[] = {
      {"12", 12},     {"+7", 7},          {"-3", -3},           {"007", 7},
      {"", {}},       {"+", {}},          {"++1", {}},          {"1 ", {}},
      {" 1", {}},     {"12a", {}},        {"1.5", {}},          {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},        {"-9223372036854775808", INT64_MIN},
  };
  // An empty optional means refused: 9223372036854775807 still fits, and one more is rejected
  // instead of wrapping round.
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zlm::core
