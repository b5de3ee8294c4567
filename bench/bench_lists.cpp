// The bill list of the five-year company grown to 500,000 bills (its bills
// copied once in SQL, lines and all): the first page with its count and
// sums, a searched page and the unpaid page, each through the route's
// handler, signed in; then the bill and line workbooks of every bill. Prints
// the time of each answer (the best of a few), its size and the peak heap the
// answer took beyond what was live before it, and the ratio to the raw SQLite
// floor: the same rows read by bare statements (the newest 60 bills by their
// index, and a count of every bill). Growing the company takes minutes: with
// ZLM_BENCH_KEEP=<folder> the grown copy is kept there and the next run takes
// it up at once (remove the folder when done); ZLM_BENCH_QUICK=1 leaves out
// the workbooks. When the ten-year company is written, the first page is
// timed on it (500,000 bills of its own) and on the five-year company as
// written (250,000), in the same run, and the ratio ten-year/five-year
// printed (goal <= 1.2).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/server.h"
#include "core/json.h"
#include "core/log.h"
#include "five_year.h"
#include "heap_peak.h"
#include "route_server.h"
#include "store/store.h"
#include "users/users.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zlm;

constexpr int kBills = 2 * bench::kFiveYearBills;
constexpr int kRounds = 5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string cookie;

// The best time of a few calls, in milliseconds; exits when one fails.
double call(const char* what, api::Handler& h, const std::string& target, int rounds = kRounds) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    http::Request q = http::Request::make("GET", target);
    q.remoteAddr = "127.0.0.1:50000";
    q.headers.set("Cookie", cookie);
    bench::SizeOnlyWriter w;
    const long long before = bench::resetPeak();
    const auto start = Clock::now();
    h(q, w);
    const double secs = seconds(Clock::now() - start);
    if (w.status() != 200) {
      std::fprintf(stderr, "bench_lists: %s answered %d\n", target.c_str(), w.status());
      std::exit(1);
    }
    best = std::min(best, secs);
    if (i + 1 == rounds)
      std::printf("%-34s best of %d %9.1f ms  answer %7.1f MiB  peak heap %7.1f MiB\n", what, rounds, best * 1000,
                  w.bytes() / 1048576.0, (bench::heapPeak.load() - before) / 1048576.0);
  }
  return best * 1000;
}

// The best time of a bare statement read to its end, in milliseconds.
double floorOf(store::Store& st, const std::string& sql) {
  double best = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    st.reader().with([&](sqlite::Conn& q) {
      sqlite::Stmt s = q.prepare(sql);
      while (s.next()) {
      }
      return 0;
    });
    best = std::min(best, seconds(Clock::now() - start));
  }
  return best * 1000;
}

// Signs the owner in through the handler, keeping the cookie; exits when
// that fails.
void signIn(api::Handler& h) {
  http::Request q = http::Request::make("POST", "/api/auth/login", R"({"user":"admin","pin":"1111","device":"Bench"})");
  q.remoteAddr = "127.0.0.1:50000";
  bench::SizeOnlyWriter w;
  h(q, w);
  cookie = w.header().get("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  if (w.status() != 200 || cookie.empty()) {
    std::fprintf(stderr, "bench_lists: sign-in failed: %d\n", w.status());
    std::exit(1);
  }
}

// A copy of a company at path, its server, signed in.
struct Signed {
  std::shared_ptr<store::Store> st;
  std::unique_ptr<api::Server> server;
  api::Handler h;
  std::string cookie;
};

std::unique_ptr<Signed> signedCopy(const bench::FiveYear& company, const fs::path& path) {
  auto c = std::make_unique<Signed>();
  bench::FiveYear work = bench::CopyFiveYear(company, path.string());
  c->st = store::Store::Open(work.Path, work.KeyBytes);
  c->server = bench::ServerOf(c->st);
  c->server->write([&](sqlite::WriteTx& tx) {
    users::SetOwnerPIN(tx, "1111");
    users::SetLoginMode(tx, "all");
  });
  c->h = c->server->Handler();
  signIn(c->h);
  c->cookie = cookie;
  return c;
}

