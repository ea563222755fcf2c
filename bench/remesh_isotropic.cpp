// The whole isotropic remesh on two one-million-triangle inputs, a displaced
// geodesic sphere and a box whose sides are cut into grids of triangles:
// ours serial (every loop inline), ours on the pool, and CGAL's
// isotropic_remeshing on one thread, all at the same target length
// L = sqrt(A / (0.433 N)) for the input's area A and face count N, with four
// rounds each (ours: iterations 2, so four cycles) and the edges sharper
// than 30 degrees held (ours by its own angle test, CGAL's through
// detect_sharp_edges as constraints). Each run also reports the share of
// its edges within [0.8, 4/3] x L ("in_band") and its face count.
//
// One core each: taskset -c 0 bench_remesh_isotropic --benchmark_filter='serial|Cgal'
// The pool against serial: bench_remesh_isotropic --benchmark_filter=Ours
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "remesh/isotropic/isotropic.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// One test shape, kept twice: points and tris hold doubles for the CGAL run, g holds the same
// triangles in the float layout our remesher takes. Finish has to come last; a point or triangle
// added after it would reach CGAL but not g or L.
struct Input {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint32_t, 3>> tris;
  Geometry g;
  double L = 0;

  void Finish() {
    Geometry_init(&g);
    VectorArray_resize(&g.positions, points.size());
    for (size_t i = 0; i < points.size(); ++i)
      VectorArray_set(&g.positions, i,
                      Vec3{static_cast<float>(points[i][0]), static_cast<float>(points[i][1]),
                           static_cast<float>(points[i][2])});
    PodArray_resize(AsPod(&g.corner_points), 3 * tris.size());
    PodArray_resize(AsPod(&g.face_offsets), tris.size() + 1);
    double area = 0;
    for (size_t f = 0; f < tris.size(); ++f) {
      for (int k = 0; k < 3; ++k) g.corner_points.data[3 * f + k] = static_cast<int32_t>(tris[f][k]);
      const auto& a = points[tris[f][0]];
      const auto& b = points[tris[f][1]];
      const auto& c = points[tris[f][2]];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    // Runs up to and including tris.size(), because face f spans offsets f to f + 1 and the last
    // face needs a closing entry. The sphere's 1,003,520 triangles end at 3,010,560.
    for (size_t f = 0; f <= tris.size(); ++f) g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
    // 0.433 is sqrt(3)/4, the area of an equilateral triangle with unit sides, so L is the side at
    // which N equal triangles would cover the area. For the box, area 28 and 1,002,252 triangles
    // give an L of about 0.0080.
    L = std::sqrt(area / (0.433 * static_cast<double>(tris.size())));
  }
};

// Points shared through an exact key, so neighbouring patches weld.
struct Welder {
  Input* in;
  std::map<std::array<double, 3>, uint32_t> seen;
  uint32_t At(std::array<double, 3> p) {
    // The index is read before the push, so it is the slot a new point will take; a point seen
    // before keeps its first index. Keys compare exactly, so a shared point must come from the
    // same arithmetic each time, or a difference in the last bit leaves a crack.
    auto [it, fresh] = seen.emplace(p, static_cast<uint32_t>(in->points.size()));
    if (fresh) in->points.push_back(p);
    return it->second;
  }
};

// Each icosahedron face cut into k x k triangles, pushed onto a bumpy
// sphere: 20 k^2 triangles (k = 224: 1,003,520).
Input* Displaced_sphere() {
  auto* in = new Input;
  const double t = (1 + std::sqrt(5.0)) / 2;
  const double v[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  const uint32_t k = 224;
  Welder w{in, {}};
  auto point = [&](const int* face, uint32_t i, uint32_t j) {
    // Barycentric lattice point, summed in vertex order so a point on a
    // shared edge comes out bit for bit the same from both faces.
    std::array<std::pair<int, double>, 3> terms{{{face[0], double(k - i - j) / k}, {face[1], double(i) / k},
                                                 {face[2], double(j) / k}}};
    // Two faces can list a shared edge's ends in different places, and floating-point sums depend
    // on order. The sort settles the order by vertex number, and the weights agree because each is
    // an integer numerator over the same k.
    std::sort(terms.begin(), terms.end());
    std::array<double, 3> p{};
    for (const auto& [vertex, weight] : terms)
      if (weight != 0)
        for (int d = 0; d < 3; ++d) p[d] += weight * v[vertex][d];
    return p;
  };
  for (const auto& face : f) {
    std::vector<uint32_t> id((k + 1) * (k + 1));
    for (uint32_t i = 0; i <= k; ++i)
      for (uint32_t j = 0; i + j <= k; ++j) id[i * (k + 1) + j] = w.At(point(face, i, j));
    for (uint32_t i = 0; i < k; ++i)
      for (uint32_t j = 0; i + j < k; ++j) {
        in->tris.push_back({id[i * (k + 1) + j], id[(i + 1) * (k + 1) + j], id[i * (k + 1) + j + 1]});
        // The second triangle of a lattice cell points the other way and is absent on the last
        // diagonal, where i + j + 1 == k. That gives 25,200 + 24,976 = 50,176 = 224^2 triangles a
        // face.
        if (i + j + 1 < k)
          in->tris.push_back({id[(i + 1) * (k + 1) + j], id[(i + 1) * (k + 1) + j + 1], id[i * (k + 1) + j + 1]});
      }
  }
  // Displacing comes after welding, since the keys are the flat positions; moving the points in
  // place leaves the indices in tris valid. Each point goes to the unit sphere, then to a radius
  // between 0.92 and 1.08.
  for (auto& p : in->points) {
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    double q[3] = {p[0] / r, p[1] / r, p[2] / r};
    const double bump = 1 + 0.08 * std::sin(6 * q[0]) * std::sin(5 * q[1]) * std::sin(7 * q[2]);
    for (int d = 0; d < 3; ++d) p[d] = q[d] * bump;
  }
  in->Finish();
  return in;
}

// The box [0,4] x [0,2] x [0,1], each side an n x n grid of split squares:
// 12 n^2 triangles (n = 289: 1,002,252).
Input* Split_box() {
  auto* in = new Input;
  const uint32_t n = 289;
  const double size[3] = {4, 2, 1};
  Welder w{in, {}};
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      // u and v follow axis cyclically, so u cross v points along +axis: axis 1 gives u = 2 and v
      // = 0. The winding choice below relies on this.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      std::vector<uint32_t> id((n + 1) * (n + 1));
      for (uint32_t j = 0; j <= n; ++j)
        for (uint32_t i = 0; i <= n; ++i) {
          std::array<double, 3> p{};
          p[axis] = side ? size[axis] : 0.0;
          // Multiplying before dividing makes the last grid line exact: 4 * 289 / 289 is 4, the
          // very value a side uses for its fixed coordinate. Adjoining sides therefore produce
          // equal keys and weld into a closed box.
          p[u] = size[u] * i / n;
          p[v] = size[v] * j / n;
          id[j * (n + 1) + i] = w.At(p);
        }
      for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t a = id[j * (n + 1) + i], b = id[j * (n + 1) + i + 1], c = id[(j + 1) * (n + 1) + i + 1],
                         d = id[(j + 1) * (n + 1) + i];
          // The side at the far end of the axis faces along +axis, which is the order a, b, c. The
          // side at 0 faces the other way, so its triangles are reversed and the normals point
          // outward all round.
          if (side) {
            in->tris.push_back({a, b, c});
            in->tris.push_back({a, c, d});
          } else {
            in->tris.push_back({a, c, b});
            in->tris.push_back({a, d, c});
          }
        }
    }
  in->Finish();
  return in;
}

