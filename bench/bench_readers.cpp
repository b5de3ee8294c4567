// Readers while a writer commits: reader threads read recent bills whole (as
// the bill screen does) on the five-year company, first alone, then while
// the writer commits a small change every millisecond. Each commit makes
// every reader drop its own page cache; the share of their speed the readers
// keep is the figure (target >= 0.8). Measured on the encrypted company with
// the VFS's shared page cache, without it, and on a plain copy of the same
// rows (the raw SQLite floor).
//
// The bench runs kReaders reader threads and one writer thread, so it needs
// that many cores; it prints the cores it sees and the load beside its
// figures. Alone and with the writer take turns in short phases, each round
// comparing two phases next to each other (in the order alone-busy, then
// busy-alone), and the median round counts: a change of the machine's load
// between rounds moves both phases of a round alike. Speed is counted twice:
// per second of the clock, and per second of the readers' own time, which
// leaves out the time a reader was ready to run but other work held every
// core (the kernel's scheduler statistics). The figure is the first, what
// the shop sees; the second is printed beside it, since on a loaded
// machine the clock measures the load as much as the writer.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
constexpr auto kPhase = std::chrono::milliseconds(500);
constexpr int kRounds = 10;

struct Phase {
  double readsPerSecond = 0;
  // Per second of the readers' own time: their time less what they spent
  // ready to run but waiting for a core that other work held.
  double readsPerOwnSecond = 0;
  int64_t commits = 0;
};

// Nanoseconds the calling thread has waited for a core so far (the kernel's
// scheduler statistics), or -1 when the kernel does not keep them.
int64_t waitedForCore() {
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/schedstat");
  int64_t ran = 0, waited = -1;
  if (!(in >> ran >> waited)) return -1;
  return waited;
}

// Reads for one phase, with or without the writer.
Phase run(store::Store& st, bool withWriter) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0}, failures{0}, commits{0};
  std::vector<double> ownSpeed(kReaders, 0);
  std::vector<std::thread> ts;
  for (int r = 0; r < kReaders; ++r)
    ts.emplace_back([&, r] {
      std::mt19937 rnd(unsigned(r + 1));
      int64_t n = 0;
      auto start = Clock::now();
      int64_t waitedBefore = waitedForCore();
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
      int64_t waitedAfter = waitedForCore();
      double own = std::chrono::duration<double>(Clock::now() - start).count();
      if (waitedBefore >= 0 && waitedAfter >= waitedBefore) own -= double(waitedAfter - waitedBefore) / 1e9;
      ownSpeed[std::size_t(r)] = own > 0 ? double(n) / own : 0;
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
  double own = 0;
  for (double v : ownSpeed) own += v;
  return {double(reads) / secs, own, commits.load()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double load() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

struct Keep {
  double wall = 0;  // reads per second of the clock, with writer / alone
  double own = 0;   // reads per second of the readers' own time, likewise
};

// Alone and with the writer in turns: the median reads per second of each
// and the median of the rounds' ratios.
Keep keep(const char* what, const bench::FiveYear& fy, std::size_t cacheBytes) {
  sqlite::SetSharedPageCacheBytes(cacheBytes);
  auto st = store::Store::Open(fy.Path, fy.KeyBytes);
  run(*st, false);  // warm: the recent bills in every cache
  run(*st, false);
  std::vector<double> alone, busy, ratios, ownRatios, commits;
  int64_t fewestCommits = INT64_MAX;
  for (int round = 0; round < kRounds; ++round) {
    Phase a, b;
    if (round % 2 == 0) {
      a = run(*st, false);
      b = run(*st, true);
    } else {
      b = run(*st, true);
      a = run(*st, false);
    }
    fewestCommits = std::min(fewestCommits, b.commits);
    commits.push_back(double(b.commits));
    alone.push_back(a.readsPerSecond);
    busy.push_back(b.readsPerSecond);
    ratios.push_back(a.readsPerSecond > 0 ? b.readsPerSecond / a.readsPerSecond : 0);
    ownRatios.push_back(a.readsPerOwnSecond > 0 ? b.readsPerOwnSecond / a.readsPerOwnSecond : 0);
  }
  st->Close();
  double secs = std::chrono::duration<double>(kPhase).count();
  Keep k{median(ratios), median(ownRatios)};
  if (median(alone) <= 0 || median(busy) <= 0 || fewestCommits < 0.3 * secs * 1000)
    throw std::runtime_error(std::string(what) + ": the machine could not run it (reads alone " +
                             std::to_string(median(alone)) + "/s, fewest commits " + std::to_string(fewestCommits) +
                             " in " + std::to_string(secs) + " s)");
  std::printf(
      "  %-32s alone %6.0f reads/s  with writer %6.0f reads/s (%4.0f commits/s)  keep %.2f (rounds %.2f..%.2f)  "
      "on own time keep %.2f (rounds %.2f..%.2f)  load %.1f\n",
      what, median(alone), median(busy), median(commits) / secs, k.wall,
      *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), k.own,
      *std::min_element(ownRatios.begin(), ownRatios.end()), *std::max_element(ownRatios.begin(), ownRatios.end()),
      load());
  std::fflush(stdout);
  return k;
}

}  // namespace

int main() {
  core::SetLogConsole(false);
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-readers-" + std::to_string(::getpid()));
  try {
    if (std::thread::hardware_concurrency() < unsigned(kReaders + 1))
      throw std::runtime_error("needs " + std::to_string(kReaders + 1) + " cores, the machine has " +
                               std::to_string(std::thread::hardware_concurrency()));
    bench::FiveYear fy = bench::FiveYearCompany();
    bench::FiveYear plainFy = bench::PlainFiveYear(fy);
    fs::create_directories(dir);
    bench::FiveYear enc = bench::CopyFiveYear(fy, (dir / "enc.db").string());
    bench::FiveYear plain = bench::CopyFiveYear(plainFy, (dir / "plain.db").string());
    std::printf("readers with a writer committing every 1 ms: %d readers reading the last %d of %d bills whole\n",
                kReaders, kRecent, bench::kFiveYearBills);
    std::printf("threads %d readers + 1 writer on %u cores, load %.1f; %d rounds of %lld ms alone and %lld ms busy\n",
                kReaders, std::thread::hardware_concurrency(), load(), kRounds, (long long)kPhase.count(),
                (long long)kPhase.count());
    const std::size_t kDefault = 64u << 20;
    if (waitedForCore() < 0)
      std::printf("the kernel keeps no scheduler statistics: the own time is the clock's, load included\n");
    Keep floor = keep("plain SQLite (the floor)", plain, kDefault);
    Keep bare = keep("encrypted, no shared page cache", enc, 0);
    Keep cached = keep("encrypted, shared page cache", enc, kDefault);
    std::printf("keep encrypted/plain floor %.2f  (without the shared cache %.2f)  [target: keep >= 0.8]\n",
                cached.wall / floor.wall, bare.wall / floor.wall);
    std::printf("figure readers_with_writer_vs_alone %.3f\n", cached.wall);
    std::printf("figure readers_with_writer_vs_alone_plain %.3f\n", floor.wall);
    std::printf("figure readers_with_writer_vs_alone_no_shared_cache %.3f\n", bare.wall);
    std::printf("figure readers_with_writer_vs_alone_own_time %.3f\n", cached.own);
    std::printf("figure readers_with_writer_vs_alone_plain_own_time %.3f\n", floor.own);
    std::printf("figure readers_with_writer_vs_alone_no_shared_cache_own_time %.3f\n", bare.own);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_readers: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
