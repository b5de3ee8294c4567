// The accounts of a busy shop's five years (100,000 items, 20,000 parties,
// 250,000 bills with 1,000,000 lines, 100,000 money vouchers with 300,000
// lines), made by a small generator here: the full-history financial
// statements and one party's balance, each beside a plain SQLite query over
// the same rows (the sums a statement cannot do without). ZLM_BENCH_SCALE
// (a fraction, default 1) shrinks the company for a quick run;
// ZLM_BENCH_KEEP=<folder> keeps the company there and takes it up again on
// the next run instead of generating it anew.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounts/parties.h"
#include "accounts/statements.h"
#include "core/random.h"
#include "stockbook/stockbook.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The CPU time of the calling thread (the reader runs on it), in ms: steadier
// than the wall clock on a busy machine.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The best wall time of a few runs, and the best CPU time in cpu when given.
template <class Fn>
double best(int runs, Fn&& fn, double* cpu = nullptr) {
  double out = 1e18, outCpu = 1e18;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpuMs();
    auto t0 = Clock::now();
    fn();
    out = std::min(out, ms(Clock::now() - t0));
    outCpu = std::min(outCpu, cpuMs() - c0);
  }
  if (cpu) *cpu = outCpu;
  return out;
}

void generate(sqlite::WriteTx& tx, double scale) {
  const auto n = [&](int v) { return std::to_string(std::max(1, static_cast<int>(v * scale))); };
  const std::string items = n(100000), parties = n(20000), bills = n(250000), entries = n(100000);
  tx.execScript(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + items + ") "
      "INSERT INTO items (id, sector, name, price, cost, created_at, updated_at) "
      "SELECT 'i' || i, 'retail', 'Item ' || i, 10000, 6000, 'x', 'x' FROM c;"
      "INSERT INTO opening_stock (item_id, qty, rate, date) SELECT id, 20, 6000, '2021-04-01' FROM items;"
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + parties + ") "
      "INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at, group_id, opening) "
      "SELECT 'p' || i, 'Party ' || i, '9' || printf('%09d', i), '{}', 'x', 'x', "
      "CASE WHEN i % 10 = 0 THEN 'creditors' ELSE 'debtors' END, (i % 7) * 1000 FROM c;"
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + bills + ") "
      "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, bill_disc, "
      "taxable, tax, round_off, total, paid, due, created_at, vtype, sg, cancelled, tax_system, igst) "
      "SELECT 's' || i, 'A', i, date('2021-04-01', '+' || (i % 1825) || ' days'), 'retail', 'inclusive', "
      "CASE WHEN i % 3 = 0 THEN 'p' || (i % " + parties + " + 1) END, 40000, 0, 0, 40000, 7200, 0, 47200, "
      "CASE WHEN i % 3 = 0 THEN 20000 ELSE 47200 END, 0, 'x', "
      "CASE WHEN i % 10 = 0 THEN 'purchase' WHEN i % 50 = 1 THEN 'sale_return' ELSE 'sale' END, "
      "CASE WHEN i % 10 = 0 THEN -1 WHEN i % 50 = 1 THEN -1 ELSE 1 END, "
      "CASE WHEN i % 97 = 0 THEN date('2021-04-01', '+' || (i % 1825 + 3) || ' days') ELSE '' END, 'gst', i % 4 = 0 "
      "FROM c;"
      "INSERT INTO sale_payments (sale_id, ln, mode, amount, ledger) "
      "SELECT id, 1, CASE WHEN rowid % 2 THEN 'cash' ELSE 'upi' END, paid, "
      "CASE WHEN rowid % 2 THEN 'cash' ELSE 'upi' END FROM sales;"
      "WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 4) "
      "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, tax, "
      "amount, stock_qty) SELECT s.id, k.j, 'i' || ((s.rowid * 4 + k.j) % " + items + " + 1), 'x', 'PCS', 1, 11800, "
      "0, 0, 1800, 10000, 1800, 11800, CASE WHEN s.vtype = 'purchase' THEN 1 ELSE -1 END FROM sales s, k;"
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + entries + ") "
      "INSERT INTO entries (id, kind, series, no, date, money, total, created_at, gst_split) "
      "SELECT 'e' || i, 'receipt', 'R', i, date('2021-04-01', '+' || (i % 1825) || ' days'), 'cash', 30000, 'x', "
      "i % 3 FROM c;"
      "INSERT INTO entry_lines (entry_id, ln, account, amount) SELECT id, 0, 'cash', 30000 FROM entries;"
      "INSERT INTO entry_lines (entry_id, ln, account, amount) "
      "SELECT id, 1, 'p:p' || (rowid % " + parties + " + 1), -20000 FROM entries;"
      "INSERT INTO entry_lines (entry_id, ln, account, amount, tax, itc) "
      "SELECT id, 2, 'exp_rent', -11800, 1800, 1 FROM entries;"
      "UPDATE entry_lines SET amount = -10000, tax = 0 WHERE ln = 2;");
}

}  // namespace

