// Catmull-Clark subdivision, 2 levels, of a closed bumpy torus of 100,000
// quads (400 x 250): ours with every loop inline (one thread) and on the
// whole pool beside OpenMesh 9's CatmullClarkT, which runs on one thread;
// same mesh, same run. The one-thread ratio is the like-for-like one.
// Every iteration subdivides a fresh copy; the copy is made with the clock
// paused.
//
// --dump=<file> writes the torus for the Blender run of
// bench/subdivide_peers.sh: u32 point count, u32 quad count, float32 xyz
// per point, then four u32 point indices per quad.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/CatmullClarkT.hh>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "meshops/subdivide/subdivide.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// Builds one torus mesh and times Catmull-Clark on it through two libraries, or writes the mesh to
// a file when the sole argument starts with --dump=. Torus() makes the mesh on first use and keeps
// it for the life of the process; both benchmarks and Dump read that single copy, so nothing may
// modify it. Each benchmark subdivides its own copy, and the faces_after counters show whether the
// two sides did the same amount of work.
constexpr uint32_t kAround = 400, kAcross = 250;  // 100,000 quads
constexpr int32_t kLevels = 2;

const Geometry* Torus() {
  static Geometry* g = [] {
    auto* m = new Geometry;
    Geometry_init(m);
    // The grid is closed in both directions, so it has as many points as quads: 400 x 250 =
    // 100,000.
    if (!VectorArray_resize(&m->positions, uint64_t{kAround} * kAcross)) std::abort();
    for (uint32_t i = 0; i < kAround; ++i) {
      const double u = 2 * M_PI * i / kAround;
      for (uint32_t j = 0; j < kAcross; ++j) {
        const double v = 2 * M_PI * j / kAcross;
        // The whole-number frequencies 9 and 7 let the bump meet itself where u and v wrap, so the
        // seam has no step. The tube radius stays within 2.95 to 3.05.
        const double r = 3.0 + 0.05 * std::sin(9 * u) * std::cos(7 * v);
        const uint64_t k = uint64_t{i} * kAcross + j;
        m->positions.x.data[k] = static_cast<float>((10.0 + r * std::cos(v)) * std::cos(u));
        m->positions.y.data[k] = static_cast<float>((10.0 + r * std::cos(v)) * std::sin(u));
        m->positions.z.data[k] = static_cast<float>(r * std::sin(v));
      }
    }
    const uint64_t quads = uint64_t{kAround} * kAcross;
    if (!PodArray_resize(AsPod(&m->face_offsets), quads + 1) || !PodArray_resize(AsPod(&m->corner_points), 4 * quads))
      std::abort();
    for (uint32_t i = 0; i < kAround; ++i) {
      for (uint32_t j = 0; j < kAcross; ++j) {
        const uint64_t f = uint64_t{i} * kAcross + j;
        // Wrapping the next row and column closes the surface. The last quad, i = 399 and j = 249,
        // gets corners 99999, 249, 0, 99750. Neighbouring quads walk their shared edge in opposite
        // directions, which the halfedge mesh in BM_OpenMesh relies on.
        const uint32_t i1 = (i + 1) % kAround, j1 = (j + 1) % kAcross;
        const int32_t q[4] = {int32_t(i * kAcross + j), int32_t(i1 * kAcross + j), int32_t(i1 * kAcross + j1),
                              int32_t(i * kAcross + j1)};
        std::memcpy(m->corner_points.data + 4 * f, q, sizeof q);
        m->face_offsets.data[f] = int32_t(4 * f);
      }
    }
    // One offset more than there are faces: face f spans offsets f to f + 1, and this last one
    // (400,000) ends the final quad.
    m->face_offsets.data[quads] = int32_t(4 * quads);
    return m;
  }();
  return g;
}

void BM_Ours(benchmark::State& state, bool one_thread) {
  Geometry g;
  Geometry_init(&g);
  const int32_t was = Parallel_set_serial(one_thread ? 1 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    if (!Geometry_copy(Torus(), &g)) state.SkipWithError("copy");
    state.ResumeTiming();
    if (!Subdivide_run(&g, kSubdivSmooth, kLevels)) state.SkipWithError("subdivide");
    benchmark::DoNotOptimize(g.positions.x.data);
  }
  // Puts the earlier mode back so the pooled run is not left serial, and does so before the thread
  // count is read.
  Parallel_set_serial(was);
  state.counters["threads"] = one_thread ? 1 : Parallel_thread_count();
  // Each level turns a quad into four, so two levels take 100,000 faces to 1,600,000.
  state.counters["faces_after"] = double(Geometry_face_count(&g));
  Geometry_free(&g);
}

using Poly = OpenMesh::PolyMesh_ArrayKernelT<>;

void BM_OpenMesh(benchmark::State& state) {
  // Built once, ahead of the timing loop; the handles in v carry our point indices over to
  // OpenMesh vertices.
  static Poly* base = [] {
    auto* m = new Poly;
    const Geometry* g = Torus();
    const uint64_t points = Geometry_point_count(g), faces = Geometry_face_count(g);
    std::vector<Poly::VertexHandle> v(points);
    for (uint64_t i = 0; i < points; ++i)
      v[i] = m->add_vertex(Poly::Point(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]));
    const int32_t* k = g->corner_points.data;
    for (uint64_t f = 0; f < faces; ++f) m->add_face({v[k[4 * f]], v[k[4 * f + 1]], v[k[4 * f + 2]], v[k[4 * f + 3]]});
    return m;
  }();
  Poly m;
  for (auto _ : state) {
    state.PauseTiming();
    m = *base;
    state.ResumeTiming();
    // Attaching and detaching fall inside the timed part, so OpenMesh's time includes setting up
    // and removing the subdivider's working properties. The detach has to come before m is
    // assigned again.
    OpenMesh::Subdivider::Uniform::CatmullClarkT<Poly> cc;
    cc.attach(m);
    cc(kLevels);
    cc.detach();
    benchmark::DoNotOptimize(m.n_faces());
  }
  state.counters["threads"] = 1;
  state.counters["faces_after"] = double(m.n_faces());
}

void Args(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

int Dump(const char* path) {
  const Geometry* g = Torus();
  FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  const uint32_t head[2] = {uint32_t(Geometry_point_count(g)), uint32_t(Geometry_face_count(g))};
  std::fwrite(head, sizeof head, 1, f);
  for (uint32_t i = 0; i < head[0]; ++i) {
    const float p[3] = {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
    std::fwrite(p, sizeof p, 1, f);
  }
  // The indices are never negative, so these int32 values have the same bits as the u32 ones the
  // format promises. The whole file is 8 + 1,200,000 + 1,600,000 bytes.
  std::fwrite(g->corner_points.data, sizeof(int32_t), g->corner_points.count, f);
  return std::fclose(f) != 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Ours, 1thread, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_Ours, pooled, false)->Apply(Args);
BENCHMARK(BM_OpenMesh)->Apply(Args);

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments, so a dump runs no benchmarks; the 7
  // skips the length of "--dump=".
  if (argc == 2 && std::strncmp(argv[1], "--dump=", 7) == 0) return Dump(argv[1] + 7);
  const std::vector<bench_ratio::Ratio> rows = {
      {"Catmull-Clark x2: OpenMesh over ours, 1thread", "BM_Ours/1thread/real_time", "BM_OpenMesh/real_time", false},
      {"Catmull-Clark x2: OpenMesh over ours, pooled", "BM_Ours/pooled/real_time", "BM_OpenMesh/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
