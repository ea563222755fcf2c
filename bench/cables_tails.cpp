// The hanging ends of StreetCables alone, pooled beside the serial switch:
// the curve sets the preset's cables lines hand to CableWrap_hang_tails are
// captured once (through the pass's input hook), then each side hangs fresh
// copies of them:
//   Ours_street_tails_pooled: the pool's threads (counter threads);
//   Ours_street_tails_serial: the serial switch, one thread.
// The pooled side reports serial_over_pooled (after the serial side has run
// in the same process, the default order) and same_bytes, 1 when every
// pooled result equals the serial one byte for byte.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "api/shapeforge.h"
#include "cables/tails/cable_tails.h"
#include "geometry/curves/curves.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

struct Input {
  brim::Curves curves{};
  int64_t layer = 0;
  CableScene scene{};
};

// Owned until exit: the scenes the preset handed over stay valid while
// its builder lives.
struct Captured {
  std::vector<Input*> inputs;
  ::CableBuilder* builder = nullptr;
};
Captured* g_captured = nullptr;

void capture(const brim::Curves* c, int64_t layer, const CableScene* scene) {
  Input* in = new Input;
  Curves_init(&in->curves);
  if (!Curves_copy(c, &in->curves)) return;
  in->layer = layer;
  CableScene_init(&in->scene);
  if (scene) in->scene = *scene;
  g_captured->inputs.push_back(in);
}

Captured& street_inputs() {
  static Captured* c = [] {
    g_captured = new Captured;
    int index = -1;
    for (int i = 0; i < Vevuvez_Cables_preset_count(); ++i)
      if (std::strcmp(Vevuvez_Cables_preset_key(i), "StreetCables") == 0) index = i;
    g_captured->builder = Vevuvez_CableBuilder_create();
    CableWrap_set_tails_input_hook(capture);
    if (index >= 0) (void)Vevuvez_CableBuilder_run(g_captured->builder, Vevuvez_Cables_preset_script(index), -1, 0, 0, 1);
    CableWrap_set_tails_input_hook(nullptr);
    return g_captured;
  }();
  return *c;
}

std::vector<float> planes(const brim::Curves& c) {
  const uint64_t n = c.positions.count;
  std::vector<float> out(c.positions.x.data, c.positions.x.data + n);
  out.insert(out.end(), c.positions.y.data, c.positions.y.data + n);
  out.insert(out.end(), c.positions.z.data, c.positions.z.data + n);
  return out;
}

// Hangs copies of every input; milliseconds of the passes alone.
double hang_all(int32_t serial, std::vector<std::vector<float>>* out, bool* ok) {
  Captured& cap = street_inputs();
  double ms = 0;
  out->clear();
  for (Input* in : cap.inputs) {
    brim::Curves c;
    Curves_init(&c);
    if (!Curves_copy(&in->curves, &c)) *ok = false;
    const int32_t was = Parallel_set_serial(serial);
    const auto t0 = std::chrono::steady_clock::now();
    if (CableWrap_hang_tails(&c, in->layer, &in->scene) != 1) *ok = false;
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Parallel_set_serial(was);
    out->push_back(planes(c));
    Curves_free(&c);
  }
  return ms;
}

std::vector<std::vector<float>> g_serial;
double g_serial_ms = 0;

void Ours_street_tails_serial(benchmark::State& state) {
  bool ok = true;
  double best = 1e300;
  for (auto _ : state) {
    const double ms = hang_all(1, &g_serial, &ok);
    best = std::min(best, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  if (!ok) state.SkipWithError("a pass failed");
  g_serial_ms = best;
  uint64_t points = 0;
  for (Input* in : street_inputs().inputs) points += in->curves.positions.count;
  state.counters["passes"] = double(street_inputs().inputs.size());
  state.counters["points"] = double(points);
  state.counters["best_ms"] = best;
  state.counters["threads"] = 1;
}
BENCHMARK(Ours_street_tails_serial)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void Ours_street_tails_pooled(benchmark::State& state) {
  bool ok = true;
  double best = 1e300;
  std::vector<std::vector<float>> pooled;
  for (auto _ : state) {
    const double ms = hang_all(0, &pooled, &ok);
    best = std::min(best, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  if (!ok) state.SkipWithError("a pass failed");
  state.counters["best_ms"] = best;
  state.counters["threads"] = Parallel_thread_count();
  state.counters["serial_over_pooled"] = g_serial_ms > 0 ? g_serial_ms / best : -1.0;
  state.counters["same_bytes"] = g_serial.empty() ? -1.0 : (g_serial == pooled ? 1.0 : 0.0);
}
BENCHMARK(Ours_street_tails_pooled)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