// The first page of the bill list on the five-year and the ten-year
// company, both open and signed in, by turns; prints their figures.
void firstPageTenAgainstFive(const bench::FiveYear& five, const bench::FiveYear& ten, const fs::path& dir) {
  std::unique_ptr<Signed> both[2] = {signedCopy(five, dir / "five-year.db"), signedCopy(ten, dir / "ten-year.db")};
  const std::array<double, 2> ms = bench::BestMsByTurns(kRounds, [&](int k) {
    http::Request q = http::Request::make("GET", "/api/sales?paged=1");
    q.remoteAddr = "127.0.0.1:50000";
    q.headers.set("Cookie", both[k]->cookie);
    bench::SizeOnlyWriter w;
    both[k]->h(q, w);
    if (w.status() != 200) {
      std::fprintf(stderr, "bench_lists: the first page answered %d\n", w.status());
      std::exit(1);
    }
  });
  for (auto& c : both) c->st->Close();
  for (const char* name : {"five-year.db", "ten-year.db"})
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(dir / (std::string(name) + tail));
  std::printf("first page, count and sums: five-year company %.1f ms, ten-year %.1f ms\n", ms[0], ms[1]);
  bench::PrintTenVsFive("bill_list_first_page", ms[0], ms[1]);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::SetLogConsole(false);
  const bench::FiveYear fy = bench::FiveYearCompanyOrExit("bench_lists");
  // ZLM_BENCH_KEEP=<folder> keeps the grown company there and takes it up
  // again on the next run, which then starts at once.
  const char* keep = std::getenv("ZLM_BENCH_KEEP");
  fs::path dir = keep ? fs::path(keep) : fs::temp_directory_path() / ("zlm-bench-lists-" + std::to_string(::getpid()));
  const bool grown = keep && fs::exists(dir / "zelmora.db");
  fs::create_directories(dir);
  double first = 0, searched = 0, unpaid = 0;
  {
    bench::FiveYear work = fy;
    work.Path = (dir / "zelmora.db").string();
    if (!grown) work = bench::CopyFiveYear(fy, work.Path);
    std::shared_ptr<store::Store> st = store::Store::Open(work.Path, work.KeyBytes);
    const std::unique_ptr<api::Server> server = bench::ServerOf(st);
    api::Server& srv = *server;
    api::Handler h = srv.Handler();
    // Every bill and its lines once more, as newer bills: ids, numbers and
    // creation times of their own.
    auto start = Clock::now();
    if (!grown) srv.write([&](sqlite::WriteTx& tx) {
      users::SetOwnerPIN(tx, "1111");
      users::SetLoginMode(tx, "all");
      auto columns = [&](const char* table) {
        std::vector<std::string> out;
        sqlite::Stmt s = tx.prepare(std::string("SELECT name FROM pragma_table_info('") + table + "')");
        while (s.next()) out.push_back(s.text(0));
        return out;
      };
      auto copy = [&](const char* table, const std::map<std::string, std::string>& change) {
        std::string names, values;
        for (const auto& c : columns(table)) {
          names += (names.empty() ? "" : ", ") + c;
          auto it = change.find(c);
          values += (values.empty() ? "" : ", ") + (it == change.end() ? c : it->second);
        }
        return std::string("INSERT INTO ") + table + " (" + names + ") SELECT " + values + " FROM " + table;
      };
      tx.exec(copy("sales", {{"id", "id || '-2'"},
                             {"bill_no", "bill_no + 10000000"},
                             {"return_of", "CASE WHEN return_of = '' THEN '' ELSE return_of || '-2' END"},
                             {"converted_to", "CASE WHEN converted_to = '' THEN '' ELSE converted_to || '-2' END"},
                             {"exchange", "CASE WHEN exchange = '' THEN '' ELSE exchange || '-2' END"},
                             {"created_at", "'2031' || substr(created_at, 5)"}}));
      tx.exec(copy("sale_lines", {{"sale_id", "sale_id || '-2'"}}));
    });
    int64_t count = srv.read([](sqlite::Conn& q) { return *q.oneInt("SELECT COUNT(*) FROM sales"); });
    std::printf("the five-year company grown to %lld bills in %.1f s\n", static_cast<long long>(count),
                seconds(Clock::now() - start));
    if (count < kBills) {
      std::fprintf(stderr, "bench_lists: %lld bills, not %d\n", static_cast<long long>(count), kBills);
      return 1;
    }
    signIn(h);
    // A party of the company, searched by a part of its name.
    std::string name = srv.read([](sqlite::Conn& q) {
      return q.oneText("SELECT party_name FROM sales WHERE party_name <> '' ORDER BY rowid LIMIT 1 OFFSET 1000")
          .value_or("");
    });
    std::string part = name.substr(0, std::min<std::size_t>(name.size(), 8));
    std::printf("searching for \"%s\"\n", part.c_str());
    std::string query;
    for (unsigned char ch : part) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      query += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(hex);
    }

    const double rawPage = floorOf(*st, "SELECT * FROM sales ORDER BY created_at DESC, rowid DESC LIMIT 60");
    const double rawCount = floorOf(*st, "SELECT COUNT(*) FROM sales");
    std::printf("raw floor: newest 60 bills %.2f ms, count of every bill %.2f ms\n", rawPage, rawCount);
    first = call("first page, count and sums", h, "/api/sales?paged=1");
    call("second page", h, "/api/sales?paged=1&offset=60");
    searched = call("searched first page", h, "/api/sales?paged=1&q=" + query);
    unpaid = call("unpaid first page", h, "/api/sales?paged=1&unpaid=1");
    const double floor = rawPage + rawCount;
    std::printf("ratio to the raw floor (page + count, %.2f ms): first %.1fx, searched %.1fx, unpaid %.1fx\n", floor,
                first / floor, searched / floor, unpaid / floor);
    if (!std::getenv("ZLM_BENCH_QUICK")) {
      call("bill workbook, all bills", h, "/api/sales?format=xlsx", 1);
      call("line workbook, all bills", h, "/api/sales?format=xlsx&detail=1", 1);
    }
    st->Close();
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident size of the program %.1f MiB\n", ru.ru_maxrss / 1024.0);
  std::printf("figure bill_list_first_page_ms_500k %.1f\n", first);
  std::printf("figure bill_list_searched_page_ms_500k %.1f\n", searched);
  std::printf("figure bill_list_unpaid_page_ms_500k %.1f\n", unpaid);
  if (const std::optional<bench::FiveYear> ten = bench::TenYearCompanyIfWritten("bench_lists")) {
    firstPageTenAgainstFive(fy, *ten, dir);
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}
