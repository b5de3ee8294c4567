#pragma once
// The cost book's own parts, for profit's files alone: the records the
// replay keeps (texts, bills, lots, line costs, items), the split read of a
// cold build's lines and the replay itself, whose work lies in three files
// by what it does:
//   costbook.cpp         the book and its cache: a build, following the
//                        changes since the last one, the checkpoint
//   costbook_read.cpp    reading the history: openings, bills and lines, the
//                        lines over several connections at once
//   costbook_replay.cpp  the replay of the lines through each item's lots,
//                        and the finished book
//   costbook_keep.cpp    the checkpoint kept in the company database, so a
//                        new cache replays from it rather than from the start
//
// Thread safety: a CostReplay belongs to one CostCache and is used under its
// lock; a SplitRead's readers run on its own crew. Ownership: views into a
// replay's Texts stay valid while the Texts live. Errors: the database
// layer's, passed through.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/crew.h"
#include "core/errors.h"
#include "core/item_table.h"
#include "profit/profit.h"
#include "sqlite/change_log.h"
#include "sqlite/db.h"

namespace zlm::profit {

constexpr uint32_t kNone = UINT32_MAX;

inline double r3(double q) { return std::round(q * 1000) / 1000; }
inline int64_t paise(double v) { return std::llround(v); }
inline bool purchaseType(std::string_view t) { return t.starts_with("purchase"); }

// A JSON object's members as trimmed texts (numbers and true or false as
// written, anything else empty); anything but an object gives none.
std::map<std::string, std::string> lineAttrs(std::string_view json);

// Empties v and gives its memory back (assigning {} keeps the capacity).
template <class T>
void giveBack(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// A list whose elements never move: waiting lines and sold lines point into
// it. Blocks of many elements, not a node per handful as in a deque.
template <class T>
class Blocks {
 public:
  static constexpr std::size_t kBlock = 4096;
  T& emplace_back() {
    if (size_ == blocks_.size() * kBlock) {
      std::vector<T>& b = blocks_.emplace_back();
      b.reserve(kBlock);
      b.resize(kBlock);
    }
    return (*this)[size_++];
  }
  // The last element, emptied (its slot is taken again as new).
  void pop_back() { (*this)[--size_] = T(); }
  std::size_t size() const { return size_; }
  // The place of an element of the list; size() when p is none of them.
  std::size_t indexOf(const T* p) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const T* first = blocks_[b].data();
      if (p >= first && p < first + kBlock) return b * kBlock + static_cast<std::size_t>(p - first);
    }
    return size_;
  }
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

 private:
  std::vector<std::vector<T>> blocks_;  // each kBlock long; moving one keeps its elements in place
  std::size_t size_ = 0;
};

constexpr std::size_t kTextBlock = 1 << 20;
constexpr std::size_t kLengthBytes = sizeof(uint32_t);

// The texts of a replay. Views into it stay valid while it lives: adding a
// text never moves the others. of() keeps a text that repeats once; keep()
// copies one that is met once (a bill's id or number) without looking.
class Texts {
 public:
  std::string_view of(std::string_view s) {
    if (s.empty()) return {};
    const uint32_t at = index_.Find(s);
    if (at != kNone) return kept_[at];
    const std::string_view k = keep(s);
    index_.Set(k, static_cast<uint32_t>(kept_.size()));
    kept_.push_back(k);
    return k;
  }
  // of() for a text already kept by a Texts these keep alive (adopted or
  // held): the first such view of each text is the one given, uncopied.
  std::string_view known(std::string_view kept) {
    if (kept.empty()) return {};
    const uint32_t at = index_.Find(kept);
    if (at != kNone) return kept_[at];
    index_.Set(kept, static_cast<uint32_t>(kept_.size()));
    kept_.push_back(kept);
    return kept;
  }
  // Each text is kept after its length (kLengthBytes), so a kept text can
  // be held as one pointer (Text).
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    const std::size_t need = kLengthBytes + s.size();
    bytes_ += need;
    char* at = nullptr;
    if (s.size() > kTextBlock / 4) {
      big_.push_back(std::make_unique<char[]>(need));
      at = big_.back().get();
    } else {
      if (blocks_.empty() || used_ + need > kTextBlock) {
        blocks_.push_back(std::make_unique<char[]>(kTextBlock));
        used_ = 0;
      }
      at = blocks_.back().get() + used_;
      used_ += need;
    }
    const auto n = static_cast<uint32_t>(s.size());
    std::memcpy(at, &n, kLengthBytes);
    std::copy(s.begin(), s.end(), at + kLengthBytes);
    return {at + kLengthBytes, s.size()};
  }
  // of(), asking last first: runs of equal texts (one day's bills) look once.
  std::string_view same(std::string_view& last, std::string_view s) {
    if (s != last) last = of(s);
    return last;
  }
  // Keeps other's texts alive as long as these: views into them stay valid.
  // What finds its texts goes: only these are looked up.
  void adopt(std::unique_ptr<Texts> other) {
    other->forget();
    adopted_.push_back(std::move(other));
  }
  // Gives up what finds a text (no more are kept): the texts stay.
  void forget() {
    index_ = core::ItemIndex();
    std::vector<std::string_view>().swap(kept_);
  }
  // Keeps another's texts alive as long as these (a book's, whose lines a
  // new book shares): how many Texts these keep so, counting theirs.
  std::size_t hold(std::shared_ptr<const void> other, std::size_t itsHeld) {
    held_.push_back(std::move(other));
    heldCount_ += 1 + itsHeld;
    return heldCount_;
  }
  std::size_t held() const { return heldCount_; }
  // The bytes of every text kept, adopted ones too.
  std::size_t bytes() const {
    std::size_t n = bytes_;
    for (const auto& a : adopted_) n += a->bytes();
    return n;
  }

 private:
  core::ItemIndex index_;
  std::vector<std::string_view> kept_;
  std::vector<std::unique_ptr<char[]>> blocks_, big_;
  std::size_t used_ = 0;
  std::size_t bytes_ = 0;
  std::vector<std::unique_ptr<Texts>> adopted_;
  std::vector<std::shared_ptr<const void>> held_;
  std::size_t heldCount_ = 0;
};

