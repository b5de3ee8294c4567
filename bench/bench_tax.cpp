// The tax returns on the five-year company: GSTR-1 and GSTR-3B of one month
// and of one financial year, each on one read snapshot as a request reads
// them, beside the floor: plain SQLite statements stepping through the same
// bills (with their parties) and lines of the period. The warm figures are
// the best of a few runs; the first GSTR-1 of a month after the company is
// opened is timed apart, as the running program's first request meets it
// (nothing of the file read by this process yet, as closing the company
// empties the process's cache of its decrypted pages; the operating system's
// cache may hold it): the median of three opens. Targets: a month under
// 200 ms (the first request too), a year under 2 s. When the ten-year
// company is written, the warm GSTR-1 of the month is timed on it too, in
// the same run, and the ratio ten-year/five-year printed (goal <= 1.2).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/log.h"
#include "five_year.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "tax/tax.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

// The rows every return reads, read plainly: the bills of the period with
// their parties' attributes, then their lines.
int64_t plainRows(sqlite::Conn& q, const std::string& from, const std::string& to) {
  int64_t n = 0;
  auto bills = q.query(
      "SELECT s.id, s.vtype, s.series, s.bill_no, s.bill_date, s.party_name, p.attrs, s.pos, s.igst, s.total, "
      "s.cancelled, s.tax_system, s.zr FROM sales s LEFT JOIN parties p ON p.id = s.party_id "
      "WHERE s.vtype IN ('sale', 'sale_return', 'purchase', 'purchase_return') AND s.bill_date BETWEEN ?1 AND ?2",
      from, to);
  while (bills.next()) n += bills.int64(9) != 0;
  auto lines = q.query(
      "SELECT l.sale_id, l.tax_bp, l.hsn, l.unit, l.name, l.qty, l.taxable, l.tax, l.zero_kind "
      "FROM sale_lines l JOIN sales s ON s.id = l.sale_id "
      "WHERE s.vtype IN ('sale', 'sale_return', 'purchase', 'purchase_return') AND s.bill_date BETWEEN ?1 AND ?2",
      from, to);
  while (lines.next()) n += lines.int64(1) != 0;
  return n;
}

