// Every workbook of the five-year company that grows with the shop's books:
// each answered through the route table by a fresh process that opens a copy
// of the company and answers only that workbook, so no workbook inherits
// another's memory. Each line gives the answer's time and size, the peak heap
// it took beyond what was live before it, and the process's peak resident
// size while it answered (VmHWM, reset just before the answer: the program,
// the open company and the answer together). The resident peak is the
// figure <name>_peak_mb of each workbook, goal < 100 MiB. Period reports ask
// for all five years (2021-04-01 to 2026-03-31), the most a user can ask for.
//
// ZLM_BENCH_ONLY=<figure name> answers that workbook alone; with
// ZLM_BENCH_KEEP=<folder> the company's copy is kept there for the next run.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/server.h"
#include "core/log.h"
#include "core/random.h"
#include "five_year.h"
#include "heap_peak.h"
#include "route_server.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

constexpr double kMiB = 1048576.0;
constexpr double kGoalMiB = 100;
constexpr const char* kAnswerFlag = "--answer-workbook";
constexpr const char* kKeyVar = "ZLM_BENCH_WORKBOOKS_KEY";
constexpr const char* kYears = "from=2021-04-01&to=2026-03-31";

// What the fresh process measured.
struct Answer {
  int status = 0;
  double secs = 0, mib = 0, heapMiB = 0, residentMiB = 0, baseMiB = 0;
};

// The fresh process: opens the company at path (its key in hex in kKeyVar),
// answers target and writes an Answer's figures to out.
int answerOne(const std::string& path, const std::string& target, const std::string& out) {
  core::SetLogConsole(false);
  const char* hex = std::getenv(kKeyVar);
  std::string key;
  if (hex == nullptr || !core::HexDecode(hex, key)) return 2;
  std::shared_ptr<store::Store> st = store::Store::Open(path, key);
  Answer a;
  {
    auto srv = bench::ServerOf(st);
    api::Handler h = srv->Handler();
    http::Request q = http::Request::make("GET", target);
    q.remoteAddr = "127.0.0.1:50000";
    bench::SizeOnlyWriter w;
    a.baseMiB = bench::statusMiB("VmRSS:");
    if (!bench::resetResidentPeak()) return 2;
    const long long before = bench::resetPeak();
    const auto start = Clock::now();
    h(q, w);
    a.secs = std::chrono::duration<double>(Clock::now() - start).count();
    a.residentMiB = bench::statusMiB("VmHWM:");
    a.heapMiB = (bench::heapPeak.load() - before) / kMiB;
    a.status = w.status();
    a.mib = w.bytes() / kMiB;
  }
  st->Close();
  std::FILE* f = std::fopen(out.c_str(), "w");
  if (f == nullptr) return 1;
  const bool ok = std::fprintf(f, "%d %f %f %f %f %f\n", a.status, a.secs, a.mib, a.heapMiB, a.residentMiB,
                               a.baseMiB) > 0;
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

// target answered by a fresh process of this program on the company at path.
Answer answerFresh(const char* self, const std::string& path, const std::string& target, const fs::path& out) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/proc/self/exe", self, kAnswerFlag, path.c_str(), target.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  Answer a;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_workbooks: the fresh process for %s failed\n", target.c_str());
    std::exit(1);
  }
  std::FILE* f = std::fopen(out.c_str(), "r");
  if (f == nullptr || std::fscanf(f, "%d %lf %lf %lf %lf %lf", &a.status, &a.secs, &a.mib, &a.heapMiB,
                                  &a.residentMiB, &a.baseMiB) != 6) {
    std::fprintf(stderr, "bench_workbooks: no figures for %s\n", target.c_str());
    std::exit(1);
  }
  std::fclose(f);
  return a;
}

