#include "sales/search_cache.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include "core/clock.h"
#include "sqlite/change_log.h"
#include "sqlite/exact_sum.h"

namespace zlm::sales {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Texts kept where they were put for as long as the cache lives, so that views
// of them stay good.
class Pieces {
 public:
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > kBlock / 8) {
      blocks_.push_back(std::make_unique<char[]>(s.size()));
      std::memcpy(blocks_.back().get(), s.data(), s.size());
      return {blocks_.back().get(), s.size()};
    }
    if (left_ < s.size()) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      at_ = blocks_.back().get();
      left_ = kBlock;
    }
    std::memcpy(at_, s.data(), s.size());
    const std::string_view out(at_, s.size());
    at_ += s.size();
    left_ -= s.size();
    return out;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

// Numbered texts held elsewhere, found by their text: open addressing over
// the numbers alone, so that each text is held once. Not core::ItemIndex,
// whose slots keep a view of each text (24 bytes a slot, against 4 here),
// which the line texts cannot give: they lie in one buffer that grows.
class TextTable {
 public:
  template <class TextOf>
  uint32_t find(std::string_view s, const TextOf& textOf) const {
    if (cells_.empty()) return kNone;
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t i = hash(s) & mask;; i = (i + 1) & mask) {
      const uint32_t c = cells_[i];
      if (c == 0) return kNone;
      if (textOf(c - 1) == s) return c - 1;
    }
  }
  template <class TextOf>
  void add(uint32_t n, const TextOf& textOf) {
    if ((count_ + 1) * 2 > cells_.size()) {
      std::vector<uint32_t> old(std::max<std::size_t>(64, cells_.size() * 2), 0);
      old.swap(cells_);
      for (uint32_t c : old)
        if (c != 0) place(c - 1, textOf(c - 1));
    }
    place(n, textOf(n));
    ++count_;
  }

 private:
  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  void place(uint32_t n, std::string_view s) {
    const std::size_t mask = cells_.size() - 1;
    std::size_t i = hash(s) & mask;
    while (cells_[i] != 0) i = (i + 1) & mask;
    cells_[i] = n + 1;
  }
  std::vector<uint32_t> cells_;  // a number + 1; 0 is an empty cell
  std::size_t count_ = 0;
};

// Texts kept once each, numbered in the order they came.
class Interned {
 public:
  uint32_t number(std::string_view s, Pieces& pieces) {
    const auto textOf = [this](uint32_t n) { return texts_[n]; };
    uint32_t n = table_.find(s, textOf);
    if (n != kNone) return n;
    n = static_cast<uint32_t>(texts_.size());
    texts_.push_back(pieces.keep(s));
    table_.add(n, textOf);
    return n;
  }
  std::string_view operator[](uint32_t n) const { return texts_[n]; }

 private:
  std::vector<std::string_view> texts_;
  TextTable table_;
};

// A text as LIKE compares it with the search text: read up to its first NUL,
// ASCII letters in lower case (LIKE folds no other letter).
std::string folded(std::string_view s) {
  std::string out(s.substr(0, s.find('\0')));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Where needle (two bytes or more) first starts in [p, end), or end. Sixteen
// places are tried at once for the needle's first and last bytes, and only
// those holding both are compared whole: on the megabytes of texts a search
// reads, about twice as quick as memmem.
const char* findText(const char* p, const char* end, std::string_view needle) {
  const std::size_t k = needle.size();
  if (static_cast<std::size_t>(end - p) < k) return end;
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  for (; end - p >= static_cast<std::ptrdiff_t>(k + 15); p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
    auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; mask != 0; mask &= mask - 1) {
      const char* at = p + std::countr_zero(mask);
      if (k == 2 || std::memcmp(at + 1, needle.data() + 1, k - 2) == 0) return at;
    }
  }
  const std::size_t at = std::string_view(p, static_cast<std::size_t>(end - p)).find(needle);
  return at == std::string_view::npos ? end : p + at;
}

