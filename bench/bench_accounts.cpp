// The financial statements on the five-year company: those of one financial
// year and those of the full history, each the median of a few runs beside
// its goal, with where the time goes (the postings, the stock at both ends of
// the period) and a plain SQLite floor (the sums a statement cannot do
// without). Also one party's balance beside a plain query. Ends with
// "figure" lines.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/parties.h"
#include "accounts/postings.h"
#include "accounts/statements.h"
#include "core/log.h"
#include "five_year.h"
#include "stockbook/stockbook.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

constexpr const char* kFrom = "2024-04-01";
constexpr const char* kTo = "2025-03-31";
constexpr const char* kAfter = "2025-04-01";
// A year whose ends fall between the quarters' kept stock totals.
constexpr const char* kOddFrom = "2024-05-15";
constexpr const char* kOddTo = "2025-05-14";
constexpr const char* kLast = "2026-03-31";
constexpr int kRuns = 5;
constexpr double kYearGoalMs = 500, kHistoryGoalMs = 1000;

// The CPU time of the calling thread (the reader runs on it), in ms: steadier
// than the wall clock on a busy machine.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing {
  double Ms = 0, CpuMs = 0;  // medians
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median wall and CPU time of `runs` runs of fn.
template <class Fn>
Timing medianOf(int runs, Fn&& fn) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = threadCpuMs();
    const auto t0 = Clock::now();
    fn();
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cpu.push_back(threadCpuMs() - c0);
  }
  return {median(wall), median(cpu)};
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_accounts");
  const fs::path dir = fs::temp_directory_path() / ("zlm-bench-accounts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // A copy: opening a store may write.
    bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    auto read = [&](auto&& fn) { return st->reader().with(fn); };
    // Warm the page cache and the reader's statements once.
    read([&](sqlite::Conn& q) { return accounts::FinancialsOf(q, kFrom, kTo).NetProfit; });

    accounts::Financials year, history, odd;
    const Timing yearT =
        medianOf(kRuns, [&] { year = read([&](sqlite::Conn& q) { return accounts::FinancialsOf(q, kFrom, kTo); }); });
    const Timing historyT =
        medianOf(kRuns, [&] { history = read([&](sqlite::Conn& q) { return accounts::FinancialsOf(q, "", kLast); }); });
    const Timing oddT =
        medianOf(kRuns, [&] { odd = read([&](sqlite::Conn& q) { return accounts::FinancialsOf(q, kOddFrom, kOddTo); }); });

    // Where a year's time goes: its postings, the postings up to its end,
    // and the stock at both its ends (with the item master's).
    const bool split = read([&](sqlite::Conn& q) { return accounts::SplitsGST(q); });
    const Timing postT = medianOf(
        kRuns, [&] { read([&](sqlite::Conn& q) { return accounts::Postings(q, kFrom, kTo, split).size(); }); });
    const Timing movesT = medianOf(
        kRuns, [&] { read([&](sqlite::Conn& q) { return accounts::Movements(q, "", kTo, split).size(); }); });
    const Timing ledgersT = medianOf(
        kRuns, [&] { read([&](sqlite::Conn& q) { return accounts::Ledgers(q, kTo).size(); }); });
    const Timing stockT = medianOf(kRuns, [&] {
      read([&](sqlite::Conn& q) {
        __int128 sum = 0;
        stockbook::EachItemOverPeriod(
            q, kFrom, kTo, kAfter,
            [&](const stockbook::ItemPeriod& item) { sum += item.Value + item.StartValue + item.MasterValue; },
            stockbook::PeriodReads::kValuesOnly);
        return static_cast<int64_t>(sum);
      });
    });
    // The floor: the sums of every bill, payment, voucher line and stock line,
    // plainly, in one pass each.
    const Timing plainT = medianOf(kRuns, [&] {
      read([&](sqlite::Conn& q) {
        for (const char* sql : {"SELECT vtype, SUM(taxable), SUM(tax), SUM(total) FROM sales GROUP BY vtype",
                                "SELECT mode, SUM(amount) FROM sale_payments GROUP BY mode",
                                "SELECT account, SUM(amount) FROM entry_lines GROUP BY account",
                                "SELECT item_id, SUM(stock_qty) FROM sale_lines GROUP BY item_id"}) {
          sqlite::Stmt stmt = q.query(sql);
          while (stmt.next()) {
          }
        }
        return 0;
      });
    });

    std::string party;
    read([&](sqlite::Conn& q) {
      party = q.oneText(
                   "SELECT party_id FROM sales WHERE party_id IS NOT NULL GROUP BY party_id ORDER BY count(*) DESC "
                   "LIMIT 1")
                  .value_or("");
      return 0;
    });
    accounts::Party p;
    const double partyMs = bench::BestMs(
        20, [&] { p = read([&](sqlite::Conn& q) { return accounts::GetParty(q, party); }); });
    const double partyPlain = bench::BestMs(20, [&] {
      read([&](sqlite::Conn& q) {
        return q.oneInt("SELECT (SELECT SUM(total - paid) FROM sales WHERE party_id = ?1) + "
                        "(SELECT SUM(amount) FROM entry_lines WHERE account = 'p:' || ?1)",
                        party)
            .value_or(0);
      });
    });

    std::printf("financial statements of %s to %s: %.1f ms (CPU %.1f ms), goal under %.0f ms; opening stock %lld, "
                "closing stock %lld, net profit %lld\n",
                kFrom, kTo, yearT.Ms, yearT.CpuMs, kYearGoalMs, static_cast<long long>(year.OpeningStock),
                static_cast<long long>(year.ClosingStock), static_cast<long long>(year.NetProfit));
    std::printf("  parts: postings of the year %.1f ms, postings up to its end %.1f ms, the ledgers %.1f ms, stock at "
                "both ends %.1f ms (CPU %.1f ms)\n",
                postT.Ms, movesT.Ms, ledgersT.Ms, stockT.Ms, stockT.CpuMs);
    std::printf("financial statements of %s to %s (ends between the quarters): %.1f ms (CPU %.1f ms); closing stock "
                "%lld\n",
                kOddFrom, kOddTo, oddT.Ms, oddT.CpuMs, static_cast<long long>(odd.ClosingStock));
    std::printf("financial statements, full history to %s: %.1f ms (CPU %.1f ms), goal under %.0f ms; closing stock "
                "%lld, net profit %lld\n",
                kLast, historyT.Ms, historyT.CpuMs, kHistoryGoalMs, static_cast<long long>(history.ClosingStock),
                static_cast<long long>(history.NetProfit));
    std::printf("plain sums of every bill, payment, voucher line and stock line: %.1f ms (CPU %.1f ms)\n", plainT.Ms,
                plainT.CpuMs);
    std::printf("party balance (%s): %.3f ms (plain query %.3f ms); balance %lld\n", party.c_str(), partyMs,
                partyPlain, static_cast<long long>(p.Balance));
    std::printf("figure statements_year_ms %.1f\nfigure statements_year_goal_ms %.0f\n", yearT.Ms, kYearGoalMs);
    std::printf("figure statements_history_ms %.1f\nfigure statements_history_goal_ms %.0f\n", historyT.Ms,
                kHistoryGoalMs);
    std::printf("figure statements_year_cpu_ms %.1f\nfigure statements_history_cpu_ms %.1f\n", yearT.CpuMs,
                historyT.CpuMs);
    std::printf("figure statements_odd_year_ms %.1f\nfigure statements_stock_year_ms %.1f\n", oddT.Ms, stockT.Ms);
    std::printf("figure financials_plain_ms %.1f\nfigure party_balance_ms %.3f\nfigure party_balance_plain_ms %.3f\n",
                plainT.Ms, partyMs, partyPlain);
    st->Close();
  }
  fs::remove_all(dir);
  return 0;
}
