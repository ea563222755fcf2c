// Hole filling of one mesh with 50 holes whose rims have 20 to 2,000
// points: 50 open cups side by side, each a fan bottom and two rings of
// quads, its top rim gently wavy (not planar).
//
// Ours: FillHoles_run with triangulated rim-only patches (the default) on
// one thread (every loop inline) and on the pool (all its threads), and the
// one-polygon-per-hole variant (triangulate 0). Peer: CGAL's
// Polygon_mesh_processing::triangulate_hole with its defaults, single
// threaded, called once per border of the cups whose rims have 1,000
// points or more; only the calls are timed (the copy of the mesh is not).
// Ours runs on the same large-rim mesh for that ratio; our figure includes
// the whole pipeline (copy, adjacency, loops, patches, assembly, shells).
//
// The other peer, Blender's bmesh.ops.holes_fill, runs headless from
// bench/fill_holes_peers.sh on the mesh this program writes with
// --dump=<file>.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "meshops/fill_holes/fill_holes.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint32_t kHoles = 50;
constexpr double kPi = 3.14159265358979323846;

uint32_t Rim_points(uint32_t i) { return 20 + static_cast<uint32_t>(std::lround(i * 1980.0 / (kHoles - 1))); }

struct Cups {
  std::vector<float> xyz;
  std::vector<std::vector<int32_t>> faces;
  uint32_t add(double x, double y, double z) {
    xyz.push_back(float(x)), xyz.push_back(float(y)), xyz.push_back(float(z));
    return static_cast<uint32_t>(xyz.size() / 3 - 1);
  }
};

// Cups whose rims have at least min_rim points.
Cups Make_cups(uint32_t min_rim) {
  Cups m;
  const double edge = 0.05, spacing = 2.0 * Rim_points(kHoles - 1) * edge / (2 * kPi) + 2.0;
  for (uint32_t i = 0; i < kHoles; ++i) {
    const uint32_t n = Rim_points(i);
    if (n < min_rim) continue;
    const double r = n * edge / (2 * kPi), cx = i * spacing;
    const uint32_t centre = m.add(cx, 0, 0);
    uint32_t ring[3];
    for (int k = 0; k < 3; ++k) {
      ring[k] = static_cast<uint32_t>(m.xyz.size() / 3);
      for (uint32_t s = 0; s < n; ++s) {
        const double t = 2 * kPi * s / n;
        const double z = k == 2 ? 2.0 + 0.05 * r * std::sin(2 * t) : double(k);
        m.add(cx + r * std::cos(t), r * std::sin(t), z);
      }
    }
    for (uint32_t s = 0; s < n; ++s) {
      const uint32_t s1 = (s + 1) % n;
      m.faces.push_back({int32_t(centre), int32_t(ring[0] + s1), int32_t(ring[0] + s)});
      for (int k = 0; k < 2; ++k)
        m.faces.push_back({int32_t(ring[k] + s), int32_t(ring[k] + s1), int32_t(ring[k + 1] + s1),
                           int32_t(ring[k + 1] + s)});
    }
  }
  return m;
}

void To_geometry(const Cups& c, Geometry* g) {
  Geometry_init(g);
  const uint64_t n = c.xyz.size() / 3;
  (void)VectorArray_resize(&g->positions, n);
  for (uint64_t i = 0; i < n; ++i)
    g->positions.x.data[i] = c.xyz[3 * i], g->positions.y.data[i] = c.xyz[3 * i + 1],
    g->positions.z.data[i] = c.xyz[3 * i + 2];
  for (const auto& f : c.faces) {
    for (int32_t p : f) (void)IntArray_push(&g->corner_points, p);
    (void)IntArray_push(&g->face_offsets, int32_t(g->corner_points.count));
  }
}

Geometry* Mesh_all() {
  static Geometry* g = [] {
    auto* m = new Geometry;
    To_geometry(Make_cups(0), m);
    return m;
  }();
  return g;
}

Geometry* Mesh_large() {
  static Geometry* g = [] {
    auto* m = new Geometry;
    To_geometry(Make_cups(1000), m);
    return m;
  }();
  return g;
}

void Ours(benchmark::State& state, Geometry* (*mesh)(), bool inline_loops, uint32_t triangulate) {
  const Geometry* g = mesh();
  FillHolesOptions o;
  FillHolesOptions_init(&o);
  o.triangulate = triangulate;
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  uint32_t filled = 0, found = 0;
  for (auto _ : state) {
    FillHolesResult r;
    FillHoles_run(&r, g, &o);
    filled = r.holes_filled, found = r.loops_found;
    if (r.status != 0) state.SkipWithError("not every hole was filled");
    FillHoles_result_free(&r);
  }
  Parallel_set_serial(was);
  state.counters["holes"] = found;
  state.counters["filled"] = filled;
  state.counters["threads"] = inline_loops ? 1 : Parallel_thread_count();
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;

Surface To_surface(const Cups& c) {
  Surface m;
  std::vector<Surface::Vertex_index> v;
  for (size_t i = 0; i < c.xyz.size(); i += 3) v.push_back(m.add_vertex(Kernel::Point_3(c.xyz[i], c.xyz[i + 1], c.xyz[i + 2])));
  std::vector<Surface::Vertex_index> f;
  for (const auto& face : c.faces) {
    f.clear();
    for (int32_t p : face) f.push_back(v[p]);
    m.add_face(f);
  }
  return m;
}

void Cgal(benchmark::State& state) {
  static const Surface original = To_surface(Make_cups(1000));
  uint64_t patched = 0, holes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Surface m = original;
    std::vector<Surface::Halfedge_index> borders;
    std::vector<bool> seen(m.number_of_halfedges(), false);
    for (Surface::Halfedge_index h : m.halfedges()) {
      if (!m.is_border(h) || seen[h.idx()]) continue;
      borders.push_back(h);
      for (Surface::Halfedge_index k : CGAL::halfedges_around_face(h, m)) seen[k.idx()] = true;
    }
    state.ResumeTiming();
    std::vector<Surface::Face_index> faces;
    for (Surface::Halfedge_index h : borders)
      CGAL::Polygon_mesh_processing::triangulate_hole(m, h, std::back_inserter(faces));
    patched = faces.size(), holes = borders.size();
  }
  state.counters["holes"] = double(holes);
  state.counters["new_faces"] = double(patched);
  state.counters["threads"] = 1;
}

int Dump(const char* path) {
  const Cups c = Make_cups(0);
  FILE* f = std::fopen(path, "w");
  if (!f) return 1;
  for (size_t i = 0; i < c.xyz.size(); i += 3) std::fprintf(f, "v %.9g %.9g %.9g\n", c.xyz[i], c.xyz[i + 1], c.xyz[i + 2]);
  for (const auto& face : c.faces) {
    std::fputc('f', f);
    for (int32_t p : face) std::fprintf(f, " %d", p + 1);
    std::fputc('\n', f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

BENCHMARK_CAPTURE(Ours, all_1thread, Mesh_all, true, 1u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, all_pooled, Mesh_all, false, 1u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, all_polygons_1thread, Mesh_all, true, 0u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, large_1thread, Mesh_large, true, 1u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, large_pooled, Mesh_large, false, 1u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return Dump(argv[i] + 7);
  return bench_ratio::RatioMain(argc, argv,
                                {{"rims >= 1000: ours 1 thread vs CGAL", "Ours/large_1thread/real_time", "Cgal/real_time", false},
                                 {"rims >= 1000: ours pooled vs CGAL", "Ours/large_pooled/real_time", "Cgal/real_time", false}});
}
