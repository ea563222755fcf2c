// The whole world build on a generated stage of about 100,000 prims: 10,000
// mesh slots, each under a chain of nine Xforms, 1,000 of them unique meshes
// and 9,000 instances of 100 instanceable prototypes, bound to 64
// UsdPreviewSurface materials (constants, and a texture read through an st
// reader in every second one), materials distilled. Ours on 15 threads
// against our serial switch, for the whole build and for its material pass
// (the build's own timing of that pass); then open and build under the
// serial switch against tinyusdz (its wasm package in node, one thread)
// loading the same file into its render meshes and their materials
// (bench/usd_world_build_peer.mjs).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/png/png.h"
#include "peer_process.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "usd/stage/stage.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world_build/world_build.h"

namespace {

using namespace brim;

constexpr int kSlots = 10000;
// Slots 0 to 999 carry a mesh of their own; slots 1,000 to 9,999 reference Proto_(i % 100), so
// each prototype is used 90 times.
constexpr int kUnique = 1000;
constexpr int kPrototypes = 100;
// build() accepts a world only when it reports exactly this many materials, so each index below it
// has to stay bound by some mesh.
constexpr int kMaterials = 64;
// The count includes the slot's own Xform, so stage_text() nests eight more inside it, x1 to x8.
constexpr int kDepth = 9;   // Xforms above each slot's leaf
// Has to be at least 2, because st divides by kGrid - 1. At 8 a mesh has 64 points and 49 quads.
constexpr int kGrid = 8;    // points per side of each mesh

// Puts indent before each line, so the same text nests at any depth. The seed only sets the height
// of the flat grid, seed % 17, so seeds 3 and 20 give equal points. The material index has to be
// below kMaterials, or the binding names a prim the stage does not define.
std::string grid_mesh(const std::string& name, int seed, const std::string& indent, int material) {
  std::string s = indent + "def Mesh \"" + name + "\"\n" + indent + "{\n";
  s += indent + "    uniform token subdivisionScheme = \"none\"\n";
  s += indent + "    int[] faceVertexCounts = [";
  for (int f = 0; f < (kGrid - 1) * (kGrid - 1); ++f) s += f ? ", 4" : "4";
  s += "]\n" + indent + "    int[] faceVertexIndices = [";
  bool first = true;
  for (int j = 0; j + 1 < kGrid; ++j)
    for (int i = 0; i + 1 < kGrid; ++i) {
      const int a = j * kGrid + i;
      // The corners go around the quad, not row by row: 0, 1, 9, 8 for the first one,
      // counter-clockwise seen from +Z.
      for (int v : {a, a + 1, a + kGrid + 1, a + kGrid}) {
        s += first ? "" : ", ";
        first = false;
        s += std::to_string(v);
      }
    }
  s += "]\n" + indent + "    point3f[] points = [";
  for (int p = 0; p < kGrid * kGrid; ++p)
    s += (p ? ", (" : "(") + std::to_string(p % kGrid) + ", " + std::to_string(p / kGrid) + ", " +
         std::to_string(seed % 17) + ")";
  s += "]\n" + indent + "    texCoord2f[] primvars:st = [";
  // The inner integer division finds the row; the cast then keeps the outer one from truncating.
  // Point 10 is column 2, row 1, so its st is (2/7, 1/7).
  for (int p = 0; p < kGrid * kGrid; ++p)
    s += (p ? ", (" : "(") + std::to_string(double(p % kGrid) / (kGrid - 1)) + ", " +
         std::to_string(double(p / kGrid) / (kGrid - 1)) + ")";
  s += "] (\n" + indent + "        interpolation = \"vertex\"\n" + indent + "    )\n";
  s += indent + "    rel material:binding = </World/Looks/Mat_" + std::to_string(material) + ">\n";
  return s + indent + "}\n";
}

// Even k gives one shader with a constant color; odd k adds the texture T and the reader R that S
// is connected to. The paths in p repeat the World and Looks names that stage_text() writes, so
// they have to change together.
std::string material(int k) {
  const std::string p = "/World/Looks/Mat_" + std::to_string(k);
  std::string s = "        def Material \"Mat_" + std::to_string(k) + "\"\n        {\n";
  s += "            token outputs:surface.connect = <" + p + "/S.outputs:surface>\n";
  s += "            def Shader \"S\"\n            {\n                uniform token info:id = \"UsdPreviewSurface\"\n";
  if (k % 2) s += "                color3f inputs:diffuseColor.connect = <" + p + "/T.outputs:rgb>\n";
  else s += "                color3f inputs:diffuseColor = (" + std::to_string((k % 8) / 8.0) + ", 0.5, 0.25)\n";
  // For k = 10 this gives 0.1 + 1/10 = 0.2, and the next line gives metallic 1/2 = 0.5.
  s += "                float inputs:roughness = " + std::to_string(0.1 + (k % 9) / 10.0) + "\n";
  s += "                float inputs:metallic = " + std::to_string((k % 3) / 2.0) + "\n";
  s += "                token outputs:surface\n            }\n";
  if (k % 2) {
    s += "            def Shader \"T\"\n            {\n                uniform token info:id = \"UsdUVTexture\"\n";
    // The relative path finds the PNGs because StageFolder writes them beside stage.usda; k = 5
    // reads texture_1.png.
    s += "                asset inputs:file = @./texture_" + std::to_string(k % 4) + ".png@\n";
    s += "                float2 inputs:st.connect = <" + p + "/R.outputs:result>\n";
    s += "                float3 outputs:rgb\n            }\n";
    s += "            def Shader \"R\"\n            {\n                uniform token info:id = \"UsdPrimvarReader_float2\"\n";
    s += "                string inputs:varname = \"st\"\n                float2 outputs:result\n            }\n";
  }
  return s + "        }\n";
}

std::string stage_text() {
  std::string s = "#usda 1.0\n(\n    defaultPrim = \"World\"\n    metersPerUnit = 0.01\n    upAxis = \"Y\"\n)\n\n";
  // Prototypes are class prims at the root: USD treats those as abstract, so they add no geometry
  // by themselves and show up only through the slots that reference them.
  for (int k = 0; k < kPrototypes; ++k)
    s += "class Xform \"Proto_" + std::to_string(k) + "\"\n{\n" + grid_mesh("shape", k, "    ", k % kMaterials) + "}\n";
  s += "def Xform \"World\"\n{\n    def Scope \"Looks\"\n    {\n";
  for (int k = 0; k < kMaterials; ++k) s += material(k);
  s += "    }\n";
  for (int i = 0; i < kSlots; ++i) {
    s += "    def Xform \"slot_" + std::to_string(i) + "\"\n    {\n";
    // Lays the slots out 100 to a row: slot 1234 stands at (34, 0, 12).
    s += "        double3 xformOp:translate = (" + std::to_string(i % 100) + ", 0, " + std::to_string(i / 100) + ")\n";
    s += "        uniform token[] xformOpOrder = [\"xformOp:translate\"]\n";
    std::string indent = "        ";
    for (int d = 1; d < kDepth; ++d) {
      s += indent + "def Xform \"x" + std::to_string(d) + "\"\n" + indent + "{\n";
      indent += "    ";
    }
    if (i < kUnique) {
      // 7 shares no factor with 64, so any 64 slots in a row bind all 64 materials; slot 10 binds
      // Mat_6.
      s += grid_mesh("mesh", i, indent, (i * 7) % kMaterials);
    } else {
      s += indent + "def Xform \"inst\" (\n" + indent + "    instanceable = true\n" + indent + "    references = </Proto_" +
           std::to_string(i % kPrototypes) + ">\n" + indent + ")\n" + indent + "{\n" + indent + "}\n";
    }
    // Closes x8 down to x1. The indent shrinks before the brace is written, so each brace lines up
    // with its own def.
    for (int d = kDepth - 1; d >= 1; --d) {
      indent.resize(indent.size() - 4);
      s += indent + "}\n";
    }
    s += "    }\n";
  }
  return s + "}\n";
}

struct StageFolder {
  std::string root, file;
  StageFolder() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char name[] = "/tmp/usd_world_build_bench_XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
    root = name;
    file = root + "/stage.usda";
    const std::string text = stage_text();
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) throw std::runtime_error("write");
    std::fclose(f);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    for (int t = 0; t < 4; ++t) {
      // A byte ramp whose step differs per texture, so the images differ: with t = 1 the step is
      // 4, and byte 70 becomes 280 & 255 = 24.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * (t + 3)) & 255);
      const std::string png = root + "/texture_" + std::to_string(t) + ".png";
      if (!Png_write_rgba8_file(png.c_str(), 64, 64, pixels.data(), 0)) throw std::runtime_error("png");
    }
  }
};

