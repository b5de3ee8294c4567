// The stock reports on the five-year company (100,000 items, 250,000 bills
// with 1,000,000 lines, 50,000 batches), each beside a plain SQLite query of
// the same rows: a page of the stock list (target under 200 ms, budget 1 s),
// the stock summary and the stock value of every item (under 1 s, budget
// 3 s) and the item ledger of the busiest item (under 100 ms, budget
// 300 ms). Works on a copy of the company, so the cached one stays as it is.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "five_year.h"
#include "items/items.h"
#include "items/search.h"
#include "stock/figures.h"
#include "stock/internal.h"
#include "stock/reports_ledger.h"
#include "stock/reports_list.h"
#include "stock/reports_value.h"
#include "store/page.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

// Steps through every row of a statement.
int64_t drain(sqlite::Conn& q, const std::string& sql, const std::string& a = "", const std::string& b = "") {
  sqlite::Stmt st = q.prepare(sql);
  if (!a.empty()) st.bind(1, a);
  if (!b.empty()) st.bind(2, b);
  int64_t n = 0;
  while (st.next()) ++n;
  return n;
}

// The best wall-clock time of `runs` runs of fn, with the least CPU time of
// one run in *cpu.
template <class Fn>
double bestMs(int runs, double* cpu, Fn&& fn) {
  *cpu = 1e300;
  return bench::BestMs(runs, [&] {
    const double c0 = bench::CpuMs();
    fn();
    *cpu = std::min(*cpu, bench::CpuMs() - c0);
  });
}

