// Load and save of one mesh of 10^6 triangles as binary little-endian PLY,
// OBJ and GLB, the files warm in /dev/shm: ours through the exports a script
// calls (Vevuvez_Geometry_load, Vevuvez_Geometry_save with format 0) on one
// thread (the serial switch) and on the pool, beside assimp 5.2.5
// (Importer::ReadFile, Exporter::Export "plyb", "obj", "glb2") and Open3D
// 0.16 (io::ReadTriangleMesh, io::WriteTriangleMesh), both on one thread
// (OpenMP and oneTBB held at one worker while Open3D runs).
//
// The mesh is a wavy height field of 1000 x 500 quads split into triangles:
// 501,501 points with positions and unit per-point normals, nothing else.
// Ours writes the three input files once before any timing, and each is read
// back by every side and its triangles counted before the clock starts; a
// count other than 10^6 stops the run. The save rows start from the same
// content as each side holds it (our handle, an aiScene, an Open3D
// TriangleMesh), built outside the timing.
//
// What a load gives: every side 10^6 triangles over the file's 501,501
// points with their normals, except assimp's OBJ read without
// post-processing, which makes one vertex per corner (3M); the OBJ row with
// JoinIdenticalVertices gives assimp the indexed mesh the others return.
// Open3D reads PLY itself and hands OBJ and GLB to assimp (its own steps
// include joining vertices). The counts are printed before the runs, and
// each save row reads its file back with ours ("read_back" triangles), so
// Open3D's GLB, written by its own copy of the glTF library, also shows that
// copy and the engine's hidden one work side by side in one process.
//
// The hard-edged rows save the same field with hard edges and UV islands:
// the quad diagonals on the lines i - j = 0 (mod 10) are hard (50,000
// edges) and 10 x 5 blocks of 100 x 100 quads are 50 UV islands, each laid
// out on its own in the unit square, so a point on a crease or an island's
// border is written once per side. Ours saves it as held (per-point
// normals, hard corner flags, per-corner UVs) and derives the split inside
// the timing; "split" rows save the split arrays that derivation gives (one
// vertex per distinct point, normal and UV, per-point channels) as PLY and
// GLB, and as FBX, which indexes positions apart, the field with those
// corner normals stored per corner and no flags. The peers save the same
// split arrays (assimp also as binary FBX; Open3D writes no FBX). Before
// timing, ours' hard and split saves are checked to be the same bytes.
//
// The user's rows ("save/ply_hard_user_new", "_over") save the hard-edged
// PLY as a script does: each run is a fresh process (this program again with
// --user-save=<side> <path>) that builds the side's content (our handle from
// the buffers, assimp's scene or Open3D's mesh from the split arrays), saves
// it once on one thread into a file on disk (BRIM_BENCH_DISK, else the
// system's temporary folder), new or over the last run's, and reports the
// save's time, its user and system CPU time and its page faults;
// BRIM_BENCH_USER_REPEATS sets the 15 runs (medians are compared).
//
// Every in-memory row reports "cpu_per_wall", the process's CPU time over
// the wall time of its runs: about 1 on a side that stays on one thread.
// Set BRIM_BENCH_PIN=1 to pin the one-thread sides (and the user's
// processes) to one core and BRIM_BENCH_REPEATS to change the 5 runs of
// each in-memory row (medians are compared).
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <omp.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>
#include <open3d/utility/Logging.h>
#include <tbb/global_control.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/api_geometry_frame.h"
#include "api/shapeforge.h"
#include "assimp_scene.h"
#include "io/export/options/options.h"
#include "io/export/scene/scene.h"
#include "model_read_bench.h"
#include "ratio_report.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace {

using brim::ObjectsIOScene;
using brim::ObjectsIOSceneMesh;

// 2 * 1000 * 500 = 10^6 triangles.
constexpr uint32_t kCols = 1000, kRows = 500;
constexpr uint64_t kPoints = uint64_t(kCols + 1) * (kRows + 1), kTriangles = 2ull * kCols * kRows;

enum Format { kPly = 0, kObj = 1, kGlb = 2, kFbx = 3 };
const char* const kExt[] = {"ply", "obj", "glb", "fbx"};
const char* const kAssimpId[] = {"plyb", "obj", "glb2", "fbx"};

// The hard-edged field: a hard diagonal every kHardPeriod quads along each
// row, UV islands of kIslandQuads x kIslandQuads quads.
constexpr uint32_t kHardPeriod = 10, kIslandQuads = 100;
constexpr uint32_t kIslandCols = kCols / kIslandQuads, kIslandRows = kRows / kIslandQuads;

struct Field {
  std::vector<float> x, y, z, nx, ny, nz;
  std::vector<int32_t> tri;  // three point indices a triangle
};

