// Edge collapse, split and flip on a closed bumpy sphere of about 1M
// triangles, 100k listed edges per call (every k-th edge of the topology),
// one thread each, against OpenMesh 9 on the same mesh and the same edges.
//
// Each iteration edits a fresh copy; the copy (and, for ours, building the
// cached topology; for OpenMesh, finding the halfedges) happens with the
// clock paused. Like for like:
// - collapse: ours merges at the midpoint and compacts the arrays; OpenMesh
//   moves the kept vertex to the midpoint, collapses each halfedge that
//   is_collapse_ok allows (skipping ones already deleted) and then runs
//   garbage_collection() so its arrays are compact too.
// - split: ours threads the midpoint into the faces (no triangulation);
//   OpenMesh's PolyMesh split_edge does the same.
// - flip: OpenMesh's TriMesh flip() of each edge that is_flip_ok allows.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/topology_edits.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

struct Soup {
  VectorArray points;
  IntArray indices;
};

constexpr uint32_t kTriangles = 1000000;
constexpr uint32_t kEdges = 100000;

const Geometry* Sphere() {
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

// Every k-th edge, as edge indices and as point pairs.
struct EdgeList {
  IntArray indices{};
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};
const EdgeList& Edges() {
  static EdgeList* l = [] {
    auto* out = new EdgeList;
    Geometry copy;
    Geometry_init(&copy);
    if (!Geometry_copy(Sphere(), &copy)) std::abort();
    const EdgeTopology* t = Geometry_edge_topology(&copy);
    if (!t) std::abort();
    const uint32_t step = t->edge_count / kEdges;
    for (uint32_t e = 0, n = 0; e < t->edge_count && n < kEdges; e += step, ++n) {
      (void)IntArray_push(&out->indices, int32_t(e));
      out->pairs.push_back({uint32_t(t->edges.data[2 * e]), uint32_t(t->edges.data[2 * e + 1])});
    }
    Geometry_free(&copy);
    return out;
  }();
  return *l;
}

enum class Op { kCollapse, kSplit, kFlip };

void BM_Ours(benchmark::State& state, Op op) {
  const EdgeList& edges = Edges();
  const int32_t was = Parallel_set_serial(1);
  Geometry g;
  Geometry_init(&g);
  for (auto _ : state) {
    state.PauseTiming();
    if (!Geometry_copy(Sphere(), &g) || !Geometry_edge_topology(&g)) state.SkipWithError("copy");
    state.ResumeTiming();
    switch (op) {
      case Op::kCollapse: MeshOps_edges_collapse(&g, &edges.indices); break;
      case Op::kSplit: MeshOps_edges_split(&g, &edges.indices, nullptr, 1, nullptr); break;
      case Op::kFlip: MeshOps_edges_flip(&g, &edges.indices); break;
    }
    benchmark::DoNotOptimize(g.corner_points.data);
  }
  state.counters["threads"] = 1;
  state.counters["faces_after"] = double(Geometry_face_count(&g));
  Geometry_free(&g);
  Parallel_set_serial(was);
}

template <class Mesh>
void Fill(Mesh* m) {
  const Geometry* g = Sphere();
  const uint64_t points = Geometry_point_count(g), faces = Geometry_face_count(g);
  m->reserve(points, points + faces, faces);
  std::vector<typename Mesh::VertexHandle> v(points);
  for (uint64_t i = 0; i < points; ++i)
    v[i] = m->add_vertex(typename Mesh::Point(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]));
  const int32_t* k = g->corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) m->add_face(v[k[3 * f]], v[k[3 * f + 1]], v[k[3 * f + 2]]);
}

using Tri = OpenMesh::TriMesh_ArrayKernelT<>;
using Poly = OpenMesh::PolyMesh_ArrayKernelT<>;

template <class Mesh>
std::vector<typename Mesh::HalfedgeHandle> Halfedges(const Mesh& m) {
  std::vector<typename Mesh::HalfedgeHandle> out;
  for (const auto& [a, b] : Edges().pairs)
    out.push_back(m.find_halfedge(typename Mesh::VertexHandle(int(a)), typename Mesh::VertexHandle(int(b))));
  return out;
}

void BM_OpenMesh_Collapse(benchmark::State& state) {
  static Tri* base = [] {
    auto* m = new Tri;
    Fill(m);
    m->request_vertex_status();
    m->request_edge_status();
    m->request_face_status();
    m->request_halfedge_status();
    return m;
  }();
  Tri m;
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m = *base;
    const auto hs = Halfedges(m);
    state.ResumeTiming();
    for (const auto h : hs) {
      if (!h.is_valid() || m.status(m.edge_handle(h)).deleted() || !m.is_collapse_ok(h)) continue;
      const auto to = m.to_vertex_handle(h), from = m.from_vertex_handle(h);
      m.set_point(to, (m.point(to) + m.point(from)) * 0.5f);
      m.collapse(h);
    }
    m.garbage_collection();
    faces = m.n_faces();
  }
  state.counters["threads"] = 1;
  state.counters["faces_after"] = double(faces);
}

void BM_OpenMesh_Split(benchmark::State& state) {
  static Poly* base = [] {
    auto* m = new Poly;
    Fill(m);
    return m;
  }();
  Poly m;
  for (auto _ : state) {
    state.PauseTiming();
    m = *base;
    const auto hs = Halfedges(m);
    state.ResumeTiming();
    for (const auto h : hs) {
      if (!h.is_valid()) continue;
      const auto mid = (m.point(m.to_vertex_handle(h)) + m.point(m.from_vertex_handle(h))) * 0.5f;
      m.split_edge(m.edge_handle(h), m.add_vertex(mid));
    }
    benchmark::DoNotOptimize(m.n_vertices());
  }
  state.counters["threads"] = 1;
  state.counters["faces_after"] = double(m.n_faces());
}

void BM_OpenMesh_Flip(benchmark::State& state) {
  static Tri* base = [] {
    auto* m = new Tri;
    Fill(m);
    return m;
  }();
  Tri m;
  for (auto _ : state) {
    state.PauseTiming();
    m = *base;
    const auto hs = Halfedges(m);
    state.ResumeTiming();
    for (const auto h : hs) {
      if (!h.is_valid()) continue;
      const auto e = m.edge_handle(h);
      if (m.is_flip_ok(e)) m.flip(e);
    }
    benchmark::DoNotOptimize(m.n_faces());
  }
  state.counters["threads"] = 1;
  state.counters["faces_after"] = double(m.n_faces());
}

void Args(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

}  // namespace

BENCHMARK_CAPTURE(BM_Ours, collapse, Op::kCollapse)->Apply(Args);
BENCHMARK(BM_OpenMesh_Collapse)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, split, Op::kSplit)->Apply(Args);
BENCHMARK(BM_OpenMesh_Split)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, flip, Op::kFlip)->Apply(Args);
BENCHMARK(BM_OpenMesh_Flip)->Apply(Args);

int main(int argc, char** argv) {
  const std::string rt = "/real_time";
  std::vector<bench_ratio::Ratio> rows = {
      {"collapse: OpenMesh over ours", "BM_Ours/collapse" + rt, "BM_OpenMesh_Collapse" + rt, false},
      {"split: OpenMesh over ours", "BM_Ours/split" + rt, "BM_OpenMesh_Split" + rt, false},
      {"flip: OpenMesh over ours", "BM_Ours/flip" + rt, "BM_OpenMesh_Flip" + rt, false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
