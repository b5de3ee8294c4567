// Reading a cost book's history: the openings, the standing bills and
// their lines, in book order; a cold build reads its lines over several
// connections at once (SplitRead) while its own reads the items and bills.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "profit/internal.h"

namespace zlm::profit {

namespace {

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
  // Each line's name and code are kept once for all the lines that carry
  // them: a history names each item a few dozen times, and the book keeps
  // its names.
  l.look = static_cast<uint32_t>(looks.size());
  looks.push_back({Text(t.of(st.view(3))), Text(t.same(unit, st.view(4))), Text(t.of(st.view(10)))});
  l.qty = st.real(5);
  l.stockQty = stockQty;
  l.taxable = st.int64(7);
  l.base = st.real(12);
  std::string_view attrs = st.view(13);
  if (attrs == "{}") attrs = {};
  const std::string_view batch = st.view(8), serials = st.view(9), src = st.view(11);
  if (!batch.empty() || !serials.empty() || !src.empty() || !attrs.empty()) {
    l.more = static_cast<uint32_t>(more.size());
    more.push_back({Text(t.of(batch)), Text(t.of(serials)), Text(t.keep(src)), Text(t.keep(attrs))});
  }
}

}  // namespace

void SplitRead::run(LinePart& part) {
  std::unique_ptr<sqlite::Conn> c = q_.openReader();
  if (!c) {
    part.same = false;
    return;
  }
  ReadSnapshot snapshot(*c);
  const Stamp s = readStamp(*c);
  part.same = s == seen_;
  if (!part.same) return;
  readRows(*c, part);
  snapshot.end();
  {
    std::unique_lock lock(knownMutex_);
    known_.wait(lock, [this] { return released_; });
  }
  if (bills_) place(part);
}

void SplitRead::readRows(sqlite::Conn& c, LinePart& part) {
  sqlite::Stmt st = c.query(
      std::string("SELECT l.item_id, ") + kLineCols + " FROM sale_lines l WHERE l.rowid >= ?1 AND l.rowid <= ?2",
      part.from, part.to);
  std::string_view unit, bill, item;
  Texts& t = *part.texts;
  while (st.next()) {
    ++part.rows;
    // Each copied when it differs from the line before's: a bill's lines
    // are stored together, and looking an item's id up would cost more.
    if (st.view(1) != bill) bill = part.idTexts->keep(st.view(1));
    if (st.view(0) != item) item = part.idTexts->keep(st.view(0));
    part.ids.emplace_back(bill, item);
    readLineColumns(st, st.real(6), t, unit, part.lines.emplace_back(), part.looks, part.more);
  }
}

void SplitRead::place(LinePart& part) const {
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
      lastBill = expect < bills.size() && bills[expect].id.view() == billID ? expect : billAt_->Find(billID);
      if (lastBill != kNone) expect = lastBill + 1;
      billSeen = true;
    }
    if (lastBill == kNone) continue;  // a cancelled voucher's
    const std::string_view vtype = bills[lastBill].vtype.view();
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
  giveBack(part.ids);
}

void CostReplay::readOpenings(sqlite::Conn& q, bool after, const std::string& day) {
  openings_.clear();
  nextOpening_ = 0;
  sqlite::Stmt st = q.query(
      "SELECT item_id, qty, rate, batch, serials, date FROM opening_stock WHERE qty > 0 AND (?1 = 0 OR date > ?2) "
      "ORDER BY date, id",
      after ? 1 : 0, day);
  while (st.next())
    openings_.push_back({texts_->of(st.view(0)), texts_->of(st.view(3)), texts_->of(st.view(4)), texts_->of(st.view(5)),
                         st.real(1), st.int64(2)});
}

