// One stock audit scan on the five-year company (100,000 items, 1,000,000
// lines): an audit of the whole shop is started on a copy, then items are
// scanned by their codes through the store (the item found by code, its
// facts and scope, the stock frozen at its first count, the log row, the
// count row and the answer's listing row), first counts and repeated counts
// alike. Beside it the floor: a plain SQLite transaction that finds the item
// by code, reads its stock and writes the same two rows. Prints the time per
// scan of both and the ratio; the budget is 50 ms a scan.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "five_year.h"
#include "sqlite/db.h"
#include "stock/audits.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;
using Clock = std::chrono::steady_clock;

double msPerScan(int scans, const std::function<void(int)>& one) {
  auto start = Clock::now();
  for (int i = 0; i < scans; ++i) one(i);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / scans;
}

// What a scan writes, without any rule: the item by code, its stock, the log
// row and the count row.
void rawScan(sqlite::WriteTx& tx, const std::string& auditID, const std::string& code) {
  std::string id = tx.oneText("SELECT id FROM items WHERE barcode = ?", code).value_or("");
  double stock = 0;
  {
    auto st = tx.query(
        "SELECT COALESCE((SELECT SUM(qty) FROM opening_stock WHERE item_id = ?1), 0) + "
        "COALESCE((SELECT SUM(stock_qty) FROM sale_lines WHERE item_id = ?1), 0)",
        id);
    if (st.next()) stock = st.real(0);
  }
  const std::string now = core::Timestamp();
  tx.exec(
      "INSERT INTO stock_audit_log (audit_id, item_id, now_qty, how, at, user_name, device) "
      "VALUES (?, ?, 1, 'scan', ?, 'Owner', 'raw')",
      auditID, id, now);
  tx.exec(
      "INSERT INTO stock_audit_items (audit_id, item_id, counted, book, first_at, last_at, last_by) "
      "VALUES (?, ?, 1, ?, ?, ?, 'Owner') ON CONFLICT (audit_id, item_id) DO UPDATE SET counted = counted + 1, "
      "last_at = excluded.last_at",
      auditID, id, stock, now, now);
}

}  // namespace

int main() {
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_audit");
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-audit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  try {
    bench::FiveYear work = bench::CopyFiveYear(fy, (dir / "zelmora.db").string());
    std::shared_ptr<store::Store> st(store::Store::Open(work.Path, work.KeyBytes));
    constexpr int kScans = 300;
    std::vector<std::string> codes;
    st->reader().with([&](sqlite::Conn& q) {
      for (int i = 0; i < kScans; ++i) codes.push_back(bench::PlainItem(q, i * 293).Code);
    });
    std::printf("on the five-year company: %d items, %d bills with %d lines (encrypted)\n", bench::kFiveYearItems,
                bench::kFiveYearBills, bench::kFiveYearLines);

    const stock::AuditActor by{"Owner", "bench"};
    auto startAudit = [&] {
      return sqlite::InTx(
          st->writer(), [&](sqlite::WriteTx& tx) { return stock::StartAudit(tx, fy.Sector, by, stock::AuditInput{}); });
    };
    auto endAudit = [&](const std::string& id) {
      sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { stock::CancelAudit(tx, id, by); });
    };
    int failures = 0;
    auto scan = [&](const std::string& id, const std::string& code) {
      stock::AuditHit hit =
          sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { return stock::AuditScan(tx, id, code, 0, by); });
      if (!hit.Row || !hit.Problem.empty()) ++failures;
    };

    // Untimed first: the pages the scans touch read into the caches.
    stock::Audit warm = startAudit();
    for (int i = 0; i < kScans; ++i) scan(warm.ID, codes[std::size_t(i)]);
    endAudit(warm.ID);

    stock::Audit raw = startAudit();
    const double rawFirst = msPerScan(kScans, [&](int i) {
      sqlite::InTx(st->writer(), [&](sqlite::WriteTx& tx) { rawScan(tx, raw.ID, codes[std::size_t(i)]); });
    });
    endAudit(raw.ID);

    stock::Audit a = startAudit();
    const double first = msPerScan(kScans, [&](int i) { scan(a.ID, codes[std::size_t(i)]); });
    const double again = msPerScan(kScans, [&](int i) { scan(a.ID, codes[std::size_t(i)]); });
    endAudit(a.ID);
    st->Close();

    if (failures) std::printf("%d scans found no item\n", failures);
    std::printf("audit scan  raw %7.3f ms  first count %7.3f ms  again %7.3f ms  first/raw %.1f  (budget 50 ms)\n",
                rawFirst, first, again, first / rawFirst);
    std::printf("figure audit_scan_ms %.3f\nfigure audit_scan_again_ms %.3f\nfigure audit_scan_raw_ms %.3f\n", first,
                again, rawFirst);
    status = failures ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_audit: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
