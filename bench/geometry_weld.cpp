// Vertex welding of point clouds of 1M and 10M points in a unit cube: 90%
// scattered points and 10% copies jittered within half the distance of one
// of them, so about a tenth of the points merge (a few more by chance).
//
// Ours: Weld_merge_vertices (grid clustering, no faces) on one thread
// (every loop inline) and on the pool (all its threads); each iteration
// welds a fresh copy, and only the weld is timed.
//
// The peer, Blender's bmesh.ops.remove_doubles, runs headless from
// bench/weld_peers.sh on the same points, written by this program with
// --dump=<file> <points> (raw float32 xyz; the distance goes to standard
// output). Its clusters are not transitive, so only speed is compared.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/weld/weld.h"
#include "ratio_report.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

struct Cloud {
  std::vector<float> xyz;
  float distance;
};

float Unit(uint64_t* s) { return static_cast<float>(SplitMix64_next(s) >> 40) * (1.0f / 16777216.0f); }

// The points and the distance for n points: a tenth of the mean spacing, so
// chance neighbours stay rare beside the planted copies.
Cloud Make_cloud(uint64_t n) {
  Cloud c;
  c.distance = 0.1f / std::cbrt(float(n));
  c.xyz.resize(3 * n);
  uint64_t s = 0x5eed0000 + n;
  const uint64_t scattered = n - n / 10;
  for (uint64_t i = 0; i < scattered; ++i) {
    for (int k = 0; k < 3; ++k) c.xyz[3 * i + k] = Unit(&s);
  }
  const float r = c.distance * 0.5f / std::sqrt(3.0f);
  for (uint64_t i = scattered; i < n; ++i) {
    const uint64_t of = SplitMix64_next(&s) % scattered;
    for (int k = 0; k < 3; ++k) c.xyz[3 * i + k] = c.xyz[3 * of + k] + (Unit(&s) * 2 - 1) * r;
  }
  return c;
}

const Cloud& Cloud_of(uint64_t n) {
  static Cloud small = Make_cloud(1000000);
  static Cloud large = n == 10000000 ? Make_cloud(10000000) : Cloud{};
  if (n == 10000000 && large.xyz.empty()) large = Make_cloud(n);
  return n == 1000000 ? small : large;
}

void Fill(Geometry* g, const Cloud& c) {
  const uint64_t n = c.xyz.size() / 3;
  if (!VectorArray_resize(&g->positions, n)) std::abort();
  for (uint64_t i = 0; i < n; ++i)
    VectorArray_set(&g->positions, i, Vec3{c.xyz[3 * i], c.xyz[3 * i + 1], c.xyz[3 * i + 2]});
}

void Ours(benchmark::State& state, uint64_t n, bool inline_loops) {
  const Cloud& c = Cloud_of(n);
  Geometry original;
  Geometry_init(&original);
  Fill(&original, c);
  Geometry g;
  Geometry_init(&g);
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  uint64_t left = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Geometry_copy(&original, &g)) std::abort();
    state.ResumeTiming();
    Weld_merge_vertices(&g, c.distance, 0, nullptr);
    left = Geometry_point_count(&g);
  }
  Parallel_set_serial(was);
  Geometry_free(&g);
  Geometry_free(&original);
  state.counters["points"] = double(n);
  state.counters["merged"] = double(n - left);
  state.counters["threads"] = inline_loops ? 1 : Parallel_thread_count();
}

int Dump(const char* path, uint64_t n) {
  const Cloud& c = Cloud_of(n);
  FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(c.xyz.data(), sizeof(float), c.xyz.size(), f) == c.xyz.size();
  if (std::fclose(f) != 0 || !ok) return 1;
  std::printf("%.9g\n", c.distance);
  return 0;
}

}  // namespace

BENCHMARK_CAPTURE(Ours, 1M_1thread, 1000000, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, 1M_pooled, 1000000, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, 10M_1thread, 10000000, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, 10M_pooled, 10000000, false)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--dump=", 7) == 0)
    return Dump(argv[1] + 7, std::strtoull(argv[2], nullptr, 10));
  return bench_ratio::RatioMain(
      argc, argv,
      {{"1M points: pool vs one thread", "Ours/1M_pooled/real_time", "Ours/1M_1thread/real_time", false},
       {"10M points: pool vs one thread", "Ours/10M_pooled/real_time", "Ours/10M_1thread/real_time", false}});
}
