#pragma once
// The five-year company: the encrypted company database of a busy shop's five
// years, which every benchmark runs on. 100,000 items (English and Hindi
// names in six groups, one in twenty with a six-digit model number in its
// name, a brand and a size each, primary code "890" followed
// by 1000000 + n and an extra code "X" followed by n, for item n; one in
// twenty kept by batch, one in a hundred by serial number), 20,000 parties, 250,000 bills
// with 1,000,000 lines (cash and credit sales, purchases that bring in 50,000
// batches and 20,000 serial numbers), and 100,000 money vouchers with 300,000
// lines in date order (receipts and payments that settle part of the credit
// sales and purchases bill by bill, contras between cash and bank, journals,
// expenses with tax). It is written through the domains' own
// save functions, in large transactions, from a seeded random source, so the
// same generator version always writes the same company; it is written once
// and kept under the build folder (bench-data/five-year-v<version>/), and
// later runs open it again.
//
// Thread safety: FiveYearCompany may be called from one thread at a time.
// Ownership: the answer holds the key registration the database opens under.
// Errors: throws core::Error when the company cannot be written or read.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::bench {

// What the company holds.
inline constexpr int kFiveYearItems = 100000;
inline constexpr int kFiveYearParties = 20000;
inline constexpr int kFiveYearBills = 250000;
inline constexpr int kFiveYearLines = 1000000;
inline constexpr int kFiveYearBatches = 50000;
inline constexpr int kFiveYearSerials = 20000;
inline constexpr int kFiveYearEntries = 100000;
inline constexpr int kFiveYearEntryLines = 300000;  // stored lines, the money line included

struct FiveYear {
  std::string Path;      // the database file
  std::string KeyBytes;  // its 32-byte data key, for store::Store::Open
  std::string Sector;    // the shop's business type
};

// The five-year company, written first when the cache has none of this
// generator's version. dir: where the cache lives; empty for the build
// folder's bench-data (or $ZLM_BENCH_DATA). Prints a line while it writes.
FiveYear FiveYearCompany(const std::string& dir = "");

// The five-year company for the benchmark named `bench` (the cache's own
// folder); when it cannot be had, says why on stderr and ends the program
// with status 1, so a benchmark never prints figures of nothing.
FiveYear FiveYearCompanyOrExit(std::string_view bench);

// The best of `runs` timings of fn, in milliseconds.
template <class Fn>
double BestMs(int runs, Fn&& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The processor time of this process so far, in milliseconds: on a loaded
// machine the wall-clock figures grow with the load, the CPU time much less.
inline double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The same rows in a plain (unencrypted) database, for the raw SQLite floor:
// made from the company once and kept beside it.
FiveYear PlainFiveYear(const FiveYear& company);

// Item n (0 <= n < 90,000) of those kept neither by batch nor by serial
// number: its id (made by the items domain, so looked up by its code), code
// and price. Party p's mobile number; bill n's id (0 <= n < kFiveYearBills;
// a purchase or a sale).
struct FiveYearItem {
  std::string ID;
  std::string Code;
  int64_t Price;
};
FiveYearItem PlainItem(sqlite::Conn& q, int n);
std::string PartyMobile(int p);
std::string BillID(int n);

// A copy of the company in a file of its own (for a benchmark that changes
// it), made with the same key.
FiveYear CopyFiveYear(const FiveYear& from, const std::string& path);

}  // namespace zlm::bench
