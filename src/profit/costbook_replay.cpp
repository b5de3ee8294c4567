// The replay of a cost book's history: each line takes stock from its
// item's lots (serial, batch, bill, barcode, first in first out) or gives it
// back, and the sold lines are finished into the book's chunks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/crew.h"
#include "core/json.h"
#include "core/utf8.h"
#include "items/lots.h"
#include "profit/internal.h"

namespace zlm::profit {

namespace {

// Asks for an item's state ahead of its use.
void prefetchItem(const ItemCosts& it) {
  // Every cache line the record touches, the first and last only in part.
  const auto at = reinterpret_cast<std::uintptr_t>(&it);
  // Starting at the 64-byte boundary catches the tail: a 100-byte record at address 100 ends at
  // 199 and needs 64, 128 and 192, while steps from 100 itself would stop before the last.
  for (std::uintptr_t p = at & ~std::uintptr_t{63}; p < at + sizeof(ItemCosts); p += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(p));
}

// Asks for the first open lot of an item whose state is at hand, and for
// the place its next waiting stock-out goes.
void prefetchLists(const ItemCosts& it) {
  if (!it.lots.empty()) __builtin_prefetch(it.lots.data());
  // A full list has no place yet for its next entry, so only spare capacity is asked for.
  if (it.shorts.size() < it.shorts.capacity()) __builtin_prefetch(it.shorts.data() + it.shorts.size());
}

// The plain text search spares most lines a JSON parse. A hit may lie inside some other key or
// value, so the parsed map still decides.
std::string salesmanOf(std::string_view attrs) {
  if (attrs.find("salesman") == std::string_view::npos) return "";
  auto m = lineAttrs(attrs);
  auto it = m.find("salesman");
  return it == m.end() ? "" : it->second;
}

}  // namespace

// Flattens a JSON object to text by key: strings are trimmed, numbers and booleans keep their JSON
// form, and null or nested values leave the key with an empty text. Text that is no object gives
// an empty map.
std::map<std::string, std::string> lineAttrs(std::string_view text) {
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
    // A failure halfway leaves no partial map: callers get all the attributes or none.
    out.clear();
  }
  return out;
}

// Appends to the state already held, so it can go on from an earlier replay. The order must keep a
// bill's lines next to each other, as each run of one bill makes a KeptBill, and must run by date,
// since the checkpoint and the openings are triggered by the first date that reaches them.
void CostReplay::replay(std::vector<Bill>& bills, const std::vector<RawLine>& raw, const std::vector<uint32_t>& order) {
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
    // Taken before the bill is entered, so the checkpoint holds nothing of the first bill dated
    // cpDay_ or later. Dates compare as text and must be in a form that sorts by day.
    if (!cp_.taken && !cpDay_.empty() && bills[lines(at).bill].date.view() >= cpDay_) takeCheckpoint();
    const auto bi = static_cast<uint32_t>(bills_.size());
    const Bill& read = bills[lines(at).bill];
    KeptBill& kept = bills_.emplace_back();
    kept.id = read.id;
    kept.vtype = read.vtype;
    kept.no = read.no;
    kept.date = read.date;
    kept.amountOnly = read.amountOnly;
    // Once billOf has built its index, new bills must be added here, as it is not built a second
    // time.
    if (billsIndexed_) billAt_.Set(read.id.view(), bi);
    kept.firstCost = static_cast<uint32_t>(costs_.size());
    const uint32_t readIndex = lines(at).bill;
    for (; at < order.size() && lines(at).bill == readIndex; ++at) {
      ask(at + kAhead);
      line(bi, read, lines(at));
    }
    // The end is exclusive: a bill whose costs lie at 40, 41 and 42 has firstCost 40 and endCost
    // 43. Until this is set, issuedAverage reads to the end of costs_.
    bills_[bi].endCost = static_cast<uint32_t>(costs_.size());
    anyLine_ = true;
    lastDay_ = std::string(read.date.view());
  }
  // No bill reached cpDay_, or no day was set: the checkpoint then stands after everything
  // replayed.
  if (!cp_.taken) takeCheckpoint();
  // What the lines read carried beside their numbers is the book's now.
  giveBack(looks_);
  giveBack(more_);
  giveBack(openings_);
  nextOpening_ = 0;
}

