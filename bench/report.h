#pragma once
// The console report of a benchmark program that also keeps each run's time
// per iteration, so the program can print the ratio it is about beside the
// absolute figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zlm::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.iterations <= 0 || r.error_occurred) continue;
      const double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      // With repetitions the same run comes once per repetition, then as
      // aggregate rows (mean, median, deviations), which are no timings.
      if (r.run_type == Run::RT_Iteration)
        times_[r.run_name.str()].push_back(ns);
      else if (r.aggregate_name == "median")
        medians_[r.run_name.str()] = ns;
    }
  }
  // Nanoseconds per iteration of the run named stem (names carry more after
  // it, such as the minimum time, after a "/"): the median of its
  // repetitions, or the median row when only aggregates were reported; -1
  // when none ran.
  double timeOf(const std::string& stem) const {
    auto named = [&stem](const std::string& name) {
      return name.rfind(stem, 0) == 0 && (name.size() == stem.size() || name[stem.size()] == '/');
    };
    for (const auto& [name, ts] : times_)
      if (named(name)) {
        std::vector<double> v = ts;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
      }
    for (const auto& [name, t] : medians_)
      if (named(name)) return t;
    return -1;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

}  // namespace zlm::bench
