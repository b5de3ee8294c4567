// The cost book's checkpoint kept in the company database (cost_checkpoint),
// so that a new cache (after a restart) replays only the history after it.
//
// What is kept is what the replay holds once it is put back to its
// checkpoint: every item as it stood there (lots, waiting stock-outs), the
// bills and line costs before it (a line cost only where a later line can
// read it: a stock-out of a voucher that is no purchase, or a sold line), and
// the sold lines before it as the book finished them, with the open lines and
// estimate rates that book was finished with. Part 0 names the newest
// cost_changes row the book was built under; the cache then follows the
// changes since that row exactly as it follows them in memory, so a change
// dated before the checkpoint has it replay the whole history.
//
// The state and the book's lines lie in parts of their own: the cache that
// wrote the checkpoint still holds that book, and reads back only the state.
// It is written after the build has answered, by the cache's keeper thread,
// each part in a transaction of its own.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "profit/internal.h"

namespace zlm::profit {

namespace {

// Which layout the parts are written in, and which rules of the replay made
// them: parts of any other are read as none. A change to either (a field
// more, a rule of costing) takes a new number.
constexpr uint64_t kKeepFormat = 4;
// How many generations of texts a book sharing a kept book's lines may
// hold before the lines are read back instead (with texts of their own).
constexpr std::size_t kKeepHeldTexts = 2;

// LineCost flags as kept.
constexpr uint64_t kBlank = 1;  // nothing later reads it: only its place is kept
constexpr uint64_t kIssued = 2;
constexpr uint64_t kEst = 4;
constexpr uint64_t kPend = 8;
constexpr uint64_t kUnknown = 16;
constexpr uint64_t kWaiting = 32;
constexpr uint64_t kParts = 64;

// A sum of the parts' bytes, which part 0 keeps: parts changed since they
// were written are read as none rather than as another state. Taken part
// by part as they are written or read; every part but the last is a whole
// number of words.
class KeepSum {
 public:
  void add(std::string_view b) {
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, b.data() + i, 8);
      h_ = (h_ ^ w) * 0xff51afd7ed558ccdull;
      h_ ^= h_ >> 32;
    }
    for (; i < b.size(); ++i) h_ = (h_ ^ static_cast<uint8_t>(b[i])) * 0x100000001b3ull;
    bytes_ += b.size();
  }
  uint64_t sum() const { return (h_ ^ bytes_) * 0x9e3779b97f4a7c15ull; }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t h_ = 0x9e3779b97f4a7c15ull;
  uint64_t bytes_ = 0;
};

void keepPart(KeepOut& o, const TrailPart& p) {
  o.from(p.from);
  o.q(p.qty);
  o.i(p.cost);
  o.u(p.how);
}

TrailPart readPart(KeepIn& in) {
  TrailPart p;
  p.from = in.from();
  p.qty = in.q();
  p.cost = in.i();
  p.how = static_cast<uint8_t>(in.below(std::size(kHows)));
  return p;
}

}  // namespace