// Turns an opening balance into a lot, valued at rate times quantity: 4 pieces at 250 come to
// 1000. Without a rate the lot still enters, marked unknown, so that its quantity can be taken.
void CostReplay::enterOpening(const Opening& o) {
  const uint32_t i = itemOf(o.item);
  touch(i);
  ItemCosts& it = items_[i];
  if (it.seen.empty()) it.seen = o.date;
  if (!it.stockable) return;
  CostLot lot;
  lot.from = keepFrom(*texts_, {Text(texts_->of("opening")), {}, {}, Text(o.date), {}});
  lot.batch = o.batch;
  lot.qty = o.qty;
  lot.value = paise(static_cast<double>(o.rate) * o.qty);
  lot.unknown = o.rate <= 0;
  for (const std::string& s : items::SplitSerials(o.serials)) lot.serials.push_back(texts_->of(s));
  // An opening without a rate must not replace lastIn, from which estimateRate prices stock of
  // unknown cost.
  if (o.rate > 0) {
    it.lastIn = static_cast<double>(o.rate);
    it.hasLotIn = true;
  }
  it.put(std::move(lot));
}

// Averages what a bill's stock-outs of one item cost: 3 pieces for 300 and 1 for 200 give 500 / 4
// = 125. The pointer tells whether the bill issued the item at all, the flag whether the average
// can be used; rate is written only when the flag is true.
std::pair<const LineCost*, bool> CostReplay::issuedAverage(uint32_t bill, uint32_t item, double& rate) const {
  const KeptBill& b = bills_[bill];
  const std::size_t end = b.endCost == kNone ? costs_.size() : b.endCost;
  const LineCost* first = nullptr;
  bool usable = true;
  double q = 0;
  int64_t v = 0;
  for (std::size_t k = b.firstCost; k < end; ++k) {
    const LineCost& c = costs_[k];
    if (c.item != item || !c.issued) continue;
    if (!first) first = &c;
    // One piece without a settled cost spoils the average, yet the search goes on so that first is
    // still reported.
    if (c.unknown > 0 || c.waiting > 0) usable = false;
    q += c.qty;
    v += c.cost;
  }
  q = r3(q);
  if (!first || !usable || q <= 0) return {first, false};
  rate = static_cast<double>(v) / q;
  return {first, true};
}

// The index by id is built on the first call with an id, so a replay in which no voucher names
// another never pays for it.
uint32_t CostReplay::billOf(std::string_view id) {
  if (id.empty()) return kNone;
  if (!billsIndexed_) {  // the first bill a voucher names: the bills replayed so far, by id
    billAt_.Reserve(bills_.size());
    for (std::size_t b = 0; b < bills_.size(); ++b) billAt_.Set(bills_[b].id.view(), static_cast<uint32_t>(b));
    billsIndexed_ = true;
  }
  return billAt_.Find(id);
}

