// The USD asset import of a crate our writer made: 100,000 mesh prims of 100
// points each (10M points), a fifth of them instances of 100 prototypes.
// Our import run serially (one thread) against tinyusdz (its wasm package in
// node, one thread) reading the file and every mesh's points and indices,
// and our import on the pool against the serial one, timed on the profile
// line's geometry step. BRIM_BENCH_USD_MESHES scales the prim count down.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/import/import.h"
#include "peer_process.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer.h"

namespace {

using namespace brim;

constexpr int kSide = 10;  // 10 x 10 points, 81 quads per mesh

// atol gives 0 for text that is not a number, so an unset, unreadable, zero or negative value
// falls back to 100,000. ReadOnce calls this again to check the import, so the variable has to
// keep its value for the whole run.
uint32_t MeshCount() {
  const char* text = std::getenv("BRIM_BENCH_USD_MESHES");
  const long n = text ? std::atol(text) : 0;
  return n > 0 ? uint32_t(n) : 100000u;
}

// Written on the first call and kept as a path after that. If the writer fails, the exception
// leaves the static uninitialised, and the next call starts over in a new folder.
const std::string& Scene() {
  static const std::string path = [] {
    // mkdtemp replaces the X's in place, so the name has to be a writable array and not a pointer
    // to a literal.
    char name[] = "/tmp/usd_import_asset_bench_XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
    const std::string file = std::string(name) + "/scene.usdc";
    using namespace brim_usdw;
    BrimUsdWriterOptions o;
    BrimUsdWriter_options_init(&o);
    o.format = 2;
    o.instancing = 1;
    o.copy_inputs = 1;  // one point buffer is refilled for every mesh
    BrimUsdWriter* w = BrimUsdWriter_begin(file.c_str(), &o);
    // All meshes share one topology: 81 counts of 4 and 324 indices. Only the points change from
    // mesh to mesh.
    std::vector<int32_t> counts((kSide - 1) * (kSide - 1), 4), indices;
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // Points are numbered row by row. The quad at x = 2, y = 1 starts at a = 12 and takes 12,
        // 13, 23, 22.
        const int a = y * kSide + x;
        indices.insert(indices.end(), {a, a + 1, a + kSide + 1, a + kSide});
      }
    // Integer division: 100,000 gives 20,000 instances and 80,000 meshes of their own, while fewer
    // than five gives no instances at all. The two parts add up to n, which is the entry count
    // ReadOnce expects.
    const uint32_t n = MeshCount(), instanced = n / 5, unique = n - instanced;
    std::vector<float> points(3 * kSide * kSide);
    // Refills the shared point buffer and adds one mesh under parent. The seed shifts x by seed %
    // 97 hundredths and changes the z pattern through % 13, so the points repeat only after 97 *
    // 13 = 1261 seeds.
    auto mesh = [&](uint32_t parent, const std::string& mesh_name, uint32_t seed, const float* transform) {
      for (int k = 0; k < kSide * kSide; ++k) {
        points[3 * k] = float(k % kSide) + float(seed % 97) * 0.01f;
        points[3 * k + 1] = float(k / kSide);
        points[3 * k + 2] = float((k * 7 + seed) % 13) * 0.1f;
      }
      BrimUsdMeshDesc d;
      BrimUsdWriter_mesh_desc_init(&d);
      d.points.data = points.data();
      d.points.count = kSide * kSide;
      d.face_vertex_counts = counts.data();
      d.face_vertex_count_count = counts.size();
      d.face_vertex_indices = indices.data();
      d.face_vertex_index_count = indices.size();
      BrimUsdWriter_add_mesh(w, parent, mesh_name.c_str(), &d, transform);
    };
    std::vector<uint32_t> protos;
    // With no instances there is nothing to refer to a prototype, so none is written.
    for (uint32_t p = 0; p < 100 && instanced > 0; ++p) {
      protos.push_back(BrimUsdWriter_add_prototype(w, ("Proto" + std::to_string(p)).c_str()));
      mesh(protos.back(), "Geom", p, nullptr);
    }
    // An identity matrix whose translation sits in elements 12 to 14; the loops below rewrite just
    // those.
    float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (uint32_t i = 0; i < unique; ++i) {
      // Rows of 1,000 meshes, 12 units apart. A mesh is 9 wide and shifted by at most 0.96, so
      // neighbours do not touch. Mesh 2,500 lands at x = 6,000, z = 24.
      t[12] = float(i % 1000) * 12.0f;
      t[14] = float(i / 1000) * 12.0f;
      mesh(0, "M" + std::to_string(i), i, t);
    }
    for (uint32_t i = 0; i < instanced; ++i) {
      t[12] = float(i % 1000) * 12.0f;
      // Lifts the instances above the other meshes, whose y runs from 0 to 9.
      t[13] = 50.0f;
      t[14] = float(i / 1000) * 12.0f;
      // Instances go round the prototypes in turn, so number 205 uses Proto5. The modulo is never
      // by zero, because protos is empty only when this loop has no passes.
      BrimUsdWriter_add_instance(w, 0, ("I" + std::to_string(i)).c_str(), protos[i % protos.size()], t);
    }
    if (BrimUsdWriter_end(w, nullptr) != 1) throw std::runtime_error(BrimUsdWriter_last_error());
    return file;
  }();
  return path;
}