// A text a Texts keeps, held as one pointer to its length; half a view's
// size, as a book holds several for each of a million lines.
class Text {
 public:
  Text() = default;
  // kept: a view a Texts gave (its length stands before it), or empty.
  explicit Text(std::string_view kept) : at_(kept.empty() ? nullptr : kept.data() - kLengthBytes) {}
  std::string_view view() const {
    if (!at_) return {};
    uint32_t n = 0;
    std::memcpy(&n, at_, kLengthBytes);
    return {at_ + kLengthBytes, n};
  }
  bool empty() const { return at_ == nullptr; }
  bool operator==(const Text& o) const { return at_ == o.at_; }
  // Which kept text it is: equal for Texts made from one keep().
  const char* kept() const { return at_; }

 private:
  const char* at_ = nullptr;
};

// How a part of a cost trail was found, as the book keeps it: an index into
// kHows.
inline constexpr std::string_view kHows[] = {"serial", "batch",  "bill", "barcode", "fifo",
                                            "later",  "return", "challan", "item",  "service"};
inline uint8_t howIndex(std::string_view how) {
  for (uint8_t i = 0; i < std::size(kHows); ++i)
    if (kHows[i] == how) return i;
  throw core::InternalError("a cost part of an unknown kind");
}

// Where a lot came from, kept once in a Texts for all its lots (a bill's,
// an opening's) and named by a Text: a part of a trail is then four words.
struct LotFrom {
  Text type, id, no, date, party;
};
// A record of Texts kept as the bytes of a text of its own, so that one
// Text names it; kept by of(), equal records are one.
template <class Record>
std::string_view recordBytes(const Record& r) {
  return {reinterpret_cast<const char*>(&r), sizeof r};
}
template <class Record>
Record recordOf(Text t) {
  Record r;
  if (!t.empty()) std::memcpy(static_cast<void*>(&r), t.view().data(), sizeof r);
  return r;
}
inline Text keepFrom(Texts& t, const LotFrom& f) { return Text(t.keep(recordBytes(f))); }
inline LotFrom fromOf(Text t) { return recordOf<LotFrom>(t); }
// Whether two sources name one lot's bill: parts from them are one.
inline bool sameSource(Text a, Text b) {
  if (a == b) return true;
  const LotFrom x = fromOf(a), y = fromOf(b);
  return x.id.view() == y.id.view() && x.type.view() == y.type.view();
}

// One part of a line's cost trail.
struct TrailPart {
  Text from;  // none for a part that comes from no lot
  double qty = 0;
  int64_t cost = 0;
  uint8_t how = 0;  // in kHows
};

// The book's own records of its sold lines, sized once: texts as Text, a
// line's bill and rare texts as places in its chunk's lists, what a bill or
// line says alike with others as one record, so a chunk of thousands of
// lines is four allocations.
// What a bill says of its kind, party and salesman: one for the bills of a
// party of one kind.
struct SoldTo {
  Text vtype, partyID, party, mobile, salesman;
};
inline Text keepSoldTo(Texts& t, const SoldTo& s) { return Text(t.of(recordBytes(s))); }
inline SoldTo soldToOf(Text t) { return recordOf<SoldTo>(t); }
struct SoldBill {
  Text id, no, date;
  Text to;  // a SoldTo
};
// What a sold line names of its item: one for most of an item's lines.
struct SoldItem {
  Text id, name, group, unit;
};
inline Text keepSoldItem(Texts& t, const SoldItem& s) { return Text(t.of(recordBytes(s))); }
inline SoldItem soldItemOf(Text t) { return recordOf<SoldItem>(t); }
// A line's rare parts: texts most lines lack and its cost trail, which only
// a line whose cost came from a lot or an estimate keeps.
struct SoldMore {
  Text batch, serials, attrs;  // attrs: the line's JSON object
  uint32_t firstPart = 0;      // in the chunk's parts
  uint32_t parts = 0;          // how many
};
struct SoldLine {
  Text item;  // a SoldItem
  double qty = 0;
  int64_t sales = 0, cost = 0;
  uint32_t more = kNone;  // in the chunk's more; kNone when it has no rare part
  uint16_t bill = 0;      // in the chunk's bills, no more than its lines
  bool noCost = false, est = false;
};
static_assert(CostBook::kChunk <= UINT16_MAX + 1u, "a chunk's bills are counted in 16 bits");
static_assert(sizeof(SoldLine) <= 40, "a book holds a million of them");

