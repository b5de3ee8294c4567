// Ledgers and books on the five-year company: the ledger of the busiest
// party over one financial year, the ledger of the busiest bank ledger over
// the same year, and the day book and the cash book of one day, each the
// best of a few runs beside a plain SQLite query that reads the same rows
// (the floor the report cannot go under), and a check that a money ledger's
// pages and folds are its whole rows sliced. Ends with "figure" lines. When
// the ten-year company is written, the party ledger and the day book are
// timed on it too, in the same run and by the same code as on the five-year
// company, and the ratio ten-year/five-year printed (goal <= 1.2: a year's
// or a day's report must not grow with the years kept).
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "accounts/daybook.h"
#include "accounts/ledgers.h"
#include "accounts/postings.h"
#include "accounts/statements.h"
#include "core/errors.h"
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
constexpr const char* kDay = "2024-11-15";
// A day near the start of the books: its stock is read up from the first line
// rather than back from the kept totals.
constexpr const char* kEarlyDay = "2021-09-15";

// Reads every row of a statement, as a report would before shaping them.
template <class... A>
int64_t drain(sqlite::Conn& q, const std::string& sql, const A&... args) {
  sqlite::Stmt st = q.query(sql, args...);
  int64_t n = 0;
  while (st.next()) ++n;
  return n;
}

// The best of `runs` runs of fn in CPU time of the process, in milliseconds:
// on a loaded machine steadier than the wall clock.
template <class Fn>
double bestCpuMs(int runs, Fn&& fn) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double start = now();
    fn();
    best = std::min(best, now() - start);
  }
  return best;
}

// The party with the most bills in the year ("p:" and its id).
std::string busiestParty(store::Store& st) {
  const std::string party = st.reader().with([&](sqlite::Conn& q) {
    return q
        .oneText(
            "SELECT party_id FROM sales WHERE bill_date BETWEEN ?1 AND ?2 AND party_id IS NOT NULL "
            "GROUP BY party_id ORDER BY count(*) DESC LIMIT 1",
            kFrom, kTo)
        .value_or("");
  });
  if (party.empty()) throw core::Error("bench_ledgers: no party has a bill in the year");
  return "p:" + party;
}