// Books one line in two stages. First the sign of stockQty decides its cost: taken from lots,
// given back as a new lot, or, with no stock moved, copied from a source bill or the item's own
// cost. Then sales and their returns alone get a SoldLine, whose cost is left for finishLine to
// fill in.
void CostReplay::line(uint32_t bi, const Bill& read, const RawLine& raw) {
  static const LineMore noMore;
  const LineMore& kept = raw.more == kNone ? noMore : more_[raw.more];
  const struct {
    std::string_view batch, serials, src, attrs;
  } r{kept.batch.view(), kept.serials.view(), kept.src.view(), kept.attrs.view()};
  // Its texts are read only where they are compared: most lines only pass
  // them on to the book, and each read would wait on memory.
  const LineLook& look = looks_[raw.look];
  const BillView b(read);
  const bool sold = b.vtype == "sale" || b.vtype == "sale_return";
  double base = raw.base;
  double lineQty = raw.qty;
  if (b.amountOnly) {
    lineQty = 0;
    base = 0;
  }
  // Openings must be sorted by date. Those of the bill's own day go in first, so that the bill can
  // already draw on them.
  while (nextOpening_ < openings_.size() && openings_[nextOpening_].date <= b.date)
    enterOpening(openings_[nextOpening_++]);

  const uint32_t ii = raw.item;
  touch(ii);
  ItemCosts& item = items_[ii];
  if (item.seen.empty()) item.seen = b.date;

  LineCost& c = costs_.emplace_back();
  c.bill = bi;
  c.item = ii;
  // This quantity stands only for lines that move no stock; both stock branches replace it with d.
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
      // Goods returned to a supplier are left out of issuedAverage, which prices what went out to
      // customers.
      c.issued = !purchaseType(b.vtype);
    } else if (raw.stockQty > 0) {
      c.qty = d;
      KeptBill& in = bills_[bi];
      // Built once for the bill and shared by its lots.
      if (in.from.empty()) in.from = keepFrom(*texts_, {read.vtype, read.id, read.no, read.date, read.party});
      const std::string_view barcode = look.barcode.view();
      CostLot lot{in.from, b.id, r.batch, barcode, {}, d, 0, false};
      if (!r.serials.empty())
        for (const std::string& s : items::SplitSerials(r.serials)) lot.serials.push_back(texts_->of(s));
      if (purchaseType(b.vtype)) {
        // The lot keeps the whole amount and lastIn the price of one piece: 5000 for 4 pieces
        // gives 1250.
        lot.value = raw.taxable;
        item.lastIn = static_cast<double>(raw.taxable) / d;
        item.hasLotIn = true;
        if (!barcode.empty() && std::find(item.codes.begin(), item.codes.end(), barcode) == item.codes.end())
          item.codes.push_back(barcode);
      } else {
        // A stock-in that is no purchase gives back the cost at which the
        // goods went out.
        double serialCost = 0;
        // Counts the serials whose outgoing cost is on record. Each stands for one piece at its
        // own cost, and the rest share one rate: 5 pieces with two serials at 100 and 120 and a
        // rate of 90 come to 220 + 3 * 90 = 490.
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
        // The sources run from the closest to the goods to the loosest: the average of the bill
        // being returned, the item's last known outgoing cost, the average of its lots, then the
        // cost on the item itself. Only the last counts as an estimate.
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
        // A missing rate does no harm when serials cover every piece, as rest is then zero.
        lot.unknown = rest > 0 && !known;
        int64_t value = paise(serialCost + rate * rest);
        // A lot has a single unknown flag, so one unpriced piece makes the whole lot unknown, and
        // finish leaves it out of the closing value.
        if (lot.unknown) {
          c.unknown = d;
          value = 0;
        }
        lot.value = value;
        c.cost = value;
        c.parts.push_back({{}, d, value, howIndex("return")});
      }
      item.put(std::move(lot));
    } else {
      // A sale that moves no stock may bill goods that an earlier voucher already sent out; their
      // cost is then that voucher's average.
      const uint32_t src = b.vtype == "sale" ? billOf(r.src) : kNone;
      double rate = 0;
      auto [first, usable] =
          src != kNone ? issuedAverage(src, ii, rate) : std::pair<const LineCost*, bool>{nullptr, false};
      if (first) {
        if (usable) {
          c.cost = paise(rate * c.qty);
          const KeptBill& from = bills_[first->bill];
          const Text source =
              keepFrom(*texts_, {from.vtype, from.id, from.no, from.date, {}});
          c.parts.push_back({source, c.qty, c.cost, howIndex("challan")});
        } else {
          // The goods did go out but their cost is unsettled, so the line stays open instead of
          // falling back to the item's own cost.
          c.unknown = c.qty;
        }
      } else if (item.stockable) {
        c.unknown = c.qty;
      } else {
        // An item without stock costs what its record says. With no cost there, a restaurant's
        // line is marked unknown, while other sectors book it as a service at zero.
        if (item.costSeen.empty()) item.costSeen = b.date;
        if (item.cost > 0) {
          c.cost = paise(static_cast<double>(item.cost) * c.qty);
          c.parts.push_back({{}, c.qty, c.cost, howIndex("item")});
        } else if (b.sector == "restaurant") {
          c.unknown = c.qty;
        } else {
          c.parts.push_back({{}, c.qty, 0, howIndex("service")});
        }
      }
    }
  }

  if (!sold) return;
  const int sign = b.vtype == "sale_return" ? -1 : 1;
  c.pend = static_cast<uint32_t>(pend_.size());
  // The address is kept until finish and beyond, so costs_ must not move its elements as it grows.
  pend_.push_back(&c);
  const std::size_t k = c.pend / CostBook::kChunk;
  // When a replay goes on from earlier lines, the slots before k stay null. The chunk made here
  // starts with the first new line, not with the chunk's first place, and finish allows for that.
  if (fresh_.size() <= k) {
    fresh_.resize(k + 1);
    fresh_[k] = std::make_shared<CostChunk>();
    fresh_[k]->lines.reserve(CostBook::kChunk);
  }
  CostChunk& chunk = *fresh_[k];
  KeptBill& bill = bills_[bi];
  // Settled once, at the bill's first sold line. A return that names no salesman takes the one of
  // the bill it returns, if that bill has settled its own.
  if (!bill.salesmanSet) {
    bill.salesman = Text(texts_->of(salesmanOf(read.attrs.view())));
    if (bill.salesman.empty()) {
      const uint32_t of = billOf(read.returnOf.view());
      if (of != kNone && bills_[of].salesmanSet) bill.salesman = bills_[of].salesman;
    }
    bill.salesmanSet = true;
  }
  if (chunk.bills.empty() || !(chunk.bills.back().id == read.id))
    chunk.bills.push_back({read.id, read.no, read.date,
                           keepSoldTo(*texts_, {read.vtype, read.partyID, read.party, read.mobile, bill.salesman})});
  SoldLine& pl = chunk.lines.emplace_back();  // built where it stays
  // An index into this chunk's bills, not into bills_. A line adds at most one bill, so 16 bits
  // suffice as long as kChunk is no more than 65536.
  pl.bill = static_cast<uint16_t>(chunk.bills.size() - 1);
  // An item's lines mostly name it alike: the names its last line read are
  // asked first, by place, then its record by text (lines read in parts keep
  // equal names apart), and a new record is made only for other names.
  const Text grp(item.grp);
  if (item.sold.empty() ||
      !(look.name == item.soldAs.name && look.unit == item.soldAs.unit && grp == item.soldAs.group)) {
    const SoldItem last = soldItemOf(item.sold);
    if (item.sold.empty() ||
        !(last.group == grp && last.name.view() == look.name.view() && last.unit.view() == look.unit.view()))
      item.sold = keepSoldItem(
          *texts_, {Text(item.id), Text(texts_->known(look.name.view())), grp, Text(texts_->known(look.unit.view()))});
    // Updated even when the record was kept, so that the next line with these same texts passes
    // the quick check by place.
    item.soldAs = {{}, look.name, grp, look.unit};
  }
  pl.item = item.sold;
  pl.qty = sign * std::abs(lineQty);
  pl.sales = sign * raw.taxable;
  if (!r.batch.empty() || !r.serials.empty() || !r.attrs.empty()) {
    pl.more = static_cast<uint32_t>(chunk.more.size());
    chunk.more.push_back({Text(r.batch), Text(r.serials), Text(r.attrs)});
  }
  // Only a fully settled cost may become lastOut, because later returns are priced from it: 3
  // pieces for 300 leave 100.
  if (raw.stockQty < 0 && !bill.amountOnly) {
    if (c.unknown <= 0 && c.waiting <= 0 && c.qty > 0) {
      item.lastOut = static_cast<double>(c.cost) / c.qty;
      item.hasOut = true;
    }
    for (const auto& [s, v] : serialCosts) item.sent[s] = static_cast<double>(v);
  }
}