// A copy of a company at path, set to Indian GST in its settings.
bench::FiveYear gstCopy(const bench::FiveYear& from, const fs::path& path) {
  bench::FiveYear set = bench::CopyFiveYear(from, path.string());
  std::shared_ptr<store::Store> setting = store::Store::Open(set.Path, set.KeyBytes);
  for (auto [k, v] : {std::pair{"country", "IN"},
                      {"currency", "INR"},
                      {"tax_system", "gst"},
                      {"state", "Maharashtra"},
                      {"tax_id", "27AAPFU0939F1ZV"}})
    setting->PutSetting(k, v);
  setting->Close();
  return set;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_tax");
  const fs::path dir = fs::temp_directory_path() / ("zlm-bench-tax-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  try {
    // A copy: the shop is set to Indian GST in its settings.
    bench::FiveYear set = gstCopy(fy, dir / "set.db");
    // Copied again: a new file, of which the process's shared cache of
    // decrypted pages holds nothing.
    bench::FiveYear work = bench::CopyFiveYear(set, (dir / "zelmora.db").string());
    fs::remove(set.Path);

    struct Period {
      const char *name, *from, *to;
    };
    const Period month{"month", "2025-06-01", "2025-06-30"}, year{"year", "2025-04-01", "2026-03-31"};
    std::shared_ptr<store::Store> st;
    auto snapshot = [&](auto&& fn) {
      sqlite::Tx tx(st->reader());
      return fn(tx.conn());
    };
    // The first request after opening the company, as the route asks it (the
    // return with its portal file), on three opens; the company stays open
    // after the last for the warm figures.
    double firsts[3];
    for (int i = 0; i < 3; ++i) {
      if (st) st->Close();
      st = store::Store::Open(work.Path, work.KeyBytes);
      firsts[i] = bench::BestMs(
          1, [&] { snapshot([&](sqlite::Conn& q) { return tax::GSTR1FilingOf(q, month.from, month.to); }); });
    }
    std::printf("month %s..%s: first GSTR-1 after opening the company %.1f, %.1f, %.1f ms\n", month.from, month.to,
                firsts[0], firsts[1], firsts[2]);
    std::sort(std::begin(firsts), std::end(firsts));
    const double firstMonth = firsts[1];
    double figures[2][3];  // period; GSTR-1, GSTR-3B, plain
    for (int k = 0; k < 2; ++k) {
      const Period& p = k == 0 ? month : year;
      const int runs = k == 0 ? 7 : 3;
      size_t b2cs = 0;
      int64_t payable = 0, rows = 0;
      figures[k][0] = bench::BestMs(
          runs, [&] { b2cs = snapshot([&](sqlite::Conn& q) { return tax::GSTR1Of(q, p.from, p.to); }).B2CS.size(); });
      figures[k][1] = bench::BestMs(runs, [&] {
        payable = snapshot([&](sqlite::Conn& q) { return tax::GSTR3BOf(q, p.from, p.to); }).Payable.CGST;
      });
      figures[k][2] =
          bench::BestMs(runs, [&] { rows = snapshot([&](sqlite::Conn& q) { return plainRows(q, p.from, p.to); }); });
      std::printf(
          "%s %s..%s: GSTR-1 %.1f ms (%zu B2CS rows), GSTR-3B %.1f ms (CGST payable %lld); "
          "plain rows %.1f ms (%lld taxed rows); ratios %.2f and %.2f\n",
          p.name, p.from, p.to, figures[k][0], b2cs, figures[k][1], static_cast<long long>(payable), figures[k][2],
          static_cast<long long>(rows), figures[k][0] / figures[k][2], figures[k][1] / figures[k][2]);
    }
    std::printf("figure gstr1_month_first_ms %.1f  goal < 200\n", firstMonth);
    std::printf(
        "figure gstr1_month_ms %.1f  goal < 200\nfigure gstr3b_month_ms %.1f  goal < 200\n"
        "figure tax_plain_month_ms %.1f\n"
        "figure gstr1_year_ms %.1f  goal < 2000\nfigure gstr3b_year_ms %.1f  goal < 2000\n"
        "figure tax_plain_year_ms %.1f\n",
        figures[0][0], figures[0][1], figures[0][2], figures[1][0], figures[1][1], figures[1][2]);
    const bool slow =
        firstMonth > 200 || figures[0][0] > 200 || figures[0][1] > 200 || figures[1][0] > 2000 || figures[1][1] > 2000;
    if (slow) {
      std::fprintf(stderr, "bench_tax: over target (a month 200 ms, the first request too; a year 2000 ms)\n");
      status = 1;
    }
    if (const std::optional<bench::FiveYear> ten = bench::TenYearCompanyIfWritten("bench_tax")) {
      // The same month on both companies, both open, by turns.
      bench::FiveYear tenWork = gstCopy(*ten, dir / "ten-year.db");
      std::shared_ptr<store::Store> st10 = store::Store::Open(tenWork.Path, tenWork.KeyBytes);
      store::Store* both[2] = {st.get(), st10.get()};
      std::size_t rows[2] = {0, 0};
      const std::array<double, 2> ms = bench::BestMsByTurns(7, [&](int k) {
        sqlite::Tx tx(both[k]->reader());
        rows[k] = tax::GSTR1Of(tx.conn(), month.from, month.to).B2CS.size();
      });
      st10->Close();
      std::printf("GSTR-1 of %s..%s: five-year %.1f ms (%zu B2CS rows), ten-year %.1f ms (%zu B2CS rows)\n", month.from,
                  month.to, ms[0], rows[0], ms[1], rows[1]);
      bench::PrintTenVsFive("gstr1_month", ms[0], ms[1]);
    }
    st->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tax: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(dir);
  return status;
}
