#pragma once
// Profit: the cost of goods of every sold line and the profit report built
// on it.
//
// The cost book replays the shop's whole stock history (opening stock and
// every voucher line that moved stock) in book order, keeps the lots that came
// in per item and lets every stock-out take from them: serial numbers first,
// then batch, the purchase a purchase return names, barcode, and first in,
// first out. A stock-out that finds nothing waits for the item's next lot;
// stock whose cost is not known is carried as unknown quantity and ends as an
// estimate or as a line without a known cost, never as cost 0.
//
// Thread safety: CostCache may be used from any thread; a built book is never
// changed and is shared read-only. Ownership: a CostCache belongs to one open
// company. Errors: the database layer's errors pass through unchanged;
// core::InvalidError for a query the report cannot answer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "sqlite/db.h"
#include "store/page.h"

namespace zlm::store {
class Store;
}

namespace zlm::profit {

// One part of a line's cost trail. The texts are views into the texts of the
// book the part belongs to (or into string literals).
struct CostPart {
  std::string_view How;    // "how": serial, batch, bill, barcode, fifo, later, return, challan, item, service
  std::string_view Type;   // "type", omitted when empty: the lot's voucher type or "opening"
  std::string_view ID;     // "id", omitted when empty: the lot's voucher id
  std::string_view No;     // "no", omitted when empty
  std::string_view Date;   // "date", omitted when empty
  std::string_view Party;  // "party", omitted when empty
  double Qty = 0;          // "qty"
  int64_t Cost = 0;        // "cost", paise
};

// One costed line of a "sale" or "sale_return" voucher; a return's quantity,
// sales, cost and profit carry a minus sign. The texts are views into the
// texts of its book, which the book keeps alive.
struct ProfitLine {
  std::string_view SaleID;   // "saleId"
  std::string_view VType;    // "vtype"
  std::string_view No;       // "no"
  std::string_view Date;     // "date"
  std::string_view PartyID;  // "partyId"
  std::string_view Party;    // "party"
  std::string_view Mobile;   // "mobile"
  std::string_view ItemID;   // "itemId"
  std::string_view Item;     // "item"
  std::string_view Group;    // "group"
  std::string_view Unit;     // "unit"
  double Qty = 0;            // "qty"
  int64_t Sales = 0;         // "sales": the taxable value
  int64_t Cost = 0;          // "cost"
  int64_t Profit = 0;        // "profit": 0 when NoCost
  bool NoCost = false;       // "noCost", omitted when false
  bool Est = false;          // "est", omitted when false
  std::string_view Batch;    // "batch", omitted when empty
  std::string_view Serials;  // "serials", omitted when empty
  std::vector<CostPart> Parts;                // "parts", never null
  std::string_view Salesman;                  // "salesman", omitted when empty
  std::map<std::string, std::string> Attrs;  // not in JSON: item attribute values by attribute id
};

struct CostChunk;

// The costed list of every sale and sale-return line, in book order (bill
// date, creation, voucher id, line number). Never changed once built; books
// built one after the other share the chunks of lines that did not change.
// The lines are kept compact and given out as ProfitLine records made on
// each access.
class CostBook {
 public:
  static constexpr std::size_t kChunk = 4096;  // lines per chunk; only the last one is shorter
  using Chunk = CostChunk;

  class Iter {
   public:
    Iter() = default;
    Iter(const CostBook* b, std::size_t i) : b_(b), i_(i) {}
    ProfitLine operator*() const { return (*b_)[i_]; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++i_;
      return was;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    const CostBook* b_ = nullptr;
    std::size_t i_ = 0;
  };

