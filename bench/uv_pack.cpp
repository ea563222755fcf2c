// UV packing of 10,000 existing islands, serial and on the pool, and the
// UV working mesh of a 1M-triangle grid against the edge-topology peers.
// Peers: OpenMesh's TriMesh and CGAL's Surface_mesh built face by face on
// one thread (the same peers as bench/geometry_edge_topology.cpp); Blender's
// island packer runs from bench/uv_unwrap_peers.sh on the same islands.
// Each pack reports its efficiency (UV area covered in the unit square).
#include <benchmark/benchmark.h>

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "runtime/parallel/parallel.h"
#include "uv/ops/uv_ops.h"

namespace {

using namespace brim;

// n x n unit quads (or 2 n^2 triangles), points shared.
void Grid(Geometry* g, uint32_t n, bool triangles) {
  // Widened to 64 bits before multiplying. For n = 707 this is 708 x 708 = 501,264 points.
  const uint64_t points = uint64_t(n + 1) * (n + 1);
  if (!VectorArray_resize_fill(&g->positions, points, Vec3{0, 0, 0})) return;
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) {
      g->positions.x.data[j * (n + 1) + i] = float(i);
      g->positions.y.data[j * (n + 1) + i] = float(j);
    }
  }
  const uint32_t per = triangles ? 6 : 4;
  // There is one offset more than there are faces. The zero fill supplies the first offset, and
  // the loop below writes the end of each face after it. Two by two quads need 16 corners and 5
  // offsets.
  if (!IntArray_resize_fill(&g->corner_points, uint64_t(per) * n * n, 0) ||
      !IntArray_resize_fill(&g->face_offsets, uint64_t(triangles ? 2 : 1) * n * n + 1, 0))
    return;
  int32_t* c = g->corner_points.data;
  int32_t* off = g->face_offsets.data;
  uint64_t k = 0, f = 0;
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      // a and b lie on row j, d and e above them on the next row. For n = 2, i = 1, j = 0 they are
      // a = 1, b = 2, d = 4, e = 5.
      const int32_t a = int32_t(j * (n + 1) + i), b = a + 1, d = a + int32_t(n) + 1, e = d + 1;
      if (triangles) {
        // Both triangles share the diagonal from a to e and turn the same way, so the mesh is
        // consistently oriented.
        for (int32_t q : {a, b, e}) c[k++] = q;
        off[++f] = int32_t(k);
        for (int32_t q : {a, e, d}) c[k++] = q;
        off[++f] = int32_t(k);
      } else {
        for (int32_t q : {a, b, e, d}) c[k++] = q;
        off[++f] = int32_t(k);
      }
    }
  }
}

// Each quad its own UV island, with the sizes the pack tests use.
void Island_grid(Geometry* g, uint32_t n) {
  Grid(g, n, false);
  // UVs are stored per corner, not per point, so neighbouring quads share points but no UVs.
  if (!VectorArray_resize_fill(&g->uvs, uint64_t(4) * n * n, Vec3{0, 0, 0})) return;
  for (uint32_t i = 0; i < n * n; ++i) {
    // Both sides range from 0.5 to 1.5, in 11 and 7 steps. Quad 1 gets s = 0.5 + 4/10 = 0.9 and t
    // = 0.5 + 4/6, about 1.17. The pairs repeat after 77 quads.
    const float s = 0.5f + float((i * 37u) % 11u) / 10.0f, t = 0.5f + float((i * 53u) % 7u) / 6.0f;
    // Each island starts at the origin, so before packing they all overlap. The order follows the
    // corners a, b, e, d from Grid.
    const float u[4] = {0, s, s, 0}, v[4] = {0, 0, t, t};
    for (int k = 0; k < 4; ++k) g->uvs.x.data[4 * i + k] = u[k], g->uvs.y.data[4 * i + k] = v[k];
  }
  g->has_uvs = 1;
}

// Sums the UV area of each face as a triangle fan around its first corner; s is twice the signed
// area. A square of side 0.1 gives 0.01 + 0.01 = 0.02, halved to 0.01. The absolute value counts
// mirrored faces too, and overlapping faces would count twice. The unit square has area 1, so the
// total is the covered fraction if the islands lie inside it without overlap.
double Efficiency(const Geometry* g) {
  double total = 0;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t a = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    double s = 0;
    for (int32_t c = a + 1; c + 1 < e; ++c) {
      s += (double(g->uvs.x.data[c]) - g->uvs.x.data[a]) * (double(g->uvs.y.data[c + 1]) - g->uvs.y.data[a]) -
           (double(g->uvs.y.data[c]) - g->uvs.y.data[a]) * (double(g->uvs.x.data[c + 1]) - g->uvs.x.data[a]);
    }
    total += std::fabs(s) / 2;
  }
  return total;
}

