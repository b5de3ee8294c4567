// Readers while a writer commits: reader threads read recent bills whole (as
// the bill screen does) on the five-year company, first alone, then while
// the writer commits a small change every millisecond. Each commit makes
// every reader drop its own page cache; the share of their speed the readers
// keep is the figure (target >= 0.8). Measured on the encrypted company with
// the VFS's shared page cache, without it, and on a plain copy of the same
// rows (the raw SQLite floor).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "five_year.h"
#include "sales/sale.h"
#include "sqlite/db.h"
#include "sqlite/vfs.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace zlm;
using Clock = std::chrono::steady_clock;

constexpr int kReaders = 4;
constexpr int kRecent = 20000;  // the bills a counter reads again: the last ones
constexpr auto kPhase = std::chrono::seconds(3);

struct Phase {
  double readsPerSecond = 0;
  int64_t commits = 0;
};

// Reads for one phase, with or without the writer.
Phase run(store::Store& st, bool withWriter) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0}, failures{0}, commits{0};
  std::vector<std::thread> ts;
  for (int r = 0; r < kReaders; ++r)
    ts.emplace_back([&, r] {
      std::mt19937 rnd(unsigned(r + 1));
      int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        std::string id = bench::BillID(bench::kFiveYearBills - 1 - int(rnd() % kRecent));
        try {
          sales::Sale s = st.reader().with([&](sqlite::Conn& q) { return sales::GetSale(q, id); });
          if (s.Lines.empty()) failures++;
        } catch (const std::exception&) {
          failures++;
        }
        n++;
      }
      reads += n;
    });
  std::thread writer;
  if (withWriter)
    writer = std::thread([&] {
      std::mt19937 rnd(99);
      auto next = Clock::now();
      while (!stop.load(std::memory_order_relaxed)) {
        next += std::chrono::milliseconds(1);
        int n = int(rnd() % 90000);
        int64_t more = int64_t(rnd() % 50) * 100;
        sqlite::InTx(st.writer(), [&](sqlite::WriteTx& tx) {
          bench::FiveYearItem it = bench::PlainItem(tx, n);
          tx.exec("UPDATE items SET price = ?, updated_at = ? WHERE id = ?", it.Price + more,
                  "2026-12-15T10:00:00+05:30", it.ID);
        });
        commits++;
        std::this_thread::sleep_until(next);
      }
    });
  auto t0 = Clock::now();
  std::this_thread::sleep_for(kPhase);
  stop = true;
  for (auto& t : ts) t.join();
  if (writer.joinable()) writer.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (failures) throw std::runtime_error(std::to_string(failures.load()) + " bill reads failed");
  return {double(reads) / secs, commits.load()};
}

// Alone, then with the writer: reads per second of each and their ratio.
double keep(const char* what, const bench::FiveYear& fy, std::size_t cacheBytes) {
  sqlite::SetSharedPageCacheBytes(cacheBytes);
  auto st = store::Store::Open(fy.Path, fy.KeyBytes);
  run(*st, false);  // warm: the recent bills in every cache
  // Alone and with the writer take turns; the best of each counts, which
  // keeps other load on the machine out of the ratio.
  Phase alone, busy;
  for (int round = 0; round < 2; ++round) {
    Phase a = run(*st, false), b = run(*st, true);
    if (a.readsPerSecond > alone.readsPerSecond) alone = a;
    if (b.readsPerSecond > busy.readsPerSecond) busy = b;
  }
  st->Close();
  double secs = std::chrono::duration<double>(kPhase).count();
  if (alone.readsPerSecond <= 0 || busy.readsPerSecond <= 0 || busy.commits < 0.3 * secs * 1000)
    throw std::runtime_error(std::string(what) + ": the machine could not run it (reads alone " +
                             std::to_string(alone.readsPerSecond) + "/s, commits " + std::to_string(busy.commits) +
                             " in " + std::to_string(secs) + " s)");
  double k = busy.readsPerSecond / alone.readsPerSecond;
  std::printf("  %-34s alone %8.0f reads/s  with writer %8.0f reads/s (%5.0f commits/s)  keep %.2f\n", what,
              alone.readsPerSecond, busy.readsPerSecond, double(busy.commits) / secs, k);
  std::fflush(stdout);
  return k;
}

}  // namespace

int main() {
  core::SetLogConsole(false);
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-readers-" + std::to_string(::getpid()));
  try {
    bench::FiveYear fy = bench::FiveYearCompany();
    bench::FiveYear plainFy = bench::PlainFiveYear(fy);
    fs::create_directories(dir);
    bench::FiveYear enc = bench::CopyFiveYear(fy, (dir / "enc.db").string());
    bench::FiveYear plain = bench::CopyFiveYear(plainFy, (dir / "plain.db").string());
    std::printf("readers with a writer committing every 1 ms: %d readers reading the last %d of %d bills whole\n",
                kReaders, kRecent, bench::kFiveYearBills);
    const std::size_t kDefault = 64u << 20;
    double floor = keep("plain SQLite (the floor)", plain, kDefault);
    double bare = keep("encrypted, no shared page cache", enc, 0);
    double cached = keep("encrypted, shared page cache", enc, kDefault);
    std::printf("keep encrypted/plain floor %.2f  (without the shared cache %.2f)  [target: keep >= 0.8]\n",
                cached / floor, bare / floor);
    std::printf("figure readers_with_writer_vs_alone %.3f\n", cached);
    std::printf("figure readers_with_writer_vs_alone_plain %.3f\n", floor);
    std::printf("figure readers_with_writer_vs_alone_no_shared_cache %.3f\n", bare);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_readers: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
