// The fracture's building blocks beside CGAL (libcgal-dev, EPICK):
// - a 100k-point facet (a holed square's boundary plus a triangular lattice
//   inside, points in key order) through CapCdt_run and through CGAL's
//   Constrained_Delaunay_triangulation_2 with the same points and
//   constraints, one thread each;
// - all power cells of 100k weighted sites (k-nearest lists of 47 built
//   beforehand, untimed) against CGAL's Regular_triangulation_3 with the
//   weighted circumcentre of every cell (the dual's vertices), one thread
//   each;
// - our cells on the pool's threads against one.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Regular_triangulation_3.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cut/cap_cdt/cap_cdt.h"
#include "cut/fracture_records/fracture_records.h"
#include "cut/power_cell/power_cell.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"

namespace {

using namespace brim;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;

struct Facet {
  std::vector<double> xs, ys;
  std::vector<uint32_t> segments;
};

// Square [0, 1]^2 with a square hole [0.4, 0.6]^2, boundary every S, the
// lattice at spacing S clear of the boundary by 0.42 S.
const Facet& facet() {
  static Facet f = [] {
    Facet f;
    const double S = 1.0 / 356;  // about 100k points in the ring
    auto loop = [&](double lo, double hi, bool ccw) {
      const uint32_t first = static_cast<uint32_t>(f.xs.size());
      const int per_side = static_cast<int>(std::lround((hi - lo) / S));
      std::vector<std::pair<double, double>> pts;
      for (int i = 0; i < per_side; ++i) pts.push_back({lo + i * S, lo});
      for (int i = 0; i < per_side; ++i) pts.push_back({hi, lo + i * S});
      for (int i = 0; i < per_side; ++i) pts.push_back({hi - i * S, hi});
      for (int i = 0; i < per_side; ++i) pts.push_back({lo, hi - i * S});
      if (!ccw) std::reverse(pts.begin(), pts.end());
      for (auto& p : pts) {
        f.xs.push_back(p.first);
        f.ys.push_back(p.second);
      }
      const uint32_t n = static_cast<uint32_t>(pts.size());
      for (uint32_t i = 0; i < n; ++i) f.segments.insert(f.segments.end(), {first + i, first + (i + 1) % n});
    };
    loop(0, 1, true);
    loop(0.4, 0.6, false);
    const double H = S * 0.8660254037844386, clear = 0.42 * S;
    // Column-major, as the lattice keys (column << 32 | row) order them.
    const int cols = static_cast<int>(1 / S) + 2, rows = static_cast<int>(1 / H) + 2;
    for (int c = -1; c <= cols; ++c)
      for (int r = 0; r <= rows; ++r) {
        const double u = (c + r * 0.5) * S, v = r * H;
        const bool in_outer = u > clear && u < 1 - clear && v > clear && v < 1 - clear;
        const bool in_hole = u > 0.4 - clear && u < 0.6 + clear && v > 0.4 - clear && v < 0.6 + clear;
        if (in_outer && !in_hole) {
          f.xs.push_back(u);
          f.ys.push_back(v);
        }
      }
    return f;
  }();
  return f;
}

void BM_CapCdt(benchmark::State& state) {
  const Facet& f = facet();
  CapCdt cdt;
  CapCdt_init(&cdt);
  int32_t* out = nullptr;
  uint64_t count = 0, capacity = 0;
  for (auto _ : state) {
    CapCdt_run(&cdt, f.xs.data(), f.ys.data(), f.xs.size(), f.segments.data(), f.segments.size() / 2, &out, &count,
               &capacity);
    benchmark::DoNotOptimize(count);
  }
  state.counters["points"] = static_cast<double>(f.xs.size());
  state.counters["triangles"] = static_cast<double>(count);
  state.counters["threads"] = 1;
  CapCdt_free(&cdt);
  Heap_free(out);
}

void BM_CgalCdt(benchmark::State& state) {
  using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
  const Facet& f = facet();
  for (auto _ : state) {
    Cdt cdt;
    std::vector<Cdt::Vertex_handle> vh;
    vh.reserve(f.xs.size());
    for (size_t i = 0; i < f.xs.size(); ++i) vh.push_back(cdt.insert(K::Point_2(f.xs[i], f.ys[i])));
    for (size_t s = 0; s < f.segments.size(); s += 2) cdt.insert_constraint(vh[f.segments[s]], vh[f.segments[s + 1]]);
    benchmark::DoNotOptimize(cdt.number_of_faces());
  }
  state.counters["threads"] = 1;
}

struct Sites {
  std::vector<double> sites, weights, lifted;
  std::vector<uint32_t> knn;
  FractureShell shell;
};

const Sites& sites() {
  static Sites s = [] {
    Sites s;
    // A jittered 47 x 46 x 46 grid (99,452 sites, jitter +-0.3 of a cell),
    // as regular site generation gives: with uniform random sites the 47
    // nearest rarely prove a cell complete and every such cell sorts all
    // sites (see the closing note).
    const uint32_t gx = 47, gy = 46, gz = 46, n = gx * gy * gz, k = 47;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(0, 1);
    VectorArray pts;
    VectorArray_init(&pts);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t ix = i % gx, iy = (i / gx) % gy, iz = i / (gx * gy);
      const double x = (ix + 0.5 + 0.6 * (u(rng) - 0.5)) / gx;
      const double y = (iy + 0.5 + 0.6 * (u(rng) - 0.5)) / gy;
      const double z = (iz + 0.5 + 0.6 * (u(rng) - 0.5)) / gz;
      s.sites.insert(s.sites.end(), {x, y, z});
      s.weights.push_back(1e-5 * u(rng));
      s.lifted.push_back(x * x + y * y + z * z - s.weights.back());
      (void)VectorArray_push(&pts, Vec3{float(x), float(y), float(z)});
    }
    KdTree tree;
    KdTree_init(&tree);
    KdTree_build(&tree, &pts, 16);
    KdNeighbors nb;
    KdNeighbors_init(&nb);
    KdTree_k_nearest_each(&tree, &pts, k, nullptr, 0, &nb);
    s.knn.resize(uint64_t{n} * k);
    for (uint64_t i = 0; i < s.knn.size(); ++i) s.knn[i] = static_cast<uint32_t>(nb.indices.data[i]);
    KdNeighbors_free(&nb);
    KdTree_free(&tree);
    VectorArray_free(&pts);
    std::memset(&s.shell, 0, sizeof s.shell);
    PowerDiagram& d = s.shell.diagram;
    d.sites = s.sites.data();
    d.weights = s.weights.data();
    d.lifted = s.lifted.data();
    d.site_count = n;
    d.max_weight = 1e-5;
    // The box hugs the sites, as the shell's padded bounds do; a wide
    // margin would leave border cells unproven by their 40 neighbours.
    for (int a = 0; a < 3; ++a) {
      d.bounds_min[a] = 0;
      d.bounds_max[a] = 1;
    }
    s.shell.knn = s.knn.data();
    s.shell.k = k;
    s.shell.site_count = n;
    return s;
  }();
  return s;
}