void CostReplay::keepCheckpoint(KeepOut& o) {
  o.plain(cp_.day);
  o.flag(cp_.anyLine);
  o.plain(cp_.lastDay);
  o.u(items_.size());
  for (const ItemCosts& it : items_) {
    o.text(it.id);
    o.text(it.grp);
    o.u((it.known ? 1 : 0) | (it.stockable ? 2 : 0) | (it.hasOut ? 4 : 0) | (it.hasLotIn ? 8 : 0) | (it.dead ? 16 : 0));
    o.i(it.cost);
    o.d(it.lastOut);
    o.d(it.lastIn);
    o.text(it.seen);
    o.text(it.costSeen);
    o.u(it.lots.size());
    for (const CostLot& l : it.lots) {
      o.from(l.from);
      o.text(l.id);
      o.text(l.batch);
      o.text(l.code);
      o.u(l.serials.size());
      for (std::string_view s : l.serials) o.text(s);
      o.q(l.qty);
      o.i(l.value);
      o.flag(l.unknown);
    }
    o.u(it.shorts.size());
    for (const ShortOut& s : it.shorts) {
      const std::size_t at = costs_.indexOf(s.c);
      if (at >= costs_.size()) throw core::InternalError("a waiting stock-out is no line cost of the replay");
      o.u(at);
      o.q(s.need);
    }
    o.u(it.codes.size());
    for (std::string_view c : it.codes) o.text(c);
    o.u(it.sent.size());
    for (const auto& [serial, cost] : it.sent) {
      o.text(serial);
      o.d(cost);
    }
  }
  o.u(bills_.size());
  for (const KeptBill& b : bills_) {
    // What a later line reads of an earlier bill: what names it, its
    // salesman, its lots' source and its line costs.
    for (Text t : {b.id, b.vtype, b.no, b.date, b.salesman}) o.text(t);
    o.from(b.from);
    o.u(b.firstCost);
    o.u(b.endCost == kNone ? 0 : uint64_t{b.endCost} + 1);
    o.u((b.amountOnly ? 1 : 0) | (b.salesmanSet ? 2 : 0));
  }
  o.u(costs_.size());
  for (std::size_t k = 0; k < costs_.size(); ++k) {
    const LineCost& c = costs_[k];
    const bool pend = c.pend != kNone;
    if (!c.issued && !pend) {
      o.u(kBlank);
      continue;
    }
    // A sold line's trail is read again only while its cost is open.
    const bool parts = pend && (c.unknown > 0 || c.waiting > 0);
    o.u((c.issued ? kIssued : 0) | (c.est ? kEst : 0) | (pend ? kPend : 0) | (c.unknown != 0 ? kUnknown : 0) |
        (c.waiting != 0 ? kWaiting : 0) | (parts ? kParts : 0));
    o.u(c.bill);
    o.u(c.item);
    if (pend) o.u(c.pend);
    o.q(c.qty);
    o.i(c.cost);
    if (c.unknown != 0) o.q(c.unknown);
    if (c.waiting != 0) o.q(c.waiting);
    if (parts) {
      o.u(c.parts.size());
      for (const TrailPart& p : c.parts) keepPart(o, p);
    }
  }
}

void CostReplay::keepBook(KeepOut& o) {
  const auto open = std::lower_bound(unstable_.begin(), unstable_.end(), OpenLine{static_cast<uint32_t>(cp_.pend), 0});
  o.u(static_cast<std::size_t>(open - unstable_.begin()));
  for (auto l = unstable_.begin(); l != open; ++l) {
    o.u(l->line);
    o.u(l->item);
  }
  o.u(estRate_.size());
  for (int64_t r : estRate_) o.i(r);
}

void CostReplay::keepChunks(KeepOut& o) {
  const std::size_t n = (cp_.pend + CostBook::kChunk - 1) / CostBook::kChunk;
  o.u(n);
  for (std::size_t k = 0; k < n; ++k) {
    const CostChunk& c = *book_->chunks()[k];
    o.u(c.bills.size());
    for (const SoldBill& b : c.bills) {
      for (Text t : {b.id, b.no, b.date}) o.text(t);
      o.soldTo(b.to);
    }
    o.u(c.lines.size());
    for (const SoldLine& l : c.lines) {
      o.soldItem(l.item);
      o.q(l.qty);
      o.i(l.sales);
      o.i(l.cost);
      o.u(l.bill);
      o.u(l.more == kNone ? 0 : uint64_t{l.more} + 1);
      o.u((l.noCost ? 1 : 0) | (l.est ? 2 : 0));
    }
    o.u(c.more.size());
    for (const SoldMore& m : c.more) {
      for (Text t : {m.batch, m.serials, m.attrs}) o.text(t);
      o.u(m.firstPart);
      o.u(m.parts);
    }
    o.u(c.parts.size());
    for (const TrailPart& p : c.parts) keepPart(o, p);
  }
}

