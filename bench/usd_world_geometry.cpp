// The world build's mesh pass on a generated stage of 10,000 meshes of
// 1,000 points (a 25 x 40 grid of quads) with vertex normals and st: every
// row read with BrimUsdWorld_read_mesh through the parallel loop on 15
// threads against the serial switch. Then open, walk and mesh pass on one
// thread against tinyusdz (its wasm package in node, one thread) loading
// the same file into its render meshes and reading every mesh's arrays
// (bench/usd_stage_peer.mjs, mode "scene"). Its render scene aborts on the
// full stage (out of wasm memory), so that pair reads a stage a tenth the
// size, the same file on both sides.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer_process.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "usd/stage/stage.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world/world.h"
#include "usd/world_geometry/world_geometry.h"

namespace {

using namespace brim;

constexpr int kMeshes = 10000;
// The ratio names in main spell this out as 1000, so a new value has to be carried over there.
constexpr int kSmallMeshes = kMeshes / 10;
// 24 x 39 cells make 936 quads and 3,744 face indices per mesh.
constexpr int kColumns = 25, kRows = 40;  // 1,000 points per mesh

// Five significant digits keep the stage text short: 1/24 becomes 0.041667. The longest result of
// this format is far below 32 characters, so n is always the length really written.
void append_number(std::string* out, double v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.5g", v);
  out->append(buf, size_t(n));
}

// Writes the meshes as direct children of World, with no transforms or materials, so that reading
// arrays makes up most of the content.
std::string stage_text(int meshes) {
  std::string s = "#usda 1.0\n(\n    defaultPrim = \"World\"\n    metersPerUnit = 1\n    upAxis = \"Y\"\n)\n\n";
  s += "def Xform \"World\"\n{\n";
  for (int m = 0; m < meshes; ++m) {
    s += "    def Mesh \"mesh_" + std::to_string(m) + "\"\n    {\n        uniform token subdivisionScheme = \"none\"\n";
    s += "        int[] faceVertexCounts = [";
    for (int f = 0; f < (kColumns - 1) * (kRows - 1); ++f) s += f ? ", 4" : "4";
    s += "]\n        int[] faceVertexIndices = [";
    bool first = true;
    for (int j = 0; j + 1 < kRows; ++j)
      for (int i = 0; i + 1 < kColumns; ++i) {
        const int a = j * kColumns + i;
        // Goes around the cell so the winding agrees with the +Z normals below: the first cell of
        // the second row gives 25, 26, 51, 50.
        for (int v : {a, a + 1, a + kColumns + 1, a + kColumns}) {
          if (!first) s += ", ";
          first = false;
          s += std::to_string(v);
        }
      }
    s += "]\n        point3f[] points = [";
    for (int p = 0; p < kColumns * kRows; ++p) {
      s += p ? ", (" : "(";
      append_number(&s, p % kColumns);
      s += ", ";
      append_number(&s, p / kColumns);
      s += ", ";
      // Spreads the flat grids over 97 heights, from 0 to 24: mesh 100 lies at 3 * 0.25 = 0.75.
      append_number(&s, (m % 97) * 0.25);
      s += ")";
    }
    s += "]\n        normal3f[] normals = [";
    for (int p = 0; p < kColumns * kRows; ++p) s += p ? ", (0, 0, 1)" : "(0, 0, 1)";
    s += "] (\n            interpolation = \"vertex\"\n        )\n        texCoord2f[] primvars:st = [";
    for (int p = 0; p < kColumns * kRows; ++p) {
      s += p ? ", (" : "(";
      // Dividing by the last column and the last row makes st run from 0 to 1 inclusive. Point 30
      // is column 5, row 1, so it gets 5/24 and 1/39, written 0.20833 and 0.025641.
      append_number(&s, double(p % kColumns) / (kColumns - 1));
      s += ", ";
      append_number(&s, double(p / kColumns) / (kRows - 1));
      s += ")";
    }
    s += "] (\n            interpolation = \"vertex\"\n        )\n    }\n";
  }
  s += "}\n";
  return s;
}

std::string write_stage(int meshes) {
  const std::string text = stage_text(meshes);
  char name[] = "/tmp/usd_world_geometry_bench_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp");
  // The whole text has to go out in one call; a shorter count is treated as a failure, not
  // continued.
  if (write(fd, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write");
  close(fd);
  return name;
}

// The static makes the first call write the file and later calls return the same path. The small
// stage below works alike, and each is written only if asked for.
const std::string& stage_file() {
  static const std::string path = write_stage(kMeshes);
  return path;
}
const std::string& small_stage_file() {
  static const std::string path = write_stage(kSmallMeshes);
  return path;
}

constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Filled by position, so the values depend on the field order of BrimUsdWalkState and have to be
// checked when that struct changes.
constexpr BrimUsdWalkState kStart{-1, nullptr, 0, 1, 1, 1, nullptr, 0};

// Prim 0 is the root. Each of its children is walked from the same identity transform and start
// state, and a negative index ends the sibling chain. The walk fills the context's mesh_rows and
// material_slots, so it has to run before anything is sized from them.
void walk(BrimUsdWorldContext* context) {
  BrimUsdPrimInfo root{};
  BrimUsdStage_prim_info(context->stage, 0, &root);
  for (int32_t c = root.first_child; c >= 0;) {
    BrimUsdWorld_walk_prim(context, c, kIdentity, &kStart);
    BrimUsdPrimInfo ci{};
    BrimUsdStage_prim_info(context->stage, c, &ci);
    c = ci.next_sibling;
  }
}

// A fresh work record per row, made before the pass as the driver does.
void make_records(BrimUsdWorldContext* context, BrimUsdWorld* world) {
  // Resizing alone would keep the records of the last pass, with the buffers they already own;
  // clearing first makes each pass start from empty ones. The full size is set here because the
  // parallel pass fills records in place and the vector must not move under it.
  world->mesh_works.clear();
  world->mesh_works.resize(context->mesh_rows.size());
}

// Every row read into its record, as the driver's mesh pass.
double mesh_pass(BrimUsdWorldContext* context, BrimUsdWorld* world) {
  // The callback captures nothing, so the context travels through the void pointer. Each call
  // handles the rows from lo up to but not including hi.
  Parallel_for_each(
      0, context->mesh_rows.size(),
      [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
        auto* c = static_cast<BrimUsdWorldContext*>(ctx);
        for (uint64_t r = lo; r < hi; ++r) BrimUsdWorld_read_mesh(c, uint32_t(r));
      },
      context);
  // Adding up something from each record gives the caller a result that depends on the reads.
  // points[0] is read only when there are points. This loop runs on the calling thread on both
  // sides of the comparison.
  double sum = 0;
  for (const BrimUsdMeshWork& w : world->mesh_works)
    sum += double(w.head.point_count) + (w.head.point_count ? w.head.points[0] : 0.0) + w.head.uv_set_count;
  return sum;
}

// The context is initialised with the address of the world beside it, so the struct must stay
// where it was built; open_stage() keeps it on the heap and hands out a reference.
struct OpenStage {
  brimusd::Stage* stage = nullptr;
  BrimUsdWorld world;
  BrimUsdWorldContext context;
  OpenStage() {
    if (!BrimUsdStage_open(stage_file().c_str(), nullptr, &stage)) throw std::runtime_error(BrimUsdStage_last_error());
    BrimUsdWorld_context_init(&context, stage, &world, nullptr);
    walk(&context);
    // One initialised record per material slot found by the walk, in place before the first mesh
    // is read.
    world.material_works.resize(context.material_slots.size());
    for (auto& m : world.material_works) BrimUsdMaterialWork_init(&m);
    // One pass before timing, so that neither side pays for first touches.
    make_records(&context, &world);
    mesh_pass(&context, &world);
  }
};

OpenStage& open_stage() {
  static OpenStage* s = new OpenStage;  // left to the process exit
  return *s;
}

void BM_mesh_pass(benchmark::State& state) {
  OpenStage& s = open_stage();
  const int threads = int(state.range(0));
  if (s.context.mesh_rows.size() != size_t(kMeshes)) state.SkipWithError("wrong row count");
  const int32_t was = Parallel_set_serial(threads == 1 ? 1 : 0);
  for (auto _ : state) {
    // Destroying the old records and making new ones is left out of the time, so only reading and
    // summing are measured.
    state.PauseTiming();
    make_records(&s.context, &s.world);
    state.ResumeTiming();
    benchmark::DoNotOptimize(mesh_pass(&s.context, &s.world));
  }
  Parallel_set_serial(was);
  // Checks the last row's record after the loop. The stage gives each mesh a single texture
  // coordinate set, st, so any other count means it was not read as expected.
  if (s.world.mesh_works.back().head.uv_set_count != 1) state.SkipWithError("st not read");
  state.counters["threads"] = threads == 1 ? 1 : double(Parallel_thread_count());
}

// Measures the whole path from file to filled mesh records, with nothing kept between iterations.
void BM_open_walk_mesh_pass_brim(benchmark::State& state) {
  const int meshes = int(state.range(0));
  // Any count other than kMeshes selects the small stage, so the argument should be one of the two
  // constants. Fetching the path before the loop keeps writing the file out of the time.
  const std::string& file = meshes == kMeshes ? stage_file() : small_stage_file();
  BrimUsdStageOptions options;
  BrimUsdStageOptions_init(&options);
  options.threading_mode = 1;
  options.flags = kBrimUsdStageNoAsyncClose;
  const int32_t was = Parallel_set_serial(1);
  for (auto _ : state) {
    brimusd::Stage* stage = nullptr;
    if (!BrimUsdStage_open(file.c_str(), &options, &stage)) {
      state.SkipWithError(BrimUsdStage_last_error());
      BrimUsdStage_close(stage);
      break;
    }
    {
      // The inner scope ends the lives of the world and the context before the stage they were
      // built from is closed.
      BrimUsdWorld world;
      BrimUsdWorldContext context;
      BrimUsdWorld_context_init(&context, stage, &world, nullptr);
      walk(&context);
      world.material_works.resize(context.material_slots.size());
      for (auto& m : world.material_works) BrimUsdMaterialWork_init(&m);
      make_records(&context, &world);
      benchmark::DoNotOptimize(mesh_pass(&context, &world));
      if (world.mesh_works.size() != size_t(meshes)) state.SkipWithError("wrong row count");
      BrimUsdWorld_context_free(&context);
    }
    BrimUsdStage_close(stage);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = 1;
}

void BM_open_render_meshes_tinyusdz(benchmark::State& state) {
  const int meshes = int(state.range(0));
  const std::string& file = meshes == kMeshes ? stage_file() : small_stage_file();
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  bench_peer::PeerProcess node({"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_stage_peer.mjs", modules,
                                file, "scene"},
                               {{"UV_THREADPOOL_SIZE", "1"}});
  for (auto _ : state) {
    double seconds = 0, sum = 0;
    int read = 0;
    // The reply is the seconds, the mesh count and a sum. The count has to match the argument, so
    // a partly loaded stage is not timed as a full one.
    if (std::fscanf(node.ask("run"), "%lf %d %lf", &seconds, &read, &sum) != 3 || read != meshes) {
      state.SkipWithError("tinyusdz did not read the stage");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_mesh_pass)->Arg(1)->Arg(15)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_walk_mesh_pass_brim)->Arg(kSmallMeshes)->Iterations(3)->Unit(benchmark::kMillisecond);
// The time is the one the peer reports, so the exchange with the node process is not counted.
BENCHMARK(BM_open_render_meshes_tinyusdz)->Arg(kSmallMeshes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"mesh pass: 15 threads / 1 thread", "BM_mesh_pass/15/iterations:20/real_time",
        "BM_mesh_pass/1/iterations:20/real_time", false},
       {"1,000 meshes, open + walk + mesh pass / tinyusdz render meshes",
        "BM_open_walk_mesh_pass_brim/1000/iterations:3",
        "BM_open_render_meshes_tinyusdz/1000/iterations:3/manual_time", false}});
  // Runs after the last benchmark and asks the same functions for the paths, so it removes the
  // files this process wrote. A stage still open does not prevent that on POSIX systems.
  for (const std::string* f : {&stage_file(), &small_stage_file()})
    if (access(f->c_str(), F_OK) == 0) std::remove(f->c_str());
  return rc;
}
