// Point normals and the normal passes of the geometry core.
//
// Peer table: point normals of a closed bumpy sphere of about 1M points
// (2M triangles), ours on one thread (every loop inline) beside OpenMesh,
// which runs on one thread, and ours on the pool beside the same peer row. Ours recomputes face normals and sums
// them per point, once with the point-face lists of a cached topology
// (like for like: the peer's halfedge structure is its connectivity) and
// once building the lists in the call. OpenMesh 9's TriMesh runs
// update_normals() with face and vertex normals requested (it adds up the
// faces' unit normals per vertex, as ours does).
//
// Scaling table: the same passes on the pool against every loop inline
// (Parallel_set_serial), same mesh: point normals, the bucketed point-face
// lists, the edge topology build, the by-angle normal mode and the mixed
// corner normals (list-based and over the topology).
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "geometry/normals/normals.h"
#include "ratio_report.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

struct Soup {
  VectorArray points;
  IntArray indices;
};

// About 1M points: rings x 2 rings points with rings = sqrt(n / 4) for n
// triangles.
constexpr uint32_t kTriangles = 2000000;

Geometry* Sphere() {
  static Geometry* g = [] {
    Soup s{};
    VectorArray_init(&s.points);
    Bench_bumpy_sphere(&s, kTriangles);
    auto* m = new Geometry;
    Geometry_init(m);
    m->positions = s.points;
    m->corner_points = s.indices;
    const uint64_t faces = s.indices.count / 3;
    if (!PodArray_resize(AsPod(&m->face_offsets), faces + 1)) std::abort();
    for (uint64_t f = 0; f <= faces; ++f) m->face_offsets.data[f] = int32_t(3 * f);
    return m;
  }();
  return g;
}

void Threads(benchmark::State& state) {
  state.counters["threads"] = double(Parallel_is_serial() ? 1 : Parallel_thread_count());
  state.counters["points"] = double(Geometry_point_count(Sphere()));
}

// ---------------------------------------------------------------- peer table

void BM_PointNormals_Ours(benchmark::State& state, bool cached_topology, bool pooled) {
  Geometry* g = Sphere();
  if (cached_topology && !Geometry_edge_topology(g)) state.SkipWithError("topology");
  if (!cached_topology) Geometry_invalidate(g);
  const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
  for (auto _ : state) {
    VectorArray n = MeshOps_vertex_normals(g);
    benchmark::DoNotOptimize(n.x.data);
    VectorArray_free(&n);
  }
  Threads(state);
  Parallel_set_serial(was);
}

void BM_PointNormals_OpenMesh(benchmark::State& state) {
  using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
  const Geometry* g = Sphere();
  const uint64_t points = Geometry_point_count(g), faces = Geometry_face_count(g);
  Mesh m;
  m.reserve(points, points + faces, faces);
  std::vector<Mesh::VertexHandle> v(points);
  for (uint64_t i = 0; i < points; ++i) {
    v[i] = m.add_vertex(Mesh::Point(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]));
  }
  const int32_t* k = g->corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) m.add_face(v[k[3 * f]], v[k[3 * f + 1]], v[k[3 * f + 2]]);
  m.request_face_normals();
  m.request_vertex_normals();
  for (auto _ : state) {
    m.update_normals();
    benchmark::DoNotOptimize(m.normal(v[0]));
  }
  state.counters["threads"] = 1;
  state.counters["points"] = double(points);
}

// ---------------------------------------------------------------- scaling table

template <class Body>
void Scaling(benchmark::State& state, bool pooled, Body&& body) {
  const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
  for (auto _ : state) body();
  Threads(state);
  Parallel_set_serial(was);
}

void BM_Pass_PointNormals(benchmark::State& state, bool pooled) {
  Geometry* g = Sphere();
  if (!Geometry_edge_topology(g)) state.SkipWithError("topology");
  Scaling(state, pooled, [&] {
    VectorArray n = MeshOps_vertex_normals(g);
    benchmark::DoNotOptimize(n.x.data);
    VectorArray_free(&n);
  });
}

void BM_Pass_PointFaces(benchmark::State& state, bool pooled) {
  const Geometry* g = Sphere();
  Scaling(state, pooled, [&] {
    const uint32_t* off = nullptr;
    const uint32_t* faces = nullptr;
    if (!MeshOps_vertex_faces(g, Geometry_point_count(g), &off, &faces)) state.SkipWithError("lists");
    benchmark::DoNotOptimize(faces);
  });
}

