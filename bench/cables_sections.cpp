// The bundle and settle lines on the pool beside the serial switch (no
// outside program lays harnesses):
//   Ours_bundle_lines/serial:1|0: the CableBundle preset's three lines
//     (bundle count 16, twist 0.25, wander 0.4, fray 0.5 added; settle on
//     1 with pins every 1.2; fittings bands every 0.35) over 2,000 caller
//     guides of 5 m;
//   Ours_settle/serial:1|0: one settle line (slack, pins every 1.5, wobble,
//     rest) over 100,000 cables of 64 points lying over a 1,000,000-
//     triangle terrain (a 708 x 707 grid of split quads, y = 0.6 sin x cos z).
// The pooled runs check their strand bytes against a serial run
// (same_bytes 1). Inputs are built outside the timed loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cable_terrain.h"
#include "cables/attributes/cable_attributes.h"
#include "cables/builder/cable_builder.h"
#include "cables/bundle/cable_bundle.h"
#include "cables/fittings/cable_fittings.h"
#include "cables/run/cable_run.h"
#include "cables/scene/cable_scene.h"
#include "cables/script/cable_script.h"
#include "cables/settle/cable_settle.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

template <class Record>
Record Fill(const char* line) {
  CableSectionValues v;
  CableSectionValues_init(&v, -1);
  CableScript_parse(
      line, nullptr, 0,
      [](const CableSectionValues* values, int, void* ctx) {
        *static_cast<CableSectionValues*>(ctx) = *values;
        return 0;
      },
      &v);
  Record r{};
  CableRunArgs args{0, 0, 0, 0};
  (void)CableDispatch_fill(&v, 1.0f, &args, &r);
  return r;
}

// n cables of `points` points, `length` long, wavy in x-z at height y.
void Cables(Curves* c, uint32_t n, uint32_t points, float length, float y, float radius) {
  Curves_init(c);
  VectorArray v;
  VectorArray_init(&v);
  (void)VectorArray_resize(&v, points);
  for (uint32_t i = 0; i < n; ++i) {
    const float x0 = 0.7f * float(i % 100), z0 = 0.7f * float(i / 100);
    for (uint32_t k = 0; k < points; ++k) {
      const float t = float(k) / float(points - 1);
      VectorArray_set(&v, k, Vec3{x0 + 0.3f * std::sin(6.0f * t + float(i)), y, z0 + length * t});
    }
    (void)Curves_append_curve(c, &v, 0);
  }
  VectorArray_free(&v);
  (void)CableBuilder_prepare_base_curves(c, radius, 0.0f, 0, 0, 0, 0);
}

std::vector<float> Bytes(const Curves& c) {
  std::vector<float> out(c.positions.x.data, c.positions.x.data + c.positions.count);
  out.insert(out.end(), c.positions.y.data, c.positions.y.data + c.positions.count);
  out.insert(out.end(), c.positions.z.data, c.positions.z.data + c.positions.count);
  out.insert(out.end(), c.radius.data, c.radius.data + c.radius.count);
  return out;
}

std::vector<float> BundleLines(benchmark::State* state) {
  static const BundleSectionSettings bundle =
      Fill<BundleSectionSettings>("bundle: on=0; count=16; radius_range=0.005 0.01; twist=0.25; wander=0.4; fray=0.5");
  static const SettleSectionSettings settle =
      Fill<SettleSectionSettings>("settle: on=1; slack=0.03; slack_random=0; pin_spacing=1.2; pin_random=0");
  static const FittingsSectionSettings fittings = Fill<FittingsSectionSettings>("fittings: type=0; on=0; spacing=0.35");
  CableScene scene;
  CableScene_init(&scene);
  scene.up[1] = 1.0f;
  scene.ground_on = 1;
  scene.ground_height = 0.0f;
  if (state) state->PauseTiming();
  Curves c;
  Cables(&c, 2000, 26, 5.0f, 0.5f, 0.02f);
  if (state) state->ResumeTiming();
  (void)CableBundle_run_section(&c, &bundle, &scene);
  (void)CableSettle_run_section(&c, &settle, &scene);
  (void)CableFittings_run_section(&c, &fittings, &scene);
  if (state) state->PauseTiming();
  std::vector<float> out = Bytes(c);
  Curves_free(&c);
  if (state) state->ResumeTiming();
  return out;
}

using Terrain = cable_bench::GroundTerrain;

std::vector<float> Settle(benchmark::State* state) {
  static Terrain* t = new Terrain;
  static const SettleSectionSettings settle =
      Fill<SettleSectionSettings>("settle: slack=0.05; pin_spacing=1.5; pin_random=0.3; wobble=0.5; stiffness=8");
  if (state) state->PauseTiming();
  Curves c;
  // 100 x 1000 cables of 4 m over the 70 x 70 terrain, laid at y 0.4 so
  // that the crests push them up.
  Curves_init(&c);
  VectorArray v;
  VectorArray_init(&v);
  (void)VectorArray_resize(&v, 64);
  for (uint32_t i = 0; i < 100000; ++i) {
    const float x0 = 0.5f + 0.069f * float(i % 1000), z0 = 0.5f + 0.66f * float(i / 1000) * 0.1f;
    for (uint32_t k = 0; k < 64; ++k)
      VectorArray_set(&v, k, Vec3{x0, 0.4f, z0 + 4.0f * float(k) / 63.0f});
    (void)Curves_append_curve(&c, &v, 0);
  }
  VectorArray_free(&v);
  (void)CableBuilder_prepare_base_curves(&c, 0.01f, 0.0f, 0, 0, 0, 0);
  if (state) state->ResumeTiming();
  (void)CableSettle_run_section(&c, &settle, &t->scene);
  if (state) state->PauseTiming();
  std::vector<float> out = Bytes(c);
  Curves_free(&c);
  if (state) state->ResumeTiming();
  return out;
}

void Run(benchmark::State& state, std::vector<float> (*fn)(benchmark::State*)) {
  Parallel_set_serial(int32_t(state.range(0)));
  std::vector<float> out;
  for (auto _ : state) out = fn(&state);
  if (state.range(0) == 0) {
    Parallel_set_serial(1);
    state.counters["same_bytes"] = fn(nullptr) == out ? 1 : 0;
  }
  Parallel_set_serial(0);
  state.counters["threads"] = state.range(0) ? 1 : Parallel_thread_count();
  state.counters["points"] = double(out.size() / 4);
}

void Ours_bundle_lines(benchmark::State& state) { Run(state, BundleLines); }
void Ours_settle(benchmark::State& state) { Run(state, Settle); }
BENCHMARK(Ours_bundle_lines)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ours_settle)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