const Field& TheField() {
  static const Field f = [] {
    Field f;
    for (auto* v : {&f.x, &f.y, &f.z, &f.nx, &f.ny, &f.nz}) v->resize(kPoints);
    const double h = 1.0 / kRows;
    for (uint32_t j = 0, k = 0; j <= kRows; ++j) {
      for (uint32_t i = 0; i <= kCols; ++i, ++k) {
        const double x = i * h, y = j * h;
        const double z = 0.05 * std::sin(20 * x) * std::cos(30 * y);
        const double dx = 0.05 * 20 * std::cos(20 * x) * std::cos(30 * y);
        const double dy = -0.05 * 30 * std::sin(20 * x) * std::sin(30 * y);
        const double len = std::sqrt(dx * dx + dy * dy + 1);
        f.x[k] = float(x), f.y[k] = float(y), f.z[k] = float(z);
        f.nx[k] = float(-dx / len), f.ny[k] = float(-dy / len), f.nz[k] = float(1 / len);
      }
    }
    f.tri.reserve(3 * kTriangles);
    for (uint32_t j = 0; j < kRows; ++j) {
      for (uint32_t i = 0; i < kCols; ++i) {
        const int32_t a = int32_t(j * (kCols + 1) + i), b = a + 1, c = a + int32_t(kCols) + 2, d = c - 1;
        f.tri.insert(f.tri.end(), {a, b, c, a, c, d});
      }
    }
    return f;
  }();
  return f;
}

// Our handle of the field, as a script would make it from its buffers.
Geometry* OurMesh() {
  static Geometry* g = [] {
    const Field& f = TheField();
    std::vector<int32_t> sizes(kTriangles, 3);
    ZwMesh m{};
    m.point_count = kPoints;
    m.face_count = kTriangles;
    m.corner_count = 3 * kTriangles;
    m.positions_x = const_cast<float*>(f.x.data());
    m.positions_y = const_cast<float*>(f.y.data());
    m.positions_z = const_cast<float*>(f.z.data());
    m.normals_x = const_cast<float*>(f.nx.data());
    m.normals_y = const_cast<float*>(f.ny.data());
    m.normals_z = const_cast<float*>(f.nz.data());
    m.face_sizes = sizes.data();
    m.corner_indices = const_cast<int32_t*>(f.tri.data());
    return Vevuvez_Geometry_from_zw(&m);
  }();
  return g;
}

// The field's points and triangles with per-corner UVs, as a script hands
// them over; `more` adds its normals (and flags) before the handle is made.
template <class More>
Geometry* FieldWithCornerUvs(const std::vector<float>& u, const std::vector<float>& v, More&& more) {
  const Field& f = TheField();
  const uint64_t K = 3 * kTriangles;
  std::vector<int32_t> sizes(kTriangles, 3), uv_index(K);
  std::vector<float> w(K, 0.0f);
  for (uint64_t c = 0; c < K; ++c) uv_index[c] = int32_t(c);
  ZwMesh m{};
  m.point_count = kPoints;
  m.face_count = kTriangles;
  m.corner_count = K;
  m.uv_count = K;
  m.positions_x = const_cast<float*>(f.x.data());
  m.positions_y = const_cast<float*>(f.y.data());
  m.positions_z = const_cast<float*>(f.z.data());
  m.face_sizes = sizes.data();
  m.corner_indices = const_cast<int32_t*>(f.tri.data());
  m.uv_u = const_cast<float*>(u.data());
  m.uv_v = const_cast<float*>(v.data());
  m.uv_w = w.data();
  m.uv_indices = uv_index.data();
  m.uv_face_sizes = sizes.data();
  more(m);
  return Vevuvez_Geometry_from_zw(&m);
}

// A new handle of the field with its hard diagonals as corner flags and its
// islands as per-corner UVs, beside the same per-point normals.
Geometry* NewHardMesh() {
  const Field& f = TheField();
  const uint64_t K = 3 * kTriangles;
  std::vector<int32_t> flags(K);
  std::vector<float> u(K), v(K);
  for (uint32_t j = 0; j < kRows; ++j) {
    for (uint32_t i = 0; i < kCols; ++i) {
      // Corner 2 of the quad's first triangle and corner 0 of its second
      // leave along the diagonal.
      const uint64_t q = uint64_t(j) * kCols + i;
      const int32_t hard = i % kHardPeriod == j % kHardPeriod;
      const int32_t quad[6] = {0, 0, hard, hard, 0, 0};
      const uint32_t ii = i / kIslandQuads, ij = j / kIslandQuads;
      for (int k = 0; k < 6; ++k) {
        const uint64_t c = 6 * q + k;
        const uint32_t p = uint32_t(f.tri[c]), pi = p % (kCols + 1), pj = p / (kCols + 1);
        flags[c] = quad[k];
        u[c] = (float(ii) + 0.95f * float(pi - ii * kIslandQuads) / kIslandQuads) / kIslandCols;
        v[c] = (float(ij) + 0.95f * float(pj - ij * kIslandQuads) / kIslandQuads) / kIslandRows;
      }
    }
  }
  return FieldWithCornerUvs(u, v, [&](ZwMesh& m) {
    m.normals_x = const_cast<float*>(f.nx.data());
    m.normals_y = const_cast<float*>(f.ny.data());
    m.normals_z = const_cast<float*>(f.nz.data());
    m.corner_flags = flags.data();
  });
}

