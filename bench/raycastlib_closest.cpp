// Closest points of the ray-casting stand-in: 1M queries on a 1M-triangle
// bumpy terrain beside CGAL's AABB tree (closest_point_and_primitive,
// distance queries accelerated), the same queries, one thread each.
// `disagree` counts sampled answers whose distances differ by more than
// 1e-4 relative.
#include <benchmark/benchmark.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <cmath>
#include <random>
#include <vector>

#include "raycastlib.h"
#include "ratio_report.h"

namespace {

using raycastlib::AccelScene;
using CgalKernel = CGAL::Simple_cartesian<double>;
using CgalTriangles = std::vector<CgalKernel::Triangle_3>;
using CgalPrimitive = CGAL::AABB_triangle_primitive<CgalKernel, CgalTriangles::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<CgalKernel, CgalPrimitive>>;

// Times the same closest-point queries on two acceleration structures over one generated terrain,
// then checks a sample of the answers against each other. Both benchmarks share a single lazily
// built scene, so they see identical triangles and query points. The first benchmark only
// measures; the second also runs the comparison after its timed loop. The main function hands both
// run names to the shared reporter, which prints the ratio of their times.
constexpr int kSide = 708;  // 707^2 quads, two triangles each: 999,698 triangles
constexpr int kQueries = 1000000;

float height(float x, float y) { return 3.0f * std::sin(0.05f * x) * std::cos(0.07f * y) + 0.5f * std::sin(0.9f * x + y); }

// Field order matters: the tree's primitives hold iterators into `triangles`, so that vector is
// filled before the tree is built, must not change afterwards, and is declared earlier so that it
// is destroyed later.
struct Scene {
  std::vector<float> xyz;
  std::vector<uint32_t> tris;
  std::vector<std::array<float, 3>> queries;
  std::unique_ptr<AccelScene> ours;
  CgalTriangles triangles;
  std::unique_ptr<CgalTree> cgal;
  Scene() {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) xyz.insert(xyz.end(), {float(x), float(y), height(float(x), float(y))});
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // Row-major vertex index. For x = 1, y = 2 it is 2 * 708 + 1 = 1417, and the quad becomes
        // (1417, 1418, 2126) and (1417, 2126, 2125), both wound the same way.
        const uint32_t v = uint32_t(y * kSide + x);
        tris.insert(tris.end(), {v, v + 1, v + kSide + 1, v, v + kSide + 1, v + kSide});
      }
    ours = std::make_unique<AccelScene>(xyz.data(), xyz.size() / 3, tris.data(), tris.size() / 3);
    for (size_t t = 0; t < tris.size(); t += 3) {
      auto p = [&](uint32_t v) { return CgalKernel::Point_3(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]); };
      triangles.emplace_back(p(tris[t]), p(tris[t + 1]), p(tris[t + 2]));
    }
    cgal = std::make_unique<CgalTree>(triangles.begin(), triangles.end());
    cgal->build();
    cgal->accelerate_distance_queries();
    // A fixed seed repeats the same queries from run to run. Heights range from 4 below the
    // surface to 8 above it.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> across(0, kSide - 1), above(-4, 8);
    for (int q = 0; q < kQueries; ++q) {
      const float x = across(rng), y = across(rng);
      queries.push_back({x, y, height(x, y) + above(rng)});
    }
  }
};

// Built on the first call and kept, so repeated calls of a benchmark reuse it. Both benchmarks
// call this before their timed loop, which keeps construction out of the figures.
Scene& scene() {
  static Scene s;
  return s;
}

void BM_Closest_stand_in(benchmark::State& state) {
  Scene& s = scene();
  brim::small::PodVector<uint32_t> scratch;
  double sum = 0;
  for (auto _ : state)
    for (const auto& q : s.queries) sum += s.ours->getClosestPoint(q, 1e9f, false, scratch).distance;
  benchmark::DoNotOptimize(sum);
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kQueries) * state.iterations());
}
BENCHMARK(BM_Closest_stand_in)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Closest_cgal(benchmark::State& state) {
  Scene& s = scene();
  double sum = 0;
  for (auto _ : state)
    for (const auto& q : s.queries) {
      const CgalKernel::Point_3 p(q[0], q[1], q[2]);
      // Squared distances are summed only to keep the work alive, so this sum is not comparable
      // with the other benchmark's.
      sum += CGAL::squared_distance(p, s.cgal->closest_point_and_primitive(p).first);
    }
  benchmark::DoNotOptimize(sum);
  uint64_t disagree = 0, sampled = 0;
  brim::small::PodVector<uint32_t> scratch;
  // Every 97th query, 10,310 in all, outside the timed loop.
  for (size_t i = 0; i < s.queries.size(); i += 97, ++sampled) {
    const auto& q = s.queries[i];
    const double ours = s.ours->getClosestPoint(q, 1e9f, false, scratch).distance;
    const CgalKernel::Point_3 p(q[0], q[1], q[2]);
    const double theirs = std::sqrt(CGAL::squared_distance(p, s.cgal->closest_point(p)));
    // The added 1 gives an absolute floor of 1e-4 near the surface; at distance 3 the allowance is
    // 4e-4.
    disagree += std::fabs(ours - theirs) > 1e-4 * (1.0 + theirs);
  }
  state.counters["threads"] = 1;
  state.counters["disagree"] = double(disagree);
  state.counters["sampled"] = double(sampled);
  state.SetItemsProcessed(int64_t(kQueries) * state.iterations());
}
BENCHMARK(BM_Closest_cgal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The names carry the suffix that UseRealTime appends, and a mismatch would silently drop the
  // row. With by_rate false, 900 ms for CGAL against 300 ms prints 3.00x.
  return bench_ratio::RatioMain(argc, argv,
                                {{"closest points: CGAL / stand-in", "BM_Closest_stand_in/real_time",
                                  "BM_Closest_cgal/real_time", false}});
}
