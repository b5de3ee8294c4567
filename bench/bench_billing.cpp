// Bill arithmetic runs on every save and every preview of a bill: how long
// one 200-line bill takes, per bill and per line, and how that per-line cost
// compares with a one-line bill (1.0 means the work grows exactly with the
// lines).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "billing/billing.h"
#include "report.h"

namespace {

using zlm::billing::Line;

std::vector<Line> bill(int n) {
  std::vector<Line> lines;
  lines.reserve(n);
  for (int i = 0; i < n; ++i) {
    Line l;
    l.Qty = 1 + (i % 7) * 0.125;           // 1, 1.125, ... 1.75
    l.Price = 1999 + (i * 7919) % 250000;  // 19.99 to 2,519.98
    l.Disc = i % 5 == 0 ? 150 : 0;
    l.TaxBP = (i % 4) * 600;  // 0, 6, 12 and 18 %
    lines.push_back(l);
  }
  return lines;
}

void Compute(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool inclusive = state.range(1) != 0;
  const auto lines = bill(n);
  for (auto _ : state) {
    auto t = zlm::billing::ComputeWith(lines, 12345, 5000, 2000, inclusive, 100);
    benchmark::DoNotOptimize(t.Total);
  }
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(Compute)
    ->ArgsProduct({{1, 200}, {0, 1}})
    ->ArgNames({"lines", "inclusive"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zlm::bench::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const char* mode : {"0", "1"}) {
    double perBill = rep.timeOf(std::string("Compute/lines:200/inclusive:") + mode);
    double single = rep.timeOf(std::string("Compute/lines:1/inclusive:") + mode);
    if (perBill < 0 || single < 0) continue;
    double perLine = perBill / 200;
    std::printf("%s prices, 200-line bill: %.1f us per bill, %.1f ns per line; "
                "per-line cost vs a 1-line bill (%.1f ns): %.2fx\n",
                mode[0] == '1' ? "inclusive" : "exclusive", perBill / 1000, perLine, single,
                perLine / single);
  }
  benchmark::Shutdown();
  return 0;
}