// Ties a Geometry to a scope: initialised on construction and freed on destruction, also for the
// static ones at program exit.
struct Held {
  Geometry g;
  Held() { Geometry_init(&g); }
  ~Held() { Geometry_free(&g); }
};

void Pack(benchmark::State& state, bool serial) {
  // Shared by the serial and the pooled benchmark, and filled by whichever runs first.
  static Held islands;
  if (islands.g.corner_points.count == 0) Island_grid(&islands.g, 100);
  // Keeps the previous setting so that it can be put back after the loop; otherwise the serial
  // mode would carry over into later benchmarks.
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  double efficiency = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Held work;
    // Uv_pack changes the UVs of the mesh it is given, so each run packs a fresh copy, made while
    // the clock is paused.
    if (!Geometry_copy(&islands.g, &work.g)) state.SkipWithError("copy failed");
    state.ResumeTiming();
    if (!Uv_pack(&work.g, nullptr)) state.SkipWithError("pack failed");
    state.PauseTiming();
    efficiency = Efficiency(&work.g);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["islands"] = 10000;
  state.counters["efficiency"] = efficiency;
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
}

Geometry* Triangles_1m() {
  static Held tris;
  if (tris.g.corner_points.count == 0) Grid(&tris.g, 707, true);  // 999,698 triangles
  return &tris.g;
}

void Build_ours(benchmark::State& state) {
  Geometry* g = Triangles_1m();
  // The peers build on one thread, so this side is held to one as well.
  const int32_t was = Parallel_set_serial(1);
  for (auto _ : state) {
    UvMesh m;
    if (!UvMesh_build(&m, g)) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(m.twin);
    // Freeing is inside the timed loop, as it is for the peers, whose meshes are destroyed at the
    // end of each iteration.
    UvMesh_free(&m);
  }
  Parallel_set_serial(was);
  state.counters["triangles"] = double(Geometry_face_count(g));
  state.counters["threads"] = 1;
}

void Build_openmesh(benchmark::State& state) {
  using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
  const Geometry& g = *Triangles_1m();
  const uint64_t points = Geometry_point_count(&g), faces = Geometry_face_count(&g);
  std::vector<Mesh::VertexHandle> v(points);
  for (auto _ : state) {
    Mesh m;
    // Arguments are vertices, edges and faces. A grid without holes has points + faces - 1 edges,
    // so this is enough: 1,500,961 edges for 1,500,962 reserved.
    m.reserve(points, points + faces, faces);
    for (uint64_t i = 0; i < points; ++i) {
      v[i] = m.add_vertex(Mesh::Point(g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]));
    }
    const int32_t* k = g.corner_points.data;
    // Corners are read at 3 * f without the face offsets, which works only because this grid is
    // all triangles.
    for (uint64_t f = 0; f < faces; ++f) m.add_face(v[k[3 * f]], v[k[3 * f + 1]], v[k[3 * f + 2]]);
    benchmark::DoNotOptimize(m.n_edges());
  }
  state.counters["triangles"] = double(faces);
  state.counters["threads"] = 1;
}

void Build_cgal(benchmark::State& state) {
  using Kernel = CGAL::Simple_cartesian<float>;
  using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
  const Geometry& g = *Triangles_1m();
  const uint64_t points = Geometry_point_count(&g), faces = Geometry_face_count(&g);
  // The handles are allocated once outside the loop and overwritten in each iteration, so this
  // allocation is not timed.
  std::vector<Mesh::Vertex_index> v(points);
  for (auto _ : state) {
    Mesh m;
    // The same element counts as for OpenMesh, so neither peer has to grow its arrays while adding
    // faces.
    m.reserve(Mesh::size_type(points), Mesh::size_type(points + faces), Mesh::size_type(faces));
    for (uint64_t i = 0; i < points; ++i) {
      v[i] = m.add_vertex(Kernel::Point_3(g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]));
    }
    const int32_t* k = g.corner_points.data;
    for (uint64_t f = 0; f < faces; ++f) m.add_face(v[k[3 * f]], v[k[3 * f + 1]], v[k[3 * f + 2]]);
    benchmark::DoNotOptimize(m.number_of_edges());
  }
  state.counters["triangles"] = double(faces);
  state.counters["threads"] = 1;
}

BENCHMARK_CAPTURE(Pack, islands_10k_1thread, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Pack, islands_10k_pooled, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// No iteration count is set for the three builds, so the library chooses one from the time a run
// takes.
BENCHMARK(Build_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Build_openmesh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Build_cgal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