// The party ledger of the year and the day book of the day on the five-year
// and the ten-year company, both open, timed by turns; prints their figures.
void tenAgainstFive(store::Store& five, store::Store& ten) {
  store::Store* both[2] = {&five, &ten};
  const std::string party[2] = {busiestParty(five), busiestParty(ten)};
  int64_t partyRows[2] = {0, 0};
  std::size_t dayRows[2] = {0, 0};
  const std::array<double, 2> partyMs = bench::BestMsByTurns(5, [&](int k) {
    partyRows[k] = both[k]->reader().with([&](sqlite::Conn& q) {
      return accounts::LedgerIn(q, party[k], kFrom, kTo, store::Page{0, 100}, false, "").Total;
    });
  });
  const std::array<double, 2> dayMs = bench::BestMsByTurns(3, [&](int k) {
    dayRows[k] =
        both[k]->reader().with([&](sqlite::Conn& q) { return accounts::DayBookOf(q, kDay, kDay).Vouchers.size(); });
  });
  // The day book's stock by group alone (its walk of the stockable items
  // over the day), so the rest of the day book shows beside it.
  const std::array<double, 2> stockMs = bench::BestMsByTurns(3, [&](int k) {
    both[k]->reader().with([&](sqlite::Conn& q) {
      stockbook::EachItemOverPeriod(q, kDay, kDay, accounts::AddDays(kDay, 1), [](const stockbook::ItemPeriod&) {});
      return 0;
    });
  });
  std::printf("party ledger, one year: five-year %.1f ms (%lld rows), ten-year %.1f ms (%lld rows)\n", partyMs[0],
              static_cast<long long>(partyRows[0]), partyMs[1], static_cast<long long>(partyRows[1]));
  std::printf("day book, one day: five-year %.1f ms (%zu bill rows), ten-year %.1f ms (%zu bill rows)\n", dayMs[0],
              dayRows[0], dayMs[1], dayRows[1]);
  std::printf("day book's stock walk alone: five-year %.1f ms, ten-year %.1f ms; the rest: %.1f ms, %.1f ms\n",
              stockMs[0], stockMs[1], dayMs[0] - stockMs[0], dayMs[1] - stockMs[1]);
  bench::PrintTenVsFive("party_ledger", partyMs[0], partyMs[1]);
  bench::PrintTenVsFive("day_book", dayMs[0], dayMs[1]);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_ledgers");
  const std::optional<bench::FiveYear> ten = bench::TenYearCompanyIfWritten("bench_ledgers");
  const fs::path dir = fs::temp_directory_path() / ("zlm-bench-ledgers-" + std::to_string(::getpid()));
  bool differs = false;
  fs::create_directories(dir);
  {
    // A copy: opening a store may write.
    bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    auto read = [&](auto&& fn) { return st->reader().with(fn); };

    // The party with the most bills in the year, and the bank ledger that
    // took the most payments.
    std::string party, bank;
    read([&](sqlite::Conn& q) {
      party = q.oneText(
                   "SELECT party_id FROM sales WHERE bill_date BETWEEN ?1 AND ?2 AND party_id IS NOT NULL "
                   "GROUP BY party_id ORDER BY count(*) DESC LIMIT 1",
                   kFrom, kTo)
                  .value_or("");
      bank = q.oneText(
                  "SELECT p.ledger FROM sale_payments p JOIN accounts a ON a.id = p.ledger "
                  "WHERE a.group_id = 'bank_accounts' GROUP BY p.ledger ORDER BY count(*) DESC LIMIT 1")
                 .value_or("upi");
      return 0;
    });
    const std::string partyKey = "p:" + party;
    const store::Page page{0, 100};

    accounts::Ledger pl, bl;
    const double partyMs = bench::BestMs(5, [&] {
      pl = read([&](sqlite::Conn& q) { return accounts::LedgerIn(q, partyKey, kFrom, kTo, page, false, ""); });
    });
    const double partyPlain = bench::BestMs(5, [&] {
      read([&](sqlite::Conn& q) {
        return drain(q,
                     "SELECT s.id, s.bill_date, s.total, p.amount FROM sales s LEFT JOIN sale_payments p "
                     "ON p.sale_id = s.id WHERE s.party_id = ?1 AND s.bill_date <= ?3",
                     party, kFrom, kTo) +
               drain(q, "SELECT amount FROM entry_lines WHERE account = ?1", partyKey);
      });
    });
    const double bankMs = bench::BestMs(5, [&] {
      bl = read([&](sqlite::Conn& q) { return accounts::LedgerIn(q, bank, kFrom, kTo, page, false, ""); });
    });
    const double bankCpu = bestCpuMs(
        5, [&] { read([&](sqlite::Conn& q) { return accounts::LedgerIn(q, bank, kFrom, kTo, page, false, ""); }); });
    const double bankPlain = bench::BestMs(5, [&] {
      read([&](sqlite::Conn& q) {
        return drain(q,
                     "SELECT s.id, s.bill_date, p.amount FROM sales s JOIN sale_payments p ON p.sale_id = s.id "
                     "WHERE s.bill_date <= ?2 AND p.ledger = ?1",
                     bank, kTo);
      });
    });

    // A page of a money ledger and a fold are read apart from the whole
    // ledger's rows; they must be that ledger sliced, or the figures mean
    // nothing.
    for (const std::string& key : {bank, std::string("cash")}) {
      const accounts::Ledger whole =
          read([&](sqlite::Conn& q) { return accounts::LedgerIn(q, key, kFrom, kTo, store::Page{}, false, ""); });
      const int64_t n = whole.Total;
      int checked = 0, wrong = 0;
      for (const store::Page& p : {page, store::Page{n / 3, 100}, store::Page{n / 2 + 7, 250}, store::Page{n - 50, 100}}) {
        accounts::Ledger want = whole;
        const auto [a, e] = p.span(whole.Rows.size());
        want.Rows.assign(whole.Rows.begin() + static_cast<std::ptrdiff_t>(a),
                         whole.Rows.begin() + static_cast<std::ptrdiff_t>(e));
        const accounts::Ledger got =
            read([&](sqlite::Conn& q) { return accounts::LedgerIn(q, key, kFrom, kTo, p, false, ""); });
        ++checked;
        wrong += accounts::LedgerJson(got).dump() != accounts::LedgerJson(want).dump();
      }
      for (const char* fold : {"day", "month"}) {
        accounts::Ledger want = whole;
        want.Periods = accounts::LedgerPeriods(whole.Rows, whole.Opening, whole.From, whole.To, fold);
        want.Total = static_cast<int64_t>(want.Periods.size());
        want.Rows.clear();
        const accounts::Ledger got =
            read([&](sqlite::Conn& q) { return accounts::LedgerIn(q, key, kFrom, kTo, store::Page{}, false, fold); });
        ++checked;
        wrong += accounts::LedgerJson(got).dump() != accounts::LedgerJson(want).dump();
      }
      std::printf("%s ledger, one year (%lld rows): %d pages and folds of %d differ from the whole ledger\n",
                  key.c_str(), static_cast<long long>(n), wrong, checked);
      differs = differs || wrong != 0;
    }

    // Where the bank ledger's time goes: the sum of what came before the year.
    {
      const bool split = read([&](sqlite::Conn& q) { return accounts::SplitsGST(q); });
      const double before = bench::BestMs(3, [&] {
        read([&](sqlite::Conn& q) { return accounts::PostedUpTo(q, bank, accounts::AddDays(kFrom, -1), split); });
      });
      // A fold reads only each row's date and amount; a page deep in the
      // year reads those and then the days it shows.
      const double month = bestCpuMs(3, [&] {
        read([&](sqlite::Conn& q) { return accounts::LedgerIn(q, bank, kFrom, kTo, page, false, "month"); });
      });
      const double deep = bestCpuMs(3, [&] {
        read([&](sqlite::Conn& q) {
          return accounts::LedgerIn(q, bank, kFrom, kTo, store::Page{bl.Total / 2, 100}, false, "");
        });
      });
      std::printf("bank ledger parts: sum before the year %.1f ms; CPU: by month %.1f ms, a page mid-year %.1f ms\n",
                  before, month, deep);
    }

    // With ZLM_BENCH_PARTS set: the statements a bank ledger's year is made
    // of, each alone.
    if (std::getenv("ZLM_BENCH_PARTS")) {
      const char* parts[] = {
          "SELECT p.day, p.sg * p.amount FROM sale_payments p WHERE (CASE WHEN p.ledger <> '' THEN p.ledger ELSE "
          "p.mode END) = ?1 AND p.books AND p.day >= ?2 AND p.day <= ?3",
          "SELECT p.day, p.mode, p.sg * p.amount FROM sale_payments p WHERE (CASE WHEN p.ledger <> '' THEN p.ledger "
          "ELSE p.mode END) = ?1 AND p.books AND p.day >= ?2 AND p.day <= ?3",
          "SELECT b.id, b.vtype, b.series || '-' || b.bill_no, p.day, b.created_at, b.party_name, p.mode, "
          "p.sg * p.amount FROM sale_payments p CROSS JOIN sales b ON b.id = p.sale_id WHERE (CASE WHEN p.ledger <> "
          "'' THEN p.ledger ELSE p.mode END) = ?1 AND p.books AND p.day >= ?2 AND p.day <= ?3",
          "SELECT b.id, b.vtype, b.series || '-' || b.bill_no, p.day, b.created_at, b.party_name, p.mode, "
          "p.sg * p.amount FROM sale_payments p CROSS JOIN sales b ON b.id = p.sale_id WHERE (CASE WHEN p.ledger <> "
          "'' THEN p.ledger ELSE p.mode END) = ?1 AND p.books AND p.day >= ?2 AND p.day <= ?3 "
          "ORDER BY p.day, b.created_at, b.id",
          "SELECT e.id, e.kind, e.series || '-' || e.no, e.date, e.created_at, e.party_name, e.narration, l.amount "
          "FROM entry_lines l CROSS JOIN entries e ON e.id = l.entry_id WHERE l.account = ?1 AND e.date >= ?2 "
          "AND e.date <= ?3",
          "SELECT count(*), ?2, ?3 FROM entry_lines WHERE account = ?1",
          "SELECT count(*), ?1 FROM entries WHERE date >= ?2 AND date <= ?3",
      };
      // The ledger's own statement of the year's rows, as prepared.
      const std::string rowsSql = read([&](sqlite::Conn& q) {
        accounts::LedgerIn(q, bank, kFrom, kTo, store::Page{0, 100}, false, "");
        return q.oneText("SELECT sql FROM sqlite_stmt WHERE sql LIKE '%ORDER BY d, created_at, id, seq%' AND sql NOT LIKE '%sqlite_stmt%' LIMIT 1")
            .value_or("");
      });
      const bool split = read([&](sqlite::Conn& q) { return accounts::SplitsGST(q); });
      const double rowsMs = bench::BestMs(3, [&] {
        read([&](sqlite::Conn& q) { return drain(q, rowsSql, std::string(kFrom), std::string(kTo), bank, split ? 1 : 0); });
      });
      std::printf("%8.1f ms  the ledger's rows statement\n", rowsMs);
      read([&](sqlite::Conn& q) {
        sqlite::Stmt plan = q.query("EXPLAIN QUERY PLAN " + rowsSql, std::string(kFrom), std::string(kTo), bank, 0);
        while (plan.next()) std::printf("            %s\n", plan.text(3).c_str());
        return 0;
      });
      for (const char* sql : parts) {
        const double t = bench::BestMs(3, [&] { read([&](sqlite::Conn& q) { return drain(q, sql, bank, kFrom, kTo); }); });
        std::printf("%8.1f ms  %s\n", t, sql);
        read([&](sqlite::Conn& q) {
          sqlite::Stmt plan = q.query(std::string("EXPLAIN QUERY PLAN ") + sql, bank, kFrom, kTo);
          while (plan.next()) std::printf("            %s\n", plan.text(3).c_str());
          return 0;
        });
      }
    }

    accounts::DayBook db;
    const double dayMs =
        bench::BestMs(3, [&] { db = read([&](sqlite::Conn& q) { return accounts::DayBookOf(q, kDay, kDay); }); });
    const double dayPlain = bench::BestMs(3, [&] {
      read([&](sqlite::Conn& q) {
        return drain(q,
                     "SELECT vtype, count(*), sum(total), sum(paid), sum(due) FROM sales WHERE bill_date = ?1 "
                     "GROUP BY vtype",
                     kDay) +
               drain(q,
                     "SELECT p.ledger, sum(p.amount) FROM sales s JOIN sale_payments p ON p.sale_id = s.id "
                     "WHERE s.bill_date < ?1 GROUP BY p.ledger",
                     kDay) +
               drain(q, "SELECT party_id, sum(total - paid) FROM sales WHERE party_id IS NOT NULL GROUP BY party_id");
      });
    });
    const double dayCpu =
        bestCpuMs(3, [&] { read([&](sqlite::Conn& q) { return accounts::DayBookOf(q, kDay, kDay); }); });
    accounts::DayBook early;
    const double earlyMs = bench::BestMs(
        3, [&] { early = read([&](sqlite::Conn& q) { return accounts::DayBookOf(q, kEarlyDay, kEarlyDay); }); });
    const double earlyCpu =
        bestCpuMs(3, [&] { read([&](sqlite::Conn& q) { return accounts::DayBookOf(q, kEarlyDay, kEarlyDay); }); });
    // Where the day book's time goes.
    {
      const std::string before = accounts::AddDays(kDay, -1);
      const double moves =
          bench::BestMs(1, [&] { read([&](sqlite::Conn& q) { return accounts::Movements(q, "", before, true).size(); }); });
      const double day =
          bench::BestMs(1, [&] { read([&](sqlite::Conn& q) { return accounts::Postings(q, kDay, kDay, true).size(); }); });
      const double stock =
          bench::BestMs(1, [&] { read([&](sqlite::Conn& q) { return stockbook::StockValue(q, kDay, kDay); }); });
      std::printf("day book parts: postings before the day %.1f ms, of the day %.1f ms, one stock value %.1f ms\n",
                  moves, day, stock);
      // The rows the day book's stock reads, each statement alone (CPU).
      const double items = bestCpuMs(3, [&] {
        read([&](sqlite::Conn& q) {
          return drain(q, "SELECT i.id, COALESCE(i.group_id, ''), i.cost FROM items i WHERE i.stockable = 1");
        });
      });
      const double kept = bestCpuMs(
          3, [&] { read([&](sqlite::Conn& q) { return drain(q, "SELECT item_id, qin - qout, bqty, bval FROM item_line_sums"); }); });
      const double after = bestCpuMs(3, [&] {
        read([&](sqlite::Conn& q) {
          return drain(q,
                       "SELECT item_id, day, stock_qty, taxable, buy FROM sale_lines INDEXED BY sale_lines_day "
                       "WHERE stock_qty <> 0 AND day >= ?1",
                       kDay);
        });
      });
      std::printf("day book stock rows (CPU): items %.1f ms, kept sums %.1f ms, lines from the day on %.1f ms\n", items,
                  kept, after);
    }
    accounts::CashBook cb;
    const double cashMs = bench::BestMs(
        5, [&] { cb = read([&](sqlite::Conn& q) { return accounts::CashBookOf(q, "cash", kDay, kDay, page); }); });
    const double cashCpu = bestCpuMs(
        5, [&] { read([&](sqlite::Conn& q) { return accounts::CashBookOf(q, "cash", kDay, kDay, page); }); });
    const double cashPlain = bench::BestMs(5, [&] {
      read([&](sqlite::Conn& q) {
        return drain(q,
                     "SELECT s.id, s.bill_date, p.amount FROM sales s JOIN sale_payments p ON p.sale_id = s.id "
                     "WHERE s.bill_date <= ?1 AND p.ledger = 'cash'",
                     kDay);
      });
    });

    std::printf("party ledger, one year (%s, %lld rows): %.1f ms, plain query %.1f ms, ratio %.2f\n", partyKey.c_str(),
                static_cast<long long>(pl.Total), partyMs, partyPlain, partyMs / partyPlain);
    std::printf("bank ledger, one year (%s, %lld rows): %.1f ms, plain query %.1f ms, ratio %.2f\n", bank.c_str(),
                static_cast<long long>(bl.Total), bankMs, bankPlain, bankMs / bankPlain);
    std::printf("day book, one day (%zu bill rows, %zu money ledgers): %.1f ms, plain queries %.1f ms, ratio %.2f\n",
                db.Vouchers.size(), db.Money.size(), dayMs, dayPlain, dayMs / dayPlain);
    std::printf("day book, one early day (%zu bill rows): %.1f ms\n", early.Vouchers.size(), earlyMs);
    std::printf("cash book, one day (%lld rows): %.1f ms, plain query %.1f ms, ratio %.2f\n",
                static_cast<long long>(cb.Book.Total), cashMs, cashPlain, cashMs / cashPlain);
    std::printf("goals: ledgers of a year under 100 ms, a day's books under 200 ms\n");
    std::printf("figure party_ledger_year_ms %.1f\nfigure party_ledger_year_plain_ms %.1f\n", partyMs, partyPlain);
    std::printf("figure bank_ledger_year_ms %.1f\nfigure bank_ledger_year_plain_ms %.1f\n", bankMs, bankPlain);
    std::printf("figure day_book_ms %.1f\nfigure day_book_plain_ms %.1f\n", dayMs, dayPlain);
    std::printf("figure day_book_early_ms %.1f\n", earlyMs);
    std::printf("figure cash_book_ms %.1f\nfigure cash_book_plain_ms %.1f\n", cashMs, cashPlain);
    std::printf("figure day_book_cpu_ms %.1f\nfigure day_book_early_cpu_ms %.1f\nfigure cash_book_cpu_ms %.1f\n", dayCpu,
                earlyCpu, cashCpu);
    std::printf("figure bank_ledger_year_cpu_ms %.1f\n", bankCpu);
    if (ten) {
      bench::FiveYear work10 = bench::CopyFiveYear(*ten, (dir / "ten-year.db").string());
      std::shared_ptr<store::Store> st10 = store::Store::Open(work10.Path, work10.KeyBytes);
      tenAgainstFive(*st, *st10);
      st10->Close();
    }
    st->Close();
  }
  fs::remove_all(dir);
  return differs ? 1 : 0;
}
