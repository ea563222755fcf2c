// The scene writers on one triangle mesh with normals and UVs (10M
// triangles, and 1M for a quick run), written to /dev/shm as GLB, OBJ and
// binary PLY: ours on one thread against assimp 5.2's Exporter ("glb2",
// "obj", "plyb") and the glTF library's WriteGltfSceneToFile (one thread
// each); ours on the pool against ours on one thread; and, for GLB and PLY,
// ours against BrimFileIO_write_file of the bytes ours wrote. Every run
// gets the same per-vertex mesh, built before the clock starts.
#include <assimp/material.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assimp_scene.h"
#include "io/export/gltf/gltf.h"
#include "io/export/obj/obj.h"
#include "io/export/ply/ply.h"
#include "io/export/scene/scene.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// n x n quads as 2 n^2 triangles: 2237 gives 10.0M, 707 gives 1.0M.
constexpr int64_t kGrids[] = {707, 2237};

enum Format { kGlb = 0, kObj = 1, kPly = 2 };
const char* const kExt[] = {"glb", "obj", "ply"};

std::string Path(int format, const char* who) {
  return "/dev/shm/brim_bench_writers_" + std::to_string(getpid()) + "_" + who + "." + kExt[format];
}

// A wavy height field over the unit square, its unit normals and (u, v) = (x,
// y).
ObjectsIOScene* Scene(int64_t n) {
  static std::map<int64_t, ObjectsIOScene*> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  auto* scene = new ObjectsIOScene;
  ObjectsIO_scene_init(scene);
  scene->meshes.resize(1);
  ObjectsIOSceneMesh& m = scene->meshes[0];
  ObjectsIO_scene_mesh_init(&m);
  m.name = "grid";
  const uint64_t P = uint64_t(n + 1) * uint64_t(n + 1), T = 2 * uint64_t(n) * uint64_t(n);
  ObjectsIO_scene_mesh_resize(&m, P, true, true, false);
  const double h = 1.0 / double(n);
  for (uint64_t j = 0, k = 0; j <= uint64_t(n); ++j) {
    for (uint64_t i = 0; i <= uint64_t(n); ++i, ++k) {
      const double x = double(i) * h, y = double(j) * h;
      const double z = 0.05 * std::sin(40 * x) * std::cos(30 * y);
      const double dx = 0.05 * 40 * std::cos(40 * x) * std::cos(30 * y);
      const double dy = -0.05 * 30 * std::sin(40 * x) * std::sin(30 * y);
      const double len = std::sqrt(dx * dx + dy * dy + 1);
      m.position_x[k] = float(x), m.position_y[k] = float(y), m.position_z[k] = float(z);
      m.normal_x[k] = float(-dx / len), m.normal_y[k] = float(-dy / len), m.normal_z[k] = float(1 / len);
      m.uv_u[k] = float(x), m.uv_v[k] = float(y);
    }
  }
  m.indices.resize(3 * T);
  m.face_offsets.resize(T + 1);
  for (uint64_t j = 0, t = 0; j < uint64_t(n); ++j) {
    for (uint64_t i = 0; i < uint64_t(n); ++i, t += 2) {
      const uint32_t a = uint32_t(j * uint64_t(n + 1) + i), b = a + 1, c = a + uint32_t(n) + 2, d = a + uint32_t(n) + 1;
      const uint32_t tri[6] = {a, b, c, a, c, d};
      std::memcpy(&m.indices[3 * t], tri, sizeof tri);
    }
  }
  for (uint64_t t = 0; t <= T; ++t) m.face_offsets[t] = uint32_t(3 * t);
  ObjectsIO_scene_mesh_update_bounds(&m);
  ObjectsIOSceneNode node{};
  node.name = "grid";
  node.mesh = 0;
  node.motion_binding = -1;
  node.material = -1;
  for (int e = 0; e < 16; ++e) node.transform[e] = e % 5 == 0 ? 1.0f : 0.0f;
  node.transform_baked = 1;
  scene->nodes.push_back(node);
  cache[n] = scene;
  return scene;
}

int WriteOurs(int format, const ObjectsIOScene* scene, const std::string& path) {
  ObjectsIOWriteOptions options;
  ObjectsIO_write_options_init(&options);
  switch (format) {
    case kGlb:
      return ObjectsIO_write_gltf(scene, path.c_str(), 1, 0);
    case kObj:
      return ObjectsIO_write_obj(scene, path.c_str(), 0, &options);
    default:
      return ObjectsIO_write_ply(scene, path.c_str(), 0, &options);
  }
}

