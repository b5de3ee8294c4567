// Saving money vouchers on the five-year company (100,000 vouchers already
// stored): a cash receipt from a party that settles 20 of the party's open
// bills, saved the way the voucher route saves it (the checks, the ledger
// lookups, numbering by the year's series, the posting lines, the links that
// lower each bill's due, the advance set-off, the voucher read back), against
// a plain SQLite transaction writing the same rows (the counter, the voucher,
// its two lines, 20 links and 20 dues). Works on a copy of the company.
// Prints the time per receipt of each way and ends with the figure
// receipt_20_bills_vs_raw (target <= 2).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/entries.h"
#include "core/clock.h"
#include "core/fmt.h"
#include "core/log.h"
#include "five_year.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;
using Clock = std::chrono::steady_clock;

constexpr int kBillsPerReceipt = 20;
constexpr int kRounds = 5;
constexpr int kPerRound = 40;  // receipts of each way per round
constexpr int64_t kBillTotal = 11800;

// One party with 20 open credit bills to settle.
struct Debtor {
  std::string partyID;
  std::vector<std::string> bills;
};

std::string benchID(const char* what, int n) { return core::Format("%s-%012d", what, static_cast<int64_t>(n)); }

// Gives n parties of the company (from the first-th on) 20 new unpaid sale
// bills each.
std::vector<Debtor> debtors(sqlite::WriteTx& tx, int first, int n) {
  std::vector<std::string> ids;
  {
    sqlite::Stmt st = tx.query("SELECT id FROM parties ORDER BY id LIMIT ? OFFSET ?", n, first);
    while (st.next()) ids.push_back(st.text(0));
  }
  if (ids.size() != static_cast<std::size_t>(n)) throw std::runtime_error("the company has too few parties");
  std::vector<Debtor> out;
  for (int p = first; p < first + n; ++p) {
    Debtor d;
    d.partyID = ids[static_cast<std::size_t>(p - first)];
    for (int b = 0; b < kBillsPerReceipt; ++b) {
      std::string id = benchID(core::Format("due-%d", static_cast<int64_t>(p)).c_str(), b);
      tx.exec(
          "INSERT INTO sales (id, vtype, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, ledger_effect, stock_effect, sg) "
          "VALUES (?, 'sale', 'BENCH', ?, '2026-11-01', 'retail', 'inclusive', ?, ?, 0, 0, 10000, 1800, 0, ?, 0, ?, "
          "?, 1, 0, 1)",
          id, static_cast<int64_t>(p) * 100 + b, d.partyID, kBillTotal, kBillTotal, kBillTotal, core::Timestamp());
      d.bills.push_back(std::move(id));
    }
    out.push_back(std::move(d));
  }
  return out;
}

accounts::EntryInput receiptFor(const Debtor& d, const std::string& id) {
  accounts::EntryInput in;
  in.ID = id;
  in.Kind = "receipt";
  in.Date = "2026-12-01";
  in.Mode = "cash";
  in.Lines.push_back({"p:" + d.partyID, kBillTotal * kBillsPerReceipt});
  std::vector<accounts::EntryBill> bills;
  for (const std::string& b : d.bills) bills.push_back({b, kBillTotal});
  in.Bills = std::move(bills);
  return in;
}

// The rows the save writes, without any check or read.
void rawReceipt(sqlite::WriteTx& tx, const Debtor& d, const std::string& id) {
  const int64_t no = *tx.oneInt(
      "INSERT INTO counters (name, value) VALUES ('entry:RAW', 1) "
      "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value");
  const int64_t total = kBillTotal * kBillsPerReceipt;
  tx.exec(
      "INSERT INTO entries (id, kind, series, no, date, money, party_id, party_name, ref, narration, price_mode, "
      "total, device, created_at, user_name, gst_split, tds) "
      "VALUES (?, 'receipt', 'RAW', ?, '2026-12-01', 'cash', ?, 'Party', '', '', 'inclusive', ?, '', ?, '', 0, 0)",
      id, no, d.partyID, total, core::Timestamp());
  tx.exec("INSERT INTO entry_lines (entry_id, ln, account, amount) VALUES (?, 0, 'cash', ?)", id, total);
  tx.exec("INSERT INTO entry_lines (entry_id, ln, account, amount) VALUES (?, 1, ?, ?)", id, "p:" + d.partyID, -total);
  for (const std::string& b : d.bills) {
    tx.exec("UPDATE sales SET due = due - ? WHERE id = ?", kBillTotal, b);
    tx.exec("INSERT INTO entry_bills (entry_id, sale_id, amount) VALUES (?, ?, ?)", id, b, kBillTotal);
  }
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_entries");
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-entries-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
  std::shared_ptr<store::Store> st(store::Store::Open(work.Path, work.KeyBytes));
  const int64_t stored = st->reader().with([](sqlite::Conn& q) { return *q.oneInt("SELECT count(*) FROM entries"); });
  std::printf("on the five-year company: %d bills, %d parties, %lld money vouchers (encrypted)\n",
              bench::kFiveYearBills, bench::kFiveYearParties, static_cast<long long>(stored));
  std::fflush(stdout);

  const int each = kRounds * kPerRound + 10;  // 10 of each untimed first
  std::vector<Debtor> forStore, forRaw;
  sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
    forStore = debtors(tx, 100, each);
    forRaw = debtors(tx, 100 + each, each);
  });
  const accounts::EntryContext ctx{"gst", "IN", "27"};
  const std::string today = core::LocalDate(core::ProgramClock().now());
  auto saveOne = [&](int n) {
    accounts::EntryInput in = receiptFor(forStore[static_cast<std::size_t>(n)], benchID("store-rv", n));
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
      accounts::MoneyOfMode(tx, in);
      accounts::NormalizeEntry(in, ctx, today);
      return accounts::SaveEntry(tx, ctx, in);
    });
  };
  auto rawOne = [&](int n) {
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
      rawReceipt(tx, forRaw[static_cast<std::size_t>(n)], benchID("raw-rv", n));
    });
  };
  // Untimed first: the pages the saves touch read into the caches.
  for (int n = 0; n < 10; ++n) {
    rawOne(n);
    saveOne(n);
  }
  // The two ways take turns; the best round of each counts.
  double raw = 1e18, store = 1e18;
  int next = 10;
  for (int round = 0; round < kRounds; ++round, next += kPerRound) {
    // Who goes first changes each round, so neither meets a checkpoint more.
    for (int way = 0; way < 2; ++way) {
      const bool rawWay = (way == 0) == (round % 2 == 0);
      auto t0 = Clock::now();
      for (int n = next; n < next + kPerRound; ++n) rawWay ? rawOne(n) : saveOne(n);
      double& best = rawWay ? raw : store;
      best = std::min(best, msSince(t0) / kPerRound);
    }
  }
  const int64_t open = st->reader().with(
      [](sqlite::Conn& q) { return *q.oneInt("SELECT count(*) FROM sales WHERE series = 'BENCH' AND due <> 0"); });
  std::printf("receipt settling %d bills  raw %7.3f ms  store %7.3f ms  store/raw %.2f (target <= 2)\n",
              kBillsPerReceipt, raw, store, store / raw);
  if (open != 0) std::printf("%lld bills were left unsettled\n", static_cast<long long>(open));
  std::printf("figure receipt_20_bills_ms %.3f\nfigure receipt_20_bills_raw_ms %.3f\n", store, raw);
  std::printf("figure receipt_20_bills_vs_raw %.2f\n", store / raw);
  st->Close();
  fs::remove_all(dir);
  return open == 0 ? 0 : 1;
}
