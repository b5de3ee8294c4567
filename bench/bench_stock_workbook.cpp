// The stock value, stock list, serial-number and stock by group workbooks of
// the five-year company (100,000 items) through their handlers: the time, the size and the peak heap each
// took, beside the floor of the same report's rows read whole into memory
// (what a workbook built from a list held in memory needs before its first
// cell is made).
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/export/handlers_export.h"
#include "api/stock/handlers_stock_reports.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "core/log.h"
#include "five_year.h"
#include "heap_peak.h"
#include "route_server.h"
#include "items/search.h"
#include "sqlite/db.h"
#include "stock/figures.h"
#include "stock/reports_lots.h"
#include "stock/reports_value.h"
#include "stock/reports_variants.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

constexpr double kMiB = 1048576.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Measure {
  double secs = 0, peakMiB = 0;
};

// The time and the peak heap beyond what was live before of fn.
template <class Fn>
Measure measure(Fn fn) {
  const long long before = bench::resetPeak();
  const auto start = Clock::now();
  fn();
  return {seconds(Clock::now() - start), (bench::heapPeak.load() - before) / kMiB};
}

// One workbook through its handler beside the floor of its rows read whole.
double compare(const char* what, api::Server& srv,
               void (*handler)(api::Server&, http::Request&, http::ResponseWriter&), const std::string& target,
               const std::function<std::size_t(sqlite::Conn&)>& whole) {
  http::Request q = http::Request::make("GET", target);
  bench::SizeOnlyWriter w;
  const Measure book = measure([&] { handler(srv, q, w); });
  std::size_t rows = 0;
  const Measure held = measure([&] { rows = srv.read([&](sqlite::Conn& c) { return whole(c); }); });
  std::printf("%-22s status %d  %7.2f s  %6.1f MiB sent  peak heap %7.1f MiB   | %zu rows read whole: %6.2f s, "
              "peak heap %7.1f MiB\n",
              what, w.status(), book.secs, w.bytes() / kMiB, book.peakMiB, rows, held.secs, held.peakMiB);
  return book.peakMiB;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_stock_workbook");
  const fs::path dir = fs::temp_directory_path() / ("zlm-bench-stockbook-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  double valuePeak = 0, listPeak = 0, serialPeak = 0, groupPeak = 0;
  {
    const bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    {
      auto srv = bench::ServerOf(st);
      const std::string sector = work.Sector;
      valuePeak = compare("stock value workbook", *srv, api::stockValueReport,
                          "/api/reports/stock-value?format=xlsx&bank=1", [&](sqlite::Conn& c) {
                            return stock::StockValueOf(c, sector, "", "").Rows.size();
                          });
      listPeak = compare("stock list workbook", *srv, api::stockReport, "/api/reports/stock?format=xlsx",
                         [&](sqlite::Conn& c) { return stock::StockReport(c, sector, items::ItemQuery{}).size(); });
      serialPeak = compare(
          "serial workbook", *srv, api::serialReport, "/api/lots/serials?status=all&format=xlsx",
          [&](sqlite::Conn& c) { return stock::SerialReportOf(c, sector, "", "all", "", store::Page{}).Rows.size(); });
      // The items of the largest group: the longest list of stock by group.
      const std::string group = srv->read([&](sqlite::Conn& c) {
        const stock::AttrStockReport byGroup = stock::AttrStockOf(c, sector, "group", "", "", store::Page{});
        std::string id;
        int64_t most = -1;
        for (const auto& row : byGroup.Rows)
          if (row.Items > most) most = row.Items, id = row.ID;
        return id;
      });
      groupPeak = compare("stock by group workbook", *srv, api::attrStock,
                          "/api/lots/attrs?by=group&value=" + bench::escaped(group) + "&format=xlsx", [&](sqlite::Conn& c) {
                            return stock::AttrStockOf(c, sector, "group", "", group, store::Page{}).Rows.size();
                          });
    }
    st->Close();
  }
  fs::remove_all(dir);
  std::printf("figure stock_value_workbook_peak_heap_mb %.1f\n", valuePeak);
  std::printf("figure stock_list_workbook_peak_heap_mb %.1f\n", listPeak);
  std::printf("figure serial_workbook_peak_heap_mb %.1f\n", serialPeak);
  std::printf("figure stock_by_group_workbook_peak_heap_mb %.1f\n", groupPeak);
  return 0;
}