// The one hard-edged handle the in-memory rows save again and again.
Geometry* OurHardMesh() {
  static Geometry* g = NewHardMesh();
  return g;
}

// The split arrays of the hard-edged field as our glTF save derives them
// (V not flipped): one vertex per distinct point, normal and UV.
const ObjectsIOSceneMesh& SplitArrays() {
  static const ObjectsIOScene* scene = [] {
    auto* out = new ObjectsIOScene;
    brim::ObjectsIO_scene_init(out);
    brim::ObjectsIOWriteOptions options;
    brim::ObjectsIO_write_options_init(&options);
    brim::ObjectsIOSceneBuildParams params{&options, 1, 0};
    if (!brim::ObjectsIO_geometry_to_scene(brim::Api_mesh(OurHardMesh()), &params, out)) out->meshes.clear();
    return out;
  }();
  static const ObjectsIOSceneMesh empty{};
  return scene->meshes.empty() ? empty : scene->meshes[0];
}

// Our handle of the split arrays: per-point normals and UVs, no flags.
Geometry* OurSplitMesh() {
  static Geometry* g = [] {
    const ObjectsIOSceneMesh& s = SplitArrays();
    const uint64_t V = s.position_x.size(), T = s.face_offsets.empty() ? 0 : s.face_offsets.size() - 1;
    std::vector<int32_t> sizes(T, 3), corners(s.indices.begin(), s.indices.end());
    std::vector<float> w(V, 0.0f);
    ZwMesh m{};
    m.point_count = V;
    m.face_count = T;
    m.corner_count = 3 * T;
    m.uv_count = V;
    m.positions_x = const_cast<float*>(s.position_x.data());
    m.positions_y = const_cast<float*>(s.position_y.data());
    m.positions_z = const_cast<float*>(s.position_z.data());
    m.normals_x = const_cast<float*>(s.normal_x.data());
    m.normals_y = const_cast<float*>(s.normal_y.data());
    m.normals_z = const_cast<float*>(s.normal_z.data());
    m.uv_u = const_cast<float*>(s.uv_u.data());
    m.uv_v = const_cast<float*>(s.uv_v.data());
    m.uv_w = w.data();
    m.face_sizes = sizes.data();
    m.corner_indices = corners.data();
    return Vevuvez_Geometry_from_zw(&m);
  }();
  return g;
}

// The hard-edged field with the corner normals its save derives stored per
// corner (and its UVs), no flags: the already-split form of a format that
// indexes positions apart from normals, which writes the same FBX.
Geometry* OurCornerNormalMesh() {
  static Geometry* g = [] {
    const ObjectsIOSceneMesh& s = SplitArrays();
    const uint64_t K = s.indices.size();
    std::vector<float> nx(K), ny(K), nz(K), u(K), v(K);
    for (uint64_t c = 0; c < K; ++c) {
      const uint32_t vertex = s.indices[c];
      nx[c] = s.normal_x[vertex], ny[c] = s.normal_y[vertex], nz[c] = s.normal_z[vertex];
      u[c] = s.uv_u[vertex], v[c] = s.uv_v[vertex];
    }
    return FieldWithCornerUvs(u, v, [&](ZwMesh& m) {
      m.corner_normals_x = nx.data();
      m.corner_normals_y = ny.data();
      m.corner_normals_z = nz.data();
    });
  }();
  return g;
}

// The already-split form each format's rows save: the split arrays, or for
// FBX the stored corner normals.
Geometry* OurSplitFor(int format) { return format == kFbx ? OurCornerNormalMesh() : OurSplitMesh(); }

const aiScene* AssimpSplitMesh() {
  static std::unique_ptr<aiScene> scene = brim::bench::AssimpScene_of(SplitArrays());
  return scene.get();
}

// An Open3D mesh of V points with normals and T triangles of point indices.
template <class Index>
open3d::geometry::TriangleMesh Open3dTriangles(const float* x, const float* y, const float* z, const float* nx,
                                               const float* ny, const float* nz, uint64_t V, const Index* tri,
                                               uint64_t T) {
  open3d::geometry::TriangleMesh m;
  m.vertices_.resize(V);
  m.vertex_normals_.resize(V);
  for (uint64_t i = 0; i < V; ++i) {
    m.vertices_[i] = Eigen::Vector3d(x[i], y[i], z[i]);
    m.vertex_normals_[i] = Eigen::Vector3d(nx[i], ny[i], nz[i]);
  }
  m.triangles_.resize(T);
  for (uint64_t t = 0; t < T; ++t)
    m.triangles_[t] = Eigen::Vector3i(int(tri[3 * t]), int(tri[3 * t + 1]), int(tri[3 * t + 2]));
  return m;
}