// Which stretches of a run of NUL-ended texts may hold a search text: the
// texts are taken in runs of about kRun bytes, each with a bit for every
// three bytes in a row its texts hold (hashed). A search text of three bytes
// or more is looked for only in the runs holding all of its threes, which
// for a name or a number of four digits passes over most of the megabytes.
// A text blanked later leaves its bits set: a run read in vain, never a
// text missed.
class Runs {
 public:
  // Notes the text that starts at at, just after the last one noted.
  void add(std::string_view text, uint32_t at) {
    if (start_.empty() || at - start_.back() >= kRun) {
      if (start_.size() % 64 == 0) bits_.resize(bits_.size() + kBits, 0);
      start_.push_back(at);
    }
    const std::size_t run = start_.size() - 1;
    uint64_t* group = bits_.data() + run / 64 * kBits;
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) group[bitOf(text.data() + i)] |= uint64_t{1} << (run % 64);
    end_ = at + static_cast<uint32_t>(text.size()) + 1;
  }

  // Calls each(from, to) for the stretches that may hold needle (three
  // bytes or more), in order, none touching the next.
  template <class Each>
  void eachMaybe(std::string_view needle, const Each& each) const {
    std::vector<uint32_t> want;
    for (std::size_t i = 0; i + 3 <= needle.size(); ++i) want.push_back(bitOf(needle.data() + i));
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::optional<uint32_t> from;
    const auto at = [this](std::size_t run) { return run < start_.size() ? start_[run] : end_; };
    for (std::size_t g = 0; g * 64 < start_.size(); ++g) {
      const uint64_t* group = bits_.data() + g * kBits;
      uint64_t maybe = ~uint64_t{0};
      for (uint32_t b : want) maybe &= group[b];
      // Each change between runs that may and runs that may not hold it
      // begins or ends a stretch.
      const uint64_t flips = maybe ^ (maybe << 1 | (from ? 1 : 0));
      for (uint64_t f = flips; f != 0; f &= f - 1) {
        const std::size_t run = g * 64 + static_cast<std::size_t>(std::countr_zero(f));
        if (run >= start_.size()) break;
        if (!from) {
          from = at(run);
        } else {
          each(*from, at(run));
          from.reset();
        }
      }
    }
    if (from) each(*from, end_);
  }

 private:
  static constexpr uint32_t kRun = 1024;
  static constexpr uint32_t kBits = 4096;
  static uint32_t bitOf(const char* p) {
    const uint32_t three = static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                           static_cast<unsigned char>(p[2]);
    return (three * 0x9E3779B1u) >> (32 - 12);
  }
  std::vector<uint32_t> start_;  // where each run starts
  // For each 64 runs, kBits words: word b holds bit b of each of the runs.
  std::vector<uint64_t> bits_;
  uint32_t end_ = 0;  // where the last run ends
};

// The log of the vouchers whose texts or return changed.
constexpr std::string_view kChanges = "sale_text_changes";

// The fields of a voucher's own row of sale_texts the list filters, sums and
// orders by, then its text.
constexpr const char* kOwnColumns =
    "created_at, vtype, bill_date, status, ledger_effect <> 0, standing, live, COALESCE(total, 0), "
    "COALESCE(paid, 0) + COALESCE(adjusted, 0), COALESCE(due, 0), body";

// The first 24 bytes of a text as numbers that order as the text does, and
// its length: a creation time ("2024-05-01T10:20:30Z") is all in them, so
// two are ordered without reading their texts.
struct OrderKey {
  static constexpr std::size_t kBytes = 24;
  uint64_t part[3] = {};
  uint32_t size = 0;

  // Whether the texts behind two keys are ordered by the keys alone.
  bool whole() const { return size <= kBytes; }
};

OrderKey orderKeyOf(std::string_view s) {
  OrderKey k;
  unsigned char b[OrderKey::kBytes] = {};
  std::memcpy(b, s.data(), std::min(s.size(), sizeof b));
  for (std::size_t i = 0; i < sizeof b; ++i) k.part[i / 8] = k.part[i / 8] << 8 | b[i];
  k.size = static_cast<uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX));
  return k;
}