void BM_Pass_EdgeTopology(benchmark::State& state, bool pooled) {
  const Geometry* g = Sphere();
  Scaling(state, pooled, [&] {
    EdgeTopology t;
    EdgeTopology_init(&t);
    if (!EdgeTopology_build(g, &t)) state.SkipWithError("build");
    benchmark::DoNotOptimize(t.edge_count);
    EdgeTopology_free(&t);
  });
}

// By angle over the cached topology: face normals, sharp edges, corner
// flags and point normals into the channel.
void BM_Pass_ByAngle(benchmark::State& state, bool pooled) {
  Geometry* g = Sphere();
  if (!Geometry_edge_topology(g)) state.SkipWithError("topology");
  Scaling(state, pooled, [&] { MeshOps_set_normals(g, 2, 0.5f, 0); });
}

void BM_Pass_SplitCorners(benchmark::State& state, bool pooled, bool adjacency) {
  Geometry* g = Sphere();
  if (!Geometry_edge_topology(g)) state.SkipWithError("topology");
  MeshOps_set_normals(g, 2, 0.5f, 0);
  if (Geometry_corner_flags_summary(g) != 2) state.SkipWithError("not mixed");
  Scaling(state, pooled, [&] {
    VectorArray out;
    VectorArray_init(&out);
    const int ok = adjacency ? MeshOps_split_corner_normals_adjacency(g, &g->normals, &out)
                             : MeshOps_split_corner_normals(g, &g->normals, &out, nullptr, nullptr);
    if (!ok) state.SkipWithError("split");
    VectorArray_free(&out);
  });
}

void Args(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

}  // namespace

BENCHMARK_CAPTURE(BM_PointNormals_Ours, cached_topology, true, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_PointNormals_Ours, lists_in_call, false, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_PointNormals_Ours, cached_topology_pooled, true, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_PointNormals_Ours, lists_in_call_pooled, false, true)->Apply(Args);
BENCHMARK(BM_PointNormals_OpenMesh)->Apply(Args);

BENCHMARK_CAPTURE(BM_Pass_PointNormals, inline, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_PointNormals, pooled, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_PointFaces, inline, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_PointFaces, pooled, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_EdgeTopology, inline, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_EdgeTopology, pooled, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_ByAngle, inline, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_ByAngle, pooled, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_SplitCorners, list_inline, false, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_SplitCorners, list_pooled, true, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_SplitCorners, topology_inline, false, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_Pass_SplitCorners, topology_pooled, true, true)->Apply(Args);

int main(int argc, char** argv) {
  const std::string rt = "/real_time";
  std::vector<bench_ratio::Ratio> rows = {
      {"OpenMesh over ours (topology cached)", "BM_PointNormals_Ours/cached_topology" + rt,
       "BM_PointNormals_OpenMesh" + rt, false},
      {"OpenMesh over ours (lists in the call)", "BM_PointNormals_Ours/lists_in_call" + rt,
       "BM_PointNormals_OpenMesh" + rt, false},
      {"OpenMesh over ours pooled (topology cached)", "BM_PointNormals_Ours/cached_topology_pooled" + rt,
       "BM_PointNormals_OpenMesh" + rt, false},
      {"OpenMesh over ours pooled (lists in the call)", "BM_PointNormals_Ours/lists_in_call_pooled" + rt,
       "BM_PointNormals_OpenMesh" + rt, false},
  };
  for (const char* pass : {"BM_Pass_PointNormals", "BM_Pass_PointFaces", "BM_Pass_EdgeTopology", "BM_Pass_ByAngle"}) {
    rows.push_back({std::string(pass) + " inline over pooled", std::string(pass) + "/pooled" + rt,
                    std::string(pass) + "/inline" + rt, false});
  }
  for (const char* v : {"list", "topology"}) {
    rows.push_back({std::string("BM_Pass_SplitCorners ") + v + " inline over pooled",
                    std::string("BM_Pass_SplitCorners/") + v + "_pooled" + rt,
                    std::string("BM_Pass_SplitCorners/") + v + "_inline" + rt, false});
  }
  return bench_ratio::RatioMain(argc, argv, rows);
}
