// Convex hull of points in a ball and on a sphere: ours (uncapped, seeded
// with extreme points, on the pool and inline) beside qhull (Debian's
// libqhull-dev, reentrant library, default options: merged facets) and
// CGAL's convex_hull_3 into a Surface_mesh (libcgal-dev, exact predicates,
// inexact constructions), all from the same float coordinates.
// Also, for information, the default capped wrap (256 vertices) into a mesh.
// Each size runs ours on one thread and on the pool's threads, then the
// peers on one thread (the only way either runs), in that order; the table
// at the end gives qhull's time over ours at both thread counts.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "geometry/record/geometry.h"
#include "ratio_report.h"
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
  state.counters["threads"] = state.range(2) == 0 ? 1.0 : static_cast<double>(Parallel_thread_count());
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
  state.counters["threads"] = 1;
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
  state.counters["threads"] = 1;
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
// which needs about ten seconds there. Registered size by size, so each
// size's runs follow one another.
struct Size {
  int64_t shape, n;
};
std::vector<Size> Sizes() {
  std::vector<Size> sizes;
  for (int64_t shape : {kBall, kSphere})
    for (int64_t n : {10000, 100000, 1000000, 10000000})
      if (n < 10000000 || shape == kBall) sizes.push_back({shape, n});
  return sizes;
}

void Register() {
  for (const Size& z : Sizes()) {
    for (int64_t pool : {0, 1})
      benchmark::RegisterBenchmark("BM_Hull_Ours", BM_Hull_Ours)
          ->Args({z.shape, z.n, pool})
          ->ArgNames({"sphere", "n", "pool"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark("BM_Hull_Qhull", BM_Hull_Qhull)
        ->Args({z.shape, z.n})
        ->ArgNames({"sphere", "n"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (z.n < 10000000)
      benchmark::RegisterBenchmark("BM_Hull_Cgal", BM_Hull_Cgal)
          ->Args({z.shape, z.n})
          ->ArgNames({"sphere", "n"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark("BM_HullToGeometry_Cap256", BM_HullToGeometry_Cap256)
        ->Args({z.shape, z.n})
        ->ArgNames({"sphere", "n"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  std::vector<bench_ratio::Ratio> rows;
  for (const Size& z : Sizes()) {
    const std::string args = "sphere:" + std::to_string(z.shape) + "/n:" + std::to_string(z.n);
    const std::string qhull = "BM_Hull_Qhull/" + args + "/real_time";
    for (const char* pool : {"0", "1"})
      rows.push_back({std::string("qhull over ours, ") + args, "BM_Hull_Ours/" + args + "/pool:" + pool + "/real_time",
                      qhull, false});
  }
  return bench_ratio::RatioMain(argc, argv, rows);
}