void BM_PowerCells(benchmark::State& state) {
  const Sites& s = sites();
  const bool serial = state.range(0) == 1;
  const int32_t old = Parallel_set_serial(serial ? 1 : 0);
  const uint32_t threads = serial ? 1 : Parallel_thread_count();
  struct Slot {
    PowerCell cell, spare;
    PowerClipScratch scratch;
    uint64_t vertices;
  };
  std::vector<Slot> slots(Parallel_thread_count());
  for (Slot& sl : slots) std::memset(&sl, 0, sizeof sl);
  for (auto _ : state) {
    Parallel_for(0, s.shell.diagram.site_count, 256, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
      Slot& sl = slots[worker];
      for (uint64_t i = lo; i < hi; ++i) {
        PowerCell_compute(&s.shell, static_cast<uint32_t>(i), &sl.cell, &sl.spare, &sl.scratch);
        sl.vertices += sl.cell.vertex_count;
      }
    });
  }
  for (Slot& sl : slots) {
    PowerCell_free(&sl.cell);
    PowerCell_free(&sl.spare);
    PowerClipScratch_free(&sl.scratch);
  }
  Parallel_set_serial(old);
  state.counters["threads"] = threads;
}

void BM_CgalRegular(benchmark::State& state) {
  using Rt = CGAL::Regular_triangulation_3<K>;
  const Sites& s = sites();
  std::vector<Rt::Weighted_point> pts;
  for (uint32_t i = 0; i < s.shell.diagram.site_count; ++i)
    pts.emplace_back(K::Point_3(s.sites[3 * i], s.sites[3 * i + 1], s.sites[3 * i + 2]), s.weights[i]);
  for (auto _ : state) {
    Rt rt(pts.begin(), pts.end());
    double sum = 0;
    for (auto c = rt.finite_cells_begin(); c != rt.finite_cells_end(); ++c) sum += rt.dual(c).x();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["threads"] = 1;
}

BENCHMARK(BM_CapCdt)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CgalCdt)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PowerCells)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CgalRegular)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