// A run of CostBook::kChunk lines of a book (the last may be shorter).
struct CostChunk {
  std::vector<SoldBill> bills;
  std::vector<SoldLine> lines;
  std::vector<SoldMore> more;
  std::vector<TrailPart> parts;
  std::size_t size() const { return lines.size(); }
  // Once finished: its lists hold no more room than they use, as a book
  // holds them for as long as it lives.
  void fit() {
    bills.shrink_to_fit();
    lines.shrink_to_fit();
    more.shrink_to_fit();
    parts.shrink_to_fit();
  }
  // The rare parts of line l, made for it when it has none.
  SoldMore& moreOf(SoldLine& l) {
    if (l.more == kNone) {
      l.more = static_cast<uint32_t>(more.size());
      more.emplace_back();
    }
    return more[l.more];
  }
  // Sets line l's trail to the parts from first on.
  void setTrail(SoldLine& l, std::size_t first) {
    const auto n = static_cast<uint32_t>(parts.size() - first);
    if (n == 0 && l.more == kNone) return;
    SoldMore& m = moreOf(l);
    m.firstPart = n == 0 ? 0 : static_cast<uint32_t>(first);
    m.parts = n;
  }
  // Appends line of chunk from, its bill, rare texts and (unless parts is
  // false) its trail with it.
  SoldLine& copyLine(const CostChunk& from, const SoldLine& line, bool withParts) {
    const SoldBill& b = from.bills[line.bill];
    if (bills.empty() || !(bills.back().id == b.id)) bills.push_back(b);
    SoldLine& l = lines.emplace_back(line);
    l.bill = static_cast<uint16_t>(bills.size() - 1);
    if (line.more == kNone) return l;
    const SoldMore& was = from.more[line.more];
    l.more = static_cast<uint32_t>(more.size());
    SoldMore& m = more.emplace_back(was);
    m.firstPart = static_cast<uint32_t>(parts.size());
    if (withParts)
      parts.insert(parts.end(), from.parts.begin() + was.firstPart, from.parts.begin() + was.firstPart + was.parts);
    else
      m.parts = 0;
    return l;
  }
};

// A bill as read for the replay, one for each of a history's vouchers.
struct Bill {
  Text id, vtype, no, date, created, sector, partyID, party, mobile, returnOf, attrs;
  bool amountOnly = false;
};

// A replayed bill as the replay keeps it: what a later line reads of it.
struct KeptBill {
  Text id, vtype, no, date, salesman;
  Text from;                                // what its lots came from, made with its first lot
  uint32_t firstCost = 0, endCost = kNone;  // its line costs, in costs_
  bool amountOnly = false;
  bool salesmanSet = false;
};

// What the replay of a line reads of its bill, as views.
struct BillView {
  std::string_view id, vtype, no, date, sector, party, returnOf;
  bool amountOnly = false;
  explicit BillView(const Bill& b)
      : id(b.id.view()),
        vtype(b.vtype.view()),
        no(b.no.view()),
        date(b.date.view()),
        sector(b.sector.view()),
        party(b.party.view()),
        returnOf(b.returnOf.view()),
        amountOnly(b.amountOnly) {}
};

struct CostLot {
  Text from;
  std::string_view id, batch, code;  // id: the bill's, for a return that names it
  std::vector<std::string_view> serials;
  double qty = 0;
  int64_t value = 0;
  bool unknown = false;
};

// A line cost's trail, held by one pointer rather than a vector's three
// words: a history holds a line cost for each of its million lines, and
// few of them keep a trail once the book is finished.
class TrailList {
 public:
  TrailList() = default;
  TrailList(const TrailList& o) { *this = o; }
  TrailList& operator=(const TrailList& o) {
    if (this != &o) v_ = o.empty() ? nullptr : std::make_unique<std::vector<TrailPart>>(*o.v_);
    return *this;
  }
  TrailList(TrailList&&) noexcept = default;
  TrailList& operator=(TrailList&&) noexcept = default;

  bool empty() const { return !v_ || v_->empty(); }
  std::size_t size() const { return v_ ? v_->size() : 0; }
  TrailPart& back() { return v_->back(); }
  void push_back(const TrailPart& p) {
    if (!v_) v_ = std::make_unique<std::vector<TrailPart>>();
    v_->push_back(p);
  }
  void resize(std::size_t n) {
    if (n == 0) return drop();
    if (!v_) v_ = std::make_unique<std::vector<TrailPart>>();
    v_->resize(n);
  }
  // Empties it and gives its memory back.
  void drop() { v_.reset(); }
  TrailPart* begin() { return v_ ? v_->data() : nullptr; }
  TrailPart* end() { return v_ ? v_->data() + v_->size() : nullptr; }
  const TrailPart* begin() const { return v_ ? v_->data() : nullptr; }
  const TrailPart* end() const { return v_ ? v_->data() + v_->size() : nullptr; }

 private:
  std::unique_ptr<std::vector<TrailPart>> v_;
};

struct LineCost {
  uint32_t bill = kNone;
  uint32_t item = kNone;
  uint32_t pend = kNone;  // its place among the sold lines; kNone for other lines
  bool issued = false;    // a stock-out of a voucher that is no purchase
  bool est = false;       // beside issued: a line cost is kept for every line of the history
  double qty = 0;
  int64_t cost = 0;
  double unknown = 0;
  double waiting = 0;
  TrailList parts;

  int64_t add(CostLot& lot, std::string_view how, double x) {
    int64_t taken = 0;
    if (x >= lot.qty)
      taken = lot.value;
    else if (lot.qty > 0)
      taken = paise(static_cast<double>(lot.value) * x / lot.qty);
    lot.qty = r3(lot.qty - x);
    lot.value -= taken;
    if (lot.unknown) {
      unknown = r3(unknown + x);
      taken = 0;
    }
    cost += taken;
    const uint8_t h = howIndex(how);
    if (!parts.empty() && parts.back().how == h && sameSource(parts.back().from, lot.from)) {
      parts.back().qty = r3(parts.back().qty + x);
      parts.back().cost += taken;
    } else {
      parts.push_back({lot.from, x, taken, h});
    }
    return taken;
  }
};
static_assert(sizeof(LineCost) <= 56, "a replay holds one for each line of the history");

// How many lines ahead the replay asks for the state of a line's item.
constexpr std::size_t kAhead = 16;