// The first call builds both shapes, even if the filter picks runs of just one. The benchmarks
// call it ahead of their timing loops, so the building is not measured.
const Input& Shape(int64_t which) {
  static Input* sphere = Displaced_sphere();
  static Input* box = Split_box();
  return which == 0 ? *sphere : *box;
}

// Both ends of the band count as inside; with L = 0.008 it runs from 0.0064 to about 0.0107. An
// empty edge list gives 0 instead of a division by zero.
double In_band(const std::vector<std::array<double, 3>>& points, const std::vector<std::array<uint32_t, 2>>& edges,
               double L) {
  uint64_t in = 0;
  for (const auto& e : edges) {
    const auto& a = points[e[0]];
    const auto& b = points[e[1]];
    const double l = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    in += l >= 0.8 * L && l <= L * 4.0 / 3.0;
  }
  return edges.empty() ? 0.0 : static_cast<double>(in) / static_cast<double>(edges.size());
}

double In_band(const Geometry& g, double L) {
  std::vector<std::array<double, 3>> points(Geometry_point_count(&g));
  for (size_t i = 0; i < points.size(); ++i) {
    const Vec3 p = VectorArray_get(&g.positions, i);
    points[i] = {p.x, p.y, p.z};
  }
  std::vector<std::array<uint32_t, 2>> edges;
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    const int32_t lo = g.face_offsets.data[f], hi = g.face_offsets.data[f + 1];
    for (int32_t c = lo; c < hi; ++c) {
      const uint32_t a = static_cast<uint32_t>(g.corner_points.data[c]);
      const uint32_t b = static_cast<uint32_t>(g.corner_points.data[c + 1 < hi ? c + 1 : lo]);
      // The two faces at an edge walk it in opposite directions, so just one of them sees a < b.
      // This counts on a closed, consistently wound surface, as both inputs are.
      if (a < b) edges.push_back({a, b});  // each interior edge once
    }
  }
  return In_band(points, edges, L);
}

