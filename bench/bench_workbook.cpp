// The bill and line workbooks of a big company (500,000 bills of three lines
// unless a count is given): each through the route's handler, with its time,
// size and the peak heap it took, beside the same sheet written from memory.
// Then the line workbook once more in a fresh process that opens the company
// and answers only that: its peak resident size is the figure
// line_workbook_500k_peak_mb (goal < 100).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/sale_context.h"
#include "api/server.h"
#include "core/embed.h"
#include "core/json.h"
#include "core/random.h"
#include "heap_peak.h"
#include "route_server.h"
#include "masks/masks.h"
#include "platform/printer.h"
#include "print/service.h"
#include "sales/sale.h"
#include "sheet/xlsx.h"
#include "sqlite/db.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;


double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

sales::SaleInput billNo(int i) {
  sales::SaleInput in;
  in.ID = "bench-bill-" + std::to_string(1000000 + i);
  in.BillDate = "2026-12-01";
  sales::Money total = 0;
  for (int l = 0; l < 3; ++l) {
    sales::SaleLineInput line;
    line.ItemID = "item-" + std::to_string((i + l) % 50);
    line.Qty = 1 + (i + l) % 4;
    line.Price = 1000 + 100 * ((i + l) % 50);
    total += static_cast<sales::Money>(line.Qty * line.Price);
    in.Lines.push_back(line);
  }
  if (i % 4 == 0) {
    in.Party.Mobile = "98" + std::to_string(10000000 + i % 5000);
    in.Party.Name = "Customer " + std::to_string(i % 5000);
  } else {
    in.Payments.push_back({"cash", total});
  }
  return in;
}

// The whole bill or line workbook through the route's handler: its time,
// size and the peak heap it took beyond what was live before it.
struct Answer {
  double secs = 0, mib = 0, peakMiB = 0;
};
Answer call(const char* what, api::Handler& h, const std::string& target) {
  http::Request q = http::Request::make("GET", target);
  q.remoteAddr = "127.0.0.1:50000";
  bench::SizeOnlyWriter w;
  const long long before = bench::resetPeak();
  const auto start = Clock::now();
  h(q, w);
  Answer a{seconds(Clock::now() - start), w.bytes() / 1048576.0, (bench::heapPeak.load() - before) / 1048576.0};
  std::printf("%-34s status %d  time %7.2f s  answer %7.1f MiB  peak heap %7.1f MiB\n", what, w.status(), a.secs,
              a.mib, a.peakMiB);
  return a;
}

// The floor: a sheet of the same shape written from rows held in memory
// (rows of n bills of three lines), in seconds.
double fromMemory(int bills) {
  sheet::Sheet s;
  s.Name = "Bills with items";
  s.HeadRows = 3;
  s.Rows = {{"Ravi Stores"}, {"Bills with items"}, std::vector<std::string>(14, "Heading")};
  for (int i = 0; i < bills; ++i)
    for (int l = 0; l < 3; ++l)
      s.Rows.push_back({"01-12-2026", "Sale", "A-" + std::to_string(i + 1), "Customer " + std::to_string(i % 5000),
                        "Item number " + std::to_string((i + l) % 50), std::to_string(1 + (i + l) % 4), "pcs",
                        "10.00", "8.47", "18", "1.53", "10.00", l == 0 ? "30.00" : "", l == 0 ? "30.00" : ""});
  const auto start = Clock::now();
  sheet::WriteXLSX([](std::string_view) { return true; }, {s});
  return seconds(Clock::now() - start);
}

constexpr const char* kAnswerFlag = "--line-workbook-of";
constexpr const char* kKeyVar = "ZLM_BENCH_WORKBOOK_KEY";

// The fresh process: opens the company at path (its key in hex in
// kKeyVar) and answers the line workbook of all bills.
int answerLineWorkbook(const std::string& path) {
  const std::string hex = std::getenv(kKeyVar) != nullptr ? std::getenv(kKeyVar) : "";
  std::string key;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::shared_ptr<store::Store> st = store::Store::Open(path, key);
  {
    auto srv = bench::ServerOf(st);
    api::Handler h = srv->Handler();
    std::printf("fresh process before the answer: resident %.1f MiB (at most %.1f so far), heap %.1f MiB\n",
                bench::statusMiB("VmRSS:"), bench::statusMiB("VmHWM:"), bench::heapLive.load() / 1048576.0);
    // The peak from here on is the answer's: what opening the company took
    // before it does not count.
    bench::resetResidentPeak();
    call("line workbook, fresh process", h, "/api/sales?format=xlsx&detail=1");
    const double peak = bench::statusMiB("VmHWM:");
    std::printf("fresh process: resident at most %.1f MiB while answering\n", peak);
    std::FILE* f = std::fopen((path + ".peak").c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%.1f\n", peak) < 0 || std::fclose(f) != 0) return 1;
  }
  st->Close();
  return 0;
}

struct FreshPeak {
  double whole = 0;      // the process's peak resident size, opening the company included
  double answering = 0;  // its peak resident size while it answered
};

// The peak resident sizes in MiB of a fresh process of this program that
// answers the line workbook of the company at path.
FreshPeak freshProcessPeak(const char* self, const std::string& path, const std::string& key) {
  ::setenv(kKeyVar, core::HexEncode(key).c_str(), 1);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/proc/self/exe", self, kAnswerFlag, path.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the fresh process failed\n");
    std::exit(1);
  }
  FreshPeak out{ru.ru_maxrss / 1024.0, -1};
  if (std::FILE* f = std::fopen((path + ".peak").c_str(), "r")) {
    if (std::fscanf(f, "%lf", &out.answering) != 1) out.answering = -1;
    std::fclose(f);
  }
  return out;
}

}  // namespace