// A sold line whose cost waits for the end of the history (its place among
// the sold lines), with its item: which of them to finish again is told by
// their items alone.
struct OpenLine {
  uint32_t line = 0, item = 0;
  bool operator<(const OpenLine& o) const { return line < o.line; }
};

struct ShortOut {
  LineCost* c;
  double need;
};

struct ItemCosts {
  std::string_view id, grp;
  bool known = false;  // the item is in the items table
  bool stockable = false;
  int64_t cost = 0;
  std::vector<CostLot> lots;
  std::vector<ShortOut> shorts;
  std::vector<std::string_view> codes;  // the distinct barcodes of its purchases
  std::unordered_map<std::string_view, double> sent;
  double lastOut = 0;
  bool hasOut = false;
  double lastIn = 0;
  bool hasLotIn = false;
  std::string_view seen;      // the first day the replay met the item
  std::string_view costSeen;  // the first day the replay read its master cost
  Text sold;                  // the SoldItem its last sold line named
  SoldItem soldAs;            // that line's names as it read them (no id)
  bool made = false;          // made by the replay after the checkpoint
  bool dead = false;          // a slot given up

  // code: the line's barcode, read only when the item's lots carry several.
  void take(LineCost& c, const std::vector<std::string_view>& serials, std::string_view batch, Text code, double need,
            std::string_view bill, std::vector<std::pair<std::string_view, int64_t>>& serialCosts) {
    for (std::string_view s : serials) {
      if (need <= 0) break;
      for (CostLot& lot : lots) {
        if (lot.qty <= 0) continue;
        auto it = std::find(lot.serials.begin(), lot.serials.end(), s);
        if (it == lot.serials.end()) continue;
        lot.serials.erase(it);
        serialCosts.emplace_back(s, c.add(lot, "serial", std::min(1.0, lot.qty)));
        need = r3(need - 1);
        break;
      }
    }
    auto rule = [&](std::string_view how, auto match) {
      for (CostLot& lot : lots) {
        if (need <= 0) return;
        if (lot.qty <= 0 || !match(lot)) continue;
        const double x = std::min(need, lot.qty);
        c.add(lot, how, x);
        need = r3(need - x);
      }
    };
    if (need > 0 && !batch.empty()) rule("batch", [&](const CostLot& l) { return l.batch == batch; });
    if (need > 0 && !bill.empty()) rule("bill", [&](const CostLot& l) { return l.id == bill; });
    if (need > 0 && !code.empty() && codes.size() > 1)
      rule("barcode", [&, code = code.view()](const CostLot& l) { return l.code == code; });
    if (need > 0) rule("fifo", [](const CostLot&) { return true; });
    std::erase_if(lots, [](const CostLot& l) { return l.qty <= 0; });
    if (need > 0) {
      c.waiting = need;
      shorts.push_back({&c, need});
    }
  }

  void put(CostLot lot) {
    std::size_t done = 0;
    while (done < shorts.size() && lot.qty > 0) {
      ShortOut& s = shorts[done];
      const double x = std::min(s.need, lot.qty);
      s.c->add(lot, "later", x);
      s.c->waiting = r3(s.c->waiting - x);
      s.need = r3(s.need - x);
      if (s.need <= 0) ++done;
    }
    if (done > 0) shorts.erase(shorts.begin(), shorts.begin() + static_cast<std::ptrdiff_t>(done));
    if (lot.qty > 0) lots.push_back(std::move(lot));
  }

  // The average value per unit of the open lots, when every one is known.
  bool avg(double& rate) const {
    double q = 0;
    int64_t v = 0;
    for (const CostLot& l : lots) {
      if (l.unknown) return false;
      q += l.qty;
      v += l.value;
    }
    q = r3(q);
    if (q <= 0) return false;
    rate = static_cast<double>(v) / q;
    return true;
  }
};

struct Opening {
  std::string_view item, batch, serials, date;
  double qty = 0;
  int64_t rate = 0;
};

// The texts most lines leave empty, apart from the line; kept in a Texts,
// held as Text since a whole history's lines are read before the replay.
struct LineMore {
  Text batch, serials, src, attrs;
};

// The name, unit and barcode a line carries, kept in a Texts.
struct LineLook {
  Text name, unit, barcode;
};

// One line as read, before the replay: numbers only, as a whole history of
// them is held at once.
struct RawLine {
  uint32_t bill = 0;      // in the list of bills read
  uint32_t item = 0;      // in the replay's items
  uint32_t look = 0;      // in the LineLook list
  uint32_t more = kNone;  // in the LineMore list; kNone when all are empty
  int64_t ln = 0;
  double qty = 0, stockQty = 0;
  double base = 0;  // (qty + free) x per; read only for a line that moves no stock, the one that costs it
  int64_t taxable = 0;
};

using sqlite::ReadSnapshot;

using Stamp = sqlite::ChangeStamp;

// The change log of what the cost book is built from.
inline constexpr std::string_view kCostChanges = "cost_changes";

// The newest change noted in cost_changes that q sees.
inline Stamp readStamp(sqlite::Conn& q) { return sqlite::NewestChange(q, kCostChanges); }

// A cold build reads its lines over connections of their own, each on a
// thread and a range of rows of at least kLeastLinesPerReader lines, while
// its own connection reads the items and bills: at most kMostThreads
// threads in all. Reading the lines is half the build, and each connection
// decrypts and steps its own pages.
constexpr std::size_t kMostThreads = 8;
constexpr std::size_t kLeastLinesPerReader = 65536;

// The changes noted since the kept checkpoint was built after which a
// replay writes it again: cost_changes keeps the last 4096.
constexpr int64_t kRewriteKeptAfter = 2048;