void BM_Ours(benchmark::State& state) {
  const Input& in = Shape(state.range(0));
  const bool serial = state.range(1) == 0;
  RemeshOptions o;
  RemeshOptions_init(o);
  o.iterations = 2;
  o.feature_angle = 30.0f;
  o.geometry_only = 1;
  // The previous setting is kept and put back after the loop, so the serial choice does not carry
  // over to the next benchmark.
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  double share = 0, face_count = 0;
  for (auto _ : state) {
    Geometry r = Remesh_isotropic_core(in.g, &o);
    state.PauseTiming();
    // SkipWithError marks the run as failed but does not leave the loop body, so the measuring and
    // the free below still run.
    if (Geometry_face_count(&r) == 0) state.SkipWithError("empty result");
    share = In_band(r, in.L);
    face_count = static_cast<double>(Geometry_face_count(&r));
    Geometry_free(&r);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["in_band"] = share;
  state.counters["faces"] = face_count;
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_Cgal(benchmark::State& state) {
  const Input& in = Shape(state.range(0));
  double share = 0, face_count = 0;
  for (auto _ : state) {
    // isotropic_remeshing changes the mesh in place, so each iteration starts from a fresh one,
    // built off the clock.
    state.PauseTiming();
    SurfaceMesh m;
    std::vector<SurfaceMesh::Vertex_index> v;
    v.reserve(in.points.size());
    for (const auto& p : in.points) v.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
    for (const auto& t : in.tris) m.add_face(v[t[0]], v[t[1]], v[t[2]]);
    state.ResumeTiming();
    // Finding the sharp edges is timed, because our call does its own angle test inside the timed
    // part. The map has to be filled before the remeshing reads it.
    auto constrained = m.add_property_map<SurfaceMesh::Edge_index, bool>("e:sharp", false).first;
    PMP::detect_sharp_edges(m, 30.0, constrained);
    PMP::isotropic_remeshing(faces(m), in.L, m,
                             CGAL::parameters::number_of_iterations(4).edge_is_constrained_map(constrained));
    state.PauseTiming();
    // Removed elements are only marked until this call. Compacting makes the vertex indices run
    // from 0 without gaps, so a point's place in points matches the index stored in edges.
    m.collect_garbage();
    std::vector<std::array<double, 3>> points;
    for (auto vi : m.vertices()) {
      const auto& p = m.point(vi);
      points.push_back({p.x(), p.y(), p.z()});
    }
    std::vector<std::array<uint32_t, 2>> edges;
    for (auto e : m.edges()) edges.push_back({uint32_t(m.vertex(e, 0)), uint32_t(m.vertex(e, 1))});
    share = In_band(points, edges, in.L);
    face_count = static_cast<double>(m.number_of_faces());
    state.ResumeTiming();
  }
  state.counters["in_band"] = share;
  state.counters["faces"] = face_count;
  state.counters["threads"] = 1;
}

BENCHMARK(BM_Ours)
    ->ArgNames({"shape", "pool"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cgal)->ArgName("shape")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Each row names two runs, and the names must match what the library builds from the
  // registrations above: function, argument names and values, then iterations:1 and real_time.
  // Renaming an argument or dropping Iterations(1) there means changing these strings too.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"sphere: ours serial over CGAL, one thread each", "BM_Ours/shape:0/pool:0/iterations:1/real_time",
        "BM_Cgal/shape:0/iterations:1/real_time", false},
       {"box: ours serial over CGAL, one thread each", "BM_Ours/shape:1/pool:0/iterations:1/real_time",
        "BM_Cgal/shape:1/iterations:1/real_time", false},
       {"sphere: our pool over our serial run", "BM_Ours/shape:0/pool:1/iterations:1/real_time",
        "BM_Ours/shape:0/pool:0/iterations:1/real_time", false},
       {"box: our pool over our serial run", "BM_Ours/shape:1/pool:1/iterations:1/real_time",
        "BM_Ours/shape:1/pool:0/iterations:1/real_time", false}});
}
