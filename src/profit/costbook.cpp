// The cost book: the replay of the stock history, its checkpoint and its cache.
//
// The replay keeps every text once (Texts) and refers to items, bills and
// line costs by index, so a five-year history replays without a copy of a
// text per line. Its state can be put back to a checkpoint taken before the
// first bill of a chosen day: items are saved the first time the replay
// changes them after it, the costs of lines still waiting for stock are
// copied when it is taken, and everything else (bills, line costs, sold
// lines) only grows and is cut back to its length then.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "core/crew.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/item_table.h"
#include "core/json.h"
#include "core/utf8.h"
#include "items/lots.h"
#include "profit/profit.h"

namespace zlm::profit {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

double r3(double q) { return std::round(q * 1000) / 1000; }
int64_t paise(double v) { return std::llround(v); }
bool purchaseType(std::string_view t) { return t.starts_with("purchase"); }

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
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

 private:
  std::vector<std::vector<T>> blocks_;  // each kBlock long; moving one keeps its elements in place
  std::size_t size_ = 0;
};

constexpr std::size_t kTextBlock = 1 << 20;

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
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > kTextBlock / 4) {
      big_.push_back(std::make_unique<char[]>(s.size()));
      std::copy(s.begin(), s.end(), big_.back().get());
      return {big_.back().get(), s.size()};
    }
    if (blocks_.empty() || used_ + s.size() > kTextBlock) {
      blocks_.push_back(std::make_unique<char[]>(kTextBlock));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(s.begin(), s.end(), at);
    used_ += s.size();
    return {at, s.size()};
  }
  // of(), asking last first: runs of equal texts (one day's bills) look once.
  std::string_view same(std::string_view& last, std::string_view s) {
    if (s != last) last = of(s);
    return last;
  }
  // Keeps other's texts alive as long as these: views into them stay valid.
  void adopt(std::unique_ptr<Texts> other) { adopted_.push_back(std::move(other)); }

 private:
  core::ItemIndex index_;
  std::vector<std::string_view> kept_;
  std::vector<std::unique_ptr<char[]>> blocks_, big_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<Texts>> adopted_;
};

struct Bill {
  std::string_view id, vtype, no, date, created, sector, partyID, party, mobile, returnOf, attrs;
  bool amountOnly = false;
  uint32_t firstCost = 0, endCost = kNone;  // its line costs, in costs_
  std::string_view salesman;
  bool salesmanSet = false;
};

struct CostLot {
  std::string_view id, typ, no, date, party, batch, code;
  std::vector<std::string_view> serials;
  double qty = 0;
  int64_t value = 0;
  bool unknown = false;
};

struct LineCost {
  uint32_t bill = kNone;
  uint32_t item = kNone;
  uint32_t pend = kNone;  // its place among the sold lines; kNone for other lines
  bool issued = false;    // a stock-out of a voucher that is no purchase
  double qty = 0;
  int64_t cost = 0;
  double unknown = 0;
  double waiting = 0;
  bool est = false;
  std::vector<CostPart> parts;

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
    if (!parts.empty() && parts.back().ID == lot.id && parts.back().How == how && parts.back().Type == lot.typ) {
      parts.back().Qty = r3(parts.back().Qty + x);
      parts.back().Cost += taken;
    } else {
      parts.push_back({how, lot.typ, lot.id, lot.no, lot.date, lot.party, x, taken});
    }
    return taken;
  }
};