// The bytes of each part after part 0 a checkpoint is written in: a whole
// number of words.
constexpr std::size_t kKeepPart = 4u << 20;
static_assert(kKeepPart % 8 == 0);

// The least growth of a replay's texts since its whole replay that starts
// one again.
constexpr std::size_t kTextsRenewAfter = 16u << 20;

// The lines of one range of rows, read on a connection of its own. Their
// looks and texts are the part's own until they join the replay's.
struct LinePart {
  int64_t from = 0, to = 0;  // rows, both inclusive
  std::unique_ptr<Texts> texts = std::make_unique<Texts>();
  std::vector<RawLine> lines;
  // Each line's bill id and item id as read, until they are found; their
  // texts are kept apart, as the book keeps none of them.
  std::vector<std::pair<std::string_view, std::string_view>> ids;
  std::unique_ptr<Texts> idTexts = std::make_unique<Texts>();
  std::vector<LineLook> looks;
  std::vector<LineMore> more;
  // Lines (by their place in lines) whose item is not among the items read,
  // with the id they name.
  std::vector<std::pair<uint32_t, std::string_view>> strangers;
  int64_t rows = 0;  // every row of the range, taken or not
  bool same = true;  // the connection saw the state the build's own sees
};

// The lines of a cold build read over other connections while the build's
// own connection reads the items and the bills. Each reader takes its range
// of rows as stored; once the bills and items are known it finds each
// line's bill and item and drops the lines the replay does not take.
class SplitRead {
 public:
  // Starts a reader for each range in parts; seen: the newest noted change
  // q sees, which every reader must see too.
  SplitRead(sqlite::Conn& q, std::vector<LinePart> parts, Stamp seen)
      : q_(q), seen_(std::move(seen)), parts_(std::move(parts)), crew_(parts_.size()) {
    crew_.Start(parts_.size(), [this](std::size_t, std::size_t k) { run(parts_[k]); });
  }
  // The readers stop; the crew waits for those under way as it goes.
  ~SplitRead() { release(nullptr, nullptr, nullptr); }
  SplitRead(const SplitRead&) = delete;
  SplitRead& operator=(const SplitRead&) = delete;

  // Lets the readers find the lines' bills (billAt: their places by id) and
  // items, and waits for every one of them to end; throws what a reader
  // threw.
  std::vector<LinePart>& finish(const std::vector<Bill>& bills, const core::ItemIndex& billAt,
                                const core::ItemIndex& itemAt) {
    release(&bills, &billAt, &itemAt);
    crew_.Join();
    return parts_;
  }

 private:
  void release(const std::vector<Bill>* bills, const core::ItemIndex* billAt, const core::ItemIndex* itemAt) {
    {
      const std::lock_guard lock(knownMutex_);
      if (released_) return;
      released_ = true;
      bills_ = bills;
      billAt_ = billAt;
      itemAt_ = itemAt;
    }
    known_.notify_all();
  }

  void run(LinePart& part);

  static void readRows(sqlite::Conn& c, LinePart& part);

  // Finds each line's bill and item; keeps only the lines the replay takes.
  void place(LinePart& part) const;

  sqlite::Conn& q_;
  const Stamp seen_;
  std::vector<LinePart> parts_;
  // Told once the bills and items are known, or the build stops (a mutex and
  // a condition rather than std::latch, whose mingw build lost a wake-up
  // under Wine).
  std::mutex knownMutex_;
  std::condition_variable known_;
  bool released_ = false;                     // under knownMutex_, as are the three below
  const std::vector<Bill>* bills_ = nullptr;  // none: the build stopped
  const core::ItemIndex* billAt_ = nullptr;
  const core::ItemIndex* itemAt_ = nullptr;
  core::Crew crew_;  // last: its readers end before the rest goes
};

// Numbers by address, in one flat table: a book's millions of texts are
// looked up by where they are kept, and a node per text would cost as much
// as the rest of the writing.
class AddressIndex {
 public:
  // The number kept for p, or kNone.
  uint32_t find(const void* p) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = slotOf(p);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == p) return slots_[i].second;
      if (!slots_[i].first) return kNone;
    }
  }
  void set(const void* p, uint32_t n) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (std::size_t i = slotOf(p);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == p) {
        slots_[i].second = n;
        return;
      }
      if (!slots_[i].first) {
        slots_[i] = {p, n};
        ++used_;
        return;
      }
    }
  }

 private:
  std::size_t slotOf(const void* p) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * 0x9e3779b97f4a7c15ull) >> 20) &
           (slots_.size() - 1);
  }
  void grow() {
    std::vector<std::pair<const void*, uint32_t>> old(std::max<std::size_t>(1024, slots_.size() * 2));
    old.swap(slots_);
    used_ = 0;
    for (const auto& [p, n] : old)
      if (p) set(p, n);
  }
  std::vector<std::pair<const void*, uint32_t>> slots_;
  std::size_t used_ = 0;
};

