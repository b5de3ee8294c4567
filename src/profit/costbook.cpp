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
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fields.h"
#include "core/log.h"
#include "platform/memory.h"
#include "profit/internal.h"
#include "profit/profit.h"
#include "store/store.h"

namespace zlm::profit {

namespace {

// The first day of the month before date's month; date itself when it is
// no date.
std::string monthBefore(std::string_view date) {
  int y = 0, m = 0, d = 0;
  if (date.size() != 10 || std::sscanf(std::string(date).c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3)
    return std::string(date);
  if (--m == 0) {
    m = 12;
    --y;
  }
  if (y < 0 || y > 9999 || m < 1 || m > 12) return std::string(date);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-01", y, m);
  return buf;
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

}  // namespace

ProfitLine CostBook::operator[](std::size_t i) const {
  const CostChunk& c = *chunks_[i / kChunk];
  const SoldLine& s = c.lines[i % kChunk];
  const SoldBill& b = c.bills[s.bill];
  ProfitLine l;
  l.SaleID = b.id.view();
  const SoldTo to = soldToOf(b.to);
  l.VType = to.vtype.view();
  l.No = b.no.view();
  l.Date = b.date.view();
  l.PartyID = to.partyID.view();
  l.Party = to.party.view();
  l.Mobile = to.mobile.view();
  const SoldItem item = soldItemOf(s.item);
  l.ItemID = item.id.view();
  l.Item = item.name.view();
  l.Group = item.group.view();
  l.Unit = item.unit.view();
  l.Qty = s.qty;
  l.Sales = s.sales;
  l.Cost = s.cost;
  l.NoCost = s.noCost;
  l.Profit = s.noCost ? 0 : s.sales - s.cost;
  l.Est = s.est;
  l.Salesman = to.salesman.view();
  if (s.more == kNone) return l;
  const SoldMore& m = c.more[s.more];
  l.Batch = m.batch.view();
  l.Serials = m.serials.view();
  l.Attrs = lineAttrs(m.attrs.view());
  l.Parts.reserve(m.parts);
  for (std::size_t k = m.firstPart; k < m.firstPart + m.parts; ++k) {
    const TrailPart& p = c.parts[k];
    const LotFrom f = fromOf(p.from);
    l.Parts.push_back(
        {kHows[p.how], f.type.view(), f.id.view(), f.no.view(), f.date.view(), f.party.view(), p.qty, p.cost});
  }
  return l;
}

std::string_view CostBook::DateOf(std::size_t i) const {
  const CostChunk& c = *chunks_[i / kChunk];
  return c.bills[c.lines[i % kChunk].bill].date.view();
}

std::string_view CostBook::SaleIDOf(std::size_t i) const {
  const CostChunk& c = *chunks_[i / kChunk];
  return c.bills[c.lines[i % kChunk].bill].id.view();
}

std::size_t CostBook::FirstOn(std::string_view day) const {
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (DateOf(mid) < day)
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

std::shared_ptr<const CostBook> CostReplay::update(sqlite::Conn& q, std::string& how, std::size_t& replayed) {
  const Stamp now = readStamp(q);
  if (valid_ && book_ && now.seq == seq_ && now.tag == tag_) {
    how = "cached";
    replayed = 0;
    return book_;
  }
  valid_ = false;  // until this update ends well
  keepWanted_ = false;
  // A kept checkpoint is followed through the changes since it was built:
  // written again before they are no longer kept.
  if (keeping_ && now.seq - keptSeq_ > kRewriteKeptAfter) rewrite_ = true;
  // Each replay from the checkpoint keeps the texts it reads anew, and the
  // old ones stay while an older book may view them: once they have grown
  // by half (and by more than a small shop's whole history), the history
  // is replayed whole and they start again.
  const std::size_t grown = texts_ ? texts_->bytes() - std::min(texts_->bytes(), fullTexts_) : 0;
  const bool renew = grown > std::max(fullTexts_ / 2, textsRenewAfter_);
  if (book_ && !renew && follow(q, how, replayed)) {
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

void CostReplay::startAfresh() {
  CostReplay fresh;
  fresh.readers_ = readers_;
  fresh.leastLines_ = leastLines_;
  fresh.textsRenewAfter_ = textsRenewAfter_;
  fresh.keeping_ = keeping_;
  fresh.keepPart_ = keepPart_;
  *this = std::move(fresh);
}

void CostReplay::full(sqlite::Conn& q) {
  startAfresh();
  keepWanted_ = keeping_;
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
  cpDay_ = bills.empty() ? std::string() : monthBefore(bills.back().date.view());
  snapshot.end();
  replay(bills, lines, order);
  finish(0, {});
  fullTexts_ = texts_->bytes();
}

bool CostReplay::follow(sqlite::Conn& q, std::string& how, std::size_t& replayed) {
  if (seq_ > 0) {
    if (!sqlite::HoldsChange(q, kCostChanges, {seq_, tag_})) return false;  // kept no longer, or another history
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

  if (from == "\x7f" && !restored_) {  // nothing to replay: only the open costs may change
    refresh();
    finish(pend_.size(), {});
    how = "finish";
    replayed = 0;
    return true;
  }
  if (!cp_.taken || from < cp_.day) return false;
  std::vector<uint32_t> refinish = rewind();
  if (restored_) {
    // Its book was finished with the history after the checkpoint, which
    // changed the lines waiting there.
    refinish.insert(refinish.end(), restoredWaiting_.begin(), restoredWaiting_.end());
    giveBack(restoredWaiting_);
    restored_ = false;
  }
  refresh();
  std::vector<Bill> bills;
  std::vector<RawLine> lines;
  std::vector<uint32_t> order;
  const std::string day = cp_.day;
  readOpenings(q, cp_.anyLine, cp_.lastDay);
  cp_.taken = false;  // taken again on the way
  readHistory(q, &day, bills, lines, order);
  cpDay_ = bills.empty() ? day : std::max(day, monthBefore(bills.back().date.view()));
  if (keeping_ && (rewrite_ || cpDay_ != keptDay_)) keepWanted_ = true;
  const std::size_t start = pend_.size();
  replay(bills, lines, order);
  finish(start, std::move(refinish));
  how = "replay";
  replayed = bills.size();
  return true;
}

std::vector<uint32_t> CostReplay::rewind() {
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
    for (std::size_t b = cp_.bills; b < bills_.size(); ++b) billAt_.Erase(bills_[b].id.view());
  bills_.resize(cp_.bills);
  pend_.resize(cp_.pend);
  anyLine_ = cp_.anyLine;
  lastDay_ = cp_.lastDay;
  return refinish;
}

void CostReplay::takeCheckpoint() {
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

void CostReplay::save(uint32_t i) {
  if (items_[i].made || cp_.saved.contains(i)) return;
  cp_.saved.emplace(i, items_[i]);
  // Only the lines waiting for this item's stock can change with it.
  for (const ShortOut& s : items_[i].shorts) cp_.waiting.emplace_back(s.c, *s.c);
}

uint32_t CostReplay::itemOf(std::string_view id) {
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

CostCache::CostCache(store::Store* keepOn, bool holdReplay)
    : renewTextsAfter_(kTextsRenewAfter), keepPart_(kKeepPart), keepOn_(keepOn), holdReplay_(holdReplay) {
  if (keepOn_ && !keepOn_->writer().writable()) keepOn_ = nullptr;
}
CostCache::~CostCache() {
  std::lock_guard lock(mu_);
  waitKept();
}

void CostCache::waitKept() {
  if (keeper_.joinable()) keeper_.join();
  if (keptReplay_) replay_ = std::move(keptReplay_);
}

std::shared_ptr<const CostBook> CostCache::Costs(sqlite::Conn& q) {
  std::lock_guard lock(mu_);
  if (!replay_ && book_ && CostKey(q) == bookKey_) {
    last_ = "cached";
    replayed_ = 0;
    return book_;
  }
  // The checkpoint still being written is the one this build reads back.
  waitKept();
  try {
    if (!replay_) {
      replay_ = std::make_unique<CostReplay>();
      replay_->setTextsRenewAfter(renewTextsAfter_);
      if (keepOn_) {
        replay_->setKeep(true);
        replay_->setKeepPart(keepPart_);
        keptBook_ = replay_->restore(q, keptBook_, keptKey_) ? replay_->book() : nullptr;
        keptKey_ = keptBook_ ? replay_->key() : std::string();
      }
    }
    book_ = replay_->update(q, last_, replayed_);
  } catch (...) {
    replay_.reset();  // half a replay is no state to follow from
    platform::ReturnFreeMemory();
    throw;
  }
  // A new checkpoint is written by the keeper while the book is answered;
  // the replay is then handed back, or dropped when its own state (line
  // costs, lots, bills) is not held between builds: the next change then
  // reads it back.
  if (keepOn_ && replay_->toKeep()) {
    bookKey_ = replay_->key();
    keptBook_ = book_;
    keptKey_ = bookKey_;
    keeper_ = std::thread(
        [this, replay = std::move(replay_), w = keepOn_->writer().shared_from_this(), hold = holdReplay_]() mutable {
          try {
            replay->keepAt(*w);
          } catch (const std::exception& e) {
            // The next build then replays from an older checkpoint or from
            // the start: part 0 went first.
            core::Logf("cost book: the checkpoint was not kept: %v", e.what());
          }
          if (hold) {
            keptReplay_ = std::move(replay);
          } else {
            replay->forgetTexts();
            replay.reset();
          }
          // The checkpoint's bytes, and the state after it, are freed here.
          platform::ReturnFreeMemory();
        });
  } else if (keepOn_ && !holdReplay_ && replay_->hasKept()) {
    bookKey_ = replay_->key();
    replay_->forgetTexts();
    replay_.reset();
  }
  // A build frees far more than it keeps (the history as read, its readers'
  // buffers): the pages go back to the system rather than stay the
  // program's.
  if (last_ != "cached") platform::ReturnFreeMemory();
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

void CostCache::WaitKeptForTest() {
  std::lock_guard lock(mu_);
  waitKept();
}

void CostCache::KeepPartForTest(std::size_t bytes) {
  std::lock_guard lock(mu_);
  waitKept();
  keepPart_ = bytes;
  if (replay_) replay_->setKeepPart(bytes);
}

void CostCache::RenewTextsAfterForTest(std::size_t bytes) {
  std::lock_guard lock(mu_);
  renewTextsAfter_ = bytes;
  if (replay_) replay_->setTextsRenewAfter(bytes);
}

}  // namespace zlm::profit
