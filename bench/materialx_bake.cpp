// Baking standard_surface_brick_procedural at 4096 x 4096: on the whole
// pool beside one thread (the serial switch), and a cache hit beside a
// bake. Each timed bake is forced, so it always evaluates and encodes every
// map; the hit run reads the folder the first bake wrote.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "materialx/bake/mtlx_bake.h"
#include "materialx/material/material.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr int32_t kSide = 4096;

struct Subject {
  brim::MtlxDocument* doc = nullptr;
  brim::MtlxMaterial* material = nullptr;
  std::string cache;
};

// The local static runs the loader once, on the first call. Each benchmark tests the material
// before its loop, so reading the document stays out of the timings. After a failed read both
// pointers are null, and the benchmarks skip with an error.
const Subject& Brick() {
  static const Subject s = [] {
    Subject r;
    const std::string path = std::string(BRIM_TESTDATA_DIR) +
                             "/materialx/resources/Materials/Examples/StandardSurface/"
                             "standard_surface_brick_procedural.mtlx";
    r.doc = brim::Mtlx_document_read(path.c_str(), nullptr, 0);
    if (r.doc) r.material = brim::Mtlx_find_material(r.doc, nullptr, nullptr, 0);
    // The process id keeps runs going at the same time in separate folders, while all benchmarks
    // of one run share theirs.
    r.cache = (std::filesystem::temp_directory_path() / ("brim_bench_bake_" + std::to_string(getpid()))).string();
    return r;
  }();
  return s;
}

brim::MtlxBakeOptions Options(int32_t force) {
  brim::MtlxBakeOptions o;
  brim::Mtlx_bake_options_init(&o);
  // The pointer stays valid after return because the string belongs to the static Subject.
  o.cache_dir = Brick().cache.c_str();
  o.default_size = kSide;
  o.max_size = kSide;
  o.force = force;
  return o;
}

// Bytes of every map in the cache (one key folder here).
uintmax_t Map_bytes() {
  uintmax_t total = 0;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty walk, so the total is 0 instead
  // of an exception.
  for (const auto& e : std::filesystem::recursive_directory_iterator(Brick().cache, ec))
    if (e.path().extension() == ".png") total += e.file_size();
  return total;
}

bool Bake_once(int32_t force, int32_t* maps, int32_t* hit) {
  brim::MtlxBakeOptions o = Options(force);
  brim::MtlxBakeResult r;
  char error[256] = "";
  const int32_t ok = brim::Mtlx_bake_material(Brick().material, &o, &r, error, sizeof error);
  *maps = r.map_count;
  *hit = r.cache_hit;
  // The count and hit flag are copied out first, since the result is released here.
  brim::Mtlx_bake_result_free(&r);
  return ok == 1;
}

void Bake(benchmark::State& state, bool serial) {
  if (!Brick().material) return state.SkipWithError("no test data");
  int32_t maps = 0, hit = 0;
  const int32_t old = serial ? brim::Parallel_set_serial(1) : 0;
  for (auto _ : state) {
    if (!Bake_once(1, &maps, &hit)) {
      state.SkipWithError("bake failed");
      // Leaves the loop rather than the function, so the serial switch below is still restored for
      // later benchmarks.
      break;
    }
  }
  if (serial) brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["maps"] = maps;
  // Texels of one map, 4096 * 4096 = 16777216, not multiplied by the map count.
  state.counters["texels"] = double(kSide) * kSide;
  state.counters["png_bytes"] = double(Map_bytes());
}

void Bake_pool(benchmark::State& state) { Bake(state, false); }
void Bake_one_thread(benchmark::State& state) { Bake(state, true); }

void Cache_hit(benchmark::State& state) {
  if (!Brick().material) return state.SkipWithError("no test data");
  int32_t maps = 0, hit = 0;
  // Untimed and not forced, so this also works when a filter runs this benchmark alone. Its return
  // value is ignored because the loop checks both success and the hit flag.
  Bake_once(0, &maps, &hit);  // makes sure the folder is complete
  for (auto _ : state) {
    if (!Bake_once(0, &maps, &hit) || !hit) {
      state.SkipWithError("no cache hit");
      break;
    }
  }
  state.counters["threads"] = brim::Parallel_thread_count();
}

// Wall time is used because CPU time of the calling thread would miss work done on pool threads.
BENCHMARK(Bake_pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(Bake_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Cache_hit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // These strings must match the registered names, suffixes included: Iterations(4) with
  // UseRealTime() yields "/iterations:4/real_time", so changing a count above means changing it
  // here.
  std::vector<bench_ratio::Ratio> rows = {
      {"4096^2 brick bake on the pool vs one thread", "Bake_pool/iterations:4/real_time",
       "Bake_one_thread/iterations:1/real_time", false},
      {"cache hit vs forced bake (pool)", "Cache_hit/real_time", "Bake_pool/iterations:4/real_time", false}};
  const int rc = bench_ratio::RatioMain(argc, argv, rows);
  std::error_code ec;
  std::filesystem::remove_all(Brick().cache, ec);
  return rc;
}
