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
// The ten-year company (kTenYearSize) is written by the same generator, twice
// as big and over twice the years, in its own folder (ten-year-v<version>/):
// beside the five-year company it shows whether an answer grows with the
// years kept.
//
// Thread safety: FiveYearCompany may be called from one thread at a time.
// Ownership: the answer holds the key registration the database opens under.
// Errors: throws core::Error when the company cannot be written or read.
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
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

// How big a company the generator writes: the same chapters, in the same
// order, from the same seeded source, only more of each. Bills and money
// vouchers are spread evenly over Years years from 1 April of FirstYear.
// The purchases bringing batches (ten a bill) and serial numbers (ten a
// bill) in fall on every 50th and 125th bill, so Bills must be 5 times
// Batches and 12.5 times Serials.
struct CompanySize {
  const char* Name;  // "five-year": in messages and in the cache folder's name
  int Version;       // the generator version of this size's cache folder
  const char* Shop;  // the shop's name
  int FirstYear;
  int Years;
  int Items, Parties, Bills, Lines, Batches, Serials, Entries;
  int EntryLines;  // stored lines, the money line included
};

inline constexpr CompanySize kFiveYearSize{.Name = "five-year",
                                           .Version = 3,
                                           .Shop = "Five Year Stores",
                                           .FirstYear = 2021,
                                           .Years = 5,
                                           .Items = kFiveYearItems,
                                           .Parties = kFiveYearParties,
                                           .Bills = kFiveYearBills,
                                           .Lines = kFiveYearLines,
                                           .Batches = kFiveYearBatches,
                                           .Serials = kFiveYearSerials,
                                           .Entries = kFiveYearEntries,
                                           .EntryLines = kFiveYearEntryLines};
// The ten-year company: twice the bills, lines, batches, serial numbers and
// money vouchers, twice the items and parties, over ten years ending where
// the five-year company's end (April 2016 to March 2026): as many bills a
// day, so a day's or a month's report reads as much on both, over twice the
// history.
inline constexpr CompanySize kTenYearSize{.Name = "ten-year",
                                          .Version = 1,
                                          .Shop = "Ten Year Stores",
                                          .FirstYear = 2016,
                                          .Years = 10,
                                          .Items = 2 * kFiveYearItems,
                                          .Parties = 2 * kFiveYearParties,
                                          .Bills = 2 * kFiveYearBills,
                                          .Lines = 2 * kFiveYearLines,
                                          .Batches = 2 * kFiveYearBatches,
                                          .Serials = 2 * kFiveYearSerials,
                                          .Entries = 2 * kFiveYearEntries,
                                          .EntryLines = 2 * kFiveYearEntryLines};

struct FiveYear {
  std::string Path;                          // the database file
  std::string KeyBytes;                      // its 32-byte data key, for store::Store::Open
  std::string Sector;                        // the shop's business type
  const CompanySize* Size = &kFiveYearSize;  // what it holds
};

// The five-year company, written first when the cache has none of this
// generator's version. dir: where the cache lives; empty for the build
// folder's bench-data (or $ZLM_BENCH_DATA). Prints a line while it writes.
FiveYear FiveYearCompany(const std::string& dir = "");

// The five-year company for the benchmark named `bench` (the cache's own
// folder); when it cannot be had, says why on stderr and ends the program
// with status 1, so a benchmark never prints figures of nothing.
FiveYear FiveYearCompanyOrExit(std::string_view bench);

// The ten-year company (kTenYearSize), written first when the cache has none
// of its version. dir: where the cache lives; empty for $ZLM_BENCH_DATA_10Y,
// else the five-year company's cache folder.
FiveYear TenYearCompany(const std::string& dir = "");

// The ten-year company for the benchmark named `bench`, when it is already
// written; writing it takes about an hour, so a benchmark never does. When
// it is not there, says so on stdout and answers nothing: the benchmark then
// prints its five-year figures only.
std::optional<FiveYear> TenYearCompanyIfWritten(std::string_view bench);

// A company of the given size, written first when the cache has none.
FiveYear CompanyOfSize(const CompanySize& size, const std::string& dir);

// Prints the figures of one operation timed on both companies in the same
// run: "figure <name>_5y_ms", "figure <name>_10y_ms" and "figure
// <name>_10y_vs_5y" beside its goal (ten-year time over five-year time).
void PrintTenVsFive(const std::string& name, double fiveMs, double tenMs, double goal = 1.2);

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

// The best of `runs` timings of fn(0) and of fn(1), in milliseconds, taken
// by turns (which goes first changing every round) after one untimed call of
// each: two companies timed alike, their caches as warm, in the same run.
template <class Fn>
std::array<double, 2> BestMsByTurns(int runs, Fn&& fn) {
  fn(0);
  fn(1);
  std::array<double, 2> best{1e300, 1e300};
  for (int r = 0; r < runs; ++r)
    for (int j = 0; j < 2; ++j) {
      const int k = (j + r) % 2;
      best[std::size_t(k)] = std::min(best[std::size_t(k)], BestMs(1, [&] { fn(k); }));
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

// Item n (0 <= n < 90,000; 180,000 in the ten-year company) of those kept
// neither by batch nor by serial number: its id (made by the items domain, so
// looked up by its code), code and price. Party p's mobile number; bill n's
// id (0 <= n < Size->Bills; a purchase or a sale). Both sizes name their
// items, parties and bills alike.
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