  Iter begin() const { return {this, 0}; }
  Iter end() const { return {this, size()}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Line i; its texts are views into the book's texts.
  ProfitLine operator[](std::size_t i) const;
  // The date and the voucher id of line i, without the rest of it.
  std::string_view DateOf(std::size_t i) const;
  std::string_view SaleIDOf(std::size_t i) const;
  // The index of the first line dated on or after day (size() when none).
  std::size_t FirstOn(std::string_view day) const;

  // Value of the stock still in known-cost lots when the history ends, paise.
  int64_t Closing = 0;

  // For the builder: the chunks in order, and what keeps the texts alive.
  void setChunks(std::vector<std::shared_ptr<const Chunk>> chunks, std::shared_ptr<const void> texts);
  const std::vector<std::shared_ptr<const Chunk>>& chunks() const { return chunks_; }
  const std::shared_ptr<const void>& texts() const { return texts_; }

 private:
  std::vector<std::shared_ptr<const Chunk>> chunks_;
  std::shared_ptr<const void> texts_;
  std::size_t size_ = 0;
};

// The fingerprint of what the book is built from: any new, edited or
// cancelled bill, opening stock change or change of an item's group, stock
// keeping or cost changes it. One indexed read.
std::string CostKey(sqlite::Conn& q);
// A new book from the whole history. A long history's lines are read over
// several connections at once, each seeing what q sees.
CostBook BuildCosts(sqlite::Conn& q);
// BuildCosts with its lines read in at most readers parts of at least
// leastLines lines each; parts says how many they were read in (1: on q
// alone).
CostBook BuildCostsSplitForTest(sqlite::Conn& q, std::size_t readers, std::size_t leastLines, std::size_t& parts);

class CostReplay;

// The book of one open company. It keeps the replay that built the book and
// a checkpoint a month or two before its last bill: after a change dated on
// or after the checkpoint only the history from there is replayed, and the
// new book shares every unchanged chunk of lines with the old one. Anything
// older is built from the start. Given the open company, it keeps the
// checkpoint in the company's database (cost_checkpoint), written after the
// build has answered: a new cache after a restart reads it back and replays
// from it.
class CostCache {
 public:
  // keepOn: the open company, whose database keeps the checkpoint so that a
  // new cache replays only the history after it; none keeps it in memory
  // alone. holdReplay (with keepOn): the replay's state stays in memory
  // between builds, so a change follows from it at once; otherwise only the
  // book stays, and a change reads the state back from the checkpoint (far
  // less memory held, a slower build after a change).
  explicit CostCache(store::Store* keepOn = nullptr, bool holdReplay = true);
  ~CostCache();
  CostCache(const CostCache&) = delete;
  CostCache& operator=(const CostCache&) = delete;

  // The book as q's snapshot gives it. Builds never run side by side; a
  // caller that waited gets the book just built when nothing changed since.
  std::shared_ptr<const CostBook> Costs(sqlite::Conn& q);

  // How the last call got its book: "cached", "full", "replay" (from the
  // checkpoint) or "finish" (nothing to replay; the open costs finished again).
  std::string LastBuildForTest();
  // The number of bills the last build replayed.
  std::size_t LastReplayedForTest();
  // The least growth of the texts replays from the checkpoint have kept
  // since the last whole replay that has the next build replay it all.
  void RenewTextsAfterForTest(std::size_t bytes);
  // Waits until the checkpoint of the last build is kept (or given up).
  void WaitKeptForTest();
  // The bytes of each part the checkpoint is written in from now on (a
  // whole number of words), so a small history takes many.
  void KeepPartForTest(std::size_t bytes);

 private:
  std::mutex mu_;
  std::shared_ptr<const CostBook> book_;  // guarded by mu_
  std::unique_ptr<CostReplay> replay_;    // guarded by mu_
  std::string last_;                      // guarded by mu_
  std::size_t replayed_ = 0;              // guarded by mu_
  std::size_t renewTextsAfter_;           // guarded by mu_
  std::size_t keepPart_;                  // guarded by mu_
  store::Store* keepOn_;                  // may be none
  std::string bookKey_;                   // guarded by mu_: what book_ was built from, once replay_ is gone
  // Writes a build's checkpoint off the request's thread, then hands the
  // replay back or drops it; joined before the next build, which may read it.
  std::thread keeper_;  // guarded by mu_
  bool holdReplay_;
  std::unique_ptr<CostReplay> keptReplay_;  // the keeper's replay handed back; read once keeper_ is joined
  // The book the kept checkpoint was written from (or read back with),
  // built under keptKey_: reading the checkpoint back shares its lines.
  std::shared_ptr<const CostBook> keptBook_;  // guarded by mu_
  std::string keptKey_;                       // guarded by mu_