// How many lines ahead the replay asks for the state of a line's item.
constexpr std::size_t kAhead = 16;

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
  bool made = false;          // made by the replay after the checkpoint
  bool dead = false;          // a slot given up

  void take(LineCost& c, const std::vector<std::string_view>& serials, std::string_view batch, std::string_view code,
            double need, std::string_view bill, std::vector<std::pair<std::string_view, int64_t>>& serialCosts) {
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
    if (need > 0 && !code.empty() && codes.size() > 1) rule("barcode", [&](const CostLot& l) { return l.code == code; });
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

// Asks for an item's state ahead of its use.
void prefetchItem(const ItemCosts& it) {
  // Every cache line the record touches, the first and last only in part.
  const auto at = reinterpret_cast<std::uintptr_t>(&it);
  for (std::uintptr_t p = at & ~std::uintptr_t{63}; p < at + sizeof(ItemCosts); p += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(p));
}

// Asks for the first open lot of an item whose state is at hand, and for
// the place its next waiting stock-out goes.
void prefetchLists(const ItemCosts& it) {
  if (!it.lots.empty()) __builtin_prefetch(it.lots.data());
  if (it.shorts.size() < it.shorts.capacity()) __builtin_prefetch(it.shorts.data() + it.shorts.size());
}

// A JSON object's members as trimmed texts; anything else gives none.
std::map<std::string, std::string> jsonTexts(std::string_view text) {
  std::map<std::string, std::string> out;
  if (text.empty() || text == "{}") return out;
  try {
    const core::Json v = core::ParseFirstJson(text);
    if (!v.is_object()) return out;
    for (const auto& [k, x] : v.items()) {
      if (x.is_string())
        out[k] = core::TrimSpace(x.get<std::string>());
      else if (x.is_number() || x.is_boolean())
        out[k] = core::DumpJson(x);
      else
        out[k] = "";
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::string salesmanOf(std::string_view attrs) {
  if (attrs.find("salesman") == std::string_view::npos) return "";
  auto m = jsonTexts(attrs);
  auto it = m.find("salesman");
  return it == m.end() ? "" : it->second;
}

struct Opening {
  std::string_view item, batch, serials, date;
  double qty = 0;
  int64_t rate = 0;
};

// The texts most lines leave empty, apart from the line.
struct LineMore {
  std::string_view batch, serials, src, attrs;
};

// The name, unit and barcode a line carries.
struct LineLook {
  std::string_view name, unit, barcode;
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

// The columns of a line read for the replay, after the one that finds its
// item (the item's id, or the line's row).
constexpr const char* kLineCols =
    "l.sale_id, l.ln, l.name, l.unit, l.qty, l.stock_qty, l.taxable, l.batch, l.serials, l.barcode, l.src, "
    "CASE WHEN l.stock_qty = 0 THEN (l.qty + l.free) * l.per ELSE 0 END, l.attrs";

// Fills l from the columns after its bill's id; its look and rare texts
// join looks and more, their texts kept in t (unit: the last unit kept).
void readLineColumns(const sqlite::Stmt& st, double stockQty, Texts& t, std::string_view& unit, RawLine& l,
                     std::vector<LineLook>& looks, std::vector<LineMore>& more) {
  l.ln = st.int64(2);
  // Each line's name and code are copied as met: comparing them with the
  // item's last ones would wait on memory for every line.
  l.look = static_cast<uint32_t>(looks.size());
  looks.push_back({t.keep(st.view(3)), t.same(unit, st.view(4)), t.keep(st.view(10))});
  l.qty = st.real(5);
  l.stockQty = stockQty;
  l.taxable = st.int64(7);
  l.base = st.real(12);
  std::string_view attrs = st.view(13);
  if (attrs == "{}") attrs = {};
  const std::string_view batch = st.view(8), serials = st.view(9), src = st.view(11);
  if (!batch.empty() || !serials.empty() || !src.empty() || !attrs.empty()) {
    l.more = static_cast<uint32_t>(more.size());
    more.push_back({t.of(batch), t.of(serials), t.keep(src), t.keep(attrs)});
  }
}

// A read transaction of its own when the caller holds none, so that every
// read of a build sees one state of the database.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(sqlite::Conn& q) : q_(q), open_(!q.inTransaction()) {
    if (open_) q_.execScript("BEGIN");
  }
  // Ends the transaction it began, if any.
  void end() {
    if (!open_) return;
    open_ = false;
    q_.execScript("COMMIT");
  }
  ~ReadSnapshot() {
    if (!open_ || !q_.inTransaction()) return;
    try {
      q_.execScript("ROLLBACK");
    } catch (const std::exception&) {
      // Only on the way out of the error the caller is told of; a read
      // transaction has nothing to undo.
    }
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  sqlite::Conn& q_;
  bool open_;
};

// The first day of the month before date's month; date itself when it is
// no date.
std::string monthBefore(std::string_view date) {
  int y = 0, m = 0, d = 0;
  if (date.size() != 10 || std::sscanf(std::string(date).c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return std::string(date);
  if (--m == 0) {
    m = 12;
    --y;
  }
  if (y < 0 || y > 9999 || m < 1 || m > 12) return std::string(date);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-01", y, m);
  return buf;
}

struct Stamp {
  int64_t seq = 0;
  std::string tag;
};

const core::FieldTable<Stamp>& stampFields() {
  static const core::FieldTable<Stamp> t{
      core::Field("seq", &Stamp::seq).column("seq"),
      core::Field("tag", &Stamp::tag).column("hex(tag)"),
  };
  return t;
}

Stamp readStamp(sqlite::Conn& q) {
  Stamp s;
  sqlite::Stmt st = q.query("SELECT " + stampFields().Columns() + " FROM cost_changes ORDER BY seq DESC LIMIT 1");
  if (st.next()) stampFields().ReadColumns(sqlite::StmtRow(st), s);
  return s;
}

// A change noted since the book was built: an item's, or (no item) one that
// touches every item from its day.
struct CostChange {
  std::string day, itemID;
};

const core::FieldTable<CostChange>& costChangeFields() {
  static const core::FieldTable<CostChange> t{
      core::Field("day", &CostChange::day).column("day"),
      core::Field("itemId", &CostChange::itemID).column("item_id"),
  };
  return t;
}

// What the book keeps of an item's own record, as it stands now.
struct ItemMaster {
  std::string id, grp;
  bool known = false, stockable = false;
  int64_t cost = 0;
};

const core::FieldTable<ItemMaster>& itemMasterFields() {
  static const core::FieldTable<ItemMaster> t{
      core::Field("group", &ItemMaster::grp).column("grp"),
      core::Field("stockable", &ItemMaster::stockable).column("stockable"),
      core::Field("cost", &ItemMaster::cost).column("cost"),
  };
  return t;
}

// A cold build reads its lines over connections of their own, each on a
// thread and a range of rows of at least kLeastLinesPerReader lines, while
// its own connection reads the items and bills: at most kMostThreads
// threads in all. Reading the lines is half the build, and each connection
// decrypts and steps its own pages.
constexpr std::size_t kMostThreads = 8;
constexpr std::size_t kLeastLinesPerReader = 65536;

// The lines of one range of rows, read on a connection of its own. Their
// looks and texts are the part's own until they join the replay's.
struct LinePart {
  int64_t from = 0, to = 0;  // rows, both inclusive
  std::unique_ptr<Texts> texts = std::make_unique<Texts>();
  std::vector<RawLine> lines;
  // Each line's bill id and item id as read, until they are found.
  std::vector<std::pair<std::string_view, std::string_view>> ids;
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

  void run(LinePart& part) {
    std::unique_ptr<sqlite::Conn> c = q_.openReader();
    if (!c) {
      part.same = false;
      return;
    }
    ReadSnapshot snapshot(*c);
    const Stamp s = readStamp(*c);
    part.same = s.seq == seen_.seq && s.tag == seen_.tag;
    if (!part.same) return;
    readRows(*c, part);
    snapshot.end();
    {
      std::unique_lock lock(knownMutex_);
      known_.wait(lock, [this] { return released_; });
    }
    if (bills_) place(part);
  }

  static void readRows(sqlite::Conn& c, LinePart& part) {
    sqlite::Stmt st = c.query(
        std::string("SELECT l.item_id, ") + kLineCols + " FROM sale_lines l WHERE l.rowid >= ?1 AND l.rowid <= ?2",
        part.from, part.to);
    std::string_view unit, bill, item;
    Texts& t = *part.texts;
    while (st.next()) {
      ++part.rows;
      // Each copied when it differs from the line before's: a bill's lines
      // are stored together, and looking an item's id up would cost more.
      if (st.view(1) != bill) bill = t.keep(st.view(1));
      if (st.view(0) != item) item = t.keep(st.view(0));
      part.ids.emplace_back(bill, item);
      readLineColumns(st, st.real(6), t, unit, part.lines.emplace_back(), part.looks, part.more);
    }
  }

  // Finds each line's bill and item; keeps only the lines the replay takes.
  void place(LinePart& part) const {
    const std::vector<Bill>& bills = *bills_;
    std::string_view lastBillID, lastItemID;
    uint32_t lastBill = kNone, lastItem = kNone;
    uint32_t expect = 0;  // the bill after the last one found
    bool billSeen = false, itemSeen = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < part.lines.size(); ++i) {
      const auto& [billID, itemID] = part.ids[i];
      if (!billSeen || billID != lastBillID) {
        lastBillID = billID;
        lastBill = expect < bills.size() && bills[expect].id == billID ? expect : billAt_->Find(billID);
        if (lastBill != kNone) expect = lastBill + 1;
        billSeen = true;
      }
      if (lastBill == kNone) continue;  // a cancelled voucher's
      const std::string_view vtype = bills[lastBill].vtype;
      RawLine l = part.lines[i];
      if (l.stockQty == 0 && vtype != "sale" && vtype != "sale_return") continue;
      l.bill = lastBill;
      if (!itemSeen || itemID != lastItemID) {
        lastItemID = itemID;
        lastItem = itemAt_->Find(itemID);
        itemSeen = true;
      }
      l.item = lastItem;
      // Not among the items: made once the parts are joined.
      if (lastItem == kNone) part.strangers.emplace_back(static_cast<uint32_t>(kept), itemID);
      part.lines[kept++] = l;
    }
    part.lines.resize(kept);
    part.ids = {};
  }

  sqlite::Conn& q_;
  const Stamp seen_;
  std::vector<LinePart> parts_;
  // Told once the bills and items are known, or the build stops (a mutex and
  // a condition rather than std::latch, whose mingw build lost a wake-up
  // under Wine).
  std::mutex knownMutex_;
  std::condition_variable known_;
  bool released_ = false;  // under knownMutex_, as are the three below
  const std::vector<Bill>* bills_ = nullptr;  // none: the build stopped
  const core::ItemIndex* billAt_ = nullptr;
  const core::ItemIndex* itemAt_ = nullptr;
  core::Crew crew_;  // last: its readers end before the rest goes
};

}  // namespace

std::size_t CostBook::FirstOn(std::string_view day) const {
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if ((*this)[mid].Date < day)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void CostBook::setChunks(std::vector<std::shared_ptr<const Chunk>> chunks, std::shared_ptr<const void> texts) {
  chunks_ = std::move(chunks);
  texts_ = std::move(texts);
  size_ = 0;
  for (const auto& c : chunks_) size_ += c->size();
}

std::string CostKey(sqlite::Conn& q) {
  const Stamp s = readStamp(q);
  return std::to_string(s.seq) + "|" + s.tag;
}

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
  std::size_t partsRead() const { return partsRead_; }

  // Brings the book up to q's snapshot; how says how ("cached", "full",
  // "replay" or "finish").
  std::shared_ptr<const CostBook> update(sqlite::Conn& q, std::string& how, std::size_t& replayed) {
    const Stamp now = readStamp(q);
    if (valid_ && book_ && now.seq == seq_ && now.tag == tag_) {
      how = "cached";
      replayed = 0;
      return book_;
    }
    valid_ = false;  // until this update ends well
    if (book_ && follow(q, how, replayed)) {
    } else {
      full(q);
      how = "full";
      replayed = bills_.size();
    }
    seq_ = now.seq;
    tag_ = now.tag;
    valid_ = true;
    return book_;
  }

  // The whole history, from an empty state.
  void full(sqlite::Conn& q) {
    const std::size_t readers = readers_, leastLines = leastLines_;
    *this = CostReplay();
    readers_ = readers;
    leastLines_ = leastLines;
    // The whole history is read once: its pages would only push the shop's
    // own pages out of the shared cache.
    sqlite::BulkReading bulk(q);
    // Lines find their items by row from a read before theirs: both must see
    // one snapshot.
    ReadSnapshot snapshot(q);
    texts_ = std::make_shared<Texts>();
    std::unique_ptr<SplitRead> split = startSplit(q);
    {
      const auto count = static_cast<std::size_t>(q.oneInt("SELECT count(*) FROM items").value_or(0));
      items_.reserve(count);
      itemAt_.Reserve(count);
      sqlite::Stmt st = q.query("SELECT id, grp, stockable, cost FROM items");
      while (st.next()) {
        const std::string_view id = texts_->keep(st.view(0));  // ids are unique
        itemAt_.Set(id, static_cast<uint32_t>(items_.size()));
        ItemCosts& it = items_.emplace_back();
        it.id = id;
        it.known = true;
        it.grp = texts_->of(st.view(1));
        it.stockable = st.int64(2) != 0;
        it.cost = st.int64(3);
      }
    }
    readOpenings(q, false, "");
    std::vector<Bill> bills;
    std::vector<RawLine> lines;
    std::vector<uint32_t> order;
    readHistory(q, nullptr, bills, lines, order, split.get());
    split.reset();
    cpDay_ = bills.empty() ? std::string() : monthBefore(bills.back().date);
    snapshot.end();
    replay(bills, lines, order);
    finish(0, {});
  }

 private:
  // Follows the changes since the last build without starting from the
  // beginning, when they allow it.
  bool follow(sqlite::Conn& q, std::string& how, std::size_t& replayed) {
    if (seq_ > 0) {
      auto tag = q.oneText("SELECT hex(tag) FROM cost_changes WHERE seq = ?", seq_);
      if (!tag || *tag != tag_) return false;  // kept no longer, or another history
    } else {
      auto first = q.oneInt("SELECT min(seq) FROM cost_changes");
      if (first && *first > 1) return false;
    }
    std::string from = "\x7f";  // the earliest day to replay from
    std::vector<std::string> itemIDs;
    {
      sqlite::Stmt st =
          q.query("SELECT " + costChangeFields().Columns() + " FROM cost_changes WHERE seq > ? ORDER BY seq", seq_);
      CostChange c;
      while (st.next()) {
        costChangeFields().ReadColumns(sqlite::StmtRow(st), c);
        if (!c.itemID.empty())
          itemIDs.push_back(std::move(c.itemID));
        else
          from = std::min(from, c.day);
      }
    }
    std::vector<ItemMaster> masters;
    std::sort(itemIDs.begin(), itemIDs.end());
    itemIDs.erase(std::unique(itemIDs.begin(), itemIDs.end()), itemIDs.end());
    for (const std::string& id : itemIDs) {
      ItemMaster m{id};
      sqlite::Stmt st = q.query("SELECT " + itemMasterFields().Columns() + " FROM items WHERE id = ?", id);
      if (st.next()) {
        m.known = true;
        itemMasterFields().ReadColumns(sqlite::StmtRow(st), m);
      }
      if (const uint32_t at = itemAt_.Find(id); at != kNone) {
        const ItemCosts& it = items_[at];
        if (it.known != m.known || it.grp != m.grp || it.stockable != m.stockable) {
          if (!it.seen.empty()) from = std::min(from, std::string(it.seen));
        } else if (it.cost != m.cost && !it.costSeen.empty()) {
          from = std::min(from, std::string(it.costSeen));
        }
      }
      masters.push_back(std::move(m));
    }
    auto refresh = [&] {
      for (const ItemMaster& m : masters) {
        uint32_t at = itemAt_.Find(m.id);
        if (at == kNone) {
          if (!m.known) continue;
          const std::string_view id = texts_->of(m.id);
          at = static_cast<uint32_t>(items_.size());
          itemAt_.Set(id, at);
          items_.emplace_back().id = id;
        }
        auto set = [&](ItemCosts& it) {
          it.known = m.known;
          it.grp = texts_->of(m.grp);
          it.stockable = m.stockable;
          it.cost = m.cost;
        };
        set(items_[at]);
        auto saved = cp_.saved.find(at);
        if (saved != cp_.saved.end()) set(saved->second);
      }
    };

    if (from == "\x7f") {  // nothing to replay: only the open costs may change
      refresh();
      finish(pend_.size(), {});
      how = "finish";
      replayed = 0;
      return true;
    }
    if (!cp_.taken || from < cp_.day) return false;
    std::vector<uint32_t> refinish = rewind();
    refresh();
    std::vector<Bill> bills;
    std::vector<RawLine> lines;
    std::vector<uint32_t> order;
    const std::string day = cp_.day;
    readOpenings(q, cp_.anyLine, cp_.lastDay);
    cp_.taken = false;  // taken again on the way
    readHistory(q, &day, bills, lines, order);
    cpDay_ = bills.empty() ? day : std::max(day, monthBefore(bills.back().date));
    const std::size_t start = pend_.size();
    replay(bills, lines, order);
    finish(start, std::move(refinish));
    how = "replay";
    replayed = bills.size();
    return true;
  }

  // Puts the state back as it was at the checkpoint; answers the sold lines
  // before it whose costs may still change (those that were waiting).
  std::vector<uint32_t> rewind() {
    for (auto& [i, saved] : cp_.saved) items_[i] = std::move(saved);
    cp_.saved.clear();
    for (uint32_t i : cp_.made) {
      itemAt_.Erase(items_[i].id);
      items_[i] = ItemCosts();
      items_[i].dead = true;
    }
    cp_.made.clear();
    std::vector<uint32_t> refinish;
    for (const auto& [c, was] : cp_.waiting) {
      *c = was;
      if (c->pend != kNone) refinish.push_back(c->pend);
    }
    while (costs_.size() > cp_.costs) costs_.pop_back();
    if (billsIndexed_)
      for (std::size_t b = cp_.bills; b < bills_.size(); ++b) billAt_.Erase(bills_[b].id);
    bills_.resize(cp_.bills);
    pend_.resize(cp_.pend);
    anyLine_ = cp_.anyLine;
    lastDay_ = cp_.lastDay;
    return refinish;
  }

  void takeCheckpoint() {
    for (uint32_t i : cp_.made) items_[i].made = false;
    cp_ = Checkpoint();
    cp_.taken = true;
    cp_.day = cpDay_;
    cp_.anyLine = anyLine_;
    cp_.lastDay = lastDay_;
    cp_.bills = bills_.size();
    cp_.costs = costs_.size();
    cp_.pend = pend_.size();
  }

  // Before the replay changes an item: the checkpoint keeps it as it was.
  void touch(uint32_t i) {
    if (cp_.taken) save(i);
  }
  void save(uint32_t i) {
    if (items_[i].made || cp_.saved.contains(i)) return;
    cp_.saved.emplace(i, items_[i]);
    // Only the lines waiting for this item's stock can change with it.
    for (const ShortOut& s : items_[i].shorts) cp_.waiting.emplace_back(s.c, *s.c);
  }

  uint32_t itemOf(std::string_view id) {
    if (const uint32_t at = itemAt_.Find(id); at != kNone) return at;
    const std::string_view kept = texts_->keep(id);  // met for the first time
    const auto i = static_cast<uint32_t>(items_.size());
    itemAt_.Set(kept, i);
    ItemCosts& made = items_.emplace_back();
    made.id = kept;
    if (cp_.taken) {
      made.made = true;
      cp_.made.push_back(i);
    }
    return i;
  }

  void readOpenings(sqlite::Conn& q, bool after, const std::string& day) {
    openings_.clear();
    nextOpening_ = 0;
    sqlite::Stmt st = q.query(
        "SELECT item_id, qty, rate, batch, serials, date FROM opening_stock WHERE qty > 0 AND (?1 = 0 OR date > ?2) "
        "ORDER BY date, id",
        after ? 1 : 0, day);
    while (st.next())
      openings_.push_back({texts_->of(st.view(0)), texts_->of(st.view(3)), texts_->of(st.view(4)),
                           texts_->of(st.view(5)), st.real(1), st.int64(2)});
  }

  // The standing bills (all, or those dated from *from) in book order and
  // their lines that take part, grouped by bill in line order.
  // split: the lines of a full read being read over other connections.
  void readHistory(sqlite::Conn& q, const std::string* from, std::vector<Bill>& bills, std::vector<RawLine>& lines,
                   std::vector<uint32_t>& order, SplitRead* split = nullptr) {
    // A bill names its party's current name and mobile when the party has
    // them. The parties are read once and looked up here: far fewer than the
    // bills, and a join would seek one for every bill that names one.
    Texts ids;  // the parties' ids, needed only while the bills are read
    core::ItemIndex partyAt;
    std::vector<std::pair<std::string_view, std::string_view>> parties;  // name, mobile; empty when not set
    {
      const auto count = static_cast<std::size_t>(q.oneInt("SELECT count(*) FROM parties").value_or(0));
      partyAt.Reserve(count);
      parties.reserve(count);
      sqlite::Stmt st = q.query("SELECT id, name, mobile FROM parties");
      while (st.next()) {
        partyAt.Set(ids.keep(st.view(0)), static_cast<uint32_t>(parties.size()));  // ids are unique
        parties.emplace_back(texts_->of(st.view(1)), texts_->of(st.view(2)));
      }
    }
    const std::string billCols =
        "SELECT s.id, s.vtype, s.series || '-' || s.bill_no, s.bill_date, s.created_at, s.sector, "
        "COALESCE(s.party_id, ''), s.party_name, s.party_mobile, s.return_of, s.amount_only, s.attrs "
        "FROM standing_vouchers s";
    if (!from) bills.reserve(static_cast<std::size_t>(q.oneInt("SELECT max(rowid) FROM sales").value_or(0)));
    {
      sqlite::Stmt st = from ? q.query(billCols + " WHERE s.bill_date >= ?", *from) : q.query(billCols);
      std::string_view vtype, date, sector, party, mobile;
      Texts& t = *texts_;
      while (st.next()) {
        Bill& b = bills.emplace_back();
        b.id = t.keep(st.view(0));
        b.vtype = t.same(vtype, st.view(1));
        b.no = t.keep(st.view(2));
        b.date = t.same(date, st.view(3));
        b.created = t.keep(st.view(4));
        b.sector = t.same(sector, st.view(5));
        b.partyID = t.keep(st.view(6));
        const uint32_t p = b.partyID.empty() ? kNone : partyAt.Find(b.partyID);
        // The party's own texts are kept already.
        b.party = p != kNone && !parties[p].first.empty() ? parties[p].first : t.same(party, st.view(7));
        b.mobile = p != kNone && !parties[p].second.empty() ? parties[p].second : t.same(mobile, st.view(8));
        b.returnOf = t.keep(st.view(9));
        b.amountOnly = st.int64(10) != 0;
        b.attrs = st.view(11) == "{}" ? std::string_view() : t.keep(st.view(11));
      }
    }
    auto byBook = [](const Bill& a, const Bill& b) {
      if (a.date != b.date) return a.date < b.date;
      if (a.created != b.created) return a.created < b.created;
      return a.id < b.id;
    };
    // Bills are mostly stored in the order they were made: checked first,
    // since moving a quarter of a million records costs more than a look.
    if (!std::is_sorted(bills.begin(), bills.end(), byBook)) std::sort(bills.begin(), bills.end(), byBook);
    more_.clear();
    looks_.clear();
    // The bills by id, made when a line first names a bill out of order.
    core::ItemIndex at;
    bool indexed = false;
    auto billAt = [&](std::string_view id) {
      if (!indexed) {
        at.Reserve(bills.size());
        for (std::size_t i = 0; i < bills.size(); ++i) at.Set(bills[i].id, static_cast<uint32_t>(i));
        indexed = true;
      }
      return at.Find(id);
    };
    if (split && joinSplit(*split, bills, lines)) {
      placeByBill(bills, lines, order);
      return;
    }
    // A whole history names a hundred thousand items in a million lines in no
    // order: looking each line's item up would wait on memory for every
    // line. The item index is read in item order instead, each item looked
    // up once, and the lines that follow find theirs by row.
    // Rows far apart or below 0 (ids set by hand) would not make such a
    // list: then each line's item is looked up after all.
    std::vector<uint32_t> itemOfRow;
    bool byRow = false;
    std::size_t rows = 0;  // the largest row
    if (!from) {
      const int64_t count = q.oneInt("SELECT count(*) FROM sale_lines").value_or(0);
      const int64_t least = q.oneInt("SELECT min(rowid) FROM sale_lines").value_or(0);
      const int64_t most = q.oneInt("SELECT max(rowid) FROM sale_lines").value_or(0);
      lines.reserve(static_cast<std::size_t>(count));
      looks_.reserve(static_cast<std::size_t>(count));
      byRow = least >= 0 && most >= 0 && most <= 2 * count + 4096;
      rows = byRow ? static_cast<std::size_t>(most) : 0;
    }
    if (byRow) {
      itemOfRow.assign(rows + 1, kNone);
      sqlite::Stmt st = q.query("SELECT item_id, rowid FROM sale_lines ORDER BY item_id");
      std::string lastID;
      uint32_t item = kNone;
      while (st.next()) {
        const std::string_view id = st.view(0);
        if (item == kNone || id != lastID) {
          lastID.assign(id);
          item = itemOf(id);
        }
        const int64_t row = st.int64(1);
        if (row < 0 || static_cast<std::size_t>(row) > rows) throw core::InternalError("a line's row is out of range");
        itemOfRow[static_cast<std::size_t>(row)] = item;
      }
    }
    const std::string lineCols = kLineCols;
    sqlite::Stmt st = from    ? q.query("SELECT l.item_id, " + lineCols +
                                            " FROM standing_vouchers s JOIN sale_lines l ON l.sale_id = s.id "
                                               "WHERE s.bill_date >= ?",
                                        *from)
                      : byRow ? q.query("SELECT l.rowid, " + lineCols + " FROM sale_lines l")
                              : q.query("SELECT l.item_id, " + lineCols + " FROM sale_lines l");
    // Lines are stored bill by bill, mostly in the bills' own order, so the
    // last bill's id or the next one's answers most lines without a lookup.
    std::string lastID;
    uint32_t lastBill = kNone;
    uint32_t expect = 0;  // the bill after the last one found
    bool lastSeen = false;
    std::string_view unit;
    Texts& t = *texts_;
    while (st.next()) {
      const std::string_view id = st.view(1);
      if (!lastSeen || id != lastID) {
        lastID.assign(id);
        lastBill = expect < bills.size() && bills[expect].id == id ? expect : billAt(id);
        if (lastBill != kNone) expect = lastBill + 1;
        lastSeen = true;
      }
      if (lastBill == kNone) continue;  // a cancelled voucher's
      const double stockQty = st.real(6);
      const std::string_view vtype = bills[lastBill].vtype;
      if (stockQty == 0 && vtype != "sale" && vtype != "sale_return") continue;
      RawLine& l = lines.emplace_back();
      l.bill = lastBill;
      if (!byRow) {
        l.item = itemOf(st.view(0));
      } else {
        const int64_t row = st.int64(0);
        if (row < 0 || static_cast<std::size_t>(row) >= itemOfRow.size() ||
            itemOfRow[static_cast<std::size_t>(row)] == kNone)
          throw core::InternalError("a line's item was not read");
        l.item = itemOfRow[static_cast<std::size_t>(row)];
      }
      readLineColumns(st, stockQty, t, unit, l, looks_, more_);
    }
    placeByBill(bills, lines, order);
  }

  // Starts reading every line over other connections at once, each a range
  // of rows, when there are lines enough; none when q reads them alone.
  std::unique_ptr<SplitRead> startSplit(sqlite::Conn& q) {
    partsRead_ = 1;
    splitCount_ = q.oneInt("SELECT count(*) FROM sale_lines").value_or(0);
    // The build's own connection reads the items and bills meanwhile.
    const std::size_t threads = std::min<std::size_t>(kMostThreads, std::max(1u, std::thread::hardware_concurrency()));
    std::size_t n = std::min(threads - 1, readers_);
    n = std::min(n, static_cast<std::size_t>(std::max<int64_t>(0, splitCount_)) / leastLines_);
    if (n < 2) return nullptr;
    const int64_t least = q.oneInt("SELECT min(rowid) FROM sale_lines").value_or(0);
    const int64_t most = q.oneInt("SELECT max(rowid) FROM sale_lines").value_or(0);
    // Equal ranges of rows: lines are stored one after the other, so the
    // ranges hold about as many lines each.
    std::vector<LinePart> parts(n);
    const auto span = static_cast<uint64_t>(most) - static_cast<uint64_t>(least);
    auto first = [&](std::size_t k) {
      return static_cast<int64_t>(static_cast<uint64_t>(least) + span / n * k + std::min<uint64_t>(k, span % n));
    };
    for (std::size_t k = 0; k < n; ++k) {
      parts[k].from = first(k);
      parts[k].to = k + 1 == n ? most : first(k + 1) - 1;
    }
    return std::make_unique<SplitRead>(q, std::move(parts), readStamp(q));
  }

  // Takes the lines the readers read, found among bills and the items read.
  // False when some reader saw another state than the build's own
  // connection; then that one reads them alone.
  bool joinSplit(SplitRead& split, const std::vector<Bill>& bills, std::vector<RawLine>& lines) {
    core::ItemIndex billAt;
    billAt.Reserve(bills.size());
    for (std::size_t i = 0; i < bills.size(); ++i) billAt.Set(bills[i].id, static_cast<uint32_t>(i));
    std::vector<LinePart>& parts = split.finish(bills, billAt, itemAt_);
    int64_t rows = 0;
    bool same = true;
    for (const LinePart& part : parts) {
      rows += part.rows;
      same = same && part.same;
    }
    if (!same || rows != splitCount_) return false;

    std::size_t total = 0, looks = 0, more = 0;
    for (const LinePart& part : parts) {
      total += part.lines.size();
      looks += part.looks.size();
      more += part.more.size();
    }
    lines.reserve(total);
    looks_.reserve(looks);
    more_.reserve(more);
    for (LinePart& part : parts) {
      const auto lookBase = static_cast<uint32_t>(looks_.size()), moreBase = static_cast<uint32_t>(more_.size());
      const std::size_t lineBase = lines.size();
      for (RawLine l : part.lines) {
        l.look += lookBase;
        if (l.more != kNone) l.more += moreBase;
        lines.push_back(l);
      }
      looks_.insert(looks_.end(), part.looks.begin(), part.looks.end());
      more_.insert(more_.end(), part.more.begin(), part.more.end());
      for (const auto& [i, id] : part.strangers) lines[lineBase + i].item = itemOf(id);
      texts_->adopt(std::move(part.texts));
    }
    partsRead_ = parts.size();
    return true;
  }

  // Book order: the bills' order, then the line numbers. Lines are mostly
  // stored bill by bill in line order, so they are placed by bill, not sorted.
  static void placeByBill(const std::vector<Bill>& bills, const std::vector<RawLine>& lines,
                          std::vector<uint32_t>& order) {
    std::vector<uint32_t> start(bills.size() + 1, 0);
    for (const RawLine& l : lines) ++start[l.bill + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    order.assign(lines.size(), 0);
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < lines.size(); ++i) order[next[lines[i].bill]++] = static_cast<uint32_t>(i);
    for (std::size_t b = 0; b < bills.size(); ++b) {
      auto first = order.begin() + start[b], last = order.begin() + start[b + 1];
      auto byLine = [&](uint32_t x, uint32_t y) { return lines[x].ln < lines[y].ln; };
      if (!std::is_sorted(first, last, byLine)) std::sort(first, last, byLine);
    }
  }

  // Replays the lines read; the bills read are moved into the replay's own.
  void replay(std::vector<Bill>& bills, const std::vector<RawLine>& raw, const std::vector<uint32_t>& order) {
    if (bills_.empty()) {  // a full build: sized once from what was read
      bills_.reserve(bills.size());
      pend_.reserve(raw.size());
    }
    std::size_t at = 0;
    auto lines = [&](std::size_t k) -> const RawLine& { return raw[order[k]]; };
    // A line's item is anywhere among a hundred thousand: its state is asked
    // for well before the line comes, or every line would wait on memory.
    auto ask = [&](std::size_t k) {
      if (k < order.size()) {
        const uint32_t i = lines(k).item;
        if (i < items_.size()) prefetchItem(items_[i]);
      }
      // Half as far ahead the item's state is at hand: the ends of its lists.
      if (k >= kAhead / 2 && k - kAhead / 2 < order.size()) {
        const uint32_t i = lines(k - kAhead / 2).item;
        if (i < items_.size()) prefetchLists(items_[i]);
      }
    };
    for (std::size_t k = 0; k < kAhead; ++k) ask(k);
    while (at < order.size()) {
      if (!cp_.taken && !cpDay_.empty() && bills[lines(at).bill].date >= cpDay_) takeCheckpoint();
      const auto bi = static_cast<uint32_t>(bills_.size());
      const Bill& read = bills_.emplace_back(std::move(bills[lines(at).bill]));
      if (billsIndexed_) billAt_.Set(read.id, bi);
      bills_[bi].firstCost = static_cast<uint32_t>(costs_.size());
      const uint32_t readIndex = lines(at).bill;
      for (; at < order.size() && lines(at).bill == readIndex; ++at) {
        ask(at + kAhead);
        line(bi, lines(at));
      }
      bills_[bi].endCost = static_cast<uint32_t>(costs_.size());
      anyLine_ = true;
      lastDay_ = std::string(read.date);
    }
    if (!cp_.taken) takeCheckpoint();
  }

  void enterOpening(const Opening& o) {
    const uint32_t i = itemOf(o.item);
    touch(i);
    ItemCosts& it = items_[i];
    if (it.seen.empty()) it.seen = o.date;
    if (!it.stockable) return;
    CostLot lot;
    lot.typ = "opening";
    lot.date = o.date;
    lot.batch = o.batch;
    lot.qty = o.qty;
    lot.value = paise(static_cast<double>(o.rate) * o.qty);
    lot.unknown = o.rate <= 0;
    for (const std::string& s : items::SplitSerials(o.serials)) lot.serials.push_back(texts_->of(s));
    if (o.rate > 0) {
      it.lastIn = static_cast<double>(o.rate);
      it.hasLotIn = true;
    }
    it.put(std::move(lot));
  }

  // The lines of voucher bill that took stock out of item, and whether all
  // of them are costed by now (then rate is their average cost).
  std::pair<const LineCost*, bool> issuedAverage(uint32_t bill, uint32_t item, double& rate) const {
    const Bill& b = bills_[bill];
    const std::size_t end = b.endCost == kNone ? costs_.size() : b.endCost;
    const LineCost* first = nullptr;
    bool usable = true;
    double q = 0;
    int64_t v = 0;
    for (std::size_t k = b.firstCost; k < end; ++k) {
      const LineCost& c = costs_[k];
      if (c.item != item || !c.issued) continue;
      if (!first) first = &c;
      if (c.unknown > 0 || c.waiting > 0) usable = false;
      q += c.qty;
      v += c.cost;
    }
    q = r3(q);
    if (!first || !usable || q <= 0) return {first, false};
    rate = static_cast<double>(v) / q;
    return {first, true};
  }

  uint32_t billOf(std::string_view id) {
    if (id.empty()) return kNone;
    if (!billsIndexed_) {  // the first bill a voucher names: the bills replayed so far, by id
      billAt_.Reserve(bills_.size());
      for (std::size_t b = 0; b < bills_.size(); ++b) billAt_.Set(bills_[b].id, static_cast<uint32_t>(b));
      billsIndexed_ = true;
    }
    return billAt_.Find(id);
  }

  void line(uint32_t bi, const RawLine& raw) {
    static const LineMore noMore;
    const LineMore& r = raw.more == kNone ? noMore : more_[raw.more];
    const LineLook& look = looks_[raw.look];
    const Bill& b = bills_[bi];
    const bool sold = b.vtype == "sale" || b.vtype == "sale_return";
    double base = raw.base;
    double lineQty = raw.qty;
    if (b.amountOnly) {
      lineQty = 0;
      base = 0;
    }
    while (nextOpening_ < openings_.size() && openings_[nextOpening_].date <= b.date)
      enterOpening(openings_[nextOpening_++]);

    const uint32_t ii = raw.item;
    touch(ii);
    ItemCosts& item = items_[ii];
    if (item.seen.empty()) item.seen = b.date;

    LineCost& c = costs_.emplace_back();
    c.bill = bi;
    c.item = ii;
    c.qty = r3(std::abs(base));
    const double d = r3(std::abs(raw.stockQty));
    std::vector<std::pair<std::string_view, int64_t>> serialCosts;

    if (!b.amountOnly) {
      if (raw.stockQty < 0) {
        c.qty = d;
        std::vector<std::string_view> serials;
        if (!r.serials.empty())
          for (const std::string& s : items::SplitSerials(r.serials)) serials.push_back(texts_->of(s));
        item.take(c, serials, r.batch, look.barcode, d, purchaseType(b.vtype) ? b.returnOf : std::string_view(),
                  serialCosts);
        c.issued = !purchaseType(b.vtype);
      } else if (raw.stockQty > 0) {
        c.qty = d;
        CostLot lot{b.id, b.vtype, b.no, b.date, b.party, r.batch, look.barcode, {}, d, 0, false};
        if (!r.serials.empty())
          for (const std::string& s : items::SplitSerials(r.serials)) lot.serials.push_back(texts_->of(s));
        if (purchaseType(b.vtype)) {
          lot.value = raw.taxable;
          item.lastIn = static_cast<double>(raw.taxable) / d;
          item.hasLotIn = true;
          if (!look.barcode.empty() &&
              std::find(item.codes.begin(), item.codes.end(), look.barcode) == item.codes.end())
            item.codes.push_back(look.barcode);
        } else {
          // A stock-in that is no purchase gives back the cost at which the
          // goods went out.
          double serialCost = 0;
          double k = 0;
          for (std::string_view s : lot.serials) {
            auto it = item.sent.find(s);
            if (it == item.sent.end()) continue;
            k += 1;
            serialCost += it->second;
          }
          const double rest = r3(d - k);
          double rate = 0;
          bool known = false;
          const uint32_t of = billOf(b.returnOf);
          if (of != kNone) known = issuedAverage(of, ii, rate).second;
          if (!known && item.hasOut) {
            rate = item.lastOut;
            known = true;
          }
          if (!known) known = item.avg(rate);
          if (!known) {
            if (item.costSeen.empty()) item.costSeen = b.date;
            if (item.cost > 0) {
              rate = static_cast<double>(item.cost);
              known = true;
              c.est = true;
            }
          }
          if (!known) rate = 0;
          lot.unknown = rest > 0 && !known;
          int64_t value = paise(serialCost + rate * rest);
          if (lot.unknown) {
            c.unknown = d;
            value = 0;
          }
          lot.value = value;
          c.cost = value;
          c.parts.push_back({"return", {}, {}, {}, {}, {}, d, value});
        }
        item.put(std::move(lot));
      } else {
        const uint32_t src = b.vtype == "sale" ? billOf(r.src) : kNone;
        double rate = 0;
        auto [first, usable] =
            src != kNone ? issuedAverage(src, ii, rate) : std::pair<const LineCost*, bool>{nullptr, false};
        if (first) {
          if (usable) {
            c.cost = paise(rate * c.qty);
            const Bill& from = bills_[first->bill];
            c.parts.push_back({"challan", from.vtype, from.id, from.no, from.date, {}, c.qty, c.cost});
          } else {
            c.unknown = c.qty;
          }
        } else if (item.stockable) {
          c.unknown = c.qty;
        } else {
          if (item.costSeen.empty()) item.costSeen = b.date;
          if (item.cost > 0) {
            c.cost = paise(static_cast<double>(item.cost) * c.qty);
            c.parts.push_back({"item", {}, {}, {}, {}, {}, c.qty, c.cost});
          } else if (b.sector == "restaurant") {
            c.unknown = c.qty;
          } else {
            c.parts.push_back({"service", {}, {}, {}, {}, {}, c.qty, 0});
          }
        }
      }
    }

    if (!sold) return;
    const int sign = b.vtype == "sale_return" ? -1 : 1;
    c.pend = static_cast<uint32_t>(pend_.size());
    pend_.push_back(&c);
    const std::size_t k = c.pend / CostBook::kChunk;
    if (fresh_.size() <= k) {
      fresh_.resize(k + 1);
      fresh_[k] = std::make_shared<CostBook::Chunk>();
      fresh_[k]->reserve(CostBook::kChunk);
    }
    ProfitLine& pl = fresh_[k]->emplace_back();  // built where it stays
    pl.SaleID = b.id;
    pl.VType = b.vtype;
    pl.No = b.no;
    pl.Date = b.date;
    pl.PartyID = b.partyID;
    pl.Party = b.party;
    pl.Mobile = b.mobile;
    pl.ItemID = item.id;
    pl.Item = look.name;
    pl.Unit = look.unit;
    pl.Qty = sign * std::abs(lineQty);
    pl.Sales = sign * raw.taxable;
    pl.Batch = r.batch;
    pl.Serials = r.serials;
    pl.Group = item.grp;
    Bill& bill = bills_[bi];
    if (!bill.salesmanSet) {
      bill.salesman = texts_->of(salesmanOf(bill.attrs));
      if (bill.salesman.empty()) {
        const uint32_t of = billOf(bill.returnOf);
        if (of != kNone && bills_[of].salesmanSet) bill.salesman = bills_[of].salesman;
      }
      bill.salesmanSet = true;
    }
    pl.Salesman = bill.salesman;
    if (!r.attrs.empty()) pl.Attrs = jsonTexts(r.attrs);
    if (raw.stockQty < 0 && !bill.amountOnly) {
      if (c.unknown <= 0 && c.waiting <= 0 && c.qty > 0) {
        item.lastOut = static_cast<double>(c.cost) / c.qty;
        item.hasOut = true;
      }
      for (const auto& [s, v] : serialCosts) item.sent[s] = static_cast<double>(v);
    }
  }

  // Sets the cost of a sold line from its line cost, what it still owes at
  // the end of the history, and its item's estimate.
  // The rate that estimates an item's stock whose cost is not known.
  int64_t estimateRate(const ItemCosts& item) const {
    return item.hasLotIn && item.lastIn > 0 ? static_cast<int64_t>(item.lastIn + 0.5) : item.cost;
  }

  // Sets the cost of a sold line from its line cost, what it still waits for
  // at the end of the history (unknown then), and its item's estimate.
  void finishLine(ProfitLine& l, LineCost& c, std::vector<uint32_t>& unstable) {
    const int sign = l.VType == "sale_return" ? -1 : 1;
    double unknown = c.waiting > 0 ? r3(c.unknown + c.waiting) : c.unknown;
    int64_t cost = c.cost;
    bool est = c.est;
    if (unknown <= 0) {
      l.Parts = std::move(c.parts);  // final: no later build needs them
      c.parts = {};
    } else {
      l.Parts = c.parts;
      unstable.push_back(c.pend);
      const int64_t rate = estimateRate(items_[c.item]);
      if (rate > 0) {
        const int64_t part = paise(static_cast<double>(rate) * unknown);
        l.Parts.push_back({"item", {}, {}, {}, {}, {}, unknown, part});
        cost += part;
        unknown = 0;
        est = true;
      }
    }
    l.Est = est;
    l.Cost = sign * cost;
    l.NoCost = unknown > 0;
    l.Profit = l.NoCost ? 0 : l.Sales - l.Cost;
  }

  // Finishes the lines of chunks that hold only new lines, each line on its
  // own: a whole history's chunks are shared out among threads.
  void finishFresh(const std::vector<std::pair<CostBook::Chunk*, std::size_t>>& fresh,
                   std::vector<uint32_t>& unstable) {
    auto run = [&](std::size_t first, std::size_t last, std::vector<uint32_t>& out) {
      for (std::size_t j = first; j < last; ++j) {
        auto [chunk, from] = fresh[j];
        const std::size_t to = from + chunk->size();
        for (std::size_t i = from; i < to; ++i) {
          if (i + kAhead < to) prefetchItem(items_[pend_[i + kAhead]->item]);
          finishLine((*chunk)[i - from], *pend_[i], out);
        }
      }
    };
    // As many threads as a split read may use, each with chunks of at least
    // as many lines as a reader's.
    const std::size_t least = std::max<std::size_t>(1, leastLines_ / CostBook::kChunk);
    const std::size_t threads = std::min<std::size_t>(
        {kMostThreads, std::max(1u, std::thread::hardware_concurrency()), readers_, fresh.size() / least});
    if (threads < 2) {
      run(0, fresh.size(), unstable);
      return;
    }
    std::vector<std::vector<uint32_t>> outs(threads);
    core::Crew(threads - 1).Run(threads, [&](std::size_t, std::size_t t) {
      run(fresh.size() * t / threads, fresh.size() * (t + 1) / threads, outs[t]);
    });
    for (const std::vector<uint32_t>& out : outs) unstable.insert(unstable.end(), out.begin(), out.end());
  }

  // Makes the new book: the sold lines before start keep their chunks unless
  // one of them must be finished again (refinish, or an open cost whose
  // item's estimate moved); the rest come from fresh_.
  void finish(std::size_t start, std::vector<uint32_t> refinish) {
    int64_t closing = 0;
    std::vector<int64_t> rates(items_.size(), 0);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const ItemCosts& it = items_[i];
      for (const CostLot& l : it.lots)
        if (!l.unknown) closing += l.value;
      rates[i] = estimateRate(it);
    }
    for (uint32_t i : unstable_) {
      if (i >= start) continue;
      const uint32_t item = pend_[i]->item;
      if (item >= estRate_.size() || estRate_[item] != rates[item]) refinish.push_back(i);
    }
    std::sort(refinish.begin(), refinish.end());
    refinish.erase(std::unique(refinish.begin(), refinish.end()), refinish.end());
    std::erase_if(refinish, [&](uint32_t i) { return i >= start; });
    // What stays unstable among the lines not finished again.
    std::vector<uint32_t> unstable;
    for (uint32_t i : unstable_)
      if (i < start && !std::binary_search(refinish.begin(), refinish.end(), i)) unstable.push_back(i);

    const std::size_t n = pend_.size();
    std::vector<std::shared_ptr<const CostBook::Chunk>> chunks;
    static const std::vector<std::shared_ptr<const CostBook::Chunk>> noChunks;
    const auto& old = book_ ? book_->chunks() : noChunks;
    std::size_t r = 0;  // next in refinish
    std::vector<std::pair<CostBook::Chunk*, std::size_t>> fresh;  // chunks of new lines only, with their first line
    for (std::size_t from = 0; from < n; from += CostBook::kChunk) {
      const std::size_t to = std::min(n, from + CostBook::kChunk);
      const std::size_t k = from / CostBook::kChunk;
      const bool again = r < refinish.size() && refinish[r] < to;
      if (to <= start && !again && k < old.size() && old[k]->size() == to - from) {
        chunks.push_back(old[k]);
        continue;
      }
      if (from >= start) {  // new lines only: finished where they lie, below
        fresh.emplace_back(fresh_[k].get(), from);
        chunks.push_back(std::move(fresh_[k]));
        continue;
      }
      auto chunk = std::make_shared<CostBook::Chunk>();
      chunk->reserve(to - from);
      for (std::size_t i = from; i < to; ++i) {
        LineCost& c = *pend_[i];
        if (i < start) {
          ProfitLine& l = chunk->emplace_back((*old[k])[i - from]);
          if (r < refinish.size() && refinish[r] == i) {
            ++r;
            finishLine(l, c, unstable);
          }
        } else {
          ProfitLine& l = chunk->emplace_back(std::move((*fresh_[k])[i - start]));
          finishLine(l, c, unstable);
        }
      }
      chunks.push_back(std::move(chunk));
    }
    finishFresh(fresh, unstable);
    fresh_.clear();
    std::sort(unstable.begin(), unstable.end());
    unstable_ = std::move(unstable);
    estRate_ = std::move(rates);
    auto book = std::make_shared<CostBook>();
    book->Closing = closing;
    book->setChunks(std::move(chunks), texts_);
    book_ = std::move(book);
  }

  struct Checkpoint {
    bool taken = false;
    std::string day;      // bills dated on or after it come after it
    bool anyLine = false;  // whether a line came before it
    std::string lastDay;  // the date of the last line before it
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
  std::vector<Bill> bills_;
  // The replayed bills by id; made when a voucher first names another, as
  // most histories replay without a return or a challan.
  core::ItemIndex billAt_;
  bool billsIndexed_ = false;
  Blocks<LineCost> costs_;
  std::vector<LineCost*> pend_;  // the sold lines' costs, in book order
  std::vector<Opening> openings_;
  std::size_t nextOpening_ = 0;
  std::vector<LineMore> more_;  // of the lines read for the replay under way
  std::vector<LineLook> looks_;  // of the lines read for the replay under way, one a line
  bool anyLine_ = false;
  std::string lastDay_;
  std::string cpDay_;
  Checkpoint cp_;
  // Sold lines replayed since the last book, not yet finished, by the chunk
  // they belong to (a chunk begun before holds only its new lines).
  std::vector<std::shared_ptr<CostBook::Chunk>> fresh_;
  std::vector<int64_t> estRate_;    // each item's estimate rate when the last book was made
  std::vector<uint32_t> unstable_;  // sold lines whose cost waits for the end of the history
  std::shared_ptr<const CostBook> book_;
  std::size_t readers_ = kMostThreads;
  std::size_t leastLines_ = kLeastLinesPerReader;
  std::size_t partsRead_ = 1;
  int64_t splitCount_ = 0;  // the lines q counted when a split read began
};

CostBook BuildCosts(sqlite::Conn& q) {
  CostReplay r;
  std::string how;
  std::size_t n = 0;
  return *r.update(q, how, n);
}

CostBook BuildCostsSplitForTest(sqlite::Conn& q, std::size_t readers, std::size_t leastLines, std::size_t& parts) {
  CostReplay r;
  r.setSplit(readers, leastLines);
  std::string how;
  std::size_t n = 0;
  CostBook book = *r.update(q, how, n);
  parts = r.partsRead();
  return book;
}

CostCache::CostCache() = default;
CostCache::~CostCache() = default;

std::shared_ptr<const CostBook> CostCache::Costs(sqlite::Conn& q) {
  std::lock_guard lock(mu_);
  if (!replay_) replay_ = std::make_unique<CostReplay>();
  try {
    book_ = replay_->update(q, last_, replayed_);
  } catch (...) {
    replay_.reset();  // half a replay is no state to follow from
    throw;
  }
  return book_;
}

std::string CostCache::LastBuildForTest() {
  std::lock_guard lock(mu_);
  return last_;
}

std::size_t CostCache::LastReplayedForTest() {
  std::lock_guard lock(mu_);
  return replayed_;
}

}  // namespace zlm::profit
