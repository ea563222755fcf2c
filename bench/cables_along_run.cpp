// The cables laid along source cables, whole driver
// (CableBuilder_lay_cables_along_sources): 200 base curves of 6 m and a
// hanging, looped, dangling cables line of about 20000 cables, on the pool
// (`threads` its threads) against the serial switch (1 thread); no outside
// program lays such cables, so the serial switch is the other side. The
// first iteration of each checks that both give the same bytes; Along_pair
// runs both sides in every iteration and reports the ratio. With
// BRIM_CABLE_STATS set the driver prints its plan+fill, wound and collide
// times per call on standard error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/dispatch/cable_dispatch.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// 200 straight base curves of 6 m on a 20 x 10 lattice 1 m apart.
void Fill(Curves* c) {
  Curves_init(c);
  for (int b = 0; b < 200; ++b) {
    for (int i = 0; i <= 60; ++i) {
      (void)VectorArray_push(&c->positions, Vec3{0.1f * float(i), float(b % 20), float(b / 20)});
      (void)FloatArray_push(&c->radius, 0.11f);
    }
    (void)IntArray_push(&c->offsets, int32_t(c->positions.count));
    (void)IntArray_push(&c->closed, 0);
  }
  (void)CableBuilder_cable_attrs_ensure(c);
}

CablesSectionSettings Line() {
  CablesSectionSettings s;
  CablesSectionSettings_init(&s);
  s.count = 0, s.density = 17.0f, s.max_count = 20000, s.whole = 0;
  s.length_range_min = 0.3f, s.length_range_max = 2.6f;
  s.radius_range_min = 0.006f, s.radius_range_max = 0.011f;
  s.turns = 0.0f, s.wander = 0.9f, s.hang = 1.0f, s.loop_length = 10.0f;
  s.slack_range_min = 0.1f, s.slack_range_max = 1.5f, s.sway = 16.0f;
  s.grip_range_min = 0.0f, s.grip_range_max = 1.2f, s.clump = 0.6f, s.loose = 1.0f;
  s.dangle = 0.18f, s.dangle_range_min = 0.5f, s.dangle_range_max = 2.4f;
  s.mess = 0.8f, s.gather = 0.1f, s.hop = 0.35f;
  return s;
}

std::vector<float> Positions(const Curves& c) {
  const uint64_t n = c.positions.count;
  std::vector<float> v(c.positions.x.data, c.positions.x.data + n);
  v.insert(v.end(), c.positions.y.data, c.positions.y.data + n);
  v.insert(v.end(), c.positions.z.data, c.positions.z.data + n);
  return v;
}

// The serial run's output, once per process.
const std::vector<float>& SerialOutput() {
  static const std::vector<float>* out = [] {
    Curves base, c;
    Fill(&base);
    Curves_init(&c);
    (void)Curves_copy(&base, &c);
    const CablesSectionSettings s = Line();
    const int32_t before = Parallel_set_serial(1);
    (void)CableBuilder_lay_cables_along_sources(&c, &s, nullptr);
    Parallel_set_serial(before);
    auto* v = new std::vector<float>(Positions(c));
    Curves_free(&c);
    Curves_free(&base);
    return v;
  }();
  return *out;
}

void Along(benchmark::State& state, int32_t serial) {
  Curves base;
  Fill(&base);
  const CablesSectionSettings s = Line();
  uint64_t curves = 0;
  bool checked = false;
  for (auto _ : state) {
    state.PauseTiming();
    Curves c;
    Curves_init(&c);
    (void)Curves_copy(&base, &c);
    const int32_t before = Parallel_set_serial(serial);
    state.ResumeTiming();
    const int ok = CableBuilder_lay_cables_along_sources(&c, &s, nullptr);
    state.PauseTiming();
    Parallel_set_serial(before);
    if (ok != 1) state.SkipWithError("the line failed");
    curves = Curves_curve_count(&c) - 200;
    if (!checked) {
      checked = true;
      if (Positions(c) != SerialOutput()) state.SkipWithError("pool and serial differ");
    }
    Curves_free(&c);
    state.ResumeTiming();
  }
  Curves_free(&base);
  state.counters["cables"] = double(curves);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
}

// Both sides in each iteration on the same input, timed apart: the
// counter `speedup` is the serial time over the pooled time, and every
// iteration checks that both give the same bytes.
void Along_pair(benchmark::State& state) {
  Curves base;
  Fill(&base);
  const CablesSectionSettings s = Line();
  double serial_ms = 0.0, pool_ms = 0.0;
  for (auto _ : state) {
    std::vector<float> out[2];
    for (int32_t serial : {1, 0}) {
      Curves c;
      Curves_init(&c);
      (void)Curves_copy(&base, &c);
      const int32_t before = Parallel_set_serial(serial);
      const auto t0 = std::chrono::steady_clock::now();
      const int ok = CableBuilder_lay_cables_along_sources(&c, &s, nullptr);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      Parallel_set_serial(before);
      if (ok != 1) state.SkipWithError("the line failed");
      (serial ? serial_ms : pool_ms) += ms;
      out[serial] = Positions(c);
      Curves_free(&c);
    }
    if (out[0] != out[1]) state.SkipWithError("pool and serial differ");
  }
  Curves_free(&base);
  const double n = double(state.iterations());
  state.counters["serial_ms"] = serial_ms / n;
  state.counters["pool_ms"] = pool_ms / n;
  state.counters["speedup"] = pool_ms > 0.0 ? serial_ms / pool_ms : 0.0;
  state.counters["threads"] = Parallel_thread_count();
}

void Along_pool(benchmark::State& state) { Along(state, 0); }
void Along_serial(benchmark::State& state) { Along(state, 1); }
BENCHMARK(Along_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Along_serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Along_pair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
