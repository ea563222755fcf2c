// The world build's value readers and material binding on generated
// stages of 100,000 meshes. Readers: every mesh's points, face indices and
// st primvar read through the readers on 15 threads against one, eight
// passes per iteration.
// Binding: BrimUsdWorld_bound_material for every mesh, four levels deep
// with direct and collection bindings, on one thread (bindings run on the
// builder's thread), against a loop that reads only each mesh's
// material:binding targets.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ratio_report.h"
#include "usd_mesh_stage_text.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world/world.h"
#include "usd/world_shading/world_shading.h"

namespace {

using namespace brim;

constexpr int kMeshes = 100000;
// The ratio names in main repeat this as 15 and have to follow it.
constexpr int kReadThreads = 15;
// Passes over the meshes per iteration, so that starting the threads is a
// small part of the time (the same on both sides).
constexpr int kReadPasses = 8;

// The 5 is the length of ".usda", which mkstemps leaves alone while it replaces the six X
// characters before it. A template therefore has to end in XXXXXX plus a five-character suffix.
// The name is changed in place, so the copy is what gets returned.
std::string write_temp(const std::string& text, const char* name_template) {
  std::string name = name_template;
  const int fd = mkstemps(name.data(), 5);
  if (fd < 0) throw std::runtime_error("mkstemps");
  if (write(fd, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write");
  close(fd);
  return name;
}

// --- value readers ---------------------------------------------------------------

struct ReaderStage {
  std::string path;
  brimusd::Stage* stage = nullptr;
  BrimUsdWorldContext context;
  std::vector<int32_t> meshes;
  // The callback adds an st primvar to the text of each mesh. The context gets no world, because
  // read_meshes() is handed its records separately.
  ReaderStage() {
    const std::string text = usd_bench::mesh_stage_text(kMeshes, 11, [](std::string& s, auto& draw) {
      s += "        texCoord2f[] primvars:st = [";
      // faceVarying means one value per face corner, so 36 has to agree with the corner count of
      // the meshes that mesh_stage_text writes.
      for (int i = 0; i < 36; ++i) {
        if (i) s += ", ";
        s += "(";
        usd_bench::append_number(&s, draw() * 0.01);
        s += ", ";
        usd_bench::append_number(&s, draw() * 0.01);
        s += ")";
      }
      s += "] (\n            interpolation = \"faceVarying\"\n        )\n";
    });
    path = write_temp(text, "/tmp/usd_world_bench_XXXXXX.usda");
    if (!BrimUsdStage_open(path.c_str(), nullptr, &stage)) throw std::runtime_error("open");
    BrimUsdWorld_context_init(&context, stage, nullptr, nullptr);
    // The first call has no buffer and only returns the count; the second fills the array sized
    // from it.
    meshes.resize(BrimUsdStage_prims_of_type(stage, context.tokens.Mesh, nullptr, 0));
    BrimUsdStage_prims_of_type(stage, context.tokens.Mesh, meshes.data(), uint32_t(meshes.size()));
  }
  // The context goes before the stage it was initialised with, and the file goes last. As the
  // object is a function static, this runs at normal process exit.
  ~ReaderStage() {
    BrimUsdWorld_context_free(&context);
    BrimUsdStage_close(stage);
    std::remove(path.c_str());
  }
};

ReaderStage& reader_stage() {
  static ReaderStage s;
  return s;
}

// Reads meshes [lo, hi) into their own records as the mesh pass would.
double read_meshes(const BrimUsdWorldContext* ctx, const int32_t* prims, size_t lo, size_t hi,
                   std::vector<BrimUsdMeshWork>* works) {
  const BrimUsdWorldTokens& tk = ctx->tokens;
  // Looked up once per range instead of once per mesh.
  const uint32_t st = BrimUsdStage_find_token(ctx->stage, "primvars:st");
  double sum = 0;
  for (size_t i = lo; i < hi; ++i) {
    // The record has the same index as the mesh, so threads with separate ranges write separate
    // records and need no lock.
    BrimUsdMeshWork& w = (*works)[i];
    BrimUsdValue v;
    uint64_t n = 0;
    uint32_t c = 0;
    // The count is stored only if the value exists and could be read as floats; otherwise the
    // record keeps the count it had.
    if (BrimUsdWorld_has_value(ctx, prims[i], tk.points, &v) &&
        BrimUsdWorld_read_float_array(&v, &w.points, &w.head.points, &n, &c))
      w.head.point_count = uint32_t(n);
    if (BrimUsdWorld_has_value(ctx, prims[i], tk.faceVertexIndices, &v) &&
        BrimUsdWorld_read_int_array(&v, &w.face_vertex_indices, &w.head.face_vertex_indices, &n))
      w.head.face_vertex_index_count = uint32_t(n);
    // Adds one more st buffer on each call, so after eight passes a record holds eight of them.
    w.uv_values.emplace_back();
    BrimUsdPrimvarView view{};
    if (BrimUsdWorld_read_primvar(ctx, &w, prims[i], st, 1, &w.uv_values.back(), &view)) sum += view.values[1];
    sum += w.head.points[0] + double(w.head.face_vertex_index_count);
  }
  return sum;
}

void BM_value_readers(benchmark::State& state) {
  ReaderStage& s = reader_stage();
  const int threads = int(state.range(0));
  const size_t n = s.meshes.size();
  if (n != size_t(kMeshes)) state.SkipWithError("wrong mesh count");
  for (auto _ : state) {
    state.PauseTiming();
    // Made with the clock stopped, at full size, so the threads never cause the vector to grow.
    std::vector<BrimUsdMeshWork> works(n);  // sized once, as the mesh pass does
    state.ResumeTiming();
    std::atomic<double> total{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      // Multiplying before dividing makes neighbouring ranges meet without gap or overlap when n
      // does not divide evenly: with 15 threads the first is [0, 6666), the second [6666, 13333)
      // and the last [93333, 100000).
      const size_t lo = n * size_t(t) / size_t(threads), hi = n * size_t(t + 1) / size_t(threads);
      // lo and hi are copied because they end with this loop step while the thread still runs.
      // What is captured by reference lives until after the join. One thread also goes through the
      // pool, so both sides start threads the same way.
      pool.emplace_back([&, lo, hi] {
        for (int pass = 0; pass < kReadPasses; ++pass)
          total.fetch_add(read_meshes(&s.context, s.meshes.data(), lo, hi, &works));
      });
    }
    for (std::thread& t : pool) t.join();
    benchmark::DoNotOptimize(total.load());
    state.PauseTiming();
    // Without this, the records would be destroyed at the end of the iteration with the clock
    // running.
    works.clear();
    state.ResumeTiming();
  }
  state.counters["threads"] = threads;
}

// --- binding ---------------------------------------------------------------------

// /World/G<g>/S<s>/M<k>: 100 groups of 10 subgroups of 100 meshes. Groups
// bind directly (every fifth one stronger than its descendants), every
// other mesh binds directly, and /World holds collection bindings that
// include some subgroups and exclude some meshes.
std::string binding_stage_text() {
  std::string s = "#usda 1.0\ndef Scope \"Looks\"\n{\n";
  for (int m = 0; m < 16; ++m) s += "    def Material \"M" + std::to_string(m) + "\" {}\n";
  s += "}\ndef Xform \"World\"\n{\n";
  for (int c = 0; c < 4; ++c) {
    const std::string name = "c" + std::to_string(c);
    s += "    rel collection:" + name + ":includes = [";
    // Each collection takes subgroup S1 of every eighth group: c = 1 includes G1, G9 and so on up
    // to G97, 13 in all. The exclusion below then drops one mesh of the first of these.
    for (int g = c; g < 100; g += 8) s += (g == c ? "" : ", ") + std::string("</World/G") + std::to_string(g) + "/S1>";
    s += "]\n    rel collection:" + name + ":excludes = [</World/G" + std::to_string(c) + "/S1/M3>]\n";
    // The first target is the collection, the second the material. Collections use M12 to M15,
    // while groups use M0 to M11 and meshes M0 to M6, so a collection's material cannot be
    // mistaken for a direct one.
    s += "    rel material:binding:collection:" + name + " = [</World.collection:" + name + ">, </Looks/M" +
         std::to_string(12 + c) + ">]\n";
  }
  for (int g = 0; g < 100; ++g) {
    s += "    def Xform \"G" + std::to_string(g) + "\"\n    {\n        rel material:binding = </Looks/M" +
         std::to_string(g % 12) + ">";
    // Makes the group win over bindings below it. /World/G5/S2/M4 names Looks/M4 itself but
    // resolves to the group's Looks/M5; under G6 the same mesh keeps its own.
    if (g % 5 == 0) s += " (\n            bindMaterialAs = \"strongerThanDescendants\"\n        )";
    s += "\n";
    for (int sg = 0; sg < 10; ++sg) {
      s += "        def Xform \"S" + std::to_string(sg) + "\"\n        {\n";
      for (int k = 0; k < 100; ++k) {
        s += "            def Mesh \"M" + std::to_string(k) + "\"";
        // Even meshes bind directly, M10 to Looks/M3 for example. Odd ones have no binding, so
        // resolving them has to climb to the group.
        if (k % 2 == 0) s += " {\n                rel material:binding = </Looks/M" + std::to_string(k % 7) + ">\n            }\n";
        else s += " {}\n";
      }
      s += "        }\n";
    }
    s += "    }\n";
  }
  s += "}\n";
  return s;
}

struct BindingStage {
  std::string path;
  brimusd::Stage* stage = nullptr;
  std::vector<int32_t> meshes;
  BindingStage() {
    path = write_temp(binding_stage_text(), "/tmp/usd_world_bind_XXXXXX.usda");
    if (!BrimUsdStage_open(path.c_str(), nullptr, &stage)) throw std::runtime_error("open");
    // No context is kept here, since the benchmark makes a new one per iteration, so the type
    // token comes from the stage.
    const uint32_t mesh = BrimUsdStage_find_token(stage, "Mesh");
    meshes.resize(BrimUsdStage_prims_of_type(stage, mesh, nullptr, 0));
    BrimUsdStage_prims_of_type(stage, mesh, meshes.data(), uint32_t(meshes.size()));
  }
  ~BindingStage() {
    BrimUsdStage_close(stage);
    std::remove(path.c_str());
  }
};

BindingStage& binding_stage() {
  static BindingStage s;
  return s;
}

void BM_bound_material(benchmark::State& state) {
  BindingStage& s = binding_stage();
  if (s.meshes.size() != size_t(kMeshes)) state.SkipWithError("wrong mesh count");
  for (auto _ : state) {
    // A build's context: its slot maps start empty.
    BrimUsdWorldContext context;
    BrimUsdWorld_context_init(&context, s.stage, nullptr, nullptr);
    int64_t sum = 0;
    // The results are summed so that no lookup can be dropped. Starting from a new context, every
    // iteration repeats the first-time work as well as the repeated lookups.
    for (int32_t prim : s.meshes) sum += BrimUsdWorld_bound_material(&context, prim, nullptr);
    benchmark::DoNotOptimize(sum);
    BrimUsdWorld_context_free(&context);
  }
  state.counters["threads"] = 1;
}

// A lower reference point for the binding cost: it looks at no ancestor, collection or strength.
void BM_binding_targets_baseline(benchmark::State& state) {
  BindingStage& s = binding_stage();
  const uint32_t rel = BrimUsdStage_find_token(s.stage, "material:binding");
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int32_t prim : s.meshes) {
      const BrimUsdTarget* targets = nullptr;
      // Only even meshes have targets, 50,000 of the 100,000. The count is tested first because
      // targets stays null when nothing was found.
      if (BrimUsdStage_relationship_targets(s.stage, prim, rel, &targets) > 0) sum += targets[0].path;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["threads"] = 1;
}

}  // namespace

// Real time is needed because the reading happens on the pool's threads, not on the one whose CPU
// time is measured.
BENCHMARK(BM_value_readers)->Arg(1)->Arg(kReadThreads)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bound_material)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binding_targets_baseline)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Nothing is removed here: the two stage objects delete their files in their destructors when
  // the process exits normally.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"value readers: 1 thread / 15 threads", "BM_value_readers/15/iterations:5/real_time",
        "BM_value_readers/1/iterations:5/real_time", false},
       {"binding: bound_material / targets-only loop (1 thread each)", "BM_binding_targets_baseline/iterations:5",
        "BM_bound_material/iterations:5", false}});
}
