// Queries of the cables laid along base curves:
//   Ours_wind_lift/wide:0|1: 10,000,000 CableWindGrid_lift queries on one
//     thread, scalar against CableWindGrid_lift_x8, over a grid of 3,000
//     recorded pieces round a closed source 100 long (same results; the
//     wide run counts differing answers in `differ`).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cables/wind_grid/cable_wind_grid.h"

namespace {

using namespace brim;

constexpr uint32_t kQueries = 10000000;

float Uniform(uint64_t* s, float lo, float hi) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return lo + (hi - lo) * float(double(*s >> 11) / 9007199254740992.0);
}

struct Wind {
  CableWindGrid grid{};
  std::vector<float> s, phi;
  Wind() {
    CableSource src{};
    src.count = 2, src.length = 100.0f, src.max_radius = 0.2f, src.closed = 1;
    (void)CableWindGrid_init(&grid, &src, 0.045f, 0.04f);
    uint64_t seed = 3;
    for (int i = 0; i < 3000; ++i) {
      const float a = Uniform(&seed, 0, 100), b = Uniform(&seed, -3.2f, 3.2f);
      (void)CableWindGrid_insert(&grid, a, b, Uniform(&seed, 0, 0.2f), a + 0.4f, b + 0.3f, Uniform(&seed, 0, 0.2f),
                                 0.04f, 3);
    }
    s.resize(kQueries), phi.resize(kQueries);
    for (uint32_t i = 0; i < kQueries; ++i) s[i] = Uniform(&seed, 0, 100), phi[i] = Uniform(&seed, -3.2f, 3.2f);
  }
};

Wind* The_wind() {
  static Wind* w = new Wind;
  return w;
}

void Ours_wind_lift(benchmark::State& state) {
  Wind* w = The_wind();
  std::vector<float> out(kQueries);
  for (auto _ : state) {
    if (state.range(0)) {
      CableWindGrid_lift_x8(&w->grid, w->s.data(), w->phi.data(), kQueries, 0.03f, out.data());
    } else {
      for (uint32_t i = 0; i < kQueries; ++i) out[i] = CableWindGrid_lift(&w->grid, w->s[i], w->phi[i], 0.03f);
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (state.range(0)) {
    uint64_t differ = 0;
    for (uint32_t i = 0; i < kQueries; i += 7) {
      const float one = CableWindGrid_lift(&w->grid, w->s[i], w->phi[i], 0.03f);
      differ += std::memcmp(&one, &out[i], 4) != 0;
    }
    state.counters["differ"] = double(differ);
  }
  state.counters["threads"] = 1;
  state.SetItemsProcessed(int64_t(kQueries) * state.iterations());
}
BENCHMARK(Ours_wind_lift)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