void line(const char* what, double ms, double cpu, double plain, double target, double budget) {
  std::printf("%-34s %9.1f ms (cpu %7.1f ms)   plain query %8.1f ms   ratio %5.2f   target %.0f ms, budget %.0f ms%s\n",
              what, ms, cpu, plain, plain > 0 ? ms / plain : 0, target, budget, ms > budget ? "   OVER BUDGET" : "");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_stock_reports");
  const fs::path dir = fs::temp_directory_path() / ("zlm-bench-stockrep-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    const bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    const std::string sector = work.Sector;
    auto read = [&](auto&& fn) { return st->reader().with(fn); };

    // A page of the stock list as the paged answer reads it: every selected
    // item's figures (for the count and the value of all rows), then the
    // full rows of the page.
    std::size_t rows = 0;
    double listCpu = 0;
    const double list = bestMs(3, &listCpu, [&] {
      read([&](sqlite::Conn& q) {
        const stock::StockFigureList all = stock::StockFigureRows(q, sector, items::ItemQuery{});
        const auto [a, b] = store::Page{0, 100}.span(all.Rows.size());
        core::Json page = core::Json::array();
        for (const auto& r : stock::StockRowsOf(q, all.Span(a, b))) page.push_back(stock::StockRowJson(r));
        rows = all.Rows.size();
        return page.size();
      });
    });
    const double listPlain = bench::BestMs(3, [&] {
      read([&](sqlite::Conn& q) {
        return drain(q,
                     "SELECT i.id, i.name, i.grp, "
                     "(SELECT SUM(qty) FROM opening_stock o WHERE o.item_id = i.id), "
                     "(SELECT SUM(stock_qty) FROM sale_lines l WHERE l.item_id = i.id AND l.stock_qty > 0), "
                     "(SELECT SUM(stock_qty) FROM sale_lines l WHERE l.item_id = i.id AND l.stock_qty < 0) "
                     "FROM items i WHERE i.sector = ?1 AND i.active = 1 ORDER BY i.grp COLLATE NOCASE, "
                     "i.name COLLATE NOCASE",
                     sector);
      });
    });

    // The sums every item needs, read in one pass: the floor of the
    // summary and the valuation.
    const std::string sums =
        "SELECT l.item_id, SUM(l.stock_qty), SUM(l.taxable), MAX(s.bill_date) "
        "FROM sales s NOT INDEXED CROSS JOIN sale_lines l ON l.sale_id = s.id "
        "WHERE l.stock_qty <> 0 AND s.bill_date <= ?1 GROUP BY l.item_id";
    std::size_t summaryRows = 0;
    double summaryCpu = 0;
    const double summary = bestMs(3, &summaryCpu, [&] {
      summaryRows = read([&](sqlite::Conn& q) {
        return stock::StockSummaryOf(q, sector, "", "2025-04-01", "2099-12-31").Rows.size();
      });
    });
    const double sumsPlain = bench::BestMs(3, [&] { read([&](sqlite::Conn& q) { return drain(q, sums, "2099-12-31"); }); });
    std::size_t valueRows = 0;
    double valueCpu = 0;
    const double value = bestMs(3, &valueCpu, [&] {
      valueRows = read([&](sqlite::Conn& q) { return stock::StockValueOf(q, sector, "", "2099-12-31").Rows.size(); });
    });

    // The busiest item's ledger over all time.
    const std::string busiest = read([&](sqlite::Conn& q) {
      return q.oneText("SELECT item_id FROM sale_lines GROUP BY item_id ORDER BY count(*) DESC LIMIT 1").value_or("");
    });
    int64_t ledgerRows = 0;
    double ledgerCpu = 0;
    const double ledger = bestMs(10, &ledgerCpu, [&] {
      ledgerRows = read([&](sqlite::Conn& q) {
        return stock::ItemLedgerOf(q, busiest, "2024-04-01", "2099-12-31", store::Page{0, 100}).Total;
      });
    });
    const double ledgerPlain = bench::BestMs(10, [&] {
      read([&](sqlite::Conn& q) {
        return drain(q,
                     "SELECT s.bill_date, s.id, s.vtype, s.series, s.bill_no, s.party_name, l.stock_qty, l.price "
                     "FROM sale_lines l JOIN sales s ON s.id = l.sale_id WHERE l.item_id = ?1 AND l.stock_qty <> 0 "
                     "ORDER BY s.bill_date, s.created_at, s.id, l.ln",
                     busiest);
      });
    });

    if (std::getenv("ZLM_BENCH_PARTS")) {
      const char* parts[] = {
          "SELECT item_id, SUM(stock_qty) FROM sale_lines WHERE stock_qty <> 0 GROUP BY item_id",
          "SELECT id, bill_date, vtype FROM sales",
          "SELECT count(*) FROM sale_lines",
          "SELECT sale_id, item_id, stock_qty, taxable, batch, expiry FROM sale_lines NOT INDEXED WHERE stock_qty <> 0",
          "SELECT stock_qty FROM sale_lines NOT INDEXED",
          "SELECT i.id, i.name FROM items i WHERE i.sector = 'general' AND i.active = 1 ORDER BY i.grp COLLATE NOCASE, "
          "i.name COLLATE NOCASE",
          "SELECT l.item_id, SUM(l.stock_qty) FROM sales s NOT INDEXED CROSS JOIN sale_lines l ON l.sale_id = s.id "
          "WHERE l.stock_qty <> 0 GROUP BY l.item_id",
          "SELECT item_id, batch, SUM(qty), MAX(expiry) FROM stock_moves WHERE batch <> '' GROUP BY item_id, batch",
      };
      for (const char* p : parts) {
        const double t = bench::BestMs(2, [&] { read([&](sqlite::Conn& q) { return drain(q, p); }); });
        std::printf("%8.1f ms  %s\n", t, p);
      }
      const double where = bench::BestMs(2, [&] {
        read([&](sqlite::Conn& q) {
          items::SqlWhere w = items::ItemWhere(q, sector, items::ItemQuery{});
          sqlite::Stmt st = q.prepare("SELECT " + std::string(items::ItemColumns()) + " FROM items i WHERE " + w.sql +
                                      " ORDER BY i.grp COLLATE NOCASE, i.name COLLATE NOCASE");
          items::BindArgs(st, w.args);
          int n = 0;
          while (st.next()) ++n;
          return n;
        });
      });
      std::printf("%8.1f ms  item list of the stock report without sums\n", where);
      const double ls = bench::BestMs(
          2, [&] { read([&](sqlite::Conn& q) { return stockbook::LineSumsOf(q, "", "2099-12-31", false).Items.size(); }); });
      std::printf("%8.1f ms  LineSumsOf\n", ls);
      const double w2 = bench::BestMs(2, [&] {
        read([&](sqlite::Conn& q) {
          items::SqlWhere w = items::ItemWhere(q, sector, items::ItemQuery{});
          sqlite::Stmt st = q.prepare("SELECT i.id FROM items i WHERE " + w.sql);
          items::BindArgs(st, w.args);
          int n = 0;
          while (st.next()) ++n;
          return n;
        });
      });
      std::printf("%8.1f ms  ItemWhere ids\n%s\n", w2,
                  read([&](sqlite::Conn& q) { return items::ItemWhere(q, sector, items::ItemQuery{}).sql; }).c_str());
    }
    std::printf("%zu items in the stock list, %zu in the summary, %zu valued; the busiest item has %lld rows\n", rows,
                summaryRows, valueRows, static_cast<long long>(ledgerRows));
    line("stock list, first page of 100", list, listCpu, listPlain, 200, 1000);
    line("stock summary, all items", summary, summaryCpu, sumsPlain, 1000, 3000);
    line("stock value, all items", value, valueCpu, sumsPlain, 1000, 3000);
    line("item ledger, busiest item", ledger, ledgerCpu, ledgerPlain, 100, 300);
    std::printf(
        "figure stock_list_page_ms %.1f\nfigure stock_list_plain_ms %.1f\nfigure stock_summary_ms %.1f\n"
        "figure stock_valuation_ms %.1f\nfigure stock_sums_plain_ms %.1f\nfigure item_ledger_ms %.2f\n"
        "figure item_ledger_plain_ms %.2f\n",
        list, listPlain, summary, value, sumsPlain, ledger, ledgerPlain);
    std::printf(
        "figure stock_list_page_cpu_ms %.1f\nfigure stock_summary_cpu_ms %.1f\nfigure stock_valuation_cpu_ms %.1f\n"
        "figure item_ledger_cpu_ms %.2f\n",
        listCpu, summaryCpu, valueCpu, ledgerCpu);
    st->Close();
  }
  fs::remove_all(dir);
  return 0;
}