const open3d::geometry::TriangleMesh& Open3dSplitMesh() {
  static const open3d::geometry::TriangleMesh mesh = [] {
    const ObjectsIOSceneMesh& s = SplitArrays();
    const uint64_t T = s.indices.size() / 3;
    open3d::geometry::TriangleMesh m =
        Open3dTriangles(s.position_x.data(), s.position_y.data(), s.position_z.data(), s.normal_x.data(),
                        s.normal_y.data(), s.normal_z.data(), s.position_x.size(), s.indices.data(), T);
    m.triangle_uvs_.resize(3 * T);
    for (uint64_t c = 0; c < 3 * T; ++c)
      m.triangle_uvs_[c] = Eigen::Vector2d(s.uv_u[s.indices[c]], s.uv_v[s.indices[c]]);
    return m;
  }();
  return mesh;
}

const aiScene* AssimpMesh() {
  static std::unique_ptr<aiScene> scene = [] {
    const Field& f = TheField();
    std::unique_ptr<aiScene> s = brim::bench::AssimpScene_triangles(kPoints, kTriangles, false);
    aiMesh* mesh = s->mMeshes[0];
    mesh->mNormals = new aiVector3D[kPoints];
    for (uint64_t i = 0; i < kPoints; ++i) {
      mesh->mVertices[i] = aiVector3D(f.x[i], f.y[i], f.z[i]);
      mesh->mNormals[i] = aiVector3D(f.nx[i], f.ny[i], f.nz[i]);
    }
    for (uint64_t t = 0; t < kTriangles; ++t)
      for (int k = 0; k < 3; ++k) mesh->mFaces[t].mIndices[k] = unsigned(f.tri[3 * t + k]);
    return s;
  }();
  return scene.get();
}

const open3d::geometry::TriangleMesh& Open3dMesh() {
  static const open3d::geometry::TriangleMesh mesh = [] {
    const Field& f = TheField();
    return Open3dTriangles(f.x.data(), f.y.data(), f.z.data(), f.nx.data(), f.ny.data(), f.nz.data(), kPoints,
                           f.tri.data(), kTriangles);
  }();
  return mesh;
}

std::string Folder() {
  static const std::string dir = "/dev/shm/brim_bench_load_save_" + std::to_string(getpid());
  return dir;
}
std::string Path(int format, const char* who) { return Folder() + "/" + who + "." + kExt[format]; }
std::string Input(int format) { return Path(format, "input"); }

bool PinWanted() {
  const char* v = std::getenv("BRIM_BENCH_PIN");
  return v && *v && *v != '0';
}

int Repeats() {
  const char* v = std::getenv("BRIM_BENCH_REPEATS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5;
}

double Now(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The process's CPU seconds over the wall seconds of a side's runs.
struct CpuMeter {
  double cpu0 = Now(CLOCK_PROCESS_CPUTIME_ID), wall0 = Now(CLOCK_MONOTONIC);
  void Report(benchmark::State& state) const {
    const double wall = Now(CLOCK_MONOTONIC) - wall0;
    state.counters["cpu_per_wall"] = wall > 0 ? (Now(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / wall : 0;
  }
};

// Open3D's own workers held at one for as long as it is alive.
struct Open3dOneThread {
  tbb::global_control tbb{tbb::global_control::max_allowed_parallelism, 1};
  Open3dOneThread() { omp_set_num_threads(1); }
};

void Counters(benchmark::State& state, double threads, uint64_t triangles, uint64_t vertices) {
  state.counters["threads"] = threads;
  state.counters["triangles"] = double(triangles);
  state.counters["vertices"] = double(vertices);
}

void FileSize(benchmark::State& state, const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) state.counters["file_MB"] = double(size) / 1e6;
}

// A saved file's size and its triangles as ours reads it back (0 when it
// cannot), off the clock.
void SavedFile(benchmark::State& state, const std::string& path) {
  FileSize(state, path);
  uint64_t triangles = 0;
  if (Geometry* back = Vevuvez_Geometry_load(path.c_str())) {
    triangles = Vevuvez_Geometry_face_count(back);
    Duvezaz_uravovu_didoradu(back);
  }
  state.counters["read_back"] = double(triangles);
}

// ---------------------------------------------------------------- loads

void LoadOurs(benchmark::State& state, int format, bool serial) {
  const std::string path = Input(format);
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  bench_model::Pin pin(serial && PinWanted());
  uint64_t faces = 0, points = 0;
  CpuMeter cpu;
  for (auto _ : state) {
    Geometry* g = Vevuvez_Geometry_load(path.c_str());
    if (!g) {
      state.SkipWithError(Vevuvez_Geometry_last_io_error());
      break;
    }
    faces = Vevuvez_Geometry_face_count(g);
    points = Vevuvez_Geometry_point_count(g);
    Duvezaz_uravovu_didoradu(g);
    state.PauseTiming();
    brim::Os_wait_background_releases();
    state.ResumeTiming();
  }
  cpu.Report(state);
  brim::Parallel_set_serial(old);
  Counters(state, serial ? 1 : brim::Parallel_thread_count(), faces, points);
  FileSize(state, path);
}

void LoadAssimp(benchmark::State& state, int format, unsigned flags) {
  const std::string path = Input(format);
  bench_model::Pin pin(PinWanted());
  uint64_t faces = 0, vertices = 0;
  CpuMeter cpu;
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, flags);
    if (!scene) {
      state.SkipWithError(importer.GetErrorString());
      break;
    }
    faces = vertices = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      faces += scene->mMeshes[m]->mNumFaces;
      vertices += scene->mMeshes[m]->mNumVertices;
    }
  }
  cpu.Report(state);
  Counters(state, 1, faces, vertices);
}

