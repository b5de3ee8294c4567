// Reads scale with the reader pool and are untouched by the single writer:
// point reads of items by id from 8 threads through the store's readers
// while one thread commits small writes, against the same reads on one
// connection from one thread. Prints reads per second of each and their
// ratio (close to the core count, up to 8, means reads scale).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/random.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = 20000;
constexpr auto kRun = std::chrono::milliseconds(800);

std::string itemID(int i) { return "item" + std::to_string(i); }

int64_t readOne(zlm::sqlite::Conn& c, int i) {
  return c.oneInt("SELECT price FROM items WHERE id = ?", itemID(i)).value_or(-1);
}

// Point reads on one connection for kRun; reads done.
int64_t readsOnOneConnection(zlm::store::Store& st) {
  auto lease = st.reader().acquire();
  int64_t n = 0, sum = 0;
  auto end = Clock::now() + kRun;
  for (unsigned x = 1; Clock::now() < end; ++n) {
    x = x * 1103515245 + 12345;
    sum += readOne(*lease, static_cast<int>(x % kItems));
  }
  if (sum < 0) std::puts("");
  return n;
}

// Point reads from threads through the pool for kRun, with or without a
// writer committing small transactions all the while.
struct PoolRun {
  int64_t reads = 0, writes = 0;
};
PoolRun readsThroughPool(zlm::store::Store& st, int threads, bool withWriter) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0}, writes{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      int64_t n = 0;
      unsigned x = 7 + t;
      while (!stop) {
        x = x * 1103515245 + 12345;
        st.reader().with([&](zlm::sqlite::Conn& c) { readOne(c, static_cast<int>(x % kItems)); });
        ++n;
      }
      reads += n;
    });
  }
  std::thread writer;
  if (withWriter) {
    writer = std::thread([&] {
      for (int i = 0; !stop; ++i) {
        zlm::sqlite::InTx(st.writer(), [&](zlm::sqlite::WriteTx& c) {
          c.exec("UPDATE items SET price = price + 1 WHERE id = ?", itemID(i % kItems));
        });
        ++writes;
        // About a thousand small commits a second: far busier than any
        // shop, without turning the benchmark into a write benchmark.
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
      }
    });
  }
  std::this_thread::sleep_for(kRun);
  stop = true;
  for (auto& t : ts) t.join();
  if (writer.joinable()) writer.join();
  return {reads.load(), writes.load()};
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-store-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int rc = 0;
  try {
    // Encrypted under a data key, as every company database is.
    auto st = zlm::store::Store::Open((dir / "zelmora.db").string(), zlm::core::RandomBytes(32));
    zlm::sqlite::InTx(st->writer(), [](zlm::sqlite::WriteTx& c) {
      for (int i = 0; i < kItems; ++i)
        c.exec("INSERT INTO items(id, sector, name, price, created_at, updated_at)"
               " VALUES(?, 'general', ?, 100, '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z')",
               itemID(i), "Item " + std::to_string(i));
    });
    const int threads = 8;
    double secs = std::chrono::duration<double>(kRun).count();
    double one = readsOnOneConnection(*st) / secs;
    PoolRun quiet = readsThroughPool(*st, threads, false);
    PoolRun busy = readsThroughPool(*st, threads, true);
    double quietRate = quiet.reads / secs, busyRate = busy.reads / secs;
    std::printf("one connection, 1 thread:          %10.0f reads/s\n", one);
    std::printf("reader pool, %d threads:            %10.0f reads/s\n", threads, quietRate);
    std::printf("reader pool, %d threads + writer:   %10.0f reads/s, %.0f commits/s\n", threads, busyRate,
                busy.writes / secs);
    std::printf("ratio pool+writer / one connection: %.2fx (%u logical processors, pool of %d)\n",
                busyRate / one, zlm::store::ProcessorsAtStart(), st->reader().maxOpen());
    std::printf("ratio pool+writer / pool alone:     %.2f (1.00 = reads untouched by the writer)\n",
                busyRate / quietRate);
    st->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_store: %s\n", e.what());
    rc = 1;
  }
  fs::remove_all(dir);
  return rc;
}
