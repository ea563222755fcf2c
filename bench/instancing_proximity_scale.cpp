// Proximity scaling of 1,000,000 instances against 1,000,000 source points
// (both uniform in a 100-unit cube, about one point per unit cube) beside
// nanoflann: its tree over the source, built in every iteration as ours
// builds its index, then a radius-bounded nearest search per instance with
// the queries spread by OpenMP over the same number of threads, then the
// same falloff. Radius 1 gives the field's dense layout, radius 0.25 its
// brick layout. Both sides start from the same scales and must agree.
#include <benchmark/benchmark.h>
#include <omp.h>


#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "instancing/proximity_field/proximity_field.h"
#include "instancing/proximity_scale/proximity_scale.h"
#include "instancing/records/instancing_records.h"
#include "nanoflann_columns.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint64_t kCount = 1000000;
constexpr float kSide = 100.0f;
constexpr float kStrength = -0.6f;
constexpr float kFade = 0.3f;
constexpr int kThreads = 15;

struct Input {
  Instancing set;
  VectorArray source;
  std::vector<float> sx, sy, sz;  // source, for the peer
  std::vector<float> scales[3];   // the starting scales
  Input() {
    Instancing_init(&set);
    Instancing_resize(&set, kCount);
    VectorArray_init(&source);
    VectorArray_resize(&source, kCount);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, kSide), s(0.5f, 2.0f);
    for (uint64_t i = 0; i < kCount; ++i) {
      VectorArray_set(&set.points.positions, i, Vec3{u(rng), u(rng), u(rng)});
      const float k = s(rng);
      VectorArray_set(&set.points.scales, i, Vec3{k, k, k});
    }
    for (uint64_t i = 0; i < kCount; ++i) {
      const Vec3 p{u(rng), u(rng), u(rng)};
      VectorArray_set(&source, i, p);
      sx.push_back(p.x);
      sy.push_back(p.y);
      sz.push_back(p.z);
    }
    const FloatArray* c[3] = {&set.points.scales.x, &set.points.scales.y, &set.points.scales.z};
    for (int k = 0; k < 3; ++k) scales[k].assign(c[k]->data, c[k]->data + kCount);
  }
  void Reset() {
    FloatArray* c[3] = {&set.points.scales.x, &set.points.scales.y, &set.points.scales.z};
    for (int k = 0; k < 3; ++k) std::memcpy(c[k]->data, scales[k].data(), kCount * sizeof(float));
  }
};

Input& Shared() {
  static Input in;
  return in;
}

using Tree = bench_nanoflann::Tree;

// The nearest point within a squared radius: the search prunes with the
// best distance so far, which starts just above r^2.
struct BoundedNearest {
  float best;
  uint32_t index = 0xFFFFFFFFu;
  explicit BoundedNearest(float r2) : best(std::nextafter(r2, INFINITY)) {}
  float worstDist() const { return best; }
  bool full() const { return true; }
  bool addPoint(float d2, uint32_t i) {
    if (d2 < best) {
      best = d2;
      index = i;
    }
    return true;
  }
};

// The peer scales out (three arrays holding the starting scales) in place.
void Peer_scale(const Input& in, float radius, std::vector<float>* out) {
  bench_nanoflann::Columns cloud{&in.sx, &in.sy, &in.sz};
  Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  tree.buildIndex();
  const float* px = in.set.points.positions.x.data;
  const float* py = in.set.points.positions.y.data;
  const float* pz = in.set.points.positions.z.data;
  const float r2 = radius * radius;
#pragma omp parallel for schedule(dynamic, 4096)
  for (int64_t k = 0; k < static_cast<int64_t>(kCount); ++k) {
    const size_t i = static_cast<size_t>(k);
    const float q[3] = {px[i], py[i], pz[i]};
    BoundedNearest near(r2);
    tree.findNeighbors(near, q, nanoflann::SearchParams());
    if (near.index == 0xFFFFFFFFu || !(r2 >= near.best)) continue;
    float f = 1.0f - std::sqrt(std::max(near.best, 0.0f)) / radius;
    if (kFade > 1e-6f) f = std::clamp(f / (kFade + 1e-6f), 0.0f, 1.0f);
    const float s = f * kStrength + 1.0f;
    out[0][i] *= s;
    out[1][i] *= s;
    out[2][i] *= s;
  }
}

float Radius(const benchmark::State& state) {
  const float radii[] = {1.0f, 0.25f};
  return radii[state.range(0)];
}

// Ours and the peer agree on every scale within float rounding.
bool Agree(Input& in, float radius) {
  in.Reset();
  if (!Instancing_scale_near_points(&in.set, &in.source, radius, kStrength, kFade)) return false;
  std::vector<float> peer[3] = {in.scales[0], in.scales[1], in.scales[2]};
  omp_set_num_threads(kThreads);
  Peer_scale(in, radius, peer);
  const FloatArray* c[3] = {&in.set.points.scales.x, &in.set.points.scales.y, &in.set.points.scales.z};
  for (int k = 0; k < 3; ++k) {
    for (uint64_t i = 0; i < kCount; ++i) {
      if (std::fabs(c[k]->data[i] - peer[k][i]) > 1e-4f * std::fabs(peer[k][i]) + 1e-6f) return false;
    }
  }
  return true;
}

void BM_Ours_scale_by_proximity(benchmark::State& state) {
  Input& in = Shared();
  const float radius = Radius(state);
  if (!Agree(in, radius)) state.SkipWithError("ours and nanoflann disagree on the scales");
  ProximityField field;
  ProximityField_init(&field);
  ProximityFieldSettings settings;
  ProximityFieldSettings_init(&settings);
  settings.cell_size = radius;
  ProximityField_build(&field, &in.source, &settings);
  state.counters["layout"] = field.layout;  // 1 dense, 2 bricks
  ProximityField_free(&field);
  for (auto _ : state) {
    state.PauseTiming();
    in.Reset();
    state.ResumeTiming();
    Instancing_scale_near_points(&in.set, &in.source, radius, kStrength, kFade);
  }
  state.counters["method"] = static_cast<double>(Instancing_scale_last_method());
  state.counters["threads"] = Parallel_thread_count();
}

void BM_Peer_nanoflann_nearest(benchmark::State& state) {
  Input& in = Shared();
  const float radius = Radius(state);
  omp_set_num_threads(kThreads);
  std::vector<float> out[3];
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 3; ++k) out[k] = in.scales[k];
    state.ResumeTiming();
    Peer_scale(in, radius, out);
  }
  state.counters["threads"] = kThreads;
}

}  // namespace

// Argument 0: radius 1 (dense field), 1: radius 0.25 (bricks).
BENCHMARK(BM_Ours_scale_by_proximity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Peer_nanoflann_nearest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
