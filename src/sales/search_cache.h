#pragma once
// The searched bill list held in memory. Its first page counts and sums every
// voucher whose texts hold the typed text, thousands of them for a common
// word or a digit or two, which read from the database costs a row read at a
// random page for each. The cache holds every voucher's texts (its own fields
// and its lines' names, as LIKE reads them, in ASCII lower case) beside the
// fields the list filters, sums and orders by, so a search is a scan of the
// texts in memory; and what a row shows of its lines and returns, so the page
// reads each voucher's own row alone. It follows the database through
// sale_text_changes: a search first reads again the vouchers noted there
// since its last reading.
//
// Thread safety: every call may come from any thread; searches and readings
// take turns.
// Errors: database errors are thrown.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sales/lists.h"
#include "sqlite/db.h"

namespace zlm::sales {

// A voucher a page can show, with what the list shows of its lines (their
// count and the first one's name, up to any NUL as the texts hold it) and of
// its returns (its open due and the totals of its standing returns).
struct FoundVoucher {
  std::string ID;
  int64_t Items = 0;
  std::string FirstItem;
  Money Due = 0, Returned = 0;
};

// What a search found: the count and sums of every voucher found, and those
// a page of `shown` rows can hold (the newest by creation time, every voucher
// as old as the last of them included), in no order.
struct FoundPage {
  SaleTotals Totals;
  std::vector<FoundVoucher> Vouchers;
};

class SearchCache {
 public:
  SearchCache();
  ~SearchCache();
  SearchCache(const SearchCache&) = delete;
  SearchCache& operator=(const SearchCache&) = delete;

  // The vouchers holding text (trimmed, valid UTF-8 without control
  // characters) or numbered number (in any series) that the rest of f keeps,
  // as q's snapshot gives them; nothing when that snapshot is older than the
  // one the cache last read (a few such in a row read q's anew). q should
  // hold a read transaction, so that the rows read after are of the same
  // snapshot.
  std::optional<FoundPage> Find(sqlite::Conn& q, std::string_view text, std::optional<int64_t> number,
                                const SaleFilter& f, std::size_t shown);

  // How the last Find got its texts: "cached", "follow" (the vouchers noted
  // since) or "full".
  std::string LastReadForTest();

 private:
  struct State;
  std::mutex mu_;
  std::unique_ptr<State> state_;  // guarded by mu_
  std::string last_;              // guarded by mu_
  int older_ = 0;                 // older snapshots in a row; guarded by mu_
};

// PageOfSales answered from the cache where it can.
SalePage PageOfSales(sqlite::Conn& q, const SaleFilter& f, SearchCache& cache);

}  // namespace zlm::sales
