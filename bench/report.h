#pragma once
// The console report of a benchmark program that also keeps each run's time
// per iteration, so the program can print the ratio it is about beside the
// absolute figures.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zlm::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.iterations > 0) ns_[r.benchmark_name()] = r.real_accumulated_time * 1e9 / r.iterations;
  }
  // Nanoseconds per iteration of the run whose name starts with stem (names
  // carry more after it, such as the minimum time); -1 when none ran.
  double timeOf(const std::string& stem) const {
    for (const auto& [name, t] : ns_)
      if (name.rfind(stem, 0) == 0) return t;
    return -1;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace zlm::bench