void BM_ours(benchmark::State& state) {
  const int format = int(state.range(0));
  const ObjectsIOScene* scene = Scene(state.range(1));
  const bool serial = state.range(2) == 1;
  const std::string path = Path(format, serial ? "ours1" : "ours");
  const int32_t old = Parallel_set_serial(serial ? 1 : 0);
  if (!WriteOurs(format, scene, path)) state.SkipWithError("write failed");  // warm-up, untimed
  for (auto _ : state) {
    if (!WriteOurs(format, scene, path)) state.SkipWithError("write failed");
  }
  Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1.0 : double(Parallel_thread_count());
  state.counters["triangles"] = double(scene->meshes[0].face_offsets.size() - 1);
  std::remove(path.c_str());
}

// The same mesh as assimp holds it; built once per size.
aiScene* AssimpScene(int64_t n) {
  static std::map<int64_t, aiScene*> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  aiScene* scene = brim::bench::AssimpScene_of(Scene(n)->meshes[0]).release();
  cache[n] = scene;
  return scene;
}

void BM_assimp(benchmark::State& state) {
  const int format = int(state.range(0));
  const aiScene* scene = AssimpScene(state.range(1));
  const char* const ids[] = {"glb2", "obj", "plyb"};
  const std::string path = Path(format, "assimp");
  Assimp::Exporter exporter;
  for (auto _ : state) {
    if (exporter.Export(scene, ids[format], path) != AI_SUCCESS) state.SkipWithError("assimp export failed");
  }
  state.counters["threads"] = 1;
  state.counters["triangles"] = double(scene->mMeshes[0]->mNumFaces);
  std::remove(path.c_str());
  // assimp's OBJ exporter writes its material library beside the file.
  std::remove((path.substr(0, path.size() - 3) + "mtl").c_str());
}

// Positions, normals, UVs and 32-bit indices, one after the other.
void Fill_buffer(const ObjectsIOSceneMesh& src, std::vector<unsigned char>* data) {
  const size_t P = src.position_x.size(), I = src.indices.size();
  data->resize(P * 32 + I * 4);
  float* f = reinterpret_cast<float*>(data->data());
  for (size_t i = 0; i < P; ++i) {
    f[3 * i] = src.position_x[i], f[3 * i + 1] = src.position_y[i], f[3 * i + 2] = src.position_z[i];
    f[3 * P + 3 * i] = src.normal_x[i], f[3 * P + 3 * i + 1] = src.normal_y[i], f[3 * P + 3 * i + 2] = src.normal_z[i];
    f[6 * P + 2 * i] = src.uv_u[i], f[6 * P + 2 * i + 1] = src.uv_v[i];
  }
  std::memcpy(data->data() + P * 32, src.indices.data(), I * 4);
}

// The same mesh as the glTF library's model: one buffer holding the
// positions, normals, UVs and 32-bit indices, one view and accessor each.
tinygltf::Model* GltfModel(int64_t n) {
  static std::map<int64_t, tinygltf::Model*> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  const ObjectsIOSceneMesh& src = Scene(n)->meshes[0];
  const size_t P = src.position_x.size(), I = src.indices.size();
  auto* model = new tinygltf::Model;
  model->asset.version = "2.0";
  tinygltf::Buffer buffer;
  Fill_buffer(src, &buffer.data);
  model->buffers.push_back(std::move(buffer));
  struct View {
    size_t offset, length;
    int target, component, type;
    size_t count;
  };
  const View views[] = {
      {0, P * 12, TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, P},
      {P * 12, P * 12, TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, P},
      {P * 24, P * 8, TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, P},
      {P * 32, I * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
       I}};
  for (const View& v : views) {
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = v.offset;
    view.byteLength = v.length;
    view.target = v.target;
    model->bufferViews.push_back(view);
    tinygltf::Accessor accessor;
    accessor.bufferView = int(model->bufferViews.size() - 1);
    accessor.componentType = v.component;
    accessor.type = v.type;
    accessor.count = v.count;
    model->accessors.push_back(accessor);
  }
  model->accessors[0].minValues = {src.bounds_min[0], src.bounds_min[1], src.bounds_min[2]};
  model->accessors[0].maxValues = {src.bounds_max[0], src.bounds_max[1], src.bounds_max[2]};
  tinygltf::Primitive primitive;
  primitive.attributes = {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}};
  primitive.indices = 3;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Mesh mesh;
  mesh.primitives.push_back(primitive);
  model->meshes.push_back(mesh);
  tinygltf::Node node;
  node.mesh = 0;
  model->nodes.push_back(node);
  tinygltf::Scene gscene;
  gscene.nodes.push_back(0);
  model->scenes.push_back(gscene);
  model->defaultScene = 0;
  cache[n] = model;
  return model;
}

