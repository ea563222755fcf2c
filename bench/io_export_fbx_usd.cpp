// Model export of a 10M-triangle mesh with normals and UVs to /dev/shm:
// binary FBX ours serial against assimp 5.2's Exporter "fbx" (one thread
// each), ours on the pool against ours serial, and the FBX and usdc writes
// against BrimFileIO_write_file of the same bytes. Ratios go to the
// closing note.
#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "assimp_scene.h"
#include "io/export/fbx_objects/fbx_objects.h"
#include "io/export/scene/scene.h"
#include "io/export/usd_export/usd_export.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint32_t kGrid = 2237;  // 2 x 2237^2 = 10.0M triangles
const char* kFbxPath = "/dev/shm/brim_bench_export.fbx";
const char* kUsdcPath = "/dev/shm/brim_bench_export.usdc";

// A wavy grid of triangles with per-vertex normals and UVs.
ObjectsIOScene* Scene() {
  static ObjectsIOScene* s = [] {
    auto* scene = new ObjectsIOScene;
    ObjectsIO_scene_init(scene);
    scene->meshes.emplace_back();
    ObjectsIOSceneMesh& m = scene->meshes.back();
    ObjectsIO_scene_mesh_init(&m);
    m.name = "grid";
    const uint64_t P = uint64_t(kGrid + 1) * (kGrid + 1);
    ObjectsIO_scene_mesh_resize(&m, P, true, true, false);
    for (uint64_t j = 0, k = 0; j <= kGrid; ++j) {
      for (uint64_t i = 0; i <= kGrid; ++i, ++k) {
        m.position_x[k] = float(i);
        m.position_y[k] = float(j);
        m.position_z[k] = std::sin(0.01f * i) * std::cos(0.013f * j);
        m.normal_x[k] = 0, m.normal_y[k] = 0, m.normal_z[k] = 1;
        m.uv_u[k] = float(i) / kGrid, m.uv_v[k] = float(j) / kGrid;
      }
    }
    m.indices.reserve(6ull * kGrid * kGrid);
    m.face_offsets.assign(1, 0);
    m.face_offsets.reserve(2ull * kGrid * kGrid + 1);
    for (uint32_t j = 0; j < kGrid; ++j) {
      for (uint32_t i = 0; i < kGrid; ++i) {
        const uint32_t a = j * (kGrid + 1) + i, b = a + 1, c = a + kGrid + 2, d = a + kGrid + 1;
        for (uint32_t v : {a, b, c, a, c, d}) m.indices.push_back(v);
        m.face_offsets.push_back(uint32_t(m.indices.size() - 3));
        m.face_offsets.push_back(uint32_t(m.indices.size()));
      }
    }
    ObjectsIO_scene_mesh_update_bounds(&m);
    ObjectsIOSceneNode node{};
    node.name = "grid";
    node.mesh = 0;
    node.material = -1;
    node.motion_binding = -1;
    for (int i = 0; i < 16; ++i) node.transform[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    node.transform_baked = 1;
    scene->nodes.push_back(node);
    return scene;
  }();
  return s;
}

void BM_fbx_ours(benchmark::State& state) {
  const int32_t old = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  for (auto _ : state) {
    if (!ObjectsIO_write_fbx(Scene(), kFbxPath, nullptr)) state.SkipWithError("write failed");
  }
  Parallel_set_serial(old);
  state.counters["triangles"] = 2.0 * kGrid * kGrid;
}
BENCHMARK(BM_fbx_ours)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_fbx_assimp(benchmark::State& state) {
  const std::unique_ptr<aiScene> scene = brim::bench::AssimpScene_of(Scene()->meshes[0]);
  const uint64_t F = scene->mMeshes[0]->mNumFaces;
  Assimp::Exporter exporter;
  for (auto _ : state) {
    if (exporter.Export(scene.get(), "fbx", kFbxPath) != AI_SUCCESS) state.SkipWithError("assimp export failed");
  }
  state.counters["triangles"] = double(F);
}
BENCHMARK(BM_fbx_assimp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_usdc_ours(benchmark::State& state) {
  const int32_t old = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  for (auto _ : state) {
    if (!ObjectsIO_write_usd(Scene(), kUsdcPath, kModelFormatUsd, nullptr)) state.SkipWithError("write failed");
  }
  Parallel_set_serial(old);
  state.counters["triangles"] = 2.0 * kGrid * kGrid;
}
BENCHMARK(BM_usdc_ours)->Arg(1)->Arg(15)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes our pooled run writes, through the file layer alone.
void Plain_write(benchmark::State& state, const char* path, bool fbx) {
  if (!(fbx ? ObjectsIO_write_fbx(Scene(), path, nullptr) : ObjectsIO_write_usd(Scene(), path, kModelFormatUsd, nullptr)))
    state.SkipWithError("write failed");
  char* bytes = nullptr;
  size_t size = 0;
  if (!BrimFileIO_read_file(path, &bytes, &size)) state.SkipWithError("read failed");
  for (auto _ : state) {
    if (!BrimFileIO_write_file(path, bytes, size)) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = double(size);
  Heap_free(bytes);
}
void BM_plain_write_fbx(benchmark::State& state) { Plain_write(state, kFbxPath, true); }
void BM_plain_write_usdc(benchmark::State& state) { Plain_write(state, kUsdcPath, false); }
BENCHMARK(BM_plain_write_fbx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_write_usdc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
