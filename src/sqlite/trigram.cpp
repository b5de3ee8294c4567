#include "sqlite/trigram.h"

#include <algorithm>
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
std::string TrigramQuery(std::string_view q) {
  if (!PlainText(q) || core::LetterCount(q) < kTrigramLetters) return "";
  const std::string head = core::FirstLetters(q, kTrigramQueryLetters);
  std::vector<std::size_t> starts;  // where each letter begins
  for (std::size_t k = 0; k < head.size(); ++k)
    if ((static_cast<unsigned char>(head[k]) & 0xC0) != 0x80) starts.push_back(k);
  starts.push_back(head.size());
  const std::size_t letters = starts.size() - 1;  // at least kTrigramLetters
  std::string out;
  for (std::size_t k = 0;; k += kTrigramLetters) {
    k = std::min(k, letters - kTrigramLetters);
    if (!out.empty()) out += ' ';
    AppendFtsString(out, std::string_view(head).substr(starts[k], starts[k + kTrigramLetters] - starts[k]));
    if (k + kTrigramLetters == letters) break;
  }
  return out;
}

bool PlainText(std::string_view q) {
  return core::ValidUtf8(q) &&
         std::none_of(q.begin(), q.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

}  // namespace zlm::sqlite
