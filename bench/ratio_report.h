// A console reporter that ends with a table of ratios between named runs:
// a kernel's rate over its yardstick's, or a peer's time over ours, each
// with the thread counts of both runs (their "threads" counters, 1 when a
// run has none), so every ratio is printed beside its thread counts.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_ratio {

// A ratio row: `num` over `den`, both run names as the console prints them
// (without the _median suffix). by_rate: bytes per second over bytes per
// second (and bus bytes over bus bytes when both runs have them); otherwise
// den's time over num's time (how many times faster num is).
struct Ratio {
  std::string label;
  std::string num;
  std::string den;
  bool by_rate;
  // by_rate only: a second run whose rate num is also set against (the
  // "nt" column), empty for none.
  std::string alt = {};
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::vector<Ratio> rows, bool color)
      : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular), rows_(std::move(rows)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      Figures& f = seen_[r.run_name.str()];
      if (f.median && !median) continue;
      f.median = median;
      f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      f.rate = Find(r, "bytes_per_second");
      f.bus = Find(r, "bus_bytes_per_second");
      const double threads = Find(r, "threads");
      f.threads = threads > 0 ? threads : 1;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const Ratio& row : rows_) {
      auto n = seen_.find(row.num), d = seen_.find(row.den);
      if (n == seen_.end() || d == seen_.end()) continue;
      if (!header) {
        std::printf("\n%-44s %7s %7s %10s %10s %8s %8s %8s\n", "ratio (medians where repeated)", "threads",
                    "against", "ours", "against", "ratio", "bus", "nt");
        header = true;
      }
      const Figures &a = n->second, &b = d->second;
      if (row.by_rate) {
        char bus[32] = "-";
        if (a.bus > 0 && b.bus > 0) std::snprintf(bus, sizeof bus, "%.2f", a.bus / b.bus);
        // Against the streaming loop, which moves only what it counts, the
        // fair figure is bus bytes where the kernel has them.
        char nt[32] = "-";
        auto alt = row.alt.empty() ? seen_.end() : seen_.find(row.alt);
        if (alt != seen_.end() && alt->second.rate > 0)
          std::snprintf(nt, sizeof nt, "%.2f", (a.bus > 0 ? a.bus : a.rate) / alt->second.rate);
        std::printf("%-44s %7.0f %7.0f %8.2fG/s %8.2fG/s %8.2f %8s %8s\n", row.label.c_str(), a.threads, b.threads,
                    a.rate / 1073741824.0, b.rate / 1073741824.0, a.rate / b.rate, bus, nt);
      } else {
        std::printf("%-44s %7.0f %7.0f %8.2f ms %8.2f ms %7.2fx %8s %8s\n", row.label.c_str(), a.threads, b.threads,
                    a.seconds * 1e3, b.seconds * 1e3, b.seconds / a.seconds, "-", "-");
      }
    }
    std::fflush(stdout);
  }

 private:
  struct Figures {
    bool median = false;
    double seconds = 0, rate = 0, bus = 0, threads = 1;
  };
  static double Find(const Run& r, const char* key) {
    auto it = r.counters.find(key);
    return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
  }
  std::vector<Ratio> rows_;
  std::map<std::string, Figures> seen_;
};

// BENCHMARK_MAIN with the ratio table at the end. Another
// --benchmark_format (json for the comparison scripts) gets the library's
// own reporter and no table.
inline int RatioMain(int argc, char** argv, std::vector<Ratio> rows) {
  bool console = true, color = isatty(1) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_format=", 0) == 0 && a != "--benchmark_format=console") console = false;
    if (a.rfind("--benchmark_color=", 0) == 0) color = a == "--benchmark_color=true" || a == "--benchmark_color=yes";
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(rows), color);
  if (console) benchmark::RunSpecifiedBenchmarks(&reporter);
  else benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_ratio
