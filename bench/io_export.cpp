// Model export: binary STL of 10M triangles to /dev/shm, ours serial
// against assimp 5.2's Exporter "stlb" (one thread each) and ours on the
// pool against ours serial; the whole write against BrimFileIO_write_file
// of the same bytes; and the weld of 30M corners with normals and UVs on
// the pool against serial. Ratios go to the closing note.
#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assimp_scene.h"
#include "geometry/record/geometry.h"
#include "io/export/scene/scene.h"
#include "io/export/stl/stl.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// A wavy grid of n x n quads.
void Grid(Geometry* g, uint32_t n, bool corner_channels) {
  Geometry_init(g);
  const uint64_t P = uint64_t(n + 1) * (n + 1);
  const uint64_t F = uint64_t(n) * n;
  (void)FloatArray_resize_fill(&g->positions.x, P, 0);
  (void)FloatArray_resize_fill(&g->positions.y, P, 0);
  (void)FloatArray_resize_fill(&g->positions.z, P, 0);
  g->positions.count = P;
  for (uint64_t j = 0, k = 0; j <= n; ++j) {
    for (uint64_t i = 0; i <= n; ++i, ++k) {
      g->positions.x.data[k] = float(i);
      g->positions.y.data[k] = float(j);
      g->positions.z.data[k] = std::sin(0.01f * i) * std::cos(0.013f * j);
    }
  }
  (void)IntArray_resize_fill(&g->face_offsets, F + 1, 0);
  (void)IntArray_resize_fill(&g->corner_points, 4 * F, 0);
  for (uint64_t j = 0, f = 0; j < n; ++j) {
    for (uint64_t i = 0; i < n; ++i, ++f) {
      const int32_t a = int32_t(j * (n + 1) + i);
      int32_t* c = g->corner_points.data + 4 * f;
      c[0] = a, c[1] = a + 1, c[2] = a + int32_t(n) + 2, c[3] = a + int32_t(n) + 1;
      g->face_offsets.data[f + 1] = int32_t(4 * (f + 1));
    }
  }
  if (!corner_channels) return;
  const uint64_t K = 4 * F;
  for (VectorArray* a : {&g->normals, &g->uvs}) {
    (void)FloatArray_resize_fill(&a->x, K, 0);
    (void)FloatArray_resize_fill(&a->y, K, 0);
    (void)FloatArray_resize_fill(&a->z, K, 0);
    a->count = K;
  }
  for (uint64_t s = 0; s < K; ++s) {
    g->normals.z.data[s] = 1.0f;
    g->normals.y.data[s] = float((s / 4) % 2) * 0.1f;  // neighbours differ: some points split
    g->uvs.x.data[s] = float(g->corner_points.data[s] % 97) / 97.0f;
  }
  g->has_normals = g->has_uvs = 1;
}

constexpr uint32_t kStlGrid = 2237;  // 2 x 2237^2 = 10.0M triangles
constexpr uint32_t kWeldGrid = 2739;  // 4 x 2739^2 = 30.0M corners
const char* kStlPath = "/dev/shm/brim_bench_export.stl";

Geometry* Stl_mesh() {
  static Geometry* g = [] {
    auto* m = new Geometry;
    Grid(m, kStlGrid, false);
    return m;
  }();
  return g;
}

void BM_stl_ours(benchmark::State& state) {
  const int32_t old = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  Geometry* g = Stl_mesh();
  for (auto _ : state) {
    if (!ObjectsIO_write_stl(g, kStlPath, nullptr)) state.SkipWithError("write failed");
  }
  Parallel_set_serial(old);
  state.counters["triangles"] = double(2.0 * kStlGrid * kStlGrid);
}
BENCHMARK(BM_stl_ours)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_stl_assimp(benchmark::State& state) {
  Geometry* g = Stl_mesh();
  const uint64_t P = g->positions.count, F = Geometry_face_count(g);
  const std::unique_ptr<aiScene> scene = brim::bench::AssimpScene_triangles(P, 2 * F, false);
  aiMesh* mesh = scene->mMeshes[0];
  for (uint64_t i = 0; i < P; ++i)
    mesh->mVertices[i] = aiVector3D(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]);
  for (uint64_t f = 0; f < F; ++f) {
    const int32_t* c = g->corner_points.data + 4 * f;
    const unsigned tris[2][3] = {{unsigned(c[0]), unsigned(c[1]), unsigned(c[2])},
                                 {unsigned(c[0]), unsigned(c[2]), unsigned(c[3])}};
    for (int t = 0; t < 2; ++t)
      for (int k = 0; k < 3; ++k) mesh->mFaces[2 * f + t].mIndices[k] = tris[t][k];
  }
  Assimp::Exporter exporter;
  for (auto _ : state) {
    if (exporter.Export(scene.get(), "stlb", kStlPath) != AI_SUCCESS) state.SkipWithError("assimp export failed");
  }
  state.counters["triangles"] = double(2 * F);
}
BENCHMARK(BM_stl_assimp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plain_write(benchmark::State& state) {
  // The same bytes our pooled run writes, through the file layer alone.
  ObjectsIO_write_stl(Stl_mesh(), kStlPath, nullptr);
  char* bytes = nullptr;
  size_t size = 0;
  if (!BrimFileIO_read_file(kStlPath, &bytes, &size)) state.SkipWithError("read failed");
  for (auto _ : state) {
    if (!BrimFileIO_write_file(kStlPath, bytes, size)) state.SkipWithError("write failed");
  }
  Heap_free(bytes);
}
BENCHMARK(BM_plain_write)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_weld(benchmark::State& state) {
  static Geometry* g = [] {
    auto* m = new Geometry;
    Grid(m, kWeldGrid, true);
    return m;
  }();
  const int32_t old = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  ObjectsIOWriteOptions options;
  ObjectsIO_write_options_init(&options);
  for (auto _ : state) {
    ObjectsIOSceneBuildParams params{&options, 0, 0};
    ObjectsIOScene scene;
    ObjectsIO_scene_init(&scene);
    if (!ObjectsIO_geometry_to_scene(g, &params, &scene)) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(scene.meshes[0].indices.data());
    ObjectsIO_scene_free(&scene);
  }
  Parallel_set_serial(old);
  state.counters["corners"] = double(4.0 * kWeldGrid * kWeldGrid);
}
BENCHMARK(BM_weld)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