// How two texts order by their keys; nullopt when only the texts can tell.
// Padded with NULs, a shorter text of the same bytes is the smaller, as it
// is as a text.
std::optional<std::strong_ordering> orderOf(const OrderKey& a, const OrderKey& b) {
  for (int i = 0; i < 3; ++i)
    if (a.part[i] != b.part[i]) return a.part[i] <=> b.part[i];
  if (a.whole() && b.whole()) return a.size <=> b.size;
  return std::nullopt;
}

}  // namespace

struct SearchCache::State {
  // One voucher by its own row of sale_texts; one that has none (gone, or
  // only named as what another returns) is never found.
  struct Voucher {
    std::string_view id, created;
    uint32_t date = kNone;              // its bill date, of dates
    uint32_t returnOf = kNone;          // the voucher it returns
    uint32_t own = kNone;               // its own text, an entry of ownAt
    uint32_t lines = 0, lineCount = 0;  // its lines' texts, in lineOf
    // Its first line's text as written, of firstNames: what the list shows,
    // which saves the page a read of each row's lines.
    uint32_t first = kNone;
    int64_t returnedTotal = 0;  // the totals of its standing returns
  };
  // What the list counts, sums and orders a voucher by: read for each one
  // found, tens of thousands in a search for a digit or two, so they are
  // held apart from the rest and read in the vouchers' order.
  struct Hot {
    int64_t total = 0, got = 0, due = 0;
    int64_t returned = 0;  // the dues of its standing returns
    OrderKey created;
    uint32_t vtype = 0, status = 0;  // names
    bool alive = false, hasCreated = false, ledger = false, standing = false, live = false;
  };
  struct Name {
    std::string text;
    bool isReturn = false, pending = false;  // "_return"; "_order" or "_challan"
  };

  sqlite::ChangeStamp stamp;
  Pieces pieces;
  std::vector<Voucher> vouchers;
  std::vector<Hot> hot;  // by voucher
  TextTable ids;
  Interned dates;
  Interned firstNames;
  std::vector<Name> names;
  std::unordered_map<std::string, uint32_t> nameOf;
  // The vouchers' own texts, each ended by a NUL (which no search text
  // holds, so no match runs across two); a voucher's old text is blanked
  // with NULs.
  std::string ownText;
  Runs ownRuns;
  std::vector<uint32_t> ownAt, ownOf;
  std::size_t ownBlanked = 0;
  // Every line text once, each ended by a NUL, and the vouchers holding it.
  std::string lineText;
  Runs lineRuns;
  std::vector<uint32_t> lineAt{0};  // where each text starts, then where the last ends
  TextTable lineTexts;
  std::vector<std::vector<uint32_t>> holders;
  std::vector<uint32_t> lineOf;  // the vouchers' runs of line texts
  std::size_t linesLeft = 0;     // of lineOf, runs no voucher holds any more
  // The vouchers found in this search, a bit each, then in the order they
  // are read; kept from one search to the next, since fresh memory is dear
  // to touch.
  std::vector<uint64_t> found;
  std::vector<uint32_t> order;

  std::string_view idText(uint32_t v) const { return vouchers[v].id; }
  std::string_view lineTextOf(uint32_t t) const {
    return std::string_view(lineText).substr(lineAt[t], lineAt[t + 1] - lineAt[t] - 1);
  }

  uint32_t voucherOf(std::string_view id) {
    uint32_t v = ids.find(id, [this](uint32_t n) { return idText(n); });
    if (v != kNone) return v;
    v = static_cast<uint32_t>(vouchers.size());
    vouchers.emplace_back().id = pieces.keep(id);
    hot.emplace_back();
    ids.add(v, [this](uint32_t n) { return idText(n); });
    return v;
  }
  uint32_t nameNumber(std::string_view s) {
    auto it = nameOf.find(std::string(s));
    if (it != nameOf.end()) return it->second;
    const auto n = static_cast<uint32_t>(names.size());
    names.push_back({std::string(s), s.ends_with("_return"), s.ends_with("_order") || s.ends_with("_challan")});
    nameOf.emplace(std::string(s), n);
    return n;
  }
  uint32_t lineNumber(std::string_view body) {
    const std::string text = folded(body);
    const uint32_t t = lineTexts.find(text, [this](uint32_t n) { return lineTextOf(n); });
    if (t != kNone) return t;
    const auto n = static_cast<uint32_t>(holders.size());
    lineRuns.add(text, static_cast<uint32_t>(lineText.size()));
    lineText += text;
    lineText += '\0';
    lineAt.push_back(static_cast<uint32_t>(lineText.size()));
    holders.emplace_back();
    lineTexts.add(n, [this](uint32_t k) { return lineTextOf(k); });
    return n;
  }

