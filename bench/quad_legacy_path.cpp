// The field-aligned (legacy) quad path beside the default path on the quad
// remesh benchmark's two ~100k-triangle inputs (a displaced sphere and a
// bevelled box) to about 10,000 quads, both on the pool, each with its
// quality figures (the driver's median and first percentile, CGAL's
// sampled Hausdorff distance both ways); and the remesher's two field
// optimisations on a 204,800-vertex torus at width 8 against width 1
// (manual time = orientation + position ms; the output hash shows they
// agree).
//
// bench_quad_legacy_path (ratios at the end)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_legacy/quad_legacy.h"
#include "quad_bench_inputs.h"
#include "ratio_report.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

using namespace quad_bench;

// Sets the legacy switch for one scope (presence is all that counts).
struct LegacySwitch {
  explicit LegacySwitch(bool on) {
    if (on) setenv("BRIM_QUAD_LEGACY", "", 1);
    else unsetenv("BRIM_QUAD_LEGACY");
  }
  ~LegacySwitch() { unsetenv("BRIM_QUAD_LEGACY"); }
};

void BM_Path(benchmark::State& state) {
  const Input& in = Shape(state.range(0));
  const bool legacy = state.range(1) == 1;
  LegacySwitch sw(legacy);
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.edge_length = static_cast<float>(std::sqrt(in.area / kTargetQuads));
  QuadRemeshResult r{};
  for (auto _ : state) {
    QuadRemesh_run(&r, &in.g, &o);
    state.PauseTiming();
    if (r.status != 0) {
      state.SkipWithError(("remesh failed, status " + std::to_string(r.status)).c_str());
    } else {
      state.counters["faces"] = static_cast<double>(Geometry_face_count(&r.mesh));
      state.counters["q_median"] = r.stats.quality_median;
      state.counters["q_p1"] = r.stats.quality_p1;
      state.counters["d_rms"] = r.stats.distance_rms;
      Hausdorff(state, in, FromQuads(r.mesh));
    }
    QuadRemesh_free_result(&r);
    state.ResumeTiming();
  }
  state.counters["threads"] = static_cast<double>(Parallel_thread_count());
}

// A (640 x 320)-vertex torus, R = 1, r = 0.4.
struct Torus {
  std::vector<float> xyz;
  std::vector<uint32_t> tri;
  Torus() {
    const uint32_t nu = 640, nv = 320;
    const double pi = 3.14159265358979;
    for (uint32_t i = 0; i < nu; ++i)
      for (uint32_t j = 0; j < nv; ++j) {
        const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
        xyz.push_back(float((1 + 0.4 * std::cos(v)) * std::cos(u)));
        xyz.push_back(float((1 + 0.4 * std::cos(v)) * std::sin(u)));
        xyz.push_back(float(0.4 * std::sin(v)));
      }
    auto id = [&](uint32_t i, uint32_t j) { return (i % nu) * nv + (j % nv); };
    for (uint32_t i = 0; i < nu; ++i)
      for (uint32_t j = 0; j < nv; ++j) {
        tri.insert(tri.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
        tri.insert(tri.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
      }
  }
};

void BM_Optimise(benchmark::State& state) {
  static const Torus torus;
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t was = QuadField_set_optimisation_width(width);
  QuadFieldOutput out{};
  for (auto _ : state) {
    const uint32_t status =
        QuadField_remesh(torus.xyz.data(), static_cast<uint32_t>(torus.xyz.size() / 3), torus.tri.data(), nullptr,
                         static_cast<uint32_t>(torus.tri.size() / 3), 0.02f, -1.0f, 1, 0, 0, 0, 0, &out);
    state.SetIterationTime((out.stage_ms[1] + out.stage_ms[2]) / 1e3);
    if (status != 0) state.SkipWithError("remesh failed");
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i = 0; i < 4 * out.quad_count; ++i) h = (h ^ out.quads[i]) * 0x100000001b3ull;
    for (uint32_t i = 0; i < 3 * out.vertex_count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &out.positions[i], 4);
      h = (h ^ bits) * 0x100000001b3ull;
    }
    state.counters["hash_lo"] = static_cast<double>(h & 0xFFFFFFu);
    state.counters["quads"] = out.quad_count;
    QuadFieldOutput_free(&out);
  }
  QuadField_set_optimisation_width(was);
  state.counters["threads"] = width;
}

BENCHMARK(BM_Path)
    ->ArgNames({"shape", "legacy"})
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Optimise)->ArgName("width")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  auto path = [](int s, int legacy) {
    return "BM_Path/shape:" + std::to_string(s) + "/legacy:" + std::to_string(legacy) + "/iterations:1/real_time";
  };
  return bench_ratio::RatioMain(
      argc, argv,
      {{"sphere: legacy time over default time", path(0, 0), path(0, 1), false},
       {"box: legacy time over default time", path(1, 0), path(1, 1), false},
       {"field optimisations: width 1 time over width 8", "BM_Optimise/width:8/iterations:1/manual_time",
        "BM_Optimise/width:1/iterations:1/manual_time", false}});
}
