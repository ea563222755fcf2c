// cloudsieve's get_neighbours beside scipy's cKDTree query_ball_point (sorted
// lists, then the distances) on the same 100k uniform points and radius,
// about 16 neighbours each, one thread each. The two sides run in two
// interpreters (CPython 3.9 for the module, Debian's python3 for scipy), each
// a long-lived process started once by bench/cloudsieve_peer.py; each
// iteration asks both for one timed query, measured inside the process.
// The module's standard output goes to /dev/null.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer_process.h"
#include "ratio_report.h"

namespace {

constexpr int kPoints = 100000;
constexpr double kNeighbours = 16.0;

// The radius at which a uniform cloud in the unit cube has about
// kNeighbours others inside each point's ball.
float radius() { return static_cast<float>(std::cbrt(kNeighbours * 3.0 / (4.0 * M_PI * kPoints))); }

std::string points_file() {
  static const std::string path = [] {
    char name[] = "/tmp/cloudsieve_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    std::mt19937 rng(20261219);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> xyz(3 * kPoints);
    for (float& v : xyz) v = u(rng);
    if (write(fd, xyz.data(), xyz.size() * sizeof(float)) != static_cast<ssize_t>(xyz.size() * sizeof(float)))
      throw std::runtime_error("write");
    close(fd);
    return std::string(name);
  }();
  return path;
}

// A side's process, with its pipes.
class Side {
 public:
  Side(const char* python, const char* side, const char* pythonpath)
      : process_({python, std::string(BRIM_SOURCE_DIR) + "/bench/cloudsieve_peer.py", side, points_file(),
                  std::to_string(radius())},
                 env(pythonpath)) {}
  // One timed query: false when the process is gone.
  bool run(double* seconds, long* found) { return std::fscanf(process_.ask("run"), "%lf %ld", seconds, found) == 2; }

 private:
  static std::vector<std::pair<std::string, std::string>> env(const char* pythonpath) {
    std::vector<std::pair<std::string, std::string>> e = {{"OMP_NUM_THREADS", "1"}, {"OPENBLAS_NUM_THREADS", "1"}};
    if (pythonpath) e.emplace_back("PYTHONPATH", pythonpath);
    return e;
  }
  bench_peer::PeerProcess process_;
};

void run_side(benchmark::State& state, const char* python, const char* side, const char* pythonpath) {
  Side s(python, side, pythonpath);
  double seconds = 0;
  long found = 0;
  if (!s.run(&seconds, &found)) {  // warm-up: imports, allocator pools
    state.SkipWithError("the side's process did not answer");
    return;
  }
  for (auto _ : state) {
    if (!s.run(&seconds, &found)) {
      state.SkipWithError("the side's process did not answer");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["neighbours_per_point"] = static_cast<double>(found) / kPoints;
  state.counters["threads"] = 1;
}

void BM_get_neighbours_cloudsieve(benchmark::State& state) {
  run_side(state, BRIM_PY39_EXE, "ours", BRIM_PY39_MODULE_DIR);
}
void BM_query_ball_point_scipy(benchmark::State& state) { run_side(state, "/usr/bin/python3", "scipy", nullptr); }

BENCHMARK(BM_get_neighbours_cloudsieve)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_query_ball_point_scipy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"get_neighbours: scipy / cloudsieve", "BM_get_neighbours_cloudsieve/iterations:5/manual_time",
        "BM_query_ball_point_scipy/iterations:5/manual_time", false}});
  std::remove(points_file().c_str());
  return rc;
}
