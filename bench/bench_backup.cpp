// A backup of the five-year company against the disk's own copy speed: the
// company's database file copied with cp, then a whole backup made of it
// (the database file's pages copied into the backup file under the backup's
// key by a few threads, beside the check of the same snapshot, tagged as
// they are written and read back), each timed, with the heap's peak during
// the backup.
// The backup must run at no less than half the speed of cp in bounded memory.
// Ends with "figure" lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/backup.h"
#include "five_year.h"
#include "heap_peak.h"
#include "store/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main() {
  const char* data = std::getenv("ZLM_BENCH_DATA");
  zlm::bench::FiveYear company = zlm::bench::FiveYearCompany(data ? data : "");
  // The company is shared and read-only: the backup runs on a copy of it.
  const fs::path work = fs::temp_directory_path() / ("zlm-bench-backup-" + std::to_string(::getpid()));
  fs::create_directories(work);
  zlm::bench::FiveYear mine = zlm::bench::CopyFiveYear(company, (work / "zelmora.db").string());
  const double mb = static_cast<double>(fs::file_size(mine.Path)) / (1024.0 * 1024.0);

  // cp of the same file, flushed so both figures include the disk.
  const std::string cpTarget = (work / "cp-copy.db").string();
  auto t0 = Clock::now();
  const std::string cmd = "cp '" + mine.Path + "' '" + cpTarget + "' && sync '" + cpTarget + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cp failed\n");
    return 1;
  }
  const double cpSecs = seconds(t0, Clock::now());
  fs::remove(cpTarget);

  double backupSecs = 0;
  long long peak = 0;
  {
    std::shared_ptr<zlm::store::Store> st(zlm::store::Store::Open(mine.Path, mine.KeyBytes));
    zlm::backup::Config c;
    c.DataDir = work.string();
    c.DBPath = mine.Path;
    c.Store = st;
    c.Key = mine.KeyBytes;
    c.Product = "bench";
    auto svc = zlm::backup::Service::New(c);
    const long long base = zlm::bench::resetPeak();
    auto t1 = Clock::now();
    zlm::backup::Entry e = svc->Make(zlm::core::Signal(), "manual");
    backupSecs = seconds(t1, Clock::now());
    peak = zlm::bench::heapPeak.load() - base;
    std::printf("backup %s: %.0f MB of database in %.2f s; cp of the file %.2f s\n", e.Name.c_str(), mb, backupSecs,
                cpSecs);
    st->Close();
  }
  fs::remove_all(work);

  const double ratio = cpSecs / backupSecs;  // 1 = as fast as cp; must be >= 0.5
  std::printf("figure backup_mb_s %.1f\n", mb / backupSecs);
  std::printf("figure cp_mb_s %.1f\n", mb / cpSecs);
  std::printf("figure backup_speed_vs_cp %.2f\n", ratio);
  std::printf("figure backup_heap_peak_mb %.1f\n", static_cast<double>(peak) / (1024.0 * 1024.0));
  return ratio >= 0.5 ? 0 : 1;
}
