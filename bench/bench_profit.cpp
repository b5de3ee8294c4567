// The cost book and the profit report on the five-year company: the cold
// build of the book (the whole history replayed), a month's profit report
// with the book cached, and the build after one new bill (replayed from the
// checkpoint), each beside the floor: the same rows of the history stepped
// through by plain statements, and the full replay. Beside them the memory
// the program keeps once the cache holds its book and the first report's
// answer is gone, as the system counts it (resident pages), beside what it
// held before any book was built, once the cache has written its checkpoint
// into the company (the copy) after the answer: the first report after a
// restart replays only the history after it.
// Targets: a cold build under 3 s, a month's report with a warm cache under
// 100 ms, the program under 150 MB with the book kept.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.h"
#include "five_year.h"
#include "profit/profit.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

// The rows the book replays, read plainly in book order.
int64_t plainRows(sqlite::Conn& q) {
  int64_t n = 0;
  auto open = q.query("SELECT item_id, qty, rate, batch, serials, date FROM opening_stock ORDER BY date, id");
  while (open.next()) n += open.int64(2) != 0;
  auto lines = q.query(
      "SELECT s.id, s.vtype, s.bill_date, s.party_name, s.return_of, l.item_id, l.qty, l.stock_qty, l.taxable, "
      "l.batch, l.serials, l.barcode, l.src, s.attrs, l.attrs FROM sales s JOIN sale_lines l ON l.sale_id = s.id "
      "WHERE s.cancelled = '' AND (l.stock_qty <> 0 OR s.vtype IN ('sale', 'sale_return')) "
      "ORDER BY s.bill_date, s.created_at, s.id, l.ln");
  while (lines.next()) n += lines.int64(8) != 0;
  return n;
}