int main() {
  const char* s = std::getenv("ZLM_BENCH_SCALE");
  const double scale = s ? std::atof(s) : 1.0;
  const char* keepDir = std::getenv("ZLM_BENCH_KEEP");
  const fs::path dir =
      keepDir ? fs::path(keepDir) : fs::temp_directory_path() / ("zlm-bench-accounts-" + core::NewID());
  const bool reuse = keepDir && fs::exists(dir / "zelmora.db");
  fs::create_directories(dir);
  {
    auto st = store::Store::Open((dir / "zelmora.db").string(), "");
    if (!reuse) {
      auto t0 = Clock::now();
      sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { generate(tx, scale); });
      std::printf("generated the company in %.0f ms (scale %.2f)\n", ms(Clock::now() - t0), scale);
    }

    accounts::Financials f;
    double finCpu = 0;
    const double fin = best(
        3, [&] { f = st->reader().with([&](sqlite::Conn& q) { return accounts::FinancialsOf(q, "", "2026-03-31"); }); },
        &finCpu);
    // The floor: the sums of every bill, payment, voucher line and stock line,
    // plainly, in one pass each.
    double plainCpu = 0;
    const double plain = best(
        3,
        [&] {
          st->reader().with([&](sqlite::Conn& q) {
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
        },
        &plainCpu);
    // Where the statements' time goes.
    double postCpu = 0, stockCpu = 0;
    const double post = best(
        3,
        [&] {
          st->reader().with([&](sqlite::Conn& q) { return accounts::Postings(q, "", "2026-03-31", true).size(); });
        },
        &postCpu);
    const double stock = best(
        3,
        [&] {
          st->reader().with([&](sqlite::Conn& q) { return stockbook::StockValue(q, "2026-03-31", "2026-04-01"); });
        },
        &stockCpu);
    std::printf("postings %.1f ms (CPU %.1f ms), one stock value %.1f ms (CPU %.1f ms)\n", post, postCpu, stock,
                stockCpu);
    accounts::Party p;
    const double party = best(20, [&] {
      p = st->reader().with([&](sqlite::Conn& q) { return accounts::GetParty(q, "p123"); });
    });
    const double partyPlain = best(20, [&] {
      st->reader().with([&](sqlite::Conn& q) {
        return q.oneInt("SELECT (SELECT SUM(total - paid) FROM sales WHERE party_id = 'p123') + "
                        "(SELECT SUM(amount) FROM entry_lines WHERE account = 'p:p123')")
            .value_or(0);
      });
    });
    std::printf(
        "financial statements, full history: %.1f ms, CPU %.1f ms (plain sums %.1f ms, CPU %.1f ms; "
        "CPU ratio %.2f); net profit %lld\n",
        fin, finCpu, plain, plainCpu, finCpu / plainCpu, static_cast<long long>(f.NetProfit));
    std::printf("party balance: %.3f ms (plain query %.3f ms); balance %lld\n", party, partyPlain,
                static_cast<long long>(p.Balance));
    std::printf(
        "figure financials_ms %.1f\nfigure financials_plain_ms %.1f\nfigure financials_cpu_ms %.1f\n"
        "figure financials_plain_cpu_ms %.1f\nfigure party_balance_ms %.3f\n"
        "figure party_balance_plain_ms %.3f\n",
        fin, plain, finCpu, plainCpu, party, partyPlain);
    st->Close();
  }
  if (!keepDir) fs::remove_all(dir);
  return 0;
}
