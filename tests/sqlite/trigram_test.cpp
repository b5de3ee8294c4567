#include "sqlite/trigram.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sqlite/db.h"
#include "support/temp_dir.h"

namespace zlm::sqlite {
namespace {

// The rows a trigram index gives through the terms whose lists are short,
// nothing when none is, over an index where "Par" and "rty" are in five
// texts, "ash" and "sha" in two and "zzz" in one.
TEST(RareTrigramRows, LeavesOutTheTermsNearlyEveryTextHolds) {
  auto c = Conn::open({.path = ":memory:"});
  c->execScript(
      "CREATE VIRTUAL TABLE words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram case_sensitive "
      "0');"
      "INSERT INTO words (rowid, body) VALUES (1, 'Party 1'), (2, 'Asha Party'), (3, 'Party 3'), (5, 'Party Dasha'), "
      "(8, 'Party 8'), (9, 'zzz Kumar')");
  const auto terms = [](std::initializer_list<const char*> words) {
    std::vector<std::string> out;
    for (const char* w : words)
      for (std::string& t : TrigramTerms(w)) out.push_back(std::move(t));
    return out;
  };
  ASSERT_EQ(terms({"Party"}), (std::vector<std::string>{"\"Par\"", "\"rty\""}));
  // The overlapping trigrams after those.
  EXPECT_EQ(TrigramTerms("Party", true), (std::vector<std::string>{"\"Par\"", "\"rty\"", "\"art\""}));
  EXPECT_EQ(TrigramTerms("Dasha", true), (std::vector<std::string>{"\"Das\"", "\"sha\"", "\"ash\""}));
  EXPECT_EQ(TrigramTerms("asha", true), terms({"asha"}));
  using Rows = std::optional<std::vector<int64_t>>;
  struct Case {
    std::vector<std::string> terms;
    int64_t few;
    Rows want;
  } cases[] = {
      {terms({"Party", "asha"}), 3, Rows{{2, 5}}},        // the long lists left out
      {terms({"Party"}), 3, std::nullopt},                 // none is short
      {terms({"Party", "asha"}), 5, Rows{{2, 5}}},        // a list of exactly few rows is short
      {terms({"asha", "Dash"}), 3, Rows{{5}}},             // short lists intersected
      {terms({"Party", "asha", "zzz"}), 3, Rows{std::vector<int64_t>{}}},  // a short list of none
      {terms({"Party", "asha"}), 1, std::nullopt},
      // Once a row is found, a list of more than four times as many is long.
      {terms({"zzz", "Party"}), 10, Rows{{9}}},
      {terms({"zzz", "Kumar"}), 10, Rows{{9}}},
      {{}, 3, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.terms) + " few " + std::to_string(k.few));
    EXPECT_EQ(RareTrigramRows(*c, "words", k.terms, k.few), k.want);
  }
}

// A list found long in a database file is not read again where it would be
// left out again, and the answers stay those of reading every list; another
// file, or a bound the noted one does not reach, reads it.
TEST(RareTrigramRows, ReadsAListFoundLongOnlyWhereItCouldBeShort) {
  const testing::TempDir dir;
  const auto open = [&](const std::string& name) {
    auto c = Conn::open({.path = dir / name});
    c->execScript(
        "CREATE VIRTUAL TABLE words USING fts5(body, columnsize = 0, detail = none, tokenize = 'trigram "
        "case_sensitive 0');"
        "INSERT INTO words (rowid, body) VALUES (1, 'Party 1'), (2, 'Asha Party'), (3, 'Party 3'), "
        "(5, 'Party Dasha'), (8, 'Party 8'), (9, 'zzz Kumar')");
    return c;
  };
  auto first = open("first.db"), second = open("second.db");
  std::vector<std::string> terms = TrigramTerms("Party", true);
  for (std::string& t : TrigramTerms("asha", true)) terms.push_back(std::move(t));
  ASSERT_EQ(terms.size(), 5u);  // "Par", "rty", "art", then "ash", "sha"
  const auto listsRead = [&](Conn& c, int64_t few, std::optional<std::vector<int64_t>> want) {
    int read = 0;
    c.WatchForTest([&](std::string_view sql) { read += sql.find(" MATCH ") != std::string_view::npos; });
    EXPECT_EQ(RareTrigramRows(c, "words", terms, few), want);
    c.WatchForTest(nullptr);
    return read;
  };
  using Rows = std::optional<std::vector<int64_t>>;
  EXPECT_EQ(listsRead(*first, 3, Rows{{2, 5}}), 5);
  // The three lists of "Party" passed 3 rows: left out unread.
  EXPECT_EQ(listsRead(*first, 3, Rows{{2, 5}}), 2);
  EXPECT_EQ(listsRead(*second, 3, Rows{{2, 5}}), 5);
  // Short at 5 rows: read, and they narrow no further.
  EXPECT_EQ(listsRead(*first, 5, Rows{{2, 5}}), 5);
  // At 1 row only "ash" and "sha" are read, and they pass it too.
  EXPECT_EQ(listsRead(*first, 1, std::nullopt), 2);
  EXPECT_EQ(listsRead(*first, 1, std::nullopt), 0);
}

}  // namespace
}  // namespace zlm::sqlite