void CostReplay::readKept(KeepIn& in, const CostBook* kept) {
  cp_ = Checkpoint();
  cp_.day = std::string(in.text());
  cp_.anyLine = in.flag();
  cp_.lastDay = std::string(in.text());
  struct Waiting {
    uint32_t item;
    std::size_t cost;
    double need;
  };
  std::vector<Waiting> waiting;
  const std::size_t items = in.count();
  items_.reserve(items);
  itemAt_.Reserve(items);
  for (std::size_t i = 0; i < items; ++i) {
    ItemCosts& it = items_.emplace_back();
    it.id = in.text();
    it.grp = in.text();
    const uint64_t f = in.u();
    it.known = f & 1;
    it.stockable = f & 2;
    it.hasOut = f & 4;
    it.hasLotIn = f & 8;
    it.dead = f & 16;
    it.cost = in.i();
    it.lastOut = in.d();
    it.lastIn = in.d();
    it.seen = in.text();
    it.costSeen = in.text();
    it.lots.resize(in.count());
    for (CostLot& l : it.lots) {
      l.from = in.from();
      l.id = in.text();
      l.batch = in.text();
      l.code = in.text();
      l.serials.resize(in.count());
      for (std::string_view& s : l.serials) s = in.text();
      l.qty = in.q();
      l.value = in.i();
      l.unknown = in.flag();
    }
    const std::size_t shorts = in.count();
    for (std::size_t s = 0; s < shorts; ++s) {
      const std::size_t cost = in.u();
      waiting.push_back({static_cast<uint32_t>(i), cost, in.q()});
    }
    it.codes.resize(in.count());
    for (std::string_view& c : it.codes) c = in.text();
    const std::size_t sent = in.count();
    for (std::size_t s = 0; s < sent; ++s) {
      const std::string_view serial = in.text();
      it.sent[serial] = in.d();
    }
    if (it.dead) continue;
    if (it.id.empty() || itemAt_.Find(it.id) != kNone) throw KeepUnreadable();
    itemAt_.Set(it.id, static_cast<uint32_t>(i));
  }
  const std::size_t bills = in.count();
  bills_.resize(bills);
  for (KeptBill& b : bills_) {
    for (Text* t : {&b.id, &b.vtype, &b.no, &b.date, &b.salesman}) *t = Text(in.text());
    b.from = in.from();
    b.firstCost = static_cast<uint32_t>(in.u());
    const uint64_t end = in.u();
    b.endCost = end == 0 ? kNone : static_cast<uint32_t>(end - 1);
    const uint64_t f = in.u();
    b.amountOnly = f & 1;
    b.salesmanSet = f & 2;
  }
  const std::size_t costs = in.count();
  std::vector<LineCost*> pend;
  for (std::size_t k = 0; k < costs; ++k) {
    LineCost& c = costs_.emplace_back();
    const uint64_t f = in.u();
    if (f & kBlank) continue;
    c.issued = f & kIssued;
    c.est = f & kEst;
    c.bill = in.below(bills);
    c.item = in.below(items);
    if (f & kPend) {
      c.pend = static_cast<uint32_t>(in.u());
      if (c.pend >= costs) throw KeepUnreadable();
      if (pend.size() <= c.pend) pend.resize(c.pend + 1);
      if (pend[c.pend]) throw KeepUnreadable();
      pend[c.pend] = &c;
    }
    c.qty = in.q();
    c.cost = in.i();
    if (f & kUnknown) c.unknown = in.q();
    if (f & kWaiting) c.waiting = in.q();
    if (f & kParts) {
      c.parts.resize(in.count());
      for (TrailPart& p : c.parts) p = readPart(in);
    }
  }
  for (const LineCost* c : pend)
    if (!c) throw KeepUnreadable();
  pend_ = std::move(pend);
  for (const KeptBill& b : bills_)
    if (b.firstCost > costs || (b.endCost != kNone && (b.endCost < b.firstCost || b.endCost > costs)))
      throw KeepUnreadable();
  for (const Waiting& w : waiting) {
    if (w.cost >= costs) throw KeepUnreadable();
    items_[w.item].shorts.push_back({&costs_[w.cost], w.need});
  }
  for (const LineCost* c : pend_)
    if (c->waiting > 0) restoredWaiting_.push_back(c->pend);

  const std::size_t open = in.count();
  for (std::size_t k = 0; k < open; ++k) {
    const uint32_t line = in.below(pend_.size());
    const uint32_t item = in.below(items);
    if (!unstable_.empty() && unstable_.back().line >= line) throw KeepUnreadable();
    unstable_.push_back({line, item});
  }
  estRate_.resize(in.count());
  for (int64_t& r : estRate_) r = in.i();
  std::vector<std::shared_ptr<const CostChunk>> read;
  if (kept) {
    const std::size_t chunks = (pend_.size() + CostBook::kChunk - 1) / CostBook::kChunk;
    if (kept->chunks().size() < chunks) throw KeepUnreadable();
    read.assign(kept->chunks().begin(), kept->chunks().begin() + static_cast<std::ptrdiff_t>(chunks));
    for (std::size_t k = 0; k + 1 < chunks; ++k)
      if (read[k]->size() != CostBook::kChunk) throw KeepUnreadable();
    // Its lines view its texts.
    texts_->hold(kept->texts(), static_cast<const Texts*>(kept->texts().get())->held());
  }
  const std::size_t chunks = kept ? 0 : in.count();
  if (!kept && chunks != (pend_.size() + CostBook::kChunk - 1) / CostBook::kChunk) throw KeepUnreadable();
  for (std::size_t k = 0; k < chunks; ++k) {
    auto c = std::make_shared<CostChunk>();
    c->bills.resize(in.count());
    if (c->bills.size() > CostBook::kChunk) throw KeepUnreadable();
    for (SoldBill& b : c->bills) {
      for (Text* t : {&b.id, &b.no, &b.date}) *t = Text(in.text());
      b.to = in.soldTo();
    }
    c->lines.resize(in.count());
    if (c->lines.size() > CostBook::kChunk || (k + 1 < chunks && c->lines.size() != CostBook::kChunk))
      throw KeepUnreadable();
    for (SoldLine& l : c->lines) {
      l.item = in.soldItem();
      l.qty = in.q();
      l.sales = in.i();
      l.cost = in.i();
      l.bill = static_cast<uint16_t>(in.below(c->bills.size()));
      const uint64_t more = in.u();
      l.more = more == 0 ? kNone : static_cast<uint32_t>(more - 1);
      const uint64_t f = in.u();
      l.noCost = f & 1;
      l.est = f & 2;
    }
    c->more.resize(in.count());
    std::vector<std::pair<uint64_t, uint64_t>> trails(c->more.size());
    for (std::size_t m = 0; m < c->more.size(); ++m) {
      for (Text* t : {&c->more[m].batch, &c->more[m].serials, &c->more[m].attrs}) *t = Text(in.text());
      trails[m] = {in.u(), in.u()};
    }
    c->parts.resize(in.count());
    for (TrailPart& p : c->parts) p = readPart(in);
    for (std::size_t m = 0; m < c->more.size(); ++m) {
      const auto [first, parts] = trails[m];
      if (first > c->parts.size() || parts > c->parts.size() - first) throw KeepUnreadable();
      c->more[m].firstPart = static_cast<uint32_t>(first);
      c->more[m].parts = static_cast<uint32_t>(parts);
    }
    for (const SoldLine& l : c->lines)
      if (l.more != kNone && l.more >= c->more.size()) throw KeepUnreadable();
    read.push_back(std::move(c));
  }
  if (!read.empty() && (read.size() - 1) * CostBook::kChunk + read.back()->size() < pend_.size())
    throw KeepUnreadable();
  auto book = std::make_shared<CostBook>();
  book->setChunks(std::move(read), texts_);
  book_ = std::move(book);

  cp_.taken = true;
  cp_.bills = bills_.size();
  cp_.costs = costs_.size();
  cp_.pend = pend_.size();
  anyLine_ = cp_.anyLine;
  lastDay_ = cp_.lastDay;
  cpDay_ = cp_.day;
}

