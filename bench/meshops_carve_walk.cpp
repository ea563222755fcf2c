// The carve walker against CGAL's Polygon_mesh_slicer on a 1.3M-triangle
// icosphere: the four quarter arcs of 1,000 great circles walked face by
// face, and the same 1,000 planes sliced (its AABB tree built outside the
// timing). One thread each; the counter is crossings per second.
//
//   build/release/bench/bench_meshops_carve_walk --benchmark_repetitions=3
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_walker.h"
#include "runtime/heap/heap.h"

namespace {

using namespace brim;

constexpr uint32_t kSubdivisions = 8;  // 20 x 4^8 = 1,310,720 triangles
constexpr uint32_t kCircles = 1000;

// Indexed triangle mesh: each three consecutive entries of triangles are the corners of one face,
// as indices into points.
struct Sphere {
  std::vector<Vec3d> points;
  std::vector<uint32_t> triangles;
};

// Starts from the 12 corners and 20 faces of an icosahedron and splits each face into four per
// level. Neighbours share their corners, so the result is closed, with 10 x 4^8 + 2 = 655,362
// points.
Sphere Make_icosphere() {
  Sphere s;
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  const double base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (const auto& p : base) s.points.push_back(Vec3d_normalize(Vec3d{p[0], p[1], p[2]}));
  s.triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  for (uint32_t k = 0; k < kSubdivisions; ++k) {
    // Holds the midpoints of one level's edges. Without it the two faces at an edge would each add
    // a point of their own, and the surface would come apart there.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
    auto middle = [&](uint32_t a, uint32_t b) {
      // Neighbouring faces run along their shared edge in opposite directions, so the key is
      // sorted: 11 to 5 in the first face and 5 to 11 in a later one both give (5, 11).
      const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      s.points.push_back(Vec3d_normalize(Vec3d_add(s.points[a], s.points[b])));
      const uint32_t m = static_cast<uint32_t>(s.points.size() - 1);
      mid.emplace(key, m);
      return m;
    };
    std::vector<uint32_t> next;
    for (size_t f = 0; f < s.triangles.size(); f += 3) {
      const uint32_t a = s.triangles[f], b = s.triangles[f + 1], c = s.triangles[f + 2];
      const uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      // Three corner triangles, then the middle one, all wound like the parent face.
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    s.triangles.swap(next);
  }
  return s;
}

// Input shared by both benchmarks: the sphere as a Geometry, a bevel state set up on it for the
// walker, and one plane and start face per circle. The state is set up with the address of g, so
// keep the fixture in place.
struct Fixture {
  Sphere sphere;
  Geometry g;
  BevelState state{};
  std::vector<Vec3d> normals;  // one great circle each
  std::vector<uint32_t> start_faces;

  Fixture() {
    sphere = Make_icosphere();
    Geometry_init(&g);
    const uint64_t n = sphere.points.size(), faces = sphere.triangles.size() / 3;
    if (!VectorArray_resize_fill(&g.positions, n, Vec3{0, 0, 0})) std::abort();
    // Positions are rounded to float here. The start centroids and the CGAL mesh are both read
    // back from g, so both sides work on the same rounded points.
    for (uint64_t i = 0; i < n; ++i) VectorArray_set(&g.positions, i, Vec3_of(sphere.points[i]));
    if (!PodArray_set_count(AsPod(&g.face_offsets), faces + 1) ||
        !PodArray_set_count(AsPod(&g.corner_points), 3 * faces)) {
      std::abort();
    }
    // One entry more than there are faces; the last, 3 x 1,310,720 = 3,932,160, closes the final
    // face.
    for (uint64_t f = 0; f <= faces; ++f) g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
    for (uint64_t c = 0; c < 3 * faces; ++c) g.corner_points.data[c] = static_cast<int32_t>(sphere.triangles[c]);
    // The driver's own set-up; one selected edge, taken back out.
    std::vector<int32_t> edges{0};
    const IntArray list{edges.data(), 1, 1};
    BevelOptions o{};
    o.width = 0.01f;
    o.segments = 1;
    o.profile = 0.5f;
    o.boundary = 1;
    if (!BevelDriver_setup(&state, &g, &o, &list, nullptr) || !BevelDriver_mesh_arrays(&state) ||
        !BevelDriver_select(&state, &list, &o) || !BevelDriver_face_normals(&state) ||
        !BevelDriver_carve_settings(&state, &o, kBevelModeCarveBorder, nullptr)) {
      std::abort();
    }
    // The edge's own mark is cleared as well as the count, so that neither still reports a
    // bevelled edge.
    state.edge_bevel[state.bevel_edges[0].edge] = kBevelNone;
    state.bevel_edge_count = 0;
    state.carve_snap = 0.0;
    // The fixed seed repeats the same circles from run to run. The distributions may differ
    // between standard libraries, so compare crossing totals within one library.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(faces - 1));
    for (uint32_t k = 0; k < kCircles; ++k) start_faces.push_back(pick(rng));
    std::normal_distribution<double> gauss;
    for (uint32_t k = 0; k < kCircles; ++k) {
      // A plane through the centre and the start face's centroid.
      const Vec3d c = centroid(start_faces[k]);
      // Crossing c with a random vector gives a normal at right angles to c, so the plane through
      // the origin also contains the centroid.
      Vec3d r{gauss(rng), gauss(rng), gauss(rng)};
      normals.push_back(Bevel_normalize(Vec3d_cross(c, r)));
    }
  }
  Vec3d centroid(uint32_t f) const {
    Vec3d c{0, 0, 0};
    for (uint32_t k = 0; k < 3; ++k) c = Vec3d_add(c, Vec3d_of(VectorArray_get(&g.positions, sphere.triangles[3 * f + k])));
    return Vec3d_scale(c, 1.0 / 3.0);
  }
};

// Built on the first call, which both benchmarks make before their timed loops.
Fixture& Get() {
  static Fixture f;
  return f;
}

// The four quarter arcs of circle k, each walked without a target for its
// chord; the next starts where the last ended. Returns the crossings.
uint64_t Walk_circle(Fixture& fx, uint32_t k) {
  const Vec3d n = fx.normals[k];
  const uint32_t f0 = fx.start_faces[k];
  CarveLocation at{kCarveInFace, f0, 0.0, fx.centroid(f0)};
  CarveWalker w{};
  w.state = &fx.state;
  w.start_vertex = kBevelNone;
  w.record_stops = 1;
  uint64_t crossings = 0;
  for (int q = 0; q < 4; ++q) {
    const Vec3d a = at.position;
    // For a at right angles to the unit normal, b has the length of a. With n = (0, 0, 1) and a =
    // (1, 0, 0), b is (0, 1, 0), and the chord has length 1.414.
    const Vec3d b = Vec3d_cross(n, a);  // a turned a quarter about n
    w.origin = a;
    w.direction = Bevel_normalize(Vec3d_sub(b, a));
    w.distance = Vec3d_length(Vec3d_sub(b, a));
    w.plane_normal = n;
    if (!CarveWalker_walk(&w, &at)) std::abort();
    // Two stops per arc are left out, so 10 stops add 8 crossings. This relies on stop_count
    // starting afresh with each walk, since w is reused.
    crossings += w.stop_count - 2;
    at = w.result;
  }
  // The stops buffer stays with w through all four arcs and is released once, here.
  Heap_free(w.stops);
  return crossings;
}

void BM_CarveWalker(benchmark::State& st) {
  Fixture& fx = Get();
  // Summed over all iterations, because kIsRate divides by the time of the whole run.
  uint64_t crossings = 0;
  for (auto _ : st) {
    for (uint32_t k = 0; k < kCircles; ++k) crossings += Walk_circle(fx, k);
  }
  st.counters["crossings_per_s"] = benchmark::Counter(static_cast<double>(crossings), benchmark::Counter::kIsRate);
  st.counters["threads"] = 1;
}
BENCHMARK(BM_CarveWalker)->Unit(benchmark::kMillisecond)->UseRealTime();

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;

void BM_CgalSlicer(benchmark::State& st) {
  Fixture& fx = Get();
  SurfaceMesh sm;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (uint64_t i = 0; i < fx.g.positions.count; ++i) {
    const Vec3 p = VectorArray_get(&fx.g.positions, i);
    v.push_back(sm.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  for (size_t f = 0; f < fx.sphere.triangles.size(); f += 3) {
    // add_face needs neighbouring faces wound consistently, which Make_icosphere keeps through
    // every level.
    sm.add_face(v[fx.sphere.triangles[f]], v[fx.sphere.triangles[f + 1]], v[fx.sphere.triangles[f + 2]]);
  }
  CGAL::Polygon_mesh_slicer<SurfaceMesh, K> slicer(sm);
  std::vector<std::vector<K::Point_3>> warm;
  slicer(K::Plane_3(0, 0, 1, 0), std::back_inserter(warm));  // builds the tree
  uint64_t crossings = 0;
  for (auto _ : st) {
    for (uint32_t k = 0; k < kCircles; ++k) {
      const Vec3d n = fx.normals[k];
      std::vector<std::vector<K::Point_3>> lines;
      slicer(K::Plane_3(K::Point_3(0, 0, 0), K::Vector_3(n.x, n.y, n.z)), std::back_inserter(lines));
      // Counts polyline points. A closed polyline repeats its first point at the end, so a loop
      // through 100 edges adds 101.
      for (const auto& line : lines) crossings += line.size();
    }
  }
  st.counters["crossings_per_s"] = benchmark::Counter(static_cast<double>(crossings), benchmark::Counter::kIsRate);
  st.counters["threads"] = 1;
}
BENCHMARK(BM_CgalSlicer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
