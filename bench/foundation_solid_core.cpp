// The solid boolean's core on two shifted UV spheres of about a million
// triangles each: the whole record on one thread (the pool's serial
// switch) and on the pool; and the crossing search of A's edges against
// B's triangles on one thread beside a peer library's box intersection
// over the same edge and triangle boxes, each candidate pair decided by
// its exact-predicates segment-triangle test, also on one thread.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/geometry/boolean/boolean_core/boolean_core.h"
#include "ratio_report.h"
#include "solid_spheres.h"
#include "runtime/parallel/parallel.h"

namespace {

using brim_boolean::Solid;
using brim_boolean::SolidBooleanCore;
using brim_boolean::SolidMesh;

struct Operands {
  std::unique_ptr<Solid::Impl> a, b;
};

// 998,000 triangles each.
const Operands& Spheres() {
  static const Operands ops = [] {
    Operands o;
    o.a = std::make_unique<Solid::Impl>(bench_solid::Sphere(500, 1000, {0, 0, 0}));
    o.b = std::make_unique<Solid::Impl>(bench_solid::Sphere(500, 1000, {0.5, 0.3, 0.2}));
    return o;
  }();
  return ops;
}

int Threads() { return static_cast<int>(brim::Parallel_thread_count()); }

void Core(benchmark::State& state, bool serial) {
  const Operands& ops = Spheres();
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  uint64_t crossings = 0;
  for (auto _ : state) {
    const SolidBooleanCore core(*ops.a, *ops.b, 0);
    crossings = core.crossings_ab.size() + core.crossings_ba.size();
    benchmark::DoNotOptimize(crossings);
  }
  brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : Threads();
  state.counters["crossings"] = static_cast<double>(crossings);
}

void BM_Core_Serial(benchmark::State& state) { Core(state, true); }
void BM_Core_Pool(benchmark::State& state) { Core(state, false); }

void BM_Search_Ours_OneThread(benchmark::State& state) {
  const Operands& ops = Spheres();
  const int32_t old = brim::Parallel_set_serial(1);
  uint64_t crossings = 0;
  for (auto _ : state) {
    const brim_boolean::Intersections t =
        brim_boolean::find_crossings<brim_boolean::Form::kAOnB, 1>(*ops.a, *ops.b, nullptr);
    crossings = t.size();
    benchmark::DoNotOptimize(crossings);
  }
  brim::Parallel_set_serial(old);
  state.counters["threads"] = 1;
  state.counters["crossings"] = static_cast<double>(crossings);
}

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Box = CGAL::Box_intersection_d::Box_with_handle_d<double, 3, int, CGAL::Box_intersection_d::ID_EXPLICIT>;

// The boxes are built inside the timed region, as ours walks a tree built
// with the solid but spans its edge boxes per call.
void BM_Search_Cgal_OneThread(benchmark::State& state) {
  const Operands& ops = Spheres();
  const Solid::Impl& a = *ops.a;
  const Solid::Impl& b = *ops.b;
  std::vector<K::Point_3> pa, pb;
  for (const linalg::double3& p : a.positions) pa.emplace_back(p.x, p.y, p.z);
  for (const linalg::double3& p : b.positions) pb.emplace_back(p.x, p.y, p.z);
  const int* sa = a.halfedges.start_vertex.data();
  const int* sb = b.halfedges.start_vertex.data();
  uint64_t crossings = 0;
  for (auto _ : state) {
    std::vector<Box> edges, triangles;
    edges.reserve(a.halfedges.size() / 2);
    for (int h = 0; h < static_cast<int>(a.halfedges.size()); ++h) {
      const int s = sa[h], e = sa[brim_boolean::next_halfedge(h)];
      if (!(s < e)) continue;
      const CGAL::Bbox_3 box = pa[static_cast<uint64_t>(s)].bbox() + pa[static_cast<uint64_t>(e)].bbox();
      edges.emplace_back(box, h);
    }
    triangles.reserve(b.triangle_count());
    for (int f = 0; f < static_cast<int>(b.triangle_count()); ++f) {
      const CGAL::Bbox_3 box = pb[static_cast<uint64_t>(sb[3 * f])].bbox() + pb[static_cast<uint64_t>(sb[3 * f + 1])].bbox() +
                               pb[static_cast<uint64_t>(sb[3 * f + 2])].bbox();
      triangles.emplace_back(box, f);
    }
    uint64_t hits = 0;
    CGAL::box_intersection_d(edges.begin(), edges.end(), triangles.begin(), triangles.end(),
                             [&](const Box& e, const Box& t) {
                               const int h = e.handle(), f = t.handle();
                               const K::Segment_3 seg(pa[static_cast<uint64_t>(sa[h])],
                                                      pa[static_cast<uint64_t>(sa[brim_boolean::next_halfedge(h)])]);
                               const K::Triangle_3 tri(pb[static_cast<uint64_t>(sb[3 * f])],
                                                       pb[static_cast<uint64_t>(sb[3 * f + 1])],
                                                       pb[static_cast<uint64_t>(sb[3 * f + 2])]);
                               if (CGAL::do_intersect(seg, tri)) ++hits;
                             });
    crossings = hits;
    benchmark::DoNotOptimize(crossings);
  }
  state.counters["threads"] = 1;
  state.counters["crossings"] = static_cast<double>(crossings);
}

BENCHMARK(BM_Core_Serial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Core_Pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Search_Ours_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Search_Cgal_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<bench_ratio::Ratio> rows = {
      {"core: ours serial over ours on the pool", "BM_Core_Pool/iterations:10/real_time",
       "BM_Core_Serial/iterations:3/real_time", false},
      {"crossing search: cgal over ours, one thread", "BM_Search_Ours_OneThread/iterations:3/real_time",
       "BM_Search_Cgal_OneThread/iterations:3/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