  // Sets v from its own row, whose kOwnColumns start at column at.
  void setOwn(uint32_t v, sqlite::Stmt& st, int at);

  // What v adds to the dues and totals of the returns of the voucher it
  // returns.
  void countReturn(uint32_t v, int sign) {
    const Hot& h = hot[v];
    const uint32_t of = vouchers[v].returnOf;
    if (!h.alive || !h.standing || of == kNone) return;
    hot[of].returned += sign * h.due;
    vouchers[of].returnedTotal += sign * h.total;
  }

  void readAll(sqlite::Conn& q) {
    std::vector<std::pair<uint32_t, uint32_t>> lines;  // voucher, line text
    {
      std::vector<int64_t> firstLn;  // by voucher, the line first was read from
      sqlite::Stmt st = q.query(std::string("SELECT sale_id, ln, ") + kOwnColumns + " FROM sale_texts");
      while (st.next()) {
        const uint32_t v = voucherOf(st.view(0));
        const int64_t ln = st.int64(1);
        if (ln == -1) {
          setOwn(v, st, 2);
          continue;
        }
        lines.emplace_back(v, lineNumber(st.view(12)));
        if (firstLn.size() <= v) firstLn.resize(vouchers.size(), std::numeric_limits<int64_t>::max());
        if (ln < firstLn[v]) {
          firstLn[v] = ln;
          vouchers[v].first = firstNames.number(st.view(12), pieces);
        }
      }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    lineOf.reserve(lines.size());
    for (const auto& [v, t] : lines) {
      if (!hot[v].alive) continue;
      Voucher& o = vouchers[v];
      if (o.lineCount == 0) o.lines = static_cast<uint32_t>(lineOf.size());
      lineOf.push_back(t);
      ++o.lineCount;
      holders[t].push_back(v);
    }
    // "> ''" reads the index on return_of, where "<> ''" reads every bill.
    sqlite::Stmt st = q.query("SELECT id, return_of FROM sales WHERE return_of > ''");
    while (st.next()) {
      const uint32_t v = voucherOf(st.view(0));
      vouchers[v].returnOf = voucherOf(st.view(1));
      countReturn(v, 1);
    }
  }

  // Reads v again: what it was leaves every text and sum, then what it is
  // now comes in.
  void reread(sqlite::Conn& q, std::string_view id) {
    const uint32_t v = voucherOf(id);
    countReturn(v, -1);
    Voucher& o = vouchers[v];
    if (o.own != kNone) {
      const uint32_t from = ownAt[o.own], to = o.own + 1 < ownAt.size() ? ownAt[o.own + 1] : ownText.size();
      std::fill(ownText.begin() + from, ownText.begin() + to, '\0');
      ownBlanked += to - from;
      o.own = kNone;
    }
    for (uint32_t i = o.lines; i < o.lines + o.lineCount; ++i) {
      auto& h = holders[lineOf[i]];
      auto it = std::find(h.rbegin(), h.rend(), v);
      if (it != h.rend()) h.erase(std::next(it).base());
    }
    linesLeft += o.lineCount;
    o.lineCount = 0;
    o.first = kNone;
    o.returnOf = kNone;
    hot[v].alive = false;
    {
      sqlite::Stmt st =
          q.query(std::string("SELECT ") + kOwnColumns + " FROM sale_texts WHERE sale_id = ? AND ln = -1", id);
      if (st.next()) setOwn(v, st, 0);
    }
    if (!hot[v].alive) return;
    {
      sqlite::Stmt st = q.query("SELECT body FROM sale_texts WHERE sale_id = ? AND ln >= 0 ORDER BY ln", id);
      const auto start = static_cast<uint32_t>(lineOf.size());
      uint32_t count = 0;
      while (st.next()) {
        const uint32_t t = lineNumber(st.view(0));
        if (count == 0) vouchers[v].first = firstNames.number(st.view(0), pieces);
        lineOf.push_back(t);
        holders[t].push_back(v);
        ++count;
      }
      vouchers[v].lines = start;
      vouchers[v].lineCount = count;
    }
    const auto of = q.oneText("SELECT return_of FROM sales WHERE id = ?", id);
    if (of && !of->empty()) {
      const uint32_t r = voucherOf(*of);
      vouchers[v].returnOf = r;
    }
    countReturn(v, 1);
  }

  // Whether reading the changes since would leave too much behind: blanked
  // texts and line runs past half of what is held.
  bool worn() const { return ownBlanked > ownText.size() / 2 + (1 << 16) || linesLeft > lineOf.size() / 2 + (1 << 16); }
};

void SearchCache::State::setOwn(uint32_t v, sqlite::Stmt& st, int at) {
  Voucher& o = vouchers[v];
  Hot& h = hot[v];
  h.hasCreated = !st.isNull(at);
  o.created = pieces.keep(st.view(at));
  h.created = orderKeyOf(o.created);
  h.vtype = nameNumber(st.view(at + 1));
  o.date = dates.number(st.view(at + 2), pieces);
  h.status = nameNumber(st.view(at + 3));
  h.ledger = st.int64(at + 4) != 0;
  h.standing = st.int64(at + 5) != 0;
  h.live = st.int64(at + 6) != 0;
  h.total = st.int64(at + 7);
  h.got = st.int64(at + 8);
  h.due = st.int64(at + 9);
  o.own = static_cast<uint32_t>(ownAt.size());
  h.alive = true;
  ownAt.push_back(static_cast<uint32_t>(ownText.size()));
  ownOf.push_back(v);
  const std::string text = folded(st.view(at + 10));
  ownRuns.add(text, static_cast<uint32_t>(ownText.size()));
  ownText += text;
  ownText += '\0';
}

SearchCache::SearchCache() = default;
SearchCache::~SearchCache() = default;

std::string SearchCache::LastReadForTest() {
  std::lock_guard lock(mu_);
  return last_;
}

std::optional<FoundPage> SearchCache::Find(sqlite::Conn& q, std::string_view text, std::optional<int64_t> number,
                                           const SaleFilter& f, std::size_t shown) {
  std::lock_guard lock(mu_);
  const sqlite::ChangeStamp now = sqlite::NewestChange(q, kChanges);
  if (state_ && now == state_->stamp) {
    last_ = "cached";
  } else {
    bool followed = false;
    if (state_ && now.seq > state_->stamp.seq && !state_->worn()) {
      if (sqlite::HoldsChange(q, kChanges, state_->stamp)) {
        std::vector<std::string> changed;
        sqlite::Stmt st =
            q.query("SELECT DISTINCT sale_id FROM " + std::string(kChanges) + " WHERE seq > ?", state_->stamp.seq);
        while (st.next()) changed.push_back(st.text(0));
        // Reading very many vouchers one by one costs more than reading all.
        if (changed.size() <= state_->vouchers.size() / 8 + 64) {
          // Cleared first: a reading that fails part way reads all next time.
          auto s = std::move(state_);
          for (const auto& id : changed) s->reread(q, id);
          s->stamp = now;
          state_ = std::move(s);
          followed = true;
          last_ = "follow";
        }
      }
    } else if (state_ && now.seq < state_->stamp.seq && ++older_ < 8) {
      // An older snapshot than the one read: the database answers it. Many
      // in a row mean the company went back (a restored copy): read it.
      return std::nullopt;
    }
    if (!followed) {
      state_.reset();
      auto s = std::make_unique<State>();
      s->readAll(q);
      s->stamp = now;
      state_ = std::move(s);
      last_ = "full";
    }
  }
  older_ = 0;
  State& s = *state_;
  using Hot = State::Hot;

  // Every voucher holding the text or the number, a bit each: marked in any
  // order, read in the vouchers' order.
  s.found.assign((s.vouchers.size() + 63) / 64, 0);
  const auto mark = [&s](uint32_t v) { s.found[v >> 6] |= uint64_t{1} << (v & 63); };
  const std::string needle = folded(text);
  // Each match in a run of NUL-ended texts gives the text it falls in; the
  // search goes on from the next text.
  const auto eachText = [&](const std::string& all, const Runs& runs, std::span<const uint32_t> at, const auto& each) {
    const char* begin = all.data();
    std::size_t entry = 0;
    const auto stretch = [&](uint32_t from, uint32_t to) {
      const char* end = begin + to;
      const char* p = begin + from;
      while (p < end) {
        const char* m = needle.size() == 1
                            ? static_cast<const char*>(std::memchr(p, needle[0], static_cast<std::size_t>(end - p)))
                            : findText(p, end, needle);
        if (m == nullptr || m == end) break;
        const auto pos = static_cast<uint32_t>(m - begin);
        // The last text starting at or before pos: most matches are near.
        std::size_t step = 1;
        while (entry + step < at.size() && at[entry + step] <= pos) step *= 2;
        entry = static_cast<std::size_t>(
                    std::upper_bound(at.begin() + static_cast<std::ptrdiff_t>(entry),
                                     at.begin() + static_cast<std::ptrdiff_t>(std::min(entry + step, at.size())), pos) -
                    at.begin()) -
                1;
        each(entry);
        if (entry + 1 >= at.size()) break;
        p = begin + at[entry + 1];
      }
    };
    if (needle.size() >= 3)
      runs.eachMaybe(needle, stretch);
    else
      stretch(0, static_cast<uint32_t>(all.size()));
  };
  // A voucher's old texts are blanked: only its own one is found.
  eachText(s.ownText, s.ownRuns, s.ownAt, [&](std::size_t e) { mark(s.ownOf[e]); });
  eachText(s.lineText, s.lineRuns, std::span<const uint32_t>(s.lineAt).first(s.lineAt.size() - 1), [&](std::size_t t) {
    for (uint32_t v : s.holders[t]) mark(v);
  });
  if (number) {
    sqlite::Stmt st = q.query("SELECT id FROM sales WHERE bill_no = ?", *number);
    while (st.next()) {
      const uint32_t v = s.ids.find(st.view(0), [&s](uint32_t n) { return s.idText(n); });
      if (v != kNone) mark(v);
    }
  }

  // The rest of f, as the list's filter reads a voucher's own row.
  std::vector<char> typed(s.names.size(), f.Types.empty() ? 1 : 0);
  if (f.Types.empty()) {
    if (auto it = s.nameOf.find("stock_audit"); it != s.nameOf.end()) typed[it->second] = 0;
  } else {
    for (const auto& t : f.Types)
      if (auto it = s.nameOf.find(t); it != s.nameOf.end()) typed[it->second] = 1;
  }
  uint32_t status = kNone;
  if (!f.Status.empty()) {
    auto it = s.nameOf.find(f.Status);
    if (it == s.nameOf.end())
      std::fill(s.found.begin(), s.found.end(), 0);
    else
      status = it->second;
  }
  const bool from = core::IsDate(f.From), to = core::IsDate(f.To);
  // The open due, as the list shows it.
  const auto openDue = [&](const Hot& o) -> int64_t {
    if (!o.standing) return 0;
    if (s.names[o.vtype].isReturn) return o.due;
    return std::max<int64_t>(0, o.due - o.returned);
  };
  struct Sums {
    int64_t rows = 0, count = 0, open = 0;
    __int128 total = 0, got = 0, due = 0;
  };
  std::vector<Sums> byType(s.names.size());
  // Newest first by creation time: the keys tell most apart, the texts the
  // rest.
  struct Dated {
    OrderKey key;
    uint32_t v;
  };
  const auto newer = [&s](const Dated& a, const Dated& b) {
    if (const auto o = orderOf(a.key, b.key)) return *o > 0;
    return s.vouchers[a.v].created > s.vouchers[b.v].created;
  };
  std::vector<Dated> dated;
  std::optional<Dated> last;
  // Kept until twice what the last trim left: vouchers as old as the last
  // one shown all stay, and a thousand made in one second would otherwise
  // be trimmed again at every one.
  std::size_t trimAt = 2 * shown;
  const auto keepNewest = [&] {
    std::nth_element(dated.begin(), dated.begin() + static_cast<std::ptrdiff_t>(shown - 1), dated.end(), newer);
    last = dated[shown - 1];
    std::erase_if(dated, [&](const Dated& d) { return newer(*last, d); });
    trimAt = 2 * std::max(shown, dated.size());
  };
  // The newest last in the vouchers' order, as the company was read, so read
  // from the last: the newest come first and the rest are passed over.
  std::vector<uint32_t>& order = s.order;
  order.clear();
  for (std::size_t word = s.found.size(); word-- > 0;) {
    for (uint64_t bits = s.found[word]; bits != 0;) {
      const int high = 63 - std::countl_zero(bits);
      bits &= ~(uint64_t{1} << high);
      order.push_back(static_cast<uint32_t>(word * 64 + static_cast<std::size_t>(high)));
    }
  }
  // A voucher found is seldom near the one before: its fields are fetched a
  // few vouchers ahead, so the memory's waits overlap.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) __builtin_prefetch(&s.hot[order[i + kAhead]]);
    const uint32_t v = order[i];
    const Hot& o = s.hot[v];
    if (!o.alive || !typed[o.vtype]) continue;
    const State::Name& kind = s.names[o.vtype];
    if (f.Unpaid && !(o.due > 0 && o.ledger && o.live && !kind.isReturn && openDue(o) > 0)) continue;
    if (f.Pending && !(kind.pending && o.live)) continue;
    if (status != kNone && !(o.status == status && o.standing)) continue;
    if (from && !(s.dates[s.vouchers[v].date] >= f.From)) continue;
    if (to && !(s.dates[s.vouchers[v].date] <= f.To)) continue;
    Sums& t = byType[o.vtype];
    ++t.rows;
    if (o.standing) {
      ++t.count;
      t.open += o.live;
      t.total += o.total;
      t.got += o.got;
      if (o.ledger && o.live && !kind.isReturn) t.due += openDue(o);
    }
    if (!o.hasCreated) continue;
    const Dated d{o.created, v};
    if (last && newer(*last, d)) continue;
    dated.push_back(d);
    if (dated.size() >= trimAt) keepNewest();
  }
  if (dated.size() >= shown) keepNewest();

  FoundPage out;
  std::vector<uint32_t> kinds;
  for (uint32_t k = 0; k < byType.size(); ++k)
    if (byType[k].rows > 0) kinds.push_back(k);
  std::sort(kinds.begin(), kinds.end(), [&](uint32_t a, uint32_t b) { return s.names[a].text < s.names[b].text; });
  for (uint32_t k : kinds) {
    const Sums& t = byType[k];
    out.Totals.Count += t.rows;
    if (t.count == 0) continue;
    out.Totals.Sums.push_back({s.names[k].text, t.count, sqlite::Saturated(t.total), sqlite::Saturated(t.got),
                               sqlite::Saturated(t.due), t.open});
  }
  out.Vouchers.reserve(dated.size());
  for (const auto& d : dated) {
    const State::Voucher& o = s.vouchers[d.v];
    out.Vouchers.push_back({std::string(o.id), o.lineCount,
                            o.first == kNone ? std::string() : std::string(s.firstNames[o.first]), openDue(s.hot[d.v]),
                            o.returnedTotal});
  }
  return out;
}

}  // namespace zlm::sales