// The last purchase price rounded half up, 1250.5 to 1251, or else the item's own cost. Zero means
// there is no estimate.
int64_t CostReplay::estimateRate(const ItemCosts& item) const {
  return item.hasLotIn && item.lastIn > 0 ? static_cast<int64_t>(item.lastIn + 0.5) : item.cost;
}

// Writes a line's cost and trail into its chunk, pricing what is still unknown at the estimated
// rate: a known 300 plus 2 open pieces at 90 gives 480, marked est. The estimate goes into the
// chunk and not into c, so an open line can be finished again from the same start.
void CostReplay::finishLine(CostChunk& chunk, SoldLine& l, LineCost& c, std::vector<OpenLine>& unstable) {
  const int sign = soldToOf(chunk.bills[l.bill].to).vtype.view() == "sale_return" ? -1 : 1;
  double unknown = c.waiting > 0 ? r3(c.unknown + c.waiting) : c.unknown;
  int64_t cost = c.cost;
  bool est = c.est;
  const std::size_t firstPart = chunk.parts.size();
  chunk.parts.insert(chunk.parts.end(), c.parts.begin(), c.parts.end());
  if (unknown <= 0) {
    c.parts.drop();  // final: no later build needs them
  } else {
    // Listed even when an estimate fills the gap, since a later purchase can change the rate.
    unstable.push_back({c.pend, c.item});
    const int64_t rate = estimateRate(items_[c.item]);
    if (rate > 0) {
      const int64_t part = paise(static_cast<double>(rate) * unknown);
      chunk.parts.push_back({{}, unknown, part, howIndex("item")});
      cost += part;
      unknown = 0;
      est = true;
    }
  }
  // Only the first index is passed, so the line's parts must all be appended, and in one run,
  // before this.
  chunk.setTrail(l, firstPart);
  l.est = est;
  l.cost = sign * cost;
  l.noCost = unknown > 0;
}

