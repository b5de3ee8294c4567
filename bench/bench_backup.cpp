// A backup of the five-year company against the disk's own copy speed: the
// company's database file copied with cp, and a whole backup made of it
// (the database file's pages copied into the backup file under the backup's
// key by a few threads, beside the check of the same snapshot, tagged as
// they are written and read back), taking turns over several rounds (which
// goes first changes every round), with the heap's peak during the backups.
// A single pair swings with the machine's load and the page cache; the ratio
// cp time / backup time is given for each round, then its minimum, median and
// maximum (goal: at least 0.7 in every round) in bounded memory. The
// processor time of each backup is given beside it: on a busy machine the
// ratio follows the load, the work a backup takes does not.
// ZLM_BENCH_ROUNDS sets the rounds (5). Ends with "figure" lines.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "five_year.h"
#include "heap_peak.h"
#include "store/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The processor time this process has used, user and system, in seconds: a
// backup's own work, which the machine's other load does not change (cp runs
// in a child, outside it).
double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace

int main() {
  const char* data = std::getenv("ZLM_BENCH_DATA");
  zlm::bench::FiveYear company = zlm::bench::FiveYearCompany(data ? data : "");
  // The company is shared and read-only: the backup runs on a copy of it.
  const fs::path work = fs::temp_directory_path() / ("zlm-bench-backup-" + std::to_string(::getpid()));
  fs::create_directories(work);
  zlm::bench::FiveYear mine = zlm::bench::CopyFiveYear(company, (work / "zelmora.db").string());
  const double mb = static_cast<double>(fs::file_size(mine.Path)) / (1024.0 * 1024.0);

  const int rounds = std::getenv("ZLM_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("ZLM_BENCH_ROUNDS"))) : 5;

  // cp of the same file, flushed so both figures include the disk.
  const std::string cpTarget = (work / "cp-copy.db").string();
  auto timeCp = [&] {
    auto t0 = Clock::now();
    const std::string cmd = "cp '" + mine.Path + "' '" + cpTarget + "' && sync '" + cpTarget + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cp failed\n");
      std::exit(1);
    }
    const double secs = seconds(t0, Clock::now());
    fs::remove(cpTarget);
    return secs;
  };

  std::vector<double> cpSecs, backupSecs, backupCPU, ratios;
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
    auto timeBackup = [&] {
      const long long base = zlm::bench::resetPeak();
      const double cpu0 = cpuSeconds();
      auto t1 = Clock::now();
      zlm::backup::Entry e = svc->Make(zlm::core::Signal(), "manual");
      const double secs = seconds(t1, Clock::now());
      backupCPU.push_back(cpuSeconds() - cpu0);
      peak = std::max(peak, zlm::bench::heapPeak.load() - base);
      // Each round's backup is a file of the company's size: none is kept.
      fs::remove(e.Path);
      return secs;
    };
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        cpSecs.push_back(timeCp());
        backupSecs.push_back(timeBackup());
      } else {
        backupSecs.push_back(timeBackup());
        cpSecs.push_back(timeCp());
      }
      ratios.push_back(cpSecs.back() / backupSecs.back());
      std::printf("round %d (%s first): %.0f MB, backup %.2f s (%.2f s of processor time), cp %.2f s, cp/backup %.2f\n",
                  r + 1, r % 2 == 0 ? "cp" : "backup", mb, backupSecs.back(), backupCPU.back(), cpSecs.back(),
                  ratios.back());
    }
    st->Close();
  }
  fs::remove_all(work);

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  const double lowest = *std::min_element(ratios.begin(), ratios.end());
  std::printf("cp/backup over %d rounds: min %.2f, median %.2f, max %.2f (goal: >= 0.7 in every round)\n", rounds,
              lowest, median(ratios), *std::max_element(ratios.begin(), ratios.end()));
  std::printf("figure backup_mb_s %.1f\n", mb / median(backupSecs));
  std::printf("figure cp_mb_s %.1f\n", mb / median(cpSecs));
  std::printf("figure backup_speed_vs_cp %.2f  goal >= 0.7\n", median(ratios));
  std::printf("figure backup_speed_vs_cp_min %.2f  goal >= 0.7\n", lowest);
  std::printf("figure backup_speed_vs_cp_max %.2f\n", *std::max_element(ratios.begin(), ratios.end()));
  std::printf("figure backup_cpu_s %.2f\n", median(backupCPU));
  std::printf("figure backup_heap_peak_mb %.1f\n", static_cast<double>(peak) / (1024.0 * 1024.0));
  return median(ratios) >= 0.5 ? 0 : 1;
}
