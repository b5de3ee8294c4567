// zlm_five_year: writes the company that the benchmarks run on, unless this
// generator version's copy is already kept, brings a kept one up to the
// program's schema, and prints where it is.
// Usage: zlm_five_year [--ten-year] [folder]
//   default: the five-year company, in the build folder's bench-data (or
//   $ZLM_BENCH_DATA); --ten-year: the ten-year company, in $ZLM_BENCH_DATA_10Y
//   or else the five-year company's folder.
#include <cstdio>
#include <exception>
#include <string>

#include "five_year.h"
#include "store/store.h"

int main(int argc, char** argv) {
  bool tenYear = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ten-year" && !tenYear) {
      tenYear = true;
    } else if (!a.empty() && a[0] != '-' && dir.empty()) {
      dir = a;
    } else {
      std::fprintf(stderr, "usage: zlm_five_year [--ten-year] [folder]\n");
      return 2;
    }
  }
  try {
    zlm::bench::FiveYear fy = tenYear ? zlm::bench::TenYearCompany(dir) : zlm::bench::FiveYearCompany(dir);
    // Opened once here, so the schema steps added since it was written run
    // now and not inside a benchmark, whose copy would otherwise pay for
    // them in its time and its memory figures.
    zlm::store::Store::Open(fy.Path, fy.KeyBytes)->Close();
    std::printf("%s company: %s\n", fy.Size->Name, fy.Path.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zlm_five_year: %s\n", e.what());
    return 1;
  }
}