// The bytes of a kept checkpoint as they are written: numbers as varints,
// quantities as thousandths where that is exact, each text once and then by
// its number (Texts views that share a keep() share a number), so that a
// history's repeated names cost a few bytes each.
class KeepOut {
 public:
  // Hands the bytes to sink in parts of part bytes as they fill, rather
  // than holding them all: a history's checkpoint is tens of megabytes.
  void spillTo(std::size_t part, std::function<void(std::string_view)> sink) {
    part_ = part;
    sink_ = std::move(sink);
    out_.reserve(part + (std::size_t{1} << 16));
  }
  // Hands what is left as the last part (none when nothing is) and starts
  // again: the parts after it begin a section of their own.
  void endSection() {
    spill();
    if (!out_.empty()) sink_(out_);
    out_.clear();
  }
  void u(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
    if (out_.size() >= part_) spill();
  }
  void i(int64_t v) { u((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void d(double v) {
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
    if (out_.size() >= part_) spill();
  }
  // A quantity: thousandths when they give v back exactly, else its bytes.
  void q(double v) {
    if (std::isfinite(v) && std::abs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
      const long long n = std::llround(v * 1000);
      if (static_cast<double>(n) / 1000 == v) {
        u(static_cast<uint64_t>((static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63)) << 1);
        return;
      }
    }
    u(1);
    d(v);
  }
  void flag(bool b) {
    out_.push_back(b ? 1 : 0);
    if (out_.size() >= part_) spill();
  }
  // A text: 0 for none, 2n for the n-th text written before (from 1), or
  // its length times 2 plus 1 and its bytes.
  void text(std::string_view t) {
    if (t.empty()) return u(0);
    const uint32_t at = texts_.find(t.data());
    if (at != kNone && lengths_[at] == t.size()) return u((uint64_t{at} + 1) << 1);
    texts_.set(t.data(), written_);
    lengths_.resize(written_ + 1);
    lengths_[written_++] = t.size();
    u((uint64_t{t.size()} << 1) | 1);
    out_.append(t);
    if (out_.size() >= part_) spill();
  }
  void text(Text t) { text(t.view()); }
  // A text that is not kept in a Texts: written whole, never named again.
  void plain(std::string_view t) {
    if (t.empty()) return u(0);
    lengths_.resize(++written_);
    u((uint64_t{t.size()} << 1) | 1);
    out_.append(t);
    if (out_.size() >= part_) spill();
  }
  // Where a lot came from: its five texts, once for every lot that shares it.
  void from(Text f) {
    if (named(f, froms_, fromsWritten_)) return;
    const LotFrom l = fromOf(f);
    for (Text t : {l.type, l.id, l.no, l.date, l.party}) text(t);
  }
  // A sold bill's SoldTo and a sold line's SoldItem, each once.
  void soldTo(Text r) {
    if (named(r, tos_, tosWritten_)) return;
    const SoldTo to = soldToOf(r);
    for (Text t : {to.vtype, to.partyID, to.party, to.mobile, to.salesman}) text(t);
  }
  void soldItem(Text r) {
    if (named(r, items_, itemsWritten_)) return;
    const SoldItem item = soldItemOf(r);
    for (Text t : {item.id, item.name, item.group, item.unit}) text(t);
  }
  // The bytes not yet handed to a sink (all of them when none is set).
  std::string& bytes() { return out_; }

 private:
  void spill() {
    if (!sink_) return;
    std::size_t at = 0;
    for (; out_.size() - at >= part_; at += part_) sink_(std::string_view(out_).substr(at, part_));
    out_.erase(0, at);
  }
  std::size_t part_ = SIZE_MAX;
  std::function<void(std::string_view)> sink_;
  std::string out_;
  AddressIndex texts_;                // each text's number
  std::vector<std::size_t> lengths_;  // by number
  uint32_t written_ = 0;
  AddressIndex froms_, tos_, items_;
  uint32_t fromsWritten_ = 0, tosWritten_ = 0, itemsWritten_ = 0;

  // A record kept in a Texts: 0 for none, 2n for the n-th of its kind
  // written before (from 1), or 1 and then its texts, which the caller
  // writes when this answers false.
  bool named(Text r, AddressIndex& at, uint32_t& written) {
    if (r.empty()) {
      u(0);
      return true;
    }
    const uint32_t n = at.find(r.kept());
    if (n != kNone) {
      u((uint64_t{n} + 1) << 1);
      return true;
    }
    at.set(r.kept(), written++);
    u(1);
    return false;
  }
};

// A kept checkpoint that cannot be read as written: read as none.
struct KeepUnreadable : std::exception {
  const char* what() const noexcept override { return "the kept cost checkpoint cannot be read"; }
};

// Reads what a KeepOut wrote; texts are kept anew in a Texts.
class KeepIn {
 public:
  KeepIn(std::string_view in, Texts& t) : in_(in), t_(t) {}
  uint64_t u() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto b = static_cast<uint8_t>(byte());
      v |= uint64_t{b & 0x7fu} << shift;
      if (b < 0x80) return v;
    }
    throw KeepUnreadable();
  }
  int64_t i() {
    const uint64_t v = u();
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
  }
  double d() {
    double v = 0;
    std::memcpy(&v, take(sizeof v), sizeof v);
    return v;
  }
  double q() {
    const uint64_t v = u();
    if (v == 1) return d();
    if (v & 1) throw KeepUnreadable();
    const uint64_t z = v >> 1;
    return static_cast<double>(static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1)) / 1000;
  }
  bool flag() { return byte() != 0; }
  // A count of records, each at least one byte: more than the bytes left is
  // no count a KeepOut wrote.
  std::size_t count() {
    const uint64_t n = u();
    if (n > in_.size() - at_) throw KeepUnreadable();
    return static_cast<std::size_t>(n);
  }
  // An index below n.
  uint32_t below(std::size_t n) {
    const uint64_t v = u();
    if (v >= n) throw KeepUnreadable();
    return static_cast<uint32_t>(v);
  }
  std::string_view text() {
    const uint64_t v = u();
    if (v == 0) return {};
    if (!(v & 1)) {
      if ((v >> 1) > texts_.size()) throw KeepUnreadable();
      return texts_[(v >> 1) - 1];
    }
    const uint64_t n = v >> 1;
    if (n == 0 || n > in_.size() - at_) throw KeepUnreadable();
    const std::string_view k = t_.keep({take(n), n});
    texts_.push_back(k);
    return k;
  }
  Text from() {
    return named(froms_, [&] {
      LotFrom l;
      for (Text* t : {&l.type, &l.id, &l.no, &l.date, &l.party}) *t = Text(text());
      return keepFrom(t_, l);
    });
  }
  Text soldTo() {
    return named(tos_, [&] {
      SoldTo to;
      for (Text* t : {&to.vtype, &to.partyID, &to.party, &to.mobile, &to.salesman}) *t = Text(text());
      return keepSoldTo(t_, to);
    });
  }
  Text soldItem() {
    return named(items_, [&] {
      SoldItem item;
      for (Text* t : {&item.id, &item.name, &item.group, &item.unit}) *t = Text(text());
      return keepSoldItem(t_, item);
    });
  }
  bool done() const { return at_ == in_.size(); }

