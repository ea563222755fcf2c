// Convex hull of points in a ball and on a sphere: ours (uncapped, seeded
// with extreme points, on the pool and inline) beside qhull (Debian's
// libqhull-dev, reentrant library, default options: merged facets) and
// CGAL's convex_hull_3 into a Surface_mesh (libcgal-dev, exact predicates,
// inexact constructions), all from the same float coordinates.
// Also, for information, the default capped wrap (256 vertices) into a mesh.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <utility>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull.h"

namespace {

using namespace brim;

enum Shape { kBall = 0, kSphere = 1 };

struct Cloud {
  VectorArray v;
  std::vector<double> xyz;  // interleaved, for the peers
};

const Cloud& GetCloud(int shape, int64_t n) {
  static std::map<std::pair<int, int64_t>, Cloud*> cache;
  Cloud*& c = cache[{shape, n}];
  if (c) return *c;
  c = new Cloud;
  VectorArray_init(&c->v);
  VectorArray_resize(&c->v, static_cast<uint64_t>(n));
  std::mt19937_64 rng(static_cast<uint64_t>(n) * 2 + static_cast<uint64_t>(shape));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  for (int64_t i = 0; i < n;) {
    double x, y, z;
    if (shape == kBall) {
      x = u(rng), y = u(rng), z = u(rng);
      if (x * x + y * y + z * z > 1) continue;
    } else {
      x = g(rng), y = g(rng), z = g(rng);
      const double len = std::sqrt(x * x + y * y + z * z);
      if (len < 1e-9) continue;
      x /= len, y /= len, z /= len;
    }
    c->v.x.data[i] = static_cast<float>(x);
    c->v.y.data[i] = static_cast<float>(y);
    c->v.z.data[i] = static_cast<float>(z);
    for (float f : {c->v.x.data[i], c->v.y.data[i], c->v.z.data[i]}) c->xyz.push_back(f);
    ++i;
  }
  return *c;
}

struct SerialScope {
  int32_t was;
  explicit SerialScope(bool on) : was(Parallel_set_serial(on ? 1 : 0)) {}
  ~SerialScope() { Parallel_set_serial(was); }
};

void BM_Hull_Ours(benchmark::State& state) {
  const Cloud& c = GetCloud(static_cast<int>(state.range(0)), state.range(1));
  SerialScope serial(state.range(2) == 0);
  uint64_t vertices = 0;
  for (auto _ : state) {
    VectorArray v;
    IntArray t;
    if (!ConvexHull_build(&c.v, 0, HULL_SEED_EXTREMES, nullptr, &v, &t)) state.SkipWithError("hull failed");
    vertices = v.x.count;
    VectorArray_free(&v);
    PodArray_free(AsPod(&t));
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_Hull_Qhull(benchmark::State& state) {
  const Cloud& c = GetCloud(static_cast<int>(state.range(0)), state.range(1));
  std::vector<coordT> pts(c.xyz.begin(), c.xyz.end());
  uint64_t vertices = 0;
  for (auto _ : state) {
    qhT qh_storage;
    qhT* qh = &qh_storage;
    qh_zero(qh, stderr);
    char options[] = "qhull";
    const int exit_code =
        qh_new_qhull(qh, 3, static_cast<int>(state.range(1)), pts.data(), False, options, nullptr, stderr);
    if (exit_code != 0) state.SkipWithError("qhull failed");
    vertices = static_cast<uint64_t>(qh->num_vertices);
    qh_freeqhull(qh, !qh_ALL);
    int curlong, totlong;
    qh_memfreeshort(qh, &curlong, &totlong);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_Hull_Cgal(benchmark::State& state) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  const Cloud& c = GetCloud(static_cast<int>(state.range(0)), state.range(1));
  std::vector<K::Point_3> pts;
  for (size_t i = 0; i + 2 < c.xyz.size(); i += 3) pts.emplace_back(c.xyz[i], c.xyz[i + 1], c.xyz[i + 2]);
  uint64_t vertices = 0;
  for (auto _ : state) {
    CGAL::Surface_mesh<K::Point_3> mesh;
    CGAL::convex_hull_3(pts.begin(), pts.end(), mesh);
    vertices = mesh.number_of_vertices();
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_HullToGeometry_Cap256(benchmark::State& state) {
  const Cloud& c = GetCloud(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) {
    Geometry g;
    if (!ConvexHull_to_geometry(&c.v, 0, &g)) state.SkipWithError("hull failed");
    Geometry_free(&g);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

// Sizes 1e4 to 1e6; 1e7 for the ball only (all its points on the hull, a
// sphere of 1e7 takes tens of seconds in every library), and without CGAL,
// which needs about ten seconds there.
void Sizes(benchmark::internal::Benchmark* b, bool with_pool, bool ten_million) {
  for (int64_t shape : {kBall, kSphere}) {
    for (int64_t n : {10000, 100000, 1000000, 10000000}) {
      if (n == 10000000 && (shape == kSphere || !ten_million)) continue;
      if (with_pool) {
        b->Args({shape, n, 1});
        b->Args({shape, n, 0});
      } else {
        b->Args({shape, n});
      }
    }
  }
}

BENCHMARK(BM_Hull_Ours)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true, true); })
    ->ArgNames({"sphere", "n", "pool"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Hull_Qhull)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false, true); })
    ->ArgNames({"sphere", "n"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Hull_Cgal)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false, false); })
    ->ArgNames({"sphere", "n"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HullToGeometry_Cap256)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false, true); })
    ->ArgNames({"sphere", "n"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
