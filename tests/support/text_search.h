#pragma once
// What the tests of the searched lists share: a text as LIKE reads it, a
// piece of a stored text in whole letters, and the plan of a prepared
// statement.
#include <algorithm>
#include <string>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::testing {

// The text as LIKE reads it: up to a NUL, ASCII letters in lower case.
inline std::string likeFolded(std::string_view s) {
  s = s.substr(0, s.find('\0'));
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// About len bytes of t from byte from, in whole letters: LIKE reads a cut
// one as no letter of the text.
inline std::string wholeLetters(std::string_view t, std::size_t from, std::size_t len) {
  const auto start = [&](std::size_t k) {
    while (k < t.size() && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) ++k;
    return k;
  };
  from = start(from);
  return std::string(t.substr(from, start(std::min(t.size(), from + len)) - from));
}

// The plan of the one prepared statement whose text holds both marks.
inline std::string statementPlan(sqlite::Conn& c, const std::string& mark, const std::string& also) {
  auto st = c.query("SELECT sql FROM sqlite_stmt WHERE sql LIKE ? AND sql LIKE ?", "%" + mark + "%", "%" + also + "%");
  if (!st.next()) return "(not prepared)";
  std::string sql = st.text(0), out;
  auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
  while (plan.next()) out += plan.text(3) + "\n";
  return out;
}

}  // namespace zlm::testing