// The first call writes the stage and textures to disk; later calls return the same folder, so the
// benchmarks that use it read one file.
StageFolder& folder() {
  static StageFolder* f = new StageFolder;  // removed by main
  return *f;
}

// Opened once and shared by BM_build and BM_material_pass, which fetch it before their loops, so
// opening is not in their times.
struct OpenStage {
  brimusd::Stage* stage = nullptr;
  OpenStage() {
    if (!BrimUsdStage_open(folder().file.c_str(), nullptr, &stage)) throw std::runtime_error(BrimUsdStage_last_error());
  }
};

OpenStage& open_stage() {
  static OpenStage* s = new OpenStage;  // left to the process exit
  return *s;
}

// One build; its material pass in *materials_ms, its steps' timings in the
// state's counters (the last run's).
bool build(brimusd::Stage* stage, benchmark::State& state, double* materials_ms) {
  BrimUsdWorld* world = nullptr;
  if (!BrimUsdWorld_build(stage, nullptr, &world)) {
    // SkipWithError does not leave the caller's loop; the false returned here tells the caller to
    // break.
    state.SkipWithError(BrimUsdWorld_last_error());
    return false;
  }
  BrimUsdWorldInfo info{};
  BrimUsdWorld_info(world, &info);
  *materials_ms = info.materials_ms;
  state.counters["walk_ms"] = info.walk_ms;
  state.counters["meshes_ms"] = info.meshes_ms;
  state.counters["materials_ms"] = info.materials_ms;
  // Keeps an incomplete world from passing as a fast one. An instance is expected per slot,
  // whether its mesh is unique or shared.
  const bool ok = info.material_count == kMaterials && info.instance_count == kSlots;
  BrimUsdWorld_free(world);
  if (!ok) state.SkipWithError("unexpected world");
  return ok;
}

