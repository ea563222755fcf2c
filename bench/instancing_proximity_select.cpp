// The proximity selection of 1,000,000 instances against 1,000,000 source
// points (uniform in a 100-unit cube, about one point per unit cube),
// beside nanoflann: its tree built over the same source, then one radius
// search per instance spread with OpenMP over the same thread count, and
// the index list of the instances with a hit. A second peer stops each
// search at its first hit, as the near mask needs. Radius 1 gives the dense
// layout, 0.5 and 0.25 the brick layout. Both sides include their index
// build and must select the same instances.
#include <benchmark/benchmark.h>
#include <omp.h>


#include <cstdio>
#include <random>
#include <vector>

#include "instancing/proximity_field/proximity_field.h"
#include "instancing/proximity_select/proximity_select.h"
#include "instancing/records/instancing_records.h"
#include "nanoflann_columns.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint64_t kCount = 1000000;
constexpr float kSide = 100.0f;
constexpr int kThreads = 15;

struct Input {
  Instancing set;
  VectorArray source;
  std::vector<float> x, y, z;  // the source again, for the peer
  Input() {
    Instancing_init(&set);
    Instancing_resize(&set, kCount);
    VectorArray_init(&source);
    (void)VectorArray_resize(&source, kCount);
    std::mt19937 rng(70);
    std::uniform_real_distribution<float> u(0, kSide);
    for (uint64_t i = 0; i < kCount; ++i) VectorArray_set(&set.points.positions, i, Vec3{u(rng), u(rng), u(rng)});
    for (uint64_t i = 0; i < kCount; ++i) {
      const Vec3 p{u(rng), u(rng), u(rng)};
      VectorArray_set(&source, i, p);
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
    }
  }
};

Input& Shared() {
  static Input in;
  return in;
}

using Tree = bench_nanoflann::Tree;

// A result set that ends the search at its first point within the radius.
struct AnyWithin {
  float r2;
  bool found = false;
  explicit AnyWithin(float r2_) : r2(r2_) {}
  void init() {}
  void clear() { found = false; }
  size_t size() const { return found ? 1 : 0; }
  bool full() const { return true; }
  bool addPoint(float d, uint32_t) {
    if (d <= r2) found = true;
    return !found;
  }
  float worstDist() const { return r2; }
};

std::vector<int32_t> Peer_select(const Input& in, float r, bool stop_at_first) {
  bench_nanoflann::Columns cloud{&in.x, &in.y, &in.z};
  Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  tree.buildIndex();
  std::vector<uint8_t> near(kCount, 0);
  const float* px = in.set.points.positions.x.data;
  const float* py = in.set.points.positions.y.data;
  const float* pz = in.set.points.positions.z.data;
#pragma omp parallel
  {
    std::vector<std::pair<uint32_t, float>> hits;
    nanoflann::SearchParams params;
    params.sorted = false;
#pragma omp for schedule(dynamic, 4096)
    for (int64_t k = 0; k < static_cast<int64_t>(kCount); ++k) {
      const float q[3] = {px[k], py[k], pz[k]};
      if (stop_at_first) {
        AnyWithin any(r * r);
        tree.findNeighbors(any, q, params);
        near[static_cast<size_t>(k)] = any.found;
      } else {
        hits.clear();
        near[static_cast<size_t>(k)] = tree.radiusSearch(q, r * r, hits, params) > 0;
      }
    }
  }
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < kCount; ++i)
    if (near[i]) out.push_back(static_cast<int32_t>(i));
  return out;
}

std::vector<int32_t> Ours_select(const Input& in, float r) {
  IntArray out{};
  std::vector<int32_t> v;
  if (Instancing_select_within_points(&in.set, &in.source, r, 0.0f, 0, &out)) v.assign(out.data, out.data + out.count);
  PodArray_free(AsPod(&out));
  return v;
}

float Radius(const benchmark::State& state) { return static_cast<float>(state.range(0)) / 100.0f; }

void BM_Ours_select_by_proximity(benchmark::State& state) {
  Input& in = Shared();
  const float r = Radius(state);
  omp_set_num_threads(kThreads);
  if (Ours_select(in, r) != Peer_select(in, r, false)) state.SkipWithError("the two sides select different sets");
  ProximityField f;
  ProximityField_init(&f);
  ProximityFieldSettings s;
  ProximityFieldSettings_init(&s);
  s.cell_size = r;
  ProximityField_build(&f, &in.source, &s);
  state.counters["layout"] = f.layout;
  ProximityField_free(&f);
  uint64_t selected = 0;
  for (auto _ : state) {
    IntArray out{};
    Instancing_select_within_points(&in.set, &in.source, r, 0.0f, 0, &out);
    selected = out.count;
    PodArray_free(AsPod(&out));
  }
  state.counters["threads"] = Parallel_thread_count();
  state.counters["selected"] = static_cast<double>(selected);
}

void BM_Peer_nanoflann_radius(benchmark::State& state) {
  Input& in = Shared();
  const float r = Radius(state);
  omp_set_num_threads(kThreads);
  uint64_t selected = 0;
  for (auto _ : state) selected = Peer_select(in, r, state.range(1) != 0).size();
  state.counters["threads"] = kThreads;
  state.counters["first_hit"] = static_cast<double>(state.range(1));
  state.counters["selected"] = static_cast<double>(selected);
}

}  // namespace

// Radii in hundredths: 100 dense, 50 and 25 bricks.
BENCHMARK(BM_Ours_select_by_proximity)->Arg(100)->Arg(50)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Peer_nanoflann_radius)
    ->Args({100, 0})->Args({50, 0})->Args({25, 0})
    ->Args({100, 1})->Args({50, 1})->Args({25, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
