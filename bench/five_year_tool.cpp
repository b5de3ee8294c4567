// zlm_five_year: writes the five-year company that the benchmarks run on,
// unless this generator version's copy is already kept, and prints where it
// is. Usage: zlm_five_year [folder]  (default: the build folder's bench-data)
#include <cstdio>
#include <exception>
#include <string>

#include "five_year.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: zlm_five_year [folder]\n");
    return 2;
  }
  try {
    zlm::bench::FiveYear fy = zlm::bench::FiveYearCompany(argc == 2 ? argv[1] : "");
    std::printf("five-year company: %s\n", fy.Path.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zlm_five_year: %s\n", e.what());
    return 1;
  }
}
