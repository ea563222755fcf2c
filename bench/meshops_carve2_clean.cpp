// The second carved bevel's import and clean-up of a polygon soup against
// the geometry library's soup repair, and its import weld alone against the
// mesh optimiser's vertex remap.
//
// Input: a flat grid of about one million triangles given as a soup (three
// points of its own per triangle, so three million unwelded points), with
// 1 % of the triangles repeated, 5 % turned over, and every 97th cell cut
// into a fan about the midpoint of its left side, which leaves a crack with
// a T-junction against the neighbour.
//
// Ours: Carve2_import_and_clean (weld, duplicate and zero-area faces, the
// T-junction zip, winding, fan split, edge table). Peer: repair_polygon_soup,
// orient_polygon_soup, polygon_soup_to_polygon_mesh and
// duplicate_non_manifold_vertices. Weld: Carve2_import against
// meshopt_generateVertexRemap with its vertex and index remaps. Every side
// runs on one thread (carve2 is single-threaded).
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Surface_mesh.h>
#include <meshoptimizer.h>

#include <array>
#include <vector>

#include "geometry/record/geometry.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_cleanup.h"
#include "meshops/bevel/carve2/carve2_import.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kCells = 707;  // 707 x 707 cells, two triangles each: about 1M

struct Soup {
  std::vector<float> xyz;  // 3 per point
  std::vector<std::array<uint32_t, 3>> triangles;
  Geometry g;