  void waitKept();
};

// ---- The profit report and the lines of one of its rows.

struct ProfitQuery {
  std::string From, To;  // the period, both inclusive
  std::string By;        // "bill", "item", "party", "salesman", "group" or "attr:" and an attribute id
  std::string Q;         // search text
  std::string View;      // "loss", "nocost", else every row
  std::string Sort;      // "low", "date", "sales", "profit"; empty for the grouping's default
  store::Page Page;
};

struct ProfitSum {
  double Qty = 0;           // "qty"
  int64_t Sales = 0;        // "sales": of the lines whose cost is known
  int64_t Cost = 0;         // "cost"
  int64_t Profit = 0;       // "profit"
  int64_t NoCostSales = 0;  // "noCostSales"
  int64_t Bills = 0;        // "bills"

  void add(const ProfitLine& l);
};

struct ProfitRow {
  ProfitSum Sum;  // its keys stand at the row's own level
  std::string ID;     // "id"
  std::string Name;   // "name"
  std::string Sub;    // "sub", omitted when empty
  std::string Date;   // "date", omitted when empty
  std::string VType;  // "vtype", omitted when empty
  std::string Unit;   // "unit", omitted when empty
  int64_t Lines = 0;  // "lines"
  bool NoCost = false;
  bool Est = false;
};

struct ProfitCounts {
  int64_t All = 0, Loss = 0, NoCost = 0;
};

struct ProfitDim {
  std::string By;    // "by"
  std::string Name;  // "name", omitted when empty
};

struct ProfitReport {
  std::string From, To, By;
  std::vector<ProfitRow> Rows;
  int64_t Total = 0;
  ProfitSum Sum;
  ProfitCounts Counts;
  int64_t Est = 0;
  std::vector<ProfitDim> Dims;
};

struct ProfitLines {
  std::vector<ProfitLine> Rows;  // their texts live as long as Texts
  std::shared_ptr<const void> Texts;
  int64_t Total = 0;
  ProfitSum Sum;
};

// Checks and completes the query: an empty grouping becomes "bill".
// InvalidError "Unknown report" or "Please pick proper dates.".
void CleanQuery(ProfitQuery& q);
// The row key of a line under a grouping.
std::string ProfitKey(std::string_view by, const ProfitLine& l);
// Whether the lower-cased, trimmed search text is empty or occurs in any
// candidate (each lower-cased).
bool Matches(std::string_view search, const std::vector<std::string_view>& candidates);

// The report over the book; q reads the attribute definitions.
ProfitReport ProfitReportOf(sqlite::Conn& q, const CostBook& book, ProfitQuery query);
// ProfitReportOf handing every row (the page unused) to each in the report's
// order: the answer has the totals, counts and groupings but no rows. The
// rows by bill newest first are made one day at a time, never all held.
ProfitReport EachProfitRow(sqlite::Conn& q, const CostBook& book, ProfitQuery query,
                           const std::function<void(ProfitRow&&)>& each);
// The lines of the report row whose id is key (Q, View and Sort unused).
ProfitLines ProfitLinesOf(const CostBook& book, std::string_view key, ProfitQuery query);

// The JSON answers of the report and of the lines.
core::Json ProfitReportJson(const ProfitReport& r);
core::Json ProfitLinesJson(const ProfitLines& l);

}  // namespace zlm::profit
