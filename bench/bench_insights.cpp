// The business insights of one financial year on the five-year company, the
// best of a few runs, beside a plain SQLite query reading the rows it reads
// (the items with their stock, the standing bills' lines of the two periods
// compared): the floor the report cannot go under. Ends with "figure" lines.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "five_year.h"
#include "profit/insights.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;

constexpr const char* kFrom = "2024-04-01";
constexpr const char* kTo = "2025-03-31";
constexpr const char* kPrevFrom = "2023-04-01";

int64_t drain(sqlite::Conn& q, const std::string& sql) {
  sqlite::Stmt st = q.query(sql);
  int64_t n = 0;
  while (st.next()) ++n;
  return n;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_insights");
  const fs::path dir = fs::temp_directory_path() / ("zlm-bench-insights-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  try {
    // A copy: opening a store may write.
    bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    auto read = [&](auto&& fn) { return st->reader().with(fn); };
    profit::Insights in;
    double cpu = 1e300;
    const double ms = bench::BestMs(3, [&] {
      const double at = bench::CpuMs();
      in = read([&](sqlite::Conn& q) { return profit::BusinessInsights(q, fy.Sector, kFrom, kTo, kTo); });
      cpu = std::min(cpu, bench::CpuMs() - at);
    });
    int64_t rows = 0;
    const double plain = bench::BestMs(3, [&] {
      rows = read([&](sqlite::Conn& q) {
        return drain(q, "SELECT i.id, i.cost, (SELECT qty FROM item_stock s WHERE s.item_id = i.id) FROM items i") +
               drain(q, std::string("SELECT l.item_id, l.qty, l.taxable FROM sales s JOIN sale_lines l "
                                    "ON l.sale_id = s.id WHERE s.cancelled = '' AND s.bill_date BETWEEN '") +
                            kPrevFrom + "' AND '" + kTo + "'");
      });
    });
    std::printf("insights of a year: %.1f ms (CPU %.1f ms), %lld items; plain rows %.1f ms (%lld rows); ratio %.2f\n",
                ms, cpu, static_cast<long long>(in.Items), plain, static_cast<long long>(rows), ms / plain);
    std::printf("figure insights_year_ms %.1f\nfigure insights_year_cpu_ms %.1f\nfigure insights_plain_rows_ms %.1f\n",
                ms, cpu, plain);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_insights: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