// The library's writer on a model whose buffer is ready (range 2 == 0), or
// with the buffer packed from the scene's planes inside the clock first
// (range 2 == 1), the work ours does before its writes.
void BM_tinygltf(benchmark::State& state) {
  tinygltf::Model* model = GltfModel(state.range(1));
  const ObjectsIOSceneMesh& src = Scene(state.range(1))->meshes[0];
  const bool pack = state.range(2) == 1;
  const std::string path = Path(kGlb, "tinygltf");
  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToFile(model, path, false, true, false, true)) state.SkipWithError("write failed");
  for (auto _ : state) {
    if (pack) {
      std::vector<unsigned char>().swap(model->buffers[0].data);
      Fill_buffer(src, &model->buffers[0].data);
    }
    if (!writer.WriteGltfSceneToFile(model, path, false, true, false, true)) state.SkipWithError("write failed");
  }
  state.counters["threads"] = 1;
  state.counters["triangles"] = double(model->accessors[3].count / 3);
  std::remove(path.c_str());
}

// The bytes ours writes, through the file layer alone.
void BM_plain_write(benchmark::State& state) {
  const int format = int(state.range(0));
  const std::string path = Path(format, "plain");
  if (!WriteOurs(format, Scene(state.range(1)), path)) state.SkipWithError("write failed");
  char* bytes = nullptr;
  size_t size = 0;
  if (!BrimFileIO_read_file(path.c_str(), &bytes, &size)) state.SkipWithError("read failed");
  if (!BrimFileIO_write_file(path.c_str(), bytes, size)) state.SkipWithError("write failed");
  for (auto _ : state) {
    if (!BrimFileIO_write_file(path.c_str(), bytes, size)) state.SkipWithError("write failed");
  }
  Heap_free(bytes);
  state.counters["threads"] = 1;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  std::remove(path.c_str());
}

// One iteration per run after an untimed one (the heap and the file then
// have their pages, as in a program that saves more than once); three
// repeats, but one for assimp at 10M, where a repeat takes minutes.
int Repeats(int64_t n, bool assimp) { return assimp && n > 1000 ? 1 : 3; }

benchmark::internal::Benchmark* Setup(benchmark::internal::Benchmark* b, int64_t n, bool assimp = false) {
  return b->Iterations(1)->Repetitions(Repeats(n, assimp))->UseRealTime()->Unit(benchmark::kMillisecond);
}

void Register() {
  for (int64_t n : kGrids) {
    for (int format : {kGlb, kObj, kPly}) {
      for (int64_t threads : {1, 15})
        Setup(benchmark::RegisterBenchmark("BM_ours", BM_ours)->Args({format, n, threads}), n);
      Setup(benchmark::RegisterBenchmark("BM_assimp", BM_assimp)->Args({format, n, 1}), n, true);
      if (format == kGlb)
        for (int64_t pack : {0, 1})
          Setup(benchmark::RegisterBenchmark("BM_tinygltf", BM_tinygltf)->Args({format, n, pack}), n);
      if (format != kObj)
        Setup(benchmark::RegisterBenchmark("BM_plain_write", BM_plain_write)->Args({format, n, 1}), n);
    }
  }
}

std::string Run(const char* base, int format, int64_t n, int threads) {
  return std::string(base) + "/" + std::to_string(format) + "/" + std::to_string(n) + "/" + std::to_string(threads) +
         "/iterations:1/repeats:" + std::to_string(Repeats(n, std::string(base) == "BM_assimp")) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench_ratio::Ratio> rows;
  for (int64_t n : kGrids) {
    const std::string size = std::to_string((2 * n * n + 500000) / 1000000) + "M ";
    for (int format : {kGlb, kObj, kPly}) {
      const std::string f = size + kExt[format] + ": ";
      rows.push_back(
          {f + "ours (1) / assimp (1)", Run("BM_ours", format, n, 1), Run("BM_assimp", format, n, 1), false});
      if (format == kGlb) {
        rows.push_back(
            {f + "ours (1) / tinygltf (1)", Run("BM_ours", format, n, 1), Run("BM_tinygltf", format, n, 0), false});
        rows.push_back({f + "ours (1) / tinygltf pack+write (1)", Run("BM_ours", format, n, 1),
                        Run("BM_tinygltf", format, n, 1), false});
      }
      rows.push_back(
          {f + "ours (pool) / ours (1)", Run("BM_ours", format, n, 15), Run("BM_ours", format, n, 1), false});
      if (format != kObj) {
        rows.push_back({f + "ours (pool) / plain write (1)", Run("BM_ours", format, n, 15),
                        Run("BM_plain_write", format, n, 1), false});
        rows.push_back({f + "ours (1) / plain write (1)", Run("BM_ours", format, n, 1),
                        Run("BM_plain_write", format, n, 1), false});
      }
    }
  }
  Register();
  return bench_ratio::RatioMain(argc, argv, rows);
}
