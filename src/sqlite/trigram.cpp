#include "sqlite/trigram.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/utf8.h"
#include "sqlite/db.h"

namespace zlm::sqlite {

namespace {

constexpr std::size_t kTrigramLetters = 3;
// A text holding the query holds every piece of it, so the trigrams of its
// first letters still find every row the caller's tests would pass.
constexpr std::size_t kTrigramQueryLetters = 32;

}  // namespace

// Every letter is in one trigram, which the caller's tests of each row found
// need no more than the overlapping ones: each trigram reads its whole list
// of texts, and those of a name's common letters (every "Party ...") are long.
std::vector<std::string> TrigramTerms(std::string_view q, bool overlapping) {
  if (!PlainText(q) || core::LetterCount(q) < kTrigramLetters) return {};
  const std::string head = core::FirstLetters(q, kTrigramQueryLetters);
  std::vector<std::size_t> starts;  // where each letter begins
  for (std::size_t k = 0; k < head.size(); ++k)
    if ((static_cast<unsigned char>(head[k]) & 0xC0) != 0x80) starts.push_back(k);
  starts.push_back(head.size());
  const std::size_t letters = starts.size() - 1;  // at least kTrigramLetters
  const auto trigramAt = [&](std::size_t k) {
    std::string term;
    AppendFtsString(term, std::string_view(head).substr(starts[k], starts[k + kTrigramLetters] - starts[k]));
    return term;
  };
  std::vector<std::string> out;
  std::vector<bool> taken(letters - kTrigramLetters + 1);
  for (std::size_t k = 0;; k += kTrigramLetters) {
    k = std::min(k, letters - kTrigramLetters);
    out.push_back(trigramAt(k));
    taken[k] = true;
    if (k + kTrigramLetters == letters) break;
  }
  if (overlapping)
    for (std::size_t k = 0; k < taken.size(); ++k)
      if (!taken[k]) out.push_back(trigramAt(k));
  return out;
}

std::string TrigramQuery(std::string_view q) {
  std::string out;
  for (const std::string& term : TrigramTerms(q)) out += (out.empty() ? "" : " ") + term;
  return out;
}

// Each term's list is read once: a short one whole, a long one only up to
// few + 1 rows to tell. Once some rows are found, a term's list is read only
// up to a few times their number: reading a row of a list costs a small part
// of what the caller's reading of a row found costs, so a longer list is
// worth reading only while it can cut the rows found by more than that.
std::optional<std::vector<int64_t>> RareTrigramRows(Conn& q, std::string_view index,
                                                    const std::vector<std::string>& terms, int64_t few) {
  constexpr int64_t kWorthReading = 4;
  const std::string sql =
      "SELECT rowid FROM " + std::string(index) + " WHERE " + std::string(index) + " MATCH ? ORDER BY rowid LIMIT ?";
  std::optional<std::vector<int64_t>> found;
  std::vector<int64_t> rows, kept;
  for (const std::string& term : terms) {
    const int64_t most = found ? std::min(few, kWorthReading * static_cast<int64_t>(found->size())) : few;
    rows.clear();
    Stmt st = q.query(sql, term, most + 1);
    while (st.next()) rows.push_back(st.int64(0));
    if (static_cast<int64_t>(rows.size()) > most) continue;
    if (!found) {
      found = rows;
      continue;
    }
    kept.clear();
    std::set_intersection(found->begin(), found->end(), rows.begin(), rows.end(), std::back_inserter(kept));
    found->swap(kept);
  }
  return found;
}

bool PlainText(std::string_view q) {
  return core::ValidUtf8(q) &&
         std::none_of(q.begin(), q.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

}  // namespace zlm::sqlite