// One read with the profile line on; the line's geometry time in ms.
double ReadOnce(benchmark::State& state, double* total_ms) {
  // The log lies next to the scene, so main deletes it with the folder.
  const std::string log = Scene() + ".profile";
  std::fflush(stderr);
  // The redirect works on descriptor 2 itself, and the saved copy brings the old stderr back.
  // stderr is flushed before each switch so that buffered text ends up on the side it was written
  // for.
  const int saved = dup(2);
  std::FILE* f = std::fopen(log.c_str(), "w");
  dup2(fileno(f), 2);
  setenv("BRIM_OBJ_PROFILE", "1", 1);
  ObjectsIOAsset asset;
  const int ok = ObjectsIO_read_usd_asset_ex(Scene().c_str(), nullptr, &asset);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(f);
  unsetenv("BRIM_OBJ_PROFILE");
  // Read before ObjectsIO_asset_free, since the check below needs it afterwards.
  const uint64_t entries = asset.mesh_count;
  ObjectsIO_asset_free(&asset);
  if (!ok || entries != MeshCount()) {
    state.SkipWithError("the import did not give every mesh");
    return 0;
  }
  char text[4096] = {0};
  std::FILE* in = std::fopen(log.c_str(), "r");
  const size_t got = std::fread(text, 1, sizeof text - 1, in);
  std::fclose(in);
  text[got] = 0;
  // The leading space keeps a longer key with the same ending from matching. The offsets 10 and 7
  // are the lengths of the two search strings, so atof starts at the digits; a key that is not
  // found gives 0.
  const char* g = std::strstr(text, " geometry=");
  const char* t = std::strstr(text, " total=");
  *total_ms = t ? std::atof(t + 7) : 0;
  return g ? std::atof(g + 10) : 0;
}

// Switches the pool's process-wide serial setting for the loop and puts the old one back
// afterwards, so the benchmarks do not affect each other.
void Import(benchmark::State& state, bool serial, bool geometry_only) {
  (void)Scene();
  const int32_t old = Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    double total = 0;
    const double geometry = ReadOnce(state, &total);
    // The profile line is in milliseconds, while SetIterationTime takes seconds.
    state.SetIterationTime((geometry_only ? geometry : total) / 1000.0);
  }
  Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : double(Parallel_thread_count());
}

void BM_import_serial_total(benchmark::State& state) { Import(state, true, false); }
void BM_import_serial_geometry(benchmark::State& state) { Import(state, true, true); }
void BM_import_pool_geometry(benchmark::State& state) { Import(state, false, true); }

void BM_load_tinyusdz(benchmark::State& state) {
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  bench_peer::PeerProcess node(
      {"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_import_asset_peer.mjs", modules, Scene()},
      {{"UV_THREADPOOL_SIZE", "1"}});
  for (auto _ : state) {
    double seconds = 0, meshes = 0, points = 0;
    // The reply holds seconds, mesh count and point count. A load that yields no points counts as
    // failed, so an empty result cannot pass for a fast one.
    if (std::fscanf(node.ask("run"), "%lf %lf %lf", &seconds, &meshes, &points) != 3 || points <= 0) {
      state.SkipWithError("tinyusdz did not load the meshes");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["meshes"] = meshes;
  }
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_import_serial_total)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_serial_geometry)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_pool_geometry)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// Two iterations here against three above, hence "/iterations:2/manual_time" in main's first row.
BENCHMARK(BM_load_tinyusdz)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"USD asset import: tinyusdz (1 thread) / brim serial (1 thread)",
        "BM_import_serial_total/iterations:3/manual_time", "BM_load_tinyusdz/iterations:2/manual_time", false},
       {"USD asset import geometry: brim serial / brim pool", "BM_import_pool_geometry/iterations:3/manual_time",
        "BM_import_serial_geometry/iterations:3/manual_time", false}});
  // The parent of the scene file is the mkdtemp folder. A failed delete lands in ignored and
  // leaves rc alone.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Scene()).parent_path(), ignored);
  return rc;
}