// An argument of 1 turns the serial switch on and any other value turns it off. The value itself
// does not size the pool, so the counter reports Parallel_thread_count() instead.
void BM_build(benchmark::State& state) {
  OpenStage& s = open_stage();
  const int threads = int(state.range(0));
  const int32_t was = Parallel_set_serial(threads == 1 ? 1 : 0);
  double materials_ms = 0;
  for (auto _ : state)
    if (!build(s.stage, state, &materials_ms)) break;
  Parallel_set_serial(was);
  state.counters["threads"] = threads == 1 ? 1 : double(Parallel_thread_count());
}

// Each iteration runs the whole build but reports only the time the build measured for its
// materials, which is why it is registered with UseManualTime.
void BM_material_pass(benchmark::State& state) {
  OpenStage& s = open_stage();
  const int threads = int(state.range(0));
  const int32_t was = Parallel_set_serial(threads == 1 ? 1 : 0);
  for (auto _ : state) {
    double materials_ms = 0;
    if (!build(s.stage, state, &materials_ms)) break;
    // Google Benchmark takes seconds here: 250 ms is passed as 0.25.
    state.SetIterationTime(materials_ms / 1000.0);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = threads == 1 ? 1 : double(Parallel_thread_count());
}

// Opens and closes a stage of its own in each iteration, so the file is read anew within the
// measured time.
void BM_open_build_serial(benchmark::State& state) {
  BrimUsdStageOptions options;
  BrimUsdStageOptions_init(&options);
  options.threading_mode = 1;
  options.flags = kBrimUsdStageNoAsyncClose;
  const int32_t was = Parallel_set_serial(1);
  for (auto _ : state) {
    brimusd::Stage* stage = nullptr;
    if (!BrimUsdStage_open(folder().file.c_str(), &options, &stage)) {
      state.SkipWithError(BrimUsdStage_last_error());
      BrimUsdStage_close(stage);
      break;
    }
    double materials_ms = 0;
    // The result is held until the stage is closed, so a failed build releases it too. build() has
    // freed its world by then, so no world outlives its stage.
    const bool ok = build(stage, state, &materials_ms);
    BrimUsdStage_close(stage);
    if (!ok) break;
  }
  Parallel_set_serial(was);
  state.counters["threads"] = 1;
}

void BM_render_scene_tinyusdz(benchmark::State& state) {
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  // Started before the loop, so launching node is not part of the reported time, which the peer
  // measures itself. UV_THREADPOOL_SIZE holds libuv's worker pool to one thread.
  bench_peer::PeerProcess node(
      {"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_world_build_peer.mjs", modules, folder().file},
      {{"UV_THREADPOOL_SIZE", "1"}});
  for (auto _ : state) {
    double seconds = 0;
    int meshes = 0, materials = 0;
    if (std::fscanf(node.ask("run"), "%lf %d %d", &seconds, &meshes, &materials) != 3 || meshes == 0) {
      state.SkipWithError("tinyusdz did not read the stage");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["meshes"] = meshes;
    state.counters["materials"] = materials;
  }
  state.counters["threads"] = 1;
}

}  // namespace

// Real time, because the CPU time measured by default is the main thread's and would miss work
// done on the others.
BENCHMARK(BM_build)->Arg(1)->Arg(15)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_material_pass)->Arg(1)->Arg(15)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_build_serial)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_scene_tinyusdz)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // These strings have to equal the names Google Benchmark builds from the registrations above,
  // arguments and iteration counts included; changing Iterations(5) there means changing it here.
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"build: 15 threads / 1 thread", "BM_build/15/iterations:5/real_time", "BM_build/1/iterations:5/real_time",
        false},
       {"material pass: 15 threads / 1 thread", "BM_material_pass/15/iterations:5/manual_time",
        "BM_material_pass/1/iterations:5/manual_time", false},
       {"open + build (serial) / tinyusdz render scene", "BM_open_build_serial/iterations:3",
        "BM_render_scene_tinyusdz/iterations:3/manual_time", false}});
  // With an error code the removal does not throw, so a leftover folder cannot change the exit
  // code.
  std::error_code ec;
  std::filesystem::remove_all(folder().root, ec);
  return rc;
}