void CostReplay::readHistory(sqlite::Conn& q, const std::string* from, std::vector<Bill>& bills,
                             std::vector<RawLine>& lines, std::vector<uint32_t>& order, SplitRead* split) {
  // A bill names its party's current name and mobile when the party has
  // them. The parties are read once and looked up here: far fewer than the
  // bills, and a join would seek one for every bill that names one.
  Texts ids;  // the parties' ids, needed only while the bills are read
  core::ItemIndex partyAt;
  std::vector<std::pair<std::string_view, std::string_view>> parties;  // name, mobile; empty when not set
  std::vector<std::string_view> partyIDs;                              // in texts_, once a bill names the party
  {
    const auto count = static_cast<std::size_t>(q.oneInt("SELECT count(*) FROM parties").value_or(0));
    partyAt.Reserve(count);
    parties.reserve(count);
    partyIDs.reserve(count);
    sqlite::Stmt st = q.query("SELECT id, name, mobile FROM parties");
    while (st.next()) {
      partyAt.Set(ids.keep(st.view(0)), static_cast<uint32_t>(parties.size()));  // ids are unique
      parties.emplace_back(texts_->of(st.view(1)), texts_->of(st.view(2)));
      partyIDs.emplace_back();
    }
  }
  const std::string billCols =
      "SELECT s.id, s.vtype, s.series || '-' || s.bill_no, s.bill_date, s.created_at, s.sector, "
      "COALESCE(s.party_id, ''), s.party_name, s.party_mobile, s.return_of, s.amount_only, s.attrs "
      "FROM standing_vouchers s";
  if (!from) bills.reserve(static_cast<std::size_t>(q.oneInt("SELECT max(rowid) FROM sales").value_or(0)));
  Texts made;  // when each bill was made: read only to put them in book order
  {
    sqlite::Stmt st = from ? q.query(billCols + " WHERE s.bill_date >= ?", *from) : q.query(billCols);
    std::string_view vtype, date, sector, party, mobile;
    Texts& t = *texts_;
    while (st.next()) {
      Bill& b = bills.emplace_back();
      b.id = Text(t.keep(st.view(0)));
      b.vtype = Text(t.same(vtype, st.view(1)));
      b.no = Text(t.keep(st.view(2)));
      b.date = Text(t.same(date, st.view(3)));
      b.created = Text(made.keep(st.view(4)));
      b.sector = Text(t.same(sector, st.view(5)));
      const uint32_t p = st.view(6).empty() ? kNone : partyAt.Find(st.view(6));
      // A party's bills name it by one text, kept with its first bill.
      if (p != kNone && partyIDs[p].empty()) partyIDs[p] = t.keep(st.view(6));
      b.partyID = Text(p != kNone ? partyIDs[p] : t.keep(st.view(6)));
      // The party's own texts are kept already.
      b.party = Text(p != kNone && !parties[p].first.empty() ? parties[p].first : t.same(party, st.view(7)));
      b.mobile = Text(p != kNone && !parties[p].second.empty() ? parties[p].second : t.same(mobile, st.view(8)));
      b.returnOf = Text(t.keep(st.view(9)));
      b.amountOnly = st.int64(10) != 0;
      b.attrs = st.view(11) == "{}" ? Text() : Text(t.keep(st.view(11)));
    }
  }
  auto byBook = [](const Bill& a, const Bill& b) {
    if (!(a.date == b.date)) {  // one day's bills share their date's text
      const std::string_view x = a.date.view(), y = b.date.view();
      if (x != y) return x < y;
    }
    const std::string_view x = a.created.view(), y = b.created.view();
    if (x != y) return x < y;
    return a.id.view() < b.id.view();
  };
  // Bills are mostly stored in the order they were made: checked first,
  // since moving a quarter of a million records costs more than a look.
  if (!std::is_sorted(bills.begin(), bills.end(), byBook)) std::sort(bills.begin(), bills.end(), byBook);
  for (Bill& b : bills) b.created = Text();  // its text goes with made
  more_.clear();
  looks_.clear();
  // The bills by id, made when a line first names a bill out of order.
  core::ItemIndex at;
  bool indexed = false;
  auto billAt = [&](std::string_view id) {
    if (!indexed) {
      at.Reserve(bills.size());
      for (std::size_t i = 0; i < bills.size(); ++i) at.Set(bills[i].id.view(), static_cast<uint32_t>(i));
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
      lastBill = expect < bills.size() && bills[expect].id.view() == id ? expect : billAt(id);
      if (lastBill != kNone) expect = lastBill + 1;
      lastSeen = true;
    }
    if (lastBill == kNone) continue;  // a cancelled voucher's
    const double stockQty = st.real(6);
    const std::string_view vtype = bills[lastBill].vtype.view();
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

std::unique_ptr<SplitRead> CostReplay::startSplit(sqlite::Conn& q) {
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

bool CostReplay::joinSplit(SplitRead& split, const std::vector<Bill>& bills, std::vector<RawLine>& lines) {
  core::ItemIndex billAt;
  billAt.Reserve(bills.size());
  for (std::size_t i = 0; i < bills.size(); ++i) billAt.Set(bills[i].id.view(), static_cast<uint32_t>(i));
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
    // Each part goes once joined: the lines are never all held twice.
    giveBack(part.lines);
    giveBack(part.looks);
    giveBack(part.more);
    giveBack(part.strangers);
    part.idTexts.reset();
  }
  partsRead_ = parts.size();
  return true;
}

void CostReplay::placeByBill(const std::vector<Bill>& bills, const std::vector<RawLine>& lines,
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

}  // namespace zlm::profit
