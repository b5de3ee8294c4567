#include "sqlite/trigram.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/utf8.h"
#include "sqlite/db.h"

namespace zlm::sqlite {

namespace {

constexpr std::size_t kTrigramLetters = 3;
// A text holding the query holds every piece of it, so the trigrams of its
// first letters still find every row the caller's tests would pass.
constexpr std::size_t kTrigramQueryLetters = 32;

// The lists found long, by database file, index and term, each with the
// number of rows it was found to pass: a search reads the lists of the
// same common letters ("Par", "rty" of every "Party ...") again and again,
// thousands of rows each time only to leave them out. Shared by every
// connection of the process. A list that has shrunk since is still left out,
// which finds more rows, never fewer.
class LongLists {
 public:
  // The number of rows the list was found to pass; 0 when none is noted.
  int64_t longerThan(const std::string& key) const {
    std::lock_guard lk(mu_);
    const auto found = passed_.find(key);
    return found == passed_.end() ? 0 : found->second;
  }
  void note(const std::string& key, int64_t passed) {
    std::lock_guard lk(mu_);
    // Bounded: past the limit it starts afresh, and the lists are read again.
    if (passed_.size() >= kMostKept) passed_.clear();
    int64_t& kept = passed_[key];
    kept = std::max(kept, passed);
  }

 private:
  static constexpr std::size_t kMostKept = 16384;
  mutable std::mutex mu_;
  std::unordered_map<std::string, int64_t> passed_;
};

LongLists& longLists() {
  static auto* lists = new LongLists();  // outlives every connection
  return *lists;
}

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
  // A database without a file (in memory) may be any other: its lists are
  // not noted.
  const std::string file = q.oneText("SELECT file FROM pragma_database_list WHERE name = 'main'").value_or("");
  const std::string listsOf = file.empty() ? std::string() : file + '\0' + std::string(index) + '\0';
  std::optional<std::vector<int64_t>> found;
  std::vector<int64_t> rows, kept;
  for (const std::string& term : terms) {
    const int64_t most = found ? std::min(few, kWorthReading * static_cast<int64_t>(found->size())) : few;
    // A list known to pass most rows would be read only to be left out.
    if (!listsOf.empty()) {
      const int64_t passed = longLists().longerThan(listsOf + term);
      if (passed > 0 && passed >= most) continue;
    }
    rows.clear();
    Stmt st = q.query(sql, term, most + 1);
    while (st.next()) rows.push_back(st.int64(0));
    if (static_cast<int64_t>(rows.size()) > most) {
      if (!listsOf.empty()) longLists().note(listsOf + term, most);
      continue;
    }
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