  Soup() {
    std::vector<std::array<float, 3>> tri_points;
    auto at = [](double x, double y) { return std::array<float, 3>{float(x / kCells), float(y / kCells), 0.0f}; };
    std::vector<std::array<std::array<float, 3>, 3>> tris;
    uint64_t cell = 0;
    for (uint32_t j = 0; j < kCells; ++j)
      for (uint32_t i = 0; i < kCells; ++i, ++cell) {
        const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        if (cell % 97 == 50 && i > 0) {
          const auto m = at(i, j + 0.5);
          tris.push_back({a, b, m});
          tris.push_back({b, c, m});
          tris.push_back({c, d, m});
        } else {
          tris.push_back({a, b, c});
          tris.push_back({a, c, d});
        }
      }
    const size_t base = tris.size();
    for (size_t t = 0; t < base; t += 100) tris.push_back(tris[t]);  // 1 % repeated
    uint64_t seed = 11;
    for (auto& t : tris)
      if (SplitMix64_next(&seed) % 100 < 5) std::swap(t[1], t[2]);  // 5 % turned
    for (const auto& t : tris) {
      const uint32_t first = static_cast<uint32_t>(xyz.size() / 3);
      for (const auto& p : t) xyz.insert(xyz.end(), p.begin(), p.end());
      triangles.push_back({first, first + 1, first + 2});
    }
    Geometry_init(&g);
    const uint64_t n = xyz.size() / 3;
    VectorArray_resize(&g.positions, n);
    for (uint64_t i = 0; i < n; ++i) VectorArray_set(&g.positions, i, Vec3{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
    PodArray_resize(AsPod(&g.face_offsets), triangles.size() + 1);
    PodArray_resize(AsPod(&g.corner_points), 3 * triangles.size());
    for (size_t t = 0; t <= triangles.size(); ++t) g.face_offsets.data[t] = static_cast<int32_t>(3 * t);
    for (size_t t = 0; t < triangles.size(); ++t)
      for (int k = 0; k < 3; ++k) g.corner_points.data[3 * t + k] = static_cast<int32_t>(triangles[t][k]);
  }
};

const Soup& Input() {
  static Soup* s = new Soup;
  return *s;
}

void Counters(benchmark::State& state) {
  state.counters["triangles"] = static_cast<double>(Input().triangles.size());
  state.counters["threads"] = 1;
}

// A fresh carve state and weld map per iteration over the input; step(state,
// geometry, weld) is the work timed, false when it failed.
template <class Step>
void Carve2_each(benchmark::State& state, Step step) {
  const Soup& in = Input();
  BevelOptions options{};
  options.width = 0.01f;
  for (auto _ : state) {
    Carve2State s{};
    s.options = &options;
    std::vector<uint32_t> weld(in.xyz.size() / 3);
    if (!step(&s, &in.g, weld.data())) state.SkipWithError("import failed");
    state.counters["vertices"] = s.mesh.vertex_count;
    Carve2State_free(&s);
  }
  Counters(state);
}

void BM_Carve2_ImportAndClean(benchmark::State& state) {
  Carve2_each(state, [](Carve2State* s, const Geometry* g, uint32_t* weld) {
    const bool ok = Carve2_import_and_clean(s, g, weld);
    benchmark::DoNotOptimize(s->edges.edge_count);
    return ok;
  });
}

// The clean-up stage by stage, for finding where the time goes.
void BM_Carve2_Stages(benchmark::State& state) {
  double t[8] = {};
  Carve2_each(state, [&](Carve2State* s, const Geometry* g, uint32_t* weld) {
    double a = Clock_wall_ms();
    auto lap = [&](int k) {
      const double b = Clock_wall_ms();
      t[k] += b - a;
      a = b;
    };
    const bool ok = Carve2_import(s, g, weld);
    lap(0);
    Carve2_collect_hard_edges(s, g, weld);
    lap(1);
    Carve2_remove_duplicate_faces(s);
    lap(2);
    Carve2_remove_zero_area_faces(s);
    lap(3);
    Carve2_zip_t_junctions(s);
    lap(4);
    Carve2_orient_faces(s);
    lap(5);
    Carve2_split_nonmanifold_fans(s);
    lap(6);
    Carve2EdgeTable_build(&s->edges, &s->mesh);
    lap(7);
    return ok;
  });
  const char* names[] = {"import", "hard", "dups", "zero", "zip", "orient", "fans", "edges"};
  for (int k = 0; k < 8; ++k) state.counters[names[k]] = t[k] / state.iterations();
}
BENCHMARK(BM_Carve2_Stages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Peer_SoupRepair(benchmark::State& state) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  namespace PMP = CGAL::Polygon_mesh_processing;
  const Soup& in = Input();
  for (auto _ : state) {
    std::vector<K::Point_3> points;
    points.reserve(in.xyz.size() / 3);
    for (size_t i = 0; i < in.xyz.size(); i += 3) points.emplace_back(in.xyz[i], in.xyz[i + 1], in.xyz[i + 2]);
    std::vector<std::vector<std::size_t>> polygons;
    polygons.reserve(in.triangles.size());
    for (const auto& t : in.triangles) polygons.push_back({t[0], t[1], t[2]});
    PMP::repair_polygon_soup(points, polygons);
    PMP::orient_polygon_soup(points, polygons);
    CGAL::Surface_mesh<K::Point_3> mesh;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    const std::size_t split = PMP::duplicate_non_manifold_vertices(mesh);
    benchmark::DoNotOptimize(split);
    state.counters["vertices"] = static_cast<double>(mesh.number_of_vertices());
  }
  Counters(state);
}

void BM_Carve2_ImportWeld(benchmark::State& state) {
  Carve2_each(state, [](Carve2State* s, const Geometry* g, uint32_t* weld) {
    const bool ok = Carve2_import(s, g, weld);
    benchmark::DoNotOptimize(s->mesh.corner_vertices);
    return ok;
  });
}

void BM_Peer_VertexRemap(benchmark::State& state) {
  const Soup& in = Input();
  const size_t n = in.xyz.size() / 3, indices = 3 * in.triangles.size();
  for (auto _ : state) {
    std::vector<unsigned int> remap(n), index(indices);
    const size_t unique = meshopt_generateVertexRemap(remap.data(), reinterpret_cast<const unsigned int*>(in.triangles.data()),
                                                      indices, in.xyz.data(), n, 3 * sizeof(float));
    std::vector<float> welded(3 * unique);
    meshopt_remapVertexBuffer(welded.data(), in.xyz.data(), n, 3 * sizeof(float), remap.data());
    meshopt_remapIndexBuffer(index.data(), reinterpret_cast<const unsigned int*>(in.triangles.data()), indices,
                             remap.data());
    benchmark::DoNotOptimize(index.data());
    state.counters["vertices"] = static_cast<double>(unique);
  }
  Counters(state);
}

}  // namespace

BENCHMARK(BM_Carve2_ImportAndClean)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Peer_SoupRepair)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Carve2_ImportWeld)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Peer_VertexRemap)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