void LoadOpen3d(benchmark::State& state, int format) {
  const std::string path = Input(format);
  Open3dOneThread one;
  bench_model::Pin pin(PinWanted());
  uint64_t triangles = 0, vertices = 0;
  CpuMeter cpu;
  for (auto _ : state) {
    open3d::geometry::TriangleMesh mesh;
    if (!open3d::io::ReadTriangleMesh(path, mesh)) {
      state.SkipWithError("Open3D read failed");
      break;
    }
    triangles = mesh.triangles_.size();
    vertices = mesh.vertices_.size();
  }
  cpu.Report(state);
  Counters(state, 1, triangles, vertices);
}

// ---------------------------------------------------------------- saves

void SaveOurs(benchmark::State& state, int format, bool serial, Geometry* g = OurMesh(),
              const std::string& who = "ours") {
  const std::string path = Path(format, (who + (serial ? "1" : "")).c_str());
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  bench_model::Pin pin(serial && PinWanted());
  CpuMeter cpu;
  for (auto _ : state) {
    if (!Vevuvez_Geometry_save(g, path.c_str(), 0)) {
      state.SkipWithError(Vevuvez_Geometry_last_io_error());
      break;
    }
  }
  cpu.Report(state);
  brim::Parallel_set_serial(old);
  Counters(state, serial ? 1 : brim::Parallel_thread_count(), Vevuvez_Geometry_face_count(g),
           Vevuvez_Geometry_point_count(g));
  SavedFile(state, path);
}

void SaveAssimp(benchmark::State& state, int format, const aiScene* scene = AssimpMesh(), const char* who = "assimp") {
  const std::string path = Path(format, who);
  bench_model::Pin pin(PinWanted());
  Assimp::Exporter exporter;
  CpuMeter cpu;
  for (auto _ : state) {
    if (exporter.Export(scene, kAssimpId[format], path) != AI_SUCCESS) {
      state.SkipWithError(exporter.GetErrorString());
      break;
    }
  }
  cpu.Report(state);
  Counters(state, 1, scene->mMeshes[0]->mNumFaces, scene->mMeshes[0]->mNumVertices);
  SavedFile(state, path);
}

void SaveOpen3d(benchmark::State& state, int format, const open3d::geometry::TriangleMesh& mesh = Open3dMesh(),
                const char* who = "open3d") {
  const std::string path = Path(format, who);
  Open3dOneThread one;
  bench_model::Pin pin(PinWanted());
  const bool uvs = mesh.HasTriangleUvs();
  CpuMeter cpu;
  for (auto _ : state) {
    // Binary, uncompressed, normals on, UVs when the mesh has them; no colours.
    if (!open3d::io::WriteTriangleMesh(path, mesh, false, false, true, false, uvs, false)) {
      state.SkipWithError("Open3D write failed");
      break;
    }
  }
  cpu.Report(state);
  Counters(state, 1, mesh.triangles_.size(), mesh.vertices_.size());
  SavedFile(state, path);
}

// ---------------------------------------------------------------- as a user saves

// A folder on disk (BRIM_BENCH_DISK, else the system's temporary folder),
// where the rows above write into memory.
std::string DiskFolder() {
  static const std::string dir = [] {
    const char* v = std::getenv("BRIM_BENCH_DISK");
    const std::filesystem::path base = v && *v ? std::filesystem::path(v) : std::filesystem::temp_directory_path();
    return (base / ("brim_bench_user_save_" + std::to_string(getpid()))).string();
  }();
  return dir;
}

// The process's user and system CPU seconds and page faults so far.
void CpuSeconds(double* user, double* sys, double* faults) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  *user = double(u.ru_utime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec);
  *sys = double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec);
  *faults = double(u.ru_minflt + u.ru_majflt);
}

