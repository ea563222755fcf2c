// Projection of 1M points onto 100k curve segments: ours on one thread
// beside CGAL's AABB tree over the same segments on one thread
// (closest_point_and_primitive per query, distance queries accelerated), and
// ours on the whole pool beside ours on one thread. The tree builds are
// part of each side's time: a projection call builds its index every time.
#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Simple_cartesian.h>
#include <benchmark/benchmark.h>

#include <list>
#include <vector>

#include "bench_curves.h"
#include "curves/projection/curve_projection.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr int kCurves = 1000;
constexpr int kPointsPerCurve = 101;  // 100 segments each
constexpr int kQueries = 1000000;

// Random walks in a 100-unit cube and queries spread over the same cube.
struct Input {
  Curves curves;
  VectorArray queries;
  Input() {
    VectorArray_init(&queries);
    curves = Bench_random_walks(BenchWalks{kCurves, kPointsPerCurve, 42, Vec3{-50, -50, -50}, Vec3{50, 50, 50},
                                           Vec3{-1, -1, -1}, Vec3{1, 1, 1}, false, 0});
    uint64_t s = 4242;
    for (int i = 0; i < kQueries; ++i)
      VectorArray_push(&queries, Vec3{Bench_uniform(&s, -55, 55), Bench_uniform(&s, -55, 55), Bench_uniform(&s, -55, 55)});
  }
  ~Input() {
    Curves_free(&curves);
    VectorArray_free(&queries);
  }
};

Input& Shared() {
  static Input in;
  return in;
}

void RunOurs(benchmark::State& state, bool serial) {
  Input& in = Shared();
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    CurveProjection out;
    Curves_project_points(&in.curves, &in.queries, 0, &out);
    benchmark::DoNotOptimize(out.distances.data);
    CurveProjection_free(&out);
  }
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
  state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_Ours_one_thread(benchmark::State& state) { RunOurs(state, true); }
void BM_Ours_pool(benchmark::State& state) { RunOurs(state, false); }

void BM_Cgal_one_thread(benchmark::State& state) {
  using K = CGAL::Simple_cartesian<double>;
  using Segment = K::Segment_3;
  using Primitive = CGAL::AABB_segment_primitive<K, std::list<Segment>::iterator>;
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;
  Input& in = Shared();
  const VectorArray& p = in.curves.positions;
  for (auto _ : state) {
    std::list<Segment> segments;
    for (int k = 0; k < kCurves; ++k)
      for (int i = 0; i + 1 < kPointsPerCurve; ++i) {
        const uint64_t a = uint64_t(k) * kPointsPerCurve + i;
        segments.emplace_back(K::Point_3(p.x.data[a], p.y.data[a], p.z.data[a]),
                              K::Point_3(p.x.data[a + 1], p.y.data[a + 1], p.z.data[a + 1]));
      }
    Tree tree(segments.begin(), segments.end());
    tree.accelerate_distance_queries();
    double sum = 0;
    for (int i = 0; i < kQueries; ++i) {
      const auto hit = tree.closest_point_and_primitive(
          K::Point_3(in.queries.x.data[i], in.queries.y.data[i], in.queries.z.data[i]));
      sum += hit.first.x();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["threads"] = 1;
  state.SetItemsProcessed(state.iterations() * kQueries);
}

BENCHMARK(BM_Ours_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cgal_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Ours_pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
