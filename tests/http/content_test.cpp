// The dates of conditional requests (If-Modified-Since, If-Range): the three
// forms a client may send, read the same on every system, and the one the
// program writes.
#include "http/content.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace zlm::http {
namespace {

using std::chrono::seconds;

TEST(HttpDates, TheThreeFormsReadAsTheSameInstant) {
  struct Case {
    const char* text;
    std::optional<int64_t> at;  // seconds since 1970, worked out apart
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"sun, 06 nov 1994 08:49:37 GMT", 784111777},  // names in any case
      {"Mon, 01-Jan-35 00:00:00 GMT", 2051222400},   // two digits below 69: this century
      {"Sat, 28 Feb 2026 23:59:59 GMT", 1772323199},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Now 1994 08:49:37 GMT", std::nullopt},
      {"Funday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ParseHTTPDate(c.text);
    if (!c.at) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::chrono::duration_cast<seconds>(got->time_since_epoch()).count(), *c.at) << c.text;
  }
}

TEST(HttpDates, WrittenInTheFixedFormAndReadBack) {
  const core::Time t{seconds(784111777)};
  EXPECT_EQ(HTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHTTPDate(HTTPDate(t + seconds(86400 * 5000))), t + seconds(86400 * 5000));
}

}  // namespace
}  // namespace zlm::http