 private:
  char byte() { return *take(1); }
  const char* take(std::size_t n) {
    if (n > in_.size() - at_) throw KeepUnreadable();
    const char* p = in_.data() + at_;
    at_ += n;
    return p;
  }
  std::string_view in_;
  std::size_t at_ = 0;
  Texts& t_;
  std::vector<std::string_view> texts_;
  std::vector<Text> froms_, tos_, items_;

  // A record as KeepOut::named wrote it; read: reads one written whole.
  template <class Read>
  Text named(std::vector<Text>& kept, Read read) {
    const uint64_t v = u();
    if (v == 0) return {};
    if (v != 1) {
      if ((v >> 1) > kept.size()) throw KeepUnreadable();
      return kept[(v >> 1) - 1];
    }
    return kept.emplace_back(read());
  }
};

// The replay of one company's history, kept between builds.
class CostReplay {
 public:
  // How a cold build may split the read of its lines: into at most readers
  // parts of at least leastLines lines each.
  void setSplit(std::size_t readers, std::size_t leastLines) {
    readers_ = readers;
    leastLines_ = std::max<std::size_t>(1, leastLines);
  }
  // The number of parts the last cold build read its lines in.
  std::size_t partsRead() const { return partsRead_; }  // The least growth of the texts kept since the last whole replay that has
  // the next update replay it all again.
  void setTextsRenewAfter(std::size_t bytes) { textsRenewAfter_ = bytes; }

  // Brings the book up to q's snapshot; how says how ("cached", "full",
  // "replay" or "finish").
  std::shared_ptr<const CostBook> update(sqlite::Conn& q, std::string& how, std::size_t& replayed);

  // Whether builds write their checkpoint for the company database.
  void setKeep(bool on) { keeping_ = on; }
  // The bytes of each part after part 0 a checkpoint is written in: a whole
  // number of words.
  void setKeepPart(std::size_t bytes) { keepPart_ = bytes; }
  // Takes the checkpoint kept in q's database, when there is one that can be
  // read, as the state the next update follows from; false when there is
  // none (the state is then as new). kept: the book that checkpoint was
  // written from, when it is at hand, built under keptKey (as key() says):
  // its lines are then shared rather than read back.
  bool restore(sqlite::Conn& q, const std::shared_ptr<const CostBook>& kept = {}, const std::string& keptKey = {});
  // The book as it stands (after restore: the kept checkpoint's).
  const std::shared_ptr<const CostBook>& book() const { return book_; }
  // Whether the last update made a checkpoint to keep.
  bool toKeep() const { return keepWanted_; }
  // What the last update built from, as CostKey says it.
  std::string key() const { return std::to_string(seq_) + "|" + tag_; }
  // Whether the database keeps a checkpoint this state was built from or
  // wrote, from which a new replay follows to the same book.
  bool hasKept() const { return !keptDay_.empty() && !keepWanted_; }
  // Puts the state back to its checkpoint and writes it, with the book's
  // lines before it, in place of the one kept before: each part in a
  // transaction of its own on w, part 0 (which names them) gone first and
  // written last, so that the writer is never held for long and a reader
  // never takes half of one checkpoint for another. The state is left at
  // its checkpoint, as restore() leaves it, for the next update to follow.
  void keepAt(sqlite::Db& w);
  // Before the replay goes while its book stays: the book's texts need not
  // be found again.
  void forgetTexts() {
    if (texts_) texts_->forget();
  }

  // The whole history, from an empty state.
  void full(sqlite::Conn& q);
  // Drops every state of the replay, keeping only how it is set to run
  // (readers, texts renewal, keeping its checkpoint).
  void startAfresh();

 private:
  // Follows the changes since the last build without starting from the
  // beginning, when they allow it.
  bool follow(sqlite::Conn& q, std::string& how, std::size_t& replayed);

  // Puts the state back as it was at the checkpoint; answers the sold lines
  // before it whose costs may still change (those that were waiting).
  std::vector<uint32_t> rewind();

  void takeCheckpoint();

  // The state at the checkpoint, as takeCheckpoint finds it, and what the
  // book finished there (its open lines and estimates), into o; then the
  // sold lines before it as the finished book holds them.
  void keepCheckpoint(KeepOut& o);
  void keepBook(KeepOut& o);
  void keepChunks(KeepOut& o);
  // What keepCheckpoint, keepBook and keepChunks wrote, read back; kept:
  // the book whose chunks are taken in place of those of keepChunks (which
  // in then does not hold). Throws KeepUnreadable when it is not what they
  // write.
  void readKept(KeepIn& in, const CostBook* kept);

  // Before the replay changes an item: the checkpoint keeps it as it was.
  void touch(uint32_t i) {
    if (cp_.taken) save(i);
  }
  void save(uint32_t i);

  uint32_t itemOf(std::string_view id);

