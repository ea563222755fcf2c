// cloudsieve's get_neighbours beside scipy's cKDTree query_ball_point (sorted
// lists, then the distances) on the same 100k uniform points and radius,
// about 16 neighbours each, one thread each. The two sides run in two
// interpreters (CPython 3.9 for the module, Debian's python3 for scipy), each
// a long-lived process started once by bench/cloudsieve_peer.py; each
// iteration asks both for one timed query, measured inside the process.
// The module's standard output goes to /dev/null.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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

// A side's process with a pipe each way.
class Side {
 public:
  Side(const char* python, const char* side, const char* pythonpath) {
    int to[2], from[2];
    if (pipe(to) || pipe(from)) throw std::runtime_error("pipe");
    const std::string r = std::to_string(radius());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      close(to[1]);
      close(from[0]);
      if (pythonpath) setenv("PYTHONPATH", pythonpath, 1);
      setenv("OMP_NUM_THREADS", "1", 1);
      setenv("OPENBLAS_NUM_THREADS", "1", 1);
      const std::string script = std::string(BRIM_SOURCE_DIR) + "/bench/cloudsieve_peer.py";
      execl(python, python, script.c_str(), side, points_file().c_str(), r.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = fdopen(to[1], "w");
    out_ = fdopen(from[0], "r");
  }
  ~Side() {
    std::fputs("stop\n", in_);
    std::fclose(in_);
    std::fclose(out_);
    waitpid(pid_, nullptr, 0);
  }
  // One timed query: false when the process is gone.
  bool run(double* seconds, long* found) {
    std::fputs("run\n", in_);
    std::fflush(in_);
    return std::fscanf(out_, "%lf %ld", seconds, found) == 2;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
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
