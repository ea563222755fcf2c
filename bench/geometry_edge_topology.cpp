// Edge topology build of quad and triangle grids: ours pooled and with every
// loop inline, against a plain hash-map edge numbering (the textbook
// approach) over the same corner lists. Corners per second.
//
// Peers: OpenMesh's TriMesh and CGAL's Surface_mesh built (connectivity
// only) from the same triangle lists, faces in the same order, at 1e5, 1e6
// and 1e7 triangles. Both peers are single-threaded; ours runs once with
// every loop inline (1 thread) and once on the pool (all its threads).
#include <benchmark/benchmark.h>

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// n x n cells, quads or two triangles per cell.
void Grid(Geometry* g, uint32_t n, bool triangles) {
  Geometry_init(g);
  VectorArray_resize(&g->positions, uint64_t{n + 1} * (n + 1));
  for (uint32_t y = 0; y <= n; ++y) {
    for (uint32_t x = 0; x <= n; ++x) VectorArray_set(&g->positions, y * (n + 1) + x, Vec3{float(x), float(y), 0});
  }
  const uint64_t per_cell = triangles ? 6 : 4;
  PodArray_resize(AsPod(&g->corner_points), uint64_t{n} * n * per_cell);
  PodArray_resize(AsPod(&g->face_offsets), uint64_t{n} * n * (triangles ? 2 : 1) + 1);
  int32_t* c = g->corner_points.data;
  int32_t* f = g->face_offsets.data;
  uint64_t k = 0, faces = 0;
  f[0] = 0;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const int32_t a = int32_t(y * (n + 1) + x), b = a + 1, d = a + int32_t(n) + 1, e = d + 1;
      if (triangles) {
        for (int32_t v : {a, b, e}) c[k++] = v;
        f[++faces] = int32_t(k);
        for (int32_t v : {a, e, d}) c[k++] = v;
      } else {
        for (int32_t v : {a, b, e, d}) c[k++] = v;
      }
      f[++faces] = int32_t(k);
    }
  }
}

struct Case {
  Geometry g;
  uint64_t corners;
};

Case* Mesh_for(int64_t n, bool triangles) {
  static std::unordered_map<int64_t, Case*> cache;
  Case*& c = cache[n * 2 + triangles];
  if (!c) {
    c = new Case;
    Grid(&c->g, uint32_t(n), triangles);
    c->corners = c->g.corner_points.count;
  }
  return c;
}

void Ours(benchmark::State& state, bool triangles, bool inline_loops) {
  Case* c = Mesh_for(state.range(0), triangles);
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  for (auto _ : state) {
    EdgeTopology t;
    EdgeTopology_init(&t);
    if (!EdgeTopology_build(&c->g, &t)) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(t.edge_count);
    EdgeTopology_free(&t);
  }
  Parallel_set_serial(was);
  state.SetItemsProcessed(int64_t(c->corners) * state.iterations());
}

// Edge numbers and corner edges only: less than our build produces.
void Hash_map(benchmark::State& state, bool triangles) {
  Case* c = Mesh_for(state.range(0), triangles);
  const Geometry& g = c->g;
  const uint64_t faces = Geometry_face_count(&g);
  for (auto _ : state) {
    std::unordered_map<uint64_t, uint32_t> edges;
    edges.reserve(c->corners);
    std::vector<uint32_t> corner_edges(c->corners);
    for (uint64_t f = 0; f < faces; ++f) {
      const int32_t lo = g.face_offsets.data[f], hi = g.face_offsets.data[f + 1];
      for (int32_t k = lo; k < hi; ++k) {
        const uint32_t a = uint32_t(g.corner_points.data[k]);
        const uint32_t b = uint32_t(g.corner_points.data[k + 1 == hi ? lo : k + 1]);
        const uint64_t key = EdgeTopology_key(a, b);
        corner_edges[k] = edges.emplace(key, uint32_t(edges.size())).first->second;
      }
    }
    benchmark::DoNotOptimize(corner_edges.data());
  }
  state.SetItemsProcessed(int64_t(c->corners) * state.iterations());
}

// Grid sides giving about 1e5, 1e6 and 1e7 triangles (2 n^2).
void Peer_args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {224, 707, 2236}) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void Count_triangles(benchmark::State& state, const Case* c) {
  state.counters["triangles"] = double(Geometry_face_count(&c->g));
  state.counters["threads"] = double(Parallel_is_serial() ? 1 : Parallel_thread_count());
}

void Peer_ours(benchmark::State& state, bool inline_loops) {
  Case* c = Mesh_for(state.range(0), true);
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  for (auto _ : state) {
    EdgeTopology t;
    EdgeTopology_init(&t);
    if (!EdgeTopology_build(&c->g, &t)) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(t.edge_count);
    EdgeTopology_free(&t);
  }
  Count_triangles(state, c);
  Parallel_set_serial(was);
  state.SetItemsProcessed(int64_t(Geometry_face_count(&c->g)) * state.iterations());
}

// The peers' own recommended path: reserve, add every vertex, add every face.
void Peer_openmesh(benchmark::State& state) {
  using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
  Case* c = Mesh_for(state.range(0), true);
  const Geometry& g = c->g;
  const uint64_t points = Geometry_point_count(&g), faces = Geometry_face_count(&g);
  std::vector<Mesh::VertexHandle> v(points);
  for (auto _ : state) {
    Mesh m;
    m.reserve(points, points + faces, faces);
    for (uint64_t i = 0; i < points; ++i) {
      v[i] = m.add_vertex(Mesh::Point(g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]));
    }
    const int32_t* k = g.corner_points.data;
    for (uint64_t f = 0; f < faces; ++f) m.add_face(v[k[3 * f]], v[k[3 * f + 1]], v[k[3 * f + 2]]);
    benchmark::DoNotOptimize(m.n_edges());
  }
  state.counters["triangles"] = double(faces);
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(faces) * state.iterations());
}

void Peer_cgal(benchmark::State& state) {
  using Kernel = CGAL::Simple_cartesian<float>;
  using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
  Case* c = Mesh_for(state.range(0), true);
  const Geometry& g = c->g;
  const uint64_t points = Geometry_point_count(&g), faces = Geometry_face_count(&g);
  std::vector<Mesh::Vertex_index> v(points);
  for (auto _ : state) {
    Mesh m;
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
  state.SetItemsProcessed(int64_t(faces) * state.iterations());
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {50, 160, 500, 1000}) b->Arg(n);  // 10k to 4M quad corners
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(Ours, quads_pooled, false, false)->Apply(Args);
BENCHMARK_CAPTURE(Ours, quads_inline, false, true)->Apply(Args);
BENCHMARK_CAPTURE(Hash_map, quads, false)->Apply(Args);
BENCHMARK_CAPTURE(Ours, triangles_pooled, true, false)->Apply(Args);
BENCHMARK_CAPTURE(Ours, triangles_inline, true, true)->Apply(Args);
BENCHMARK_CAPTURE(Hash_map, triangles, true)->Apply(Args);

// The peer table: for each size, ours inline, ours pooled, OpenMesh, CGAL.
BENCHMARK_CAPTURE(Peer_ours, triangles_1thread, true)->Apply(Peer_args);
BENCHMARK_CAPTURE(Peer_ours, triangles_pooled, false)->Apply(Peer_args);
BENCHMARK(Peer_openmesh)->Apply(Peer_args);
BENCHMARK(Peer_cgal)->Apply(Peer_args);

BENCHMARK_MAIN();
