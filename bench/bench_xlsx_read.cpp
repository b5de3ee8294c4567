// Reading an uploaded workbook: a 20,000-row, 15-column sheet (texts, codes,
// prices, quantities, dates), as our writer makes it, read by ReadXLSX and
// by openpyxl in read-only mode (the reader a Python import would use) on
// the same file. Prints both times, our peak heap beside the sheet's XML,
// and the ratio of openpyxl's time to ours (the target is at least 5).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "heap_peak.h"
#include "sheet/read.h"
#include "sheet/xlsx.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string workbook() {
  zlm::sheet::Sheet s;
  s.Name = "Items";
  s.HeadRows = 1;
  s.TextCols = {1, 2};
  s.Rows.push_back({"Name", "Code", "Barcode", "Group", "Unit", "Rate", "MRP", "Cost", "Tax %", "Opening", "Minimum",
                    "Maximum", "Location", "Made on", "Notes"});
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    s.Rows.push_back({"Basmati rice premium " + n, "IT" + n, "890" + std::to_string(1000000000 + i), "Grocery / Rice",
                      i % 3 ? "kg" : "pcs", std::to_string(100 + i % 900) + ".50", std::to_string(120 + i % 900),
                      std::to_string(80 + i % 700) + ".25", i % 2 ? "5" : "18", std::to_string(i % 250) + ".125", "10",
                      "500", "Rack " + std::to_string(i % 40),
                      "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10),
                      i % 7 ? "" : "Keep dry & cool <fragile>"});
  }
  std::string bytes;
  zlm::sheet::WriteXLSX(
      [&](std::string_view p) {
        bytes += p;
        return true;
      },
      {s});
  return bytes;
}

// openpyxl's best time of three over every cell's value, in seconds; -1 when
// it could not run.
double openpyxlSeconds(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, time\n"
      "from openpyxl import load_workbook\n"
      "best = None\n"
      "for _ in range(3):\n"
      "    t = time.perf_counter()\n"
      "    wb = load_workbook(sys.argv[1], read_only=True)\n"
      "    n = sum(1 for row in wb.worksheets[0].iter_rows(values_only=True) for v in row)\n"
      "    wb.close()\n"
      "    d = time.perf_counter() - t\n"
      "    best = d if best is None else min(best, d)\n"
      "print(best)\" '" +
      path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  char buf[64] = {0};
  if (!p || !fgets(buf, sizeof buf, p.get())) return -1;
  return std::atof(buf);
}

}  // namespace

int main() {
  const std::string bytes = workbook();
  const std::string path = "/tmp/zlm_bench_read_" + std::to_string(getpid()) + ".xlsx";
  std::ofstream(path, std::ios::binary) << bytes;

  double best = 1e9;
  std::size_t cells = 0;
  long long peak = 0;
  for (int round = 0; round < 5; ++round) {
    const long long before = zlm::bench::resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const auto rows = zlm::sheet::ReadXLSX(bytes);
    best = std::min(best, seconds(start));
    peak = zlm::bench::heapPeak.load() - before;
    cells = 0;
    for (const auto& r : rows) cells += r.size();
  }
  const double theirs = openpyxlSeconds(path);
  std::remove(path.c_str());
  std::printf("workbook of 20,001 rows x 15 columns: file %.1f MiB, %zu cells\n", bytes.size() / 1048576.0, cells);
  std::printf("ReadXLSX            %8.3f s  peak heap %6.1f MiB\n", best, peak / 1048576.0);
  std::printf("openpyxl read-only  %8.3f s\n", theirs);
  std::printf("figure xlsx_read_vs_openpyxl %.1f\n", theirs > 0 ? theirs / best : 0.0);
  return theirs > 0 ? 0 : 1;
}