// The process's resident memory as the system counts it, in MB; -1 when it
// cannot be read.
double residentMB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;  // kB
  return -1;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_profit");
  const fs::path dir = fs::temp_directory_path() / ("zlm-bench-profit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  try {
    // A copy: one bill is added to it.
    bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    auto snapshot = [&](auto&& fn) {
      sqlite::Tx tx(st->reader());
      return fn(tx.conn());
    };
    // As after a restart: the cache builds its book for the first report,
    // before anything else has run.
    const double floorRss = residentMB();
    // As the program holds it: only the book between builds, the replay's
    // state read back from the checkpoint on a change.
    // ZLM_BENCH_PROFIT_HOLD_REPLAY=1 holds the replay's state as well.
    const char* hold = std::getenv("ZLM_BENCH_PROFIT_HOLD_REPLAY");
    const bool holdReplay = hold != nullptr && std::string(hold) == "1";
    profit::CostCache cache(st.get(), holdReplay);
    profit::ProfitQuery month;
    month.From = "2025-06-01";
    month.To = "2025-06-30";
    month.Page.Limit = 100;
    int64_t total = 0;
    const auto firstAt = Clock::now();
    total = snapshot([&](sqlite::Conn& q) { return profit::ProfitReportOf(q, *cache.Costs(q), month); }).Total;
    const double first = std::chrono::duration<double, std::milli>(Clock::now() - firstAt).count();
    // The checkpoint is written after the answer, then the replay goes.
    const auto keepAt = Clock::now();
    cache.WaitKeptForTest();
    const double keep = std::chrono::duration<double, std::milli>(Clock::now() - keepAt).count();
    // The report's answer is gone; the cache keeps its book.
    const double keptRss = residentMB();
    const double warm = bench::BestMs(7, [&] {
      total = snapshot([&](sqlite::Conn& q) { return profit::ProfitReportOf(q, *cache.Costs(q), month); }).Total;
    });

    size_t lines = 0;
    double coldCpu = 1e300;
    const double cold = bench::BestMs(2, [&] {
      const double at = bench::CpuMs();
      lines = snapshot([](sqlite::Conn& q) { return profit::BuildCosts(q); }).size();
      coldCpu = std::min(coldCpu, bench::CpuMs() - at);
    });
    // As after a restart, with the checkpoint the first build kept.
    const int64_t keptBytes =
        snapshot([](sqlite::Conn& q) { return q.oneInt("SELECT sum(length(data)) FROM cost_checkpoint").value_or(0); });
    std::string restartHow;
    double restart = 0;
    {
      profit::CostCache again(st.get(), holdReplay);
      const auto at = Clock::now();
      total = snapshot([&](sqlite::Conn& q) { return profit::ProfitReportOf(q, *again.Costs(q), month); }).Total;
      restart = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
      restartHow = again.LastBuildForTest();
    }
    int64_t rows = 0;
    double plainCpu = 1e300;
    const double plain = bench::BestMs(2, [&] {
      const double at = bench::CpuMs();
      rows = snapshot([](sqlite::Conn& q) { return plainRows(q); });
      plainCpu = std::min(plainCpu, bench::CpuMs() - at);
    });

    // One new sale of an item kept without batch or serial.
    sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) {
      const bench::FiveYearItem item = bench::PlainItem(tx, 7);
      tx.exec(
          "INSERT INTO sales(id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, taxable,"
          " tax, round_off, total, paid, due, created_at) VALUES ('bench-new', 'BENCH', 1, '2099-01-01', 'retail',"
          " 'exclusive', ?1, 0, 0, ?1, 0, 0, ?1, ?1, 0, '2099-01-01 10:00:00')",
          item.Price);
      tx.exec(
          "INSERT INTO sale_lines(sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax,"
          " amount, stock_qty) VALUES ('bench-new', 1, ?1, 'x', 'PCS', 1, ?2, 0, 0, 0, ?2, 0, ?2, -1)",
          item.ID, item.Price);
      return 0;
    });
    const double rebuild = bench::BestMs(1, [&] { snapshot([&](sqlite::Conn& q) { return cache.Costs(q); }); });
    const std::string how = cache.LastBuildForTest();
    const size_t replayed = cache.LastReplayedForTest();
    const auto rekeepAt = Clock::now();
    cache.WaitKeptForTest();
    const double rekeep = std::chrono::duration<double, std::milli>(Clock::now() - rekeepAt).count();

    std::printf(
        "cost book: cold build %.1f ms, processor %.1f ms (%zu sold lines); plain rows %.1f ms, processor %.1f ms"
        " (%lld rows); ratio %.2f\n"
        "month's profit report with the book cached %.1f ms (%lld rows)\n"
        "build after one new bill %.1f ms (%s, %zu bills replayed), beside the full replay %.1f ms (ratio %.2f)\n"
        "first report after a restart %.1f ms; resident memory with the book kept after it %.1f MB, before any build"
        " %.1f MB\n"
        "first report after a restart with the checkpoint kept %.1f ms (%s); the checkpoint kept %.1f MB, written"
        " after the first report in %.1f ms more, after the new bill's build in %.1f ms more\n",
        cold, coldCpu, lines, plain, plainCpu, static_cast<long long>(rows), coldCpu / plainCpu, warm,
        static_cast<long long>(total), rebuild, how.c_str(), replayed, cold, rebuild / cold, first, keptRss, floorRss,
        restart, restartHow.c_str(), static_cast<double>(keptBytes) / (1 << 20), keep, rekeep);
    std::printf(
        "figure profit_cold_build_ms %.1f\nfigure profit_cold_build_cpu_ms %.1f\nfigure profit_plain_rows_ms %.1f\n"
        "figure profit_plain_rows_cpu_ms %.1f\nfigure profit_month_warm_ms %.1f\nfigure profit_rebuild_one_bill_ms "
        "%.1f\nfigure profit_first_report_ms %.1f\nfigure profit_after_build_rss_mb %.1f\n"
        "figure profit_floor_rss_mb %.1f\nfigure profit_restart_report_ms %.1f\nfigure profit_kept_checkpoint_mb %.1f\n"
        "figure profit_keep_after_first_ms %.1f\nfigure profit_keep_after_one_bill_ms %.1f\n",
        cold, coldCpu, plain, plainCpu, warm, rebuild, first, keptRss, floorRss, restart,
        static_cast<double>(keptBytes) / (1 << 20), keep, rekeep);
    if (cold > 3000 || warm > 100 || keptRss > 150) {
      std::fprintf(stderr, "bench_profit: over target (cold build 3000 ms, warm month 100 ms, 150 MB kept)\n");
      status = 1;
    }
    st->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_profit: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(dir);
  return status;
}