namespace {

// Appends to out the bytes of parts first to last, as long and summing as part 0 says;
// throws KeepUnreadable otherwise.
void readParts(sqlite::Conn& q, uint64_t part, uint64_t first, uint64_t n, uint64_t bytes, uint64_t sum,
               std::string& out) {
  if (bytes > n * part) throw KeepUnreadable();
  const std::size_t start = out.size();
  sqlite::Stmt st = q.query("SELECT part, data FROM cost_checkpoint WHERE part >= ? AND part < ? ORDER BY part",
                            static_cast<int64_t>(first), static_cast<int64_t>(first + n));
  uint64_t at = first;
  KeepSum s;
  while (st.next()) {
    const std::string_view data = st.view(1);
    // Only the last part may be short: the sum is taken by whole words.
    if (static_cast<uint64_t>(st.int64(0)) != at++ || (at < first + n && data.size() != part)) throw KeepUnreadable();
    s.add(data);
    out.append(data);
  }
  if (at != first + n || out.size() - start != bytes || s.sum() != sum) throw KeepUnreadable();
}

}  // namespace

bool CostReplay::restore(sqlite::Conn& q, const std::shared_ptr<const CostBook>& kept, const std::string& keptKey) {
  std::string head;
  {
    sqlite::Stmt st = q.query("SELECT data FROM cost_checkpoint WHERE part = 0");
    if (!st.next()) return false;
    head = std::string(st.view(0));
  }
  Texts headTexts;
  KeepIn h(head, headTexts);
  int64_t seq = 0;
  std::string tag, body;
  try {
    if (h.u() != kKeepFormat) return false;
    seq = h.i();
    tag = std::string(h.text());
    const uint64_t part = h.u();
    if (part == 0 || part % 8 != 0) throw KeepUnreadable();
    const uint64_t stateParts = h.u(), stateBytes = h.u(), stateSum = h.u();
    const uint64_t bookParts = h.u(), bookBytes = h.u(), bookSum = h.u();
    if (!h.done()) throw KeepUnreadable();
    // The book it was written from is at hand: its lines are not read back.
    // Books sharing lines hold each other's texts: a few deep at most.
    const bool share = kept && keptKey == std::to_string(seq) + "|" + tag &&
                       static_cast<const Texts*>(kept->texts().get())->held() < kKeepHeldTexts;
    // Read into one buffer sized once: the book's lines are most of a
    // history's checkpoint, and appending them would copy the state.
    if (stateBytes > stateParts * part || bookBytes > bookParts * part) throw KeepUnreadable();
    body.reserve(stateBytes + (share ? 0 : bookBytes));
    readParts(q, part, 1, stateParts, stateBytes, stateSum, body);
    if (!share) readParts(q, part, 1 + stateParts, bookParts, bookBytes, bookSum, body);
    texts_ = std::make_shared<Texts>();
    KeepIn in(body, *texts_);
    readKept(in, share ? kept.get() : nullptr);
    if (!in.done()) throw KeepUnreadable();
  } catch (const KeepUnreadable& e) {
    core::Logf("cost book: %v; the history is replayed from the start", e.what());
    startAfresh();
    return false;
  }
  seq_ = seq;
  tag_ = std::move(tag);
  valid_ = false;  // followed by the next update
  restored_ = true;
  fullTexts_ = texts_->bytes();
  keptDay_ = cp_.day;
  keptSeq_ = seq;
  return true;
}