// Threads can share this work because each writes to its own chunks, the cost records of those
// chunks' lines and its own list; the items are only read.
void CostReplay::finishFresh(const std::vector<std::pair<CostChunk*, std::size_t>>& fresh,
                             std::vector<OpenLine>& unstable) {
  auto run = [&](std::size_t first, std::size_t last, std::vector<OpenLine>& out) {
    for (std::size_t j = first; j < last; ++j) {
      auto [chunk, from] = fresh[j];
      const std::size_t to = from + chunk->size();
      chunk->parts.reserve(chunk->size());  // a line's trail is mostly one part
      for (std::size_t i = from; i < to; ++i) {
        if (i + kAhead < to) prefetchItem(items_[pend_[i + kAhead]->item]);
        finishLine(*chunk, chunk->lines[i - from], *pend_[i], out);
      }
      chunk->fit();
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
  std::vector<std::vector<OpenLine>> outs(threads);
  // The shares meet without gap or overlap: 10 chunks among 3 threads split as 0 to 3, 3 to 6 and
  // 6 to 10.
  core::Crew(threads - 1).Run(threads, [&](std::size_t, std::size_t t) {
    run(fresh.size() * t / threads, fresh.size() * (t + 1) / threads, outs[t]);
  });
  for (const std::vector<OpenLine>& out : outs) unstable.insert(unstable.end(), out.begin(), out.end());
}

// Makes the next book from the last one. Sold lines from start on are new; refinish names earlier
// ones whose cost changed, and open lines whose estimate moved join them. Chunks with no such line
// are shared with the old book.
void CostReplay::finish(std::size_t start, std::vector<uint32_t> refinish) {
  int64_t closing = 0;
  std::vector<int64_t> rates(items_.size(), 0);
  bool moved = items_.size() != estRate_.size();  // some item's estimate moved since the last book
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const ItemCosts& it = items_[i];
    for (const CostLot& l : it.lots)
      if (!l.unknown) closing += l.value;
    rates[i] = estimateRate(it);
    moved = moved || rates[i] != estRate_[i];
  }
  // The open lines before start, in order (those after it are finished anew).
  const auto kept = std::lower_bound(unstable_.begin(), unstable_.end(), OpenLine{static_cast<uint32_t>(start), 0});
  if (moved)
    for (auto o = unstable_.begin(); o != kept; ++o)
      if (o->item >= estRate_.size() || estRate_[o->item] != rates[o->item]) refinish.push_back(o->line);
  std::sort(refinish.begin(), refinish.end());
  // A duplicate would stall the walk below: r advances once per line, and a second entry for the
  // same line would match no later one.
  refinish.erase(std::unique(refinish.begin(), refinish.end()), refinish.end());
  std::erase_if(refinish, [&](uint32_t i) { return i >= start; });
  // What stays open among the lines not finished again.
  std::vector<OpenLine> unstable;
  if (refinish.empty()) {
    unstable.assign(unstable_.begin(), kept);
  } else {
    // Lines about to be finished again are left out, because finishLine lists them anew if they
    // are still open.
    for (auto o = unstable_.begin(); o != kept; ++o)
      if (!std::binary_search(refinish.begin(), refinish.end(), o->line)) unstable.push_back(*o);
  }
  const std::size_t stays = unstable.size();  // in order; lines finished below follow them

  const std::size_t n = pend_.size();
  std::vector<std::shared_ptr<const CostChunk>> chunks;
  static const std::vector<std::shared_ptr<const CostChunk>> noChunks;
  const auto& old = book_ ? book_->chunks() : noChunks;
  std::size_t r = 0;                                     // next in refinish
  std::vector<std::pair<CostChunk*, std::size_t>> fresh;  // chunks of new lines only, with their first line
  for (std::size_t from = 0; from < n; from += CostBook::kChunk) {
    const std::size_t to = std::min(n, from + CostBook::kChunk);
    const std::size_t k = from / CostBook::kChunk;
    const bool again = r < refinish.size() && refinish[r] < to;
    // The size check refuses a last chunk that has since gained or lost lines.
    if (to <= start && !again && k < old.size() && old[k]->size() == to - from) {
      chunks.push_back(old[k]);
      continue;
    }
    if (from >= start) {  // new lines only: finished where they lie, below
      fresh.emplace_back(fresh_[k].get(), from);
      chunks.push_back(std::move(fresh_[k]));
      continue;
    }
    // The old book's chunks are const and may still be in use, so a chunk that mixes kept lines
    // with changed or new ones is built as a copy.
    auto chunk = std::make_shared<CostChunk>();
    chunk->lines.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      LineCost& c = *pend_[i];
      if (i < start) {
        const bool redo = r < refinish.size() && refinish[r] == i;
        SoldLine& l = chunk->copyLine(*old[k], old[k]->lines[i - from], !redo);
        if (redo) {
          ++r;
          finishLine(*chunk, l, c, unstable);
        }
      } else {
        const CostChunk& made = *fresh_[k];
        SoldLine& l = chunk->copyLine(made, made.lines[i - start], false);
        finishLine(*chunk, l, c, unstable);
      }
    }
    chunk->fit();
    chunks.push_back(std::move(chunk));
  }
  finishFresh(fresh, unstable);
  fresh_.clear();
  const auto made = unstable.begin() + static_cast<std::ptrdiff_t>(stays);
  // The merge needs both halves sorted, and the next finish searches unstable_ by line.
  std::sort(made, unstable.end());
  std::inplace_merge(unstable.begin(), made, unstable.end());
  unstable_ = std::move(unstable);
  estRate_ = std::move(rates);
  auto book = std::make_shared<CostBook>();
  book->Closing = closing;
  book->setChunks(std::move(chunks), texts_);
  // Replaced only once the new book is complete; the old chunks were read through book_ until
  // then.
  book_ = std::move(book);
}

}  // namespace zlm::profit
