// Construction of a solid from an indexed mesh against a peer library's
// route from the same arrays to a manifold halfedge mesh (CGAL: polygon
// soup to Surface_mesh, then its split of non-manifold vertices). The
// input is a UV sphere of about two million triangles whose seam column is
// a second copy of the first, tied to it by merge pairs; the peer applies
// the same pairs to its corner list inside its timed region. Ours runs on
// one thread (the pool's serial switch) and on the pool.
#include <benchmark/benchmark.h>

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/geometry/boolean/solid/solid.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

using brim_boolean::SolidMesh;

// 1000 bands of 1000 segments plus a seam column, a fan at each pole.
const SolidMesh& Sphere() {
  static const SolidMesh in = [] {
    const int rings = 1000, segs = 1000;
    SolidMesh m;
    auto add = [&](double th, double ph) {
      m.vertex_data.insert(m.vertex_data.end(), {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)});
    };
    add(0, 0);
    for (int r = 1; r < rings; ++r)
      for (int k = 0; k <= segs; ++k) add(M_PI * r / rings, 2 * M_PI * (k % segs) / segs);
    add(M_PI, 0);
    const uint64_t south = m.vertex_data.size() / 3 - 1;
    auto at = [&](int r, int k) { return static_cast<uint64_t>(1 + (r - 1) * (segs + 1) + k); };
    for (int r = 1; r < rings; ++r) {
      m.merge_from.push_back(at(r, segs));
      m.merge_to.push_back(at(r, 0));
    }
    for (int k = 0; k < segs; ++k) m.triangles.insert(m.triangles.end(), {0, at(1, k), at(1, k + 1)});
    for (int r = 1; r + 1 < rings; ++r)
      for (int k = 0; k < segs; ++k) {
        const uint64_t a = at(r, k), b = at(r, k + 1), c = at(r + 1, k + 1), d = at(r + 1, k);
        m.triangles.insert(m.triangles.end(), {a, d, c, a, c, b});
      }
    for (int k = 0; k < segs; ++k) m.triangles.insert(m.triangles.end(), {south, at(rings - 1, k + 1), at(rings - 1, k)});
    return m;
  }();
  return in;
}

int Threads() { return static_cast<int>(brim::Parallel_thread_count()); }

void Ours(benchmark::State& state, bool serial) {
  const SolidMesh& in = Sphere();
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  bool ok = true;
  for (auto _ : state) {
    auto s = std::make_unique<brim_boolean::Solid::Impl>(in);
    state.PauseTiming();
    ok = ok && s->status == brim_boolean::kSolidOk && s->triangle_count() == in.triangles.size() / 3;
    s.reset();
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(old);
  if (!ok) state.SkipWithError("the sphere did not build");
  state.counters["threads"] = serial ? 1 : Threads();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.triangles.size() / 3));
}

void BM_Construct_Ours_Serial(benchmark::State& state) { Ours(state, true); }
void BM_Construct_Ours_Pool(benchmark::State& state) { Ours(state, false); }

void BM_Construct_Cgal(benchmark::State& state) {
  const SolidMesh& in = Sphere();
  const uint64_t v = in.vertex_data.size() / 3, t = in.triangles.size() / 3;
  bool ok = true;
  for (auto _ : state) {
    std::vector<Kernel::Point_3> points;
    points.reserve(v);
    for (uint64_t i = 0; i < v; ++i) points.emplace_back(in.vertex_data[3 * i], in.vertex_data[3 * i + 1], in.vertex_data[3 * i + 2]);
    std::vector<std::size_t> map(v);
    for (uint64_t i = 0; i < v; ++i) map[i] = i;
    for (uint64_t k = 0; k < in.merge_from.size(); ++k) map[in.merge_from[k]] = in.merge_to[k];
    std::vector<std::array<std::size_t, 3>> polygons(t);
    for (uint64_t f = 0; f < t; ++f)
      for (int c = 0; c < 3; ++c) polygons[f][static_cast<uint64_t>(c)] = map[in.triangles[3 * f + static_cast<uint64_t>(c)]];
    auto m = std::make_unique<Mesh>();
    PMP::polygon_soup_to_polygon_mesh(points, polygons, *m);
    const std::size_t split = PMP::duplicate_non_manifold_vertices(*m);
    state.PauseTiming();
    ok = ok && m->number_of_faces() == t && split == 0 && CGAL::is_closed(*m);
    m.reset();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the peer did not build the closed sphere");
  state.counters["threads"] = 1;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t));
}

BENCHMARK(BM_Construct_Ours_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Construct_Ours_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Construct_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::vector<bench_ratio::Ratio> rows = {
      {"ours serial over ours on the pool", "BM_Construct_Ours_Pool/real_time", "BM_Construct_Ours_Serial/real_time",
       false},
      {"cgal over ours, one thread", "BM_Construct_Ours_Serial/real_time", "BM_Construct_Cgal/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