// A child's one save, as a script makes it: the hard-edged field built the
// way the side holds it (our handle from the buffers; assimp's scene and
// Open3D's mesh from the split arrays), then one save into `path` on one
// thread. Prints "seconds user_seconds system_seconds page_faults" (what
// the save took); 0 when the save succeeded.
int UserSave(const std::string& side, const char* path) {
  const bool ours = side == "ours", assimp = side == "assimp";
  if (!ours && !assimp && side != "open3d") return 2;
  bench_model::Pin pin(PinWanted());
  Geometry* g = nullptr;
  std::unique_ptr<aiScene> scene;
  open3d::geometry::TriangleMesh mesh;
  std::unique_ptr<Open3dOneThread> one;
  if (ours) {
    brim::Parallel_set_serial(1);
    g = NewHardMesh();
  } else if (assimp) {
    scene = brim::bench::AssimpScene_of(SplitArrays());
  } else {
    one = std::make_unique<Open3dOneThread>();
    // Its warning that PLY holds no UVs would go into the answer's pipe.
    open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
    mesh = Open3dSplitMesh();
  }
  double user0, sys0, faults0, user1, sys1, faults1;
  CpuSeconds(&user0, &sys0, &faults0);
  const double t0 = Now(CLOCK_MONOTONIC);
  bool ok;
  if (ours) {
    ok = Vevuvez_Geometry_save(g, path, 0) != 0;
  } else if (assimp) {
    Assimp::Exporter exporter;
    ok = exporter.Export(scene.get(), kAssimpId[kPly], path) == AI_SUCCESS;
  } else {
    ok = open3d::io::WriteTriangleMesh(path, mesh, false, false, true, false, true, false);
  }
  const double seconds = Now(CLOCK_MONOTONIC) - t0;
  CpuSeconds(&user1, &sys1, &faults1);
  if (!ok) return 1;
  std::printf("%.6f %.6f %.6f %.0f\n", seconds, user1 - user0, sys1 - sys0, faults1 - faults0);
  std::fflush(stdout);
  return 0;
}