  void readOpenings(sqlite::Conn& q, bool after, const std::string& day);

  // The standing bills (all, or those dated from *from) in book order and
  // their lines that take part, grouped by bill in line order.
  // split: the lines of a full read being read over other connections.
  void readHistory(sqlite::Conn& q, const std::string* from, std::vector<Bill>& bills, std::vector<RawLine>& lines,
                   std::vector<uint32_t>& order, SplitRead* split = nullptr);

  // Starts reading every line over other connections at once, each a range
  // of rows, when there are lines enough; none when q reads them alone.
  std::unique_ptr<SplitRead> startSplit(sqlite::Conn& q);

  // Takes the lines the readers read, found among bills and the items read.
  // False when some reader saw another state than the build's own
  // connection; then that one reads them alone.
  bool joinSplit(SplitRead& split, const std::vector<Bill>& bills, std::vector<RawLine>& lines);

  // Book order: the bills' order, then the line numbers. Lines are mostly
  // stored bill by bill in line order, so they are placed by bill, not sorted.
  static void placeByBill(const std::vector<Bill>& bills, const std::vector<RawLine>& lines,
                          std::vector<uint32_t>& order);

  // Replays the lines read; each bill read is kept as the replay keeps it.
  void replay(std::vector<Bill>& bills, const std::vector<RawLine>& raw, const std::vector<uint32_t>& order);

  void enterOpening(const Opening& o);

  // The lines of voucher bill that took stock out of item, and whether all
  // of them are costed by now (then rate is their average cost).
  std::pair<const LineCost*, bool> issuedAverage(uint32_t bill, uint32_t item, double& rate) const;

  uint32_t billOf(std::string_view id);

  // A line of the bill read, kept as bills_[bi].
  void line(uint32_t bi, const Bill& read, const RawLine& raw);

  // Sets the cost of a sold line from its line cost, what it still owes at
  // the end of the history, and its item's estimate.
  // The rate that estimates an item's stock whose cost is not known.
  int64_t estimateRate(const ItemCosts& item) const;

  // Sets the cost of a sold line from its line cost, what it still waits for
  // at the end of the history (unknown then), and its item's estimate.
  void finishLine(CostChunk& chunk, SoldLine& l, LineCost& c, std::vector<OpenLine>& unstable);

  // Finishes the lines of chunks that hold only new lines, each line on its
  // own: a whole history's chunks are shared out among threads.
  void finishFresh(const std::vector<std::pair<CostChunk*, std::size_t>>& fresh, std::vector<OpenLine>& unstable);

  // Makes the new book: the sold lines before start keep their chunks unless
  // one of them must be finished again (refinish, or an open cost whose
  // item's estimate moved); the rest come from fresh_.
  void finish(std::size_t start, std::vector<uint32_t> refinish);

  struct Checkpoint {
    bool taken = false;
    std::string day;       // bills dated on or after it come after it
    bool anyLine = false;  // whether a line came before it
    std::string lastDay;   // the date of the last line before it
    std::size_t bills = 0, costs = 0, pend = 0;
    std::unordered_map<uint32_t, ItemCosts> saved;  // items as they were, saved when first changed after it
    std::vector<uint32_t> made;                     // items made after it
    std::vector<std::pair<LineCost*, LineCost>> waiting;
  };

  bool valid_ = false;
  int64_t seq_ = 0;
  std::string tag_;
  std::shared_ptr<Texts> texts_;
  std::vector<ItemCosts> items_;
  core::ItemIndex itemAt_;
  std::vector<KeptBill> bills_;
  // The replayed bills by id; made when a voucher first names another, as
  // most histories replay without a return or a challan.
  core::ItemIndex billAt_;
  bool billsIndexed_ = false;
  Blocks<LineCost> costs_;
  std::vector<LineCost*> pend_;  // the sold lines' costs, in book order
  std::vector<Opening> openings_;
  std::size_t nextOpening_ = 0;
  std::vector<LineMore> more_;   // of the lines read for the replay under way
  std::vector<LineLook> looks_;  // of the lines read for the replay under way, one a line
  bool anyLine_ = false;
  std::string lastDay_;
  std::string cpDay_;
  Checkpoint cp_;
  // Sold lines replayed since the last book, not yet finished, by the chunk
  // they belong to (a chunk begun before holds only its new lines).
  std::vector<std::shared_ptr<CostChunk>> fresh_;
  std::vector<int64_t> estRate_;    // each item's estimate rate when the last book was made
  std::vector<OpenLine> unstable_;  // sold lines whose cost waits for the end of the history, in order
  std::shared_ptr<const CostBook> book_;
  std::size_t readers_ = kMostThreads;
  std::size_t leastLines_ = kLeastLinesPerReader;
  std::size_t partsRead_ = 1;
  int64_t splitCount_ = 0;  // the lines q counted when a split read began
  std::size_t fullTexts_ = 0;  // the bytes of texts the last whole replay kept
  std::size_t textsRenewAfter_ = kTextsRenewAfter;
  // The checkpoint kept in the database: the build that writes one, and
  // what the kept one is (its day and the change it was built under).
  bool keeping_ = false;
  std::size_t keepPart_ = kKeepPart;
  bool keepWanted_ = false;  // the last update's checkpoint is to be kept
  bool rewrite_ = false;     // the kept checkpoint is to be written again
  std::string keptDay_;
  int64_t keptSeq_ = 0;
  // A state read from the database rather than replayed: the next update
  // replays from its checkpoint, finishing again each sold line that was
  // waiting for stock there.
  bool restored_ = false;
  std::vector<uint32_t> restoredWaiting_;
};

}  // namespace zlm::profit