void CostReplay::keepAt(sqlite::Db& w) {
  rewind();  // what was replayed after the checkpoint is not kept
  // The state is then as restore() leaves it: whatever changes next, the
  // history after the checkpoint is replayed, finishing again the lines
  // that waited there. Those are kept by their places alone: the copies of
  // their costs as they stood there are what the state now holds.
  restored_ = true;
  for (const auto& [c, was] : cp_.waiting)
    if (c->pend != kNone) restoredWaiting_.push_back(c->pend);
  giveBack(cp_.waiting);
  // Part 0 goes first: until it is written again no reader takes the parts
  // for a checkpoint.
  sqlite::InTx(w, [&](sqlite::WriteTx& tx) { tx.exec("DELETE FROM cost_checkpoint WHERE part = 0"); });
  // The state and the book's lines in parts of their own (a cache holding
  // the book reads back only the state), each part written as it fills.
  std::size_t parts = 0;    // written in all
  std::size_t written = 0;  // in the section under way
  KeepSum sum;              // of the section under way
  KeepOut body;
  if (keepPart_ == 0 || keepPart_ % 8 != 0)
    throw core::InternalError("a checkpoint's part is no whole number of words");
  body.spillTo(keepPart_, [&](std::string_view bytes) {
    sqlite::InTx(w, [&](sqlite::WriteTx& tx) {
      tx.exec("INSERT OR REPLACE INTO cost_checkpoint(part, data) VALUES (?, ?)", static_cast<int64_t>(++parts),
              sqlite::Blob{bytes});
    });
    ++written;
    sum.add(bytes);
  });
  KeepOut head;
  head.u(kKeepFormat);
  head.i(seq_);
  head.plain(tag_);
  head.u(keepPart_);
  auto section = [&] {
    body.endSection();
    head.u(written);
    head.u(sum.bytes());
    head.u(sum.sum());
    written = 0;
    sum = KeepSum();
  };
  keepCheckpoint(body);
  keepBook(body);
  section();
  keepChunks(body);
  section();
  sqlite::InTx(w, [&](sqlite::WriteTx& tx) {
    tx.exec("DELETE FROM cost_checkpoint WHERE part > ?", static_cast<int64_t>(parts));
    tx.exec("INSERT INTO cost_checkpoint(part, data) VALUES (0, ?)", sqlite::Blob{head.bytes()});
  });
  // The parts' pages are of no use to the writer's next transactions: its
  // page cache lets them go rather than keep them.
  sqlite::InTx(w, [&](sqlite::WriteTx& tx) { tx.exec("PRAGMA shrink_memory"); });
  keptDay_ = cp_.day;
  keptSeq_ = seq_;
  rewrite_ = false;
  keepWanted_ = false;
}

}  // namespace zlm::profit