struct Book {
  std::string figure;  // <figure>_peak_mb
  std::string target;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 && std::string(argv[1]) == kAnswerFlag) return answerOne(argv[2], argv[3], argv[4]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_workbooks");
  // ZLM_BENCH_KEEP=<folder> keeps the copy there and takes it up again on
  // the next run (remove the folder when done).
  const char* keep = std::getenv("ZLM_BENCH_KEEP");
  const fs::path dir =
      keep != nullptr ? fs::path(keep) : fs::temp_directory_path() / ("zlm-bench-workbooks-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench::FiveYear work = fy;
  work.Path = (dir / "zelmora.db").string();
  if (keep == nullptr || !fs::exists(work.Path)) work = bench::CopyFiveYear(fy, work.Path);
  // The largest item group: the longest list of stock by group, which names
  // a group by its name in lower case (the company's group names are ASCII).
  std::string group;
  {
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    group = st->reader().with([](sqlite::Conn& q) {
      return q.oneText("SELECT lower(grp) FROM items GROUP BY lower(grp) ORDER BY COUNT(*) DESC LIMIT 1")
          .value_or("");
    });
    st->Close();
  }
  const std::string years = kYears;
  const std::vector<Book> books = {
      {"stock_value_workbook", "/api/reports/stock-value?format=xlsx&bank=1"},
      {"stock_list_workbook", "/api/reports/stock?format=xlsx"},
      {"stock_summary_workbook", "/api/ledger/stock?format=xlsx&" + years},
      {"stock_by_group_workbook", "/api/lots/attrs?by=group&value=" + bench::escaped(group) + "&format=xlsx"},
      {"batch_workbook", "/api/lots/batches?format=xlsx"},
      {"serial_workbook", "/api/lots/serials?status=all&format=xlsx"},
      {"barcode_workbook", "/api/barcodes?format=xlsx"},
      {"reorder_workbook", "/api/reports/reorder?format=xlsx"},
      {"bill_workbook", "/api/sales?format=xlsx"},
      {"line_workbook", "/api/sales?format=xlsx&detail=1"},
      {"party_workbook", "/api/parties?format=xlsx"},
      {"entry_workbook", "/api/entries?format=xlsx&" + years},
      {"cash_ledger_workbook", "/api/ledger?id=cash&format=xlsx&" + years},
      {"sales_ledger_workbook", "/api/ledger?id=sales&detail=1&format=xlsx&" + years},
      {"debtors_workbook", "/api/ledger/group?id=debtors&format=xlsx&" + years},
      {"day_book_workbook", "/api/reports/day?format=xlsx&" + years},
      {"cash_book_workbook", "/api/reports/cash?id=cash&format=xlsx&" + years},
      {"profit_workbook", "/api/reports/profit?format=xlsx&" + years},
      {"gstr1_workbook", "/api/reports/gstr1?format=xlsx&" + years},
      {"purchase_register_workbook", "/api/reports/purchase-register?format=xlsx&" + years},
  };
  const char* only = std::getenv("ZLM_BENCH_ONLY");
  ::setenv(kKeyVar, core::HexEncode(work.KeyBytes).c_str(), 1);
  std::vector<std::pair<std::string, double>> figures;
  bool failed = false;
  for (const Book& b : books) {
    if (only != nullptr && b.figure != only) continue;
    const Answer a = answerFresh(argv[0], work.Path, b.target, dir / "answer");
    std::printf("%-28s status %d %7.2f s %7.1f MiB sent  peak heap %6.1f MiB  resident %6.1f MiB at most "
                "(%5.1f before)  [goal < %.0f]\n",
                b.figure.c_str(), a.status, a.secs, a.mib, a.heapMiB, a.residentMiB, a.baseMiB, kGoalMiB);
    if (a.status != 200) failed = true;
    figures.emplace_back(b.figure, a.residentMiB);
  }
  if (keep == nullptr) fs::remove_all(dir);
  for (const auto& [name, mib] : figures) std::printf("figure %s_peak_mb %.1f\n", name.c_str(), mib);
  if (failed) {
    std::fprintf(stderr, "bench_workbooks: a workbook was not answered\n");
    return 1;
  }
  return 0;
}