// Runs this program again as `--user-save=<side> <path>`; false when the
// child failed. Its answer goes to a[0..3]: seconds, user and system
// seconds, page faults.
bool UserSaveInChild(const std::string& side, const std::string& path, double* a) {
  int fd[2];
  if (pipe(fd) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd[1], 1);
    close(fd[0]);
    // The BLAS that Open3D brings in would otherwise start workers that
    // spin beside every side's save.
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    setenv("OMP_NUM_THREADS", "1", 1);
    const std::string arg = "--user-save=" + side;
    execl("/proc/self/exe", "/proc/self/exe", arg.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd[1]);
  FILE* from = fdopen(fd[0], "r");
  const int got = std::fscanf(from, "%lf %lf %lf %lf", &a[0], &a[1], &a[2], &a[3]);
  std::fclose(from);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == 4 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One fresh process a run, each saving the hard-edged PLY to disk: a new
// file (the last one removed first), or over the file the last run left.
void SaveAsUser(benchmark::State& state, const std::string& side, bool new_file) {
  const std::string path = DiskFolder() + "/" + side + (new_file ? "_new" : "_over") + ".ply";
  double a[4] = {}, total[4] = {};
  if (!new_file && !std::filesystem::exists(path) && !UserSaveInChild(side, path, a)) {
    state.SkipWithError("the child's save failed");
    return;
  }
  for (auto _ : state) {
    if (new_file) std::filesystem::remove(path);
    if (!UserSaveInChild(side, path, a)) {
      state.SkipWithError("the child's save failed");
      break;
    }
    state.SetIterationTime(a[0]);
    for (int k = 0; k < 4; ++k) total[k] += a[k];
  }
  const double runs = double(state.iterations());
  state.counters["user_ms"] = 1e3 * total[1] / runs;
  state.counters["sys_ms"] = 1e3 * total[2] / runs;
  state.counters["faults"] = total[3] / runs;
  Counters(state, 1, kTriangles, SplitArrays().position_x.size());
  SavedFile(state, path);
}

// ---------------------------------------------------------------- set-up

// Builds the hard-edged field and its already-split forms, prints their
// counts, and checks that ours writes the same PLY, GLB and FBX bytes from
// the field as from its form; false
// (with the reason printed) when something is off.
bool PrepareHard() {
  Geometry* hard = OurHardMesh();
  Geometry* split = OurSplitMesh();
  if (!hard || !split || Vevuvez_Geometry_face_count(split) != kTriangles) {
    std::fprintf(stderr, "the hard-edged field or its split arrays did not build\n");
    return false;
  }
  uint64_t hard_edges = 0;
  for (uint32_t j = 0; j < kRows; ++j)
    for (uint32_t i = 0; i < kCols; ++i) hard_edges += i % kHardPeriod == j % kHardPeriod;
  std::printf("hard-edged field: %llu triangles, %llu points, %llu hard edges, %u UV islands; split: %llu vertices\n",
              (unsigned long long)kTriangles, (unsigned long long)kPoints, (unsigned long long)hard_edges,
              kIslandCols * kIslandRows, (unsigned long long)Vevuvez_Geometry_point_count(split));
  bool ok = true;
  for (int f : {kPly, kGlb, kFbx}) {
    const std::string a = Path(f, "check_hard"), b = Path(f, "check_split");
    if (!Vevuvez_Geometry_save(hard, a.c_str(), 0) || !Vevuvez_Geometry_save(OurSplitFor(f), b.c_str(), 0)) {
      std::fprintf(stderr, "%s: our save failed: %s\n", kExt[f], Vevuvez_Geometry_last_io_error());
      ok = false;
      continue;
    }
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    const std::string da((std::istreambuf_iterator<char>(fa)), {}), db((std::istreambuf_iterator<char>(fb)), {});
    std::printf("%s of the hard-edged field and of its already-split form: %s (%.1f MB)\n", kExt[f],
                da == db ? "the same bytes" : "DIFFERENT bytes", double(da.size()) / 1e6);
    if (da != db) ok = false;
  }
  return ok;
}

// Writes the inputs with ours and reads each back with every side; false
// (with the reason printed) when a file is missing or a side counts other
// than kTriangles.
bool Prepare() {
  std::filesystem::create_directories(Folder());
  Geometry* g = OurMesh();
  if (!g || Vevuvez_Geometry_face_count(g) != kTriangles) {
    std::fprintf(stderr, "the field did not build\n");
    return false;
  }
  bool ok = true;
  Open3dOneThread one;
  for (int f = kPly; f <= kGlb; ++f) {
    const std::string path = Input(f);
    if (!Vevuvez_Geometry_save(g, path.c_str(), 0)) {
      std::fprintf(stderr, "%s: our save failed: %s\n", kExt[f], Vevuvez_Geometry_last_io_error());
      ok = false;
      continue;
    }
    uint64_t ours_t = 0, ours_p = 0;
    if (Geometry* back = Vevuvez_Geometry_load(path.c_str())) {
      ours_t = Vevuvez_Geometry_face_count(back);
      ours_p = Vevuvez_Geometry_point_count(back);
      Duvezaz_uravovu_didoradu(back);
    }
    uint64_t as_t[2] = {}, as_v[2] = {};
    const unsigned flags[2] = {0, aiProcess_JoinIdenticalVertices};
    for (int k = 0; k < 2; ++k) {
      Assimp::Importer importer;
      if (const aiScene* s = importer.ReadFile(path, flags[k]))
        for (unsigned m = 0; m < s->mNumMeshes; ++m)
          as_t[k] += s->mMeshes[m]->mNumFaces, as_v[k] += s->mMeshes[m]->mNumVertices;
    }
    open3d::geometry::TriangleMesh o3;
    open3d::io::ReadTriangleMesh(path, o3);
    std::printf(
        "%s input, %.1f MB: ours %llu triangles / %llu points; assimp %llu / %llu vertices, "
        "joined %llu / %llu; Open3D %llu / %llu%s\n",
        kExt[f], double(std::filesystem::file_size(path)) / 1e6, (unsigned long long)ours_t, (unsigned long long)ours_p,
        (unsigned long long)as_t[0], (unsigned long long)as_v[0], (unsigned long long)as_t[1],
        (unsigned long long)as_v[1], (unsigned long long)o3.triangles_.size(), (unsigned long long)o3.vertices_.size(),
        o3.HasVertexNormals() ? " with normals" : "");
    if (ours_t != kTriangles || as_t[0] != kTriangles || as_t[1] != kTriangles || o3.triangles_.size() != kTriangles)
      ok = false;
  }
  ok = PrepareHard() && ok;
  std::fflush(stdout);
  return ok;
}

std::string RunName(const std::string& name) {
  return name + "/iterations:1/repeats:" + std::to_string(Repeats()) + "/real_time";
}

// The fresh-process rows: BRIM_BENCH_USER_REPEATS runs (15 unless set).
int UserRepeats() {
  const char* v = std::getenv("BRIM_BENCH_USER_REPEATS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 15;
}
std::string UserRunName(const std::string& name) {
  return name + "/iterations:1/repeats:" + std::to_string(UserRepeats()) + "/manual_time";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--user-save=", 12) == 0) return UserSave(argv[1] + 12, argv[2]);
  if (!Prepare()) {
    std::fprintf(stderr, "an input did not read back as %llu triangles on every side\n",
                 (unsigned long long)kTriangles);
    std::filesystem::remove_all(Folder());
    return 1;
  }
  std::vector<bench_ratio::Ratio> rows;
  auto add = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(Repeats());
  };
  for (int f = kPly; f <= kGlb; ++f) {
    const std::string load = std::string("load/") + kExt[f] + "/", save = std::string("save/") + kExt[f] + "/";
    add(load + "ours_1", [f](benchmark::State& s) { LoadOurs(s, f, true); });
    add(load + "ours_pool", [f](benchmark::State& s) { LoadOurs(s, f, false); });
    add(load + "assimp", [f](benchmark::State& s) { LoadAssimp(s, f, 0); });
    if (f == kObj)
      add(load + "assimp_joined", [f](benchmark::State& s) { LoadAssimp(s, f, aiProcess_JoinIdenticalVertices); });
    add(load + "open3d", [f](benchmark::State& s) { LoadOpen3d(s, f); });
    add(save + "ours_1", [f](benchmark::State& s) { SaveOurs(s, f, true); });
    add(save + "ours_pool", [f](benchmark::State& s) { SaveOurs(s, f, false); });
    add(save + "assimp", [f](benchmark::State& s) { SaveAssimp(s, f); });
    add(save + "open3d", [f](benchmark::State& s) { SaveOpen3d(s, f); });
    // Each peer (one thread) against ours on one thread and on the pool.
    const std::string ext = kExt[f];
    auto against = [&](const std::string& op, const char* peer, const char* label) {
      const std::string head = op.substr(0, 4) + " " + ext + ": " + label;
      rows.push_back({head + " / ours (1 / 1)", RunName(op + "ours_1"), RunName(op + peer), false});
      rows.push_back({head + " / ours (pool / 1)", RunName(op + "ours_pool"), RunName(op + peer), false});
    };
    against(load, "assimp", "assimp");
    if (f == kObj) against(load, "assimp_joined", "assimp joined");
    against(load, "open3d", "Open3D");
    rows.push_back(
        {"load " + ext + ": ours (1) / ours (pool)", RunName(load + "ours_pool"), RunName(load + "ours_1"), false});
    against(save, "assimp", "assimp");
    against(save, "open3d", "Open3D");
    rows.push_back(
        {"save " + ext + ": ours (1) / ours (pool)", RunName(save + "ours_pool"), RunName(save + "ours_1"), false});
  }
  // The hard-edged field: ours derives the split while saving, or saves the
  // split arrays; the peers save those split arrays.
  for (int f : {kPly, kGlb, kFbx}) {
    const std::string ext = kExt[f], hard = "save/" + ext + "_hard/", split = "save/" + ext + "_split/";
    add(hard + "ours_1", [f](benchmark::State& s) { SaveOurs(s, f, true, OurHardMesh(), "hard"); });
    add(hard + "ours_pool", [f](benchmark::State& s) { SaveOurs(s, f, false, OurHardMesh(), "hard"); });
    add(split + "ours_1", [f](benchmark::State& s) { SaveOurs(s, f, true, OurSplitFor(f), "split"); });
    add(split + "ours_pool", [f](benchmark::State& s) { SaveOurs(s, f, false, OurSplitFor(f), "split"); });
    add(hard + "assimp", [f](benchmark::State& s) { SaveAssimp(s, f, AssimpSplitMesh(), "assimp_split"); });
    if (f != kFbx)
      add(hard + "open3d", [f](benchmark::State& s) { SaveOpen3d(s, f, Open3dSplitMesh(), "open3d_split"); });
    for (const char* t : {"1", "pool"}) {
      const std::string ours = std::string("ours_") + t, threads = std::string(" (") + t + ")";
      rows.push_back(
          {"save " + ext + " hard / split: ours" + threads, RunName(split + ours), RunName(hard + ours), false});
    }
    auto against = [&](const char* peer, const char* label) {
      const std::string head = "save " + ext + " hard: " + label;
      rows.push_back({head + " / ours (1 / 1)", RunName(hard + "ours_1"), RunName(hard + peer), false});
      rows.push_back({head + " / ours (pool / 1)", RunName(hard + "ours_pool"), RunName(hard + peer), false});
    };
    against("assimp", "assimp");
    if (f != kFbx) against("open3d", "Open3D");
  }
  // The hard-edged PLY as a user saves it: a fresh process a run, a file on
  // disk, new or written over.
  std::filesystem::create_directories(DiskFolder());
  for (const bool new_file : {true, false}) {
    const std::string user = std::string("save/ply_hard_user_") + (new_file ? "new" : "over") + "/";
    for (const char* side : {"ours", "assimp", "open3d"}) {
      benchmark::RegisterBenchmark((user + side).c_str(),
                                   [side, new_file](benchmark::State& s) { SaveAsUser(s, side, new_file); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1)
          ->Repetitions(UserRepeats());
    }
    const std::string head = std::string("save ply hard, user, ") + (new_file ? "new file" : "over a file") + ": ";
    rows.push_back({head + "assimp / ours (1 / 1)", UserRunName(user + "ours"), UserRunName(user + "assimp"), false});
    rows.push_back({head + "Open3D / ours (1 / 1)", UserRunName(user + "ours"), UserRunName(user + "open3d"), false});
  }
  const int rc = bench_ratio::RatioMain(argc, argv, rows);
  std::filesystem::remove_all(DiskFolder());
  std::filesystem::remove_all(Folder());
  return rc;
}
