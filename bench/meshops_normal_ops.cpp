// Face-weighted point normals of a closed bumpy sphere of about 1M points
// (2M triangles) beside Open3D's ComputeVertexNormals on the same mesh.
// Each side runs once on one thread (ours with every loop inline, the peer
// with one OpenMP thread; the peer's pass is serial either way) and once on
// the pool's thread count (OpenMP's count set to it for the peer); the
// one-thread ratios are the like-for-like figures.
//
// The peer sums its triangles' unnormalised normals per vertex (area
// weighting); ours weighs by area times corner angle, damps small faces and
// first sets the hard flags and the smooth fallback, so it does more work
// per corner. Rows: ours with the mesh's edge topology cached, whose
// point-face lists it may borrow (warm), ours from a mesh without topology
// (cold: the pooled pass builds the lists in the call, the one-thread pass
// needs none), and the peer with its triangle and vertex normals cleared
// before every call (so it recomputes both, as it does for a fresh mesh).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <open3d/geometry/TriangleMesh.h>

#include "bench_inputs.h"
#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint32_t kTriangles = 2000000;

struct Soup {
  VectorArray points;
  IntArray indices;
};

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

uint32_t Threads() { return Parallel_thread_count(); }

void Counters(benchmark::State& state, uint32_t threads) {
  state.counters["threads"] = double(threads);
  state.counters["points"] = double(Geometry_point_count(Sphere()));
}

void BM_FaceWeighted_Ours(benchmark::State& state, bool warm, bool one_thread) {
  Geometry* g = Sphere();
  const int32_t was = Parallel_set_serial(one_thread ? 1 : 0);
  FaceWeightedNormalsOptions o;
  Normals_face_weighted_defaults(&o);
  // Warm: the mesh holds its edge topology, whose point-face lists the
  // pass borrows; cold: the lists are built in every call.
  if (warm && !Geometry_edge_topology(g)) state.SkipWithError("topology");
  if (!warm) Geometry_invalidate(g);
  for (auto _ : state) {
    Normals_face_weighted(g, &o, nullptr);
    benchmark::DoNotOptimize(g->normals.x.data);
  }
  Parallel_set_serial(was);
  Counters(state, one_thread ? 1 : Threads());
}

void BM_VertexNormals_Open3D(benchmark::State& state, bool one_thread) {
  const Geometry* g = Sphere();
  const uint64_t points = Geometry_point_count(g), faces = Geometry_face_count(g);
  open3d::geometry::TriangleMesh mesh;
  mesh.vertices_.resize(points);
  for (uint64_t i = 0; i < points; ++i) {
    mesh.vertices_[i] = Eigen::Vector3d(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]);
  }
  mesh.triangles_.resize(faces);
  const int32_t* k = g->corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) mesh.triangles_[f] = Eigen::Vector3i(k[3 * f], k[3 * f + 1], k[3 * f + 2]);
  const int threads = one_thread ? 1 : int(Threads());
  omp_set_num_threads(threads);
  for (auto _ : state) {
    mesh.triangle_normals_.clear();
    mesh.vertex_normals_.clear();
    mesh.ComputeVertexNormals();
    benchmark::DoNotOptimize(mesh.vertex_normals_.data());
  }
  Counters(state, uint32_t(threads));
}

void Args(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

}  // namespace

BENCHMARK_CAPTURE(BM_FaceWeighted_Ours, warm_1thread, true, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_FaceWeighted_Ours, cold_1thread, false, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_VertexNormals_Open3D, 1thread, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_FaceWeighted_Ours, warm_pooled, true, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_FaceWeighted_Ours, cold_pooled, false, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_VertexNormals_Open3D, pooled, false)->Apply(Args);

int main(int argc, char** argv) {
  const std::string rt = "/real_time";
  std::vector<bench_ratio::Ratio> rows;
  for (const char* t : {"1thread", "pooled"}) {
    const std::string peer = std::string("BM_VertexNormals_Open3D/") + t + rt;
    rows.push_back({std::string("Open3D over ours, topology cached, ") + t,
                    std::string("BM_FaceWeighted_Ours/warm_") + t + rt, peer, false});
    rows.push_back({std::string("Open3D over ours, no topology, ") + t,
                    std::string("BM_FaceWeighted_Ours/cold_") + t + rt, peer, false});
  }
  return bench_ratio::RatioMain(argc, argv, rows);
}