// 1,000 bills saved through the real save, then copied in SQL (new ids,
// numbers and save times) up to kBills: a big company in a minute.
int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kAnswerFlag) return answerLineWorkbook(argv[2]);
  const int kBills = argc > 1 ? std::atoi(argv[1]) : 500000;
  constexpr int kSaved = 1000;
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-workbook-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  double peak = 0;
  const std::string path = (dir / "book.db").string(), key = core::RandomBytes(32);
  {
    std::shared_ptr<store::Store> st = store::Store::Open(path, key);
    auto server = bench::ServerOf(st);
    api::Server& srv = *server;
    api::Handler h = srv.Handler();
    {
      http::Request q = http::Request::make(
          "POST", "/api/setup",
          core::DumpJson(core::Json{{"shopName", "Ravi Stores"}, {"sector", "general"}, {"currency", "INR"},
                                    {"taxSystem", "gst"}}));
      q.remoteAddr = "127.0.0.1:50000";
      bench::SizeOnlyWriter w;
      h(q, w);
      if (w.status() != 200) {
        std::fprintf(stderr, "setup failed: %d\n", w.status());
        return 1;
      }
    }
    srv.write([](sqlite::WriteTx& tx) {
      for (int i = 0; i < 50; ++i)
        tx.exec(
            "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
            "VALUES (?, 'general', ?, ?, 1800, '2026-01-01', '2026-01-01')",
            "item-" + std::to_string(i), "Item number " + std::to_string(i), 1000 + 100 * i);
    });
    auto start = Clock::now();
    srv.write([&](sqlite::WriteTx& tx) {
      const company::SaleContext ctx = api::saleContext(srv, tx, "sale");
      for (int i = 0; i < kSaved; ++i) {
        sales::SaleInput in = billNo(i);
        sales::SaveSale(tx, ctx, in);
      }
    });
    // Copies of the saved bills and their lines, kSaved per round.
    srv.write([&](sqlite::WriteTx& tx) {
      auto columns = [&](const char* table) {
        std::vector<std::string> out;
        sqlite::Stmt st = tx.prepare(std::string("SELECT name FROM pragma_table_info('") + table + "')");
        while (st.next()) out.push_back(st.text(0));
        return out;
      };
      auto copy = [&](const char* table, const std::map<std::string, std::string>& change, const char* where) {
        std::string names, values;
        for (const auto& c : columns(table)) {
          names += (names.empty() ? "" : ", ") + c;
          auto it = change.find(c);
          values += (values.empty() ? "" : ", ") + (it == change.end() ? c : it->second);
        }
        return std::string("INSERT INTO ") + table + " (" + names + ") SELECT " + values + " FROM " + table +
               " WHERE " + where;
      };
      const std::string sales = copy("sales",
                                     {{"id", "id || '-' || ?1"},
                                      {"bill_no", "bill_no + ?1 * " + std::to_string(kSaved)},
                                      {"created_at", "created_at || '.' || printf('%06d', ?1)"}},
                                     "id NOT LIKE '%-%-%-%'");
      const std::string lines =
          copy("sale_lines", {{"sale_id", "sale_id || '-' || ?1"}}, "sale_id NOT LIKE '%-%-%-%'");
      for (int k = 1; k < kBills / kSaved; ++k) {
        tx.exec(sales, int64_t(k));
        tx.exec(lines, int64_t(k));
      }
    });
    int64_t count = srv.read([](sqlite::Conn& q) {
      sqlite::Stmt st = q.prepare("SELECT COUNT(*) FROM sales");
      return st.next() ? st.int64(0) : 0;
    });
    std::printf("a company of %lld bills of 3 lines made in %.1f s\n", static_cast<long long>(count),
                seconds(Clock::now() - start));

    call("bill workbook, all bills", h, "/api/sales?format=xlsx");
    Answer lines = call("line workbook, all bills", h, "/api/sales?format=xlsx&detail=1");
    peak = lines.peakMiB;
    // The floor at a fifth of the size, scaled: the rows of all of it held
    // in memory would take gigabytes.
    const double floor = fromMemory(kBills / 5) * 5;
    std::printf("line workbook streamed from the query %.2f s; the same sheet written from memory (scaled from a "
                "fifth) %.2f s: %.2fx  [goal <= 1.5x]\n",
                lines.secs, floor, lines.secs / floor);
    st->Close();
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident size of this program, which made the company %.1f MiB\n", ru.ru_maxrss / 1024.0);
  const FreshPeak fresh = freshProcessPeak(argv[0], path, key);
  std::printf(
      "line workbook peak heap %.1f MiB; a fresh process answering it: peak resident size %.1f MiB while "
      "answering, %.1f MiB with opening the company  [goal < 100 MiB]\n",
      peak, fresh.answering, fresh.whole);
  std::printf("figure line_workbook_500k_peak_mb %.1f\n", fresh.answering);
  fs::remove_all(dir);
  return 0;
}
